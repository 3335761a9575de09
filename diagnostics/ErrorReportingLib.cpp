/*
 * Binds one system function at construction, so that a later registration is a single call through
 * the kept pointer.
 */
#include "diagnostics/ErrorReportingLib.h"

namespace
{
const int WerRegFileTypeOther = 2;
const DWORD WerFileAnonymousData = 2;
}

ErrorReportingLib::ErrorReportingLib() : kernel32(), werRegisterFile(nullptr), lastResult(S_OK)
{
    if (kernel32.Load(L"kernel32.dll"))
        werRegisterFile = kernel32.GetFunction<WerRegisterFileFunction>("WerRegisterFile");
}

ErrorReportingLib::~ErrorReportingLib() = default;

int ErrorReportingLib::RegisterFile(const wchar_t* path)
{
    // Leaves lastResult as it was, so S_OK there does not prove a registration.
    if (!werRegisterFile || !path)
        return 0;
    lastResult = werRegisterFile(path, WerRegFileTypeOther, WerFileAnonymousData);
    // Other success codes count too: S_FALSE (1) gives 1.
    return lastResult >= 0 ? 1 : 0;
}
