/*
 * Forwards calls to system functions that are found at run time, and gives a fixed answer when one
 * cannot be found. Each wrapper follows the same path: Resolve loads the library if necessary and
 * fills the cached pointer, then the wrapper calls through that pointer with its arguments
 * unchanged. The libraries and pointers are members, so the work of one call serves the later ones
 * on the same object. Nothing is loaded until a wrapper needs it.
 */
#include "foundation/OptionalApi.h"

namespace
{
// Bare file names without a path, so the system's library search order decides which file is
// loaded.
const wchar_t Kernel32Name[] = L"kernel32.dll";
const wchar_t ShlwapiName[] = L"shlwapi.dll";
const wchar_t NtdllName[] = L"ntdll.dll";
const wchar_t Ole32Name[] = L"ole32.dll";
const wchar_t Comctl32Name[] = L"comctl32.dll";

// A language identifier holds the primary language in its low 10 bits and the sublanguage above
// them; 9 is English with sublanguage 0.
const LANGID EnglishNeutral = 9;
// The cast is needed because the value does not fit a positive 32-bit LONG. As an NTSTATUS it is
// negative, so NT_SUCCESS is false for both constants.
const NTSTATUS StatusUnsuccessful = static_cast<NTSTATUS>(0xC0000001L);
const NTSTATUS StatusNotImplemented = static_cast<NTSTATUS>(0xC0000002L);
}

// Null means "not found yet" to Resolve, so every pointer has to start as null; an uninitialised
// one would be called as if it were a function.
OptionalApi::OptionalApi()
    : getUserDefaultUILanguage(nullptr), getSystemDefaultUILanguage(nullptr), isWow64Process(nullptr),
      isWow64Process2(nullptr), getProcessTimes(nullptr), pathMatchSpecW(nullptr), ntQuerySystemInformation(nullptr),
      wineGetVersion(nullptr), ntCreateFile(nullptr), rtlNtStatusToDosError(nullptr), ntQueryInformationFile(nullptr),
      coInitializeSecurity(nullptr), coSetProxyBlanket(nullptr), loadIconMetric(nullptr), drawShadowText(nullptr)
{
}

// The libraries are members; they are released in the reverse order of their
// declaration when the object goes.
OptionalApi::~OptionalApi() {}

// Callers cannot tell the fallback from a real answer, and need not: 9 is a usable language
// identifier.
LANGID OptionalApi::GetUserDefaultUILanguage()
{
    if (!Resolve(kernel32, Kernel32Name, "GetUserDefaultUILanguage", getUserDefaultUILanguage))
        return EnglishNeutral;
    return getUserDefaultUILanguage();
}

LANGID OptionalApi::GetSystemDefaultUILanguage()
{
    if (!Resolve(kernel32, Kernel32Name, "GetSystemDefaultUILanguage", getSystemDefaultUILanguage))
        return EnglishNeutral;
    return getSystemDefaultUILanguage();
}

// FALSE also stands for a failed call, so `isWow64` may be read only after a nonzero result.
BOOL OptionalApi::IsWow64Process(HANDLE process, PBOOL isWow64)
{
    if (!Resolve(kernel32, Kernel32Name, "IsWow64Process", isWow64Process))
        return FALSE;
    return isWow64Process(process, isWow64);
}

// A FALSE answer leaves both machine values unset; a caller can then fall back to IsWow64Process.
BOOL OptionalApi::IsWow64Process2(HANDLE process, USHORT* processMachine, USHORT* nativeMachine)
{
    if (!Resolve(kernel32, Kernel32Name, "IsWow64Process2", isWow64Process2))
        return FALSE;
    return isWow64Process2(process, processMachine, nativeMachine);
}

BOOL OptionalApi::GetProcessTimes(HANDLE process, LPFILETIME creation, LPFILETIME exit, LPFILETIME kernel,
                                  LPFILETIME user)
{
    if (!Resolve(kernel32, Kernel32Name, "GetProcessTimes", getProcessTimes))
        return FALSE;
    return getProcessTimes(process, creation, exit, kernel, user);
}

// A missing function reads as "does not match", the same as a real mismatch.
BOOL OptionalApi::PathMatchSpecW(LPCWSTR file, LPCWSTR spec)
{
    if (!Resolve(shlwapi, ShlwapiName, "PathMatchSpecW", pathMatchSpecW))
        return FALSE;
    return pathMatchSpecW(file, spec);
}

// The answer for a missing function is a general failure code, unlike the file functions below,
// which answer "not implemented".
NTSTATUS OptionalApi::NtQuerySystemInformation(SYSTEM_INFORMATION_CLASS informationClass, PVOID buffer, ULONG length,
                                               PULONG returnLength)
{
    if (!Resolve(ntdll, NtdllName, "NtQuerySystemInformation", ntQuerySystemInformation))
        return StatusUnsuccessful;
    return ntQuerySystemInformation(informationClass, buffer, length, returnLength);
}

// Wine's ntdll exports this function and that of Windows does not, so null normally means real
// Windows. The returned text belongs to the library and must not be freed.
const char* OptionalApi::wine_get_version()
{
    if (!Resolve(ntdll, NtdllName, "wine_get_version", wineGetVersion))
        return nullptr;
    return wineGetVersion();
}

// The distinct status lets a caller tell a missing function from most failures to open the file.
// `handle` is not written in that case.
NTSTATUS OptionalApi::NtCreateFile(PHANDLE handle, ACCESS_MASK access, POBJECT_ATTRIBUTES attributes,
                                   PIO_STATUS_BLOCK status, PLARGE_INTEGER allocationSize, ULONG fileAttributes,
                                   ULONG shareAccess, ULONG disposition, ULONG options, PVOID eaBuffer, ULONG eaLength)
{
    if (!Resolve(ntdll, NtdllName, "NtCreateFile", ntCreateFile))
        return StatusNotImplemented;
    return ntCreateFile(handle, access, attributes, status, allocationSize, fileAttributes, shareAccess, disposition,
                        options, eaBuffer, eaLength);
}

// The fallback is the same code that the real function returns for a status it has no mapping for,
// so callers need one test for both.
ULONG OptionalApi::RtlNtStatusToDosError(NTSTATUS status)
{
    if (!Resolve(ntdll, NtdllName, "RtlNtStatusToDosError", rtlNtStatusToDosError))
        return ERROR_MR_MID_NOT_FOUND;
    return rtlNtStatusToDosError(status);
}

NTSTATUS OptionalApi::NtQueryInformationFile(HANDLE handle, PIO_STATUS_BLOCK status, PVOID buffer, ULONG length,
                                             FILE_INFORMATION_CLASS informationClass)
{
    if (!Resolve(ntdll, NtdllName, "NtQueryInformationFile", ntQueryInformationFile))
        return StatusNotImplemented;
    return ntQueryInformationFile(handle, status, buffer, length, informationClass);
}

// COM allows this once per process, and only before it has set the security itself, so a failure
// can also mean that the call came too late.
HRESULT OptionalApi::CoInitializeSecurity(PSECURITY_DESCRIPTOR securityDescriptor, LONG authServiceCount,
                                          SOLE_AUTHENTICATION_SERVICE* authServices, void* reserved1, DWORD authnLevel,
                                          DWORD impLevel, void* authList, DWORD capabilities, void* reserved3)
{
    if (!Resolve(ole32, Ole32Name, "CoInitializeSecurity", coInitializeSecurity))
        return E_FAIL;
    return coInitializeSecurity(securityDescriptor, authServiceCount, authServices, reserved1, authnLevel, impLevel,
                                authList, capabilities, reserved3);
}

HRESULT OptionalApi::CoSetProxyBlanket(IUnknown* proxy, DWORD authnService, DWORD authzService,
                                       OLECHAR* serverPrincipalName, DWORD authnLevel, DWORD impLevel,
                                       RPC_AUTH_IDENTITY_HANDLE authInfo, DWORD capabilities)
{
    if (!Resolve(ole32, Ole32Name, "CoSetProxyBlanket", coSetProxyBlanket))
        return E_FAIL;
    return coSetProxyBlanket(proxy, authnService, authzService, serverPrincipalName, authnLevel, impLevel, authInfo,
                             capabilities);
}

// Exported only by the comctl32 that an application manifest selects; a process without one gets
// E_FAIL. An icon received on success has to be freed with DestroyIcon.
HRESULT OptionalApi::LoadIconMetric(HINSTANCE instance, PCWSTR name, int metric, HICON* icon)
{
    if (!Resolve(comctl32, Comctl32Name, "LoadIconMetric", loadIconMetric))
        return E_FAIL;
    return loadIconMetric(instance, name, metric, icon);
}

// Depends on the manifest in the same way. Zero means nothing was drawn, so the caller can draw
// plain text instead.
int OptionalApi::DrawShadowText(HDC dc, LPCWSTR text, UINT length, RECT* rect, DWORD flags, COLORREF textColor,
                                COLORREF shadowColor, int offsetX, int offsetY)
{
    if (!Resolve(comctl32, Comctl32Name, "DrawShadowText", drawShadowText))
        return 0;
    return drawShadowText(dc, text, length, rect, flags, textColor, shadowColor, offsetX, offsetY);
}
