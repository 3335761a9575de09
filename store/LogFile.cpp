#include "store/LogFile.h"

#include <stddef.h>
#include <stdlib.h>
#include <string.h>
#include <shlobj.h>
#include <wincrypt.h>

#include "foundation/EntryHandle.h"
#include "foundation/FileSystem.h"
#include "foundation/OptionalApi.h"
#include "foundation/PathName.h"
#include "foundation/TimeFormat.h"
#include "foundation/VersionInfo.h"

namespace
{
const DWORD LogShareMode = FILE_SHARE_READ | FILE_SHARE_WRITE;
// High half of the offset of the one byte that appending writers lock.
const DWORD AppendLockOffsetHigh = 0x7FFFFFFF;
const DWORD SaltedRecordType = 2;
const DWORD KeyBits = 128;

void WipeAndFree(void* block, size_t length)
{
    if (!block)
        return;
    SecureZeroMemory(block, length);
    free(block);
}

// The line's bytes in the file's encoding, in a heap block owned by the caller.
unsigned char* EncodeLine(const WideString& line, int utf16, DWORD* length)
{
    int characters = line.Length();
    if (utf16)
    {
        *length = static_cast<DWORD>(characters) * sizeof(wchar_t);
        unsigned char* bytes = static_cast<unsigned char*>(malloc(*length ? *length : 1));
        if (bytes)
            memcpy(bytes, line.Str(), *length);
        return bytes;
    }
    int needed = WideCharToMultiByte(CP_UTF8, 0, line.Str(), characters, nullptr, 0, nullptr, nullptr);
    if (needed <= 0 && characters > 0)
        return nullptr;
    unsigned char* bytes = static_cast<unsigned char*>(malloc(needed > 0 ? needed : 1));
    if (!bytes)
        return nullptr;
    if (needed > 0)
        WideCharToMultiByte(CP_UTF8, 0, line.Str(), characters, reinterpret_cast<char*>(bytes), needed, nullptr,
                            nullptr);
    *length = static_cast<DWORD>(needed > 0 ? needed : 0);
    return bytes;
}

// CR LF at the end: appended when the line does not end with LF; a bare LF
// at the end becomes CR LF. Inner line breaks stay as they are.
void EndLine(WideString& line)
{
    int length = line.Length();
    if (length == 0 || line.GetAt(length - 1) != L'\n')
    {
        line.Append(L"\r\n");
        return;
    }
    if (length < 2 || line.GetAt(length - 2) != L'\r')
    {
        line.SetAt(length - 1, L'\r');
        line.AppendChar(L'\n');
    }
}

// `text` between double quotes, with every quote inside it doubled.
void AppendQuoted(WideString& line, const wchar_t* text)
{
    line.AppendChar(L'"');
    for (const wchar_t* at = text; *at; ++at)
    {
        if (*at == L'"')
            line.AppendChar(L'"');
        line.AppendChar(*at);
    }
    line.AppendChar(L'"');
}
// Each surrogate without its partner becomes the six characters \uXXXX, so
// that every line is valid text and two names that differ only there never
// share a line.
void EscapeUnpairedSurrogates(WideString& line)
{
    const int length = line.Length();
    const wchar_t* text = line.Str();
    int unpaired = 0;
    for (int i = 0; i < length; ++i)
    {
        const wchar_t c = text[i];
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < length && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF)
            ++i;
        else if (c >= 0xD800 && c <= 0xDFFF)
            ++unpaired;
    }
    if (!unpaired)
        return;
    WideString escaped(static_cast<unsigned int>(length + unpaired * 5 + 1));
    for (int i = 0; i < length; ++i)
    {
        const wchar_t c = text[i];
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < length && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF)
        {
            escaped.AppendChar(c);
            escaped.AppendChar(text[++i]);
        }
        else if (c >= 0xD800 && c <= 0xDFFF)
        {
            wchar_t code[8];
            wsprintfW(code, L"\\u%04X", static_cast<unsigned int>(c));
            escaped.Append(code);
        }
        else
            escaped.AppendChar(c);
    }
    line.Assign(escaped);
}

const DWORD GroupFlushMs = 1000;
// How long a run of lines (LogGrouped) holds the append lock at most before
// it lets other writers in; taking the lock costs about as much as a line.
const DWORD GroupLockMs = 50;
const unsigned char Utf8Mark[] = {0xEF, 0xBB, 0xBF};
const unsigned char Utf16Mark[] = {0xFF, 0xFE};

// The range of the append lock: the one byte past any real log.
OVERLAPPED AppendLockRange()
{
    OVERLAPPED range;
    memset(&range, 0, sizeof(range));
    range.OffsetHigh = AppendLockOffsetHigh;
    return range;
}

// Moves to `offset` and cuts the file there.
int CutAt(File& file, unsigned long long offset)
{
    return file.Seek(FILE_BEGIN, static_cast<LONG>(offset & 0xFFFFFFFF), static_cast<LONG>(offset >> 32))
        && file.Truncate();
}
}   // namespace

LogFile::LogFile()
    : options(LogTimestamp), module(GetModuleHandleW(nullptr)), keyMaterial(nullptr), keyLength(0), appendLocked(0),
      endChecked(0), unflushed(0), lastFlushTick(0), lockTick(0), prefixOptions(0)
{
    ZeroMemory(&prefixTime, sizeof prefixTime);
}

LogFile::~LogFile()
{
    WipeKeyMaterial();
    Close();
}

// The one byte past any real log that appending writers lock, in this and in
// other processes, while they test, extend or cut the file; readers are never
// blocked.
void LogFile::LockAppend()
{
    if (appendLocked || !file.IsOpen())
        return;
    OVERLAPPED range = AppendLockRange();
    appendLocked = LockFileEx(file.Handle(), LOCKFILE_EXCLUSIVE_LOCK, 0, 1, 0, &range) ? 1 : 0;
    lockTick = GetTickCount();
}

void LogFile::UnlockAppend(int always)
{
    if (!appendLocked)
        return;
    if (!always && (options & LogGrouped) && GetTickCount() - lockTick < GroupLockMs)
        return;
    OVERLAPPED range = AppendLockRange();
    UnlockFileEx(file.Handle(), 0, 1, 0, &range);
    appendLocked = 0;
}

// Whether the file of `size` bytes ends with a line end (or holds nothing
// but a byte-order mark); a file that cannot be read counts as ending well.
int LogFile::EndsWithLineEnd(unsigned long long size, int utf16)
{
    const DWORD markLength = utf16 ? sizeof(Utf16Mark) : sizeof(Utf8Mark);
    const DWORD tail = size < markLength ? static_cast<DWORD>(size) : markLength;
    unsigned char last[3] = {0, 0, 0};
    OVERLAPPED at;
    memset(&at, 0, sizeof(at));
    const unsigned long long offset = size - tail;
    at.Offset = static_cast<DWORD>(offset & 0xFFFFFFFF);
    at.OffsetHigh = static_cast<DWORD>(offset >> 32);
    DWORD read = 0;
    if (tail == 0 || !ReadFile(file.Handle(), last, tail, &read, &at) || read != tail)
        return 1;
    if (size == markLength && memcmp(last, utf16 ? Utf16Mark : Utf8Mark, markLength) == 0)
        return 1;
    if (utf16)
        return tail == 2 && last[0] == '\n' && last[1] == 0;
    return last[tail - 1] == '\n';
}

void LogFile::WipeKeyMaterial()
{
    WipeAndFree(keyMaterial, keyLength);
    keyMaterial = nullptr;
    keyLength = 0;
}

void LogFile::SetOptions(unsigned int optionWord)
{
    options = optionWord;
    if (optionWord & LogLocked)
        lock.Init();
}

int LogFile::SetKeyMaterial(const void* bytes, unsigned int length)
{
    WipeKeyMaterial();
    if (!bytes || length == 0)
        return 1;
    keyMaterial = static_cast<unsigned char*>(malloc(length));
    if (!keyMaterial)
        return 0;
    memcpy(keyMaterial, bytes, length);
    keyLength = length;
    return 1;
}

int LogFile::ComposePath(const wchar_t* baseFolder, const wchar_t* name)
{
    if (options & LogTimestampedName)
    {
        SYSTEMTIME now;
        GetLocalTime(&now);
        return path.Format(L"%s%s %u.%u.%u %uh%02um%02us.txt", baseFolder, name ? name : L"Log", now.wDay, now.wMonth,
                           now.wYear, now.wHour, now.wMinute, now.wSecond);
    }
    return JoinPath(path, baseFolder, name ? name : L"Log.txt");
}

int LogFile::OpenVerified(const wchar_t* folder, const wchar_t* ownFolder)
{
    Close();
    const wchar_t* name = FileNamePart(path.Str());
    if (!name || !name[0] || name == path.Str())
        return 0;
    // Only folders whose handles show them at exactly their paths are used,
    // so no link (of the folder or of one above it) leads the log elsewhere.
    EntryHandle baseHandle;
    EntryHandle ownHandle;
    EntryHandle fileHandle;
    OptionalApi api;
    if (!baseHandle.OpenExactFolder(folder))
        return 0;
    if (ownFolder && !ownHandle.OpenChildFolder(baseHandle, ownFolder, 1, api))
        return 0;
    if (!fileHandle.OpenOwnFile(ownFolder ? ownHandle : baseHandle, name, 1, api))
        return 0;
    endChecked = 0;
    unflushed = 0;
    lastFlushTick = GetTickCount();
    return file.Attach(fileHandle.Detach(), OpenReadWrite) && OpenAppender();
}

// The handle that writes: the same file, re-opened for appending only, so
// that the system puts every write at the end as it finds it then, whoever
// else appends (a system that ignores that still writes where the move to
// the end left it).
int LogFile::OpenAppender()
{
    HANDLE appending = ReOpenFile(file.Handle(), FILE_APPEND_DATA | SYNCHRONIZE, LogShareMode, 0);
    if (appending == INVALID_HANDLE_VALUE || !appender.Attach(appending, OpenWrite))
    {
        file.Close();
        return 0;
    }
    return 1;
}

int LogFile::ProbePath(const wchar_t* folder, const wchar_t* ownFolder)
{
    if (path.IsEmpty())
        return 0;
    if (options & LogVerified)
        return OpenVerified(folder, ownFolder);
    CreateFolderPath(path.Str(), 1);
    if (IsFolder(path.Str()))
        return 0;
    if (IsFile(path.Str()))
    {
        const int opened = file.Open(path.Str(), OpenWrite, FILE_ATTRIBUTE_NORMAL, LogShareMode);
        file.Close();
        return opened;
    }
    // No log yet: the folder is probed with a file of this process's own,
    // which goes again when the probe closes it. Probing with the log's own
    // name would delete a log that another writer has just created.
    WideString probe;
    if (!probe.Format(L"%s.%lu.probe", path.Str(), GetCurrentProcessId()))
        return 0;
    const int opened = file.Open(probe.Str(), CreateWrite, FILE_FLAG_DELETE_ON_CLOSE, 0);
    file.Close();
    return opened;
}

void LogFile::Open(const wchar_t* folder, const wchar_t* name)
{
    WideString base;
    if (folder == ProgramFolder())
    {
        wchar_t programFolder[MAX_PATH];
        if (GetModuleFolder(module, programFolder))
            base.Assign(programFolder);
    }
    else if (folder)
    {
        base.Assign(folder);
    }
    if (!base.IsEmpty())
        base.EnsureTrailingChar(L'\\');
    // Without a folder the name alone would be resolved against the current
    // folder (or the drive root): a verified log goes to the fallback folder.
    if ((!(options & LogVerified) || !base.IsEmpty()) && ComposePath(base.Str(), name)
        && ProbePath(base.Str(), nullptr))
        return;

    // Second and last attempt: the user's local application data folder and
    // a folder named after the program.
    path.Assign(L"");
    wchar_t localFolder[MAX_PATH];
    wchar_t modulePath[MAX_PATH];
    if (!GetSpecialFolder(CSIDL_LOCAL_APPDATA, localFolder) || !GetModuleFilePath(module, modulePath))
        return;
    wchar_t* programName = FileNamePart(modulePath);
    CutExtension(programName, 3);
    base.Assign(localFolder);
    base.EnsureTrailingChar(L'\\');
    base.Append(programName);
    base.EnsureTrailingChar(L'\\');
    if (!ComposePath(base.Str(), name) || !ProbePath(localFolder, programName))
        path.Assign(L"");
}

void LogFile::Write(const wchar_t* format, ...)
{
    va_list arguments;
    va_start(arguments, format);
    WriteV(format, arguments);
    va_end(arguments);
}

void LogFile::WriteV(const wchar_t* format, va_list arguments)
{
    unsigned int optionWord = options;
    if ((optionWord & LogOff) || !format)
        return;
    if (!(optionWord & LogInMemory) && path.IsEmpty())
        return;
    WideString message(1024);
    if (!message.FormatV(format, arguments))
        return;
    StoreLine(optionWord, message.Str(), nullptr);
}

void LogFile::WriteText(const wchar_t* text)
{
    unsigned int optionWord = options;
    if ((optionWord & LogOff) || !text)
        return;
    StoreLine(optionWord, text, nullptr);
}

int LogFile::AppendLine(const wchar_t* text, LogLine* where)
{
    unsigned int optionWord = options;
    if ((optionWord & LogOff) || !text)
        return 0;
    return StoreLine(optionWord, text, where);
}

void LogFile::KeepLine(const LogLine&)
{
    // The line stays as it is; only the lock may go.
    LetOthersIn();
}

void LogFile::LetOthersIn()
{
    if (!appendLocked)
        return;
    const int locked = (options & LogLocked) != 0;
    if (locked)
        lock.Enter();
    UnlockAppend(0);
    if (locked)
        lock.Leave();
}

void LogFile::Close()
{
    if (file.IsOpen() && unflushed)
        file.Flush();
    unflushed = 0;
    UnlockAppend(1);
    appender.Close();
    file.Close();
}

int LogFile::ComposeLine(unsigned int optionWord, const wchar_t* message, WideString& line)
{
    const int csv = (optionWord & LogCsv) != 0;
    if (optionWord & LogTimestamp)
    {
        SYSTEMTIME now;
        GetTime(&now, nullptr, 0, 0);
        if (optionWord & LogEpochMs)
        {
            line.Format(L"%I64u ", ToUnixTime(now, 1));
        }
        else
        {
            // The user's date and time formats cost more than the rest of a
            // line; within one second every line has the same prefix.
            const unsigned int prefixBits = optionWord & (LogCsv | LogNoColon | LogNoSeconds);
            // Everything before the milliseconds: the same second.
            const int shared = (optionWord & LogLocked) && !prefixText.IsEmpty() && prefixOptions == prefixBits
                && memcmp(&now, &prefixTime, offsetof(SYSTEMTIME, wMilliseconds)) == 0;
            if (shared)
                line.Assign(prefixText);
            else
            {
                WideString date, time;
                FormatDate(date, DATE_SHORTDATE, &now, 0);
                FormatTime(time, (optionWord & LogNoSeconds) ? TIME_NOSECONDS : 0, &now, 0);
                const wchar_t* prefix = csv ? L"\"%s %s\"," : (optionWord & LogNoColon) ? L"%s %s" : L"%s %s: ";
                line.Format(prefix, date.Str(), time.Str());
                if (optionWord & LogLocked)
                {
                    prefixText.Assign(line);
                    prefixTime = now;
                    prefixOptions = prefixBits;
                }
            }
        }
    }
    if (csv)
        AppendQuoted(line, message);
    else
        line.Append(message);
    EndLine(line);
    EscapeUnpairedSurrogates(line);
    return line.Str() != nullptr;
}

int LogFile::StoreLine(unsigned int optionWord, const wchar_t* message, LogLine* where)
{
    const int locked = (optionWord & LogLocked) != 0;
    if (locked)
        lock.Enter();

    int stored = 0;
    WideString line(1024);
    const int composed = ComposeLine(optionWord, message, line);
    if (!composed)
        stored = 0;
    else if (optionWord & LogInMemory)
    {
        // An encrypted log has no place for its records in memory.
        if (!(optionWord & LogEncrypt))
        {
            memoryText.Append(line);
            if (memoryText.Length() > MemoryTextLimit)
                memoryText.KeepFrom(memoryText.Length() / 2);
            stored = 1;
        }
    }
    else if (!path.IsEmpty())
    {
        DWORD length = 0;
        unsigned char* bytes = EncodeLine(line, (optionWord & LogUtf16) != 0, &length);
        if (bytes && (optionWord & LogEncrypt))
        {
            // The record replaces the line; a failed encryption drops it.
            DWORD recordLength = 0;
            unsigned char* record = EncryptRecord(bytes, length, &recordLength);
            WipeAndFree(bytes, length);
            bytes = record;
            length = recordLength;
        }
        if (bytes)
            stored = AppendBytes(optionWord, bytes, length, where);
        WipeAndFree(bytes, length);
    }

    if (locked)
        lock.Leave();
    return stored;
}

int LogFile::AppendBytes(unsigned int optionWord, const unsigned char* bytes, DWORD length, LogLine* where)
{
    // A verified log holds its file; any other opens it for the line.
    const int held = (optionWord & LogVerified) != 0;
    if (!held)
    {
        endChecked = 0;
        if (!file.Open(path.Str(), OpenReadWrite, FILE_ATTRIBUTE_NORMAL, LogShareMode) || !OpenAppender())
            return 0;
    }
    if (!file.IsOpen())
        return 0;
    // Writers in other processes share the file: the byte-order mark test,
    // the write and a cut all happen under the append lock, so no two
    // LogFile writers append at the same place.
    LockAppend();
    const int utf16 = (optionWord & LogUtf16) != 0;
    const unsigned long long before = file.Size();
    // What goes before the line, in the same write: the byte-order mark of
    // an empty file, or the line end that the file's last line lacks (one
    // with an encrypted record at its end is left as it is).
    const unsigned char* head = nullptr;
    DWORD headLength = 0;
    int headStays = 0;
    if (before == 0)
    {
        head = utf16 ? Utf16Mark : Utf8Mark;
        headLength = utf16 ? sizeof(Utf16Mark) : sizeof(Utf8Mark);
    }
    else if (!endChecked && !(optionWord & LogEncrypt) && !EndsWithLineEnd(before, utf16))
    {
        static const unsigned char utf8End[] = {'\r', '\n'};
        static const unsigned char utf16End[] = {'\r', 0, '\n', 0};
        head = utf16 ? utf16End : utf8End;
        headLength = utf16 ? sizeof(utf16End) : sizeof(utf8End);
        headStays = 1;
    }
    endChecked = 1;
    unsigned char* joined = nullptr;
    const unsigned char* out = bytes;
    DWORD outLength = length;
    if (headLength)
    {
        joined = static_cast<unsigned char*>(malloc(headLength + length));
        if (joined)
        {
            memcpy(joined, head, headLength);
            memcpy(joined + headLength, bytes, length);
            out = joined;
            outLength = headLength + length;
        }
    }
    DWORD written = 0;
    int whole = (joined || !headLength) && appender.Seek(FILE_END, 0, 0);
    if (whole)
        whole = appender.WriteEx(outLength, &written, out, nullptr) && written == outLength;
    WipeAndFree(joined, headLength + length);
    if (whole && (optionWord & LogFlush))
        whole = file.Flush();
    const unsigned long long after = file.Size();
    if (!whole)
    {
        // Nothing of a line that is not whole stays in the file, unless a
        // writer that takes no lock has appended after it.
        if (after > before && after == before + written)
            CutAt(file, before);
        endChecked = 0;
    }
    else
    {
        if (optionWord & LogGrouped)
        {
            unflushed = 1;
            if (GetTickCount() - lastFlushTick >= GroupFlushMs)
            {
                file.Flush();
                unflushed = 0;
                lastFlushTick = GetTickCount();
            }
        }
        if (where)
        {
            // A place only when the line is known to end the file; after an
            // unlocked writer's bytes it cannot be taken back.
            where->start = where->end = 0;
            if (after == before + outLength)
            {
                where->start = before + (headStays ? headLength : 0);
                where->end = after;
            }
        }
    }
    if (!held)
    {
        // Closing lets go of the lock.
        appender.Close();
        file.Close();
        appendLocked = 0;
    }
    else if (!whole || !where)
    {
        UnlockAppend(0);
    }
    return whole;
}

int LogFile::TakeBack(const LogLine& where)
{
    const int locked = (options & LogLocked) != 0;
    if (locked)
        lock.Enter();
    const int held = (options & LogVerified) != 0;
    int taken = 0;
    if (held || (!path.IsEmpty() && file.Open(path.Str(), OpenWrite, FILE_ATTRIBUTE_NORMAL, LogShareMode)))
    {
        if (file.IsOpen())
        {
            LockAppend();
            if (where.end > where.start && file.Size() == where.end)
                taken = CutAt(file, where.start);
            UnlockAppend(!held);
        }
        if (!held)
        {
            file.Close();
            appendLocked = 0;
        }
    }
    if (locked)
        lock.Leave();
    return taken;
}

// One record: type 2, ciphertext length n, the record's random salt, then n
// bytes of RC4 ciphertext under a 128-bit key derived from MD5(salt, key
// material). The salt gives every record a key stream of its own. Returns
// the record in a heap block, or null (also without key material).
unsigned char* LogFile::EncryptRecord(const void* plain, DWORD plainLength, DWORD* recordLength)
{
    if (!keyMaterial || keyLength == 0)
        return nullptr;

    const DWORD headerLength = 2 * sizeof(DWORD) + SaltLength;
    HCRYPTPROV provider = 0;
    HCRYPTHASH hash = 0;
    HCRYPTKEY key = 0;
    unsigned char* record = nullptr;
    DWORD recordSize = 0;
    int done = 0;
    BYTE salt[SaltLength];
    do
    {
        if (!CryptAcquireContextW(&provider, nullptr, MS_ENHANCED_PROV_W, PROV_RSA_FULL, CRYPT_VERIFYCONTEXT))
        {
            provider = 0;
            break;
        }
        if (!CryptGenRandom(provider, SaltLength, salt))
            break;
        if (!CryptCreateHash(provider, CALG_MD5, 0, 0, &hash))
        {
            hash = 0;
            break;
        }
        if (!CryptHashData(hash, salt, SaltLength, 0) || !CryptHashData(hash, keyMaterial, keyLength, 0))
            break;
        if (!CryptDeriveKey(provider, CALG_RC4, hash, (KeyBits << 16) | CRYPT_EXPORTABLE, &key))
        {
            key = 0;
            break;
        }
        CryptDestroyHash(hash);
        hash = 0;

        DWORD needed = plainLength;
        if (!CryptEncrypt(key, 0, TRUE, 0, nullptr, &needed, 0))
            break;
        DWORD cipherRoom = needed > plainLength ? needed : plainLength;
        recordSize = headerLength + cipherRoom;
        record = static_cast<unsigned char*>(malloc(recordSize));
        if (!record)
            break;
        unsigned char* cipher = record + headerLength;
        memcpy(cipher, plain, plainLength);
        DWORD dataLength = plainLength;
        if (!CryptEncrypt(key, 0, TRUE, 0, cipher, &dataLength, cipherRoom))
            break;
        DWORD header[2] = {SaltedRecordType, dataLength};
        memcpy(record, header, sizeof(header));
        memcpy(record + sizeof(header), salt, SaltLength);
        *recordLength = headerLength + dataLength;
        done = 1;
    } while (false);

    SecureZeroMemory(salt, sizeof(salt));
    if (!done)
    {
        WipeAndFree(record, recordSize);
        record = nullptr;
    }
    if (key)
        CryptDestroyKey(key);
    if (hash)
        CryptDestroyHash(hash);
    if (provider)
        CryptReleaseContext(provider, 0);
    return record;
}
