#include "app/AgentVersions.h"

#include "foundation/EntryHandle.h"
#include "foundation/FileSystem.h"
#include "foundation/PathName.h"

namespace
{

// The white space that scanf's "%u" skips before a number.
bool IsScanSpace(wchar_t ch)
{
    return ch == L' ' || ch == L'\t' || ch == L'\n' || ch == L'\v' || ch == L'\f' || ch == L'\r';
}

// One number of a version name: optional leading white space, then decimal
// digits only (no sign), with a value of at most 255. Leaves `text` behind it.
int ReadComponent(const wchar_t*& text, unsigned int& value)
{
    while (IsScanSpace(*text))
    {
        ++text;
    }
    if (*text < L'0' || *text > L'9')
    {
        return 0;
    }
    value = 0;
    while (*text >= L'0' && *text <= L'9')
    {
        value = value * 10 + static_cast<unsigned int>(*text - L'0');
        if (value > 255)
        {
            return 0;
        }
        ++text;
    }
    return 1;
}

}   // namespace

int ParseVersionName(const wchar_t* name, unsigned int* packed)
{
    if (!name || !packed)
    {
        return 0;
    }
    unsigned int major = 0, minor = 0, patch = 0;
    const wchar_t* text = name;
    if (!ReadComponent(text, major) || *text++ != L'.' || !ReadComponent(text, minor) || *text++ != L'.'
        || !ReadComponent(text, patch))
    {
        return 0;
    }
    *packed = (major << 16) | (minor << 8) | patch;
    return 1;
}

int CountVersion(const WIN32_FIND_DATAW* entry, void* userData)
{
    VersionScan* scan = static_cast<VersionScan*>(userData);
    unsigned int packed = 0;
    if (!(entry->dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) || !ParseVersionName(entry->cFileName, &packed))
    {
        return 1;
    }
    ++scan->count;
    if (packed > scan->latestPacked)
    {
        scan->latestPacked = packed;
        scan->latestName.Assign(entry->cFileName);
    }
    return 1;
}

int RemoveIfOlder(const WIN32_FIND_DATAW* entry, void* userData)
{
    RemovalScan* scan = static_cast<RemovalScan*>(userData);
    if (scan->stop && *scan->stop)
    {
        return 0;
    }
    unsigned int packed = 0;
    if (!(entry->dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) || !ParseVersionName(entry->cFileName, &packed)
        || packed >= scan->latestPacked)
    {
        return 1;
    }
    // The folder is opened through the agent folder's handle by its name
    // exactly as listed, without following a link.
    WideString path;
    EntryHandle folder;
    // It counts only when its name is gone from the agent folder afterwards:
    // a system may accept a deletion that then does not happen.
    LARGE_INTEGER id;
    if (JoinPath(path, scan->agentFolder, entry->cFileName)
        && folder.OpenListed(*scan->agent, *entry, EntryHandle::ForDeletion, nullptr, *scan->api)
        && folder.FileId(&id, *scan->api) && DeleteOpenedTree(folder, path.Str(), 1, 0)
        && EntryHandle::IsGoneFrom(*scan->agent, entry->cFileName, id, *scan->api))
    {
        ++scan->removed;
        if (scan->removedSoFar)
        {
            InterlockedExchange(scan->removedSoFar, static_cast<LONG>(scan->removed));
        }
    }
    return 1;
}
