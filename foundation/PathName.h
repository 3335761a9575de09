// PathName: the parts of paths and file names, judging a name as a plain
// file name, and joining a folder and a listed name.
#pragma once

#include <windows.h>

#include "foundation/WideString.h"

// Ends the text at its last dot if at most `maxLength` characters follow it;
// returns 1 when cut.
int CutExtension(wchar_t* text, int maxLength);
// The text after the last (back)slash that has at least one character after it.
const wchar_t* FileNamePart(const wchar_t* path);
wchar_t* FileNamePart(wchar_t* path);
// The last dot after the last blank, slash or backslash (the extension with its
// dot), or the terminating NUL when there is none.
const wchar_t* ExtensionPart(const wchar_t* name);
wchar_t* ExtensionPart(wchar_t* name);
// The same rule up to the first '?'; stores the extension (maybe empty) in
// `out`. Returns 1, or 0 if `out` could not hold it.
int UrlExtensionPart(const wchar_t* url, WideString& out);
// Cuts `path` at its last separator (a drive root stays a root). Returns 1
// after cutting, 0 without change.
int RemoveLastPathPart(wchar_t* path);

// 1 when `name` (the part before its first dot, blanks before the dot left
// out) is one that Win32 reads as a device: CON, PRN, AUX, NUL, CONIN$,
// CONOUT$, CLOCK$, COM0-9 and LPT0-9 (with the superscript digits 1-3).
int IsDeviceName(const wchar_t* name);
// 1 when `name` can only mean a file directly in a folder: not empty, at most
// `maxLength` characters, no folder separator, no "..", no drive or colon, no
// wildcard or control character, no device name, no trailing dot or blank.
int IsPlainFileName(const wchar_t* name, int maxLength);

// 1 when `name` holds a character that Windows never allows in a file name: a
// control character (1 to 31) or one of \ / : * ? " < > |. A listing of a
// foreign file system can deliver such a name (Wine does, for Unix names),
// but no such name can be opened.
int HoldsReservedCharacter(const wchar_t* name);

// `folder` + "\" (unless it ends with one) + `name` into `out`. A name that
// is empty, "." or "..", or holds a "\" or "/" is refused: joined to a path
// it would lead elsewhere. 1/0 (0 also when out of memory).
int JoinPath(WideString& out, const wchar_t* folder, const wchar_t* name);
