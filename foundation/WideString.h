// WideString: the program's one string type, a heap-allocated, NUL-terminated
// UTF-16 text that knows its capacity and its length, plus a few helpers that
// work on plain wide-character buffers (paths and lines).
#pragma once

#include <windows.h>
#include <oleauto.h>
#include <stdarg.h>

// Reference-counted holder of one system BSTR (for COM calls). Copies share the
// same BSTR; the last holder frees it with SysFreeString.
class BstrHolder
{
public:
    BstrHolder();
    // Takes over `text` (may be null, which COM treats as an empty BSTR).
    explicit BstrHolder(BSTR text);
    BstrHolder(const BstrHolder& other);
    BstrHolder& operator=(const BstrHolder& other);
    ~BstrHolder();

    BSTR Get() const;
    operator BSTR() const { return Get(); }

private:
    struct Shared;
    void Release();

    Shared* shared;
};

class WideString
{
public:
    static constexpr unsigned int DefaultCapacity = 260;

    // Construction and storage ---------------------------------------------
    WideString();                                 // 260 characters, empty text
    explicit WideString(unsigned int capacity);   // `capacity` characters, empty text
    explicit WideString(const wchar_t* text);     // 260 characters (or more), holding `text`
    ~WideString();

    WideString(const WideString&) = delete;

    // Reallocate to n characters (at least 1), keeping the text (cut to n - 1).
    // Returns 1, or 0 on allocation failure (the string then has no buffer).
    int Reserve(unsigned int n);
    // Reserve(capacity), then make the text empty.
    int Reset(unsigned int capacity = DefaultCapacity);
    // Sets the size from the buffer's actual length; returns the new size.
    unsigned int RecalcLength();
    int Length() const;      // size - 1 (0 for a string without buffer)
    int MaxLength() const;   // capacity - 1: room a system call may fill
    unsigned int Capacity() const { return capacity; }
    unsigned int Size() const { return size; }
    int IsEmpty() const { return size <= 1; }
    // Only for 1 <= n <= capacity - 1: cut the text to n - 1 characters.
    int SetSize(unsigned int n);

    wchar_t* Str() { return buffer; }
    const wchar_t* Str() const { return buffer; }
    // Copies the text into `destination`, returns the own buffer.
    wchar_t* Str(wchar_t* destination);
    // Copies the text into `destination` and returns it; null destination
    // returns the own buffer.
    wchar_t* CopyTo(wchar_t* destination) const;
    wchar_t* CharPtr(int index) { return buffer + index; }
    const wchar_t* CharPtr(int index) const { return buffer + index; }

    operator const wchar_t*() const { return buffer; }

    // Assigning and appending (1 on success, 0 on failure) -----------------
    int Assign(const wchar_t* text);
    int AssignN(const wchar_t* text, int count);
    int Assign(const WideString& other);
    int Assign(const WideString* other);   // null resets to empty, capacity 260
    int Assign(decltype(nullptr)) { return Assign(static_cast<const wchar_t*>(nullptr)); }
    int AssignNarrow(const char* bytes);   // from the ANSI code page
    // Converts `count` bytes from `codePage`; with rawBytes = 1 each byte
    // becomes the character of the same value (0 to 255).
    int AssignFromCodePage(const char* bytes, int count, int rawBytes, unsigned int codePage);

    int Append(const wchar_t* text);
    int Append(const WideString& other);
    int AppendNarrow(const char* bytes);
    int AppendChar(wchar_t ch);
    int AppendByte(unsigned char b);
    // Insert before `index` (clamped to the end); return the buffer or null.
    wchar_t* Insert(int index, const wchar_t* text);
    wchar_t* InsertChar(int index, wchar_t ch);

    // printf-style formatting in the Microsoft wide dialect: %s wide text,
    // %S narrow text, %c wide character, %I64u / %I64d 64-bit integers.
    int Format(const wchar_t* format, ...);
    int FormatV(const wchar_t* format, va_list arguments);

    WideString& operator=(const wchar_t* text)
    {
        Assign(text);
        return *this;
    }
    WideString& operator=(const WideString& other)
    {
        Assign(other);
        return *this;
    }
    WideString& operator+=(const wchar_t* text)
    {
        Append(text);
        return *this;
    }
    WideString& operator+=(const WideString& other)
    {
        Append(other);
        return *this;
    }
    WideString& operator+=(wchar_t ch)
    {
        AppendChar(ch);
        return *this;
    }

    // Editing in place (each returns the buffer) ----------------------------
    wchar_t* Truncate(int index);
    wchar_t* Mid(int start, int count);
    wchar_t* KeepFrom(int start);
    wchar_t* Delete(int index, int count);
    // Replaces every occurrence of `search` (found without case); a null
    // replacement removes them. `replacement` must not contain `search`.
    wchar_t* ReplaceAll(const wchar_t* search, const wchar_t* replacement);
    wchar_t* TrimLeft();
    wchar_t* TrimRight();
    // Only for 0 <= index <= length; null for a bad index.
    wchar_t* SetAt(int index, wchar_t ch);
    wchar_t GetAt(int index) const;   // 0 outside 0 ... length
    wchar_t* EnsureTrailingChar(wchar_t ch);
    wchar_t* RemoveTrailingChar(wchar_t ch);
    // wcstok-style tokenizer on the own buffer; first = 1 starts at the
    // beginning. Returns the token or null when there are no more.
    wchar_t* Tokenize(int first, const wchar_t* delimiters);

    // Comparing and searching (positions, -1 when not found) ----------------
    int Compare(const wchar_t* text) const;
    int CompareN(const wchar_t* text, int n) const;
    int CompareNoCase(const wchar_t* text) const;   // folds A-Z only
    int CompareNoCaseN(const wchar_t* text, int n) const;
    int Find(const wchar_t* text) const;
    int FindNoCase(const wchar_t* text) const;
    int FindNoCase(const wchar_t* text, int start) const;
    wchar_t* FindNoCasePtr(const wchar_t* text);
    int FindChar(wchar_t ch) const;
    int FindChar(wchar_t ch, int start) const;
    wchar_t* FindCharPtr(wchar_t ch);
    int FindCharNoCase(wchar_t ch) const;
    int ReverseFindChar(wchar_t ch) const;

    // Conversions ------------------------------------------------------------
    // Narrow copy owned by the string (valid until the next ToNarrow or
    // destruction); lowBytes = 1 cuts each character to its low byte.
    char* ToNarrow(int lowBytes = 0);
    // For a string whose characters hold bytes: decode them into `out`.
    int DecodeUtf8Into(WideString& out) const;
    int DecodeFromCodePageInto(WideString& out, unsigned int codePage) const;
    // Encode the text and store each resulting byte as one character of `out`.
    int EncodeUtf8Into(WideString& out) const;
    int EncodeToCodePageInto(WideString& out, unsigned int codePage) const;
    // A BSTR copy of the text; an empty BSTR if the copy cannot be made.
    BstrHolder ToBstr() const;

    // Line reader: a line ends at LF (a CR before it is dropped); 1 when a
    // line was stored in `out`, 0 at the end.
    int ReadFirstLine(WideString& out);
    int ReadLine(WideString& out);

private:
    int Grow(unsigned int needed, unsigned int extra);   // 0 after resetting on failure
    void ResetAfterFailure();

    wchar_t* buffer;
    unsigned int capacity;
    unsigned int size;
    char* narrowCopy;
    unsigned int lineCursor;    // offset of the line reader in `buffer`
    unsigned int tokenCursor;   // offset where Tokenize continues
};

// Free operations on plain wide buffers ------------------------------------

// Replaces trailing blanks (U+0020) by terminators; returns `text`.
wchar_t* TrimTrailingBlanks(wchar_t* text);
// Replaces every CR and LF by a blank; returns `text`.
wchar_t* NewlinesToBlanks(wchar_t* text);
// Ordinal comparison of two texts that folds only the letters A-Z, as the
// members CompareNoCase and FindNoCase do; a null text counts as empty.
// <0, 0 or >0.
int CompareTextNoCase(const wchar_t* left, const wchar_t* right);
// Index of the first occurrence of `search` in `text`, folding A-Z; -1 when
// there is none or either text is null.
int FindTextNoCase(const wchar_t* text, const wchar_t* search);
// Copies as much of `text` (null: empty) as `room` characters hold with the
// terminator, the way WM_GETTEXT fills its buffer. Returns the characters
// copied; with no room (0 or a null `out`) nothing is written and 0 returned.
size_t CopyTextCut(wchar_t* out, size_t room, const wchar_t* text);
