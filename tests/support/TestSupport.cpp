/*
 * Helpers for tests that touch files, links, the registry, window properties and form uploads, on
 * Windows and under Wine alike. Tree removal and link creation ask RunningOnWine first: under Wine
 * they hand the work to a Unix program through RunUnix and watch for its effect, elsewhere they
 * call the Win32 API. File helpers here pass their paths through Long so that deep trees stay
 * reachable. The last part takes a raw multipart request apart into its fields.
 */
#include "support/TestSupport.h"

#include <algorithm>
#include <cstring>

namespace support
{

// Wine's ntdll exports wine_get_version and the one in Windows does not, so the export's presence
// decides.
bool RunningOnWine()
{
    HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    return ntdll && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

StoredValue QueryStored(HKEY root, const wchar_t* subKey, const wchar_t* name, REGSAM view)
{
    // Returned as it stands when the key cannot be opened, so a missing key and a missing value
    // both read as found == false.
    StoredValue value = {false, 0, {}};
    HKEY key;
    if (RegOpenKeyExW(root, subKey, 0, KEY_QUERY_VALUE | view, &key) != ERROR_SUCCESS)
        return value;
    DWORD size = 0;
    if (RegQueryValueExW(key, name, nullptr, &value.type, nullptr, &size) == ERROR_SUCCESS)
    {
        value.data.resize(size);
        // The first query gave the size, this one fetches the bytes. A value of size 0 passes a
        // null buffer and still counts as found, with empty data.
        value.found = RegQueryValueExW(key, name, nullptr, &value.type, size ? value.data.data() : nullptr, &size)
            == ERROR_SUCCESS;
    }
    RegCloseKey(key);
    return value;
}

namespace
{

std::wstring Long(const std::wstring& path)
{
    // Win32 calls limit plain paths to 260 characters, and new directories to 248, so the prefix
    // is added from 240 on. A prefixed path skips normalisation, so it must be absolute and use
    // backslashes. One that already has the prefix is left alone.
    return path.size() >= 240 && path.compare(0, 4, L"\\\\?\\") != 0 ? L"\\\\?\\" + path : path;
}

bool IsGone(const std::wstring& path)
{
    return !Exists(path);
}

bool IsFolderLink(const std::wstring& path)
{
    // Both bits are required: a plain folder or a link to a file does not count.
    const DWORD attributes = GetFileAttributesW(Long(path).c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT)
        && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

// Under Wine, runs a Unix program with `options` on the Unix names of
// `paths`, then waits until `done(subject)` reports its effect, for at most
// 30 s: Wine starts Unix programs but can neither wait for them nor read
// their exit code. Nor does it open a process or thread handle for them:
// CreateProcessW succeeds and leaves in the process record whatever its own
// stack held, often the value of a live handle of this process (once the
// standard output). Nothing in that record is closed.
bool RunUnix(const char* program, const char* options, const std::wstring* paths, int count,
             bool (*done)(const std::wstring&), const std::wstring& subject)
{
    typedef char*(CDECL * UnixFileName)(LPCWSTR);
    UnixFileName unixName = reinterpret_cast<UnixFileName>(
        reinterpret_cast<void (*)()>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
    if (unixName == nullptr)
        return false;
    std::string command = std::string(program) + " " + options;
    for (int i = 0; i < count; ++i)
    {
        // The name comes from the process heap and is freed below, once it has been copied into
        // the command.
        char* name = unixName(paths[i].c_str());
        if (name == nullptr)
            return false;
        // The quotes keep a path with spaces together as one argument.
        command += std::string(" \"") + name + "\"";
        HeapFree(GetProcessHeap(), 0, name);
    }
    // CreateProcessW may write to its command line, hence a mutable buffer. UTF-8 never needs
    // fewer bytes than UTF-16 needs units, so the byte count plus a terminator is enough.
    std::vector<wchar_t> commandLine(command.size() + 1, 0);
    MultiByteToWideChar(CP_UTF8, 0, command.c_str(), -1, commandLine.data(), static_cast<int>(commandLine.size()));
    // Wine maps drive Z: to the Unix root by default, so "/bin/rm" becomes "Z:\bin\rm".
    std::wstring exe = L"Z:";
    for (const char* c = program; *c; ++c)
        exe += *c == '/' ? L'\\' : static_cast<wchar_t>(*c);
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process = {};
    if (!CreateProcessW(exe.c_str(), commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                        &process))
        return false;
    for (int attempt = 0; attempt < 1500; ++attempt)
    {
        if (done(subject))
            return true;
        Sleep(20);
    }
    // The effect was not seen in time. The program may still be running and produce it later.
    return false;
}

// Removes a tree on Windows: attributes cleared, junctions removed as links.
void RemoveTreeByWalk(const std::wstring& path)
{
    const std::wstring full = Long(path);
    const DWORD attributes = GetFileAttributesW(full.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES)
        return;
    // Links are handled before any descent, so the link goes and the contents of its target stay.
    if (attributes & FILE_ATTRIBUTE_REPARSE_POINT)
    {
        if (attributes & FILE_ATTRIBUTE_DIRECTORY)
            RemoveDirectoryW(full.c_str());
        else
            DeleteFileW(full.c_str());
        return;
    }
    // DeleteFileW refuses a read-only file, so the attributes are reset first. The type tests
    // below use the value read earlier.
    SetFileAttributesW(full.c_str(), FILE_ATTRIBUTE_NORMAL);
    if (!(attributes & FILE_ATTRIBUTE_DIRECTORY))
    {
        DeleteFileW(full.c_str());
        return;
    }
    WIN32_FIND_DATAW entry;
    HANDLE search = FindFirstFileW((full + L"\\*").c_str(), &entry);
    if (search != INVALID_HANDLE_VALUE)
    {
        do
        {
            // Recurses with the path as given, not with full, so each level decides anew whether
            // it needs the prefix.
            if (lstrcmpW(entry.cFileName, L".") && lstrcmpW(entry.cFileName, L".."))
                RemoveTreeByWalk(path + L"\\" + entry.cFileName);
        } while (FindNextFileW(search, &entry));
        // The search holds the folder open, so it is closed before the folder is removed.
        FindClose(search);
    }
    RemoveDirectoryW(full.c_str());
}

}   // namespace

bool WriteFileBytes(const std::wstring& path, const std::string& bytes)
{
    HANDLE file =
        CreateFileW(Long(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return false;
    DWORD written = 0;
    // An empty string skips the write. CREATE_ALWAYS has already left an empty file, and written
    // == 0 matches the size.
    BOOL ok = bytes.empty() || WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
    CloseHandle(file);
    return ok && written == bytes.size();
}

bool ReadFileBytes(const std::wstring& path, std::string& bytes)
{
    bytes.clear();
    // The share flags allow reading while another program has the file open for writing or
    // deletion.
    HANDLE file = CreateFileW(Long(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return false;
    char chunk[65536];
    DWORD got = 0;
    while (ReadFile(file, chunk, sizeof chunk, &got, nullptr) && got > 0)
        bytes.append(chunk, got);
    CloseHandle(file);
    return true;
}

bool MakeFolders(const std::wstring& path)
{
    // Starts after the drive root and creates each level in turn: "C:\a\b" makes "C:\a" at i = 4
    // and "C:\a\b" at i = 6. Levels that already exist are accepted.
    for (size_t i = 3; i <= path.size(); ++i)
    {
        if (i == path.size() || path[i] == L'\\')
        {
            std::wstring part = Long(path.substr(0, i));
            if (!CreateDirectoryW(part.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS)
                return false;
        }
    }
    return true;
}

bool Exists(const std::wstring& path)
{
    // Any failure to read the attributes counts as absence, not just a missing file.
    return GetFileAttributesW(Long(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

void RemoveTree(const std::wstring& path)
{
    if (!Exists(path))
        return;
    // Neither way reports failure, so a caller that depends on the removal must check Exists
    // afterwards.
    if (RunningOnWine())
        RunUnix("/bin/rm", "-rf", &path, 1, IsGone, path);
    else
        RemoveTreeByWalk(path);
}

std::wstring MakeTestFolder(const wchar_t* tag)
{
    static int serial = 0;
    wchar_t temp[MAX_PATH];
    wchar_t full[MAX_PATH];
    if (!GetTempPathW(MAX_PATH, temp) || !GetLongPathNameW(temp, full, MAX_PATH))
        return std::wstring();
    wchar_t name[96];
    // wsprintfW does not know the size of name, so the tag must be short: up to 66 characters fit
    // beside the fixed parts and the longest numbers.
    wsprintfW(name, L"Folvane%s-%lu-%d", tag, GetCurrentProcessId(), ++serial);
    std::wstring folder = std::wstring(full) + name;
    // Process ids are reused, so an earlier run may have left a folder of this name. If it cannot
    // be removed, CreateDirectoryW fails and the result is empty.
    RemoveTree(folder);
    return CreateDirectoryW(folder.c_str(), nullptr) ? folder : std::wstring();
}

std::wstring MakeFolderOnAnotherVolume(const wchar_t* tag)
{
    for (int attempt = 0; attempt < 1000; ++attempt)
    {
        wchar_t name[96];
        // Unlike the folder from MakeTestFolder, this one is returned with a trailing backslash.
        wsprintfW(name, L"Z:\\tmp\\folvane-%s-%lu-%lu-%d\\", tag, GetCurrentProcessId(), GetTickCount(), attempt);
        // A name that exists is another run's (or a left-over): the next one.
        if (CreateDirectoryW(name, nullptr))
            return name;
        // Only a name clash is worth another attempt. Any other error would meet the next name
        // too.
        if (GetLastError() != ERROR_ALREADY_EXISTS)
            return std::wstring();
    }
    return std::wstring();
}

bool MakeFolderLink(const std::wstring& link, const std::wstring& target)
{
    if (RunningOnWine())
    {
        // ln expects the target first and the link second, the reverse of this function's
        // parameters.
        const std::wstring paths[] = {target, link};
        return RunUnix("/bin/ln", "-s", paths, 2, IsFolderLink, link);
    }
    // A junction is an existing empty directory that has reparse data set on it, so the directory
    // comes first.
    if (!CreateDirectoryW(Long(link).c_str(), nullptr))
        return false;
    // The substitute name is the one the system follows and must be an NT path, so target has to
    // be absolute. The print name is for display and stays plain.
    std::wstring substitute = L"\\??\\" + target;
    const WORD substituteBytes = static_cast<WORD>(substitute.size() * sizeof(wchar_t));
    const WORD printBytes = static_cast<WORD>(target.size() * sizeof(wchar_t));
    // REPARSE_DATA_BUFFER of a mount point: tag, sizes, then both names.
    std::vector<BYTE> buffer(8 + 8 + substituteBytes + 2 + printBytes + 2, 0);
    DWORD* tag = reinterpret_cast<DWORD*>(&buffer[0]);
    WORD* words = reinterpret_cast<WORD*>(&buffer[4]);
    *tag = IO_REPARSE_TAG_MOUNT_POINT;
    // Lengths are in bytes, without terminators, and offsets count from the start of the names at
    // byte 16. For target "C:\t" the substitute takes 16 bytes and the print name 8: the buffer is
    // 44 bytes, ReparseDataLength 36 and PrintNameOffset 18.
    words[0] = static_cast<WORD>(buffer.size() - 8);     // ReparseDataLength
    words[2] = 0;                                        // SubstituteNameOffset
    words[3] = substituteBytes;                          // SubstituteNameLength
    words[4] = static_cast<WORD>(substituteBytes + 2);   // PrintNameOffset
    words[5] = printBytes;                               // PrintNameLength
    memcpy(&buffer[16], substitute.c_str(), substituteBytes);
    memcpy(&buffer[16 + substituteBytes + 2], target.c_str(), printBytes);
    // Backup semantics are needed to open a directory at all, and the reparse flag opens the
    // directory itself rather than what it points to.
    HANDLE h = CreateFileW(Long(link).c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                           FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return false;
    DWORD returned = 0;
    const BOOL set = DeviceIoControl(h, FSCTL_SET_REPARSE_POINT, &buffer[0], static_cast<DWORD>(buffer.size()), nullptr,
                                     0, &returned, nullptr);
    CloseHandle(h);
    if (!set)
    {
        // Takes back the directory made above, so that a failed call does not leave a plain folder
        // where a link was expected.
        RemoveDirectoryW(Long(link).c_str());
        return false;
    }
    return IsFolderLink(link);
}

bool RunUnixScript(const std::string& script, const std::vector<std::wstring>& paths, const std::wstring& done)
{
    if (!RunningOnWine())
        return false;
    wchar_t temp[MAX_PATH];
    if (!GetTempPathW(MAX_PATH, temp))
        return false;
    static int serial = 0;
    wchar_t name[64];
    wsprintfW(name, L"folvane-script-%lu-%d.sh", GetCurrentProcessId(), ++serial);
    const std::wstring file = std::wstring(temp) + name;
    // A marker left from before would end the wait at once, so it goes before the script starts.
    DeleteFileW(done.c_str());
    if (!WriteFileBytes(file, script))
        return false;
    std::vector<std::wstring> arguments;
    // The shell sees the marker as $1 and the paths from $2 on. The script must create the marker
    // itself, as its last step, because its appearance is what ends the wait; it says nothing
    // about the exit code.
    arguments.push_back(file);
    arguments.push_back(done);
    arguments.insert(arguments.end(), paths.begin(), paths.end());
    return RunUnix("/bin/sh", "", arguments.data(), static_cast<int>(arguments.size()), Exists, done);
}

bool MakeFileLink(const std::wstring& link, const std::wstring& target)
{
    if (RunningOnWine())
    {
        const std::wstring paths[] = {target, link};
        return RunUnix("/bin/ln", "-s", paths, 2, Exists, link);
    }
    return CreateSymbolicLinkW(Long(link).c_str(), target.c_str(), 0x2 /* allow unprivileged create */)
        && (GetFileAttributesW(Long(link).c_str()) & FILE_ATTRIBUTE_REPARSE_POINT);
}

namespace
{
BOOL CALLBACK CollectProperty(HWND, LPWSTR name, HANDLE data, ULONG_PTR parameter)
{
    WindowPropertyList* list = reinterpret_cast<WindowPropertyList*>(parameter);
    // A property can be named by an atom instead of a string. The pointer then holds just a number
    // and must not be read as text: atom 49170 becomes "#49170".
    std::wstring key =
        IS_INTRESOURCE(name) ? L"#" + std::to_wstring(reinterpret_cast<ULONG_PTR>(name)) : std::wstring(name);
    list->push_back(std::make_pair(key, data));
    return TRUE;
}
}   // namespace

WindowPropertyList WindowProperties(HWND window)
{
    WindowPropertyList list;
    EnumPropsExW(window, CollectProperty, reinterpret_cast<LPARAM>(&list));
    // Sorting makes two snapshots comparable whatever order the enumeration gave.
    std::sort(list.begin(), list.end());
    return list;
}

std::wstring WithoutLinkMarkup(const std::wstring& text)
{
    std::wstring shown;
    bool inTag = false;
    // Drops everything from '<' to '>': "See <a>help</a>." becomes "See help.". A '<' that is
    // never closed drops the rest of the text.
    for (wchar_t ch : text)
    {
        if (ch == L'<')
            inTag = true;
        else if (ch == L'>')
            inTag = false;
        else if (!inTag)
            shown += ch;
    }
    return shown;
}

static std::string HeaderValue(const std::string& head, const std::string& name)
{
    // The line break in the search ties the name to the start of a line, so the first line of head
    // is never matched. The comparison is case-sensitive.
    size_t at = head.find("\r\n" + name + ":");
    if (at == std::string::npos)
        return std::string();
    at += name.size() + 3;
    while (at < head.size() && head[at] == ' ')
        ++at;
    // On the last line no break is found, and the huge count makes substr run to the end.
    return head.substr(at, head.find("\r\n", at) - at);
}

static std::string Attribute(const std::string& disposition, const std::string& name)
{
    // The leading space keeps "name" from matching inside "filename". The 3 added below covers
    // that space, the equals sign and the opening quote.
    size_t at = disposition.find(" " + name + "=\"");
    if (at == std::string::npos)
        return std::string();
    at += name.size() + 3;
    return disposition.substr(at, disposition.find('"', at) - at);
}

bool ParseFormData(const std::string& request, std::vector<FormField>& parts)
{
    size_t headEnd = request.find("\r\n\r\n");
    if (headEnd == std::string::npos)
        return false;
    std::string head = request.substr(0, headEnd);
    std::string body = request.substr(headEnd + 4);
    std::string type = HeaderValue(head, "Content-Type");
    size_t at = type.find("boundary=");
    if (type.find("multipart/form-data") != 0 || at == std::string::npos)
        return false;
    // Everything after "boundary=" is taken, so the boundary must be the last parameter and
    // unquoted.
    const std::string delimiter = "--" + type.substr(at + 9);
    if (body.compare(0, delimiter.size() + 2, delimiter + "\r\n") != 0)
        return false;
    size_t position = delimiter.size() + 2;
    for (;;)
    {
        // The line break before a delimiter belongs to the delimiter, so it is not part of the
        // field's content.
        size_t next = body.find("\r\n" + delimiter, position);
        if (next == std::string::npos)
            return false;
        std::string part = body.substr(position, next - position);
        size_t partHeadEnd = part.find("\r\n\r\n");
        if (partHeadEnd == std::string::npos)
            return false;
        // HeaderValue needs a line break before a name, so one is put in front to make the part's
        // first header visible.
        std::string disposition = HeaderValue("\r\n" + part.substr(0, partHeadEnd), "Content-Disposition");
        // Fields are appended: parts is not cleared, and those read before a malformed part remain
        // when the result is false.
        parts.push_back(
            {Attribute(disposition, "name"), Attribute(disposition, "filename"), part.substr(partHeadEnd + 4)});
        position = next + 2 + delimiter.size();
        // After a delimiter, "--" closes the form and a line break starts another part. With
        // boundary "b" the delimiter is 3 characters long, so the first part begins at position 5.
        if (body.compare(position, 2, "--") == 0)
            return true;
        if (body.compare(position, 2, "\r\n") != 0)
            return false;
        position += 2;
    }
}

}   // namespace support
