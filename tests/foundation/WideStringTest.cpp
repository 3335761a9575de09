/*
 * Exercises a growable wide string through construction, editing, formatting, comparison,
 * conversion and line reading, plus two free functions that edit a plain buffer in place. Sizes
 * and capacities count the terminator, lengths do not, and a shared helper checks after many edits
 * that text, size, length and capacity still agree. Many tests are tables whose rows each run on a
 * fresh string. Several start with tiny capacities or pass pointers into the string's own buffer,
 * so that growth and overlap happen inside the call. The tokenizer and the line reader remember a
 * position between calls, so the order of calls matters there.
 */
#include <gtest/gtest.h>

#include <string.h>
#include <wchar.h>

#include <string>

#include "foundation/WideString.h"

namespace
{
// Copies into std::wstring so that comparisons go by content and a null buffer gives readable text
// instead of a crash.
std::wstring Text(const WideString& s)
{
    return s.Str() ? std::wstring(s.Str()) : std::wstring(L"<null>");
}

// The size always equals the length of the buffer's text plus one.
void ExpectConsistent(const WideString& s)
{
    // ASSERT leaves only this helper, not the calling test; it keeps wcslen below away from a null
    // pointer.
    ASSERT_NE(nullptr, s.Str());
    EXPECT_EQ(wcslen(s.Str()) + 1, s.Size());
    EXPECT_EQ(static_cast<int>(s.Size()) - 1, s.Length());
    // Equality is legal, since both numbers include the terminator: "abc" in a capacity of 4 has
    // size 4.
    EXPECT_LE(s.Size(), s.Capacity());
}
}

// Construction, storage and growth ---------------------------------------------

TEST(WideString, ConstructionAllocatesCapacityAndEmptyText)
{
    WideString standard;
    EXPECT_EQ(260u, standard.Capacity());
    EXPECT_EQ(1u, standard.Size());
    EXPECT_EQ(0, standard.Length());
    // One character of the 260 is kept for the terminator, which leaves 259 for text.
    EXPECT_EQ(259, standard.MaxLength());
    EXPECT_STREQ(L"", standard.Str());

    WideString small(8);
    EXPECT_EQ(8u, small.Capacity());
    EXPECT_EQ(7, small.MaxLength());
    EXPECT_STREQ(L"", small.Str());

    WideString fromText(L"abc");
    EXPECT_STREQ(L"abc", fromText.Str());
    ExpectConsistent(fromText);
}

TEST(WideString, ReserveKeepsOrCutsTextAndResetEmpties)
{
    WideString s;
    ASSERT_EQ(1, s.Assign(L"abcdef"));
    // Reserve sets the capacity exactly, even downwards. Four characters hold three of text and
    // the terminator, so "abcdef" becomes "abc".
    ASSERT_EQ(1, s.Reserve(4));
    EXPECT_EQ(4u, s.Capacity());
    EXPECT_STREQ(L"abc", s.Str());
    ExpectConsistent(s);

    ASSERT_EQ(1, s.Reserve(0));   // at least one character
    EXPECT_EQ(1u, s.Capacity());
    EXPECT_STREQ(L"", s.Str());

    ASSERT_EQ(1, s.Reserve(50));
    s.Assign(L"xyz");
    // "xyz" would fit into 30 characters, yet Reset drops it; Reserve is the call that keeps text.
    ASSERT_EQ(1, s.Reset(30));
    EXPECT_EQ(30u, s.Capacity());
    EXPECT_STREQ(L"", s.Str());
    ExpectConsistent(s);
}

TEST(WideString, AssignGrowsExactlyAppendGrowsWithSlack)
{
    WideString s(4);
    // Eight characters and the terminator need 9, more than the 4 at hand, and assigning takes
    // just those 9.
    ASSERT_EQ(1, s.Assign(L"abcdefgh"));
    EXPECT_EQ(9u, s.Capacity());   // exact growth for assigning
    EXPECT_STREQ(L"abcdefgh", s.Str());

    // Ten characters and the terminator need 11; the 20 of slack make 31, so that further short
    // appends need no new buffer.
    ASSERT_EQ(1, s.Append(L"ij"));
    EXPECT_EQ(11u + 20u, s.Capacity());   // appending adds 20 characters
    EXPECT_STREQ(L"abcdefghij", s.Str());
    ExpectConsistent(s);

    WideString c(2);
    ASSERT_EQ(1, c.AppendChar(L'x'));
    EXPECT_EQ(2u, c.Capacity());   // fits without growing
    // "xy" needs 3 where 2 are available, so the same slack applies: 3 + 20 = 23.
    ASSERT_EQ(1, c.AppendChar(L'y'));
    EXPECT_EQ(23u, c.Capacity());
    EXPECT_STREQ(L"xy", c.Str());
}

TEST(WideString, SetSizeAndRecalcLength)
{
    WideString s(10);
    s.Assign(L"abcdef");
    // The size includes the terminator, so 1 is the smallest meaningful value and 0 is refused.
    EXPECT_EQ(0, s.SetSize(0));
    EXPECT_EQ(0, s.SetSize(10));   // must stay below the capacity
    EXPECT_STREQ(L"abcdef", s.Str());
    // Size 4 means three characters and a terminator, so the text is cut after "abc".
    EXPECT_EQ(1, s.SetSize(4));
    EXPECT_STREQ(L"abc", s.Str());
    EXPECT_EQ(4u, s.Size());

    // Writing through Str() leaves the stored size at 4. RecalcLength measures the text again: six
    // characters plus one make 7, within the capacity of 10.
    wcscpy(s.Str(), L"filled");   // as a system call would
    EXPECT_EQ(7u, s.RecalcLength());
    EXPECT_EQ(6, s.Length());
}

TEST(WideString, AssignVariantsAndNulls)
{
    WideString s(L"old");
    // The cast picks the overload; a bare nullptr would fit both the text and the object pointer
    // version.
    EXPECT_EQ(1, s.Assign(static_cast<const wchar_t*>(nullptr)));
    EXPECT_STREQ(L"", s.Str());

    EXPECT_EQ(1, s.AssignN(L"abcdef", 3));
    EXPECT_STREQ(L"abc", s.Str());
    EXPECT_EQ(1, s.AssignN(L"ab", 10));   // stops at the terminator
    EXPECT_STREQ(L"ab", s.Str());
    EXPECT_EQ(1, s.AssignN(nullptr, 3));
    EXPECT_STREQ(L"", s.Str());

    WideString other(L"other");
    EXPECT_EQ(1, s.Assign(other));
    EXPECT_STREQ(L"other", s.Str());
    // Moves the capacity away from 260 first, so the check below shows that assigning a null
    // object pointer brings back the default storage as well as clearing the text.
    s.Reserve(20);
    EXPECT_EQ(1, s.Assign(static_cast<const WideString*>(nullptr)));
    EXPECT_STREQ(L"", s.Str());
    EXPECT_EQ(260u, s.Capacity());

    s = L"op";
    s += L"er";
    s += L'a';
    s += other;
    EXPECT_STREQ(L"operaother", s.Str());

    // A part of the own text.
    s.Assign(L"abcdef");
    // Source and destination overlap in one buffer, so the characters have to be moved in a way
    // that does not overwrite what is still to be read.
    EXPECT_EQ(1, s.Assign(s.CharPtr(2)));
    EXPECT_STREQ(L"cdef", s.Str());
    ExpectConsistent(s);
}

TEST(WideString, AppendOwnTextAcrossReallocation)
{
    WideString s(4);
    s.Assign(L"abc");
    // "abc" fills the capacity of 4 and the result needs 7, so the buffer is replaced while the
    // argument still points into the old one. The old text must survive until it is copied.
    ASSERT_EQ(1, s.Append(s.Str()));
    EXPECT_STREQ(L"abcabc", s.Str());
    // The capacity is now 7 + 20 = 27, so this append stays in place. Its first character lands on
    // the terminator that also ends the source "bc", so the source length must be known before
    // copying.
    ASSERT_EQ(1, s.Append(s.CharPtr(4)));
    EXPECT_STREQ(L"abcabcbc", s.Str());
    EXPECT_EQ(1, s.Append(static_cast<const wchar_t*>(nullptr)));
    EXPECT_STREQ(L"abcabcbc", s.Str());
    ExpectConsistent(s);
}

TEST(WideString, InsertClampsIndex)
{
    struct Row
    {
        const wchar_t* start;
        int index;
        const wchar_t* text;
        const wchar_t* expected;
    };
    // An index below 0 acts as 0 and one past the end as the length. Null text inserts nothing but
    // still returns the buffer.
    const Row rows[] = {
        {L"abc", 0, L"XY", L"XYabc"},  {L"abc", 1, L"XY", L"aXYbc"},  {L"abc", 3, L"XY", L"abcXY"},
        {L"abc", 99, L"XY", L"abcXY"}, {L"abc", -5, L"XY", L"XYabc"}, {L"", 0, L"XY", L"XY"},
        {L"abc", 1, nullptr, L"abc"},
    };
    for (size_t i = 0; i < sizeof(rows) / sizeof(rows[0]); ++i)
    {
        SCOPED_TRACE(i);
        // The small start makes growth part of the test: assigning "abc" takes exactly 4, and
        // inserting "XY" then needs 6.
        WideString s(2);
        s.Assign(rows[i].start);
        EXPECT_NE(nullptr, s.Insert(rows[i].index, rows[i].text));
        EXPECT_EQ(std::wstring(rows[i].expected), Text(s));
        ExpectConsistent(s);
    }

    WideString c(L"ac");
    EXPECT_NE(nullptr, c.InsertChar(1, L'b'));
    EXPECT_NE(nullptr, c.InsertChar(50, L'd'));
    EXPECT_STREQ(L"abcd", c.Str());
    ExpectConsistent(c);
}

// Formatting -------------------------------------------------------------------

TEST(WideStringFormat, MicrosoftWideDialect)
{
    WideString s;
    // In this dialect %s takes wide and %S narrow text, while ISO C expects narrow text for %s
    // even in a wide format. The star takes the precision from an int argument, so 3 cuts "abcdef"
    // to "abc".
    ASSERT_EQ(1,
              s.Format(L"%s|%S|%c|%I64u|%I64d|%.*s|%.*f|%08X", L"wide", "narrow", L'W', 18446744073709551615ull, -5ll,
                       3, L"abcdef", 2, 3.14159, 0xBEEFu));
    EXPECT_STREQ(L"wide|narrow|W|18446744073709551615|-5|abc|3.14|0000BEEF", s.Str());
    ExpectConsistent(s);
}

TEST(WideStringFormat, LongOutputGrowsByTheLadder)
{
    std::wstring longText(300, L'x');
    WideString s;
    // 300 characters and two brackets need 303 with the terminator; 260 is too small and the next
    // step, 520, is enough.
    ASSERT_EQ(1, s.Format(L"[%s]", longText.c_str()));
    EXPECT_EQ(302u + 1u, s.Size());
    EXPECT_EQ(520u, s.Capacity());   // one step of 260
    EXPECT_EQ(L"[" + longText + L"]", Text(s));

    // Large outputs: still exact, whatever the number of steps.
    const size_t lengths[] = {259, 260, 10239, 10241, 150000};
    for (size_t i = 0; i < sizeof(lengths) / sizeof(lengths[0]); ++i)
    {
        SCOPED_TRACE(i);
        std::wstring big(lengths[i], L'y');
        WideString b;
        ASSERT_EQ(1, b.Format(L"%s", big.c_str()));
        EXPECT_EQ(lengths[i] + 1, b.Size());
        // A plain truth check keeps up to 150,000 characters out of a failure message.
        EXPECT_TRUE(big == b.Str());
        ExpectConsistent(b);
    }
}

TEST(WideStringFormat, GivesUpAtTheCapacityLimit)
{
    // Beyond the last step that starts below 3,145,728 characters.
    std::wstring huge(3400000, L'z');
    WideString s;
    s.Assign(L"previous");
    // A failed Format does not keep "previous": the string ends up empty, with its default
    // capacity, and stays consistent.
    EXPECT_EQ(0, s.Format(L"%s", huge.c_str()));
    EXPECT_STREQ(L"", s.Str());
    EXPECT_EQ(260u, s.Capacity());
    ExpectConsistent(s);

    // The string is still usable afterwards.
    EXPECT_EQ(1, s.Format(L"%d", 42));
    EXPECT_STREQ(L"42", s.Str());
}

// Editing ------------------------------------------------------------------------

TEST(WideString, TruncateMidKeepFromClamp)
{
    struct Row
    {
        // Selects the call to make; b is used by Mid alone, as its count.
        int operation;
        int a;
        int b;
        const wchar_t* expected;
    };
    enum
    {
        Truncate,
        Mid,
        KeepFrom
    };
    // A negative start acts as 0, so Mid(-3, 2) yields "ab" with the count unchanged. A count that
    // runs past the end is cut, and a negative one yields empty text.
    const Row rows[] = {
        {Truncate, 3, 0, L"abc"}, {Truncate, 0, 0, L""},     {Truncate, -1, 0, L""}, {Truncate, 99, 0, L"abcdef"},
        {Mid, 1, 3, L"bcd"},      {Mid, 4, 99, L"ef"},       {Mid, -3, 2, L"ab"},    {Mid, 99, 2, L""},
        {Mid, 2, -1, L""},        {KeepFrom, 2, 0, L"cdef"}, {KeepFrom, 6, 0, L""},  {KeepFrom, -1, 0, L"abcdef"},
    };
    for (size_t i = 0; i < sizeof(rows) / sizeof(rows[0]); ++i)
    {
        SCOPED_TRACE(i);
        WideString s(L"abcdef");
        wchar_t* result = nullptr;
        if (rows[i].operation == Truncate)
            result = s.Truncate(rows[i].a);
        else if (rows[i].operation == Mid)
            result = s.Mid(rows[i].a, rows[i].b);
        else
            result = s.KeepFrom(rows[i].a);
        // The returned pointer is the string's own buffer, not a copy.
        EXPECT_EQ(s.Str(), result);
        EXPECT_EQ(std::wstring(rows[i].expected), Text(s));
        ExpectConsistent(s);
    }
}

TEST(WideString, DeleteIgnoresIndexPastEndAndCutsCount)
{
    struct Row
    {
        int index;
        int count;
        const wchar_t* expected;
    };
    // Index 4 with count 99 removes just the two characters left. Index 6 is the terminator, so
    // nothing is removed there or beyond; Insert, in contrast, clamps such an index to the end.
    const Row rows[] = {
        {0, 2, L"cdef"},   {2, 2, L"abef"},   {4, 99, L"abcd"},     {5, 1, L"abcde"},
        {6, 1, L"abcdef"}, {7, 1, L"abcdef"}, {1000, 5, L"abcdef"}, {2, 0, L"abcdef"},
    };
    for (size_t i = 0; i < sizeof(rows) / sizeof(rows[0]); ++i)
    {
        SCOPED_TRACE(i);
        WideString s(L"abcdef");
        EXPECT_EQ(s.Str(), s.Delete(rows[i].index, rows[i].count));
        EXPECT_EQ(std::wstring(rows[i].expected), Text(s));
        ExpectConsistent(s);
    }
}

TEST(WideString, ReplaceAllIgnoresCase)
{
    struct Row
    {
        const wchar_t* start;
        const wchar_t* search;
        const wchar_t* replacement;
        const wchar_t* expected;
    };
    // In "aabb" removing the inner "ab" leaves a new "ab", which the next round finds from the
    // beginning and removes too. For "a-b" the same restart would match the inserted dashes
    // without end, so there each original match is replaced just once. A null replacement deletes
    // the match.
    const Row rows[] = {
        {L"one TWO two Two", L"two", L"2", L"one 2 2 2"},
        {L"C:\\Path\\file.TXT", L".txt", nullptr, L"C:\\Path\\file"},
        {L"aabb", L"ab", nullptr, L""},   // each round starts again at the beginning
        {L"abc", L"x", L"yyyy", L"abc"},
        {L"abc", L"b", L"a much longer replacement", L"aa much longer replacementc"},
        {L"a-b", L"-", L"--", L"a--b"},   // replacement containing the search text ends
    };
    for (size_t i = 0; i < sizeof(rows) / sizeof(rows[0]); ++i)
    {
        SCOPED_TRACE(i);
        // A capacity of 4 makes the row with the long replacement grow the buffer during the
        // replacing.
        WideString s(4);
        s.Assign(rows[i].start);
        EXPECT_NE(nullptr, s.ReplaceAll(rows[i].search, rows[i].replacement));
        EXPECT_EQ(std::wstring(rows[i].expected), Text(s));
        ExpectConsistent(s);
    }
}

TEST(WideString, TrimUsesSystemWhiteSpace)
{
    struct Row
    {
        const wchar_t* start;
        const wchar_t* left;
        const wchar_t* right;
    };
    // Each side is trimmed on its own copy and the other side must stay untouched. Text of nothing
    // but white space becomes empty from either side.
    const Row rows[] = {
        {L"  abc  ", L"abc  ", L"  abc"},
        {L"\t\r\n abc d \r\n", L"abc d \r\n", L"\t\r\n abc d"},
        {L"\x3000x\x3000", L"x\x3000", L"\x3000x"},   // ideographic space
        {L"   ", L"", L""},
        {L"", L"", L""},
        {L"a", L"a", L"a"},
    };
    for (size_t i = 0; i < sizeof(rows) / sizeof(rows[0]); ++i)
    {
        SCOPED_TRACE(i);
        WideString left(rows[i].start);
        WideString right(rows[i].start);
        left.TrimLeft();
        right.TrimRight();
        EXPECT_EQ(std::wstring(rows[i].left), Text(left));
        EXPECT_EQ(std::wstring(rows[i].right), Text(right));
        ExpectConsistent(left);
        ExpectConsistent(right);
    }
}

TEST(WideString, SetAtAndGetAtBounds)
{
    WideString s(L"abc");
    EXPECT_EQ(0, s.GetAt(-1));
    EXPECT_EQ(L'a', s.GetAt(0));
    EXPECT_EQ(0, s.GetAt(3));   // the terminator
    // Out of range also gives 0, so the result alone does not tell the terminator from a bad
    // index.
    EXPECT_EQ(0, s.GetAt(4));

    EXPECT_EQ(nullptr, s.SetAt(-1, L'x'));
    // Index 3, the terminator, would be accepted; 4 lies beyond it and is refused without touching
    // the text.
    EXPECT_EQ(nullptr, s.SetAt(4, L'x'));
    EXPECT_STREQ(L"abc", s.Str());

    EXPECT_EQ(s.Str(), s.SetAt(1, L'B'));
    EXPECT_STREQ(L"aBc", s.Str());
    EXPECT_EQ(s.Str(), s.SetAt(1, 0));   // storing 0 cuts the text
    EXPECT_STREQ(L"a", s.Str());
    EXPECT_EQ(2u, s.Size());

    // Into the terminator position, even when the buffer is full.
    WideString full(4);
    full.Assign(L"abc");
    // "abc" fills all 4 characters. Overwriting the terminator needs a new one behind it, so the
    // buffer has to grow and the size becomes 5.
    EXPECT_NE(nullptr, full.SetAt(3, L'd'));
    EXPECT_STREQ(L"abcd", full.Str());
    EXPECT_EQ(5u, full.Size());
    ExpectConsistent(full);
}

TEST(WideString, TrailingCharacters)
{
    struct Row
    {
        const wchar_t* start;
        const wchar_t* ensured;
        const wchar_t* removed;
    };
    // Ensuring adds the character only where it is missing, even to empty text. Removing takes
    // away one at most, so two backslashes leave one.
    const Row rows[] = {
        {L"C:\\dir", L"C:\\dir\\", L"C:\\dir"},
        {L"C:\\dir\\", L"C:\\dir\\", L"C:\\dir"},
        {L"", L"\\", L""},
        {L"\\\\", L"\\\\", L"\\"},
    };
    for (size_t i = 0; i < sizeof(rows) / sizeof(rows[0]); ++i)
    {
        SCOPED_TRACE(i);
        WideString ensured(rows[i].start);
        WideString removed(rows[i].start);
        EXPECT_NE(nullptr, ensured.EnsureTrailingChar(L'\\'));
        EXPECT_NE(nullptr, removed.RemoveTrailingChar(L'\\'));
        EXPECT_EQ(std::wstring(rows[i].ensured), Text(ensured));
        EXPECT_EQ(std::wstring(rows[i].removed), Text(removed));
        ExpectConsistent(ensured);
        ExpectConsistent(removed);
    }
}

TEST(WideString, TokenizeLikeWcstok)
{
    WideString s(L",,alpha;beta,,gamma;");
    // 1 starts a new scan and 0 continues the last one. Runs of delimiters are skipped as a whole,
    // so no empty tokens appear.
    wchar_t* token = s.Tokenize(1, L",;");
    ASSERT_NE(nullptr, token);
    EXPECT_STREQ(L"alpha", token);
    EXPECT_EQ(wcslen(s.Str()) + 1, s.Size());   // the first token's end
    // The delimiter after the first token is overwritten with a terminator, so the string now
    // reads ",,alpha": seven characters plus one. Tokenizing therefore destroys the text, and the
    // tokens point into its buffer.
    EXPECT_EQ(8u, s.Size());

    token = s.Tokenize(0, L",;");
    ASSERT_NE(nullptr, token);
    EXPECT_STREQ(L"beta", token);
    token = s.Tokenize(0, L",;");
    ASSERT_NE(nullptr, token);
    EXPECT_STREQ(L"gamma", token);
    EXPECT_EQ(nullptr, s.Tokenize(0, L",;"));
    // Once the end is reached, further calls keep returning null instead of starting over.
    EXPECT_EQ(nullptr, s.Tokenize(0, L",;"));

    WideString only(L";;;");
    EXPECT_EQ(nullptr, only.Tokenize(1, L";"));
    WideString whole(L"abc");
    token = whole.Tokenize(1, L";");
    ASSERT_NE(nullptr, token);
    EXPECT_STREQ(L"abc", token);
    EXPECT_EQ(nullptr, whole.Tokenize(0, L";"));
}

// Comparing and searching ----------------------------------------------------------

TEST(WideStringCompare, OrdinalAndAsciiFolding)
{
    struct Row
    {
        const wchar_t* own;
        const wchar_t* other;
        int sign;
        int signNoCase;
    };
    // Folding goes to lower case: '[' (0x5B) is above 'A' (0x41) but below 'a' (0x61), so its sign
    // turns from 1 to -1. Folding to upper case would leave it at 1.
    const Row rows[] = {
        {L"LICENSE", L"license", -1, 0},
        {L"license", L"license", 0, 0},
        {L"\x00C4", L"\x00E4", -1, -1},   // non-ASCII letters are not folded
        {L"\x0416", L"\x0436", -1, -1},
        {L"a", L"B", 1, -1},
        {L"[", L"A", 1, -1},   // '[' lies between 'Z' and 'a'
        {L"abc", L"ab", 1, 1},
        {L"", L"", 0, 0},
        {L"\xFF21", L"z", 1, 1},   // code units, not culture order
        {L"", nullptr, 0, 0},
        {L"x", nullptr, -1, -1},
    };
    for (size_t i = 0; i < sizeof(rows) / sizeof(rows[0]); ++i)
    {
        SCOPED_TRACE(i);
        WideString s(rows[i].own);
        int plain = s.Compare(rows[i].other);
        int folded = s.CompareNoCase(rows[i].other);
        // Reduces the result to -1, 0 or 1, so only its sign is tested and not its size.
        EXPECT_EQ(rows[i].sign, (plain > 0) - (plain < 0)) << plain;
        EXPECT_EQ(rows[i].signNoCase, (folded > 0) - (folded < 0)) << folded;
    }

    WideString s(L"README.md");
    EXPECT_EQ(0, s.CompareN(L"READ-only", 4));
    EXPECT_NE(0, s.CompareN(L"read", 4));
    // The first seven characters, "readme.", agree without case; the eighth compares 'm' with 'T'.
    EXPECT_EQ(0, s.CompareNoCaseN(L"readme.TXT", 7));
    EXPECT_NE(0, s.CompareNoCaseN(L"readme.TXT", 8));
}

TEST(WideStringCompare, SearchPositions)
{
    // Backslashes stand at 4, 13 and 19, the second "prey" at 20 and ".EXE" at 24. The length is
    // 28 and the size 29.
    WideString s(L"Prey\\Versions\\1.2.3\\prey.EXE");
    EXPECT_EQ(5, s.Find(L"Versions"));
    EXPECT_EQ(-1, s.Find(L"versions"));
    EXPECT_EQ(-1, s.Find(nullptr));
    EXPECT_EQ(5, s.FindNoCase(L"VERSIONS"));
    // Starting at 1 passes over the match at 0, and the result still counts from the beginning of
    // the string.
    EXPECT_EQ(20, s.FindNoCase(L"prey", 1));
    // The size as a start lies one past the terminator; it gives -1 instead of reading outside the
    // text.
    EXPECT_EQ(-1, s.FindNoCase(L"prey", static_cast<int>(s.Size())));
    EXPECT_EQ(-1, s.FindNoCase(nullptr));
    EXPECT_EQ(s.CharPtr(24), s.FindNoCasePtr(L".exe"));
    EXPECT_EQ(nullptr, s.FindNoCasePtr(L".dll"));

    EXPECT_EQ(4, s.FindChar(L'\\'));
    EXPECT_EQ(13, s.FindChar(L'\\', 5));
    EXPECT_EQ(-1, s.FindChar(L'\\', static_cast<int>(s.Size())));
    EXPECT_EQ(-1, s.FindChar(L'#'));
    EXPECT_EQ(s.CharPtr(4), s.FindCharPtr(L'\\'));
    EXPECT_EQ(nullptr, s.FindCharPtr(L'#'));
    EXPECT_EQ(2, s.FindCharNoCase(L'E'));
    EXPECT_EQ(5, s.FindCharNoCase(L'v'));
    EXPECT_EQ(19, s.ReverseFindChar(L'\\'));
    EXPECT_EQ(-1, s.ReverseFindChar(L'#'));
}

// Conversions ----------------------------------------------------------------------

TEST(WideStringConversion, FromCodePages)
{
    WideString s;
    // Five bytes become three characters, because each C3 A9 pair decodes to U+00E9.
    ASSERT_EQ(1, s.AssignFromCodePage("\xC3\xA9t\xC3\xA9", 5, 0, CP_UTF8));
    EXPECT_STREQ(L"\x00E9t\x00E9", s.Str());

    // With 1 as the third argument each byte becomes the character of the same value and CP_UTF8
    // has no effect; E9 80 would not be valid UTF-8.
    ASSERT_EQ(1, s.AssignFromCodePage("\xE9\x80z", 3, 1, CP_UTF8));   // raw bytes
    EXPECT_STREQ(L"\x00E9\x0080z", s.Str());

    ASSERT_EQ(1, s.AssignFromCodePage("abcdef", 3, 0, CP_UTF8));   // only count bytes
    EXPECT_STREQ(L"abc", s.Str());

    ASSERT_EQ(1, s.AssignFromCodePage("", 0, 0, CP_UTF8));
    EXPECT_STREQ(L"", s.Str());
    ASSERT_EQ(1, s.AssignFromCodePage(nullptr, 4, 0, CP_UTF8));
    EXPECT_STREQ(L"", s.Str());

    // Starts too small on purpose of growth: five characters and the terminator need 6.
    WideString small(2);
    ASSERT_EQ(1, small.AssignFromCodePage("hello", 5, 0, CP_UTF8));
    EXPECT_STREQ(L"hello", small.Str());
    ExpectConsistent(small);
}

TEST(WideStringConversion, UnknownCodePageFallsBackToAnsi)
{
    const char bytes[] = "caf\xE9 \xA4";
    wchar_t expected[32] = {};
    // The expected text comes from the system's own ANSI code page, so the test does not depend on
    // the machine's locale. Six bytes are passed without a terminator; the zeroed array supplies
    // it.
    ASSERT_GT(MultiByteToWideChar(CP_ACP, 0, bytes, 6, expected, 31), 0);

    WideString s;
    ASSERT_EQ(1, s.AssignFromCodePage(bytes, 6, 0, 51234));   // no such code page
    EXPECT_STREQ(expected, s.Str());
    ExpectConsistent(s);

    WideString narrow;
    ASSERT_EQ(1, narrow.AssignNarrow(bytes));
    EXPECT_STREQ(expected, narrow.Str());
    ASSERT_EQ(1, narrow.AppendNarrow("!"));
    EXPECT_EQ(std::wstring(expected) + L"!", Text(narrow));
    // The byte becomes U+00E9 whatever the ANSI code page is, unlike the text given to
    // AppendNarrow.
    ASSERT_EQ(1, narrow.AppendByte(0xE9));
    EXPECT_EQ(L'\x00E9', narrow.GetAt(narrow.Length() - 1));
}

TEST(WideStringConversion, Utf8BytesBothWays)
{
    WideString text(L"\x20AC 5 \xD83D\xDE00");   // euro sign, a surrogate pair
    WideString bytes;
    ASSERT_EQ(1, text.EncodeUtf8Into(bytes));
    // Each encoded byte sits in a wchar_t of its own. The euro sign takes three bytes, the
    // surrogate pair four as one code point, and the four plain characters one each... ten in all
    // with the three blanks and digit counted singly.
    const wchar_t expectedBytes[] = {0xE2, 0x82, 0xAC, L' ', L'5', L' ', 0xF0, 0x9F, 0x98, 0x80, 0};
    EXPECT_STREQ(expectedBytes, bytes.Str());
    ExpectConsistent(bytes);

    WideString decoded;
    ASSERT_EQ(1, bytes.DecodeUtf8Into(decoded));
    EXPECT_STREQ(text.Str(), decoded.Str());
    EXPECT_GE(decoded.Capacity(), 260u);

    // Into itself.
    ASSERT_EQ(1, bytes.DecodeUtf8Into(bytes));
    EXPECT_STREQ(text.Str(), bytes.Str());

    WideString latin(L"\x00E9");
    WideString latinBytes;
    // In ISO 8859-1 this letter is the single byte E9, so the wide value stays the same; UTF-8
    // would give two bytes.
    ASSERT_EQ(1, latin.EncodeToCodePageInto(latinBytes, 28591));
    EXPECT_STREQ(L"\x00E9", latinBytes.Str());
    WideString back;
    ASSERT_EQ(1, latinBytes.DecodeFromCodePageInto(back, 28591));
    EXPECT_STREQ(L"\x00E9", back.Str());
}

TEST(WideStringConversion, NarrowCopies)
{
    WideString s(L"abc\x0141");
    // With 1 only the low byte of each character is kept: U+0141 becomes 0x41. The call without an
    // argument, below, is compared with the ANSI conversion.
    const char* low = s.ToNarrow(1);
    ASSERT_NE(nullptr, low);
    EXPECT_STREQ("abc\x41", low);

    char expected[16] = {};
    ASSERT_GT(WideCharToMultiByte(CP_ACP, 0, L"abc", -1, expected, 15, nullptr, nullptr), 0);
    WideString ascii(L"abc");
    const char* ansi = ascii.ToNarrow();
    ASSERT_NE(nullptr, ansi);
    EXPECT_STREQ(expected, ansi);
}

TEST(WideStringConversion, BstrHolderSharesOneCopy)
{
    WideString s(L"com text");
    BstrHolder first = s.ToBstr();
    ASSERT_NE(nullptr, first.Get());
    EXPECT_EQ(8u, SysStringLen(first));
    EXPECT_STREQ(L"com text", first.Get());
    {
        // Copying and assigning both share the one BSTR. Two holders go at the end of this block,
        // and only the last one left may free the text.
        BstrHolder second = first;
        EXPECT_EQ(first.Get(), second.Get());
        BstrHolder third;
        third = second;
        EXPECT_EQ(first.Get(), third.Get());
    }
    EXPECT_STREQ(L"com text", first.Get());   // still alive after the copies went

    WideString empty;
    BstrHolder none = empty.ToBstr();
    // SysStringLen gives 0 for a null BSTR as well as for an empty one, so either is accepted
    // here.
    EXPECT_EQ(0u, SysStringLen(none));
}

// Line reader ------------------------------------------------------------------------

TEST(WideStringLines, ReadsLinesWithoutTerminators)
{
    struct Row
    {
        const wchar_t* text;
        // A null pointer ends the list, so a row can hold at most five lines.
        const wchar_t* lines[6];
    };
    // A newline ends a line and does not open another, so "a\n" is a single line. Only one
    // carriage return directly before the newline belongs to the terminator: "one\r\r\n" keeps
    // one, and "two\r" at the end keeps its own.
    const Row rows[] = {
        {L"a\r\nb\n\nc", {L"a", L"b", L"", L"c", nullptr}},
        {L"a\n", {L"a", nullptr}},
        {L"", {nullptr}},
        {L"\n", {L"", nullptr}},
        {L"one\r\r\ntwo\r", {L"one\r", L"two\r", nullptr}},
        {L"x\r\n\r\n", {L"x", L"", nullptr}},
    };
    for (size_t i = 0; i < sizeof(rows) / sizeof(rows[0]); ++i)
    {
        SCOPED_TRACE(i);
        WideString text(rows[i].text);
        WideString line;
        // The result is always one read ahead of the loop, so after the last expected line it must
        // already be 0.
        int got = text.ReadFirstLine(line);
        for (int n = 0; rows[i].lines[n]; ++n)
        {
            SCOPED_TRACE(n);
            ASSERT_EQ(1, got);
            EXPECT_EQ(std::wstring(rows[i].lines[n]), Text(line));
            got = text.ReadLine(line);
        }
        EXPECT_EQ(0, got);
        EXPECT_EQ(0, text.ReadLine(line));
    }

    // ReadFirstLine starts over.
    WideString text(L"first\nsecond");
    WideString line;
    text.ReadFirstLine(line);
    text.ReadLine(line);
    // Both lines have been read by now, so a reader that merely went on would return 0 here.
    ASSERT_EQ(1, text.ReadFirstLine(line));
    EXPECT_STREQ(L"first", line.Str());
}

// Free buffer operations -------------------------------------------------------------

TEST(WideStringPaths, BlanksAndNewlines)
{
    // An array and not a pointer to a literal, because both functions write into the buffer they
    // are given.
    wchar_t text[] = L"line one\r\nline two\n  ";
    EXPECT_EQ(text, NewlinesToBlanks(text));
    // Each carriage return and newline turns into one blank, so the length stays the same: "\r\n"
    // gives two blanks, and the final newline joins the two after it to make three.
    EXPECT_STREQ(L"line one  line two   ", text);
    EXPECT_EQ(text, TrimTrailingBlanks(text));
    EXPECT_STREQ(L"line one  line two", text);

    wchar_t tabs[] = L"x\t ";
    TrimTrailingBlanks(tabs);
    EXPECT_STREQ(L"x\t", tabs);   // only U+0020 counts
    wchar_t blanks[] = L"   ";
    // With no other character to stop at, the trimming has to end at the start of the buffer.
    TrimTrailingBlanks(blanks);
    EXPECT_STREQ(L"", blanks);
}
