// ZipExtractor: extraction of a whole ZIP archive into a folder through the
// Info-ZIP UnZip library, without ever asking the user anything.
#pragma once

// Extracts every entry of `zipPath` into `folder` (both ANSI texts) with the
// archive's folder structure, overwriting existing files. Entry names that
// climb out ("../"), are absolute or name a drive stay inside `folder`.
// 1 when the library reports no error, else 0.
int UnzipToFolder(const char* zipPath, const char* folder);
