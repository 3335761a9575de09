/*
 * Swaps a set of files for new ones so that the change can be undone. Add holds each new file and
 * notes its target, SetAside renames the present files to their "_old" names, and Replace moves
 * the new ones in. When a step fails, RollBack undoes what the `setAside` and `placed` marks
 * record. The order matters, because a rename does not overwrite: a target must be free before
 * anything moves there.
 */
#include "update/UpdateInstall.h"

#include <new>

#include "foundation/FileSystem.h"
#include "foundation/WideString.h"
#include "foundation/PathName.h"

UpdateInstall::UpdateInstall() : entries(nullptr), count(0) {}

UpdateInstall::~UpdateInstall()
{
    if (!entries)
        return;
    // The memory came from HeapAlloc and Add constructed all MaxEntries elements, so each is
    // destroyed by hand, whether counted or not.
    for (int i = 0; i < MaxEntries; ++i)
        entries[i].~Entry();
    HeapFree(GetProcessHeap(), 0, entries);
}

int UpdateInstall::WorkingName(const wchar_t* target, const wchar_t* suffix, wchar_t* out)
{
    if (!target || !suffix || !out)
        return 0;
    WideString extension;
    if (!UrlExtensionPart(target, extension))
        return 0;
    wchar_t base[MAX_PATH];
    if (lstrlenW(target) >= MAX_PATH)
        return 0;
    lstrcpyW(base, target);
    CutExtension(base, 3);
    // Checked before `out` is written; `out` must have room for MAX_PATH characters. With ".dll"
    // as extension, "C:\P\app.dll" and "_old" give "C:\P\app_old.dll".
    if (lstrlenW(base) + lstrlenW(suffix) + extension.Length() >= MAX_PATH)
        return 0;
    lstrcpyW(out, base);
    lstrcatW(out, suffix);
    lstrcatW(out, extension.Str() ? extension.Str() : L"");
    return 1;
}

UpdateInstall::Entry* UpdateInstall::Find(const wchar_t* target)
{
    // An empty target marks an entry that only keeps a replaced source for deletion.
    for (int i = 0; i < count; ++i)
        if (entries[i].target[0] && CompareTextNoCase(entries[i].target, target) == 0)
            return &entries[i];
    return nullptr;
}

int UpdateInstall::Add(const wchar_t* source, const wchar_t* target, HeldFile** held)
{
    if (held)
        *held = nullptr;
    if (!target || lstrlenW(target) >= MAX_PATH || (source && lstrlenW(source) >= MAX_PATH))
        return 0;
    if (!entries)
    {
        void* memory = HeapAlloc(GetProcessHeap(), 0, sizeof(Entry) * MaxEntries);
        if (!memory)
            return 0;
        entries = static_cast<Entry*>(memory);
        for (int i = 0; i < MaxEntries; ++i)
            new (&entries[i]) Entry();
    }
    Entry* entry = Find(target);
    if (entry && source && entry->source.IsOpen())
    {
        // The earlier source moves to an entry of its own, to be deleted.
        if (count >= MaxEntries)
            return 0;
        // With its empty target this entry is passed over by SetAside and Replace; DeleteSources
        // is what removes its file.
        Entry& spare = entries[count++];
        spare.target[0] = 0;
        spare.old[0] = 0;
        // Close empties Path(), so the name is copied first. Closing must come before reopening,
        // because the held handle shares only reading and the new one asks for DELETE.
        wchar_t earlier[MAX_PATH];
        lstrcpyW(earlier, entry->source.Path());
        entry->source.Close();
        if (!spare.source.Open(earlier))
            return 0;
    }
    if (!entry)
    {
        if (count >= MaxEntries)
            return 0;
        // The slot is counted only after its names are complete, so a failure here leaves no
        // half-filled entry.
        entry = &entries[count];
        lstrcpyW(entry->target, target);
        if (!WorkingName(target, L"_old", entry->old))
            return 0;
        entry->setAside = 0;
        entry->placed = 0;
        ++count;
    }
    if (source)
    {
        if (!entry->source.Open(source))
            return 0;
        if (held)
            *held = &entry->source;
    }
    return 1;
}

int UpdateInstall::AddSetAsideOnly(const wchar_t* target)
{
    return Add(nullptr, target);
}

int UpdateInstall::SetAside()
{
    for (int i = 0; i < count; ++i)
    {
        Entry& entry = entries[i];
        if (!entry.target[0] || entry.setAside)
            continue;
        if (GetFileAttributesW(entry.target) == INVALID_FILE_ATTRIBUTES
            && (GetLastError() == ERROR_FILE_NOT_FOUND || GetLastError() == ERROR_PATH_NOT_FOUND))
            continue;   // a file the update adds
        // The present file is held first, then a leftover "_old" file is cleared, as the rename
        // would fail on it. `current` stays open afterwards, so RollBack can rename the same file
        // back.
        if (!entry.current.Open(entry.target) || !HeldFile::RemoveEntry(entry.old) || !entry.current.Rename(entry.old))
        {
            entry.current.Close();
            return 0;
        }
        entry.setAside = 1;
    }
    return 1;
}

int UpdateInstall::Replace()
{
    for (int i = 0; i < count; ++i)
    {
        Entry& entry = entries[i];
        // Entries added only to be set aside have no open source and are passed over.
        if (!entry.target[0] || !entry.source.IsOpen() || entry.placed)
            continue;
        if (!CreateFolderPath(entry.target, 1))
            return 0;
        // Copying is tried only when the target is on another volume; a different error ends the
        // step, leaving earlier entries marked for RollBack.
        if (!entry.source.Rename(entry.target)
            && (GetLastError() != ERROR_NOT_SAME_DEVICE || !entry.source.MoveByCopy(entry.target)))
            return 0;
        entry.placed = 1;
    }
    return 1;
}

void UpdateInstall::RollBack()
{
    // All placed files are deleted before the old ones return, since each old file needs its
    // target name free. A mark is cleared only when its step succeeded.
    for (int i = count - 1; i >= 0; --i)
    {
        Entry& entry = entries[i];
        if (entry.placed && entry.source.Delete())
            entry.placed = 0;
    }
    for (int i = count - 1; i >= 0; --i)
    {
        Entry& entry = entries[i];
        if (entry.setAside && entry.current.Rename(entry.target))
            entry.setAside = 0;
    }
}

void UpdateInstall::DeleteSources()
{
    // After Replace, a placed source is the installed file itself, so deleting it here would undo
    // the update.
    for (int i = 0; i < count; ++i)
        if (entries[i].source.IsOpen() && !entries[i].placed)
            entries[i].source.Delete();
}
