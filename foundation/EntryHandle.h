// EntryHandle: owner of one folder entry (a file, a folder or a link itself)
// opened without following links, and what can be done through that handle:
// listing a folder, reaching one of its entries, deleting the entry.
//
// An entry of a listed folder is opened relative to the folder's own handle,
// by its name exactly as the listing gave it. No path is resolved again, so a
// trailing blank or dot stays part of the name, "con.md" is a file and not a
// device, and a folder that is swapped for a link after its parent was listed
// is never followed: the handle shows the link itself (or, under Wine, which
// cannot open a Unix link without following it, the open fails).
#pragma once

#include <windows.h>

#include "foundation/WideString.h"

class OptionalApi;

class EntryHandle
{
public:
    // What the handle is opened for.
    enum Access : unsigned int
    {
        ForListing = 0,    // a folder that is listed and whose entries are opened
        ForDeletion = 1,   // an entry that is deleted; no other opener may delete it meanwhile,
                           // and none may hold a file open at all (so a file that stays is left unmarked)
    };

    EntryHandle();
    ~EntryHandle();

    EntryHandle(const EntryHandle&) = delete;
    EntryHandle& operator=(const EntryHandle&) = delete;

    // Opens `path` (in the form handed to the system) as a folder. With
    // followLink = 0 a link is opened as itself, and an entry that a listing
    // shows as a link but that the system cannot open as one (Wine) is
    // refused with ERROR_NOT_A_REPARSE_POINT; with 1 the path is resolved as
    // the system resolves it (for a root that the caller chose). 1/0;
    // GetLastError tells why.
    int OpenFolder(const wchar_t* path, unsigned int access, int followLink);
    // Opens the folder at `path` (a full path) without following a link, and
    // keeps the handle only when it shows a plain folder whose own path is
    // exactly `path`: a link at the last name or at any folder above it, and
    // a folder that is not there, are refused (ERROR_NOT_A_REPARSE_POINT,
    // or the system's error). Opened for listing. 1/0; GetLastError tells why.
    int OpenExactFolder(const wchar_t* path);
    // Opens the folder `name` of the open folder `folder` for listing, without
    // following a link; with create = 1 a missing one is created new (never
    // through a link of that name). Kept only when the handle shows a plain
    // folder whose own path is the folder's path plus `name`. 1/0;
    // GetLastError tells why.
    int OpenChildFolder(const EntryHandle& folder, const wchar_t* name, int create, OptionalApi& api);
    // Opens the entry that a listing of the open folder `folder` delivered,
    // by its name exactly as listed and without following a link, and makes
    // sure the handle is that entry. An entry listed as a link must show a
    // link (under Wine, which follows Unix links even then, it cannot be
    // opened). With the file id that the listing gave (`listedId`), the
    // handle must have that id, which fails for a link swapped in after the
    // listing. Without an id, and whenever a file is opened for deletion, the
    // handle's own path must be the folder's path plus the name, which fails
    // for any link that was followed: Wine lists a Unix link to a file as a
    // plain file with its target's id. A name holding a separator is refused
    // (ERROR_INVALID_NAME). 1/0; GetLastError tells why.
    int OpenListed(const EntryHandle& folder, const WIN32_FIND_DATAW& entry, unsigned int access,
                   const LARGE_INTEGER* listedId, OptionalApi& api);
    // Opens the regular file `name` of the open folder `folder` for reading
    // and writing, without following a link; with create = 1 a missing file
    // is created new (never through a link of that name). The handle is used
    // only when it is that folder's own regular file: no link, no folder, one
    // name only (a hard link to a file elsewhere is refused), and its own
    // path is the folder's path plus `name`. Shared for reading and writing,
    // never for deletion. 1/0; GetLastError tells why.
    int OpenOwnFile(const EntryHandle& folder, const wchar_t* name, int create, OptionalApi& api);
    // Closes the handle (a pending deletion takes effect); 1 if one was open.
    int Close();
    // Gives up the handle without closing it and returns it (null if none).
    HANDLE Detach();
    int IsOpen() const { return handle != nullptr; }

    // What the handle itself shows.
    DWORD Attributes() const { return attributes; }
    int IsLink() const { return (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0; }
    int IsRealFolder() const
    {
        return (attributes & FILE_ATTRIBUTE_DIRECTORY) && !(attributes & FILE_ATTRIBUTE_REPARSE_POINT);
    }

    // The next entry of an open folder, "." and ".." included; the listing
    // starts over after each open. Names that hold "\" or "/" (which only a
    // foreign file system can list) are never delivered. 0 at the end
    // (ERROR_NO_MORE_FILES) or on a failure.
    // `fileId` (optional) receives the entry's file id.
    int NextEntry(WIN32_FIND_DATAW* entry, LARGE_INTEGER* fileId = nullptr);

    // Marks the entry for deletion (a file, a link as a link, never its
    // target, or an empty folder). Where the system offers it the name goes
    // at once (POSIX semantics); otherwise the deletion happens when the
    // handle closes, also when the process is ended first. Read-only is cleared
    // only for the mark and put back through this handle at once, so a file
    // that stays, and the other names of a file with several links, keep
    // their attributes. 1 when the system accepted the mark.
    int MarkForDeletion();
    // MarkForDeletion, then Close. 1 when the system accepted the mark; only
    // IsGoneFrom tells whether the entry really went.
    int Delete();

    // The mark that waits for the last handle: with mark = 1 the entry open
    // as `handle` goes when its last handle closes, also when the process is
    // ended first; mark = 0 takes that back, so a file that is written
    // marked stays only once it is whole. Needs DELETE access; a read-only
    // file refuses the mark. 1 when the system accepted it.
    static int MarkForDeletion(HANDLE handle, int mark);

    // 1 when the open `handle` shows the entry `path` (a full path) itself:
    // its own path is `path` without regard to case, the drive aside, and
    // with short 8.3 names read as the long ones that a handle shows (a
    // temporary folder is often named in short form). A link that the
    // system followed shows its target's path. Uses no heap unless `path`
    // differs from the handle's path as written.
    static int ShowsPath(HANDLE handle, const wchar_t* path);

    // Removes the entry `path` (a full path) as itself: a file, or a link as
    // a link, never its target; a folder is never touched, nor an entry
    // whose handle shows another path (a link that the system followed
    // anyway, as Wine does). With readOnlyToo = 0 a read-only file is
    // someone's to keep and stays. 1 when nothing of that name is left; 0
    // when an entry stays.
    static int RemoveEntry(const wchar_t* path, int readOnlyToo);

    // The entry's file id, asked through the handle. 1/0.
    int FileId(LARGE_INTEGER* id, OptionalApi& api) const;

    // 1 when `name` in the open folder `folder` no longer names the entry
    // with file id `id`: nothing of that name is found, or its deletion is
    // pending (another process holds it open; the system finishes it), or
    // the name now names another entry. 0 when the entry is still there, or
    // when the name cannot be asked at all.
    static int IsGoneFrom(const EntryHandle& folder, const wchar_t* name, const LARGE_INTEGER& id, OptionalApi& api);

    // 1 when `name` holds a path separator.
    static int HasSeparator(const wchar_t* name);

    // The handle's own path below its volume, as the system reports it; ""
    // when the system cannot tell. Asked once, at the first call.
    const wchar_t* Path() const;

private:
    int ReadAttributes();
    int ReadPath() const;
    int IsChildPath(const EntryHandle& folder, const wchar_t* childName) const;
    int ReadListing();
    // MarkForDeletion of the entry open as `handle` with `attributes`.
    static int MarkEntry(HANDLE handle, DWORD attributes);

    HANDLE handle;   // null while closed
    DWORD attributes;
    mutable WideString path;   // asked at the first Path()
    mutable int pathRead;
    unsigned char* listing;   // listing buffer, made at the first NextEntry
    DWORD listingOffset;      // next record in `listing`, or used up
    int listingStarted;
};
