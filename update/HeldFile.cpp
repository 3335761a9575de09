/*
 * Ties a file to one Windows handle, so that checking, renaming, copying and deleting act on the
 * file that was opened and not on whatever its name means later. Open keeps a handle only after
 * ShowsPath has agreed; Rename, MoveByCopy and Delete need that handle and return 0 without it.
 * `handle` and `path` change together: Open sets both on success, Close empties both. RemoveEntry
 * is static and uses a handle of its own.
 */
#include "update/HeldFile.h"

#include <stdlib.h>
#include <string.h>

#include "foundation/WideString.h"

namespace
{

// The path of `path` below its volume: "C:\a\b" gives "\a\b".
const wchar_t* BelowVolume(const wchar_t* path)
{
    // The first character is tested first, so an empty path is not read past its end.
    if (path[0] && path[1] == L':')
        return path + 2;
    return path;
}

}   // namespace

HeldFile::HeldFile() : handle(nullptr)
{
    path[0] = 0;
}

HeldFile::~HeldFile()
{
    Close();
}

int HeldFile::ShowsPath(HANDLE opened, const wchar_t* expected)
{
    FILE_BASIC_INFO basic;
    if (!GetFileInformationByHandleEx(opened, FileBasicInfo, &basic, sizeof(basic))
        || (basic.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT))
        return 0;
    // Room for a name of about twice MAX_PATH characters; a longer one makes the query fail and
    // the answer stays 0.
    const DWORD size = sizeof(FILE_NAME_INFO) + 2 * MAX_PATH * sizeof(wchar_t);
    FILE_NAME_INFO* information = static_cast<FILE_NAME_INFO*>(malloc(size));
    if (!information)
        return 0;
    int same = 0;
    // A path may hold short 8.3 names (a temporary folder often does); the
    // handle shows the long ones.
    wchar_t longPath[MAX_PATH];
    // The result is 0 on failure and the needed size when the buffer is too small; in both cases
    // the path is compared as it was given.
    const DWORD longLength = GetLongPathNameW(expected, longPath, MAX_PATH);
    if (longLength == 0 || longLength >= MAX_PATH)
        lstrcpynW(longPath, expected, MAX_PATH);
    if (GetFileInformationByHandleEx(opened, FileNameInfo, information, size))
    {
        // The length is in bytes and the name need not end in a null: "\a\b.exe" reports 16 bytes,
        // so 8 characters are compared.
        const int length = static_cast<int>(information->FileNameLength / sizeof(wchar_t));
        const wchar_t* want = BelowVolume(longPath);
        same = length == lstrlenW(want);
        for (int i = 0; same && i < length; ++i)
        {
            wchar_t a = information->FileName[i], b = want[i];
            // Only A to Z are folded; other letters must match exactly, so a difference in their
            // case counts as another path.
            if (a >= L'A' && a <= L'Z')
                a = static_cast<wchar_t>(a + (L'a' - L'A'));
            if (b >= L'A' && b <= L'Z')
                b = static_cast<wchar_t>(b + (L'a' - L'A'));
            same = a == b || (a == L'/' && b == L'\\');
        }
    }
    free(information);
    return same;
}

int HeldFile::Open(const wchar_t* newPath)
{
    // This empties `path` before newPath is read, so a caller must not pass this object's own
    // Path().
    Close();
    if (!newPath || lstrlenW(newPath) >= MAX_PATH)
    {
        SetLastError(ERROR_FILENAME_EXCED_RANGE);
        return 0;
    }
    // DELETE access is what later allows a rename or deletion through this handle. The reparse
    // flag opens a link itself, so that ShowsPath can see its attribute.
    HANDLE opened = CreateFileW(newPath, GENERIC_READ | DELETE, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (opened == INVALID_HANDLE_VALUE)
        return 0;
    FILE_BASIC_INFO basic;
    if (!GetFileInformationByHandleEx(opened, FileBasicInfo, &basic, sizeof(basic))
        || (basic.FileAttributes & FILE_ATTRIBUTE_DIRECTORY) || !ShowsPath(opened, newPath))
    {
        CloseHandle(opened);
        // Set after CloseHandle, so that closing cannot replace it; one code stands for each
        // refusal above.
        SetLastError(ERROR_NOT_A_REPARSE_POINT);
        return 0;
    }
    handle = opened;
    lstrcpyW(path, newPath);
    return 1;
}

void HeldFile::Close()
{
    if (handle)
        CloseHandle(handle);
    handle = nullptr;
    path[0] = 0;
}

int HeldFile::Rename(const wchar_t* newPath)
{
    if (!handle || !newPath)
        return 0;
    const int length = lstrlenW(newPath);
    if (length >= MAX_PATH)
        return 0;
    // FileName is the structure's variable tail. For "C:\a\b" 14 bytes are added, null included,
    // while FileNameLength below says 12, without it.
    const DWORD size = sizeof(FILE_RENAME_INFO) + (length + 1) * sizeof(wchar_t);
    FILE_RENAME_INFO* rename = static_cast<FILE_RENAME_INFO*>(calloc(1, size));
    if (!rename)
        return 0;
    // An existing file at newPath makes the rename fail, so callers must clear the name first.
    rename->ReplaceIfExists = FALSE;
    rename->RootDirectory = nullptr;
    rename->FileNameLength = static_cast<DWORD>(length * sizeof(wchar_t));
    memcpy(rename->FileName, newPath, (length + 1) * sizeof(wchar_t));
    const BOOL renamed = SetFileInformationByHandle(handle, FileRenameInfo, rename, size);
    free(rename);
    if (!renamed)
        return 0;
    lstrcpyW(path, newPath);
    return 1;
}

int HeldFile::MoveByCopy(const wchar_t* newPath)
{
    if (!handle || !newPath || lstrlenW(newPath) >= MAX_PATH)
        return 0;
    LARGE_INTEGER start;
    start.QuadPart = 0;
    // Reads through this handle move its file position; without the rewind the copy could start in
    // the middle.
    if (!SetFilePointerEx(handle, start, nullptr, FILE_BEGIN))
        return 0;
    // CREATE_NEW refuses an existing name, and DELETE access lets a broken copy be removed through
    // its own handle.
    HANDLE copy = CreateFileW(newPath, GENERIC_WRITE | DELETE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (copy == INVALID_HANDLE_VALUE)
        return 0;
    enum
    {
        ChunkBytes = 64 * 1024
    };
    BYTE* chunk = static_cast<BYTE*>(malloc(ChunkBytes));
    int ok = chunk != nullptr;
    // `read` starts at 1 only to enter the loop; a successful read of 0 bytes is the end of the
    // file. 150,000 bytes go as 65,536, 65,536 and 18,928, then 0.
    for (DWORD read = 1; ok && read > 0;)
    {
        DWORD written = 0;
        ok = ReadFile(handle, chunk, ChunkBytes, &read, nullptr)
            && (read == 0 || (WriteFile(copy, chunk, read, &written, nullptr) && written == read));
    }
    free(chunk);
    if (!ok)
    {
        FILE_DISPOSITION_INFO disposition;
        disposition.DeleteFile = TRUE;
        SetFileInformationByHandle(copy, FileDispositionInfo, &disposition, sizeof(disposition));
    }
    CloseHandle(copy);
    // The original goes only after a complete copy; if copying failed it stays held. The copy must
    // be closed by now, since it was opened without sharing and Open would be refused.
    if (!ok || !Delete())
        return 0;
    return Open(newPath);
}

int HeldFile::Delete()
{
    if (!handle)
        return 0;
    FILE_DISPOSITION_INFO disposition;
    disposition.DeleteFile = TRUE;
    // This only marks the file; it disappears when the handle closes. The handle is given up even
    // if the mark was refused.
    const BOOL accepted = SetFileInformationByHandle(handle, FileDispositionInfo, &disposition, sizeof(disposition));
    Close();
    return accepted ? 1 : 0;
}

int HeldFile::RemoveEntry(const wchar_t* entryPath)
{
    if (!entryPath || lstrlenW(entryPath) >= MAX_PATH)
        return 0;
    // Backup semantics are needed to open a link to a folder, and write access to the attributes
    // to clear a read-only mark.
    HANDLE opened = CreateFileW(entryPath, DELETE | FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES,
                                FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (opened == INVALID_HANDLE_VALUE)
    {
        const DWORD error = GetLastError();
        return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
    }
    FILE_BASIC_INFO basic;
    int removed = 0;
    if (GetFileInformationByHandleEx(opened, FileBasicInfo, &basic, sizeof(basic)))
    {
        const int link = (basic.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
        // A link opened as itself goes as a link; a handle that shows
        // anything else than the entry asked for (a followed link) is left.
        int itself = link;
        if (!link)
            itself = !(basic.FileAttributes & FILE_ATTRIBUTE_DIRECTORY) && ShowsPath(opened, entryPath);
        if (itself)
        {
            if (basic.FileAttributes & (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM))
            {
                FILE_BASIC_INFO plain;
                // Zero times leave the file's times as they are. The attribute must be NORMAL, as
                // 0 there would also mean no change, and a read-only file would refuse deletion.
                memset(&plain, 0, sizeof(plain));
                plain.FileAttributes = FILE_ATTRIBUTE_NORMAL;
                SetFileInformationByHandle(opened, FileBasicInfo, &plain, sizeof(plain));
            }
            FILE_DISPOSITION_INFO disposition;
            disposition.DeleteFile = TRUE;
            removed = SetFileInformationByHandle(opened, FileDispositionInfo, &disposition, sizeof(disposition)) != 0;
        }
    }
    CloseHandle(opened);
    return removed && GetFileAttributesW(entryPath) == INVALID_FILE_ATTRIBUTES;
}
