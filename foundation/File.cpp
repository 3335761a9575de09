/*
 * Wraps one Win32 file handle together with an optional mapping and a single view of it, released
 * in the order view, mapping, handle. Open or Attach supplies the handle and records the mode,
 * which Map later uses to choose between read-only and writable pages. Null stands for "nothing
 * held" in all three fields, so Close can run at any time and both ways of taking a handle start
 * with it.
 */
#include "foundation/File.h"

namespace
{
// Size of the pieces in which a write is repeated when the system cannot
// take the whole block at once.
const DWORD WritePieceSize = 1024 * 1024;

struct ModeRights
{
    DWORD access;
    DWORD disposition;
};

// Indexed directly by the mode number, so the order of the rows decides the rights of each mode; a
// row moved or inserted changes the modes after it.
const ModeRights ModeTable[] = {
    {GENERIC_READ, OPEN_EXISTING},                   // ReadExisting
    {GENERIC_WRITE, CREATE_ALWAYS},                  // CreateWrite
    {GENERIC_WRITE, OPEN_EXISTING},                  // WriteExisting
    {GENERIC_WRITE, OPEN_ALWAYS},                    // OpenWrite
    {GENERIC_READ | GENERIC_WRITE, OPEN_ALWAYS},     // OpenReadWrite
    {GENERIC_READ | GENERIC_WRITE, OPEN_EXISTING},   // ReadWriteExisting
};
const unsigned int ModeCount = sizeof(ModeTable) / sizeof(ModeTable[0]);
}

File::File() : handle(nullptr), mapping(nullptr), view(nullptr), mode(0) {}

File::~File()
{
    Close();
}

int File::Open(const wchar_t* path, unsigned int openMode, DWORD flagsAndAttributes, DWORD shareMode)
{
    Close();
    mode = openMode;
    if (openMode >= ModeCount)
    {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    HANDLE opened = CreateFileW(path, ModeTable[openMode].access, shareMode, nullptr, ModeTable[openMode].disposition,
                                flagsAndAttributes, nullptr);
    // CreateFileW reports failure with INVALID_HANDLE_VALUE; it is not stored, because the other
    // methods take any value but null for an open file.
    if (opened == INVALID_HANDLE_VALUE)
        return 0;
    handle = opened;
    return 1;
}

int File::Close()
{
    int closed = 0;
    // The three parts are tested separately, since a named mapping can be held without any file
    // handle.
    if (view)
    {
        UnmapViewOfFile(view);
        view = nullptr;
        closed = 1;
    }
    if (mapping)
    {
        CloseHandle(mapping);
        mapping = nullptr;
        closed = 1;
    }
    if (handle)
    {
        CloseHandle(handle);
        handle = nullptr;
        closed = 1;
    }
    return closed;
}

int File::Write(DWORD size, const void* data)
{
    return WriteEx(size, nullptr, data, nullptr);
}

int File::WriteEx(DWORD size, DWORD* writtenOut, const void* data, OVERLAPPED* overlapped)
{
    DWORD written = 0;
    const BOOL ok = WriteFile(handle, data, size, &written, overlapped);
    // A caller that asks for the count gets the plain result: a short write is not turned into a
    // failure and nothing is repeated.
    if (writtenOut)
    {
        *writtenOut = written;
        return ok ? 1 : 0;
    }
    if (ok)
        return written == size ? 1 : 0;
    if (GetLastError() != ERROR_NO_SYSTEM_RESOURCES)
        return 0;

    // The system could not lock the whole block for the transfer; smaller
    // pieces usually go through.
    const BYTE* next = static_cast<const BYTE*>(data);
    DWORD left = size;
    // A block of 2621440 bytes goes out as 1048576, 1048576 and 524288. The pieces follow each
    // other through the file position, and a short one ends the loop with 0.
    while (left)
    {
        const DWORD piece = left < WritePieceSize ? left : WritePieceSize;
        DWORD pieceWritten = 0;
        if (!WriteFile(handle, next, piece, &pieceWritten, nullptr) || pieceWritten != piece)
            return 0;
        next += piece;
        left -= piece;
    }
    return 1;
}

int File::WriteUtf16Mark()
{
    static const BYTE mark[] = {0xFF, 0xFE};
    return Write(sizeof(mark), mark);
}

int File::WriteUtf8Mark()
{
    static const BYTE mark[] = {0xEF, 0xBB, 0xBF};
    return Write(sizeof(mark), mark);
}

int File::Flush()
{
    return FlushFileBuffers(handle) ? 1 : 0;
}

unsigned long long File::Size()
{
    DWORD high = 0;
    const DWORD low = GetFileSize(handle, &high);
    // The halves form one 64-bit size: high 1 and low 5 give 4294967301.
    return (static_cast<unsigned long long>(high) << 32) | low;
}

int File::Seek(DWORD origin, LONG distanceLow, LONG distanceHigh)
{
    if (!handle)
        return 0;
    // INVALID_SET_FILE_POINTER is also a valid low half of a position, for example at 4294967295,
    // so only the last error tells them apart and it must be cleared first.
    SetLastError(NO_ERROR);
    // Both halves form one signed distance: 10 bytes back is low -10 with high -1, not 0.
    if (SetFilePointer(handle, distanceLow, &distanceHigh, origin) == INVALID_SET_FILE_POINTER
        && GetLastError() != NO_ERROR)
        return 0;
    return 1;
}

int File::Truncate()
{
    // The file ends at the current position afterwards, so Seek must come first.
    return SetEndOfFile(handle) ? 1 : 0;
}

void* File::Map(DWORD offsetLow, DWORD offsetHigh, DWORD sizeLow, DWORD sizeHigh, const wchar_t* name, DWORD access)
{
    const DWORD protection = mode == ReadExisting ? PAGE_READONLY : PAGE_READWRITE;
    DWORD viewAccess = mode == ReadExisting ? FILE_MAP_READ : FILE_MAP_ALL_ACCESS;
    if (name)
        viewAccess = access;

    // A mapping already held is reused and only the view is replaced. Sizes of 0 cover the whole
    // file, and an empty file cannot be mapped that way.
    if (!mapping)
    {
        if (name)
            mapping = OpenFileMappingW(access, FALSE, name);
        else
            mapping = CreateFileMappingW(handle, nullptr, protection | SEC_COMMIT, sizeHigh, sizeLow, nullptr);
        if (!mapping)
        {
            const DWORD error = GetLastError();
            Close();
            SetLastError(error);
            return nullptr;
        }
    }

    if (view)
    {
        UnmapViewOfFile(view);
        view = nullptr;
    }

    // The offset must be a multiple of the system's allocation granularity; a size of 0 maps up to
    // the end of the mapping.
    view = MapViewOfFile(mapping, viewAccess, offsetHigh, offsetLow, sizeLow);
    if (!view)
    {
        const DWORD error = GetLastError();
        // A failed mapping closes the file as well, so the object must be opened again; the error
        // is saved around Close for the caller.
        Close();
        SetLastError(error);
        return nullptr;
    }
    return view;
}

int File::Attach(HANDLE owned, unsigned int openMode)
{
    Close();
    if (!owned || owned == INVALID_HANDLE_VALUE)
        return 0;
    handle = owned;
    // The mode is taken on trust and must fit the handle's real rights, or Map will ask for pages
    // that the handle does not allow.
    mode = openMode;
    return 1;
}

HANDLE File::Detach()
{
    HANDLE released = handle;
    // Cleared first so that Close releases only the view and the mapping; the caller then owns the
    // handle.
    handle = nullptr;
    Close();
    return released;
}
