#include "update/UpdateInstall.h"

#include <new>

#include "foundation/EntryHandle.h"
#include "foundation/FileSystem.h"
#include "foundation/WideString.h"
#include "foundation/PathName.h"
#include "foundation/VersionInfo.h"
#include "update/HeldFile.h"

UpdateInstall::UpdateInstall() : entries(nullptr), count(0)
{
    journal[0] = 0;
}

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

int UpdateInstall::IsRunningProgram(const Entry& entry)
{
    wchar_t own[MAX_PATH];
    return entry.target[0] && GetModuleFilePath(nullptr, own) && CompareTextNoCase(own, entry.target) == 0;
}

namespace
{

const DWORD MaxJournalBytes = 1024 * 1024;

// The record of a swap in progress, beside the running program: the name
// of every target, relative to the program's folder, one a line.
int JournalPath(const wchar_t* programFolder, wchar_t* out)
{
    wchar_t own[MAX_PATH];
    if (!programFolder || !GetModuleFilePath(nullptr, own))
        return 0;
    wchar_t* name = FileNamePart(own);
    CutExtension(name, 3);
    WideString path;
    if (!*name || !path.Format(L"%s%s_swap.txt", programFolder, name) || path.Length() >= MAX_PATH)
        return 0;
    lstrcpyW(out, path.Str());
    return 1;
}

// A name below the folder made of plain names only.
int IsPlainRelativePath(const wchar_t* relative)
{
    WideString part;
    const wchar_t* start = relative;
    for (const wchar_t* p = relative;; ++p)
        if (*p == L'\\' || !*p)
        {
            if (!part.AssignN(start, static_cast<int>(p - start)) || !IsPlainFileName(part.Str(), MAX_PATH))
                return 0;
            if (!*p)
                return 1;
            start = p + 1;
        }
}

// Puts right what a swap that was cut short left of one target. Before the
// running program was placed (its staged file is still there) the swap is
// undone: the staged file goes and a missing target gets its set-aside file
// back. After, it is completed: a missing target gets its staged file, else
// its set-aside one, and a staged file left beside a target goes.
void Recover(const wchar_t* programFolder, const wchar_t* relative, int complete)
{
    WideString target;
    wchar_t staged[MAX_PATH];
    wchar_t old[MAX_PATH];
    if (!IsPlainRelativePath(relative) || !target.Format(L"%s%s", programFolder, relative)
        || target.Length() >= MAX_PATH || !UpdateInstall::WorkingName(target.Str(), L"_new", staged)
        || !UpdateInstall::WorkingName(target.Str(), L"_old", old))
        return;
    const int missing =
        GetFileAttributesW(target.Str()) == INVALID_FILE_ATTRIBUTES && GetLastError() == ERROR_FILE_NOT_FOUND;
    HeldFile file;
    if (complete && missing && file.Open(staged) && file.Rename(target.Str()))
        return;
    file.Close();
    EntryHandle::RemoveEntry(staged, 1);
    if (missing && file.Open(old))
        file.Rename(target.Str());
}

// Whether the running program's staged file is still beside it.
int ProgramIsStaged(const wchar_t* programFolder)
{
    wchar_t own[MAX_PATH];
    wchar_t staged[MAX_PATH];
    WideString path;
    return GetModuleFilePath(nullptr, own) && path.Format(L"%s%s", programFolder, FileNamePart(own))
        && path.Length() < MAX_PATH && UpdateInstall::WorkingName(path.Str(), L"_new", staged)
        && GetFileAttributesW(staged) != INVALID_FILE_ATTRIBUTES;
}

}   // namespace

void UpdateInstall::CompleteCutShort(const wchar_t* programFolder)
{
    wchar_t path[MAX_PATH];
    HeldFile journal;
    if (!JournalPath(programFolder, path) || !journal.Open(path))
        return;
    LARGE_INTEGER size;
    if (GetFileSizeEx(journal.Handle(), &size) && size.QuadPart > 0 && size.QuadPart <= MaxJournalBytes)
    {
        const DWORD bytes = static_cast<DWORD>(size.QuadPart);
        wchar_t* text = static_cast<wchar_t*>(HeapAlloc(GetProcessHeap(), 0, bytes + sizeof(wchar_t)));
        DWORD read = 0;
        if (text && ReadFile(journal.Handle(), text, bytes, &read, nullptr) && read == bytes)
        {
            text[bytes / sizeof(wchar_t)] = 0;
            const int complete = !ProgramIsStaged(programFolder);
            for (wchar_t* line = text; *line;)
            {
                wchar_t* end = line;
                while (*end && *end != L'\n')
                    ++end;
                const wchar_t next = *end;
                *end = 0;
                if (end > line && end[-1] == L'\r')
                    end[-1] = 0;
                Recover(programFolder, line, complete);
                if (!next)
                    break;
                line = end + 1;
            }
        }
        if (text)
            HeapFree(GetProcessHeap(), 0, text);
    }
    journal.Delete();
}

int UpdateInstall::WriteJournal(const wchar_t* programFolder)
{
    if (!JournalPath(programFolder, journal) || !EntryHandle::RemoveEntry(journal, 1))
        return 0;
    const int folderLength = lstrlenW(programFolder);
    WideString text;
    for (int i = 0; i < count; ++i)
    {
        const wchar_t* target = entries[i].target;
        if (!target[0])
            continue;
        WideString folder;
        if (lstrlenW(target) <= folderLength || !folder.AssignN(target, folderLength)
            || CompareTextNoCase(folder.Str(), programFolder) != 0 || !text.Append(target + folderLength)
            || !text.Append(L"\r\n"))
            return 0;
    }
    HANDLE file = CreateFileW(journal, GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return 0;
    const DWORD bytes = static_cast<DWORD>(text.Length() * sizeof(wchar_t));
    DWORD written = 0;
    const int ok = (bytes == 0 || WriteFile(file, text.Str(), bytes, &written, nullptr)) && written == bytes
        && FlushFileBuffers(file);
    CloseHandle(file);
    return ok;
}

void UpdateInstall::EndJournal()
{
    if (journal[0])
        EntryHandle::RemoveEntry(journal, 1);
    journal[0] = 0;
}

int UpdateInstall::Stage(const wchar_t* programFolder)
{
    if (!programFolder || !WriteJournal(programFolder))
        return 0;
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
        if (!CreateFolderPath(entry.target, 1) || !EntryHandle::RemoveEntry(staged, 1))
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
        if (!entry.current.Open(entry.target) || !EntryHandle::RemoveEntry(entry.old, 1)
            || !entry.current.Rename(entry.old))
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

void UpdateInstall::Finish()
{
    EndJournal();
}

void UpdateInstall::RollBack()
{
    for (int i = count - 1; i >= 0; --i)
    {
        Entry& entry = entries[i];
        if (entry.placed && entry.source.Delete())
            entry.placed = 0;
    }
    int whole = 1;
    for (int i = count - 1; i >= 0; --i)
    {
        Entry& entry = entries[i];
        if (entry.setAside && entry.current.Rename(entry.target))
            entry.setAside = 0;
        whole = whole && !entry.setAside && !entry.placed;
    }
    // What could not be given back stays recorded for the next start.
    if (whole)
        EndJournal();
}

void UpdateInstall::DeleteSources()
{
    // After Replace, a placed source is the installed file itself, so deleting it here would undo
    // the update.
    for (int i = 0; i < count; ++i)
        if (entries[i].source.IsOpen() && !entries[i].placed)
            entries[i].source.Delete();
}
