// FileSystem: operations on files and folders that need no open file:
// existence tests, special folders, creating a folder path, deleting files
// and folder trees (at once or at the next system start), and flat and
// recursive folder listings with callbacks.
//
// Paths are wide texts. Fixed path buffers hold MAX_PATH (260) characters;
// the deletions and listings also accept longer paths and switch to the
// "\\?\" form by themselves where a path comes near MAX_PATH.
#pragma once

#include <windows.h>

class EntryHandle;

// Folder identifiers of GetSpecialFolder beyond the shell's CSIDL values
// (every value below 0x10000 is passed to the shell as a CSIDL).
enum SpecialFolderId : unsigned int
{
    ProfilesFolder = 0x10000,             // folder of all user profiles
    UserProfileFolder = 0x10001,          // profile of the process token's user
    DefaultUserProfileFolder = 0x10002,   // the default user's profile
    SystemTempFolder = 0x10003,           // machine-wide temporary folder, with "\"
    WindowsFolder = 0x10004,              // with "\"
    TempFolder = 0x10005,                 // temporary folder of the process, with "\"
    SystemFolder = 0x10006,               // with "\"
    CurrentFolder = 0x10007,              // with "\"
};

// One entry of a flat listing: 0 stops the listing, anything else goes on.
// `entry` is valid only during the call.
typedef int (*ListCallback)(const WIN32_FIND_DATAW* entry, void* userData);

// Answers of a WalkCallback.
enum WalkAnswer : int
{
    WalkGoOn = 0,         // go on, descending into the entry if it is a folder
    WalkStop = 1,         // stop the whole walk (it then returns 0)
    WalkSkipFolder = 2,   // go on, but do not descend into this entry
};

// One entry of a recursive walk. `folder` is the folder being listed, as this
// level of the walk received it; the entry's full path is `folder` + name
// (with a backslash between them if `folder` lacks one). Any answer other
// than 1 and 2 acts as 0.
typedef int (*WalkCallback)(const wchar_t* folder, const WIN32_FIND_DATAW* entry, void* userData);

// 1 when `path` exists and is not a folder / is a folder. No critical-error
// box can appear; the process error mode is restored afterwards.
int IsFile(const wchar_t* path);
int IsFolder(const wchar_t* path);

// Appends "\" unless the text already ends with one (an empty text becomes
// "\"). The caller guarantees room for one more character.
void AddBackslash(wchar_t* buffer);

// Writes the path of a special folder into `buffer` (room for MAX_PATH
// characters): a CSIDL value (no trailing backslash added) or a
// SpecialFolderId. 1 when a path was obtained, else 0.
int GetSpecialFolder(unsigned int folderId, wchar_t* buffer);

// Creates every missing folder of `path`; with lastIsFile = 1 the last
// component names a file and is not created. The result is that of the last
// folder: 1 when it exists as a folder afterwards.
int CreateFolderPath(const wchar_t* path, int lastIsFile);

// Makes the file writable (attributes FILE_ATTRIBUTE_NORMAL) and deletes it.
// 1/0; GetLastError tells the reason of a failure.
int DeleteFileNow(const wchar_t* path);
// DeleteFileNow; a missing file counts as deleted. With allowReboot = 1 a
// file in use or denied is scheduled for deletion at the next system start
// (the result is then whether the scheduling succeeded).
int DeleteFileOrSchedule(const wchar_t* path, int allowReboot);
// Removes one empty folder; a missing folder counts as removed. With
// allowReboot = 1 a folder that is not empty or in use is scheduled for
// removal at the next system start, and the result is still 0.
int RemoveFolder(const wchar_t* path, int allowReboot);
// Deletes a folder with everything below it (files only with deleteFiles = 1,
// otherwise files are kept and the folder stays). Stops at the first entry
// that cannot be deleted and returns 0, keeping it and what was not reached.
// Every entry below is reached through its folder's handle, by its name as
// listed, and opened without following links: links are removed as links,
// never followed, and a `path` that is itself a folder link is removed as a
// link. A link that cannot be opened as itself (under Wine) stays, and so does
// the folder holding it. A folder that does not exist counts as deleted.
int DeleteFolderTree(const wchar_t* path, int deleteFiles, int allowReboot);
// The same for an entry that the caller has opened (EntryHandle::ForDeletion)
// from `path`; a missing entry cannot occur here, so 1 means this call
// deleted it. `path` serves only the scheduling with allowReboot = 1.
int DeleteOpenedTree(EntryHandle& entry, const wchar_t* path, int deleteFiles, int allowReboot);

// Calls `callback` (may be null) for every entry of a search pattern such as
// C:\dir\*.*, "." and ".." included. An empty, missing-match or denied search
// gives 1 without a callback; any other search failure gives 0. A callback
// answer of 0 stops the listing with result 0. Names holding "\" or "/"
// (which only a foreign file system lists) are never delivered.
int ListFolder(const wchar_t* pattern, ListCallback callback, void* userData);

// Recursive, depth-first walk below `folder`: `callback` runs for every entry
// whose full path matches `filter` (PathMatchSpecW; no match when that
// function is missing), "." and ".." included but never descended into.
// Below `folder` every folder is listed through its own handle and entered
// only when that handle, opened without following links, shows a real folder:
// links (junctions, symbolic links, mount points), also one swapped in after
// its parent was listed, are offered to the callback but never entered, so
// the walk stays inside the tree. Names holding "\" or "/" are never
// delivered. 1 on success; 0 when a callback stopped the walk or the root
// cannot be listed (a denied root lists nothing and gives 1).
int WalkFolder(const wchar_t* folder, const wchar_t* filter, WalkCallback callback, void* userData);

// Opens the file that a walk callback was handed, during that call, through
// the walk's handle of its folder, by its name as listed and without
// following a link (EntryHandle::ForDeletion): a file link is opened as a
// link; an entry that has become a folder is refused. 1/0; GetLastError
// tells why.
int OpenWalkedFile(const WIN32_FIND_DATAW* entry, EntryHandle& file);
// During the same call: 1 when the entry's name in the walk's folder no
// longer names the listed file (see EntryHandle::IsGoneFrom).
int IsWalkedFileGone(const WIN32_FIND_DATAW* entry);
// OpenWalkedFile, then delete it (its attributes stay on a file that stays
// or has other links). 1 only when the file is gone afterwards; else 0 and
// GetLastError tells why.
int DeleteWalkedFile(const WIN32_FIND_DATAW* entry);
