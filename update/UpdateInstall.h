// UpdateInstall: puts verified files in place. Each entry moves a verified
// file (a "_new" download beside the program, or a copy unpacked into a
// temporary folder) onto its target. The set-aside pass renames every
// existing target to its "_old" name, the replace pass moves the new files
// in, and RollBack undoes both, so a failure leaves the folder as it was.
#pragma once

#include <windows.h>

class UpdateInstall
{
public:
    enum { MaxEntries = 512 };

    UpdateInstall();
    ~UpdateInstall();

    UpdateInstall(const UpdateInstall&) = delete;
    UpdateInstall& operator=(const UpdateInstall&) = delete;

    // `target` with `suffix` ("_new", "_old") before its extension of at most
    // three characters (up to any "?"), into `out` (MAX_PATH characters).
    static int WorkingName(const wchar_t* target, const wchar_t* suffix, wchar_t* out);

    // Plans moving `source` onto `target`. A target planned before is
    // replaced by the later source (the earlier source stays to be deleted).
    int Add(const wchar_t* source, const wchar_t* target);
    // Plans setting `target` aside without a new file for it.
    int AddSetAsideOnly(const wchar_t* target);
    int Count() const { return count; }

    // Renames each existing target to its "_old" name (deleting an older
    // "_old" file first). A target that does not exist is skipped.
    int SetAside();
    // Moves each source onto its target, making missing folders.
    int Replace();
    // Removes every file Replace put in place and gives every file set aside
    // its name back.
    void RollBack();
    // Deletes every planned source that is still there.
    void DeleteSources();

private:
    struct Entry
    {
        wchar_t source[MAX_PATH];   // empty: only set aside
        wchar_t target[MAX_PATH];
        wchar_t old[MAX_PATH];
        int setAside;
        int placed;
    };
    Entry* Find(const wchar_t* target);

    Entry* entries;
    int count;
};
