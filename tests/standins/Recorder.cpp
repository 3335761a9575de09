// Stand-in viewer and URL handler for the tests: appends its arguments, as one
// UTF-8 line, to C:\records\Recorder.txt and ends.
#include <windows.h>

namespace
{

const wchar_t* Arguments()
{
    const wchar_t* p = GetCommandLineW();
    bool quoted = false;
    while (*p && (quoted || (*p != L' ' && *p != L'\t')))
    {
        if (*p == L'"')
            quoted = !quoted;
        ++p;
    }
    while (*p == L' ' || *p == L'\t')
        ++p;
    return p;
}

}   // namespace

int wmain()
{
    CreateDirectoryW(L"C:\\records", nullptr);
    HANDLE file = CreateFileW(L"C:\\records\\Recorder.txt", FILE_APPEND_DATA, FILE_SHARE_READ, nullptr, OPEN_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return 1;
    char line[8192];
    int length = WideCharToMultiByte(CP_UTF8, 0, Arguments(), -1, line, sizeof line - 2, nullptr, nullptr);
    if (length > 0)
    {
        line[length - 1] = '\r';
        line[length] = '\n';
        DWORD written = 0;
        WriteFile(file, line, length + 1, &written, nullptr);
    }
    CloseHandle(file);
    return 0;
}
