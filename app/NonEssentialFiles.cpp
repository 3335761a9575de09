#include "app/NonEssentialFiles.h"

#include "app/resource.h"
#include "foundation/FileSystem.h"
#include "foundation/LogFile.h"
#include "foundation/MessageTable.h"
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
    if (!(entry->dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) && IsNonEssentialFile(folderPath, entry->cFileName))
    {
        ++scan->count;
        scan->totalSize += entry->nFileSizeLow;
    }
    return 0;
}

int DeleteIfNonEssential(const wchar_t* folderPath, const WIN32_FIND_DATAW* entry, void* userData)
{
    DeletionScan* scan = static_cast<DeletionScan*>(userData);
    if ((entry->dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) || !IsNonEssentialFile(folderPath, entry->cFileName))
    {
        return 0;
    }
    // Deleted through the walk's handle of its folder, so no path is resolved
    // again; the path serves the log line.
    if (DeleteWalkedFile(entry))
    {
        ++scan->removed;
        WideString path;
        WideString line;
        path.Format(L"%s%s", folderPath, entry->cFileName);
        scan->texts->FormatInto(line, IDS_FILE_DELETED, path.Str());
        scan->log->Write(L"%s", line.Str());
    }
    return 0;
}
