#include "app/AgentVersions.h"

#include <stdio.h>

#include "foundation/FileSystem.h"

int ParseVersionName(const wchar_t* name, unsigned int* packed)
{
    unsigned int major = 0, minor = 0, patch = 0;
    if (swscanf(name, L"%u.%u.%u", &major, &minor, &patch) != 3) {
        return 0;
    }
    *packed = ((major & 0xFF) << 16) | ((minor & 0xFF) << 8) | (patch & 0xFF);
    return 1;
}

int CountVersion(const WIN32_FIND_DATAW* entry, void* userData)
{
    VersionScan* scan = static_cast<VersionScan*>(userData);
    unsigned int packed = 0;
    if (!(entry->dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) || !ParseVersionName(entry->cFileName, &packed)) {
        return 1;
    }
    ++scan->count;
    if (packed > scan->latestPacked) {
        scan->latestPacked = packed;
        scan->latestName.Assign(entry->cFileName);
    }
    return 1;
}

int RemoveIfOlder(const WIN32_FIND_DATAW* entry, void* userData)
{
    RemovalScan* scan = static_cast<RemovalScan*>(userData);
    unsigned int packed = 0;
    if (!(entry->dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) || !ParseVersionName(entry->cFileName, &packed)
        || packed >= scan->latestPacked) {
        return 1;
    }
    WideString path;
    path.Format(L"%s\\%s", scan->agentFolder, entry->cFileName);
    if (DeleteFolderTree(path.Str(), 1, 0)) {
        ++scan->removed;
    }
    return 1;
}
