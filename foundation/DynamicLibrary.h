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
    // Makes the system folder the only place where the process, and every
    // library in it, looks for a library named without a path: the program's
    // folder (often Downloads) may hold files anyone could put there. Where
    // the system cannot restrict the order (SetDefaultDllDirectories is
    // missing), it only drops the current folder from it; Load then goes by
    // full path. Called before anything loads a library. Returns 1 when the
    // order is the system folder alone, 0 otherwise.
    static int RestrictSearchOrder();
    // Load, and the library then stays in the process for good, whatever
    // frees it later: for a library that may leave threads or objects of
    // its own running after a call (the shell). 1 when it is loaded.
    int LoadForGood(const wchar_t* name);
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
    // A function of a library that the process has loaded already (ntdll,
    // kernel32, the run-time), cast as GetFunction does, or null. Nothing is
    // loaded for it.
    template <typename Function> static Function LoadedFunction(const wchar_t* library, const char* name)
    {
        HMODULE loaded = GetModuleHandleW(library);
        return loaded ? reinterpret_cast<Function>(reinterpret_cast<void (*)()>(GetProcAddress(loaded, name)))
                      : nullptr;
    }

private:
    HMODULE module;
};
