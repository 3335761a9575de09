// CrashFiles: the names of a crash's two files, the debug report and the
// minidump, and their life on disk. Each has a name beside the program and
// one in the temporary folder; the file is created afresh (whatever had its
// name goes first, a link as a link, and the create-new open never writes
// into what was there), goes with its handle until it is whole, and is kept
// only then.
//
// After the fault only what was prepared runs: the names are made at
// Prepare; creating, keeping and forgetting a file use the stack and direct
// system calls only.
#pragma once

#include <windows.h>

#include "foundation/KernelHandle.h"
#include "foundation/WideString.h"

class CrashFiles
{
public:
    enum Kind
    {
        ReportText = 0,   // "_Debug.txt"
        MiniDump = 1      // "_Debug.dmp"
    };
    enum
    {
        NameLength = 800   // room for one crash file name
    };

    CrashFiles();

    CrashFiles(const CrashFiles&) = delete;
    CrashFiles& operator=(const CrashFiles&) = delete;

    // Makes the names of both kinds for this program and the temporary
    // folder. A program path that does not fit is no path, and a name that
    // does not fit is left out.
    void Prepare();

    // The crash file names for a program at `programPath` (null or empty:
    // "MiniDump") with the temporary folder `tempFolder` (ending in a
    // backslash): `primary` beside the program, `fallback` in the temporary
    // folder, both the program's name without its extension followed by
    // `suffix` ("_Debug.txt", "_Debug.dmp"). Only the file name's extension is
    // replaced, never a dot inside a folder name.
    static void Names(const wchar_t* programPath, const wchar_t* tempFolder, const wchar_t* suffix, WideString& primary,
                      WideString& fallback);

    // Creates the file `path` afresh for reading and writing: whatever entry
    // has that name is removed first as itself (a read-only file, being
    // someone's, stays), then the file is created with a create-new open, so
    // nothing that was there is ever written. Null when that fails.
    static HANDLE CreateFresh(const wchar_t* path);

    // Creates the file of `kind` beside the program, else in the temporary
    // folder, marked to go with its last handle (also when the process is
    // ended from outside while it is written). `used` receives the name
    // created, else the last name tried (null when there was none). Null
    // when neither could be created.
    HANDLE Create(Kind kind, const wchar_t*& used);
    // Ends the file of `kind` created at `path` and open as `file`: written
    // whole (`written` 1 and not empty), it stays when its handle closes;
    // else it goes, and where the system refused its mark it is removed by
    // name. 1 when it was whole. `file` is closed either way.
    int Finish(Kind kind, KernelHandle& file, int written, const wchar_t* path);
    // The file of `kind` at `path` was not written whole: where the system
    // refused its mark it is removed by name. Where the mark was taken it has
    // gone with its handle already, and removing by name again could reach
    // an entry put there since.
    void Forget(Kind kind, const wchar_t* path);

private:
    wchar_t names[2][2][NameLength];   // [kind][beside the program, in the temporary folder]
    int marked[2];                     // the last file of each kind was marked to go with its handle
};
