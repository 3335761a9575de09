#include "foundation/EntryHandle.h"

#include <stdlib.h>
#include <string.h>
#include <wchar.h>
#include <winternl.h>

#include "foundation/OptionalApi.h"

namespace
{
// One listing call fills this much; a record with the longest name (255
// characters) takes about 620 bytes, so every call returns at least one.
const DWORD ListingSize = 4096;
// Means that no record is left in the buffer; it cannot be mistaken for a real offset, since those
// stay below ListingSize.
const DWORD ListingUsedUp = 0xFFFFFFFF;

const DWORD ListingShare = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
// Without delete sharing: while this handle is open nobody else can open the
// entry to delete or rename it, so exactly one deleter succeeds.
const DWORD DeletionShare = FILE_SHARE_READ | FILE_SHARE_WRITE;
// A file is deleted only while nobody else holds it: a mark that another
// opener outlives would take the file later, when nothing counts or logs it
// (a system may also leave the name in place until then).
const DWORD FileDeletionShare = 0;
const NTSTATUS NameNotFound = static_cast<NTSTATUS>(0xC0000034);
const NTSTATUS NameCollision = static_cast<NTSTATUS>(0xC0000035);
// FileDispositionInfoEx (Windows 10 1607 and later); the headers name it only
// for newer targets than this program's.
const FILE_INFO_BY_HANDLE_CLASS DispositionInfoEx = static_cast<FILE_INFO_BY_HANDLE_CLASS>(21);

const DWORD ClearedAttributes = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM;
// Room for a handle's own path in ShowsPath: longer than any path the
// program names by a full path (a crash file's name included).
const DWORD ShownPathRoom = 1024;

ACCESS_MASK AccessFor(unsigned int access, int expectFolder)
{
    // ReadAttributes needs the first right; SYNCHRONIZE must go with the synchronous mode that
    // OpenListed asks for, or the open fails.
    ACCESS_MASK mask = FILE_READ_ATTRIBUTES | SYNCHRONIZE;
    // On a file this same bit means reading its data, so it is asked for folders only: an entry
    // that may be deleted but not read can still be opened.
    if (expectFolder)
        mask |= FILE_LIST_DIRECTORY;
    // DELETE is needed by SetDisposition, and FILE_WRITE_ATTRIBUTES by SetAttributes, both of
    // which work through this one handle.
    if (access == EntryHandle::ForDeletion)
        mask |= DELETE | FILE_WRITE_ATTRIBUTES;
    return mask;
}

DWORD ShareFor(unsigned int access, int expectFolder)
{
    if (access != EntryHandle::ForDeletion)
        return ListingShare;
    return expectFolder ? DeletionShare : FileDeletionShare;
}

// The part of a full path below its volume, as a handle's own path shows it:
// "C:\a" and "\\?\C:\a" give "\a", "\\server\share\a" gives
// "\server\share\a". Null for a path of no such form.
const wchar_t* BelowVolume(const wchar_t* path)
{
    if (wcsncmp(path, L"\\\\?\\", 4) == 0)
    {
        path += 4;
        if (wcsncmp(path, L"UNC\\", 4) == 0)
            return path + 3;
    }
    else if (path[0] == L'\\' && path[1] == L'\\')
    {
        return path + 1;
    }
    if (((path[0] >= L'A' && path[0] <= L'Z') || (path[0] >= L'a' && path[0] <= L'z')) && path[1] == L':'
        && path[2] == L'\\')
        return path + 2;
    return nullptr;
}

bool IsDotName(const wchar_t* name)
{
    // The tests run left to right and stop at the first mismatch, so a one-character name is not
    // read past its terminator. "..." and ".a" are ordinary names here.
    return name[0] == L'.' && (name[1] == 0 || (name[1] == L'.' && name[2] == 0));
}

// Whether the first `leftLength` characters of `left` and the first
// `rightLength` of `right` are the same text, folding A-Z and taking a slash
// for a backslash, once trailing blanks, dots and backslashes are left out.
bool SameTrimmed(const wchar_t* left, size_t leftLength, const wchar_t* right, size_t rightLength)
{
    while (leftLength && wcschr(L" .\\", left[leftLength - 1]))
        --leftLength;
    while (rightLength && wcschr(L" .\\", right[rightLength - 1]))
        --rightLength;
    if (leftLength != rightLength)
        return false;
    for (size_t i = 0; i < leftLength; ++i)
    {
        wchar_t a = left[i], b = right[i];
        if (a >= L'A' && a <= L'Z')
            a = static_cast<wchar_t>(a + (L'a' - L'A'));
        if (b >= L'A' && b <= L'Z')
            b = static_cast<wchar_t>(b + (L'a' - L'A'));
        if (a != b && !(a == L'/' && b == L'\\') && !(a == L'\\' && b == L'/'))
            return false;
    }
    return true;
}

// Gives the entry open as `handle` the attributes `newAttributes` (none:
// FILE_ATTRIBUTE_NORMAL); its times stay as they are.
int SetAttributes(HANDLE handle, DWORD newAttributes)
{
    FILE_BASIC_INFO basic;
    memset(&basic, 0, sizeof(basic));   // zero times stay as they are
    basic.FileAttributes = newAttributes ? newAttributes : FILE_ATTRIBUTE_NORMAL;
    return SetFileInformationByHandle(handle, FileBasicInfo, &basic, sizeof(basic)) ? 1 : 0;
}

void CopyTime(FILETIME& to, const LARGE_INTEGER& from)
{
    to.dwLowDateTime = from.LowPart;
    to.dwHighDateTime = static_cast<DWORD>(from.HighPart);
}

// Opens or creates `name` relative to the folder's handle, as the entry
// itself when `options` hold FILE_OPEN_REPARSE_POINT; the system's status,
// with `opened` set on success.
NTSTATUS OpenRelative(HANDLE folder, const wchar_t* name, ACCESS_MASK access, ULONG fileAttributes, ULONG share,
                      ULONG disposition, ULONG options, OptionalApi& api, HANDLE& opened)
{
    UNICODE_STRING objectName;
    objectName.Length = static_cast<USHORT>(wcslen(name) * sizeof(wchar_t));
    objectName.MaximumLength = objectName.Length;
    objectName.Buffer = const_cast<wchar_t*>(name);
    OBJECT_ATTRIBUTES objectAttributes;
    InitializeObjectAttributes(&objectAttributes, &objectName, 0, folder, nullptr);
    IO_STATUS_BLOCK status;
    opened = nullptr;
    return api.NtCreateFile(&opened, access, &objectAttributes, &status, nullptr, fileAttributes, share, disposition,
                            options, nullptr, 0);
}

// Opens the entry `name` of `folder`; with create = 1 a missing one is created
// new, so a name that exists by then (a dangling link included) is never
// created or written through. An entry that another opener created in that
// moment (a second instance starting its log) is opened once more as it is,
// without following a link, for the caller to check like any other. 1 with
// `opened` set, or 0 with the last error set.
int OpenOrCreate(HANDLE folder, const wchar_t* name, ACCESS_MASK access, ULONG share, ULONG options, int create,
                 OptionalApi& api, HANDLE& opened)
{
    opened = nullptr;
    NTSTATUS result = OpenRelative(folder, name, access, 0, share, FILE_OPEN, options, api, opened);
    if (result == NameNotFound && create == 1)
    {
        result = OpenRelative(folder, name, access, FILE_ATTRIBUTE_NORMAL, share, FILE_CREATE, options, api, opened);
        if (result == NameCollision)
            result = OpenRelative(folder, name, access, 0, share, FILE_OPEN, options, api, opened);
    }
    if (result < 0 || !opened)
    {
        SetLastError(api.RtlNtStatusToDosError(result));
        return 0;
    }
    return 1;
}
}

EntryHandle::EntryHandle()
    : handle(nullptr), attributes(0), pathRead(0), listing(nullptr), listingOffset(ListingUsedUp), listingStarted(0)
{
}

EntryHandle::~EntryHandle()
{
    // Close leaves the listing buffer alone because a reopened object uses it again, so it is
    // freed separately here.
    Close();
    free(listing);
}

int EntryHandle::HasSeparator(const wchar_t* name)
{
    return name && (wcschr(name, L'\\') || wcschr(name, L'/'));
}

int EntryHandle::OpenFolder(const wchar_t* folderPath, unsigned int access, int followLink)
{
    Close();
    if (!folderPath || !folderPath[0])
    {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    // The entry as its folder lists it: a link there must stay a link here.
    DWORD listedAttributes = 0;
    if (!followLink)
    {
        WIN32_FIND_DATAW listed;
        HANDLE search = FindFirstFileW(folderPath, &listed);
        if (search != INVALID_HANDLE_VALUE)
        {
            listedAttributes = listed.dwFileAttributes;
            FindClose(search);
        }
    }
    const DWORD flags = FILE_FLAG_BACKUP_SEMANTICS | (followLink ? 0 : FILE_FLAG_OPEN_REPARSE_POINT);
    HANDLE opened =
        CreateFileW(folderPath, AccessFor(access, 1), ShareFor(access, 1), nullptr, OPEN_EXISTING, flags, nullptr);
    if (opened == INVALID_HANDLE_VALUE)
        return 0;
    handle = opened;
    if (!ReadAttributes())
        return 0;
    if ((listedAttributes & FILE_ATTRIBUTE_REPARSE_POINT) && !IsLink())
    {
        Close();
        SetLastError(ERROR_NOT_A_REPARSE_POINT);
        return 0;
    }
    if (!(attributes & FILE_ATTRIBUTE_DIRECTORY) && !IsLink())
    {
        Close();
        SetLastError(ERROR_DIRECTORY);
        return 0;
    }
    return 1;
}

int EntryHandle::OpenListed(const EntryHandle& folder, const WIN32_FIND_DATAW& entry, unsigned int access,
                            const LARGE_INTEGER* listedId, OptionalApi& api)
{
    Close();
    const wchar_t* name = entry.cFileName;
    if (!folder.handle || !name[0] || IsDotName(name) || HasSeparator(name))
    {
        SetLastError(ERROR_INVALID_NAME);
        return 0;
    }
    const int listedAsLink = (entry.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
    const int expectFolder = (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) && !listedAsLink;
    HANDLE opened = nullptr;
    const NTSTATUS result =
        OpenRelative(folder.handle, name, AccessFor(access, expectFolder), 0, ShareFor(access, expectFolder), FILE_OPEN,
                     FILE_OPEN_REPARSE_POINT | FILE_SYNCHRONOUS_IO_NONALERT | FILE_OPEN_FOR_BACKUP_INTENT, api, opened);
    if (result < 0 || !opened)
    {
        SetLastError(api.RtlNtStatusToDosError(result));
        return 0;
    }
    handle = opened;
    if (!ReadAttributes())
        return 0;
    // A followed link shows its target: not the link bit that the listing
    // had, not the listed entry's id, not the path of the listed name.
    int same = !listedAsLink || IsLink();
    if (same && listedId)
    {
        FILE_INTERNAL_INFORMATION internal;
        IO_STATUS_BLOCK status;
        same = api.NtQueryInformationFile(handle, &status, &internal, sizeof(internal), FileInternalInformation) >= 0
            && internal.IndexNumber.QuadPart == listedId->QuadPart;
    }
    if (same && (!listedId || (access == ForDeletion && !(attributes & FILE_ATTRIBUTE_DIRECTORY))))
        same = IsChildPath(folder, name);
    if (!same)
    {
        Close();
        SetLastError(ERROR_NOT_A_REPARSE_POINT);
        return 0;
    }
    return 1;
}

int EntryHandle::OpenExactFolder(const wchar_t* folderPath)
{
    Close();
    if (!folderPath || !BelowVolume(folderPath))
    {
        SetLastError(ERROR_INVALID_NAME);
        return 0;
    }
    HANDLE opened = CreateFileW(folderPath, AccessFor(ForListing, 1), ListingShare, nullptr, OPEN_EXISTING,
                                FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (opened == INVALID_HANDLE_VALUE)
        return 0;
    handle = opened;
    if (!ReadAttributes())
        return 0;
    // A link that the system followed anyway (Wine) shows its target's path.
    if (!IsRealFolder() || !ShowsPath(handle, folderPath))
    {
        Close();
        SetLastError(ERROR_NOT_A_REPARSE_POINT);
        return 0;
    }
    return 1;
}

int EntryHandle::OpenChildFolder(const EntryHandle& folder, const wchar_t* name, int create, OptionalApi& api)
{
    Close();
    if (!folder.handle || !name || !name[0] || IsDotName(name) || HasSeparator(name))
    {
        SetLastError(ERROR_INVALID_NAME);
        return 0;
    }
    const ACCESS_MASK access = AccessFor(ForListing, 1);
    const ULONG options = FILE_OPEN_REPARSE_POINT | FILE_DIRECTORY_FILE | FILE_SYNCHRONOUS_IO_NONALERT;
    HANDLE opened = nullptr;
    if (!OpenOrCreate(folder.handle, name, access, ListingShare, options, create, api, opened))
        return 0;
    handle = opened;
    if (!ReadAttributes())
        return 0;
    if (!IsRealFolder() || !IsChildPath(folder, name))
    {
        Close();
        SetLastError(ERROR_NOT_A_REPARSE_POINT);
        return 0;
    }
    return 1;
}

int EntryHandle::OpenOwnFile(const EntryHandle& folder, const wchar_t* name, int create, OptionalApi& api)
{
    Close();
    if (!folder.handle || !name || !name[0] || IsDotName(name) || HasSeparator(name))
    {
        SetLastError(ERROR_INVALID_NAME);
        return 0;
    }
    const ACCESS_MASK access = GENERIC_READ | GENERIC_WRITE | SYNCHRONIZE;
    const ULONG options = FILE_OPEN_REPARSE_POINT | FILE_NON_DIRECTORY_FILE | FILE_SYNCHRONOUS_IO_NONALERT;
    HANDLE opened = nullptr;
    if (!OpenOrCreate(folder.handle, name, access, FILE_SHARE_READ | FILE_SHARE_WRITE, options, create, api, opened))
        return 0;
    handle = opened;
    if (!ReadAttributes())
        return 0;
    FILE_STANDARD_INFO standard;
    const int own = !(attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT))
        && GetFileInformationByHandleEx(handle, FileStandardInfo, &standard, sizeof(standard))
        && standard.NumberOfLinks == 1 && !standard.Directory && IsChildPath(folder, name);
    if (!own)
    {
        Close();
        SetLastError(ERROR_NOT_A_REPARSE_POINT);
        return 0;
    }
    return 1;
}

HANDLE EntryHandle::Detach()
{
    // The handle is taken out of the object before Close runs; otherwise Close would close the
    // very handle being returned.
    HANDLE released = handle;
    handle = nullptr;
    Close();
    return released;
}

int EntryHandle::Close()
{
    // This reset happens even when nothing is open, so no attributes, path or listing position of
    // an earlier entry can leak into the next one.
    listingOffset = ListingUsedUp;
    listingStarted = 0;
    attributes = 0;
    path.Assign(L"");
    pathRead = 0;
    if (!handle)
        return 0;
    // The error is kept across CloseHandle because ReadAttributes calls Close on failure and its
    // callers report the error of the failed query.
    const DWORD error = GetLastError();
    CloseHandle(handle);
    handle = nullptr;
    SetLastError(error);
    return 1;
}

int EntryHandle::ReadAttributes()
{
    // Precondition: `handle` is open. On failure the object is closed, so a caller can return 0
    // without further cleanup.
    FILE_BASIC_INFO basic;
    if (!GetFileInformationByHandleEx(handle, FileBasicInfo, &basic, sizeof(basic)))
    {
        Close();
        return 0;
    }
    attributes = basic.FileAttributes;
    return 1;
}

int EntryHandle::ReadPath() const
{
    // FILE_NAME_INFO: a length in bytes, then the path below the volume.
    path.Assign(L"");
    DWORD size = 1024;
    // Each pass either returns or grows the buffer, so the loop ends. A path of 2000 bytes does
    // not fit the first 1024; the next try takes 2000 + 4 + 2 = 2006 bytes.
    for (;;)
    {
        FILE_NAME_INFO* information = static_cast<FILE_NAME_INFO*>(malloc(size));
        if (!information)
            return 0;
        if (GetFileInformationByHandleEx(handle, FileNameInfo, information, size))
        {
            // The stated length is capped at what the buffer can hold: (1024 - 4) / 2 = 510
            // characters on the first pass. The text has no terminator, hence AssignN.
            const DWORD available = (size - sizeof(DWORD)) / sizeof(wchar_t);
            DWORD length = information->FileNameLength / sizeof(wchar_t);
            if (length > available)
                length = available;
            const int stored = path.AssignN(information->FileName, static_cast<int>(length));
            free(information);
            return stored;
        }
        const DWORD error = GetLastError();
        const DWORD needed = information->FileNameLength + sizeof(DWORD) + sizeof(wchar_t);
        free(information);
        // Besides other errors, this gives up when the reported size would not grow the buffer,
        // which would repeat forever, or would exceed 131072 bytes.
        if (error != ERROR_MORE_DATA || needed <= size || needed > 0x20000)
            return 0;
        size = needed;
    }
}

const wchar_t* EntryHandle::Path() const
{
    if (handle && !pathRead)
    {
        // Set before the query, so that a failed one is not repeated; the path then stays empty
        // until Close resets the flag.
        pathRead = 1;
        ReadPath();
    }
    return path.Str() ? path.Str() : L"";
}

int EntryHandle::IsChildPath(const EntryHandle& folder, const wchar_t* childName) const
{
    // The handle's path, split at its last backslash, must be the folder's
    // path and the child's name. A system may report a name without its
    // trailing blanks and dots (Wine does, for the last part of a path), so
    // those take no part in either comparison.
    const wchar_t* own = Path();
    // With the path "\work\a.txt" the last backslash is at index 5: the 5 characters "\work" are
    // compared with the folder's path and "a.txt" with the child's name. An empty path has no
    // backslash and fails, so an unknown path is never accepted.
    const wchar_t* separator = wcsrchr(own, L'\\');
    if (!separator)
        return 0;
    return SameTrimmed(own, static_cast<size_t>(separator - own), folder.Path(), wcslen(folder.Path()))
        && SameTrimmed(separator + 1, wcslen(separator + 1), childName, wcslen(childName));
}

int EntryHandle::ReadListing()
{
    if (!listing)
    {
        listing = static_cast<unsigned char*>(malloc(ListingSize));
        if (!listing)
        {
            SetLastError(ERROR_NOT_ENOUGH_MEMORY);
            return 0;
        }
    }
    // The restart class rewinds the listing to its first entry; the other class goes on where the
    // handle's previous call stopped. Using restart each time would deliver the first block
    // endlessly.
    const FILE_INFO_BY_HANDLE_CLASS kind = listingStarted ? FileIdBothDirectoryInfo : FileIdBothDirectoryRestartInfo;
    listingStarted = 1;
    // On failure, the end of the listing included, the offset stays used up and the system's error
    // is left for the caller.
    if (!GetFileInformationByHandleEx(handle, kind, listing, ListingSize))
        return 0;
    listingOffset = 0;
    return 1;
}

int EntryHandle::NextEntry(WIN32_FIND_DATAW* entry, LARGE_INTEGER* fileId)
{
    if (!handle || !entry)
    {
        SetLastError(ERROR_INVALID_HANDLE);
        return 0;
    }
    for (;;)
    {
        // A new block is fetched only once the last record of the old one was taken, because it
        // overwrites the buffer.
        if (listingOffset == ListingUsedUp && !ReadListing())
            return 0;
        const FILE_ID_BOTH_DIR_INFO* record = reinterpret_cast<const FILE_ID_BOTH_DIR_INFO*>(listing + listingOffset);
        // The step is counted from the current record, and 0 marks the block's last one. Moving on
        // before the name is checked lets each `continue` below go to the next record instead of
        // looping on this one.
        listingOffset = record->NextEntryOffset ? listingOffset + record->NextEntryOffset : ListingUsedUp;

        const DWORD nameLength = record->FileNameLength / sizeof(wchar_t);
        if (nameLength == 0 || nameLength >= MAX_PATH)
            continue;   // not a name that a find-data record can carry
        // Zeroing supplies the terminator that the record's name lacks: at most 259 of the 260
        // characters are copied.
        memset(entry, 0, sizeof(*entry));
        memcpy(entry->cFileName, record->FileName, nameLength * sizeof(wchar_t));
        // A shorter wcslen reveals a null inside the name; OpenListed would then look for the
        // cut-off name, possibly another entry.
        if (HasSeparator(entry->cFileName) || wcslen(entry->cFileName) != nameLength)
            continue;
        entry->dwFileAttributes = record->FileAttributes;
        if (fileId)
            *fileId = record->FileId;
        CopyTime(entry->ftCreationTime, record->CreationTime);
        CopyTime(entry->ftLastAccessTime, record->LastAccessTime);
        CopyTime(entry->ftLastWriteTime, record->LastWriteTime);
        entry->nFileSizeHigh = static_cast<DWORD>(record->EndOfFile.HighPart);
        entry->nFileSizeLow = record->EndOfFile.LowPart;
        // As in a find-data record, a reparse point's tag stands in dwReserved0.
        if (record->FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)
            entry->dwReserved0 = record->EaSize;
        // The short name is optional; with length 0 nothing is copied and the field stays empty.
        // The strict comparison leaves room for the terminator.
        const DWORD shortLength = record->ShortNameLength / sizeof(wchar_t);
        if (shortLength < sizeof(entry->cAlternateFileName) / sizeof(wchar_t))
            memcpy(entry->cAlternateFileName, record->ShortName, shortLength * sizeof(wchar_t));
        return 1;
    }
}

int EntryHandle::MarkForDeletion(HANDLE entry, int mark)
{
    FILE_DISPOSITION_INFO disposition;
    disposition.DeleteFile = mark ? TRUE : FALSE;
    return entry && SetFileInformationByHandle(entry, FileDispositionInfo, &disposition, sizeof(disposition)) ? 1 : 0;
}

int EntryHandle::MarkEntry(HANDLE entry, DWORD entryAttributes)
{
    // The attributes belong to the file, which other links share: they are
    // changed only for the moment of the mark.
    const int cleared = (entryAttributes & ClearedAttributes) && SetAttributes(entry, FILE_ATTRIBUTE_NORMAL);
    // POSIX semantics take the name at once, whoever else holds the entry,
    // so whether it went is known before the handle closes. Systems without
    // them (older Windows, Wine) refuse the request; the classic mark follows.
    FILE_DISPOSITION_INFO_EX posix;
    posix.Flags = FILE_DISPOSITION_FLAG_DELETE | FILE_DISPOSITION_FLAG_POSIX_SEMANTICS;
    const int accepted =
        SetFileInformationByHandle(entry, DispositionInfoEx, &posix, sizeof(posix)) || MarkForDeletion(entry, 1);
    const DWORD error = GetLastError();
    if (cleared)
        SetAttributes(entry, entryAttributes & ~(FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT));
    SetLastError(error);
    return accepted;
}

int EntryHandle::MarkForDeletion()
{
    if (!handle)
    {
        SetLastError(ERROR_INVALID_HANDLE);
        return 0;
    }
    return MarkEntry(handle, attributes);
}

int EntryHandle::ShowsPath(HANDLE entry, const wchar_t* expected)
{
    const wchar_t* below = expected ? BelowVolume(expected) : nullptr;
    if (!entry || !below)
        return 0;
    // On the stack: the crash handler asks after a fault, when another
    // thread may hold the heap's lock for good.
    struct
    {
        FILE_NAME_INFO information;
        wchar_t room[ShownPathRoom];
    } shown;
    if (!GetFileInformationByHandleEx(entry, FileNameInfo, &shown, sizeof(shown)))
        return 0;
    const size_t length = shown.information.FileNameLength / sizeof(wchar_t);
    if (length > ShownPathRoom)
        return 0;
    if (SameTrimmed(shown.information.FileName, length, below, wcslen(below)))
        return 1;
    // A handle shows long names; the path may have been given in short ones.
    wchar_t longPath[ShownPathRoom];
    const DWORD longLength = GetLongPathNameW(expected, longPath, ShownPathRoom);
    const wchar_t* longBelow = longLength > 0 && longLength < ShownPathRoom ? BelowVolume(longPath) : nullptr;
    return longBelow && SameTrimmed(shown.information.FileName, length, longBelow, wcslen(longBelow));
}

int EntryHandle::RemoveEntry(const wchar_t* entryPath, int readOnlyToo)
{
    if (!entryPath || !entryPath[0])
    {
        SetLastError(ERROR_INVALID_NAME);
        return 0;
    }
    // A bare handle, not an EntryHandle (whose path text is made on the
    // heap): the crash handler removes a stale crash file after the fault.
    const HANDLE opened = CreateFileW(entryPath, AccessFor(ForDeletion, 0), DeletionShare, nullptr, OPEN_EXISTING,
                                      FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (opened == INVALID_HANDLE_VALUE)
    {
        const DWORD error = GetLastError();
        return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
    }
    FILE_BASIC_INFO basic;
    int accepted = 0;
    if (GetFileInformationByHandleEx(opened, FileBasicInfo, &basic, sizeof(basic)))
    {
        // A link opened as itself goes as a link; a handle that shows
        // anything else than the entry asked for (a followed link) is left.
        const DWORD found = basic.FileAttributes;
        const int itself = ((found & FILE_ATTRIBUTE_REPARSE_POINT) || !(found & FILE_ATTRIBUTE_DIRECTORY))
            && ShowsPath(opened, entryPath);
        if (itself && (readOnlyToo || !(found & FILE_ATTRIBUTE_READONLY)))
            accepted = MarkEntry(opened, found);
    }
    CloseHandle(opened);
    return accepted && GetFileAttributesW(entryPath) == INVALID_FILE_ATTRIBUTES;
}

int EntryHandle::Delete()
{
    // The result is only the answer to the mark; Close then lets the deletion happen and keeps the
    // error for GetLastError.
    const int accepted = MarkForDeletion();
    Close();
    return accepted;
}

int EntryHandle::FileId(LARGE_INTEGER* id, OptionalApi& api) const
{
    if (!handle || !id)
        return 0;
    IO_STATUS_BLOCK status;
    FILE_INTERNAL_INFORMATION internal;
    if (api.NtQueryInformationFile(handle, &status, &internal, sizeof(internal), FileInternalInformation) < 0)
        return 0;
    *id = internal.IndexNumber;
    return 1;
}

int EntryHandle::IsGoneFrom(const EntryHandle& folder, const wchar_t* name, const LARGE_INTEGER& id, OptionalApi& api)
{
    const NTSTATUS PathNotFound = static_cast<NTSTATUS>(0xC000003A);
    const NTSTATUS DeletePending = static_cast<NTSTATUS>(0xC0000056);
    if (!folder.handle || !name || !name[0] || HasSeparator(name))
        return 0;
    HANDLE opened = nullptr;
    const NTSTATUS result =
        OpenRelative(folder.handle, name, FILE_READ_ATTRIBUTES | SYNCHRONIZE, 0, ListingShare, FILE_OPEN,
                     FILE_OPEN_REPARSE_POINT | FILE_SYNCHRONOUS_IO_NONALERT | FILE_OPEN_FOR_BACKUP_INTENT, api, opened);
    if (result == NameNotFound || result == PathNotFound || result == DeletePending)
        return 1;
    if (result < 0 || !opened)
        return 0;
    FILE_INTERNAL_INFORMATION internal;
    FILE_STANDARD_INFO standard;
    IO_STATUS_BLOCK status;
    int gone = 0;
    if (api.NtQueryInformationFile(opened, &status, &internal, sizeof(internal), FileInternalInformation) >= 0)
        gone = internal.IndexNumber.QuadPart != id.QuadPart;
    // Still there, but on its way out once the last opener lets go.
    if (!gone && GetFileInformationByHandleEx(opened, FileStandardInfo, &standard, sizeof(standard)))
        gone = standard.DeletePending ? 1 : 0;
    CloseHandle(opened);
    return gone;
}
