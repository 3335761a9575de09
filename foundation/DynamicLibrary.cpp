#include "foundation/DynamicLibrary.h"

#include <wchar.h>

namespace
{
// LoadLibraryExW flag that restricts the search to the system folder
// (Windows 8, and Windows 7 with its loader update).
const DWORD SearchSystem32 = 0x00000800;

bool IsPath(const wchar_t* name)
{
    return wcschr(name, L'\\') || wcschr(name, L'/') || wcschr(name, L':');
}

// The common controls come from the side-by-side assembly that the
// manifest names, which only the plain search consults.
bool IsCommonControls(const wchar_t* name)
{
    return lstrcmpiW(name, L"comctl32.dll") == 0 || lstrcmpiW(name, L"comctl32") == 0;
}
}   // namespace

DynamicLibrary::DynamicLibrary() : module(nullptr) {}

DynamicLibrary::~DynamicLibrary()
{
    Free();
}

int DynamicLibrary::SystemLibraryPath(const wchar_t* name, wchar_t* out, unsigned int outLength)
{
    if (!name || !out || outLength == 0)
        return 0;
    UINT length = GetSystemDirectoryW(out, outLength);
    if (length == 0 || length >= outLength)
        return 0;
    size_t nameLength = wcslen(name);
    bool separator = out[length - 1] != L'\\';
    if (length + (separator ? 1 : 0) + nameLength + 1 > outLength)
        return 0;
    if (separator)
        out[length++] = L'\\';
    wmemcpy(out + length, name, nameLength + 1);
    return 1;
}

int DynamicLibrary::RestrictSearchOrder()
{
    // Both are looked up: the first exists from Windows 8 (and Windows 7 with
    // its loader update), the second from Windows XP SP1.
    HMODULE kernel32 = GetModuleHandleW(L"kernel32.dll");
    if (!kernel32)
        return 0;
    typedef decltype(&::SetDefaultDllDirectories) SetDefaultDllDirectoriesFunction;
    typedef decltype(&::SetDllDirectoryW) SetDllDirectoryFunction;
    SetDefaultDllDirectoriesFunction setDefault = reinterpret_cast<SetDefaultDllDirectoriesFunction>(
        reinterpret_cast<void (*)()>(GetProcAddress(kernel32, "SetDefaultDllDirectories")));
    if (setDefault && setDefault(SearchSystem32))
        return 1;
    SetDllDirectoryFunction setDirectory = reinterpret_cast<SetDllDirectoryFunction>(
        reinterpret_cast<void (*)()>(GetProcAddress(kernel32, "SetDllDirectoryW")));
    if (setDirectory)
        setDirectory(L"");
    return 0;
}

int DynamicLibrary::Load(const wchar_t* name)
{
    Free();
    if (!name || !*name)
        return 0;
    // A missing library or an unready drive must not raise a system message box.
    UINT previousMode = SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
    if (IsPath(name) || IsCommonControls(name))
    {
        module = LoadLibraryW(name);
    }
    else
    {
        // Never the program's folder or the current folder: a library of the
        // same name placed there would be loaded in place of the system's.
        // By full path, too: a bare name is first looked up among the loaded
        // modules, where a copy that something else loaded from elsewhere
        // would be taken.
        wchar_t path[MAX_PATH];
        if (SystemLibraryPath(name, path, MAX_PATH))
        {
            module = LoadLibraryExW(path, nullptr, SearchSystem32);
            // A loader without the search flags: its dependencies are searched
            // from the system folder as well.
            if (!module && GetLastError() == ERROR_INVALID_PARAMETER)
                module = LoadLibraryExW(path, nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
        }
    }
    SetErrorMode(previousMode);
    return module != nullptr;
}

int DynamicLibrary::LoadForGood(const wchar_t* name)
{
    if (!Load(name))
        return 0;
    HMODULE pinned = nullptr;
    GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_PIN | GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS,
                       reinterpret_cast<LPCWSTR>(module), &pinned);
    return 1;
}

int DynamicLibrary::Free()
{
    if (module)
    {
        FreeLibrary(module);   // a failure leaves nothing to do
        module = nullptr;
    }
    return 1;
}

FARPROC DynamicLibrary::GetProc(const char* name) const
{
    if (!module || !name)
        return nullptr;
    return GetProcAddress(module, name);
}
