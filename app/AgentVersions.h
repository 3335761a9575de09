// The agent's version folders: names of three dot-separated numbers directly
// inside the Agent versions folder, compared by their packed value.
#pragma once

#include <windows.h>

#include "foundation/WideString.h"

struct VersionScan
{
    unsigned int count = 0;         // version folders seen
    WideString latestName;          // name of the latest one, empty if none
    unsigned int latestPacked = 0;  // its packed version
};

struct RemovalScan
{
    unsigned int removed = 0;       // folders deleted completely
    unsigned int latestPacked = 0;  // from the counting pass; this and equal ones stay
    const wchar_t* agentFolder = nullptr;
};

// Parses "major.minor.patch" as scanf's "%u.%u.%u" does; 1 when all three
// numbers were read, with the packed value (low 8 bits of each) in `packed`.
int ParseVersionName(const wchar_t* name, unsigned int* packed);

// Callbacks of the flat folder listing; both always answer 1 (go on).
int CountVersion(const WIN32_FIND_DATAW* entry, void* scan);
int RemoveIfOlder(const WIN32_FIND_DATAW* entry, void* scan);
