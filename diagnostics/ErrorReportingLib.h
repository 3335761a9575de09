// ErrorReportingLib: registers files with Windows Error Reporting, so that
// they travel with the system's own report of a crash.
#pragma once

#include <windows.h>

#include "foundation/DynamicLibrary.h"

class ErrorReportingLib
{
public:
    // Looks the system function up now: a crash may come while another
    // thread holds the loader's lock, which a lookup then would wait for.
    ErrorReportingLib();
    ~ErrorReportingLib();

    ErrorReportingLib(const ErrorReportingLib&) = delete;
    ErrorReportingLib& operator=(const ErrorReportingLib&) = delete;

    // Registers `path` as a file of type "other" with anonymous data. 1 when
    // the system accepted it; 0 when the function is missing (before Vista)
    // or refuses.
    int RegisterFile(const wchar_t* path);
    // The result of the last call of the system function (S_OK before any).
    HRESULT LastResult() const { return lastResult; }

private:
    // Written out: the tool chain's werapi.h, which declares it, does not
    // compile on its own (it uses HREPORT and a buffer size it never defines).
    typedef HRESULT(WINAPI* WerRegisterFileFunction)(PCWSTR, int, DWORD);

    DynamicLibrary kernel32;
    WerRegisterFileFunction werRegisterFile;
    HRESULT lastResult;
};
