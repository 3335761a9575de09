// Files below the Agent versions folder that the agent does not need to run.
#pragma once

#include <windows.h>

class LogFile;
class MessageTable;

struct FileScan
{
    unsigned int count = 0;
    unsigned int totalSize = 0;   // low 32 bits of each size; wraps past 4 GiB
};

struct DeletionScan
{
    unsigned int removed = 0;
    LogFile* log = nullptr;
    MessageTable* texts = nullptr;           // for the log line's text
    volatile LONG* removedSoFar = nullptr;   // optional: `removed`, for another thread to read
    volatile LONG* stop = nullptr;           // optional: non-zero stops the walk after the current file
};

// 1 when `fileName`, lying in `folderPath` (which ends with a backslash), is
// one of the files the agent can do without.
int IsNonEssentialFile(const wchar_t* folderPath, const wchar_t* fileName);

// Callbacks of the recursive folder walk; both answer 0 (go on) for every
// entry, so the whole tree is visited. A name that no file of Windows can
// have (a reserved character, which only a foreign file system lists) is
// not counted: it cannot be opened, so it is never deleted either. The
// deletion stops the walk when `stop` is set; a log that cannot take a line
// does not stop it.
int CountFile(const wchar_t* folderPath, const WIN32_FIND_DATAW* entry, void* scan);
int DeleteIfNonEssential(const wchar_t* folderPath, const WIN32_FIND_DATAW* entry, void* scan);
