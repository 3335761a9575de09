// LineAppender: a stand-in for another program that appends to a log without
// its lock. Usage: LineAppender PATH COUNT
// Appends COUNT lines "appender line N" (N from 0, six digits, CR LF) to the
// existing file PATH, one write each, through a handle that may only append
// (so the system puts each at the end); before each write it moves to the
// end, for a system that ignores append-only access. Between lines it yields
// for about a millisecond, so its lines fall among another writer's. Exit
// code 0 when every line was written whole.
#include <windows.h>
#include <stdio.h>
#include <stdlib.h>

int wmain(int argc, wchar_t** argv)
{
    if (argc != 3)
        return 2;
    const int count = _wtoi(argv[2]);
    HANDLE file = CreateFileW(argv[1], FILE_APPEND_DATA | SYNCHRONIZE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return 3;
    int failed = 0;
    for (int i = 0; i < count; ++i)
    {
        char line[64];
        const int length = sprintf(line, "appender line %06d\r\n", i);
        DWORD written = 0;
        SetFilePointer(file, 0, nullptr, FILE_END);
        if (!WriteFile(file, line, static_cast<DWORD>(length), &written, nullptr)
            || written != static_cast<DWORD>(length))
            failed = 1;
        Sleep(1);
    }
    CloseHandle(file);
    return failed;
}
