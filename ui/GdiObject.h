// GdiObject: owner of one GDI object (pen, brush, font, bitmap), deleted when
// the owner goes.
#pragma once

#include <windows.h>

class GdiObject
{
public:
    GdiObject() : object(nullptr) {}
    explicit GdiObject(HGDIOBJ owned) : object(owned) {}
    ~GdiObject() { Delete(); }

    GdiObject(const GdiObject&) = delete;
    GdiObject& operator=(const GdiObject&) = delete;

    // Deletes what is held, then takes over `owned`.
    void Attach(HGDIOBJ owned);
    // Gives the object up without deleting it and returns it.
    HGDIOBJ Detach();
    // The DeleteObject result; 0 when empty.
    int Delete();

    HGDIOBJ Get() const { return object; }
    HFONT Font() const { return static_cast<HFONT>(object); }
    HBRUSH Brush() const { return static_cast<HBRUSH>(object); }
    HBITMAP Bitmap() const { return static_cast<HBITMAP>(object); }

private:
    HGDIOBJ object;   // null when empty
};
