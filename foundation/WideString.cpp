/*
 * Implements a growable UTF-16 string with editing, searching, code page conversion and line or
 * token reading, plus a shared BSTR holder and helpers for plain wide buffers. `capacity` counts
 * the allocated characters and `size` the used ones including the terminator, so an empty text has
 * size 1 and a string without a buffer has size 0. Writers obtain room through Grow or Reserve,
 * put the terminator in place and then update `size`. A failed allocation discards the old text
 * and leaves an empty string where memory allows. Line and token reading keep their positions in
 * the object between calls, and assigning a new text does not rewind them.
 */
#include "foundation/WideString.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <wchar.h>

namespace
{
const unsigned int FormatCapacityLimit = 0x300000;

const wchar_t EmptyText[] = L"";

// Only A-Z are folded, so results do not depend on the locale and accented letters of different
// case stay different.
inline wchar_t FoldAscii(wchar_t ch)
{
    return (ch >= L'A' && ch <= L'Z') ? static_cast<wchar_t>(ch + (L'a' - L'A')) : ch;
}

inline bool IsSeparator(wchar_t ch)
{
    return ch == L'\\' || ch == L'/';
}

inline int TextLength(const wchar_t* text)
{
    return text ? static_cast<int>(wcslen(text)) : 0;
}

// Ordinal comparison of at most `limit` code units (limit < 0: no limit),
// optionally folding A-Z.
int CompareTexts(const wchar_t* left, const wchar_t* right, int limit, bool foldCase)
{
    for (int i = 0; limit < 0 || i < limit; ++i)
    {
        wchar_t a = left[i];
        wchar_t b = right[i];
        if (foldCase)
        {
            a = FoldAscii(a);
            b = FoldAscii(b);
        }
        if (a != b)
            return a < b ? -1 : 1;
        if (a == 0)
            break;
    }
    return 0;
}

bool IsWhiteSpace(wchar_t ch)
{
    WORD type = 0;
    // The system's character table decides, so tabs, line breaks and other Unicode spaces count as
    // well as the plain blank. If the query fails, the character is treated as text and kept.
    if (!GetStringTypeExW(GetThreadLocale(), CT_CTYPE1, &ch, 1, &type))
        return false;
    return (type & C1_SPACE) != 0;
}
}

// BstrHolder -----------------------------------------------------------------

struct BstrHolder::Shared
{
    LONG references;
    BSTR text;
};

BstrHolder::BstrHolder() : shared(nullptr) {}

// Takes ownership of `text` in every case: if the counter block cannot be allocated, the BSTR is
// freed here and the holder stays empty.
BstrHolder::BstrHolder(BSTR text) : shared(nullptr)
{
    if (!text)
        return;
    shared = static_cast<Shared*>(malloc(sizeof(Shared)));
    if (!shared)
    {
        SysFreeString(text);
        return;
    }
    shared->references = 1;
    shared->text = text;
}

BstrHolder::BstrHolder(const BstrHolder& other) : shared(other.shared)
{
    if (shared)
        InterlockedIncrement(&shared->references);
}

BstrHolder& BstrHolder::operator=(const BstrHolder& other)
{
    // Comparing the blocks covers self-assignment and two holders that already share one text. The
    // new block is counted before the old one is released, so it is held before anything is freed.
    if (other.shared != shared)
    {
        if (other.shared)
            InterlockedIncrement(&other.shared->references);
        Release();
        shared = other.shared;
    }
    return *this;
}

BstrHolder::~BstrHolder()
{
    Release();
}

BSTR BstrHolder::Get() const
{
    return shared ? shared->text : nullptr;
}

void BstrHolder::Release()
{
    // The interlocked decrement lets exactly one of several threads see 0 and free the block. It
    // protects the counter, not a single holder used by two threads at once.
    if (shared && InterlockedDecrement(&shared->references) == 0)
    {
        SysFreeString(shared->text);
        free(shared);
    }
    shared = nullptr;
}

// Construction and storage ---------------------------------------------------

WideString::WideString() : buffer(nullptr), capacity(0), size(0), narrowCopy(nullptr), lineCursor(0), tokenCursor(0)
{
    // If this allocation fails, the object stays valid with a null buffer, which the other methods
    // test for.
    Reserve(DefaultCapacity);
}

WideString::WideString(unsigned int initialCapacity)
    : buffer(nullptr), capacity(0), size(0), narrowCopy(nullptr), lineCursor(0), tokenCursor(0)
{
    Reserve(initialCapacity);
}

WideString::WideString(const wchar_t* text)
    : buffer(nullptr), capacity(0), size(0), narrowCopy(nullptr), lineCursor(0), tokenCursor(0)
{
    Reserve(DefaultCapacity);
    Assign(text);
}

WideString::~WideString()
{
    free(buffer);
    free(narrowCopy);
}

// Sets the capacity to exactly `n` characters, terminator included, and keeps the text as far as
// it fits. It can shrink as well as grow. On failure the text is freed, so pointers handed out
// earlier are invalid after any call.
int WideString::Reserve(unsigned int n)
{
    if (n < 1)
        n = 1;
    // Keeps the byte count within 31 bits, so the multiplication below cannot overflow even where
    // size_t has 32 bits.
    if (n > 0x7FFFFFFFu / sizeof(wchar_t))
    {
        free(buffer);
        buffer = nullptr;
        capacity = 0;
        size = 0;
        return 0;
    }
    wchar_t* grown = static_cast<wchar_t*>(realloc(buffer, n * sizeof(wchar_t)));
    if (!grown)
    {
        // A failed realloc leaves the old block allocated, so it has to be freed here before the
        // pointer is dropped.
        free(buffer);
        buffer = nullptr;
        capacity = 0;
        size = 0;
        return 0;
    }
    bool hadBuffer = buffer != nullptr;
    buffer = grown;
    capacity = n;
    // Fresh memory has no terminator yet, so it is made an empty text before anyone reads it.
    if (!hadBuffer || size == 0)
    {
        buffer[0] = 0;
        size = 1;
    }
    else if (size > capacity)
    {
        // Shrinking a text of 9 characters (size 10) to capacity 4 writes the terminator at index
        // 3 and keeps three characters.
        buffer[capacity - 1] = 0;
        size = capacity;
    }
    return 1;
}

int WideString::Reset(unsigned int newCapacity)
{
    int result = Reserve(newCapacity);
    if (buffer)
    {
        buffer[0] = 0;
        size = 1;
    }
    return result;
}

void WideString::ResetAfterFailure()
{
    Reset(DefaultCapacity);
}

// `needed` counts the terminator. `extra` is slack added only when a reallocation happens, so that
// repeated small appends do not reallocate each time: needing 16 with extra 20 allocates 36. On
// failure the text is gone and the string is reset to empty, so callers must stop at a 0.
int WideString::Grow(unsigned int needed, unsigned int extra)
{
    if (buffer && capacity >= needed)
        return 1;
    if (needed < size)
        needed = size;
    if (Reserve(needed + extra))
        return 1;
    ResetAfterFailure();
    return 0;
}

// Measures the text again after someone wrote into the buffer directly. An embedded zero ends the
// text here, whatever follows it.
unsigned int WideString::RecalcLength()
{
    size = buffer ? static_cast<unsigned int>(wcslen(buffer)) + 1 : 0;
    return size;
}

int WideString::Length() const
{
    return size > 0 ? static_cast<int>(size - 1) : 0;
}

int WideString::MaxLength() const
{
    return capacity > 0 ? static_cast<int>(capacity - 1) : 0;
}

int WideString::SetSize(unsigned int n)
{
    // `n` counts the terminator, and at least one more character must be allocated beyond it. The
    // call only shortens: with n = 5 the terminator goes to index 4 and four characters remain,
    // while an `n` not below the current size changes nothing and still returns 1.
    if (!buffer || n < 1 || n + 1 > capacity)
        return 0;
    if (n < size)
    {
        buffer[n - 1] = 0;
        size = n;
    }
    return 1;
}

// Returns the own buffer even when a copy was made. Whoever writes through this pointer must call
// RecalcLength afterwards, because `size` is stored and not derived on demand.
wchar_t* WideString::Str(wchar_t* destination)
{
    CopyTo(destination);
    return buffer;
}

wchar_t* WideString::CopyTo(wchar_t* destination) const
{
    if (!destination)
        return buffer;
    const wchar_t* text = buffer ? buffer : EmptyText;
    // The destination must have room for the whole text and its terminator; no limit is checked.
    memcpy(destination, text, (wcslen(text) + 1) * sizeof(wchar_t));
    return destination;
}

// Assigning and appending ----------------------------------------------------

int WideString::Assign(const wchar_t* text)
{
    if (!text)
        return AssignN(nullptr, 0);
    return AssignN(text, TextLength(text));
}

int WideString::AssignN(const wchar_t* text, int count)
{
    // A null text or a count of zero or less means the empty text and succeeds if a buffer exists
    // or can be made.
    if (!text || count <= 0)
    {
        if (!buffer && !Reserve(DefaultCapacity))
        {
            ResetAfterFailure();
            return 0;
        }
        buffer[0] = 0;
        size = 1;
        return 1;
    }
    // Never read past a terminator inside the first `count` characters.
    unsigned int length = static_cast<unsigned int>(wcsnlen(text, static_cast<size_t>(count)));
    // Growing could move or free the very characters being copied, so a source inside the own
    // buffer is handled without reallocation. Assigning from index 3 of the own text simply shifts
    // that part to the front.
    if (buffer && text >= buffer && text < buffer + capacity)
    {
        // The source lies in the own buffer, which is large enough already.
        memmove(buffer, text, length * sizeof(wchar_t));
    }
    else
    {
        if (!Grow(length + 1, 0))
            return 0;
        memcpy(buffer, text, length * sizeof(wchar_t));
    }
    buffer[length] = 0;
    RecalcLength();
    return 1;
}

int WideString::Assign(const WideString& other)
{
    // Self-assignment has nothing to copy.
    if (&other == this)
        return 1;
    return Assign(other.buffer);
}

int WideString::Assign(const WideString* other)
{
    if (!other)
        return Reset(DefaultCapacity);
    return Assign(*other);
}

int WideString::AssignNarrow(const char* bytes)
{
    return AssignFromCodePage(bytes, bytes ? static_cast<int>(strlen(bytes)) : 0, 0, CP_ACP);
}

// Fills the string from bytes, either through a code page or, with `rawBytes`, one character per
// byte. `bytes` must not lie in the own buffer, which may move. A negative `count` means a
// zero-terminated input.
int WideString::AssignFromCodePage(const char* bytes, int count, int rawBytes, unsigned int codePage)
{
    if (count < 0)
        count = bytes ? static_cast<int>(strlen(bytes)) : 0;
    // One character per byte is enough for UTF-8 and double-byte code pages, since neither yields
    // more code units than it has bytes.
    if (!Grow(static_cast<unsigned int>(count) + 1, 0))
        return 0;
    if (!bytes || count == 0)
    {
        buffer[0] = 0;
        size = 1;
        return 1;
    }
    if (rawBytes)
    {
        for (int i = 0; i < count; ++i)
            buffer[i] = static_cast<unsigned char>(bytes[i]);
        buffer[count] = 0;
        RecalcLength();
        return 1;
    }
    // One character stays free for the terminator.
    int converted = MultiByteToWideChar(codePage, 0, bytes, count, buffer, static_cast<int>(capacity - 1));
    if (converted <= 0)
    {
        // An unknown code page is retried once with the system's ANSI page. Excluding CP_ACP and
        // its real number stops the recursion, because the second call passes CP_ACP.
        if (GetLastError() == ERROR_INVALID_PARAMETER && codePage != CP_ACP && codePage != GetACP())
            return AssignFromCodePage(bytes, count, 0, CP_ACP);
        ResetAfterFailure();
        return 0;
    }
    buffer[converted] = 0;
    RecalcLength();
    return 1;
}

int WideString::Append(const wchar_t* text)
{
    if (!text)
        return 1;
    unsigned int added = static_cast<unsigned int>(wcslen(text));
    if (added == 0)
        return buffer ? 1 : Grow(1, 0);
    // Appending a part of the own text: keep its position across a reallocation.
    bool inside = buffer && text >= buffer && text < buffer + capacity;
    size_t offset = inside ? static_cast<size_t>(text - buffer) : 0;
    unsigned int length = static_cast<unsigned int>(Length());
    if (!Grow(length + added + 1, 20))
        return 0;
    if (inside)
        text = buffer + offset;
    // The length was measured before this copy overwrites the old terminator, so appending a text
    // to itself ends properly: "ab" needs 2 + 2 + 1 characters and becomes "abab" with size 5.
    memmove(buffer + length, text, added * sizeof(wchar_t));
    buffer[length + added] = 0;
    size = length + added + 1;
    return 1;
}

int WideString::Append(const WideString& other)
{
    return Append(other.buffer);
}

int WideString::AppendNarrow(const char* bytes)
{
    if (!bytes)
        return 1;
    // An input length of -1 includes the terminator in the count, so the sum below needs no extra
    // character for it.
    int needed = MultiByteToWideChar(CP_ACP, 0, bytes, -1, nullptr, 0);
    if (needed <= 0)
        return 0;
    unsigned int length = static_cast<unsigned int>(Length());
    if (!Grow(length + static_cast<unsigned int>(needed), 20))
        return 0;
    int converted = MultiByteToWideChar(CP_ACP, 0, bytes, -1, buffer + length, static_cast<int>(capacity - length));
    // Restores the old end of the text if the conversion wrote something before failing.
    if (converted <= 0)
        buffer[length] = 0;
    RecalcLength();
    return converted > 0;
}

int WideString::AppendChar(wchar_t ch)
{
    unsigned int length = static_cast<unsigned int>(Length());
    if (!Grow(length + 2, 20))
        return 0;
    buffer[length] = ch;
    buffer[length + 1] = 0;
    // Measured again rather than incremented, because appending a zero character leaves the text
    // as it was.
    RecalcLength();
    return 1;
}

int WideString::AppendByte(unsigned char b)
{
    // The byte becomes the code unit of the same value, without any code page.
    return AppendChar(static_cast<wchar_t>(b));
}

wchar_t* WideString::Insert(int index, const wchar_t* text)
{
    if (!text)
        return buffer;
    unsigned int added = static_cast<unsigned int>(wcslen(text));
    if (added == 0)
        return buffer;
    // A text that lies in the own buffer is copied aside first.
    wchar_t* copy = nullptr;
    // Both the reallocation and the shift below could change the source while it is still needed,
    // so an overlapping source is copied to separate memory.
    if (buffer && text >= buffer && text < buffer + capacity)
    {
        copy = static_cast<wchar_t*>(malloc(added * sizeof(wchar_t)));
        if (!copy)
            return nullptr;
        memcpy(copy, text, added * sizeof(wchar_t));
        text = copy;
    }
    int length = Length();
    if (index < 0)
        index = 0;
    if (index > length)
        index = length;
    if (!Grow(static_cast<unsigned int>(length) + added + 1, 0))
    {
        free(copy);
        return nullptr;
    }
    // The moved part includes the terminator. Inserting "XY" at index 1 of "ab" moves "b" and its
    // terminator to index 3, and the gap then takes the new text, giving "aXYb".
    memmove(buffer + index + added, buffer + index, (static_cast<size_t>(length - index) + 1) * sizeof(wchar_t));
    memcpy(buffer + index, text, added * sizeof(wchar_t));
    size = static_cast<unsigned int>(length) + added + 1;
    free(copy);
    return buffer;
}

wchar_t* WideString::InsertChar(int index, wchar_t ch)
{
    int length = Length();
    if (index < 0)
        index = 0;
    if (index > length)
        index = length;
    if (!Grow(static_cast<unsigned int>(length) + 2, 0))
        return nullptr;
    memmove(buffer + index + 1, buffer + index, (static_cast<size_t>(length - index) + 1) * sizeof(wchar_t));
    buffer[index] = ch;
    // Inserting a zero character cuts the text at `index`, which the new measurement takes into
    // account.
    RecalcLength();
    return buffer;
}

int WideString::Format(const wchar_t* format, ...)
{
    va_list arguments;
    va_start(arguments, format);
    int result = FormatV(format, arguments);
    va_end(arguments);
    return result;
}

// Formats into the existing buffer and enlarges it until the result fits. The old content is
// overwritten from the first attempt on, so no argument may point into this string.
int WideString::FormatV(const wchar_t* format, va_list arguments)
{
    if (!format)
    {
        ResetAfterFailure();
        return 0;
    }
    if (!buffer && !Reserve(DefaultCapacity))
    {
        ResetAfterFailure();
        return 0;
    }
    for (;;)
    {
        // Formatting uses up an argument list, so each attempt needs a fresh copy of it.
        va_list copy;
        va_copy(copy, arguments);
        // The Microsoft dialect of the C run-time: %s is a wide text here.
        int written = _vsnwprintf(buffer, capacity - 1, format, copy);
        va_end(copy);
        if (written >= 0)
        {
            // A result of exactly capacity - 1 characters comes back without a terminator, so one
            // is written in every case.
            buffer[written] = 0;
            RecalcLength();
            return 1;
        }
        // A negative result means either too little room or a formatting error, and the two are
        // not told apart. The limit ends the loop for an error that no larger buffer would cure.
        if (capacity >= FormatCapacityLimit)
        {
            ResetAfterFailure();
            return 0;
        }
        // Steps grow with the buffer to keep the number of attempts low: 520 characters become
        // 780, while 20000 become 30240.
        unsigned int step = 260;
        if (capacity > 409600)
            step = 409600;
        else if (capacity > 102400)
            step = 102400;
        else if (capacity > 10240)
            step = 10240;
        if (!Reserve(capacity + step))
        {
            ResetAfterFailure();
            return 0;
        }
        // The partial result of the failed attempt is wiped, and `size` is set to match the empty
        // text.
        memset(buffer, 0, capacity * sizeof(wchar_t));
        size = 1;
    }
}

// Editing in place -----------------------------------------------------------

wchar_t* WideString::Truncate(int index)
{
    if (!buffer)
        return nullptr;
    int length = Length();
    if (index < 0)
        index = 0;
    if (index > length)
        index = length;
    buffer[index] = 0;
    size = static_cast<unsigned int>(index) + 1;
    return buffer;
}

// Keeps only `count` characters from `start` on and moves them to the front; out-of-range
// arguments are clamped to the text. Mid(1, 2) turns "abcd" into "bc".
wchar_t* WideString::Mid(int start, int count)
{
    if (!buffer)
        return nullptr;
    int length = Length();
    if (start < 0)
        start = 0;
    if (start > length)
        start = length;
    if (count < 0)
        count = 0;
    if (count > length - start)
        count = length - start;
    memmove(buffer, buffer + start, static_cast<size_t>(count) * sizeof(wchar_t));
    buffer[count] = 0;
    RecalcLength();
    return buffer;
}

wchar_t* WideString::KeepFrom(int start)
{
    // The full length is more than remains after a positive `start`, and Mid cuts it down to the
    // rest.
    return Mid(start, Length());
}

wchar_t* WideString::Delete(int index, int count)
{
    if (!buffer)
        return nullptr;
    int length = Length();
    if (index < 0 || index >= length || count <= 0)
        return buffer;
    if (count > length - index)
        count = length - index;
    // The move includes the terminator: deleting 2 characters at index 1 of "abcdef" moves 6 - 1 -
    // 2 + 1 = 4 characters and leaves "adef".
    memmove(buffer + index, buffer + index + count,
            (static_cast<size_t>(length - index - count) + 1) * sizeof(wchar_t));
    RecalcLength();
    return buffer;
}

// The search ignores the case of A-Z. `search` and `replacement` must not point into this string,
// because its buffer is replaced in every round. A null replacement deletes the matches.
wchar_t* WideString::ReplaceAll(const wchar_t* search, const wchar_t* replacement)
{
    if (!buffer)
        return nullptr;
    if (!search || !*search)
        return buffer;
    const wchar_t* inserted = replacement ? replacement : EmptyText;
    int searchLength = TextLength(search);
    int insertedLength = TextLength(inserted);
    // Each round normally starts again at the beginning; a replacement that
    // itself contains the searched text would then never end, so in that case
    // the search continues after the inserted text.
    WideString probe(inserted);
    bool resumeAfter = probe.FindNoCase(search) >= 0;
    // Starting over lets a replacement form new matches with its surroundings: replacing "--" by
    // "-" turns "a----b" into "a---b", then "a--b", then "a-b".
    int from = 0;
    for (;;)
    {
        int position = FindNoCase(search, from);
        if (position < 0)
            break;
        int length = Length();
        // The free room is carried over: a capacity of 16 becomes 19 when the text grows by 3.
        // Signed 64-bit arithmetic keeps a shrinking replacement from wrapping.
        long long newCapacity = static_cast<long long>(capacity) + insertedLength - searchLength;
        long long needed = static_cast<long long>(length) + insertedLength - searchLength + 1;
        if (newCapacity < needed)
            newCapacity = needed;
        if (newCapacity > 0x3FFFFFFF)
        {
            ResetAfterFailure();
            return nullptr;
        }
        wchar_t* rebuilt = static_cast<wchar_t*>(malloc(static_cast<size_t>(newCapacity) * sizeof(wchar_t)));
        if (!rebuilt)
        {
            ResetAfterFailure();
            return nullptr;
        }
        memcpy(rebuilt, buffer, static_cast<size_t>(position) * sizeof(wchar_t));
        memcpy(rebuilt + position, inserted, static_cast<size_t>(insertedLength) * sizeof(wchar_t));
        // The tail is copied with its terminator, so the rebuilt text is complete before the old
        // buffer is freed.
        memcpy(rebuilt + position + insertedLength, buffer + position + searchLength,
               (static_cast<size_t>(length - position - searchLength) + 1) * sizeof(wchar_t));
        free(buffer);
        buffer = rebuilt;
        capacity = static_cast<unsigned int>(newCapacity);
        RecalcLength();
        from = resumeAfter ? position + insertedLength : 0;
        if (static_cast<unsigned int>(from) >= size)
            break;
    }
    return buffer;
}

wchar_t* WideString::TrimLeft()
{
    if (!buffer)
        return nullptr;
    wchar_t* p = buffer;
    while (*p && IsWhiteSpace(*p))
        p = CharNextW(p);
    if (p != buffer)
    {
        // The count includes the terminator, and memmove is needed because source and target
        // overlap.
        size_t rest = wcslen(p) + 1;
        memmove(buffer, p, rest * sizeof(wchar_t));
    }
    RecalcLength();
    return buffer;
}

wchar_t* WideString::TrimRight()
{
    if (!buffer)
        return nullptr;
    // Marks the start of the current run of white space and is cleared by the next other
    // character. After the scan it is set only if the text ends in such a run: for "a b  " it ends
    // at index 3, and cutting there gives "a b".
    wchar_t* spaceStart = nullptr;
    for (wchar_t* p = buffer; *p; p = CharNextW(p))
    {
        if (IsWhiteSpace(*p))
        {
            if (!spaceStart)
                spaceStart = p;
        }
        else
            spaceStart = nullptr;
    }
    if (spaceStart)
        *spaceStart = 0;
    RecalcLength();
    return buffer;
}

wchar_t* WideString::SetAt(int index, wchar_t ch)
{
    if (!buffer || index < 0 || index > Length())
        return nullptr;
    if (index == Length())
    {
        // Storing into the terminator position: the text needs a new terminator.
        if (ch == 0)
            return buffer;
        if (!AppendChar(ch))
            return nullptr;
        return buffer;
    }
    buffer[index] = ch;
    // Storing a zero inside the text shortens it, so the length is measured again.
    RecalcLength();
    return buffer;
}

wchar_t WideString::GetAt(int index) const
{
    // The index of the terminator is allowed and gives 0, the same answer as for an index out of
    // range.
    if (!buffer || index < 0 || index > Length())
        return 0;
    return buffer[index];
}

wchar_t* WideString::EnsureTrailingChar(wchar_t ch)
{
    if (!buffer)
        return AppendChar(ch) ? buffer : nullptr;
    int length = Length();
    if (length > 0 && buffer[length - 1] == ch)
        return buffer;
    return AppendChar(ch) ? buffer : nullptr;
}

wchar_t* WideString::RemoveTrailingChar(wchar_t ch)
{
    if (!buffer)
        return nullptr;
    // Removes at most one character, even if several equal ones stand at the end.
    int length = Length();
    if (length > 0 && buffer[length - 1] == ch)
    {
        buffer[length - 1] = 0;
        size = static_cast<unsigned int>(length);
    }
    return buffer;
}

// Splits the text in place and returns the next token, or null at the end. A nonzero `first`
// starts at the beginning. With "a,b" and ",", the first call writes a zero over the comma and
// returns "a", the second returns "b" and the third null. The text is destroyed in the process:
// after the first call Length() covers only "a", so the scan relies on `capacity` and not on
// `size`.
wchar_t* WideString::Tokenize(int first, const wchar_t* delimiters)
{
    if (!buffer)
        return nullptr;
    if (!delimiters)
        delimiters = EmptyText;
    if (first)
        tokenCursor = 0;
    unsigned int position = tokenCursor;
    // Every scan stays inside the allocation even if the text changed meanwhile.
    while (position < capacity && buffer[position] && wcschr(delimiters, buffer[position]))
        ++position;
    if (position >= capacity || !buffer[position])
    {
        tokenCursor = position < capacity ? position : capacity - 1;
        return nullptr;
    }
    unsigned int start = position;
    while (position < capacity && buffer[position] && !wcschr(delimiters, buffer[position]))
        ++position;
    if (position >= capacity)
    {
        buffer[capacity - 1] = 0;
        tokenCursor = capacity - 1;
    }
    else if (buffer[position])
    {
        buffer[position] = 0;
        // The next call starts behind the zero just written, which would otherwise look like the
        // end of the text.
        tokenCursor = position + 1;
    }
    else
        tokenCursor = position;
    RecalcLength();
    return buffer + start;
}

// Comparing and searching ----------------------------------------------------

int WideString::Compare(const wchar_t* text) const
{
    const wchar_t* own = buffer ? buffer : EmptyText;
    // A null text equals an empty string and sorts after any other.
    if (!text)
        return *own ? -1 : 0;
    return CompareTexts(own, text, -1, false);
}

int WideString::CompareN(const wchar_t* text, int n) const
{
    const wchar_t* own = buffer ? buffer : EmptyText;
    if (!text)
        return *own ? -1 : 0;
    // Handled here because CompareTexts takes a negative limit as no limit.
    if (n <= 0)
        return 0;
    return CompareTexts(own, text, n, false);
}

int WideString::CompareNoCase(const wchar_t* text) const
{
    const wchar_t* own = buffer ? buffer : EmptyText;
    if (!text)
        return *own ? -1 : 0;
    return CompareTexts(own, text, -1, true);
}

int WideString::CompareNoCaseN(const wchar_t* text, int n) const
{
    const wchar_t* own = buffer ? buffer : EmptyText;
    if (!text)
        return *own ? -1 : 0;
    if (n <= 0)
        return 0;
    return CompareTexts(own, text, n, true);
}

int WideString::Find(const wchar_t* text) const
{
    if (!buffer || !text)
        return -1;
    int textLength = TextLength(text);
    // The comparison comes before the end test, so an empty search text matches at index 0 even in
    // an empty string.
    for (const wchar_t* p = buffer;; p = CharNextW(p))
    {
        if (CompareTexts(p, text, textLength, false) == 0)
            return static_cast<int>(p - buffer);
        if (!*p)
            return -1;
    }
}

int WideString::FindNoCase(const wchar_t* text) const
{
    return FindNoCase(text, 0);
}

int WideString::FindNoCase(const wchar_t* text, int start) const
{
    // `size` includes the terminator, so a start equal to the length is still allowed; only an
    // empty search text matches there.
    if (!buffer || !text || start < 0 || static_cast<unsigned int>(start) >= size)
        return -1;
    const int found = FindTextNoCase(buffer + start, text);
    return found < 0 ? -1 : start + found;
}

wchar_t* WideString::FindNoCasePtr(const wchar_t* text)
{
    int position = FindNoCase(text, 0);
    return position < 0 ? nullptr : buffer + position;
}

int WideString::FindChar(wchar_t ch) const
{
    return FindChar(ch, 0);
}

int WideString::FindChar(wchar_t ch, int start) const
{
    if (!buffer || start < 0 || static_cast<unsigned int>(start) >= size)
        return -1;
    // The loop ends at the terminator without comparing it, so searching for a zero character
    // gives -1.
    for (const wchar_t* p = buffer + start; *p; p = CharNextW(p))
    {
        if (*p == ch)
            return static_cast<int>(p - buffer);
    }
    return -1;
}

wchar_t* WideString::FindCharPtr(wchar_t ch)
{
    int position = FindChar(ch, 0);
    return position < 0 ? nullptr : buffer + position;
}

int WideString::FindCharNoCase(wchar_t ch) const
{
    if (!buffer)
        return -1;
    wchar_t folded = FoldAscii(ch);
    for (const wchar_t* p = buffer; *p; p = CharNextW(p))
    {
        if (FoldAscii(*p) == folded)
            return static_cast<int>(p - buffer);
    }
    return -1;
}

int WideString::ReverseFindChar(wchar_t ch) const
{
    if (!buffer)
        return -1;
    for (int i = Length() - 1; i >= 0; --i)
    {
        if (buffer[i] == ch)
            return i;
    }
    return -1;
}

// Conversions ----------------------------------------------------------------

char* WideString::ToNarrow(int lowBytes)
{
    // The result belongs to this object and is valid until the next ToNarrow call or the
    // destructor. Freeing the old copy first also means that a failed call leaves no stale text
    // behind.
    free(narrowCopy);
    narrowCopy = nullptr;
    const wchar_t* text = buffer ? buffer : EmptyText;
    int length = TextLength(text);
    if (lowBytes)
    {
        narrowCopy = static_cast<char*>(malloc(static_cast<size_t>(length) + 1));
        if (!narrowCopy)
            return nullptr;
        for (int i = 0; i < length; ++i)
            narrowCopy[i] = static_cast<char>(text[i] & 0xFF);
        narrowCopy[length] = 0;
        return narrowCopy;
    }
    // Two bytes per character cover every double-byte ANSI code page; ask the
    // system in case the ANSI code page needs more (UTF-8).
    int needed = WideCharToMultiByte(CP_ACP, 0, text, length + 1, nullptr, 0, nullptr, nullptr);
    int blockSize = 2 * (length + 1);
    if (needed > blockSize)
        blockSize = needed;
    narrowCopy = static_cast<char*>(malloc(static_cast<size_t>(blockSize)));
    if (!narrowCopy)
        return nullptr;
    if (WideCharToMultiByte(CP_ACP, 0, text, length + 1, narrowCopy, blockSize, nullptr, nullptr) <= 0)
    {
        free(narrowCopy);
        narrowCopy = nullptr;
        return nullptr;
    }
    return narrowCopy;
}

int WideString::DecodeUtf8Into(WideString& out) const
{
    return DecodeFromCodePageInto(out, CP_UTF8);
}

// Treats each character of this text as one byte and decodes those bytes with `codePage`: the
// characters 0xC3 0xA9 give the single character 0xE9 under UTF-8. The bytes are copied out before
// `out` is touched, so `out` may be this string itself.
int WideString::DecodeFromCodePageInto(WideString& out, unsigned int codePage) const
{
    const wchar_t* text = buffer ? buffer : EmptyText;
    int length = TextLength(text);
    char* bytes = static_cast<char*>(malloc(static_cast<size_t>(length) + 1));
    if (!bytes)
        return 0;
    for (int i = 0; i < length; ++i)
        bytes[i] = static_cast<char>(text[i] & 0xFF);
    bytes[length] = 0;
    unsigned int outCapacity = static_cast<unsigned int>(length) + 2;
    if (outCapacity < DefaultCapacity)
        outCapacity = DefaultCapacity;
    int result = out.Reset(outCapacity) && out.AssignFromCodePage(bytes, length, 0, codePage);
    free(bytes);
    return result;
}

int WideString::EncodeUtf8Into(WideString& out) const
{
    return EncodeToCodePageInto(out, CP_UTF8);
}

// The reverse of DecodeFromCodePageInto: each encoded byte becomes one character of `out`, so 0xE9
// in UTF-8 gives the two characters 0xC3 and 0xA9. If the text cannot be measured or its bytes
// cannot be allocated, `out` stays unchanged.
int WideString::EncodeToCodePageInto(WideString& out, unsigned int codePage) const
{
    const wchar_t* text = buffer ? buffer : EmptyText;
    int length = TextLength(text);
    // Three bytes per character hold any UTF-8 result; some code pages need
    // more, so the system is asked too.
    int blockSize = 3 * (length + 1);
    int needed = WideCharToMultiByte(codePage, 0, text, length + 1, nullptr, 0, nullptr, nullptr);
    if (needed <= 0)
        return 0;
    if (needed > blockSize)
        blockSize = needed;
    char* bytes = static_cast<char*>(malloc(static_cast<size_t>(blockSize)));
    if (!bytes)
        return 0;
    int written = WideCharToMultiByte(codePage, 0, text, length + 1, bytes, blockSize, nullptr, nullptr);
    int result = 0;
    if (written > 0)
    {
        unsigned int outCapacity = static_cast<unsigned int>(written);
        // The byte count includes the terminator, hence written - 1. In raw mode the code page
        // argument is not used.
        result = out.Reset(outCapacity < DefaultCapacity ? DefaultCapacity : outCapacity)
            && out.AssignFromCodePage(bytes, written - 1, 1, 0);
    }
    free(bytes);
    return result;
}

BstrHolder WideString::ToBstr() const
{
    const wchar_t* text = buffer ? buffer : EmptyText;
    // The holder returned below takes over the BSTR. If memory runs out, an empty BSTR is tried,
    // so Get returns null only when that fails as well.
    BSTR copy = SysAllocStringLen(text, static_cast<UINT>(TextLength(text)));
    if (!copy)
        copy = SysAllocString(L"");
    return BstrHolder(copy);
}

int WideString::ReadFirstLine(WideString& out)
{
    lineCursor = 0;
    return ReadLine(out);
}

// Copies the next line without its line break to `out` and returns 1, also for an empty line; 0
// means that no line is left. ReadFirstLine must be called to start again, for instance after the
// text was replaced.
int WideString::ReadLine(WideString& out)
{
    if (!buffer)
        return 0;
    unsigned int length = static_cast<unsigned int>(Length());
    if (lineCursor >= length)
        return 0;
    const wchar_t* start = buffer + lineCursor;
    const wchar_t* end = wcschr(start, L'\n');
    unsigned int lineLength;
    if (end)
    {
        lineLength = static_cast<unsigned int>(end - start);
        // The cursor skips the whole line and its break before a CR is dropped. In "ab\r\ncd" the
        // break is at index 3, so the cursor becomes 4 and the line length goes from 3 to 2.
        lineCursor += lineLength + 1;
        if (lineLength > 0 && start[lineLength - 1] == L'\r')
            --lineLength;
    }
    else
    {
        // The last line needs no break. A text that does end in one yields no extra empty line,
        // because the cursor then already equals the length.
        lineLength = length - lineCursor;
        lineCursor = length;
    }
    if (&out == this)
    {
        // Reading into the own text would destroy the rest of the lines.
        return 0;
    }
    return out.AssignN(start, static_cast<int>(lineLength));
}

// Free operations on plain wide buffers ---------------------------------------

wchar_t* TrimTrailingBlanks(wchar_t* text)
{
    if (!text)
        return nullptr;
    size_t length = wcslen(text);
    // Only plain blanks are removed, so tabs and line breaks at the end stay, unlike in
    // WideString::TrimRight.
    while (length > 0 && text[length - 1] == L' ')
        text[--length] = 0;
    return text;
}

wchar_t* NewlinesToBlanks(wchar_t* text)
{
    if (!text)
        return nullptr;
    for (wchar_t* p = text; *p; ++p)
    {
        // Each character is replaced one for one, so the length stays the same and a CR LF pair
        // becomes two blanks.
        if (*p == L'\r' || *p == L'\n')
            *p = L' ';
    }
    return text;
}

size_t CopyTextCut(wchar_t* out, size_t room, const wchar_t* text)
{
    if (room == 0 || !out)
        return 0;
    const size_t length = text ? wcslen(text) : 0;
    // `room` counts the terminator: with room 4, "abcdef" is cut to "abc" and the result is 3.
    // Without this test a room of 0 would wrap in the subtraction, which is why it is turned away
    // above.
    const size_t copied = length < room - 1 ? length : room - 1;
    if (copied)
        wmemcpy(out, text, copied);
    out[copied] = 0;
    return copied;
}

int CompareTextNoCase(const wchar_t* left, const wchar_t* right)
{
    // Null counts as the empty text on both sides, so null and L"" compare as equal.
    return CompareTexts(left ? left : EmptyText, right ? right : EmptyText, -1, true);
}

int FindTextNoCase(const wchar_t* text, const wchar_t* search)
{
    if (!text || !search)
        return -1;
    // The length limits each comparison to the searched text, so the rest of `text` does not
    // matter: looking for "LL" in "Hello" gives 2. An empty search text is found at 0.
    const int searchLength = TextLength(search);
    for (const wchar_t* p = text;; p = CharNextW(p))
    {
        if (CompareTexts(p, search, searchLength, true) == 0)
            return static_cast<int>(p - text);
        if (!*p)
            return -1;
    }
}
