// UpdateUnpack: the contents of one downloaded update archive, unpacked into
// a new folder of its own under the temporary folder and judged there. The
// archive's central directory is read first and bounds the work: at most
// MaxEntries entries and MaxUnpackedBytes unpacked in all, names that are
// plain file names below the folder, and the file the archive is offered
// for present as a file. Each entry is unpacked by the Info-ZIP UnZip
// library into memory, at most its listed size, and written into a file
// made new here. The folder and everything in it go when the object does.
#pragma once

#include <windows.h>

#include "update/UpdateTrust.h"

class UpdateInstall;

class UpdateUnpack
{
public:
    enum
    {
        MaxEntries = 1000,
        MaxUnpackedBytes = 256 * 1024 * 1024,
    };

    UpdateUnpack();
    ~UpdateUnpack();   // Remove

    UpdateUnpack(const UpdateUnpack&) = delete;
    UpdateUnpack& operator=(const UpdateUnpack&) = delete;

    // Unpacks the archive at `archive` into a new folder. 1 when every entry
    // was unpacked within the bounds and the archive holds `requiredName`
    // (a plain file name) as a file at its top; otherwise 0 and nothing
    // unpacked stays.
    int Unpack(const wchar_t* archive, const wchar_t* requiredName);
    // Plans every unpacked file onto its place below `programFolder`: each
    // is held through `install` and, unless it is plain data, must be
    // signed by `publisher`. A script refuses the whole archive. 1/0.
    int Judge(const wchar_t* programFolder, const PublisherName& publisher, UpdateInstall& install);
    // 1 when a file of that relative name (as in the archive, "\" or "/") was unpacked.
    int Holds(const wchar_t* relativeName) const;
    // Deletes the folder with everything in it, without following links.
    void Remove();

    // Removes unpack folders that a check cut short left under the temporary
    // folder, without following links; files another check holds stay.
    static void RemoveStaleFolders();
    // A new, empty folder under the temporary folder, with a trailing backslash.
    static int MakeUnpackFolder(wchar_t* out);
    // `path` in the ANSI code page into `out` (MAX_PATH bytes); 0 when a
    // character has no ANSI form.
    static int AnsiPath(const wchar_t* path, char* out);

private:
    struct Entry
    {
        char name[MAX_PATH];   // as the archive lists it, "/" between parts
        unsigned int size;     // unpacked size the directory lists
        int isFolder;
    };
    int ReadDirectory(const wchar_t* archive);
    int UnpackEntry(const char* archiveAnsi, const Entry& entry, unsigned long long& total);

    wchar_t folder[MAX_PATH];   // empty until made
    Entry* entries;
    int count;
};
