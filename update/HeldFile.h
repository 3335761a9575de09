// HeldFile: one file of an update, opened without following links and held
// so that nobody else can write, rename or delete it while it is held: what
// was checked through the handle is what is put in place or started. The
// same handle renames the file, deletes it, or gives its bytes.
#pragma once

#include <windows.h>

class HeldFile
{
public:
    HeldFile();
    ~HeldFile();   // Close

    HeldFile(const HeldFile&) = delete;
    HeldFile& operator=(const HeldFile&) = delete;

    // Opens the existing file `path` (a full path) for reading and renaming,
    // sharing only reading. Fails for a folder, for a link, and for any
    // entry whose handle shows another path than `path` (a followed link).
    // 1/0; GetLastError tells why.
    int Open(const wchar_t* path);
    void Close();
    int IsOpen() const { return handle != nullptr; }
    HANDLE Handle() const { return handle; }
    const wchar_t* Path() const { return path; }

    // Gives the held file the full path `newPath`, which must not exist.
    int Rename(const wchar_t* newPath);
    // Where a rename cannot reach `newPath` (another volume): copies the
    // held bytes into a file made new there, deletes the held file and holds
    // the copy instead. Between the copy's end and its hold the copy is
    // closed; only a writer of that folder could change it meanwhile.
    int MoveByCopy(const wchar_t* newPath);
    // Deletes the held file and closes the handle.
    int Delete();

private:
    HANDLE handle;   // null while closed
    wchar_t path[MAX_PATH];
};
