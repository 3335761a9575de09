#include "app/NonEssentialFiles.h"

#include "app/resource.h"
#include "foundation/FileSystem.h"
#include "foundation/LogFile.h"
#include "foundation/MessageTable.h"
#include "foundation/WideString.h"

namespace {

int EqualsNoCase(const wchar_t* text, const wchar_t* other)
{
    WideString value(text);
    return value.CompareNoCase(other) == 0;
}

}  // namespace

int IsNonEssentialFile(const wchar_t* folderPath, const wchar_t* fileName)
{
    static const wchar_t* const wholeNames[] = {L"LICENSE", L"FUNDING.yml", L"AppIcon.icns", L"README", L"AUTHORS"};
    for (const wchar_t* name : wholeNames) {
        if (EqualsNoCase(fileName, name)) {
            return 1;
        }
    }
    const wchar_t* extension = ExtensionPart(fileName);
    if (EqualsNoCase(extension, L".md")) {
        return 1;
    }
    if (EqualsNoCase(extension, L".yml")) {
        WideString folder(folderPath);
        return folder.FindNoCase(L"\\.github\\") >= 0;
    }
    return 0;
}

int CountFile(const wchar_t* folderPath, const WIN32_FIND_DATAW* entry, void* userData)
{
    FileScan* scan = static_cast<FileScan*>(userData);
    if (!(entry->dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) && IsNonEssentialFile(folderPath, entry->cFileName)) {
        ++scan->count;
        scan->totalSize += entry->nFileSizeLow;
    }
    return 0;
}

int DeleteIfNonEssential(const wchar_t* folderPath, const WIN32_FIND_DATAW* entry, void* userData)
{
    DeletionScan* scan = static_cast<DeletionScan*>(userData);
    if ((entry->dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) || !IsNonEssentialFile(folderPath, entry->cFileName)) {
        return 0;
    }
    WideString path;
    path.Format(L"%s%s", folderPath, entry->cFileName);
    if (DeleteFileNow(path.Str())) {
        ++scan->removed;
        scan->log->Write(L"%s", scan->texts->Format(IDS_FILE_DELETED, path.Str()));
    }
    return 0;
}
