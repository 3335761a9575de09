#include "app/NonEssentialFiles.h"

#include "app/resource.h"
#include "foundation/EntryHandle.h"
#include "foundation/FileSystem.h"
#include "store/LogFile.h"
#include "foundation/MessageTable.h"
#include "foundation/PathName.h"
#include "foundation/WideString.h"

int IsNonEssentialFile(const wchar_t* folderPath, const wchar_t* fileName)
{
    static const wchar_t* const wholeNames[] = {L"LICENSE", L"FUNDING.yml", L"AppIcon.icns", L"README", L"AUTHORS"};
    for (const wchar_t* name : wholeNames)
    {
        if (CompareTextNoCase(fileName, name) == 0)
        {
            return 1;
        }
    }
    const wchar_t* extension = ExtensionPart(fileName);
    if (CompareTextNoCase(extension, L".md") == 0)
    {
        return 1;
    }
    if (CompareTextNoCase(extension, L".yml") == 0)
    {
        return FindTextNoCase(folderPath, L"\\.github\\") >= 0;
    }
    return 0;
}

int CountFile(const wchar_t* folderPath, const WIN32_FIND_DATAW* entry, void* userData)
{
    FileScan* scan = static_cast<FileScan*>(userData);
    if (!(entry->dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) && IsNonEssentialFile(folderPath, entry->cFileName)
        && !HoldsReservedCharacter(entry->cFileName))
    {
        ++scan->count;
        scan->totalSize += entry->nFileSizeLow;
    }
    return 0;
}

int DeleteIfNonEssential(const wchar_t* folderPath, const WIN32_FIND_DATAW* entry, void* userData)
{
    DeletionScan* scan = static_cast<DeletionScan*>(userData);
    // Between this walk's lines another instance may take its turn at the log.
    scan->log->LetOthersIn();
    if (scan->stop && *scan->stop)
    {
        return WalkStop;
    }
    if ((entry->dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) || !IsNonEssentialFile(folderPath, entry->cFileName))
    {
        return 0;
    }
    // Opened through the walk's handle of its folder, by its name as listed
    // and without following a link; the path serves the log line. Nobody
    // else may hold the file meanwhile: one that another program holds is
    // left alone, not marked for a deletion that would come later, uncounted
    // and unlogged.
    EntryHandle file;
    if (!OpenWalkedFile(entry, file))
    {
        return 0;
    }
    // The line goes first, whole, so that at no moment (not even when the
    // process is ended) the file can be gone without it; the mark follows.
    // The log's lock stays held until the line is known to stay or is taken
    // back, so no other instance appends behind a line that may go again.
    // When the log cannot take the line the file still goes: on a full disk,
    // freeing space is what the user wants.
    WideString path;
    WideString line;
    LogLine where;
    if (!JoinPath(path, folderPath, entry->cFileName))
    {
        return 0;
    }
    scan->texts->FormatInto(line, IDS_FILE_DELETED, path.Str());
    const int logged = scan->log->AppendLine(line.Str(), &where);
    const int marked = file.MarkForDeletion();
    file.Close();
    // Only a file whose name is gone counts: a system may accept the mark and
    // then keep the file.
    const int gone = marked && IsWalkedFileGone(entry);
    if (logged && gone)
    {
        scan->log->KeepLine(where);
    }
    else if (logged)
    {
        scan->log->TakeBack(where);
    }
    if (!gone)
    {
        return 0;
    }
    ++scan->removed;
    if (scan->removedSoFar)
    {
        InterlockedExchange(scan->removedSoFar, static_cast<LONG>(scan->removed));
    }
    return 0;
}
