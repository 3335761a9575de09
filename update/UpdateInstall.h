// UpdateInstall: puts verified files in place. Each entry holds a checked
// file (a "_new" download beside the program, or a file unpacked into a
// temporary folder) through a HeldFile from the moment it is planned, so
// nobody can change it before it is in place, and moves it onto its target
// through that handle. The stage pass first brings every new file beside
// its target under its "_new" name (a copy where the temporary folder is on
// another volume), before anything is set aside. The set-aside pass then
// renames every existing target to its "_old" name through a handle opened
// on the target itself (never a link), the running program last; the
// replace pass renames the new files onto their targets without
// overwriting anything, the running program first, so the program is
// missing only between two renames. RollBack undoes both, so a failure
// leaves the folder as it was. Every handle is held until the object goes.
#pragma once

#include <windows.h>

#include "update/HeldFile.h"

class UpdateInstall
{
public:
    enum
    {
        MaxEntries = 1100
    };

    UpdateInstall();
    ~UpdateInstall();

    UpdateInstall(const UpdateInstall&) = delete;
    UpdateInstall& operator=(const UpdateInstall&) = delete;

    // `target` with `suffix` ("_new", "_old") before its extension of at most
    // three characters (up to any "?"), into `out` (MAX_PATH characters).
    static int WorkingName(const wchar_t* target, const wchar_t* suffix, wchar_t* out);

    // Plans moving `source` onto `target`, holding `source` from now on (it
    // must be a file, not a link); `held` (optional) receives the holder,
    // through which the caller checks it. A target planned before is
    // replaced by the later source (the earlier source stays to be deleted).
    int Add(const wchar_t* source, const wchar_t* target, HeldFile** held = nullptr);
    int Count() const { return count; }

    // Records the targets (all under `programFolder`) for the next start,
    // then moves each source beside its target under the target's "_new"
    // name (removing an entry of that name first, as itself), making
    // missing folders. A working name that is another file's target fails.
    int Stage(const wchar_t* programFolder);
    // Renames each existing target to its "_old" name (removing an older
    // "_old" entry first, as itself), the running program last. A target
    // that does not exist is skipped; a folder or a link there fails.
    int SetAside();
    // Renames each staged source onto its target, the running program first.
    int Replace();
    // Removes every file Replace put in place and gives every file set aside
    // its name back.
    void RollBack();
    // Deletes every planned source that is still held.
    void DeleteSources();
    // Ends the record of a swap that has ended with every file in place.
    void Finish();

    // At a start: puts right what a swap that was cut short (the process
    // ended between Stage and Finish) left in `programFolder`, by its
    // record. Before the running program was placed the swap is undone
    // (staged files go, missing targets get their "_old" files back); after,
    // it is completed (missing targets get their staged files). The record
    // then goes.
    static void CompleteCutShort(const wchar_t* programFolder);

private:
    struct Entry
    {
        HeldFile source;            // closed: only set aside
        HeldFile current;           // the target's old file while set aside
        wchar_t target[MAX_PATH];   // empty: an earlier source of a target planned twice
        wchar_t old[MAX_PATH];
        int setAside;
        int placed;
    };
    Entry* Find(const wchar_t* target);
    static int IsRunningProgram(const Entry& entry);
    int WriteJournal(const wchar_t* programFolder);
    void EndJournal();
    // The set-aside pass over the running program's entry (1) or the others (0).
    int SetAside(int program);

    Entry* entries;
    int count;
    wchar_t journal[MAX_PATH];   // empty: no record written
};
