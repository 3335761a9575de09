// OptionalApi: system functions that not every Windows version has, looked up
// at run time with a fixed answer for the case that they are missing.
#pragma once

#include <windows.h>
#include <objbase.h>
#include <commctrl.h>
#include <shlwapi.h>
#include <winternl.h>

#include "foundation/DynamicLibrary.h"

// The optional functions: one a line, with the library that exports it (its
// file is the name with ".dll"). Each becomes a pointer of the same name,
// typed from the function's own declaration.
#define FOLVANE_OPTIONAL_FUNCTIONS(F)                                                                                  \
    F(kernel32, GetUserDefaultUILanguage)                                                                              \
    F(kernel32, GetSystemDefaultUILanguage)                                                                            \
    F(kernel32, IsWow64Process)                                                                                        \
    F(kernel32, IsWow64Process2)                                                                                       \
    F(kernel32, GetProcessTimes)                                                                                       \
    F(shlwapi, PathMatchSpecW)                                                                                         \
    F(ntdll, NtQuerySystemInformation)                                                                                 \
    F(ntdll, NtCreateFile)                                                                                             \
    F(ntdll, RtlNtStatusToDosError)                                                                                    \
    F(ntdll, NtQueryInformationFile)                                                                                   \
    F(ole32, CoInitializeSecurity)                                                                                     \
    F(ole32, CoSetProxyBlanket)                                                                                        \
    F(comctl32, LoadIconMetric)                                                                                        \
    F(comctl32, DrawShadowText)

class OptionalApi
{
public:
    // Loads nothing; the first call of a wrapper does.
    OptionalApi();
    ~OptionalApi();

    // Copying is ruled out because the cached pointers are valid only as long as the libraries of
    // this very object stay loaded.
    OptionalApi(const OptionalApi&) = delete;
    OptionalApi& operator=(const OptionalApi&) = delete;

    // Each wrapper takes the arguments of the system function of the same name
    // and returns its result; the comment gives the answer when it is missing
    // (out-parameters are then left untouched).
    LANGID GetUserDefaultUILanguage();                                                     // 9
    LANGID GetSystemDefaultUILanguage();                                                   // 9
    // Set the flag to FALSE before the call, so that a missing function reads as "not under
    // WOW64".
    BOOL IsWow64Process(HANDLE process, PBOOL isWow64);                                    // FALSE
    BOOL IsWow64Process2(HANDLE process, USHORT* processMachine, USHORT* nativeMachine);   // FALSE
    BOOL GetProcessTimes(HANDLE process, LPFILETIME creation, LPFILETIME exit, LPFILETIME kernel,
                         LPFILETIME user);             // FALSE
    BOOL PathMatchSpecW(LPCWSTR file, LPCWSTR spec);   // FALSE
    // A too small buffer is an ordinary failure here: the caller enlarges it and calls again,
    // which should not be done for the fallback status.
    NTSTATUS NtQuerySystemInformation(SYSTEM_INFORMATION_CLASS informationClass, PVOID buffer, ULONG length,
                                      PULONG returnLength);   // 0xC0000001
    const char* wine_get_version();                           // null
    NTSTATUS NtCreateFile(PHANDLE handle, ACCESS_MASK access, POBJECT_ATTRIBUTES attributes, PIO_STATUS_BLOCK status,
                          PLARGE_INTEGER allocationSize, ULONG fileAttributes, ULONG shareAccess, ULONG disposition,
                          ULONG options, PVOID eaBuffer,
                          ULONG eaLength);          // 0xC0000002 (STATUS_NOT_IMPLEMENTED)
    // Gives a Win32 error code, so that statuses from the Nt functions here can be reported like
    // other system errors.
    ULONG RtlNtStatusToDosError(NTSTATUS status);   // ERROR_MR_MID_NOT_FOUND
    NTSTATUS NtQueryInformationFile(HANDLE handle, PIO_STATUS_BLOCK status, PVOID buffer, ULONG length,
                                    FILE_INFORMATION_CLASS informationClass);   // 0xC0000002
    HRESULT CoInitializeSecurity(PSECURITY_DESCRIPTOR securityDescriptor, LONG authServiceCount,
                                 SOLE_AUTHENTICATION_SERVICE* authServices, void* reserved1, DWORD authnLevel,
                                 DWORD impLevel, void* authList, DWORD capabilities, void* reserved3);   // E_FAIL
    // Applies to one interface pointer, not to the whole process as CoInitializeSecurity does.
    HRESULT CoSetProxyBlanket(IUnknown* proxy, DWORD authnService, DWORD authzService, OLECHAR* serverPrincipalName,
                              DWORD authnLevel, DWORD impLevel, RPC_AUTH_IDENTITY_HANDLE authInfo,
                              DWORD capabilities);                                      // E_FAIL
    HRESULT LoadIconMetric(HINSTANCE instance, PCWSTR name, int metric, HICON* icon);   // E_FAIL
    int DrawShadowText(HDC dc, LPCWSTR text, UINT length, RECT* rect, DWORD flags, COLORREF textColor,
                       COLORREF shadowColor, int offsetX, int offsetY);   // 0

private:
    // Find<name>: the function of the list, looked up (and its library loaded)
    // the first time a wrapper asks; null when it is missing.
#define FOLVANE_OPTIONAL_FINDER(library, name)                                                                         \
    decltype(&::name) Find##name()                                                                                     \
    {                                                                                                                  \
        return Resolve(library, L"" #library ".dll", #name, functions.name);                                           \
    }
    FOLVANE_OPTIONAL_FUNCTIONS(FOLVANE_OPTIONAL_FINDER)
#undef FOLVANE_OPTIONAL_FINDER

protected:
    // Loads `library` from `fileName` if needed and looks up `name` into
    // `cached` if it is still null; returns the cached pointer (maybe null).
    template <typename Function>
    Function Resolve(DynamicLibrary& library, const wchar_t* fileName, const char* name, Function& cached)
    {
        // Wrappers that share a library load it once. A failed load is not remembered: the next
        // call tries again.
        if (!library.IsLoaded())
            library.Load(fileName);
        // A missing function leaves `cached` null, so it is looked up again on each call; a found
        // one is never looked up twice. `Function` is deduced from the cached member, which gives
        // the pointer its proper type.
        if (!cached)
            cached = library.GetFunction<Function>(name);
        // For example, the first PathMatchSpecW call loads shlwapi.dll and stores the address; the
        // second passes both tests and just returns it.
        return cached;
    }

private:
    // One object per library, shared by all wrappers that name it. Each has to be paired with its
    // own file name in the Resolve calls, since the name counts only for the first load.
    DynamicLibrary kernel32;
    DynamicLibrary shlwapi;
    DynamicLibrary ntdll;
    DynamicLibrary ole32;
    DynamicLibrary comctl32;

    // The pointers carry the names of the functions, which the wrappers
    // carry too; hence their own structure.
    struct Functions
    {
#define FOLVANE_OPTIONAL_POINTER(library, name) decltype(&::name) name = nullptr;
        FOLVANE_OPTIONAL_FUNCTIONS(FOLVANE_OPTIONAL_POINTER)
#undef FOLVANE_OPTIONAL_POINTER
        // By hand: Wine's own export, which no header declares.
        const char*(__cdecl* wine_get_version)() = nullptr;
    } functions;
};
