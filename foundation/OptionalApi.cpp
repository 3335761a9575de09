#include "foundation/OptionalApi.h"

namespace
{
// A language identifier holds the primary language in its low 10 bits and the sublanguage above
// them; 9 is English with sublanguage 0.
const LANGID EnglishNeutral = 9;
// The cast is needed because the value does not fit a positive 32-bit LONG. As an NTSTATUS it is
// negative, so NT_SUCCESS is false for both constants.
const NTSTATUS StatusUnsuccessful = static_cast<NTSTATUS>(0xC0000001L);
const NTSTATUS StatusNotImplemented = static_cast<NTSTATUS>(0xC0000002L);
}

OptionalApi::OptionalApi() = default;

// The libraries are members; they are released in the reverse order of their
// declaration when the object goes.
OptionalApi::~OptionalApi() {}

LANGID OptionalApi::GetUserDefaultUILanguage()
{
    auto function = FindGetUserDefaultUILanguage();
    return function ? function() : EnglishNeutral;
}

LANGID OptionalApi::GetSystemDefaultUILanguage()
{
    auto function = FindGetSystemDefaultUILanguage();
    return function ? function() : EnglishNeutral;
}

BOOL OptionalApi::IsWow64Process(HANDLE process, PBOOL isWow64)
{
    auto function = FindIsWow64Process();
    return function ? function(process, isWow64) : FALSE;
}

BOOL OptionalApi::IsWow64Process2(HANDLE process, USHORT* processMachine, USHORT* nativeMachine)
{
    auto function = FindIsWow64Process2();
    return function ? function(process, processMachine, nativeMachine) : FALSE;
}

BOOL OptionalApi::GetProcessTimes(HANDLE process, LPFILETIME creation, LPFILETIME exit, LPFILETIME kernel,
                                  LPFILETIME user)
{
    auto function = FindGetProcessTimes();
    return function ? function(process, creation, exit, kernel, user) : FALSE;
}

BOOL OptionalApi::PathMatchSpecW(LPCWSTR file, LPCWSTR spec)
{
    auto function = FindPathMatchSpecW();
    return function ? function(file, spec) : FALSE;
}

NTSTATUS OptionalApi::NtQuerySystemInformation(SYSTEM_INFORMATION_CLASS informationClass, PVOID buffer, ULONG length,
                                               PULONG returnLength)
{
    auto function = FindNtQuerySystemInformation();
    return function ? function(informationClass, buffer, length, returnLength) : StatusUnsuccessful;
}

const char* OptionalApi::wine_get_version()
{
    if (!Resolve(ntdll, L"ntdll.dll", "wine_get_version", functions.wine_get_version))
        return nullptr;
    return functions.wine_get_version();
}

NTSTATUS OptionalApi::NtCreateFile(PHANDLE handle, ACCESS_MASK access, POBJECT_ATTRIBUTES attributes,
                                   PIO_STATUS_BLOCK status, PLARGE_INTEGER allocationSize, ULONG fileAttributes,
                                   ULONG shareAccess, ULONG disposition, ULONG options, PVOID eaBuffer, ULONG eaLength)
{
    auto function = FindNtCreateFile();
    return function ? function(handle, access, attributes, status, allocationSize, fileAttributes, shareAccess,
                               disposition, options, eaBuffer, eaLength)
                    : StatusNotImplemented;
}

ULONG OptionalApi::RtlNtStatusToDosError(NTSTATUS status)
{
    auto function = FindRtlNtStatusToDosError();
    return function ? function(status) : ERROR_MR_MID_NOT_FOUND;
}

NTSTATUS OptionalApi::NtQueryInformationFile(HANDLE handle, PIO_STATUS_BLOCK status, PVOID buffer, ULONG length,
                                             FILE_INFORMATION_CLASS informationClass)
{
    auto function = FindNtQueryInformationFile();
    return function ? function(handle, status, buffer, length, informationClass) : StatusNotImplemented;
}

HRESULT OptionalApi::CoInitializeSecurity(PSECURITY_DESCRIPTOR securityDescriptor, LONG authServiceCount,
                                          SOLE_AUTHENTICATION_SERVICE* authServices, void* reserved1, DWORD authnLevel,
                                          DWORD impLevel, void* authList, DWORD capabilities, void* reserved3)
{
    auto function = FindCoInitializeSecurity();
    return function ? function(securityDescriptor, authServiceCount, authServices, reserved1, authnLevel, impLevel,
                               authList, capabilities, reserved3)
                    : E_FAIL;
}

HRESULT OptionalApi::CoSetProxyBlanket(IUnknown* proxy, DWORD authnService, DWORD authzService,
                                       OLECHAR* serverPrincipalName, DWORD authnLevel, DWORD impLevel,
                                       RPC_AUTH_IDENTITY_HANDLE authInfo, DWORD capabilities)
{
    auto function = FindCoSetProxyBlanket();
    return function
        ? function(proxy, authnService, authzService, serverPrincipalName, authnLevel, impLevel, authInfo, capabilities)
        : E_FAIL;
}

HRESULT OptionalApi::LoadIconMetric(HINSTANCE instance, PCWSTR name, int metric, HICON* icon)
{
    auto function = FindLoadIconMetric();
    return function ? function(instance, name, metric, icon) : E_FAIL;
}

int OptionalApi::DrawShadowText(HDC dc, LPCWSTR text, UINT length, RECT* rect, DWORD flags, COLORREF textColor,
                                COLORREF shadowColor, int offsetX, int offsetY)
{
    auto function = FindDrawShadowText();
    return function ? function(dc, text, length, rect, flags, textColor, shadowColor, offsetX, offsetY) : 0;
}
