// Module paths, version resources and the texts of system error codes.
// Every module argument may be null, meaning the process's executable.
#pragma once

#include <windows.h>

class WideString;

// The module's full path into `out` (260 characters). Returns 1, or 0 on
// failure (also when the path does not fit; `out` is then empty).
int GetModuleFilePath(HMODULE module, wchar_t* out);

// The module's folder with its trailing backslash into `out` (260
// characters); an empty text when the path holds no backslash. Returns 1, or
// 0 on failure.
int GetModuleFolder(HMODULE module, wchar_t* out);

// Version of the file `path`. Returns 1 when the version block holds a
// FileVersion string (040704B0, then 040904B0): `major` and `minor` are read
// from it as "%u.%u" and `text` receives it. Without such a string but with
// fixed file information, `major`, `minor` and `text` ("%u.%u") come from its
// file version and the result is still 0. Without a version block the
// outputs are left unchanged. Every output is optional.
int GetFileVersion(const wchar_t* path, unsigned int* major, unsigned int* minor, WideString* text);

// The module's version as one word, (major & 0xFF) << 8 | (minor & 0xFF), or
// 0x0101 when it cannot be read; `text` (optional) as GetFileVersion gives it.
// Returns GetFileVersion's result (1 only for a FileVersion string).
int GetModuleVersion(HMODULE module, WORD* word, WideString* text);

// "name [major.minor]" with the minor number in at least two digits (1 and 1
// when the version cannot be read), into `out` (260 characters) or, when
// `out` is null, into a buffer of the function's own that the next call
// overwrites. Returns the buffer used.
const wchar_t* TitleWithVersion(const wchar_t* name, HMODULE module, wchar_t* out);

// String value `key` of the version block of `path` (the executable when
// null), under 040704B0, then 040904B0, into `out` (260 characters, cut to
// fit). Returns 1 if found, 0 otherwise (`out` then left unchanged).
int GetVersionString(wchar_t* out, const wchar_t* key, const wchar_t* path);

// The system's text for error `code` (or WinINet's, when that library is
// loaded and the system has none) in one line without trailing blanks, into
// `buffer` (260 characters) or, when `buffer` is null, into the process's
// last-error text. Returns the buffer used, or null when no text exists.
wchar_t* SystemErrorText(DWORD code, wchar_t* buffer);
