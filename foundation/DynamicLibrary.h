// DynamicLibrary: owner of one system library loaded at run time.
#pragma once

#include <windows.h>

class DynamicLibrary
{
public:
    DynamicLibrary();
    ~DynamicLibrary();

    DynamicLibrary(const DynamicLibrary&) = delete;
    DynamicLibrary& operator=(const DynamicLibrary&) = delete;

    // Releases any library held, then loads `name` without letting the system
    // show an error box. A bare file name is loaded from the system folder
    // only (never from the program's folder); a name that is a path is loaded
    // as it stands, and the common controls follow the manifest. Returns 1 on
    // success, 0 on failure.
    int Load(const wchar_t* name);
    // The system folder followed by `name`, into `out` (`outLength`
    // characters). 0 when it does not fit.
    static int SystemLibraryPath(const wchar_t* name, wchar_t* out, unsigned int outLength);
    // Releases the library if one is held; always returns 1.
    int Free();
    // Address of an export, or null when nothing is loaded or it is missing.
    FARPROC GetProc(const char* name) const;
    int IsLoaded() const { return module != nullptr; }
    HMODULE Handle() const { return module; }

    // GetProc cast to a typed function pointer (through a plain function
    // pointer type, which keeps -Wcast-function-type quiet).
    template <typename Function> Function GetFunction(const char* name) const
    {
        return reinterpret_cast<Function>(reinterpret_cast<void (*)()>(GetProc(name)));
    }

private:
    HMODULE module;
};
