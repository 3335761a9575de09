/*
 * Tests the file system functions of foundation/FileSystem.h against real files and registry
 * entries. Helpers build and inspect the entries through the extended "\\?\" path form, and the
 * FileSystemTest fixture gives a test its own root folder, then drops that folder and what was
 * scheduled below it. Many tests are tables whose rows name a setup, a call and the expected state
 * afterwards. Listing and walking go through recorder callbacks, which store what they were handed
 * together with the error mode in force and answer as the test told them to. The process-wide
 * state that tests change, the error mode and the current folder, is put back before they end.
 */
#include <gtest/gtest.h>

#include <windows.h>
#include <shlobj.h>
#include <winioctl.h>
#include <winternl.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "foundation/FileSystem.h"
#include "support/TestSupport.h"

namespace
{
// Helpers -------------------------------------------------------------------------------

using support::MakeFolderLink;
using support::RemoveTree;
using support::RunningOnWine;

// The "\\?\" form of an absolute drive path, so the tests can reach any depth
// without relying on the code under test.
std::wstring Long(const std::wstring& path)
{
    // Windows takes a path in this form literally and does not tidy it, so it has to be absolute,
    // with single backslashes and no "." or ".." parts. "C:\T\a" becomes "\\?\C:\T\a" and is no
    // longer bound by MAX_PATH.
    return L"\\\\?\\" + path;
}

DWORD Attributes(const std::wstring& path)
{
    return GetFileAttributesW(Long(path).c_str());
}

// Any failure to read the attributes counts as "not there", a missing parent folder included. A
// folder counts as existing just as a file does.
bool Exists(const std::wstring& path)
{
    return Attributes(path) != INVALID_FILE_ATTRIBUTES;
}

// Must return void, because the ASSERT_ macros leave with a plain return. They leave only this
// helper: the calling test goes on, with the failure recorded. The parent folder has to exist
// already, and an existing folder of that name is a failure.
void MakeFolder(const std::wstring& path, DWORD attributes = 0)
{
    ASSERT_TRUE(CreateDirectoryW(Long(path).c_str(), nullptr)) << "error " << GetLastError();
    if (attributes)
        ASSERT_TRUE(SetFileAttributesW(Long(path).c_str(), attributes));
}

// CREATE_ALWAYS replaces the content of an existing file, which the handle count test needs when
// it lays its files out a second time. Attributes are applied last, so a read-only file can still
// be filled first. With attributes 0 the file keeps what the system gives it.
void MakeFile(const std::wstring& path, DWORD attributes = 0, const char* content = "content")
{
    HANDLE h = CreateFileW(Long(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    ASSERT_NE(INVALID_HANDLE_VALUE, h) << "error " << GetLastError();
    DWORD written = 0;
    WriteFile(h, content, static_cast<DWORD>(strlen(content)), &written, nullptr);
    CloseHandle(h);
    if (attributes)
        ASSERT_TRUE(SetFileAttributesW(Long(path).c_str(), attributes));
}

// Names of a folder's entries in the order the system lists them, without
// "." and "..".
std::vector<std::wstring> ListingOrder(const std::wstring& folder)
{
    // An unreadable or missing folder gives an empty list, so callers check the size before they
    // use the order.
    std::vector<std::wstring> names;
    WIN32_FIND_DATAW entry;
    HANDLE search = FindFirstFileW(Long(folder + L"\\*").c_str(), &entry);
    if (search == INVALID_HANDLE_VALUE)
        return names;
    do
    {
        std::wstring name = entry.cFileName;
        if (name != L"." && name != L"..")
            names.push_back(name);
    } while (FindNextFileW(search, &entry));
    FindClose(search);
    return names;
}

// Number of handles the process holds.
long HandleCount()
{
    DWORD count = 0;
    if (GetProcessHandleCount(GetCurrentProcess(), &count) && count)
        return static_cast<long>(count);
    // Wine answers 0 above; the system-wide handle list has the real number.
    struct Entry
    {
        ULONG processId;
        BYTE type;
        BYTE flags;
        USHORT handle;
        PVOID object;
        ACCESS_MASK access;
    };
    typedef NTSTATUS(WINAPI * QueryFunction)(ULONG, PVOID, ULONG, PULONG);
    QueryFunction query = reinterpret_cast<QueryFunction>(
        reinterpret_cast<void (*)()>(GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "NtQuerySystemInformation")));
    if (!query)
        return -1;
    std::vector<BYTE> buffer(1 << 16);
    ULONG returned = 0;
    NTSTATUS status;
    // The needed size changes as other processes open handles, so the buffer is doubled until the
    // system no longer answers that it is too small: 65536 bytes, then 131072, and so on. Any
    // other non-zero status ends the attempt below.
    while ((status = query(16, &buffer[0], static_cast<ULONG>(buffer.size()), &returned))
           == static_cast<NTSTATUS>(0xC0000004))
        buffer.resize(buffer.size() * 2);
    if (status)
        return -1;
    const ULONG total = *reinterpret_cast<ULONG*>(&buffer[0]);
    // The count is a ULONG, but the records behind it are aligned for pointers, so they start at
    // offset 8 in a 64-bit process and at 4 in a 32-bit one.
    const Entry* entries = reinterpret_cast<const Entry*>(&buffer[sizeof(ULONG_PTR)]);
    long own = 0;
    // The list covers every process, so only the records with this process's id are counted.
    for (ULONG i = 0; i < total; ++i)
        if (entries[i].processId == GetCurrentProcessId())
            ++own;
    return own;
}

const wchar_t SessionManagerKey[] = L"SYSTEM\\CurrentControlSet\\Control\\Session Manager";

typedef std::vector<std::pair<std::wstring, std::wstring>> PendingOperations;

// The pending file operations of the open Session Manager key as source and
// target pairs, as the system stores them ("\\??\\C:\\..."; an empty target
// is a deletion); false when there is no such value.
bool ReadPendingOperations(HKEY key, PendingOperations& operations)
{
    // Cleared first, so that a false return leaves an empty list. IsScheduled relies on this, as
    // it ignores the return value.
    operations.clear();
    DWORD size = 0;
    // Without a buffer the call only reports the size in bytes. A value that exists but is empty
    // is treated like a missing one.
    if (RegQueryValueExW(key, L"PendingFileRenameOperations", nullptr, nullptr, nullptr, &size) || !size)
        return false;
    // Two zero characters more than the value needs, so the loop below still finds an end when the
    // stored list lacks its closing terminator.
    std::vector<wchar_t> data(size / sizeof(wchar_t) + 2, 0);
    if (RegQueryValueExW(key, L"PendingFileRenameOperations", nullptr, nullptr, reinterpret_cast<BYTE*>(&data[0]),
                         &size))
        return false;
    const wchar_t* item = &data[0];
    while (*item)
    {
        std::wstring source = item;
        item += source.size() + 1;
        std::wstring target = item;
        item += target.size() + 1;
        operations.emplace_back(source, target);
    }
    return true;
}

// Whether the deletion of `path` is scheduled for the next start.
bool IsScheduled(const std::wstring& path)
{
    HKEY key;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, SessionManagerKey, 0, KEY_QUERY_VALUE, &key))
        return false;
    PendingOperations operations;
    ReadPendingOperations(key, operations);
    RegCloseKey(key);
    for (const auto& operation : operations)
        if (operation.second.empty()
            && CompareStringOrdinal(operation.first.c_str(), -1, (L"\\??\\" + path).c_str(), -1, TRUE) == CSTR_EQUAL)
            return true;
    return false;
}

// Takes the pending operations that name anything below `root` out again.
void ForgetScheduled(const std::wstring& root)
{
    HKEY key;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, SessionManagerKey, 0, KEY_QUERY_VALUE | KEY_SET_VALUE, &key))
        return;
    PendingOperations operations;
    if (ReadPendingOperations(key, operations))
    {
        std::wstring prefix = L"\\??\\" + root;
        std::vector<wchar_t> kept;
        for (const auto& operation : operations)
        {
            const std::wstring& source = operation.first;
            if (CompareStringOrdinal(source.c_str(), static_cast<int>(std::min(source.size(), prefix.size())),
                                     prefix.c_str(), -1, TRUE)
                != CSTR_EQUAL)
            {
                // Each string goes back with its own terminator, so an empty target becomes a
                // single zero. Leaving that zero out would shift all later sources and targets by
                // one.
                kept.insert(kept.end(), source.begin(), source.end());
                kept.push_back(0);
                kept.insert(kept.end(), operation.second.begin(), operation.second.end());
                kept.push_back(0);
            }
        }
        if (kept.empty())
            RegDeleteValueW(key, L"PendingFileRenameOperations");
        else
        {
            // A second zero behind the last string closes the REG_MULTI_SZ list.
            kept.push_back(0);
            RegSetValueExW(key, L"PendingFileRenameOperations", 0, REG_MULTI_SZ,
                           reinterpret_cast<const BYTE*>(&kept[0]), static_cast<DWORD>(kept.size() * sizeof(wchar_t)));
        }
    }
    RegCloseKey(key);
}

// Whether this process may schedule deletions for the next start at all.
bool CanSchedule()
{
    HKEY key;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, SessionManagerKey, 0, KEY_SET_VALUE, &key))
        return false;
    RegCloseKey(key);
    return true;
}

// SetErrorMode returns the mode it replaces, so the mode is read by setting 0 and put back at
// once. It belongs to the whole process: for that moment other threads see 0 as well.
UINT CurrentErrorMode()
{
    const UINT mode = SetErrorMode(0);
    SetErrorMode(mode);
    return mode;
}

// A fresh folder below the temporary folder for each test, removed afterwards.
class FileSystemTest : public testing::Test
{
protected:
    void SetUp() override
    {
        root = support::MakeTestFolder(L"FsTest");
        // A fatal failure in SetUp makes googletest skip the test body, so no test runs without
        // its folder.
        ASSERT_FALSE(root.empty()) << "error " << GetLastError();
    }

    void TearDown() override
    {
        // Scheduled deletions live in the registry and would outlast both the test and the
        // process, so they are taken out here and not left for the next start.
        ForgetScheduled(root);
        RemoveTree(root);
    }

    std::wstring At(const std::wstring& relative) const { return root + L"\\" + relative; }

    // A chain of folders below `base` whose full path is longer than MAX_PATH;
    // returns the deepest folder.
    std::wstring MakeDeepFolder(const std::wstring& base)
    {
        // Each round adds 43 characters, the backslash included, until the path has at least 300.
        // A base of 80 characters takes six folders and ends at 338; after five it is still at
        // 295. The folders are made one by one because each needs its parent.
        std::wstring path = base;
        while (path.size() < MAX_PATH + 40)
        {
            path += L"\\a-rather-long-folder-name-to-pass-max-path";
            MakeFolder(path);
        }
        return path;
    }

    std::wstring root;
};

// Listing helpers ---------------------------------------------------------------------------

struct ListRecord
{
    std::vector<std::wstring> names;
    std::vector<DWORD> attributes;
    std::vector<UINT> errorModes;
    size_t stopAfter = 0;   // answer 0 to this entry (1-based); 0 = never
};

int RecordListEntry(const WIN32_FIND_DATAW* entry, void* userData)
{
    ListRecord* record = static_cast<ListRecord*>(userData);
    record->names.push_back(entry->cFileName);
    record->attributes.push_back(entry->dwFileAttributes);
    record->errorModes.push_back(CurrentErrorMode());
    // Compared after the entry was added, so the size is at least 1 here and a stopAfter of 0 can
    // never match. With stopAfter 2 the second call answers 0, and two names are on record.
    return record->names.size() == record->stopAfter ? 0 : 1;
}

// What RecordWalkEntry saw; folders, paths and errorModes run in step, one element per call, in
// the order of the visits.
struct WalkRecord
{
    std::vector<std::wstring> folders;   // the folder argument of each call
    std::vector<std::wstring> paths;     // full path of each entry
    std::vector<UINT> errorModes;
    // Looked up by the bare name, so an answer applies to entries of that name at every depth.
    std::map<std::wstring, int> answers;   // answer by entry name; 0 otherwise
};

int RecordWalkEntry(const wchar_t* folder, const WIN32_FIND_DATAW* entry, void* userData)
{
    WalkRecord* record = static_cast<WalkRecord*>(userData);
    std::wstring full = folder;
    // The walk hands out its top folder as the caller wrote it, perhaps without a backslash, and
    // deeper folders with one. Both "X\tree" with "a.txt" and "X\tree\sub1\" with "c.txt" have to
    // give a path with single backslashes.
    if (full.empty() || full.back() != L'\\')
        full += L'\\';
    full += entry->cFileName;
    record->folders.push_back(folder);
    record->paths.push_back(full);
    record->errorModes.push_back(CurrentErrorMode());
    std::map<std::wstring, int>::const_iterator answer = record->answers.find(entry->cFileName);
    return answer == record->answers.end() ? 0 : answer->second;
}

bool Contains(const std::vector<std::wstring>& list, const std::wstring& item)
{
    return std::find(list.begin(), list.end(), item) != list.end();
}

// Takes a copy, so the recorded order survives. Listing order depends on the file system, and
// tests that don't care about it compare both sides sorted.
std::vector<std::wstring> Sorted(std::vector<std::wstring> list)
{
    std::sort(list.begin(), list.end());
    return list;
}
}

// Existence tests, backslash, special folders -----------------------------------------------

TEST_F(FileSystemTest, IsFileAndIsFolderTellTheKindAndRestoreTheErrorMode)
{
    MakeFile(At(L"file.txt"));
    MakeFile(At(L"hidden.txt"), FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_READONLY);
    MakeFolder(At(L"folder"));
    // At least 300 characters long and passed on without the "\\?\" form, so the last rows with a
    // path check that the functions themselves cope with paths beyond MAX_PATH.
    std::wstring deep = MakeDeepFolder(At(L"folder"));
    MakeFile(deep + L"\\deep.txt");

    struct Row
    {
        std::wstring path;
        int isFile;
        int isFolder;
    };
    // Each row is asked both questions, since a missing entry has to be neither file nor folder: a
    // failed attribute query must not be read as set attribute bits. The empty path falls under
    // the same rule.
    const Row rows[] = {
        {At(L"file.txt"), 1, 0},
        {At(L"hidden.txt"), 1, 0},
        {At(L"folder"), 0, 1},
        {At(L"folder\\"), 0, 1},
        {At(L"missing"), 0, 0},
        {At(L"missing\\below"), 0, 0},
        {deep, 0, 1},
        {deep + L"\\deep.txt", 1, 0},
        {L"", 0, 0},
    };
    const UINT knownMode = SEM_NOGPFAULTERRORBOX;
    // A mode set on purpose, other than the SEM_FAILCRITICALERRORS that the callback tests see
    // during a call, so a function that forgets to restore the mode shows up in the comparison.
    const UINT original = SetErrorMode(knownMode);
    for (size_t i = 0; i < sizeof(rows) / sizeof(rows[0]); ++i)
    {
        SCOPED_TRACE(testing::Message() << "row " << i << ", length " << rows[i].path.size());
        EXPECT_EQ(rows[i].isFile, IsFile(rows[i].path.c_str()));
        EXPECT_EQ(knownMode, CurrentErrorMode());
        EXPECT_EQ(rows[i].isFolder, IsFolder(rows[i].path.c_str()));
        EXPECT_EQ(knownMode, CurrentErrorMode());
    }
    SetErrorMode(original);
}

TEST(FileSystem, AddBackslashAddsOnlyAMissingOne)
{
    struct Row
    {
        const wchar_t* before;
        const wchar_t* after;
    };
    // Only a backslash at the end counts as present, so "dir/" still gets one. The empty string
    // becomes a single backslash.
    const Row rows[] = {
        {L"", L"\\"},
        {L"C:", L"C:\\"},
        {L"C:\\", L"C:\\"},
        {L"C:\\dir", L"C:\\dir\\"},
        {L"C:\\dir\\", L"C:\\dir\\"},
        {L"dir/", L"dir/\\"},
    };
    for (size_t i = 0; i < sizeof(rows) / sizeof(rows[0]); ++i)
    {
        SCOPED_TRACE(testing::Message() << "row " << i);
        // The text is changed in place, so the buffer needs room for one more character than the
        // path has.
        wchar_t buffer[MAX_PATH];
        wcscpy(buffer, rows[i].before);
        AddBackslash(buffer);
        EXPECT_STREQ(rows[i].after, buffer);
    }
}

TEST(FileSystem, GetSpecialFolderAnswersEachKindOfFolder)
{
    wchar_t expected[MAX_PATH] = L"";
    wchar_t windows[MAX_PATH];
    ASSERT_NE(0u, GetWindowsDirectoryW(windows, MAX_PATH));
    wchar_t system[MAX_PATH];
    ASSERT_NE(0u, GetSystemDirectoryW(system, MAX_PATH));
    wchar_t temp[MAX_PATH];
    ASSERT_NE(0u, GetTempPathW(MAX_PATH, temp));
    wchar_t current[MAX_PATH];
    ASSERT_NE(0u, GetCurrentDirectoryW(MAX_PATH, current));
    // Stays empty when the variable is not set; the row that uses it then only checks that the
    // answer is an existing folder.
    wchar_t profile[MAX_PATH] = L"";
    GetEnvironmentVariableW(L"USERPROFILE", profile, MAX_PATH);
    wchar_t localAppData[MAX_PATH] = L"";
    ASSERT_EQ(S_OK, SHGetFolderPathW(nullptr, CSIDL_LOCAL_APPDATA, nullptr, 0, localAppData));

    // What the end of the answer must be. AsReturned leaves it unchecked.
    enum Backslash
    {
        Without,
        With,
        AsReturned
    };
    struct Row
    {
        unsigned int id;
        int found;
        Backslash backslash;
        std::wstring equals;   // empty: only checked to be an existing folder
    };
    // The shell's own CSIDL numbers come back without a closing backslash, while most of the
    // header's named folders are expected with one. The texts for the Windows, system and current
    // folder therefore get a backslash added, but the one from GetTempPathW already ends in it.
    const Row rows[] = {
        {CSIDL_LOCAL_APPDATA, 1, Without, localAppData},
        {CSIDL_WINDOWS, 1, Without, windows},
        {CSIDL_DESKTOP, 1, Without, L""},
        {CSIDL_DRIVES, 0, Without, L""},   // a virtual folder has no path
        {0xFFFF, 0, Without, L""},
        {ProfilesFolder, 1, AsReturned, L""},
        {UserProfileFolder, 1, AsReturned, profile},
        // Wine's userenv answers FALSE for the default profile.
        {DefaultUserProfileFolder, RunningOnWine() ? 0 : 1, AsReturned, L""},
        {SystemTempFolder, 1, With, L""},
        {WindowsFolder, 1, With, std::wstring(windows) + L"\\"},
        {SystemFolder, 1, With, std::wstring(system) + L"\\"},
        {TempFolder, 1, With, temp},
        {CurrentFolder, 1, With, std::wstring(current) + L"\\"},
        {0x10008, 0, Without, L""},
        {0xFFFFFFFF, 0, Without, L""},
    };
    for (size_t i = 0; i < sizeof(rows) / sizeof(rows[0]); ++i)
    {
        const Row& row = rows[i];
        SCOPED_TRACE(testing::Message() << "row " << i << ", id 0x" << std::hex << row.id);
        wchar_t buffer[MAX_PATH + 8];
        // Marks the whole buffer, 8 characters beyond MAX_PATH included, so that a write at index
        // MAX_PATH is noticed below. The first character is then cleared, so a call that writes
        // nothing leaves an empty string.
        wmemset(buffer, L'#', MAX_PATH + 8);
        buffer[0] = 0;
        // Fatal, because the checks below read the buffer and make sense only if the answer is the
        // expected one.
        ASSERT_EQ(row.found, GetSpecialFolder(row.id, buffer));
        EXPECT_EQ(L'#', buffer[MAX_PATH]);   // stays within MAX_PATH characters
        if (!row.found)
            continue;
        const size_t length = wcslen(buffer);
        ASSERT_GT(length, 2u) << "answer: " << testing::PrintToString(std::wstring(buffer));
        if (row.backslash == With)
            EXPECT_EQ(L'\\', buffer[length - 1]);
        if (row.backslash == Without)
            EXPECT_NE(L'\\', buffer[length - 1]);
        if (!row.equals.empty())
            EXPECT_EQ(CSTR_EQUAL, CompareStringOrdinal(row.equals.c_str(), -1, buffer, -1, TRUE))
                << testing::PrintToString(std::wstring(buffer)) << " vs " << testing::PrintToString(row.equals);
        EXPECT_TRUE(IsFolder(buffer)) << testing::PrintToString(std::wstring(buffer));
    }
}

TEST(FileSystem, CurrentFolderAtADriveRootGetsNoSecondBackslash)
{
    wchar_t saved[MAX_PATH];
    ASSERT_NE(0u, GetCurrentDirectoryW(MAX_PATH, saved));
    wchar_t windows[MAX_PATH];
    ASSERT_NE(0u, GetWindowsDirectoryW(windows, MAX_PATH));
    // Takes the drive letter of the Windows folder, as that drive is sure to exist: "C:\Windows"
    // gives "C:\". A drive root is the case where the current folder already ends in a backslash.
    const wchar_t rootOfWindows[] = {windows[0], L':', L'\\', 0};
    ASSERT_TRUE(SetCurrentDirectoryW(rootOfWindows));
    wchar_t buffer[MAX_PATH];
    const int found = GetSpecialFolder(CurrentFolder, buffer);
    // The current folder belongs to the whole process. It is put back before the checks, and
    // nothing between the change and this line can leave the test.
    SetCurrentDirectoryW(saved);
    EXPECT_EQ(1, found);
    EXPECT_STREQ(rootOfWindows, buffer);
}

// Creating folder paths -------------------------------------------------------------------

TEST_F(FileSystemTest, CreateFolderPathCreatesTheMissingFolders)
{
    MakeFile(At(L"file.txt"));
    MakeFolder(At(L"ro"), FILE_ATTRIBUTE_READONLY);
    MakeFolder(At(L"hid"), FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM);
    std::wstring longPath = root;
    // Only builds the text, 17 characters a round up to at least 300; making these folders is left
    // to the function under test.
    while (longPath.size() < MAX_PATH + 40)
        longPath += L"\\some-folder-name";

    struct Row
    {
        std::wstring path;
        int lastIsFile;
        int result;
        std::vector<std::wstring> folders;   // exist as folders afterwards
        std::vector<std::wstring> absent;    // do not exist afterwards
    };
    // Rows run in order on one tree: the second repeats the first to show that existing folders
    // are a success. With lastIsFile set, the last part is left out, so d\e appears and log.txt
    // does not. A drive root alone succeeds, but a file directly in it gives 0, as there is no
    // folder to create.
    const std::vector<Row> rows = {
        {At(L"a\\b\\c"), 0, 1, {At(L"a"), At(L"a\\b"), At(L"a\\b\\c")}, {}},
        {At(L"a\\b\\c"), 0, 1, {At(L"a\\b\\c")}, {}},   // all there already
        {At(L"d\\e\\log.txt"), 1, 1, {At(L"d"), At(L"d\\e")}, {At(L"d\\e\\log.txt")}},
        {At(L"f\\g\\"), 0, 1, {At(L"f"), At(L"f\\g")}, {}},
        {At(L"h\\\\i"), 0, 1, {At(L"h"), At(L"h\\i")}, {}},
        {At(L"ro\\x"), 0, 1, {At(L"ro\\x")}, {}},
        {At(L"hid\\y"), 0, 1, {At(L"hid\\y")}, {}},
        {At(L"file.txt\\sub"), 0, 0, {}, {At(L"file.txt\\sub")}},
        {At(L"file.txt"), 0, 0, {}, {}},   // a file stands in the way
        {L"C:\\", 0, 1, {}, {}},
        {L"C:\\folvane-cfp-test.txt", 1, 0, {}, {L"C:\\folvane-cfp-test.txt"}},
        {longPath, 0, 1, {longPath}, {}},
        {L"", 0, 0, {}, {}},
    };
    for (size_t i = 0; i < rows.size(); ++i)
    {
        const Row& row = rows[i];
        SCOPED_TRACE(testing::Message() << "row " << i << ": " << testing::PrintToString(row.path));
        EXPECT_EQ(row.result, CreateFolderPath(row.path.c_str(), row.lastIsFile));
        for (const std::wstring& folder : row.folders)
        {
            // Read through the test's own helper and not through IsFolder, so an error there
            // cannot hide one here.
            const DWORD attributes = Attributes(folder);
            EXPECT_TRUE(attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY))
                << testing::PrintToString(folder);
        }
        for (const std::wstring& path : row.absent)
            EXPECT_FALSE(Exists(path)) << testing::PrintToString(path);
    }
    // Each folder of the path keeps only its hidden bit, plus the archive bit.
    // (Wine keeps no archive bit on folders.)
    const DWORD archive = RunningOnWine() ? 0 : FILE_ATTRIBUTE_ARCHIVE;
    // Shows that existing folders on the way are touched too: "ro" was made read-only and "hid"
    // hidden and system, and the rows that created ro\x and hid\y have taken those bits away, all
    // but the hidden one.
    EXPECT_EQ(FILE_ATTRIBUTE_DIRECTORY | archive, Attributes(At(L"ro")));
    EXPECT_EQ(FILE_ATTRIBUTE_DIRECTORY | archive | FILE_ATTRIBUTE_HIDDEN, Attributes(At(L"hid")));
    // Two rows had this file in their way; neither may have replaced it with a folder.
    EXPECT_TRUE(IsFile(At(L"file.txt").c_str()));
}

// Deleting files and folders ----------------------------------------------------------------

TEST_F(FileSystemTest, FileAndFolderDeletionFollowTheirTable)
{
    // Selects the function under test: DeleteFileNow, DeleteFileOrSchedule or RemoveFolder.
    enum Operation
    {
        Now,
        OrSchedule,
        Folder
    };
    enum Setup
    {
        Plain,
        ReadOnly,
        HiddenSystem,
        Missing,
        MissingParent,
        Locked,
        EmptyFolder,
        ReadOnlyFolder,
        FullFolder,
        LockedFolderFile,
        DeepFile
    };
    struct Row
    {
        Operation operation;
        Setup setup;
        int allowReboot;
        int result;
        DWORD error;      // GetLastError after a failure (0: not checked)
        bool remains;     // the entry is still there afterwards
        bool scheduled;   // the entry is scheduled for the next start
    };
    // The three functions differ on a missing entry: DeleteFileNow reports failure, while the
    // other two succeed as long as the parent folder exists. They differ on scheduling too.
    // DeleteFileOrSchedule answers 1 for a locked file it has scheduled, but RemoveFolder still
    // answers 0 with ERROR_DIR_NOT_EMPTY for a full folder, although that folder is now scheduled.
    const Row rows[] = {
        {Now, Plain, 0, 1, 0, false, false},
        {Now, ReadOnly, 0, 1, 0, false, false},
        {Now, HiddenSystem, 0, 1, 0, false, false},
        {Now, Missing, 0, 0, ERROR_FILE_NOT_FOUND, false, false},
        {Now, Locked, 0, 0, ERROR_SHARING_VIOLATION, true, false},
        {Now, DeepFile, 0, 1, 0, false, false},
        {OrSchedule, Plain, 1, 1, 0, false, false},
        {OrSchedule, ReadOnly, 0, 1, 0, false, false},
        {OrSchedule, Missing, 0, 1, 0, false, false},
        {OrSchedule, Missing, 1, 1, 0, false, false},
        {OrSchedule, MissingParent, 1, 0, 0, false, false},
        {OrSchedule, Locked, 0, 0, 0, true, false},
        {OrSchedule, Locked, 2, 0, 0, true, false},   // only 1 allows the fallback
        {OrSchedule, Locked, 1, 1, 0, true, true},
        {Folder, EmptyFolder, 0, 1, 0, false, false},
        {Folder, ReadOnlyFolder, 0, 1, 0, false, false},
        {Folder, Missing, 0, 1, 0, false, false},
        {Folder, MissingParent, 0, 0, ERROR_PATH_NOT_FOUND, false, false},
        {Folder, FullFolder, 0, 0, ERROR_DIR_NOT_EMPTY, true, false},
        {Folder, FullFolder, 1, 0, ERROR_DIR_NOT_EMPTY, true, true},
        {Folder, LockedFolderFile, 0, 0, ERROR_DIR_NOT_EMPTY, true, false},
    };
    // Asked once up front. Without that right rows 13 and 19, the two that expect a scheduled
    // entry, are passed over and named at the end, while all others still run.
    const bool canSchedule = CanSchedule();
    std::vector<size_t> notRun;   // rows that schedule, when this account may not
    for (size_t i = 0; i < sizeof(rows) / sizeof(rows[0]); ++i)
    {
        const Row& row = rows[i];
        SCOPED_TRACE(testing::Message() << "row " << i);
        if (row.scheduled && !canSchedule)
        {
            notRun.push_back(i);
            continue;
        }
        wchar_t name[32];
        // A name of its own for each row, because entries that a row leaves behind stay until
        // TearDown and must not meet a later row.
        wsprintfW(name, L"entry%u", static_cast<unsigned>(i));
        std::wstring path = At(name);
        HANDLE held = INVALID_HANDLE_VALUE;
        switch (row.setup)
        {
        case Plain:
            MakeFile(path);
            break;
        case ReadOnly:
            MakeFile(path, FILE_ATTRIBUTE_READONLY);
            break;
        case HiddenSystem:
            MakeFile(path, FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_READONLY);
            break;
        case Missing:
            break;
        case MissingParent:
            // The row's entry itself is never created, so entry10\below, for example, has no
            // parent folder.
            path += L"\\below";
            break;
        case Locked:
            MakeFile(path);
            // Share mode 0 keeps everyone else from opening the file, for deletion as well, until
            // the handle is closed.
            held = CreateFileW(path.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
            break;
        case EmptyFolder:
            MakeFolder(path);
            break;
        case ReadOnlyFolder:
            MakeFolder(path, FILE_ATTRIBUTE_READONLY);
            break;
        case FullFolder:
            MakeFolder(path);
            MakeFile(path + L"\\inside.txt");
            break;
        case LockedFolderFile:
            MakeFolder(path);
            MakeFile(path + L"\\inside.txt");
            held = CreateFileW((path + L"\\inside.txt").c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
            break;
        case DeepFile:
            MakeFolder(path);
            // From here on `path` is the file at the bottom, so the call and the checks concern
            // that file and not the folders above it.
            path = MakeDeepFolder(path) + L"\\deep.txt";
            MakeFile(path, FILE_ATTRIBUTE_READONLY);
            break;
        }

        // A value none of the rows expects, so an error code left over from the setup cannot pass
        // for the one the call should have set.
        SetLastError(0xdeadbeef);
        int result = 0;
        switch (row.operation)
        {
        case Now:
            result = DeleteFileNow(path.c_str());
            break;
        case OrSchedule:
            result = DeleteFileOrSchedule(path.c_str(), row.allowReboot);
            break;
        case Folder:
            result = RemoveFolder(path.c_str(), row.allowReboot);
            break;
        }
        // Read before anything else runs, since the assertions and CloseHandle may change the last
        // error.
        const DWORD error = GetLastError();
        EXPECT_EQ(row.result, result);
        if (row.error)
            EXPECT_EQ(row.error, error);
        // Let go before the checks, so they see the state that stays once nobody uses the file.
        if (held != INVALID_HANDLE_VALUE)
            CloseHandle(held);
        EXPECT_EQ(row.remains, Exists(path));
        // Checked for every row that ran, so a deletion scheduled without permission, as with
        // allowReboot 0 or 2, is caught as well.
        EXPECT_EQ(row.scheduled, IsScheduled(path));
    }
    if (!notRun.empty())
    {
        testing::Message rowList;
        for (size_t i : notRun)
            rowList << " " << i;
        // Comes after the loop, so the remaining rows have been checked by now. Failures among
        // them still make the test fail; the skip only keeps a partly run table from looking
        // complete.
        GTEST_SKIP() << "rows" << rowList << " not run: this account cannot write the Session Manager key "
                     << "of the machine, so nothing can be scheduled for the next start";
    }
}

TEST_F(FileSystemTest, DeleteFolderTreeFollowsItsTable)
{
    enum Setup
    {
        FullTree,
        EmptyTree,
        MissingFolder,
        MissingParent,
        FilesKept,
        FoldersOnly,
        AFile,
        DeepTree
    };
    struct Row
    {
        Setup setup;
        int deleteFiles;
        int result;
        bool remains;
    };
    // With deleteFiles 0 a tree made of folders alone still goes, but a single file anywhere in it
    // makes the result 0 and stays with the folders above it. A missing tree counts as deleted if
    // its parent exists, as with RemoveFolder.
    const Row rows[] =
        {
            {FullTree, 1, 1, false},      {EmptyTree, 1, 1, false}, {MissingFolder, 1, 1, false},
            {MissingParent, 1, 0, false}, {FilesKept, 0, 0, true},  {FoldersOnly, 0, 1, false},
            {AFile, 1, 0, true},   // a file is no folder tree: it stays
            {DeepTree, 1, 1, false},
        };
    for (size_t i = 0; i < sizeof(rows) / sizeof(rows[0]); ++i)
    {
        const Row& row = rows[i];
        SCOPED_TRACE(testing::Message() << "row " << i);
        wchar_t name[32];
        wsprintfW(name, L"tree%u", static_cast<unsigned>(i));
        std::wstring tree = At(name);
        switch (row.setup)
        {
        // Covers files and folders whose attributes stand in the way of a plain deletion, at more
        // than one depth, next to an empty folder.
        case FullTree:
            MakeFolder(tree);
            MakeFile(tree + L"\\plain.txt");
            MakeFile(tree + L"\\readonly.txt", FILE_ATTRIBUTE_READONLY);
            MakeFile(tree + L"\\hidden.sys", FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_READONLY);
            MakeFolder(tree + L"\\sub", FILE_ATTRIBUTE_READONLY);
            MakeFolder(tree + L"\\sub\\deeper");
            MakeFile(tree + L"\\sub\\deeper\\leaf.md", FILE_ATTRIBUTE_READONLY);
            MakeFolder(tree + L"\\empty");
            break;
        case EmptyTree:
            MakeFolder(tree);
            break;
        case MissingFolder:
            break;
        case MissingParent:
            tree += L"\\below";
            break;
        case FilesKept:
            MakeFolder(tree);
            MakeFolder(tree + L"\\sub");
            // The file lies one level down, so the failure has to travel up through "sub" to the
            // result for the whole tree.
            MakeFile(tree + L"\\sub\\kept.txt");
            break;
        case FoldersOnly:
            MakeFolder(tree);
            MakeFolder(tree + L"\\a");
            MakeFolder(tree + L"\\a\\b");
            MakeFolder(tree + L"\\c");
            break;
        case AFile:
            MakeFile(tree);
            break;
        case DeepTree:
        {
            MakeFolder(tree);
            std::wstring deep = MakeDeepFolder(tree);
            MakeFile(deep + L"\\bottom.txt", FILE_ATTRIBUTE_READONLY);
            MakeFolder(deep + L"\\last");
            MakeFile(deep + L"\\last\\end.txt");
            ASSERT_GT(deep.size() + 20, static_cast<size_t>(MAX_PATH));
            break;
        }
        }
        EXPECT_EQ(row.result, DeleteFolderTree(tree.c_str(), row.deleteFiles, 0));
        EXPECT_EQ(row.remains, Exists(tree));
        if (row.setup == FilesKept)
            EXPECT_TRUE(Exists(tree + L"\\sub\\kept.txt"));
    }
    // No path at all is a failure and not an already deleted tree, unlike the missing folder
    // above.
    EXPECT_EQ(0, DeleteFolderTree(L"", 1, 0));
    EXPECT_EQ(0, DeleteFolderTree(nullptr, 1, 0));
}

TEST_F(FileSystemTest, DeleteFolderTreeStopsAtAFileInUse)
{
    std::wstring tree = At(L"tree");
    MakeFolder(tree);
    const wchar_t* names[] = {L"a.txt", L"b.txt", L"c.txt", L"d.txt", L"e.txt", L"f.txt"};
    for (const wchar_t* name : names)
        MakeFile(tree + L"\\" + name);
    // The order is read from the system and not assumed to be alphabetical, so the test can tell
    // which files come before the locked one.
    std::vector<std::wstring> order = ListingOrder(tree);
    ASSERT_EQ(6u, order.size());
    // In the middle of the six, so there are entries on both sides: 0 to 2 must be gone, and 3 to
    // 5 must remain.
    const size_t lockedIndex = 3;
    HANDLE held =
        CreateFileW((tree + L"\\" + order[lockedIndex]).c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(INVALID_HANDLE_VALUE, held);

    EXPECT_EQ(0, DeleteFolderTree(tree.c_str(), 1, 0));
    CloseHandle(held);

    for (size_t i = 0; i < order.size(); ++i)
    {
        SCOPED_TRACE(testing::Message() << "entry " << i << " " << testing::PrintToString(order[i]));
        // This holds only if deletion follows the listing order and ends at the first failure.
        // Going on past the locked file would remove entries 4 and 5 and break it.
        EXPECT_EQ(i >= lockedIndex, Exists(tree + L"\\" + order[i]));
    }
    EXPECT_TRUE(Exists(tree));
    // Nothing stays open: the rest goes on a second try.
    EXPECT_EQ(1, DeleteFolderTree(tree.c_str(), 1, 0));
    EXPECT_FALSE(Exists(tree));
}

// A folder link inside the tree must never lead the deletion or the walk to
// the folder it points to. Windows removes the link itself. Wine 8 maps the
// link to a Unix symbolic link and every Win32 deletion of it (RemoveDirectoryW,
// DeleteFileW, delete-on-close) acts on its target: there the link cannot be
// removed safely, so it stays and the deletion reports failure.
TEST_F(FileSystemTest, DeleteFolderTreeRemovesLinksWithoutFollowingThem)
{
    std::wstring outside = At(L"outside");
    MakeFolder(outside);
    MakeFile(outside + L"\\keep1.txt");
    MakeFile(outside + L"\\keep2.txt", FILE_ATTRIBUTE_READONLY);
    MakeFolder(outside + L"\\nested");
    MakeFile(outside + L"\\nested\\keep3.txt");
    // An empty target matters on its own: a RemoveDirectoryW that reached the target would be
    // refused by a full folder but would succeed here, and the loss would be visible.
    std::wstring emptyOutside = At(L"empty-outside");
    MakeFolder(emptyOutside);

    std::wstring tree = At(L"tree");
    MakeFolder(tree);
    MakeFile(tree + L"\\own.txt");
    MakeFolder(tree + L"\\sub");
    MakeFile(tree + L"\\sub\\own2.txt");
    // One link sits in a subfolder and one directly in the tree, so both the top level and the
    // descent meet a link.
    if (!MakeFolderLink(tree + L"\\sub\\link", outside) || !MakeFolderLink(tree + L"\\emptylink", emptyOutside))
        GTEST_SKIP() << "no folder link can be made here";

    const int result = DeleteFolderTree(tree.c_str(), 1, 0);

    // The targets are checked before the result and on both systems, as they must survive whether
    // or not the links could be removed.
    EXPECT_TRUE(IsFile((outside + L"\\keep1.txt").c_str()));
    EXPECT_TRUE(IsFile((outside + L"\\keep2.txt").c_str()));
    EXPECT_TRUE(IsFile((outside + L"\\nested\\keep3.txt").c_str()));
    EXPECT_TRUE(IsFolder(emptyOutside.c_str()));
    if (RunningOnWine())
    {
        EXPECT_EQ(0, result);
        const bool linksKept = Exists(tree + L"\\sub\\link") || Exists(tree + L"\\emptylink");
        EXPECT_TRUE(linksKept);
    }
    else
    {
        EXPECT_EQ(1, result);
        EXPECT_FALSE(Exists(tree));
    }
}

// Here the link is the very path given to DeleteFolderTree, so it has to be recognised before the
// first listing and not only among the entries of a folder.
TEST_F(FileSystemTest, DeleteFolderTreeOnALinkRemovesOnlyTheLink)
{
    std::wstring outside = At(L"outside");
    MakeFolder(outside);
    MakeFile(outside + L"\\keep.txt");
    std::wstring link = At(L"link");
    if (!MakeFolderLink(link, outside))
        GTEST_SKIP() << "no folder link can be made here";

    const int result = DeleteFolderTree(link.c_str(), 1, 0);

    EXPECT_TRUE(IsFile((outside + L"\\keep.txt").c_str()));
    if (RunningOnWine())   // see DeleteFolderTreeRemovesLinksWithoutFollowingThem
    {
        EXPECT_EQ(0, result);
        EXPECT_TRUE(Exists(link));
    }
    else
    {
        EXPECT_EQ(1, result);
        EXPECT_FALSE(Exists(link));
    }
}

TEST_F(FileSystemTest, DeleteFolderTreeNeverDeletesTheTargetOfAFileLink)
{
    std::wstring target = At(L"target.txt");
    // Kept outside the tree, so it can only disappear if the deletion goes through the link.
    MakeFile(target);
    std::wstring tree = At(L"tree");
    MakeFolder(tree);
    std::wstring link = tree + L"\\link.txt";
    if (!support::MakeFileLink(link, target))
        GTEST_SKIP() << "this account may not create symbolic links";

    const int result = DeleteFolderTree(tree.c_str(), 1, 0);

    EXPECT_TRUE(IsFile(target.c_str()));
    if (RunningOnWine())
    {
        // Wine lists the link as a plain file and opens it only by following
        // it: the handle then shows the target's path, so the link is left,
        // and so is the folder holding it.
        EXPECT_EQ(0, result);
        EXPECT_TRUE(Exists(link));
    }
    else
    {
        EXPECT_EQ(1, result);
        EXPECT_FALSE(Exists(tree));
    }
}

TEST_F(FileSystemTest, DeletionsAndListingsLeaveNoHandleOpen)
{
    std::wstring tree = At(L"tree");
    MakeFolder(tree);
    MakeFolder(tree + L"\\sub");
    MakeFile(tree + L"\\sub\\stop.txt");
    MakeFile(tree + L"\\other.txt");
    ListRecord list;
    list.stopAfter = 1;
    WalkRecord walk;
    // The walk is ended from inside a subfolder, so it has to leave two levels early.
    walk.answers[L"stop.txt"] = 1;
    // Mixes calls that finish, calls on missing folders and calls cut short, because early exits
    // are where a search or file handle is most easily left open. Its own handle on other.txt is
    // closed again and doesn't affect the count.
    auto runAll = [&]()
    {
        ListFolder((tree + L"\\*.*").c_str(), RecordListEntry, &list);
        ListFolder(At(L"missing\\*.*").c_str(), RecordListEntry, &list);
        WalkFolder(tree.c_str(), L"*.*", RecordWalkEntry, &walk);
        WalkFolder(At(L"missing").c_str(), L"*.*", RecordWalkEntry, &walk);
        HANDLE held = CreateFileW((tree + L"\\other.txt").c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
        DeleteFolderTree(tree.c_str(), 1, 0);   // stops at the held file, or before it
        CloseHandle(held);
        wchar_t buffer[MAX_PATH];
        GetSpecialFolder(CSIDL_LOCAL_APPDATA, buffer);
        GetSpecialFolder(UserProfileFolder, buffer);
        GetSpecialFolder(SystemTempFolder, buffer);
    };
    // A first run may load libraries or open keys that the process then keeps. Counting only after
    // it leaves those handles out of the comparison.
    runAll();   // loads what the calls need once
    // How much the first run deleted depends on where the held file came in the listing, so each
    // folder is made only if it is gone. The files are simply written again.
    if (!Exists(tree))
        MakeFolder(tree);
    if (!Exists(tree + L"\\sub"))
        MakeFolder(tree + L"\\sub");
    MakeFile(tree + L"\\sub\\stop.txt");
    MakeFile(tree + L"\\other.txt");
    const long before = HandleCount();
    // HandleCount gives -1 when it cannot count; without this check two such answers would be
    // equal and the test would pass without having measured anything.
    ASSERT_GT(before, 0);
    runAll();
    EXPECT_EQ(before, HandleCount());
}

// Flat listing ----------------------------------------------------------------------------

TEST_F(FileSystemTest, ListFolderDeliversEveryEntryAndRestoresTheErrorMode)
{
    MakeFolder(At(L"full"));
    MakeFile(At(L"full\\a.txt"));
    MakeFile(At(L"full\\b.log"));
    MakeFolder(At(L"full\\sub"));
    MakeFile(At(L"full\\sub\\hidden-below.txt"));
    MakeFolder(At(L"empty"));
    MakeFile(At(L"file.txt"));

    struct Row
    {
        std::wstring pattern;
        size_t stopAfter;
        int result;
        std::vector<std::wstring> names;   // in any order
    };
    // A pattern without a match is a success with no calls, while a missing folder is a failure.
    // "." and ".." are delivered like other entries if the pattern fits them. Which entry comes
    // first is up to the system, so the stopped rows give only "?" marks and have their number
    // compared.
    const std::vector<Row> rows = {
        {At(L"full\\*.*"), 0, 1, {L".", L"..", L"a.txt", L"b.log", L"sub"}},
        {At(L"full\\*.txt"), 0, 1, {L"a.txt"}},
        {At(L"empty\\*.*"), 0, 1, {L".", L".."}},
        {At(L"full\\*.zzz"), 0, 1, {}},           // nothing matches
        {At(L"missing\\*.*"), 0, 0, {}},          // the folder is missing
        {At(L"file.txt\\*.*"), 0, 0, {}},         // not a folder
        {At(L"full\\*.*"), 2, 0, {L"?", L"?"}},   // stopped at the second entry
        {At(L"full\\*.*"), 1, 0, {L"?"}},
    };
    // Two bits, neither of them SEM_FAILCRITICALERRORS, so the mode during the callbacks and the
    // mode after the call can be told apart.
    const UINT knownMode = SEM_NOGPFAULTERRORBOX | SEM_NOOPENFILEERRORBOX;
    const UINT original = SetErrorMode(knownMode);
    for (size_t i = 0; i < rows.size(); ++i)
    {
        const Row& row = rows[i];
        SCOPED_TRACE(testing::Message() << "row " << i << ": " << testing::PrintToString(row.pattern));
        ListRecord record;
        record.stopAfter = row.stopAfter;
        EXPECT_EQ(row.result, ListFolder(row.pattern.c_str(), RecordListEntry, &record));
        EXPECT_EQ(knownMode, CurrentErrorMode());
        if (!row.names.empty() && row.names[0] == L"?")
            EXPECT_EQ(row.names.size(), record.names.size());
        else
            EXPECT_EQ(Sorted(row.names), Sorted(record.names));
        for (size_t k = 0; k < record.errorModes.size(); ++k)
            EXPECT_EQ(static_cast<UINT>(SEM_FAILCRITICALERRORS), record.errorModes[k]) << "entry " << k;
        for (size_t k = 0; k < record.names.size(); ++k)
            if (record.names[k] == L"sub" || record.names[k] == L".")
                EXPECT_TRUE(record.attributes[k] & FILE_ATTRIBUTE_DIRECTORY);
    }
    // Without a callback the listing still reports whether the folder could be listed.
    EXPECT_EQ(1, ListFolder(At(L"full\\*.*").c_str(), nullptr, nullptr));
    // RecordListEntry would write through the null record, so this also requires that a null
    // pattern leads to no callback at all.
    EXPECT_EQ(0, ListFolder(nullptr, RecordListEntry, nullptr));
    EXPECT_EQ(knownMode, CurrentErrorMode());
    SetErrorMode(original);
}

// Recursive walk --------------------------------------------------------------------------

TEST_F(FileSystemTest, WalkFolderVisitsTheTreeAsTheCallbackAnswers)
{
    std::wstring tree = At(L"tree");
    MakeFolder(tree);
    MakeFile(tree + L"\\a.txt");
    MakeFile(tree + L"\\b.md");
    MakeFolder(tree + L"\\sub1");
    MakeFile(tree + L"\\sub1\\c.txt");
    MakeFolder(tree + L"\\sub1\\deep");
    MakeFile(tree + L"\\sub1\\deep\\d.md");
    MakeFolder(tree + L"\\sub2");
    MakeFile(tree + L"\\sub2\\e.txt");
    MakeFolder(At(L"empty"));

    const std::wstring t = tree + L"\\";
    // All 16 visits of a full walk: 6 entries in the tree, 4 in sub1, 3 in sub1\deep and 3 in
    // sub2, each level with its own "." and "..".
    const std::vector<std::wstring> everything = {
        t + L".",
        t + L"..",
        t + L"a.txt",
        t + L"b.md",
        t + L"sub1",
        t + L"sub2",
        t + L"sub1\\.",
        t + L"sub1\\..",
        t + L"sub1\\c.txt",
        t + L"sub1\\deep",
        t + L"sub1\\deep\\.",
        t + L"sub1\\deep\\..",
        t + L"sub1\\deep\\d.md",
        t + L"sub2\\.",
        t + L"sub2\\..",
        t + L"sub2\\e.txt",
    };
    struct Row
    {
        std::wstring folder;
        std::wstring filter;
        std::map<std::wstring, int> answers;
        int result;
        std::vector<std::wstring> visited;   // in any order; "?" + n: exactly n visits
    };
    // The filter is matched against the full path and decides only what is offered, not where the
    // walk goes: "*.md" still finds sub1\deep\d.md, though sub1 itself doesn't fit. "*\sub1\*"
    // leaves out sub1, whose path has nothing behind the name. Answer 1 ends the walk with result
    // 0, and answer 2 offers sub1 but skips what is below it.
    const std::vector<Row> rows = {
        {tree, L"*.*", {}, 1, everything},
        {t, L"*.*", {}, 1, everything},   // with a trailing backslash
        {tree, L"*.md", {}, 1, {t + L"b.md", t + L"sub1\\deep\\d.md"}},
        {tree,
         L"*\\sub1\\*",
         {},
         1,
         {t + L"sub1\\.", t + L"sub1\\..", t + L"sub1\\c.txt", t + L"sub1\\deep", t + L"sub1\\deep\\.",
          t + L"sub1\\deep\\..", t + L"sub1\\deep\\d.md"}},
        {tree,
         L"*.*",
         {{L"sub1", 2}},
         1,
         {t + L".", t + L"..", t + L"a.txt", t + L"b.md", t + L"sub1", t + L"sub2", t + L"sub2\\.", t + L"sub2\\..",
          t + L"sub2\\e.txt"}},
        {tree, L"*.*", {{L"sub1", 7}, {L"sub2", -1}}, 1, everything},   // other answers go on
        {tree, L"*.*", {{L"d.md", 1}}, 0, {}},
        {tree, L"*.*", {{L"a.txt", 1}}, 0, {}},
        {At(L"empty"), L"*.*", {}, 1, {At(L"empty\\."), At(L"empty\\..")}},
        {At(L"missing"), L"*.*", {}, 0, {}},
        {At(L"tree\\a.txt"), L"*.*", {}, 0, {}},
    };
    const UINT knownMode = SEM_NOGPFAULTERRORBOX;
    const UINT original = SetErrorMode(knownMode);
    for (size_t i = 0; i < rows.size(); ++i)
    {
        const Row& row = rows[i];
        SCOPED_TRACE(testing::Message() << "row " << i);
        WalkRecord record;
        record.answers = row.answers;
        EXPECT_EQ(row.result, WalkFolder(row.folder.c_str(), row.filter.c_str(), RecordWalkEntry, &record));
        EXPECT_EQ(knownMode, CurrentErrorMode());
        for (size_t k = 0; k < record.errorModes.size(); ++k)
            EXPECT_EQ(static_cast<UINT>(SEM_FAILCRITICALERRORS), record.errorModes[k]) << "entry " << k;
        // In rows with result 0 and no list the visits are not compared, because how many come
        // before the stop depends on the listing order.
        if (row.result == 1 || !row.visited.empty())
            EXPECT_EQ(Sorted(row.visited), Sorted(record.paths));
        // The callback's folder is this level's folder exactly as it was given.
        for (size_t k = 0; k < record.folders.size(); ++k)
        {
            const std::wstring& folder = record.folders[k];
            // The top folder comes back as the caller wrote it, with or without its backslash. A
            // deeper one must be longer than the tree's path, begin with it and end in a
            // backslash.
            if (folder != row.folder)
                EXPECT_TRUE(folder.size() > t.size() && folder.back() == L'\\' && folder.compare(0, t.size(), t) == 0)
                    << testing::PrintToString(folder);
        }
        // A stopping answer is the last call of the whole walk.
        for (const auto& answer : row.answers)
            if (answer.second == 1)
            {
                // Fatal, because back() on an empty vector is undefined.
                ASSERT_FALSE(record.paths.empty());
                const std::wstring& last = record.paths.back();
                EXPECT_EQ(answer.first, last.substr(last.rfind(L'\\') + 1));
            }
    }
    SetErrorMode(original);
}

TEST_F(FileSystemTest, WalkFolderIsDepthFirst)
{
    std::wstring tree = At(L"tree");
    MakeFolder(tree);
    for (const wchar_t* name : {L"one", L"two", L"three"})
    {
        MakeFolder(tree + L"\\" + name);
        MakeFile(tree + L"\\" + name + L"\\file.txt");
        MakeFolder(tree + L"\\" + name + L"\\inner");
        MakeFile(tree + L"\\" + name + L"\\inner\\leaf.txt");
    }
    MakeFile(tree + L"\\top.txt");
    WalkRecord record;
    ASSERT_EQ(1, WalkFolder(tree.c_str(), L"*.*", RecordWalkEntry, &record));

    // Every folder's own entries come right after the folder's entry, before
    // the next entry of its parent.
    for (const wchar_t* name : {L"one", L"two", L"three"})
    {
        SCOPED_TRACE(testing::PrintToString(std::wstring(name)));
        const std::wstring folder = tree + L"\\" + name;
        std::vector<std::wstring>::const_iterator at = std::find(record.paths.begin(), record.paths.end(), folder);
        ASSERT_NE(record.paths.end(), at);
        size_t index = static_cast<size_t>(at - record.paths.begin()) + 1;
        size_t below = 0;
        // Counts the unbroken run of paths that begin with the folder and a backslash. The
        // backslash belongs to the comparison, so a sibling whose name merely starts the same way
        // would not be counted.
        while (index < record.paths.size() && record.paths[index].compare(0, folder.size() + 1, folder + L"\\") == 0)
        {
            ++below;
            ++index;
        }
        EXPECT_EQ(7u, below);   // . .. file.txt inner, then inner\. inner\.. inner\leaf.txt
        // Nothing below the folder may turn up after the run has ended; a walk that returned to it
        // later would pass the count of a run but fail here.
        for (; index < record.paths.size(); ++index)
            EXPECT_NE(0, record.paths[index].compare(0, folder.size() + 1, folder + L"\\"));
    }
}

TEST_F(FileSystemTest, WalkFolderStaysOutOfLinkedFolders)
{
    std::wstring outside = At(L"outside");
    MakeFolder(outside);
    MakeFile(outside + L"\\LICENSE");
    MakeFolder(outside + L"\\nested");
    MakeFile(outside + L"\\nested\\README.md");
    std::wstring tree = At(L"tree");
    MakeFolder(tree);
    MakeFile(tree + L"\\own.md");
    MakeFolder(tree + L"\\sub");
    if (!MakeFolderLink(tree + L"\\sub\\link", outside))
        GTEST_SKIP() << "no folder link can be made here";

    WalkRecord record;
    EXPECT_EQ(1, WalkFolder(tree.c_str(), L"*.*", RecordWalkEntry, &record));
    EXPECT_TRUE(Contains(record.paths, tree + L"\\own.md"));
    EXPECT_TRUE(Contains(record.paths, tree + L"\\sub\\link"));   // offered, not entered
    for (const std::wstring& path : record.paths)
        EXPECT_EQ(std::wstring::npos, path.find(L"\\sub\\link\\")) << testing::PrintToString(path);
    // The total also shows that the link is offered once and that nothing was visited under the
    // path of the target.
    EXPECT_EQ(7u, record.paths.size());   // . .. own.md sub, then sub\. sub\.. sub\link
}

TEST_F(FileSystemTest, WalkFolderReachesBeyondMaxPath)
{
    std::wstring tree = At(L"tree");
    MakeFolder(tree);
    std::wstring deep = MakeDeepFolder(tree);
    MakeFile(deep + L"\\bottom.md");
    WalkRecord record;
    EXPECT_EQ(1, WalkFolder(tree.c_str(), L"*.md", RecordWalkEntry, &record));
    // Fatal, as the lines below use the first element. The single visit also shows that the
    // folders on the way were walked without being offered, since their names don't end in ".md".
    ASSERT_EQ(1u, record.paths.size());
    EXPECT_EQ(deep + L"\\bottom.md", record.paths[0]);
    EXPECT_EQ(deep + L"\\", record.folders[0]);
    EXPECT_GT(record.paths[0].size(), static_cast<size_t>(MAX_PATH));
    // What the walk hands out can be deleted as it is.
    EXPECT_EQ(1, DeleteFileNow(record.paths[0].c_str()));
    EXPECT_FALSE(Exists(deep + L"\\bottom.md"));
}

// Files handed to a walk callback: reachable by their listed name, deleted
// only when really gone, and their attributes kept where they stay.
struct WalkedFiles
{
    // The result of DeleteWalkedFile by bare name, so a test needs names that differ across the
    // whole tree.
    std::map<std::wstring, int> deleted;
};

// Deletes while the walk is still listing the folder. DeleteWalkedFile gets only the entry and not
// the folder, so the entry alone has to lead it to the file. Folders are passed over, and the walk
// continues whatever the outcome.
int JudgeAndDelete(const wchar_t* folder, const WIN32_FIND_DATAW* entry, void* userData)
{
    WalkedFiles* files = static_cast<WalkedFiles*>(userData);
    if (entry->dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
        return WalkGoOn;
    files->deleted[entry->cFileName] = DeleteWalkedFile(entry);
    return WalkGoOn;
}

TEST_F(FileSystemTest, AWalkedFileCountsAsDeletedOnlyWhenGoneAndKeepsSharedAttributes)
{
    MakeFolder(At(L"tree"));
    MakeFolder(At(L"outside"));
    ASSERT_TRUE(support::WriteFileBytes(At(L"tree\\plain.md"), "a"));
    ASSERT_TRUE(support::WriteFileBytes(At(L"tree\\readonly.md"), "b"));
    ASSERT_TRUE(SetFileAttributesW(At(L"tree\\readonly.md").c_str(), FILE_ATTRIBUTE_READONLY));
    // A second name of a read-only file outside the tree.
    ASSERT_TRUE(support::WriteFileBytes(At(L"outside\\shared.md"), "c"));
    ASSERT_TRUE(SetFileAttributesW(At(L"outside\\shared.md").c_str(), FILE_ATTRIBUTE_READONLY));
    // Hard links are names of one file and share its attributes. Taking the read-only bit away to
    // delete link.md therefore takes it from shared.md as well, and it has to be back once link.md
    // is gone.
    ASSERT_TRUE(CreateHardLinkW(At(L"tree\\link.md").c_str(), At(L"outside\\shared.md").c_str(), nullptr));

    WalkedFiles files;
    ASSERT_EQ(1, WalkFolder(At(L"tree").c_str(), L"*.*", JudgeAndDelete, &files));
    for (const wchar_t* name : {L"plain.md", L"readonly.md", L"link.md"})
    {
        SCOPED_TRACE(testing::Message() << testing::PrintToString(std::wstring(name)));
        // Looking up a name that was never recorded gives 0, so a file the walk didn't offer fails
        // here too.
        EXPECT_EQ(1, files.deleted[name]);
        EXPECT_EQ(INVALID_FILE_ATTRIBUTES, GetFileAttributesW(At(std::wstring(L"tree\\") + name).c_str()));
    }
    const DWORD shared = GetFileAttributesW(At(L"outside\\shared.md").c_str());
    ASSERT_NE(INVALID_FILE_ATTRIBUTES, shared);
    EXPECT_TRUE(shared & FILE_ATTRIBUTE_READONLY)
        << "the other name lost its read-only attribute: 0x" << std::hex << shared;
    SetFileAttributesW(At(L"outside\\shared.md").c_str(), FILE_ATTRIBUTE_NORMAL);
}

TEST_F(FileSystemTest, AFileThatTheSystemKeepsIsNotDeletedAndKeepsItsAttributes)
{
    if (!support::RunningOnWine())
        GTEST_SKIP() << "an immutable folder is made with the Unix chattr";
    // An immutable folder on Linux refuses to have names removed from it, while the files in it
    // can still be changed. So the read-only attribute can be cleared although the deletion cannot
    // take effect.
    MakeFolder(At(L"stuck"));
    ASSERT_TRUE(support::WriteFileBytes(At(L"stuck\\readonly.md"), "b"));
    ASSERT_TRUE(SetFileAttributesW(At(L"stuck\\readonly.md").c_str(), FILE_ATTRIBUTE_READONLY));
    // In the script "$1" is the marker file and "$2" the folder. The marker lies beside the
    // folder, since nothing can be created inside it any more, and "&&" writes it only if chattr
    // succeeded.
    ASSERT_TRUE(support::RunUnixScript("chattr +i \"$2\" && touch \"$1\"", {At(L"stuck")}, At(L"chattr.done")))
        << "chattr +i is not available";
    WalkedFiles files;
    WalkFolder(At(L"stuck").c_str(), L"*.*", JudgeAndDelete, &files);
    // Undone before the checks, with no assertion in between that could leave the test, because
    // TearDown could not remove an immutable folder. The ";" writes the marker whatever chattr
    // answers.
    support::RunUnixScript("chattr -i \"$2\"; touch \"$1\"", {At(L"stuck")}, At(L"unchattr.done"));
    EXPECT_EQ(0, files.deleted[L"readonly.md"]) << "the system accepted the deletion and kept the file";
    const DWORD attributes = GetFileAttributesW(At(L"stuck\\readonly.md").c_str());
    ASSERT_NE(INVALID_FILE_ATTRIBUTES, attributes);
    // A deletion that came to nothing must leave no trace, so the read-only bit has to be set
    // again after the attempt.
    EXPECT_TRUE(attributes & FILE_ATTRIBUTE_READONLY) << std::hex << attributes;
    SetFileAttributesW(At(L"stuck\\readonly.md").c_str(), FILE_ATTRIBUTE_NORMAL);
}
