// File: owner of one open file handle and, optionally, one file mapping and
// one mapped view of it. The file-system operations that need no open file
// are declared in FileSystem.h, which this header includes.
#pragma once

#include <windows.h>

#include "foundation/FileSystem.h"

// How File::Open opens a file; any other value makes Open fail.
enum FileMode : unsigned int
{
    ReadExisting = 0,        // GENERIC_READ, OPEN_EXISTING
    CreateWrite = 1,         // GENERIC_WRITE, CREATE_ALWAYS
    WriteExisting = 2,       // GENERIC_WRITE, OPEN_EXISTING
    OpenWrite = 3,           // GENERIC_WRITE, OPEN_ALWAYS
    OpenReadWrite = 4,       // GENERIC_READ | GENERIC_WRITE, OPEN_ALWAYS
    ReadWriteExisting = 5,   // GENERIC_READ | GENERIC_WRITE, OPEN_EXISTING
};

class File
{
public:
    File();
    ~File();

    File(const File&) = delete;
    File& operator=(const File&) = delete;

    // Closes whatever is held, then opens `path` as `mode` says. 0 (and the
    // object closed) on failure or for an unknown mode; GetLastError tells why.
    int Open(const wchar_t* path, unsigned int mode, DWORD flagsAndAttributes = FILE_ATTRIBUTE_NORMAL,
             DWORD shareMode = FILE_SHARE_READ);
    // Unmaps the view, closes the mapping and the file, each if present.
    // 1 if anything was closed, else 0.
    int Close();
    int IsOpen() const { return handle != nullptr; }
    HANDLE Handle() const { return handle; }
    // Closes what is held, then takes over the open file `owned` (opened as
    // `mode`, which Map consults). 1, or 0 for a null or invalid handle.
    int Attach(HANDLE owned, unsigned int openMode = ReadWriteExisting);
    // Unmaps and closes any mapping, then gives up the file handle without
    // closing it and returns it (null when none was open).
    HANDLE Detach();
    void* View() const { return view; }

    // Writes all `size` bytes; 1 only if all were written. When the system
    // runs short of resources (ERROR_NO_SYSTEM_RESOURCES) the data are written
    // again in pieces of at most 1 MiB.
    int Write(DWORD size, const void* data);
    // The general write. With `writtenOut` the count written is stored there
    // and the WriteFile result is returned as it is; without it, as Write.
    // `overlapped` is passed to WriteFile.
    int WriteEx(DWORD size, DWORD* writtenOut, const void* data, OVERLAPPED* overlapped);
    int WriteUtf16Mark();   // FF FE
    int WriteUtf8Mark();    // EF BB BF

    int Flush();
    // The file's size (GetFileSize, both halves); not checked for errors.
    unsigned long long Size();
    // Moves the file pointer; `origin` FILE_BEGIN, FILE_CURRENT or FILE_END.
    // 0 when no file is open or the move fails.
    int Seek(DWORD origin, LONG distanceLow, LONG distanceHigh);
    // Ends the file at the current position.
    int Truncate();

    // Maps a view of the file (or, with a `name`, of the existing named
    // mapping opened with `access`, which is then also the view access).
    // sizeLow = 0 maps up to the end. The mapping is made once and kept; a
    // previous view is unmapped. Returns the address, or null after closing
    // the whole object (view, mapping and file).
    void* Map(DWORD offsetLow, DWORD offsetHigh, DWORD sizeLow, DWORD sizeHigh, const wchar_t* name = nullptr,
              DWORD access = 0);

private:
    HANDLE handle;   // null (never INVALID_HANDLE_VALUE) while closed
    HANDLE mapping;
    void* view;
    unsigned int mode;
};
