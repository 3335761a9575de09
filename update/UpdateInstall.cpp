#include "update/UpdateInstall.h"

#include "foundation/FileSystem.h"
#include "foundation/WideString.h"
#include "foundation/PathName.h"

UpdateInstall::UpdateInstall() : entries(nullptr), count(0)
{
}

UpdateInstall::~UpdateInstall()
{
    if (entries)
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
        if (CompareTextNoCase(entries[i].target, target) == 0)
            return &entries[i];
    return nullptr;
}

int UpdateInstall::Add(const wchar_t* source, const wchar_t* target)
{
    if (!target || lstrlenW(target) >= MAX_PATH || (source && lstrlenW(source) >= MAX_PATH))
        return 0;
    if (!entries)
    {
        entries = static_cast<Entry*>(HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, sizeof(Entry) * MaxEntries));
        if (!entries)
            return 0;
    }
    Entry* entry = Find(target);
    if (entry && source && entry->source[0])
    {
        // Keep the earlier source listed so that it is deleted too.
        if (count >= MaxEntries)
            return 0;
        Entry& spare = entries[count++];
        lstrcpyW(spare.source, entry->source);
        spare.target[0] = 0;
        spare.old[0] = 0;
    }
    if (!entry)
    {
        if (count >= MaxEntries)
            return 0;
        entry = &entries[count++];
        lstrcpyW(entry->target, target);
        entry->source[0] = 0;
        if (!WorkingName(target, L"_old", entry->old))
        {
            --count;
            return 0;
        }
    }
    if (source)
        lstrcpyW(entry->source, source);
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
        DWORD attributes = GetFileAttributesW(entry.target);
        if (attributes == INVALID_FILE_ATTRIBUTES)
            continue;   // a file the update adds
        if (attributes & FILE_ATTRIBUTE_DIRECTORY)
            return 0;
        if (GetFileAttributesW(entry.old) != INVALID_FILE_ATTRIBUTES && !DeleteFileNow(entry.old))
            return 0;
        if (!MoveFileW(entry.target, entry.old))
            return 0;
        entry.setAside = 1;
    }
    return 1;
}

int UpdateInstall::Replace()
{
    for (int i = 0; i < count; ++i)
    {
        Entry& entry = entries[i];
        if (!entry.target[0] || !entry.source[0])
            continue;
        if (!CreateFolderPath(entry.target, 1))
            return 0;
        if (!MoveFileExW(entry.source, entry.target, MOVEFILE_COPY_ALLOWED | MOVEFILE_WRITE_THROUGH))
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
        if (entry.placed)
        {
            DeleteFileNow(entry.target);
            entry.placed = 0;
        }
    }
    for (int i = count - 1; i >= 0; --i)
    {
        Entry& entry = entries[i];
        if (entry.setAside && MoveFileW(entry.old, entry.target))
            entry.setAside = 0;
    }
}

void UpdateInstall::DeleteSources()
{
    for (int i = 0; i < count; ++i)
        if (entries[i].source[0] && GetFileAttributesW(entries[i].source) != INVALID_FILE_ATTRIBUTES)
            DeleteFileNow(entries[i].source);
}
