// LogFile: one line of text per call, with an optional date-and-time prefix,
// appended to a UTF-8 or UTF-16LE text file (opened and closed for every
// line) or kept in memory.
#pragma once

#include <windows.h>
#include <stdarg.h>

#include "foundation/CriticalSection.h"
#include "foundation/File.h"
#include "foundation/WideString.h"

// File format: a byte-order mark when the first line goes into an empty file
// (EF BB BF, or FF FE with LogUtf16), then lines ending in CR LF. With
// LogEncrypt each line is replaced by a record: 32-bit little-endian type 2,
// 32-bit little-endian ciphertext length n, 16 bytes of random salt, and n
// bytes of RC4 ciphertext of the line's bytes; the record's 128-bit key is
// derived (CryptDeriveKey) from the MD5 hash of the salt followed by the key
// material. Without key material encrypted lines are dropped.

// Option word of a LogFile (bits may be combined).
enum LogOption : unsigned int
{
    LogTimestamp = 0x1,         // each line starts with a time prefix
    LogTimestampedName = 0x2,   // the file name carries the date and time of Open
    LogOff = 0x4,               // Write does nothing
    LogFlush = 0x8,             // the file is flushed after each line
    LogEncrypt = 0x10,          // each line is stored as an encrypted record
    LogNoSeconds = 0x20,        // the prefix's time has no seconds
    LogUtf16 = 0x40,            // UTF-16LE file; without it UTF-8
    LogInMemory = 0x80,         // lines go to the memory text; no file is touched
    LogLocked = 0x100,          // Write holds the log's lock
    LogCsv = 0x200,             // quoted prefix and comma, quoted message
    LogEpochMs = 0x400,         // the prefix is a millisecond count
    LogNoColon = 0x800,         // no colon and blank after the prefix
    LogVerified = 0x1000,       // see below
    LogGrouped = 0x2000         // lines come in runs until Close (see below)
};

// LogVerified: Open opens the folder without following a link and uses it
// only when its handle shows a plain folder at exactly that path; the
// fallback's program-named folder is opened (or created new) the same way
// relative to the local application data folder's handle. The file is opened
// relative to the verified folder's handle without following a link, created
// new when it is missing, and used only when the handle shows that folder's
// own regular file with one name (else the fallback is tried the same way).
// The verified handle is then held until Close or destruction, so every line
// goes into the file that was verified.
//
// Every line is written through a handle that appends only, so the system
// puts it at the file's end as it finds it at that moment and writers that do
// not take the append lock (below) lose no line to ours. A log whose last
// line has no line end gets one before the first new line.
//
// LogGrouped (a held file): the file is flushed at most once a second and at
// Close, and the append lock, once taken, is let go only when it has been
// held for 50 ms (at the next KeepLine, TakeBack or LetOthersIn) or at
// Close, so a run of lines pays for it rarely. A line
// survives the end of the process once it is written; the flush guards only
// against a power loss.

// Where one line went in the file: the size before it and after it.
struct LogLine
{
    unsigned long long start = 0;
    unsigned long long end = 0;
};

class LogFile
{
public:
    enum
    {
        MemoryTextLimit = 65536,   // characters; beyond it the older half is dropped
        SaltLength = 16            // bytes of random salt per encrypted record
    };

    LogFile();    // options LogTimestamp, no path, no key material
    ~LogFile();   // wipes the key material

    LogFile(const LogFile&) = delete;
    LogFile& operator=(const LogFile&) = delete;

    // Open's folder value for the program's own folder.
    static const wchar_t* ProgramFolder() { return reinterpret_cast<const wchar_t*>(1); }

    void SetOptions(unsigned int optionWord);
    unsigned int Options() const { return options; }

    // Copies `length` bytes of key material for LogEncrypt (the previous
    // material is wiped first; null or 0 removes it). Returns 1, or 0 when
    // the copy cannot be allocated (then no key is held).
    int SetKeyMaterial(const void* bytes, unsigned int length);

    // Decides the log file's path from `folder` (or ProgramFolder()) and
    // `name` (null: "Log.txt", or "Log" with LogTimestampedName). A folder
    // where the file cannot be written falls back once to the local
    // application data folder + the program's name; after a second failure
    // the path is empty and lines are dropped. Creates missing folders but
    // leaves no new file behind.
    void Open(const wchar_t* folder, const wchar_t* name);
    const wchar_t* Path() const { return path.Str(); }

    // Formats one message printf-style (WideString dialect) and appends it as
    // one line. Text of outside origin belongs in a "%s" argument, never in
    // `format`. Failures drop the line silently.
    void Write(const wchar_t* format, ...);
    void WriteV(const wchar_t* format, va_list arguments);
    // Appends `text` as one line exactly as it is (no formatting).
    void WriteText(const wchar_t* text);
    // Appends `text` as one line, whole or not at all: a write that does not
    // take the whole line (a full disk, a write error) is cut back to the
    // file's size before it, unless another writer has appended since; with
    // LogFlush the file is flushed after it. `where` (optional) receives the
    // place of the line. 1 when the whole line is in the file (or in memory),
    // 0 when nothing of it is (also without a path).
    // With `where` on a held file (LogVerified) the append lock, which other
    // processes' LogFile objects take too, stays held after a whole line
    // until TakeBack or KeepLine (with LogGrouped possibly longer, see
    // above): the line can always be taken back, since no locking writer
    // appends meanwhile. Only this thread may use the log until then.
    int AppendLine(const wchar_t* text, LogLine* where);
    // Takes back the line that AppendLine placed at `where`: when the file
    // still ends exactly where the line ended, it is cut to where the line
    // began and the result is 1; when another writer has appended after it
    // (one that does not take the append lock), the line stays and the result
    // is 0. Lets go of the append lock.
    int TakeBack(const LogLine& where);
    // Keeps the line that AppendLine placed at `where` and lets go of the
    // append lock.
    void KeepLine(const LogLine& where);
    // With LogGrouped: lets go of the append lock once it has been held for
    // a run's time, as KeepLine and TakeBack do. A caller whose lines pause
    // (a walk through files it does not log) calls it meanwhile, so that
    // other writers never wait for more than about a run.
    void LetOthersIn();
    // Flushes what LogGrouped left unflushed, lets go of the append lock
    // and closes a held file (LogVerified); the path stays.
    void Close();

    // The lines of a LogInMemory log.
    const WideString& MemoryText() const { return memoryText; }

private:
    int ProbePath(const wchar_t* folder, const wchar_t* ownFolder);
    int OpenVerified(const wchar_t* folder, const wchar_t* ownFolder);
    int OpenAppender();
    void LockAppend();
    // Lets go of the append lock; with always = 0 a LogGrouped log keeps it
    // until it has been held for a while.
    void UnlockAppend(int always);
    int EndsWithLineEnd(unsigned long long size, int utf16);
    int ComposeLine(unsigned int optionWord, const wchar_t* message, WideString& line);
    int AppendBytes(unsigned int optionWord, const unsigned char* bytes, DWORD length, LogLine* where);
    int ComposePath(const wchar_t* baseFolder, const wchar_t* name);
    int StoreLine(unsigned int optionWord, const wchar_t* message, LogLine* where);
    unsigned char* EncryptRecord(const void* plain, DWORD plainLength, DWORD* recordLength);
    void WipeKeyMaterial();

    unsigned int options;
    File file;       // reads, measures, locks and cuts the file
    File appender;   // the same file, open for appending only: writes the lines
    HMODULE module;
    WideString path;
    unsigned char* keyMaterial;
    unsigned int keyLength;
    CriticalSection lock;
    WideString memoryText;
    int appendLocked;      // the append lock of `file` is held
    int endChecked;        // the held file's last line end was looked at
    int unflushed;         // LogGrouped: lines written since the last flush
    DWORD lastFlushTick;   // LogGrouped: when the file was last flushed
    DWORD lockTick;        // when the append lock was taken
    // The time prefix of the last line and the second it names: lines of the
    // same second share it (kept only under the lock, LogLocked).
    WideString prefixText;
    SYSTEMTIME prefixTime;
    unsigned int prefixOptions;
};
