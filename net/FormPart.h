// FormPart: one piece of a multipart/form-data body. The pieces form a chain
// through their INTERNET_BUFFERSW records, in the order they were added, so the
// chain can be handed to WinINet as it stands.
#pragma once

#include <windows.h>
#include <wininet.h>

#include "foundation/File.h"
#include "foundation/WideString.h"

enum FormPartKind : unsigned int
{
    Text = 0,             // a named text field
    FileHeader = 1,       // the header of a file field
    Closing = 2,          // the closing boundary
    LineBreak = 3,        // the line break after file content
    FileContent = 0x100   // the bytes of a file (made by AddFormFile only)
};

class FormPart
{
public:
    // The boundary between the parts unless one of them contains it.
    static const wchar_t DefaultBoundary[];

    FormPart();
    ~FormPart();

    FormPart(const FormPart&) = delete;
    FormPart& operator=(const FormPart&) = delete;

    // A text part of `kind` (Text, FileHeader, Closing, LineBreak) with its
    // text formatted for `boundary`. Null for any other kind or when memory
    // runs out.
    static FormPart* CreateText(unsigned int kind, const wchar_t* name, const wchar_t* value, const wchar_t* boundary);
    // A part holding the bytes of the file at `path`, opened for reading with
    // read/write sharing and mapped. Null when it cannot be opened or mapped.
    static FormPart* CreateFile(const wchar_t* path);
    // Frees `first` and every part after it.
    static void FreeChain(FormPart* first);

    // Formats the text again for `boundary` and points `buffer` at its bytes
    // (the ANSI code page, without the terminating zero). Parts of other
    // kinds are left alone. 1 on success.
    int Format(const wchar_t* boundary);
    // 1 when the part's bytes contain `bytes` (`length` > 0).
    int Contains(const char* bytes, size_t length) const;

    unsigned int kind;
    WideString name;
    WideString value;
    File file;         // open and mapped for a FileContent part only
    WideString text;   // the formatted text of a text part
    INTERNET_BUFFERSW buffer;
    FormPart* next;
};
