// LoadProbe: loads one library the way the program does and tells which copy
// it got. Usage: LoadProbe (program|bare) NAME
//   program: through DynamicLibrary::Load; bare: a plain LoadLibraryW.
// Exit code: 0 = a library without the planted marker was loaded, 1 = the
// planted library was loaded, 2 = nothing loaded, 3 = bad arguments. The
// loaded module's path is written to standard output.
#include <windows.h>
#include <stdio.h>

#include "foundation/DynamicLibrary.h"

int wmain(int argc, wchar_t** argv)
{
    if (argc != 3)
        return 3;
    HMODULE module = nullptr;
    DynamicLibrary library;
    if (lstrcmpW(argv[1], L"program") == 0)
    {
        if (library.Load(argv[2]))
            module = library.Handle();
    }
    else if (lstrcmpW(argv[1], L"bare") == 0)
    {
        module = LoadLibraryW(argv[2]);
    }
    else if (lstrcmpW(argv[1], L"restricted") == 0)
    {
        DynamicLibrary::RestrictSearchOrder();
        module = LoadLibraryW(argv[2]);
    }
    else
    {
        return 3;
    }
    if (!module)
        return 2;
    wchar_t path[MAX_PATH] = L"";
    GetModuleFileNameW(module, path, MAX_PATH);
    printf("%ls\n", path);
    fflush(stdout);
    return GetProcAddress(module, "FolvanePlantedMarker") ? 1 : 0;
}
