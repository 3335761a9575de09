// Helpers that the unit tests and the end-to-end driver share: what the
// tests arrange and inspect on disk and in the registry, done with the plain
// system calls so that no test relies on the code it checks.
#pragma once

#include <windows.h>
#include <string>
#include <utility>
#include <vector>

namespace support
{

// Whether the tests run under Wine rather than Windows.
bool RunningOnWine();
// For a check on which Wine is known to differ from Windows: the outcome on
// Windows and the one under Wine, both stated at the check, which expects
// the one of the system it runs on. Once Wine behaves as Windows does, the
// check fails under Wine, and the Wine outcome is to go.
template <typename T> T WindowsOrWine(T windows, T wine)
{
    return RunningOnWine() ? wine : windows;
}

// A registry value as it is stored.
struct StoredValue
{
    bool found;
    DWORD type;
    std::vector<BYTE> data;
};
StoredValue QueryStored(HKEY root, const wchar_t* subKey, const wchar_t* name, REGSAM view = 0);

// Files and folders; paths of any length (long ones are passed on with the
// \\?\ prefix).
bool WriteFileBytes(const std::wstring& path, const std::string& bytes);
// The whole file, whatever else holds it open; false when it cannot be opened.
bool ReadFileBytes(const std::wstring& path, std::string& bytes);
bool MakeFolders(const std::wstring& path);
bool Exists(const std::wstring& path);
// Removes a file or a whole tree without ever following a link in it: under
// Wine, whose own deletion functions act on link targets, with the Unix rm;
// on Windows by a walk that removes junctions as links.
void RemoveTree(const std::wstring& path);
// A fresh, empty folder below the temporary folder for one test, named after
// `tag`, the process and a serial number; empty when it cannot be made.
std::wstring MakeTestFolder(const wchar_t* tag);
// A new, empty folder on another volume than the prefix's drive C: (the
// machine's /tmp, which is drive Z:\tmp), ending in a backslash, made by
// this call alone: test runs of other prefixes share that folder, and their
// processes have the same ids as this run's. Empty when it cannot be made.
std::wstring MakeFolderOnAnotherVolume(const wchar_t* tag);

// Makes `link` a link to the folder `target`: a junction on Windows; under
// Wine, where Windows code cannot create links, a Unix symbolic link made by
// the Unix ln, which Wine reports as a reparse point.
bool MakeFolderLink(const std::wstring& link, const std::wstring& target);
// Under Wine, runs the shell `script` with the Unix name of `done` as $1 and
// those of `paths` as $2, $3, ..., then waits (at most 30 s) until the file
// `done` exists, which the script is to create. For arranging what Windows code cannot: names holding
// a backslash, links, renames behind the program's back. false on Windows.
bool RunUnixScript(const std::string& script, const std::vector<std::wstring>& paths, const std::wstring& done);
// Makes `link` a symbolic link to the file `target`: under Wine with the Unix
// ln (Wine lists such a link as a plain file); on Windows with
// CreateSymbolicLinkW, which may need a privilege (false then).
bool MakeFileLink(const std::wstring& link, const std::wstring& target);

// The properties a window carries, each as its name and data, sorted; a
// property named by an atom is listed as "#" and the atom's number.
typedef std::vector<std::pair<std::wstring, HANDLE>> WindowPropertyList;
WindowPropertyList WindowProperties(HWND window);

// `text` as a SysLink control shows it: without the <a ...> and </a> tags.
std::wstring WithoutLinkMarkup(const std::wstring& text);

// One part of a multipart/form-data body.
struct FormField
{
    std::string name;
    std::string filename;   // empty for a text field
    std::string content;
};
// The parts of a raw multipart/form-data request (request line, headers and
// body), split the way a server splits them: at the boundary that the
// Content-Type header names. false when the request does not have that form.
bool ParseFormData(const std::string& request, std::vector<FormField>& parts);

}   // namespace support
