/*
 * Unpacks a whole archive into a folder through the Info-ZIP library, with callbacks that answer
 * it without showing or asking the user anything.
 */
#include "update/ZipExtractor.h"

#include <windows.h>

#include "windll/structs.h"

extern "C" int WINAPI Wiz_SingleEntryUnzip(int ifnc, char** ifnv, int xfnc, char** xfnv, LPDCL lpDCL,
                                           LPUSERFUNCTIONS lpUserFunc);

namespace
{

// Reports the text as fully taken while dropping it.
int WINAPI DiscardText(LPSTR text, unsigned long size)
{
    return static_cast<int>(size);
}

int WINAPI AnswerReplace(LPSTR name, unsigned size)
{
    return 1;
}

int WINAPI AnswerPassword(LPSTR buffer, int size, LPCSTR prompt, LPCSTR entry)
{
    return 1;
}

void WINAPI IgnoreEntry(z_uint8 uncompressed, z_uint8 compressed, unsigned factor, unsigned month, unsigned day,
                        unsigned year, unsigned hour, unsigned minute, char c, LPCSTR name, LPCSTR method,
                        unsigned long crc, char encrypted)
{
}

}   // namespace

int UnzipToFolder(const char* zipPath, const char* folder)
{
    if (!zipPath || !folder)
        return 0;
    char archive[MAX_PATH];
    char target[MAX_PATH];
    // Checked before the copies below, which have no limit of their own. The copies are needed
    // because the options take writable strings.
    if (lstrlenA(zipPath) >= MAX_PATH || lstrlenA(folder) >= MAX_PATH)
        return 0;
    lstrcpyA(archive, zipPath);
    lstrcpyA(target, folder);

    DCL options;
    ZeroMemory(&options, sizeof(options));
    // Tells the library which layout of the structure it is given.
    options.StructVersID = UZ_DCL_STRUCTVER;
    options.ndflag = 1;   // keep the folders, skip "../" and absolute parts
    options.noflag = 1;   // overwrite without asking
    options.lpszZipFN = archive;
    options.lpszExtractDir = target;

    USERFUNCTIONS callbacks;
    // Zeroed so that callbacks not set here are null.
    ZeroMemory(&callbacks, sizeof(callbacks));
    callbacks.print = DiscardText;
    callbacks.replace = AnswerReplace;
    callbacks.password = AnswerPassword;
    callbacks.SendApplicationMessage = IgnoreEntry;
    // Empty name lists mean no filter, so every entry is selected. The library's 0 for success
    // becomes 1 here, and its warnings count as failure too.
    return Wiz_SingleEntryUnzip(0, nullptr, 0, nullptr, &options, &callbacks) == 0;
}
