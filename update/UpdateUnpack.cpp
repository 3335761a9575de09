#include "update/UpdateUnpack.h"

#include <string.h>

#include "foundation/PathName.h"
#include "foundation/SecurityApi.h"
#include "foundation/FileSystem.h"
#include "foundation/WideString.h"
#include "update/HeldFile.h"
#include "update/UpdateAnswer.h"
#include "update/UpdateInstall.h"

#include "windll/structs.h"

extern "C"
{
    // The library allocates the text behind strptr, so it goes back through UzpFreeMemBuffer and
    // not to a heap call here.
    typedef struct _UzpBuffer
    {
        unsigned long strlength;
        char* strptr;
    } UzpBuffer;
    int WINAPI Wiz_UnzipToMemory(LPSTR zip, LPSTR file, LPUSERFUNCTIONS lpUserFunctions, UzpBuffer* retstr);
    void WINAPI UzpFreeMemBuffer(UzpBuffer* retstr);
}

namespace
{

// An end record without its comment is 22 bytes long. The second limit caps what is allocated for
// the directory on the word of the archive.
const DWORD EndRecordSize = 22;
const DWORD MaxDirectoryBytes = 4 * 1024 * 1024;

// Returning the full size tells the library that all its text was taken.
int WINAPI DiscardText(LPSTR text, unsigned long size)
{
    return static_cast<int>(size);
}

int WINAPI AnswerReplace(LPSTR name, unsigned size)
{
    return 1;
}

int WINAPI AnswerPassword(LPSTR buffer, int size, LPCSTR prompt, LPCSTR entry)
{
    return 1;
}

void WINAPI IgnoreEntry(z_uint8 uncompressed, z_uint8 compressed, unsigned factor, unsigned month, unsigned day,
                        unsigned year, unsigned hour, unsigned minute, char c, LPCSTR name, LPCSTR method,
                        unsigned long crc, char encrypted)
{
}

// Archive numbers are stored lowest byte first: the bytes 50 4B read as 0x4B50.
unsigned int Read16(const BYTE* p)
{
    return p[0] | (p[1] << 8);
}

// The top byte is made unsigned before the shift, since a value of 0x80 or more would otherwise
// run into the sign bit of an int.
unsigned int Read32(const BYTE* p)
{
    return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<unsigned int>(p[3]) << 24);
}

// A short read counts as failure, so callers do not parse bytes that were never filled.
int ReadAt(HANDLE file, unsigned long long offset, void* buffer, DWORD size)
{
    LARGE_INTEGER at;
    at.QuadPart = static_cast<LONGLONG>(offset);
    DWORD read = 0;
    return SetFilePointerEx(file, at, nullptr, FILE_BEGIN) && ReadFile(file, buffer, size, &read, nullptr)
        && read == size;
}

// An archive name the library matches literally and that stays a plain
// path below the folder: printable ASCII parts joined by "/", each a plain
// file name, without the library's wildcard characters.
int IsPlainEntryName(const char* name, int isFolder)
{
    // The final slash of a folder is left out, so "data/" is checked as "data".
    const int length = lstrlenA(name) - (isFolder ? 1 : 0);
    if (length <= 0)
        return 0;
    // Needs no bounds check of its own, because ReadDirectory passes only names shorter than
    // MAX_PATH.
    wchar_t part[MAX_PATH];
    int partLength = 0;
    for (int i = 0; i <= length; ++i)
    {
        // One step past the end stands in for a slash, so the last part goes through the same
        // check as the others.
        const char c = i < length ? name[i] : '/';
        if (c == '/')
        {
            part[partLength] = 0;
            if (!UpdateAnswer::IsPlainFileName(part))
                return 0;
            partLength = 0;
            continue;
        }
        if (c < 0x20 || c > 0x7E || c == '[' || c == ']' || c == '\\')
            return 0;
        part[partLength++] = static_cast<wchar_t>(c);
    }
    return 1;
}

// An archive name as a path below a folder, "\\" between its parts.
int RelativePath(const char* name, WideString& out)
{
    return out.AssignNarrow(name) && out.ReplaceAll(L"/", L"\\");
}

// The path of an archive entry below `base`: each part of its name joined
// as a name of its own, and a folder's path ending with "\\". 0 when a part
// cannot be joined or the path does not fit MAX_PATH.
int EntryPath(const wchar_t* base, const char* name, WideString& out)
{
    WideString parts;
    if (!parts.AssignNarrow(name) || !out.Assign(base))
        return 0;
    for (wchar_t* part = parts.Str();;)
    {
        wchar_t* next = wcschr(part, L'/');
        if (next)
            *next++ = 0;
        WideString joined;
        if (!JoinPath(joined, out.Str(), part) || !out.Assign(joined))
            return 0;
        if (!next)
            break;
        if (!*next)
        {
            if (!out.Append(L"\\"))
                return 0;
            break;
        }
        part = next;
    }
    return out.Length() < MAX_PATH;
}

// Shared by MakeUnpackFolder and the stale sweep; both must use the same prefix, or leftovers
// would not be found.
const wchar_t UnpackPrefix[] = L"FolvaneUpdate_";

int RemoveStaleFolder(const WIN32_FIND_DATAW* entry, void* userData)
{
    const wchar_t* temp = static_cast<const wchar_t*>(userData);
    if ((entry->dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
        && !(entry->dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)
        && wcsncmp(entry->cFileName, UnpackPrefix, lstrlenW(UnpackPrefix)) == 0)
    {
        WideString path;
        if (JoinPath(path, temp, entry->cFileName) && path.Length() < MAX_PATH)
            DeleteFolderTree(path.Str(), 1, 0);
    }
    return 1;
}

}   // namespace

void UpdateUnpack::RemoveStaleFolders()
{
    wchar_t temp[MAX_PATH];
    WideString pattern;
    // The temporary folder is passed along because each entry found holds only its name, and the
    // callback has to rebuild the full path.
    if (GetSpecialFolder(TempFolder, temp) && pattern.Format(L"%s%s*", temp, UnpackPrefix)
        && pattern.Length() < MAX_PATH)
        ListFolder(pattern.Str(), RemoveStaleFolder, temp);
}

UpdateUnpack::UpdateUnpack() : entries(nullptr), count(0)
{
    folder[0] = 0;
}

UpdateUnpack::~UpdateUnpack()
{
    Remove();
    if (entries)
        HeapFree(GetProcessHeap(), 0, entries);
}

// The programs an update unpacks are started from this folder, elevated:
// only Administrators, the system and the folder's owner may change what is
// in it. The owner is the Administrators group when the program runs
// elevated, and the user himself only where the program runs with his own
// rights (a standard user's update), so no one below the program's rights can
// write there. Given at creation, so no moment exists in which the folder is
// open to others; the list is protected from what the temporary folder would
// pass on, and users may still read.
const wchar_t UnpackFolderSddl[] = L"D:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;FA;;;OW)(A;OICI;0x1200A9;;;BU)";

int UpdateUnpack::MakeUnpackFolder(wchar_t* out)
{
    wchar_t temp[MAX_PATH];
    if (!GetSpecialFolder(TempFolder, temp))
        return 0;
    SecurityApi security;
    PSECURITY_DESCRIPTOR descriptor = security.CreateSecurityDescriptor(UnpackFolderSddl);
    if (!descriptor)
        return 0;
    SECURITY_ATTRIBUTES attributes;
    attributes.nLength = sizeof(attributes);
    attributes.lpSecurityDescriptor = descriptor;
    attributes.bInheritHandle = FALSE;
    int made = 0;
    for (unsigned int attempt = 0; attempt < 100; ++attempt)
    {
        WideString path;
        path.Format(L"%s%s%08X_%u", temp, UnpackPrefix, GetCurrentProcessId() ^ GetTickCount(), attempt);
        if (path.Length() + 2 >= MAX_PATH)
            break;
        if (CreateDirectoryW(path.Str(), &attributes))
        {
            lstrcpyW(out, path.Str());
            lstrcatW(out, L"\\");
            made = 1;
            break;
        }
    }
    free(descriptor);
    return made;
}

// The library takes the archive's path as ANSI text. A character replaced by the default one would
// name another file, so lossy counts as failure. The length of -1 includes the terminator, and a
// path too long for the buffer gives 0.
int UpdateUnpack::AnsiPath(const wchar_t* path, char* out)
{
    BOOL lossy = FALSE;
    int length = WideCharToMultiByte(CP_ACP, 0, path, -1, out, MAX_PATH, nullptr, &lossy);
    return length > 0 && !lossy;
}

// Safe to repeat, as the second call finds no folder. The entry array is kept for reuse and freed
// by the destructor.
void UpdateUnpack::Remove()
{
    if (folder[0])
        DeleteFolderTree(folder, 1, 0);
    folder[0] = 0;
    count = 0;
}

int UpdateUnpack::ReadDirectory(const wchar_t* archive)
{
    HeldFile file;
    if (!file.Open(archive))
        return 0;
    LARGE_INTEGER fileSize;
    // Besides ruling out files too short for an end record, this keeps the subtraction from
    // tailSize below from wrapping.
    if (!GetFileSizeEx(file.Handle(), &fileSize) || fileSize.QuadPart < EndRecordSize)
        return 0;
    // The end record is within the last 64 KiB + 22 bytes (its comment is at most 65,535 bytes).
    const DWORD tailSize = static_cast<DWORD>(fileSize.QuadPart < 65557 ? fileSize.QuadPart : 65557);
    BYTE* tail = static_cast<BYTE*>(HeapAlloc(GetProcessHeap(), 0, tailSize));
    if (!tail)
        return 0;
    int ok = ReadAt(file.Handle(), static_cast<unsigned long long>(fileSize.QuadPart) - tailSize, tail, tailSize);
    const BYTE* end = nullptr;
    // Searches backwards. With a tail of 100 bytes the first offset tried is 78, the last where 22
    // bytes fit, and offset 0 is still tried. The record and its comment must end exactly at the
    // end of the file, which passes over a signature that merely occurs inside a comment.
    for (DWORD at = tailSize - EndRecordSize + 1; ok && at-- > 0;)
        if (Read32(tail + at) == 0x06054b50 && at + EndRecordSize + Read16(tail + at + 20) == tailSize)
        {
            end = tail + at;
            break;
        }
    unsigned int total = 0, directorySize = 0, directoryOffset = 0;
    if (end)
    {
        // Copied out before the tail is freed, since end points into it.
        total = Read16(end + 10);
        directorySize = Read32(end + 12);
        directoryOffset = Read32(end + 16);
    }
    HeapFree(GetProcessHeap(), 0, tail);
    // One disk only; no ZIP64 (its markers are the largest values).
    if (!end || total == 0 || total > MaxEntries || directorySize > MaxDirectoryBytes || directoryOffset == 0xFFFFFFFFu
        || static_cast<unsigned long long>(directoryOffset) + directorySize
            > static_cast<unsigned long long>(fileSize.QuadPart))
        return 0;
    BYTE* directory = static_cast<BYTE*>(HeapAlloc(GetProcessHeap(), 0, directorySize ? directorySize : 1));
    if (!directory)
        return 0;
    // Allocated once at full size. The total was checked against MaxEntries above, so count needs
    // no further check in the loop.
    if (!entries)
        entries = static_cast<Entry*>(HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, sizeof(Entry) * MaxEntries));
    ok = entries && ReadAt(file.Handle(), directoryOffset, directory, directorySize);
    unsigned long long unpacked = 0;
    DWORD at = 0;
    count = 0;
    for (unsigned int i = 0; ok && i < total; ++i)
    {
        const BYTE* record = directory + at;
        // The 46 bytes are the fixed part of a record, and their presence is checked before the
        // signature is read. Both at and directorySize stay within 4 MiB, so these sums cannot
        // wrap.
        ok = at + 46 <= directorySize && Read32(record) == 0x02014b50;
        if (!ok)
            break;
        const unsigned int flags = Read16(record + 8);
        const unsigned int size = Read32(record + 24);
        const unsigned int nameLength = Read16(record + 28);
        // The name, the extra field and the comment follow the fixed part: a 10-character name
        // with neither of the others gives 56.
        const unsigned int recordLength = 46 + nameLength + Read16(record + 30) + Read16(record + 32);
        // Flag bit 0 marks an encrypted entry, and a size of all ones marks ZIP64. The name limit
        // leaves room for the terminator.
        ok = !(flags & 1) && size != 0xFFFFFFFFu && nameLength > 0 && nameLength < MAX_PATH
            && at + recordLength <= directorySize;
        if (!ok)
            break;
        Entry& entry = entries[count];
        memcpy(entry.name, record + 46, nameLength);
        entry.name[nameLength] = 0;
        entry.isFolder = entry.name[nameLength - 1] == '/';
        entry.size = size;
        unpacked += size;
        // A null inside the name would make the checked text shorter than the listed one, so the
        // lengths must agree. The running sum is 64 bits wide and is checked at each entry.
        ok = lstrlenA(entry.name) == static_cast<int>(nameLength) && IsPlainEntryName(entry.name, entry.isFolder)
            && unpacked <= MaxUnpackedBytes && !(entry.isFolder && size != 0);
        // Two entries for one name would be one file on Windows.
        for (int j = 0; ok && j < count; ++j)
            ok = lstrcmpiA(entries[j].name, entry.name) != 0;
        ++count;
        at += recordLength;
    }
    HeapFree(GetProcessHeap(), 0, directory);
    // Entries are filled in before they are checked, so a failure drops the whole list.
    if (!ok)
        count = 0;
    return ok;
}

int UpdateUnpack::UnpackEntry(const char* archiveAnsi, const Entry& entry, unsigned long long& total)
{
    WideString path;
    if (!EntryPath(folder, entry.name, path))
        return 0;
    if (entry.isFolder)
        return CreateFolderPath(path.Str(), 0);
    if (!CreateFolderPath(path.Str(), 1))
        return 0;

    USERFUNCTIONS callbacks;
    ZeroMemory(&callbacks, sizeof(callbacks));
    callbacks.print = DiscardText;
    callbacks.replace = AnswerReplace;
    callbacks.password = AnswerPassword;
    callbacks.SendApplicationMessage = IgnoreEntry;
    char archive[MAX_PATH];
    char name[MAX_PATH];
    lstrcpyA(archive, archiveAnsi);
    lstrcpyA(name, entry.name);
    UzpBuffer buffer;
    buffer.strlength = 0;
    buffer.strptr = nullptr;
    // The library's buffer holds at most the size the entry's header gives;
    // what it returns must be the size the directory listed.
    int ok = Wiz_UnzipToMemory(archive, name, &callbacks, &buffer) && buffer.strlength == entry.size
        && (entry.size == 0 || buffer.strptr);
    total += buffer.strlength;
    ok = ok && total <= MaxUnpackedBytes;
    if (ok)
    {
        HANDLE file = CreateFileW(path.Str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
        ok = file != INVALID_HANDLE_VALUE;
        DWORD written = 0;
        if (ok && entry.size > 0)
            ok = WriteFile(file, buffer.strptr, entry.size, &written, nullptr) && written == entry.size;
        if (file != INVALID_HANDLE_VALUE)
            CloseHandle(file);
    }
    UzpFreeMemBuffer(&buffer);
    return ok;
}

int UpdateUnpack::Unpack(const wchar_t* archive, const wchar_t* requiredName)
{
    // Drops an earlier archive's folder and list, so results of two calls never mix.
    Remove();
    char archiveAnsi[MAX_PATH];
    if (!archive || !requiredName || !AnsiPath(archive, archiveAnsi) || !ReadDirectory(archive))
        return 0;
    int required = 0;
    // The whole entry name is compared, so "sub/app.exe" does not count for "app.exe".
    for (int i = 0; i < count; ++i)
    {
        WideString name;
        if (!entries[i].isFolder && name.AssignNarrow(entries[i].name)
            && CompareTextNoCase(name.Str(), requiredName) == 0)
            required = 1;
    }
    // Tested before the folder is made, so on failure there is only the list to drop.
    if (!required || !MakeUnpackFolder(folder))
    {
        count = 0;
        return 0;
    }
    unsigned long long total = 0;
    for (int i = 0; i < count; ++i)
        if (!UnpackEntry(archiveAnsi, entries[i], total))
        {
            Remove();
            return 0;
        }
    return 1;
}

// Both names are brought to backslashes and compared without regard to case. A null name becomes
// empty and matches nothing.
int UpdateUnpack::Holds(const wchar_t* relativeName) const
{
    for (int i = 0; i < count; ++i)
    {
        WideString name;
        if (entries[i].isFolder || !RelativePath(entries[i].name, name))
            continue;
        WideString wanted(relativeName ? relativeName : L"");
        wanted.ReplaceAll(L"/", L"\\");
        if (CompareTextNoCase(name.Str(), wanted.Str()) == 0)
            return 1;
    }
    return 0;
}

int UpdateUnpack::Judge(const wchar_t* programFolder, const PublisherName& publisher, UpdateInstall& install)
{
    if (!folder[0])
        return 0;
    for (int i = 0; i < count; ++i)
    {
        const Entry& entry = entries[i];
        if (entry.isFolder)
            continue;
        WideString source, target;
        if (!EntryPath(folder, entry.name, source) || !EntryPath(programFolder, entry.name, target))
            return 0;
        UpdateTrust::FileKind kind = UpdateTrust::KindOf(FileNamePart(source.Str()));
        HeldFile* held = nullptr;
        if (kind == UpdateTrust::Script || !install.Add(source.Str(), target.Str(), &held) || !held)
            return 0;
        // Judged through the handle that stays held until the file is in place.
        if (kind == UpdateTrust::Program
            && (!UpdateTrust::IsTrusted(held->Handle(), held->Path(), publisher)
                || !UpdateTrust::IsNoDowngrade(held->Path(), target.Str())))
            return 0;
    }
    return 1;
}
