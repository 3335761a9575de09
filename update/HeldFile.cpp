#include "update/HeldFile.h"

#include <stdlib.h>
#include <string.h>

#include "foundation/EntryHandle.h"

HeldFile::HeldFile() : handle(nullptr)
{
    path[0] = 0;
}

HeldFile::~HeldFile()
{
    Close();
}

int HeldFile::Open(const wchar_t* newPath)
{
    Close();
    if (!newPath || lstrlenW(newPath) >= MAX_PATH)
    {
        SetLastError(ERROR_FILENAME_EXCED_RANGE);
        return 0;
    }
    HANDLE opened = CreateFileW(newPath, GENERIC_READ | DELETE, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (opened == INVALID_HANDLE_VALUE)
        return 0;
    FILE_BASIC_INFO basic;
    if (!GetFileInformationByHandleEx(opened, FileBasicInfo, &basic, sizeof(basic))
        || (basic.FileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT))
        || !EntryHandle::ShowsPath(opened, newPath))
    {
        CloseHandle(opened);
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
    if (!SetFilePointerEx(handle, start, nullptr, FILE_BEGIN))
        return 0;
    HANDLE copy = CreateFileW(newPath, GENERIC_WRITE | DELETE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (copy == INVALID_HANDLE_VALUE)
        return 0;
    enum
    {
        ChunkBytes = 64 * 1024
    };
    BYTE* chunk = static_cast<BYTE*>(malloc(ChunkBytes));
    int ok = chunk != nullptr;
    for (DWORD read = 1; ok && read > 0;)
    {
        DWORD written = 0;
        ok = ReadFile(handle, chunk, ChunkBytes, &read, nullptr)
            && (read == 0 || (WriteFile(copy, chunk, read, &written, nullptr) && written == read));
    }
    free(chunk);
    if (!ok)
        EntryHandle::MarkForDeletion(copy, 1);
    CloseHandle(copy);
    if (!ok || !Delete())
        return 0;
    return Open(newPath);
}

int HeldFile::Delete()
{
    if (!handle)
        return 0;
    const int accepted = EntryHandle::MarkForDeletion(handle, 1);
    Close();
    return accepted;
}
