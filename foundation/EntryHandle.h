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
        ForListing = 0,  // a folder that is listed and whose entries are opened
        ForDeletion = 1, // an entry that is deleted; no other opener may delete it meanwhile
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
    // Closes the handle (a pending deletion takes effect); 1 if one was open.
    int Close();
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

    // Makes the entry writable and deletes it: a file, a link (as a link,
    // never its target) or an empty folder. The handle is closed; 1 when the
    // system accepted the deletion.
    int Delete();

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

    HANDLE handle;              // null while closed
    DWORD attributes;
    mutable WideString path;    // asked at the first Path()
    mutable int pathRead;
    unsigned char* listing;     // listing buffer, made at the first NextEntry
    DWORD listingOffset;        // next record in `listing`, or used up
    int listingStarted;
};
