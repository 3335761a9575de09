#include "foundation/FileSystem.h"

#include <shlobj.h>
#include <userenv.h>
#include <stdlib.h>
#include <wchar.h>

#include "diagnostics/OsInfo.h"
#include "foundation/DynamicLibrary.h"
#include "foundation/OptionalApi.h"
#include "foundation/RegistryKey.h"
#include "foundation/WideString.h"

namespace
{
const UINT QuietErrorMode = SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX;

// Paths from this length on are handed to the system in the "\\?\" form, so
// that neither the MAX_PATH limit of the file functions nor the shorter one
// of CreateDirectoryW (MAX_PATH - 12) applies.
const size_t ExtendedPathThreshold = MAX_PATH - 12;

const wchar_t SessionEnvironmentKey[] = L"SYSTEM\\CurrentControlSet\\Control\\Session Manager\\Environment";

// Sets the process error mode for the lifetime of the object and puts the
// previous mode back when it goes, on every way out of the caller.
class ErrorModeScope
{
public:
    explicit ErrorModeScope(UINT mode) : previous(SetErrorMode(mode)) {}
    ~ErrorModeScope() { SetErrorMode(previous); }

    ErrorModeScope(const ErrorModeScope&) = delete;
    ErrorModeScope& operator=(const ErrorModeScope&) = delete;

private:
    UINT previous;
};

bool HasDevicePrefix(const wchar_t* path)
{
    // "\\?\", "\\.\" and "\??\" already bypass the Win32 path rules.
    return (path[0] == L'\\' && path[1] == L'\\' && (path[2] == L'?' || path[2] == L'.')
            && path[3] == L'\\')
           || (path[0] == L'\\' && path[1] == L'?' && path[2] == L'?' && path[3] == L'\\');
}

// The form of a path that is given to the system: the path itself while it is
// short, else its full "\\?\" (or "\\?\UNC\") form. If that form cannot be
// made, the path is used as it is.
class SystemPath
{
public:
    explicit SystemPath(const wchar_t* path) : text(path), extended(nullptr)
    {
        if (!path || wcslen(path) < ExtendedPathThreshold || HasDevicePrefix(path))
            return;
        const DWORD needed = GetFullPathNameW(path, 0, nullptr, nullptr);
        if (!needed)
            return;
        wchar_t* full = static_cast<wchar_t*>(malloc(needed * sizeof(wchar_t)));
        if (!full)
            return;
        const DWORD length = GetFullPathNameW(path, needed, full, nullptr);
        const wchar_t* prefix = nullptr;
        const wchar_t* rest = full;
        if (length && length < needed)
        {
            if (full[0] == L'\\' && full[1] == L'\\' && !HasDevicePrefix(full))
            {
                prefix = L"\\\\?\\UNC\\";
                rest = full + 2;
            }
            else if (full[0] && full[1] == L':' && full[2] == L'\\')
                prefix = L"\\\\?\\";
        }
        if (prefix)
        {
            const size_t total = wcslen(prefix) + wcslen(rest) + 1;
            extended = static_cast<wchar_t*>(malloc(total * sizeof(wchar_t)));
            if (extended)
            {
                wcscpy(extended, prefix);
                wcscat(extended, rest);
                text = extended;
            }
        }
        free(full);
    }
    ~SystemPath() { free(extended); }

    SystemPath(const SystemPath&) = delete;
    SystemPath& operator=(const SystemPath&) = delete;

    operator const wchar_t*() const { return text; }

private:
    const wchar_t* text;
    wchar_t* extended;
};

bool IsDotEntry(const wchar_t* name)
{
    return name[0] == L'.' && (name[1] == 0 || (name[1] == L'.' && name[2] == 0));
}

bool IsFolderEntry(const WIN32_FIND_DATAW& entry)
{
    return (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

bool IsLinkEntry(const WIN32_FIND_DATAW& entry)
{
    return (entry.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

// Search failures that only mean "nothing to list".
bool IsEmptySearch(DWORD error)
{
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_ACCESS_DENIED || error == ERROR_NO_MORE_FILES;
}

void CloseSearch(HANDLE search)
{
    const DWORD error = GetLastError();
    FindClose(search);
    SetLastError(error);
}

// `text` followed by a backslash unless it ends with one; 0 if out of memory.
int AssignFolderPrefix(WideString& out, const wchar_t* text)
{
    return out.Assign(text) && out.EnsureTrailingChar(L'\\') != nullptr;
}

// Appends a backslash if there is room for it in a MAX_PATH buffer.
int AddBackslashWithin(wchar_t* buffer)
{
    const size_t length = wcslen(buffer);
    if (length > 0 && buffer[length - 1] == L'\\')
        return 1;
    if (length + 1 >= MAX_PATH)
        return 0;
    AddBackslash(buffer);
    return 1;
}

// Schedules the deletion of a file or an empty folder for the next system
// start. 1 if the system accepted the entry.
int ScheduleForRestart(const wchar_t* path, int isFolder)
{
    if (OsInfo::FamilyCode() & OsVersionBits::NtFamily)
    {
        SystemPath systemPath(path);
        return MoveFileExW(systemPath, nullptr, MOVEFILE_DELAY_UNTIL_REBOOT) ? 1 : 0;
    }
    // The DOS-based family reads the [Rename] section of WININIT.INI in the
    // Windows folder at start-up, with short paths only.
    wchar_t shortPath[MAX_PATH];
    const DWORD length = GetShortPathNameW(path, shortPath, MAX_PATH);
    if (!length || length >= MAX_PATH)
        return 0;
    return WritePrivateProfileStringW(L"Rename", isFolder ? L"DIRNUL" : L"NUL", shortPath, L"WININIT.INI")
               ? 1
               : 0;
}

// Removes a reparse point (junction, symbolic link, mount point) itself,
// never what it points to. The entry is first opened without following it;
// only when that handle really shows the reparse point is the entry removed.
// A system that follows the link even then (Wine maps such entries to Unix
// symbolic links and deletes their targets) keeps the link, and the result is
// 0 with ERROR_NOT_A_REPARSE_POINT. A link that is already gone counts as
// removed.
int RemoveLink(const wchar_t* path, int isFolder)
{
    SystemPath systemPath(path);
    HANDLE link = CreateFileW(systemPath, FILE_READ_ATTRIBUTES,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                              FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (link == INVALID_HANDLE_VALUE)
        return GetLastError() == ERROR_FILE_NOT_FOUND ? 1 : 0;
    BY_HANDLE_FILE_INFORMATION information;
    const BOOL known = GetFileInformationByHandle(link, &information);
    const DWORD error = GetLastError();
    CloseHandle(link);
    if (!known)
    {
        SetLastError(error);
        return 0;
    }
    if (!(information.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT))
    {
        SetLastError(ERROR_NOT_A_REPARSE_POINT);
        return 0;
    }
    return (isFolder ? RemoveDirectoryW(systemPath) : DeleteFileW(systemPath)) ? 1 : 0;
}

int DeleteTreeLevel(const wchar_t* path, int deleteFiles, int allowReboot)
{
    WideString prefix;
    WideString pattern;
    if (!AssignFolderPrefix(prefix, path) || !pattern.Assign(prefix) || !pattern.Append(L"*.*"))
        return 0;

    int failed = 0;
    WIN32_FIND_DATAW entry;
    HANDLE search;
    {
        SystemPath systemPattern(pattern);
        search = FindFirstFileW(systemPattern, &entry);
    }
    if (search != INVALID_HANDLE_VALUE)
    {
        WideString fullPath;
        do
        {
            if (IsDotEntry(entry.cFileName))
                continue;
            if (!fullPath.Assign(prefix) || !fullPath.Append(entry.cFileName))
            {
                failed = 1;
                break;
            }
            int done;
            if (IsLinkEntry(entry))
            {
                // Removed as a link, never followed; a file link is a file.
                done = (IsFolderEntry(entry) || deleteFiles == 1) ? RemoveLink(fullPath, IsFolderEntry(entry)) : 1;
            }
            else if (IsFolderEntry(entry))
                done = DeleteTreeLevel(fullPath, deleteFiles, allowReboot);
            else
                done = deleteFiles == 1 ? DeleteFileOrSchedule(fullPath, allowReboot) : 1;
            if (!done)
            {
                failed = 1;
                break;
            }
        } while (FindNextFileW(search, &entry));
        CloseSearch(search);
    }
    if (failed)
        return 0;
    return RemoveFolder(path, allowReboot);
}

int WalkLevel(const wchar_t* folder, const wchar_t* filter, WalkCallback callback, void* userData,
              OptionalApi& api)
{
    WideString prefix;
    WideString pattern;
    if (!AssignFolderPrefix(prefix, folder) || !pattern.Assign(prefix) || !pattern.Append(L"*.*"))
        return 0;

    WIN32_FIND_DATAW entry;
    HANDLE search;
    {
        SystemPath systemPattern(pattern);
        search = FindFirstFileW(systemPattern, &entry);
    }
    if (search == INVALID_HANDLE_VALUE)
        return IsEmptySearch(GetLastError()) ? 1 : 0;

    int result = 1;
    WideString fullPath;
    do
    {
        if (!fullPath.Assign(prefix) || !fullPath.Append(entry.cFileName))
        {
            result = 0;
            break;
        }
        int answer = WalkGoOn;
        if (callback && filter && api.PathMatchSpecW(fullPath, filter))
            answer = callback(folder, &entry, userData);
        if (answer == WalkStop)
        {
            result = 0;
            break;
        }
        // Reparse-point folders lead out of the tree: they are never entered.
        if (answer != WalkSkipFolder && IsFolderEntry(entry) && !IsLinkEntry(entry)
            && !IsDotEntry(entry.cFileName))
        {
            if (!fullPath.AppendChar(L'\\') || !WalkLevel(fullPath, filter, callback, userData, api))
            {
                result = 0;
                break;
            }
        }
    } while (FindNextFileW(search, &entry));
    CloseSearch(search);
    return result;
}

int ShellFolder(unsigned int csidl, wchar_t* buffer)
{
    IMalloc* allocator = nullptr;
    if (FAILED(SHGetMalloc(&allocator)) || !allocator)
        return 0;
    int found = 0;
    LPITEMIDLIST items = nullptr;
    if (SUCCEEDED(SHGetSpecialFolderLocation(nullptr, static_cast<int>(csidl), &items)) && items)
        found = SHGetPathFromIDListW(items, buffer) ? 1 : 0;
    if (items)
        allocator->Free(items);
    if (!found)
    {
        DynamicLibrary shfolder;
        if (shfolder.Load(L"shfolder.dll"))
        {
            auto getFolderPath = shfolder.GetFunction<decltype(&::SHGetFolderPathW)>("SHGetFolderPathW");
            if (getFolderPath && getFolderPath(nullptr, static_cast<int>(csidl), nullptr, 0, buffer) == S_OK)
                found = 1;
        }
    }
    allocator->Release();
    return found;
}

int ProfileFolder(const char* functionName, wchar_t* buffer)
{
    DynamicLibrary userenv;
    if (!userenv.Load(L"userenv.dll"))
        return 0;
    auto getDirectory = userenv.GetFunction<decltype(&::GetProfilesDirectoryW)>(functionName);
    DWORD size = MAX_PATH;
    return getDirectory && getDirectory(buffer, &size) ? 1 : 0;
}

int UserProfile(wchar_t* buffer)
{
    DynamicLibrary advapi32;
    DynamicLibrary userenv;
    if (!advapi32.Load(L"advapi32.dll") || !userenv.Load(L"userenv.dll"))
        return 0;
    auto openProcessToken = advapi32.GetFunction<decltype(&::OpenProcessToken)>("OpenProcessToken");
    auto getDirectory = userenv.GetFunction<decltype(&::GetUserProfileDirectoryW)>("GetUserProfileDirectoryW");
    HANDLE token = nullptr;
    if (!openProcessToken || !getDirectory || !openProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token))
        return 0;
    DWORD size = MAX_PATH;
    const int found = getDirectory(token, buffer, &size) ? 1 : 0;
    CloseHandle(token);
    return found;
}

// GetWindowsDirectoryW or GetSystemDirectoryW into `buffer`, with a trailing
// backslash when there is room; 0 (and an empty buffer) when the call fails
// or the folder does not fit.
int SystemDirectory(UINT (WINAPI* query)(LPWSTR, UINT), wchar_t* buffer)
{
    buffer[0] = 0;
    const UINT length = query(buffer, MAX_PATH);
    if (!length || length >= MAX_PATH)
    {
        buffer[0] = 0;
        return 0;
    }
    if (length + 2 < MAX_PATH && buffer[length - 1] != L'\\')
        AddBackslash(buffer);
    return 1;
}

int MachineTempFolder(wchar_t* buffer)
{
    WideString value;
    if (!RegistryKey::ReadStringValue(HKEY_LOCAL_MACHINE, SessionEnvironmentKey, L"TMP", value, L"", 0))
        RegistryKey::ReadStringValue(HKEY_LOCAL_MACHINE, SessionEnvironmentKey, L"TEMP", value, L"", 0);
    if (!value.IsEmpty())
    {
        wchar_t expanded[MAX_PATH];
        const DWORD size = ExpandEnvironmentStringsW(value.Str(), expanded, MAX_PATH);
        if (size > MAX_PATH)
            return 0;   // does not fit a path buffer
        if (size > 1)
        {
            if (!AddBackslashWithin(expanded))
                return 0;
            wcscpy(buffer, expanded);
            return 1;
        }
    }
    // No machine value: the Temp folder below the Windows folder.
    wchar_t folder[MAX_PATH];
    const UINT length = GetWindowsDirectoryW(folder, MAX_PATH);
    if (!length || length >= MAX_PATH || !AddBackslashWithin(folder) || wcslen(folder) + 5 >= MAX_PATH)
        return 0;
    wcscat(folder, L"Temp\\");
    wcscpy(buffer, folder);
    return 1;
}

int CreateOneFolder(const wchar_t* path)
{
    SystemPath systemPath(path);
    if (!CreateDirectoryW(systemPath, nullptr) && GetLastError() != ERROR_ALREADY_EXISTS)
        return 0;
    const DWORD attributes = GetFileAttributesW(systemPath);
    if (attributes == INVALID_FILE_ATTRIBUTES)
        return 0;
    if (!(attributes & FILE_ATTRIBUTE_DIRECTORY))
    {
        // A file of that name stands where the folder should be.
        SetLastError(ERROR_ALREADY_EXISTS);
        return 0;
    }
    SetFileAttributesW(systemPath, (attributes & FILE_ATTRIBUTE_HIDDEN) | FILE_ATTRIBUTE_ARCHIVE);
    return 1;
}
}

int IsFile(const wchar_t* path)
{
    if (!path)
        return 0;
    ErrorModeScope quiet(QuietErrorMode);
    SystemPath systemPath(path);
    const DWORD attributes = GetFileAttributesW(systemPath);
    return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

int IsFolder(const wchar_t* path)
{
    if (!path)
        return 0;
    ErrorModeScope quiet(QuietErrorMode);
    SystemPath systemPath(path);
    const DWORD attributes = GetFileAttributesW(systemPath);
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

void AddBackslash(wchar_t* buffer)
{
    const size_t length = wcslen(buffer);
    if (length == 0 || buffer[length - 1] != L'\\')
    {
        buffer[length] = L'\\';
        buffer[length + 1] = 0;
    }
}

int GetSpecialFolder(unsigned int folderId, wchar_t* buffer)
{
    if (!buffer)
        return 0;
    if (folderId < ProfilesFolder)
        return ShellFolder(folderId, buffer);

    switch (folderId)
    {
    case ProfilesFolder:
        return ProfileFolder("GetProfilesDirectoryW", buffer);
    case DefaultUserProfileFolder:
        return ProfileFolder("GetDefaultUserProfileDirectoryW", buffer);
    case UserProfileFolder:
        return UserProfile(buffer);
    case SystemTempFolder:
        return MachineTempFolder(buffer);
    case WindowsFolder:
        return SystemDirectory(GetWindowsDirectoryW, buffer);
    case SystemFolder:
        return SystemDirectory(GetSystemDirectoryW, buffer);
    case TempFolder:
    case CurrentFolder:
    {
        const DWORD length = folderId == TempFolder ? GetTempPathW(MAX_PATH, buffer)
                                                    : GetCurrentDirectoryW(MAX_PATH, buffer);
        // A failed or cut query is no folder at all (not the root "\").
        if (!length || length >= MAX_PATH || !AddBackslashWithin(buffer))
        {
            buffer[0] = 0;
            return 0;
        }
        return 1;
    }
    default:
        return 0;
    }
}

int CreateFolderPath(const wchar_t* path, int lastIsFile)
{
    if (!path || !path[0])
        return 0;
    const size_t length = wcslen(path);
    size_t root = 0;
    if (length >= 3 && path[1] == L':' && path[2] == L'\\')
        root = 2;
    else if (path[0] == L'\\' && path[1] == L'\\')
        root = 1;

    WideString candidate(static_cast<unsigned int>(length + 1));
    int result = 0;
    size_t position = root;
    for (bool firstPass = true;; firstPass = false)
    {
        const wchar_t* next = wcschr(path + position + 1, L'\\');
        size_t candidateLength;
        if (next)
            candidateLength = static_cast<size_t>(next - path);
        else
        {
            if (lastIsFile == 1)
                break;
            // Nothing but a root such as C:\ : there is nothing to create.
            if (firstPass && length == root + 1 && path[root] == L'\\')
                return 1;
            candidateLength = length;
        }
        if (!candidate.AssignN(path, static_cast<int>(candidateLength)))
            return 0;
        result = CreateOneFolder(candidate);
        if (!next)
            break;
        position = candidateLength;
    }
    return result;
}

int DeleteFileNow(const wchar_t* path)
{
    if (!path)
    {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    SystemPath systemPath(path);
    SetFileAttributesW(systemPath, FILE_ATTRIBUTE_NORMAL);
    return DeleteFileW(systemPath) ? 1 : 0;
}

int DeleteFileOrSchedule(const wchar_t* path, int allowReboot)
{
    if (DeleteFileNow(path))
        return 1;
    const DWORD error = GetLastError();
    if (error == ERROR_FILE_NOT_FOUND)
        return 1;
    if (allowReboot == 1 && (error == ERROR_SHARING_VIOLATION || error == ERROR_ACCESS_DENIED))
        return ScheduleForRestart(path, 0);
    return 0;
}

int RemoveFolder(const wchar_t* path, int allowReboot)
{
    if (!path)
        return 0;
    {
        SystemPath systemPath(path);
        SetFileAttributesW(systemPath, FILE_ATTRIBUTE_NORMAL);
        if (RemoveDirectoryW(systemPath))
            return 1;
    }
    const DWORD error = GetLastError();
    if (error == ERROR_FILE_NOT_FOUND)
        return 1;
    if (allowReboot == 1 && (error == ERROR_DIR_NOT_EMPTY || error == ERROR_SHARING_VIOLATION))
        ScheduleForRestart(path, 1);
    SetLastError(error);
    return 0;
}

int DeleteFolderTree(const wchar_t* path, int deleteFiles, int allowReboot)
{
    // An empty path would name the root of the current drive.
    if (!path || !path[0])
    {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    DWORD attributes;
    {
        SystemPath systemPath(path);
        attributes = GetFileAttributesW(systemPath);
    }
    // A folder link: its contents belong to another tree.
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)
        && (attributes & FILE_ATTRIBUTE_REPARSE_POINT))
        return RemoveLink(path, 1);
    return DeleteTreeLevel(path, deleteFiles, allowReboot);
}

int ListFolder(const wchar_t* pattern, ListCallback callback, void* userData)
{
    ErrorModeScope quiet(SEM_FAILCRITICALERRORS);
    if (!pattern)
        return 0;
    WIN32_FIND_DATAW entry;
    HANDLE search;
    {
        SystemPath systemPattern(pattern);
        search = FindFirstFileW(systemPattern, &entry);
    }
    if (search == INVALID_HANDLE_VALUE)
        return IsEmptySearch(GetLastError()) ? 1 : 0;
    int result = 1;
    do
    {
        if (callback && !callback(&entry, userData))
        {
            result = 0;
            break;
        }
    } while (FindNextFileW(search, &entry));
    CloseSearch(search);
    return result;
}

int WalkFolder(const wchar_t* folder, const wchar_t* filter, WalkCallback callback, void* userData)
{
    ErrorModeScope quiet(SEM_FAILCRITICALERRORS);
    if (!folder)
        return 0;
    OptionalApi api;
    return WalkLevel(folder, filter, callback, userData, api);
}
