// The agent's version folders: names of three dot-separated numbers directly
// inside the Agent versions folder, compared by their packed value.
#pragma once

#include <windows.h>

#include "foundation/WideString.h"

class EntryHandle;
class OptionalApi;

struct VersionScan
{
    unsigned int count = 0;          // version folders seen
    WideString latestName;           // name of the latest one, empty if none
    unsigned int latestPacked = 0;   // its packed version
};

struct RemovalScan
{
    unsigned int removed = 0;        // folders deleted completely
    unsigned int latestPacked = 0;   // from the counting pass; this and equal ones stay
    const wchar_t* agentFolder = nullptr;
    EntryHandle* agent = nullptr;   // the agent folder, open for listing
    OptionalApi* api = nullptr;
    volatile LONG* removedSoFar = nullptr;   // optional: `removed`, for another thread to read
    volatile LONG* stop = nullptr;           // optional: non-zero stops the listing before the next folder
};

// Parses "major.minor.patch": three decimal numbers of 0 to 255 separated by
// dots, each optionally preceded by white space; whatever follows the third
// number is ignored (1.2.3-beta is 1.2.3). A sign or a number above 255 makes
// the name no version. 1 with the packed value in `packed`, else 0.
int ParseVersionName(const wchar_t* name, unsigned int* packed);

// Callbacks of the flat folder listing; both answer 1 (go on), the removal
// 0 once `stop` is set. A folder counts as removed only when its name is
// gone from the agent folder afterwards.
int CountVersion(const WIN32_FIND_DATAW* entry, void* scan);
int RemoveIfOlder(const WIN32_FIND_DATAW* entry, void* scan);
