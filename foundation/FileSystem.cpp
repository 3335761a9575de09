#include "foundation/FileSystem.h"

#include <shlobj.h>
#include <userenv.h>
#include <stdlib.h>
#include <wchar.h>

#include <new>

#include "foundation/OsVersion.h"
#include "foundation/ComPointer.h"
#include "foundation/DynamicLibrary.h"
#include "foundation/EntryHandle.h"
#include "foundation/KernelHandle.h"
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
    return (path[0] == L'\\' && path[1] == L'\\' && (path[2] == L'?' || path[2] == L'.') && path[3] == L'\\')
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

// Owner of one FindFirstFileW search; the destructor closes it, keeping the
// thread's last error.
class SearchHandle
{
public:
    SearchHandle() : handle(INVALID_HANDLE_VALUE) {}
    ~SearchHandle() { Close(); }

    SearchHandle(const SearchHandle&) = delete;
    SearchHandle& operator=(const SearchHandle&) = delete;

    void Attach(HANDLE search)
    {
        Close();
        handle = search;
    }
    void Close()
    {
        if (handle == INVALID_HANDLE_VALUE)
            return;
        const DWORD error = GetLastError();
        FindClose(handle);
        handle = INVALID_HANDLE_VALUE;
        SetLastError(error);
    }
    int IsOpen() const { return handle != INVALID_HANDLE_VALUE; }
    HANDLE Handle() const { return handle; }

private:
    HANDLE handle;
};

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
    if (OsVersion::FamilyCode() & OsVersionBits::NtFamily)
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
    return WritePrivateProfileStringW(L"Rename", isFolder ? L"DIRNUL" : L"NUL", shortPath, L"WININIT.INI") ? 1 : 0;
}

// The open folders of a walk or a tree deletion, deepest last. The walks keep
// their levels here rather than on the thread's stack, because a tree may be
// thousands of folders deep. Each level remembers the length of the walk's
// path text at that level.
class FolderStack
{
public:
    FolderStack() : levels(nullptr), count(0), capacity(0) {}
    ~FolderStack()
    {
        while (count)
            Pop();
        free(levels);
    }

    FolderStack(const FolderStack&) = delete;
    FolderStack& operator=(const FolderStack&) = delete;

    // Takes `folder` as the new deepest level; with owned = 1 the stack
    // deletes it when the level goes. 0 (and `folder` deleted if owned) when
    // out of memory.
    int Push(EntryHandle* folder, int owned, unsigned int pathLength)
    {
        if (count == capacity)
        {
            const unsigned int grown = capacity ? capacity * 2 : 16;
            Level* more = static_cast<Level*>(realloc(levels, grown * sizeof(Level)));
            if (!more)
            {
                if (owned)
                    delete folder;
                return 0;
            }
            levels = more;
            capacity = grown;
        }
        levels[count].folder = folder;
        levels[count].owned = owned;
        levels[count].pathLength = pathLength;
        ++count;
        return 1;
    }
    void Pop()
    {
        --count;
        if (levels[count].owned)
            delete levels[count].folder;
    }
    unsigned int Count() const { return count; }
    EntryHandle& Top() const { return *levels[count - 1].folder; }
    unsigned int TopPathLength() const { return levels[count - 1].pathLength; }

private:
    struct Level
    {
        EntryHandle* folder;
        int owned;
        unsigned int pathLength;
    };
    Level* levels;
    unsigned int count;
    unsigned int capacity;
};

// The record behind the entry that a walk callback receives: the entry and the
// open folder it was listed from, so that the callback can delete it through
// that folder (DeleteWalkedFile).
struct WalkedEntry
{
    WIN32_FIND_DATAW data;   // first, so the callback's entry pointer is this record's
    LARGE_INTEGER id;        // the entry's file id, as listed
    EntryHandle* folder;
    OptionalApi* api;
};

// Removes an opened, emptied folder; with allowReboot = 1 a folder that is
// not empty or in use is scheduled for removal at the next start (the result
// is still 0).
int RemoveOpenedFolder(EntryHandle& folder, const wchar_t* path, int allowReboot)
{
    if (folder.Delete())
        return 1;
    const DWORD error = GetLastError();
    if (allowReboot == 1 && (error == ERROR_DIR_NOT_EMPTY || error == ERROR_SHARING_VIOLATION))
        ScheduleForRestart(path, 1);
    SetLastError(error);
    return 0;
}

// One entry of a folder being deleted, already opened without following it.
// Real folders are not handled here: the caller descends into them.
int DeleteOpenedEntry(EntryHandle& entry, const wchar_t* path, int deleteFiles, int allowReboot)
{
    // A folder link is always removed as a link; a file link is a file.
    if (!(entry.Attributes() & FILE_ATTRIBUTE_DIRECTORY) && deleteFiles != 1)
        return 1;
    if (entry.Delete())
        return 1;
    const DWORD error = GetLastError();
    if (allowReboot == 1 && !(entry.Attributes() & FILE_ATTRIBUTE_DIRECTORY)
        && (error == ERROR_SHARING_VIOLATION || error == ERROR_ACCESS_DENIED))
        return ScheduleForRestart(path, 0);
    SetLastError(error);
    return 0;
}

// A child that could not even be opened: with allowReboot = 1 a file in use
// or denied is scheduled by its exact path. Anything else fails the deletion;
// that includes a link that Wine cannot open without following it, which
// therefore stays, and so does its target.
int DeleteUnopenedEntry(const WIN32_FIND_DATAW& entry, const wchar_t* path, int deleteFiles, int allowReboot)
{
    const DWORD error = GetLastError();
    if (!IsFolderEntry(entry) && !IsLinkEntry(entry) && deleteFiles != 1)
        return 1;
    if (allowReboot == 1 && !IsFolderEntry(entry) && (error == ERROR_SHARING_VIOLATION || error == ERROR_ACCESS_DENIED))
        return ScheduleForRestart(path, 0);
    SetLastError(error);
    return 0;
}

int ShellFolder(unsigned int csidl, wchar_t* buffer)
{
    // The shell is loaded when a folder is first asked for, not with the
    // program, whose start does without it; once in, it stays.
    DynamicLibrary shell;
    if (!shell.LoadForGood(L"shell32.dll"))
        return 0;
    auto getMalloc = shell.GetFunction<decltype(&::SHGetMalloc)>("SHGetMalloc");
    auto getLocation = shell.GetFunction<decltype(&::SHGetSpecialFolderLocation)>("SHGetSpecialFolderLocation");
    auto pathFromList = shell.GetFunction<decltype(&::SHGetPathFromIDListW)>("SHGetPathFromIDListW");
    ComPointer<IMalloc> allocator;
    if (!getMalloc || !getLocation || !pathFromList || FAILED(getMalloc(allocator.Out())) || !allocator)
        return 0;
    int found = 0;
    LPITEMIDLIST items = nullptr;
    if (SUCCEEDED(getLocation(nullptr, static_cast<int>(csidl), &items)) && items)
        found = pathFromList(items, buffer) ? 1 : 0;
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
    KernelHandle token;
    if (!openProcessToken || !getDirectory || !openProcessToken(GetCurrentProcess(), TOKEN_QUERY, token.Receive()))
        return 0;
    DWORD size = MAX_PATH;
    return getDirectory(token.Get(), buffer, &size) ? 1 : 0;
}

// GetWindowsDirectoryW or GetSystemDirectoryW into `buffer`, with a trailing
// backslash when there is room; 0 (and an empty buffer) when the call fails
// or the folder does not fit.
int SystemDirectory(decltype(&::GetSystemDirectoryW) query, wchar_t* buffer)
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
        const DWORD length =
            folderId == TempFolder ? GetTempPathW(MAX_PATH, buffer) : GetCurrentDirectoryW(MAX_PATH, buffer);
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
    EntryHandle root;
    {
        SystemPath systemPath(path);
        if (!root.OpenFolder(systemPath, EntryHandle::ForDeletion, 0))
        {
            const DWORD error = GetLastError();
            if (error != ERROR_FILE_NOT_FOUND)
                return 0;
            // Nothing there counts as deleted. Something that is there but
            // cannot be opened without following it (a link, under Wine) stays.
            if (GetFileAttributesW(systemPath) != INVALID_FILE_ATTRIBUTES)
            {
                SetLastError(ERROR_NOT_A_REPARSE_POINT);
                return 0;
            }
            return 1;
        }
    }
    return DeleteOpenedTree(root, path, deleteFiles, allowReboot);
}

int DeleteOpenedTree(EntryHandle& root, const wchar_t* path, int deleteFiles, int allowReboot)
{
    if (!root.IsOpen() || !path)
    {
        SetLastError(ERROR_INVALID_HANDLE);
        return 0;
    }
    if (!root.IsRealFolder())
        return DeleteOpenedEntry(root, path, deleteFiles, allowReboot);

    // `current` is the path of the entry at hand; each level keeps the
    // length of its own folder's path (with its backslash).
    WideString current;
    if (!AssignFolderPrefix(current, path))
        return 0;
    OptionalApi api;
    FolderStack stack;
    if (!stack.Push(&root, 0, static_cast<unsigned int>(current.Length())))
        return 0;
    WIN32_FIND_DATAW entry;
    LARGE_INTEGER entryId;
    while (stack.Count())
    {
        EntryHandle& folder = stack.Top();
        const unsigned int folderLength = stack.TopPathLength();
        current.Truncate(static_cast<int>(folderLength));
        if (!folder.NextEntry(&entry, &entryId))
        {
            if (GetLastError() != ERROR_NO_MORE_FILES)
                return 0;
            // Everything below is gone: the folder itself goes.
            current.Truncate(static_cast<int>(folderLength - 1));
            if (!RemoveOpenedFolder(folder, current, allowReboot))
                return 0;
            stack.Pop();
            continue;
        }
        if (IsDotEntry(entry.cFileName))
            continue;
        if (!current.Append(entry.cFileName))
            return 0;
        EntryHandle* child = new (std::nothrow) EntryHandle;
        if (!child)
            return 0;
        if (!child->OpenListed(folder, entry, EntryHandle::ForDeletion, &entryId, api))
        {
            delete child;
            if (!DeleteUnopenedEntry(entry, current, deleteFiles, allowReboot))
                return 0;
            continue;
        }
        // What the handle shows decides, not what the listing said.
        if (child->IsRealFolder())
        {
            if (!current.AppendChar(L'\\') || !stack.Push(child, 1, static_cast<unsigned int>(current.Length())))
                return 0;
            continue;
        }
        const int done = DeleteOpenedEntry(*child, current, deleteFiles, allowReboot);
        delete child;
        if (!done)
            return 0;
    }
    return 1;
}

int ListFolder(const wchar_t* pattern, ListCallback callback, void* userData)
{
    ErrorModeScope quiet(SEM_FAILCRITICALERRORS);
    if (!pattern)
        return 0;
    WIN32_FIND_DATAW entry;
    SearchHandle search;
    {
        SystemPath systemPattern(pattern);
        search.Attach(FindFirstFileW(systemPattern, &entry));
    }
    if (!search.IsOpen())
        return IsEmptySearch(GetLastError()) ? 1 : 0;
    do
    {
        // A name with a separator would lead elsewhere once joined to a path.
        if (EntryHandle::HasSeparator(entry.cFileName))
            continue;
        if (callback && !callback(&entry, userData))
            return 0;
    } while (FindNextFileW(search.Handle(), &entry));
    return 1;
}

int WalkFolder(const wchar_t* folder, const wchar_t* filter, WalkCallback callback, void* userData)
{
    ErrorModeScope quiet(SEM_FAILCRITICALERRORS);
    if (!folder)
        return 0;
    OptionalApi api;
    EntryHandle* root = new (std::nothrow) EntryHandle;
    if (!root)
        return 0;
    {
        // The root is the caller's choice and is resolved as given; below it
        // nothing is followed.
        SystemPath systemPath(folder);
        if (!root->OpenFolder(systemPath, EntryHandle::ForListing, 1))
        {
            const DWORD error = GetLastError();
            delete root;
            return error == ERROR_ACCESS_DENIED ? 1 : 0;
        }
    }
    // `current` holds the folder of the level at hand as that level received
    // it; `fullPath` the entry's full path.
    WideString current;
    WideString fullPath;
    FolderStack stack;
    if (!current.Assign(folder) || !stack.Push(root, 1, static_cast<unsigned int>(current.Length())))
        return 0;
    WalkedEntry walked;
    walked.api = &api;
    // "*.*" and "*" match every name (PathMatchSpecW says so itself): no call
    // per entry is needed to know it.
    const int everyName = filter && (wcscmp(filter, L"*.*") == 0 || wcscmp(filter, L"*") == 0);
    while (stack.Count())
    {
        EntryHandle& level = stack.Top();
        current.Truncate(static_cast<int>(stack.TopPathLength()));
        if (!level.NextEntry(&walked.data, &walked.id))
        {
            // The first listing call failing is a failed search; a later one ends the level.
            stack.Pop();
            continue;
        }
        const WIN32_FIND_DATAW& entry = walked.data;
        // Only a real folder, confirmed through a handle opened without
        // following links, is entered; links lead out of the tree.
        const int enter = IsFolderEntry(entry) && !IsLinkEntry(entry) && !IsDotEntry(entry.cFileName);
        // The full path serves the filter and the folder entered.
        if ((!everyName || enter) && (!AssignFolderPrefix(fullPath, current) || !fullPath.Append(entry.cFileName)))
            return 0;
        int answer = WalkGoOn;
        if (callback && filter && (everyName || api.PathMatchSpecW(fullPath, filter)))
        {
            walked.folder = &level;
            answer = callback(current, &entry, userData);
        }
        if (answer == WalkStop)
            return 0;
        if (answer == WalkSkipFolder || !enter)
            continue;
        EntryHandle* child = new (std::nothrow) EntryHandle;
        if (!child)
            return 0;
        if (!child->OpenListed(level, entry, EntryHandle::ForListing, &walked.id, api) || !child->IsRealFolder())
        {
            delete child;
            continue;
        }
        if (!fullPath.AppendChar(L'\\') || !current.Assign(fullPath)
            || !stack.Push(child, 1, static_cast<unsigned int>(current.Length())))
            return 0;
    }
    return 1;
}

int OpenWalkedFile(const WIN32_FIND_DATAW* entry, EntryHandle& file)
{
    if (!entry)
    {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    const WalkedEntry* walked = reinterpret_cast<const WalkedEntry*>(entry);
    if (!file.OpenListed(*walked->folder, *entry, EntryHandle::ForDeletion, &walked->id, *walked->api))
        return 0;
    // The entry may have been swapped for a folder since it was listed.
    if (file.Attributes() & FILE_ATTRIBUTE_DIRECTORY)
    {
        file.Close();
        SetLastError(ERROR_ACCESS_DENIED);
        return 0;
    }
    return 1;
}

int IsWalkedFileGone(const WIN32_FIND_DATAW* entry)
{
    if (!entry)
        return 0;
    const WalkedEntry* walked = reinterpret_cast<const WalkedEntry*>(entry);
    return EntryHandle::IsGoneFrom(*walked->folder, entry->cFileName, walked->id, *walked->api);
}

int DeleteWalkedFile(const WIN32_FIND_DATAW* entry)
{
    EntryHandle file;
    if (!OpenWalkedFile(entry, file))
        return 0;
    if (!file.Delete())
        return 0;
    if (!IsWalkedFileGone(entry))
    {
        SetLastError(ERROR_ACCESS_DENIED);
        return 0;
    }
    return 1;
}
