#include "update/UpdateInstall.h"

#include <new>

#include "foundation/FileSystem.h"
#include "foundation/WideString.h"
#include "foundation/PathName.h"
#include "foundation/VersionInfo.h"

UpdateInstall::UpdateInstall() : entries(nullptr), count(0) {}

UpdateInstall::~UpdateInstall()
{
    if (!entries)
        return;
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
    if (lstrlenW(base) + lstrlenW(suffix) + extension.Length() >= MAX_PATH)
        return 0;
    lstrcpyW(out, base);
    lstrcatW(out, suffix);
    lstrcatW(out, extension.Str() ? extension.Str() : L"");
    return 1;
}

UpdateInstall::Entry* UpdateInstall::Find(const wchar_t* target)
{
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
        Entry& spare = entries[count++];
        spare.target[0] = 0;
        spare.old[0] = 0;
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

int UpdateInstall::IsRunningProgram(const Entry& entry)
{
    wchar_t own[MAX_PATH];
    return entry.target[0] && GetModuleFilePath(nullptr, own) && CompareTextNoCase(own, entry.target) == 0;
}

int UpdateInstall::Stage()
{
    for (int i = 0; i < count; ++i)
    {
        Entry& entry = entries[i];
        if (!entry.target[0] || !entry.source.IsOpen())
            continue;
        wchar_t staged[MAX_PATH];
        if (!WorkingName(entry.target, L"_new", staged))
            return 0;
        if (CompareTextNoCase(entry.source.Path(), staged) == 0)
            continue;   // downloaded beside its target already
        // A working name that another file of the update has would lose it.
        if (Find(staged))
            return 0;
        if (!CreateFolderPath(entry.target, 1) || !HeldFile::RemoveEntry(staged))
            return 0;
        if (!entry.source.Rename(staged)
            && (GetLastError() != ERROR_NOT_SAME_DEVICE || !entry.source.MoveByCopy(staged)))
            return 0;
    }
    return 1;
}

int UpdateInstall::SetAside()
{
    // The running program goes last, so it is missing only while it is
    // swapped.
    for (int pass = 0; pass < 2; ++pass)
        if (!SetAside(pass == 1))
            return 0;
    return 1;
}

int UpdateInstall::SetAside(int program)
{
    for (int i = 0; i < count; ++i)
    {
        Entry& entry = entries[i];
        if (!entry.target[0] || entry.setAside || IsRunningProgram(entry) != program)
            continue;
        if (GetFileAttributesW(entry.target) == INVALID_FILE_ATTRIBUTES
            && (GetLastError() == ERROR_FILE_NOT_FOUND || GetLastError() == ERROR_PATH_NOT_FOUND))
            continue;   // a file the update adds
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
    // The running program first; every file is beside its target by now,
    // so each is one rename.
    for (int pass = 0; pass < 2; ++pass)
        for (int i = 0; i < count; ++i)
        {
            Entry& entry = entries[i];
            if (!entry.target[0] || !entry.source.IsOpen() || entry.placed || IsRunningProgram(entry) != (pass == 0))
                continue;
            if (!entry.source.Rename(entry.target))
                return 0;
            entry.placed = 1;
        }
    return 1;
}

void UpdateInstall::RollBack()
{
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
    for (int i = 0; i < count; ++i)
        if (entries[i].source.IsOpen() && !entries[i].placed)
            entries[i].source.Delete();
}
