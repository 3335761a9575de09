/*
 * Checks XmlDocument over both of its back-ends, MSXML and the legacy XML object, from loading and
 * path lookup to changing, saving and refusing input. The fixture opens a fresh document for each
 * test and back-end; a test then loads a text or builds elements with FindNode, and asks for
 * values by backslash-separated paths. Where the two back-ends, or Windows and Wine, behave
 * differently, the test branches or skips. Loads that might hang or expand without end run on a
 * second thread with a time limit. Nodes received from FindNode and AppendElement are handed back
 * with ReleaseNode.
 */
#include <gtest/gtest.h>

#include <windows.h>

#include <string>
#include <vector>

#include "foundation/WideString.h"
#include "store/XmlDocument.h"
#include "support/TestSupport.h"

namespace
{
// Text holding `bytes` one per character, as an HTTP answer arrives.
std::wstring ByteText(const std::string& bytes)
{
    std::wstring text;
    // The loop variable is unsigned so that the byte 0xC3 becomes the character 0x00C3; a signed
    // char would be extended to 0xFFC3.
    for (unsigned char b : bytes)
        text += static_cast<wchar_t>(b);
    return text;
}

// A std::wstring cannot be built from a null pointer, so a null Str() is turned into the empty
// string.
std::wstring Str(const WideString& text)
{
    return text.Str() ? std::wstring(text.Str()) : std::wstring();
}

// Runs `body` on its own thread and waits at most `limitMs` for it; false
// when it did not end in time (the thread is then left to itself).
template <typename Body> bool EndsWithin(DWORD limitMs, Body body)
{
    // CreateThread takes a plain function and one pointer. Holder carries the callable through
    // that pointer, and the static Run casts it back and calls it.
    struct Holder
    {
        Body* body;
        static DWORD WINAPI Run(void* parameter)
        {
            (*static_cast<Holder*>(parameter)->body)();
            return 0;
        }
    };
    Holder* holder = new Holder{&body};
    HANDLE thread = CreateThread(nullptr, 0, Holder::Run, holder, 0, nullptr);
    if (!thread)
        return false;
    // Only WAIT_OBJECT_0 means that the thread has ended; a timeout and a failed wait both give
    // false.
    const bool ended = WaitForSingleObject(thread, limitMs) == WAIT_OBJECT_0;
    // Closing the handle gives up the reference and does not stop the thread.
    CloseHandle(thread);
    // The running thread reads Holder, so it is freed only after the thread is known to have
    // ended.
    if (ended)
        delete holder;
    return ended;
}

// What one call of the Enumerate callback delivered, copied so that it can be checked after the
// call.
struct Entry
{
    // 1 for an attribute, 0 for a child element.
    int kind;
    std::wstring name;
    std::wstring value;
};

struct Recorder
{
    std::vector<Entry> entries;
    size_t stopAt;   // answer 1 for this entry (0-based); SIZE_MAX: never
};

// Callback for Enumerate that stores what it is offered in the Recorder passed as userData. Its
// answer decides whether the enumeration goes on: 0 continues, 1 stops.
int Record(int kind, XmlNode, const WideString& name, const WideString& value, void* userData, XmlDocument*)
{
    Recorder* recorder = static_cast<Recorder*>(userData);
    recorder->entries.push_back({kind, Str(name), Str(value)});
    // The entry is already stored, so its index is the size minus one. With stopAt 2 the third
    // call answers 1, and three entries are recorded.
    return recorder->entries.size() - 1 == recorder->stopAt ? 1 : 0;
}

// The names become part of the test names, where gtest accepts only ASCII letters, digits and
// underscores.
const char* BackendName(XmlDocument::BackendChoice choice)
{
    return choice == XmlDocument::LegacyOnly ? "Legacy" : "Msxml";
}

// Every test runs once over MSXML and once over the legacy object alone.
class XmlDocumentTest : public testing::TestWithParam<XmlDocument::BackendChoice>
{
protected:
    void SetUp() override
    {
        ASSERT_EQ(1, document.Open(XmlNoValidation | XmlNoExternals, GetParam()));
        // Makes sure that the intended back-end is in use. Otherwise a fallback to the legacy
        // object would run the same tests twice and leave MSXML untested.
        ASSERT_EQ(GetParam() == XmlDocument::LegacyOnly ? 1 : 0, document.UsesLegacy());
    }
    bool Legacy() const { return GetParam() == XmlDocument::LegacyOnly; }
    // Wine's legacy XML object cannot name new elements (createElement
    // drops the name, put_tagName is not implemented) or save.
    bool WineLegacyCannotWrite() const { return Legacy() && support::RunningOnWine(); }
    int Load(const std::wstring& text) { return document.LoadFromString(text.c_str()); }
    // Looks a path up and returns its text. The output starts as "stale", so a failed lookup that
    // leaves it alone does not pass as the expected empty text. Tests that care about the result
    // itself pass `found`, and `start` makes the path relative to a node.
    std::wstring Value(const wchar_t* path, int* found = nullptr, XmlNode start = nullptr)
    {
        WideString out(L"stale");
        int result = document.GetValue(path, out, start);
        if (found)
            *found = result;
        return Str(out);
    }

    // gtest builds a new fixture object for each test, so no content carries over from one test to
    // the next.
    XmlDocument document;
};

// Holds the shapes the lookups need: a plain element, attributes on two levels, and info, whose
// text is interrupted by a child element.
const wchar_t UpdateAnswer[] = L"<update><version>1.5</version><files execute=\"a.exe\"><url name=\"n\">u</url></files>"
                               L"<info lang=\"de\">Neu<b>e</b> Version</info></update>";
}   // namespace

// The suffix tells the runs apart, for example PathLookups/Msxml and PathLookups/Legacy.
INSTANTIATE_TEST_SUITE_P(Backends, XmlDocumentTest, testing::Values(XmlDocument::AnyBackend, XmlDocument::LegacyOnly),
                         [](const testing::TestParamInfo<XmlDocument::BackendChoice>& info)
                         { return std::string(BackendName(info.param)); });

TEST(XmlDocument, MsxmlComesFirstAndAClosedDocumentAnswersZero)
{
    XmlDocument document;
    WideString out(L"stale");
    // Before Open a lookup answers 0 and still empties the output.
    EXPECT_EQ(0, document.GetValue(L"a", out));
    EXPECT_EQ(L"", Str(out));
    EXPECT_EQ(0, document.LoadFromString(L"<a/>"));
    EXPECT_EQ(7u, document.GetInt64(L"a", 7));
    EXPECT_EQ(nullptr, document.FindNode(L"a"));

    // Without a back-end argument the document picks MSXML, as the next check shows.
    ASSERT_EQ(1, document.Open(3));
    EXPECT_EQ(0, document.UsesLegacy());
    ASSERT_EQ(1, document.LoadFromString(L"<a>x</a>"));
    EXPECT_EQ(1, document.GetValue(L"a", out));
    EXPECT_EQ(L"x", Str(out));
    document.Close();
    EXPECT_EQ(0, document.IsOpen());
    // The value that was found a moment ago is gone with Close, and the call still answers 0
    // instead of failing.
    EXPECT_EQ(0, document.GetValue(L"a", out));
}

TEST_P(XmlDocumentTest, PathLookups)
{
    ASSERT_EQ(1, Load(UpdateAnswer));
    struct Row
    {
        const wchar_t* path;
        int found;
        const wchar_t* value;
    };
    // A path starts with the name of the root element, so "version" alone finds nothing. The text
    // of info is joined from "Neu", "e" and " Version". For files only "u" comes back, since
    // attribute values are not part of an element's text.
    const Row rows[] = {
        {L"update\\version", 1, L"1.5"},
        {L"UPDATE\\Version", 1, L"1.5"},            // names ignore case
        {L"update\\\\version", 1, L"1.5"},          // doubled separator
        {L"\\update\\version\\", 1, L"1.5"},        // separators at both ends
        {L"update\\files\\execute", 1, L"a.exe"},   // an attribute
        {L"update\\files", 1, L"u"},                // the text of everything inside
        {L"update\\files\\url\\name", 1, L"n"},
        {L"update\\info\\lang", 1, L"de"},
        {L"update\\info", 1, L"Neue Version"},
        {L"other\\version", 0, L""},   // the first part names the root
        {L"version", 0, L""},
        {L"update\\missing", 0, L""},
        {L"update\\version\\deeper", 0, L""},
        {L"", 0, L""},
    };
    for (size_t i = 0; i < sizeof(rows) / sizeof(rows[0]); ++i)
    {
        SCOPED_TRACE(testing::Message() << "row " << i);
        // Neither 0 nor 1, so a result that was never set shows up.
        int found = -1;
        EXPECT_EQ(rows[i].value, Value(rows[i].path, &found));
        EXPECT_EQ(rows[i].found, found);
    }
}

// The counterpart to the lookups above: here the case differs in the document and not only in the
// path, for root, element and attribute.
TEST_P(XmlDocumentTest, NamesIgnoreCaseInTheDocumentToo)
{
    const wchar_t* const documents[] = {
        L"<Update><VERSION>1.5</VERSION></Update>",
        L"<update><Version>1.5</Version></update>",
        L"<UPDATE VERSION=\"1.5\"/>",
    };
    for (size_t i = 0; i < sizeof(documents) / sizeof(documents[0]); ++i)
    {
        SCOPED_TRACE(testing::Message() << "document " << i);
        // Loading again replaces the previous document, so the same fixture serves all three
        // texts.
        ASSERT_EQ(1, Load(documents[i]));
        EXPECT_EQ(L"1.5", Value(L"update\\version"));
        EXPECT_EQ(L"1.5", Value(L"UpDaTe\\vErSiOn"));
    }
}

TEST_P(XmlDocumentTest, AttributeComesBeforeElementOfTheSameName)
{
    struct Row
    {
        const wchar_t* document;
        const wchar_t* path;
        const wchar_t* value;
    };
    // An attribute wins over a child element of the same name, also when only the case matches as
    // in NAME. Between two elements of the same name the first in the document is taken.
    const Row rows[] = {
        {L"<a><b name=\"attribute\"><name>element</name></b></a>", L"a\\b\\name", L"attribute"},
        {L"<a><b><name>element</name></b></a>", L"a\\b\\name", L"element"},
        {L"<a><b><name>first</name><name>second</name></b></a>", L"a\\b\\name", L"first"},
        {L"<a><b NAME=\"upper\"><name>element</name></b></a>", L"a\\b\\name", L"upper"},
    };
    for (size_t i = 0; i < sizeof(rows) / sizeof(rows[0]); ++i)
    {
        SCOPED_TRACE(testing::Message() << "row " << i);
        ASSERT_EQ(1, Load(rows[i].document));
        EXPECT_EQ(rows[i].value, Value(rows[i].path));
    }
}

TEST_P(XmlDocumentTest, TextPartIsTheNodesOwnText)
{
    ASSERT_EQ(1, Load(L"<update><info lang=\"de\">Neu<b>e</b> Version</info><lang>x</lang></update>"));
    int found = -1;
    const std::wstring value = Value(L"update\\info\\#text", &found);
    if (Legacy())
    {
        // The legacy object has no "#text" part.
        EXPECT_EQ(0, found);
        EXPECT_EQ(L"", value);
    }
    else
    {
        EXPECT_EQ(1, found);
        // In lower case "#text" gives the whole text of info, including the e inside its child
        // element b, just as the path without it would.
        EXPECT_EQ(L"Neue Version", value);
        // "#TEXT" is an ordinary name: it matches the first text child, whose
        // node name is "#text", without regard to case.
        EXPECT_EQ(L"Neu", Value(L"update\\info\\#TEXT", &found));
        EXPECT_EQ(1, found);
    }
}

// Pins three things about Enumerate: attributes come before child elements, each in document
// order; an answer of 1 from the callback ends it; and its own result tells whether it was
// stopped.
TEST_P(XmlDocumentTest, EnumerateOffersAttributesThenChildrenInOrder)
{
    ASSERT_EQ(1,
              Load(L"<update><files execute=\"a.exe\" mode=\"2\"><url name=\"A\">u1</url>"
                   L"<url name=\"B\">u2</url></files></update>"));
    // `result` is what Enumerate returns, `calls` how often the callback was called. A stop at
    // index 2 gives result 1 after three calls.
    struct Row
    {
        size_t stopAt;
        int result;
        size_t calls;
    };
    // Stopping at the last entry, index 3, makes the same four calls as a full run but returns 1
    // instead of 0.
    const Row rows[] = {
        {SIZE_MAX, 0, 4},
        {0, 1, 1},
        {2, 1, 3},
        {3, 1, 4},
    };
    std::vector<Entry> expected = {
        {1, L"execute", L"a.exe"}, {1, L"mode", L"2"}, {0, L"url", L"u1"}, {0, L"url", L"u2"}};
    // Copied into a vector so that the branch for Wine can replace the rows.
    std::vector<Row> table(rows, rows + sizeof(rows) / sizeof(rows[0]));
    if (Legacy() && support::RunningOnWine())
    {
        // Wine's legacy object has no way to list attributes (IXMLElement2);
        // Windows lists them first, as above.
        expected.erase(expected.begin(), expected.begin() + 2);
        // Without the two attributes only the two url elements are left, so index 1 is now the
        // last entry.
        table = {{SIZE_MAX, 0, 2}, {0, 1, 1}, {1, 1, 2}};
    }
    for (size_t i = 0; i < table.size(); ++i)
    {
        SCOPED_TRACE(testing::Message() << "row " << i);
        // A fresh recorder per row, since stopAt counts from the first entry of that run.
        Recorder recorder{{}, table[i].stopAt};
        EXPECT_EQ(table[i].result, document.Enumerate(L"update\\files", Record, &recorder));
        // An ASSERT, because the loop below uses the same index for the expected entries and must
        // not run past them.
        ASSERT_EQ(table[i].calls, recorder.entries.size());
        for (size_t k = 0; k < recorder.entries.size(); ++k)
        {
            SCOPED_TRACE(testing::Message() << "entry " << k);
            EXPECT_EQ(expected[k].kind, recorder.entries[k].kind);
            // The legacy object reports tag names in capitals.
            EXPECT_EQ(0, _wcsicmp(expected[k].name.c_str(), recorder.entries[k].name.c_str()))
                << std::string(recorder.entries[k].name.begin(), recorder.entries[k].name.end());
            // A stopped run has recorded the beginning of the full list, so comparing index by
            // index fits each row.
            EXPECT_EQ(expected[k].value, recorder.entries[k].value);
        }
    }
    Recorder none{{}, SIZE_MAX};
    // A missing path gives 0 without a single call, the same result as a complete run; only the
    // recorder tells the two apart.
    EXPECT_EQ(0, document.Enumerate(L"update\\missing", Record, &none));
    EXPECT_TRUE(none.entries.empty());
}

TEST_P(XmlDocumentTest, ByteTextKeepsItsOwnEncoding)
{
    // "Neue Version für Sie: Größe €" in the byte forms an HTTP answer can take.
    const std::wstring expected = L"Neue Version f\x00FCr Sie: Gr\x00F6\x00DF"
                                  L"e \x20AC";
    // The same sentence in UTF-8, where the u umlaut is C3 BC and the euro sign takes the three
    // bytes E2 82 AC. The literal is split before e, which would otherwise be read as a digit of
    // the escape.
    const std::string utf8 = "Neue Version f\xC3\xBCr Sie: Gr\xC3\xB6\xC3\x9F"
                             "e \xE2\x82\xAC";
    struct Row
    {
        std::string bytes;
        std::wstring value;
    };
    // Covers a declaration in both quote styles, no declaration, and a byte order mark, all in
    // UTF-8. In the ISO-8859-1 row one byte is one character, so that text must not be decoded as
    // UTF-8.
    const Row rows[] = {
        {"<?xml version=\"1.0\" encoding=\"UTF-8\"?><update><info>" + utf8 + "</info></update>", expected},
        {"<?xml version='1.0' encoding='utf-8'?>\r\n<update><info>" + utf8 + "</info></update>", expected},
        {"<update><info>" + utf8 + "</info></update>", expected},   // UTF-8 by default
        {"\xEF\xBB\xBF<update><info>" + utf8 + "</info></update>", expected},
        {"<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><update><info>f\xFCr Gr\xF6\xDF"
         "e</info></update>",
         L"f\x00FCr Gr\x00F6\x00DF"
         L"e"},
    };
    for (size_t i = 0; i < sizeof(rows) / sizeof(rows[0]); ++i)
    {
        SCOPED_TRACE(testing::Message() << "row " << i);
        // ByteText turns C3 BC into the two characters 00C3 and 00BC. The loader has to recognise
        // them as bytes and decode them to the single character 00FC.
        ASSERT_EQ(1, Load(ByteText(rows[i].bytes)));
        EXPECT_EQ(rows[i].value, Value(L"update\\info"));
    }
}

// The opposite case to byte text: the string is already decoded, so its UTF-8 declaration no
// longer describes it. Characters above 0xFF cannot be bytes at all.
TEST_P(XmlDocumentTest, RealTextDeclaringUtf8)
{
    struct Row
    {
        const wchar_t* text;
        const wchar_t* value;
    };
    const Row rows[] = {
        {L"<?xml version=\"1.0\" encoding=\"UTF-8\"?><a>\x20AC \x65E5\x672C</a>", L"\x20AC \x65E5\x672C"},
        {L"<?xml version='1.0' encoding='UTF-8'?><a>\x65E5\x672C</a>", L"\x65E5\x672C"},
        // Characters below 0x100 that are not UTF-8 as bytes stay characters.
        {L"<?xml version=\"1.0\" encoding=\"UTF-8\"?><a>f\x00FCr</a>", L"f\x00FCr"},
        {L"<a>f\x00FCr \x20AC</a>", L"f\x00FCr \x20AC"},
    };
    for (size_t i = 0; i < sizeof(rows) / sizeof(rows[0]); ++i)
    {
        SCOPED_TRACE(testing::Message() << "row " << i);
        int loaded = Load(rows[i].text);
        if (Legacy() && !loaded)
        {
            // The legacy object has a single attempt and no retry without
            // the declaration's encoding.
            continue;
        }
        // MSXML has to load each row. The legacy object may refuse one, but what it does load has
        // to read correctly.
        ASSERT_EQ(1, loaded);
        EXPECT_EQ(rows[i].value, Value(L"a"));
    }
}

TEST_P(XmlDocumentTest, EncodingAttributeIsRemovedForTheLastAttempt)
{
    if (Legacy())
        GTEST_SKIP() << "the legacy object makes one attempt only";
    ASSERT_EQ(1, Load(L"<?xml version=\"1.0\" encoding=\"UTF-8\"?><a>\x20AC</a>"));
    EXPECT_EQ(L"\x20AC", Value(L"a"));
    // Saving to a string shows which text was parsed: if the copy without the attribute was
    // loaded, "encoding" does not appear and Find gives -1.
    WideString xml;
    ASSERT_EQ(1, document.SaveToString(xml));
    if (support::RunningOnWine())
        GTEST_SKIP() << "Wine's MSXML takes the UTF-16 text with its UTF-8 declaration at once";
    // MSXML refuses UTF-16 text that declares UTF-8; what loaded is the copy
    // without the encoding attribute.
    EXPECT_EQ(-1, xml.Find(L"encoding"));
}

TEST_P(XmlDocumentTest, EmptyAndBlankTextsDoNotLoad)
{
    EXPECT_EQ(0, Load(L""));
    // A null text is refused in the same way as an empty one.
    EXPECT_EQ(0, document.LoadFromString(static_cast<const wchar_t*>(nullptr)));
    EXPECT_EQ(0, Load(L"   \r\n"));
    EXPECT_EQ(L"", Value(L"a"));
}

TEST_P(XmlDocumentTest, FindNodeCreatesTheMissingElements)
{
    if (WineLegacyCannotWrite())
        GTEST_SKIP() << "Wine's legacy XML object cannot name new elements or save";
    // Starts from a document without content, so FindNode has to create the root Settings as well
    // as General below it.
    XmlNode general = document.FindNode(L"Settings\\General");
    ASSERT_NE(nullptr, general);
    int found = -1;
    // An element that exists but is empty gives 1 with an empty text, where a missing one gives 0.
    EXPECT_EQ(L"", Value(L"Settings\\General", &found));
    EXPECT_EQ(1, found);

    // Walking it again finds the same elements instead of adding more.
    XmlNode again = document.FindNode(L"settings\\general");
    ASSERT_NE(nullptr, again);
    // Counting the children of Settings shows whether the second walk, in lower case, added
    // another element.
    Recorder children{{}, SIZE_MAX};
    document.Enumerate(L"Settings", Record, &children);
    ASSERT_EQ(1u, children.entries.size());
    EXPECT_EQ(0, children.entries[0].kind);
    // The name keeps the spelling of the call that created it, and the later lookup in lower case
    // does not change it.
    EXPECT_EQ(L"General", children.entries[0].name);

    // The node handed out is the General element: a value set on it reads
    // back below it and through the full path.
    ASSERT_EQ(1, document.SetValue(general, L"Count", L"3"));
    // Written through one node and read through the other, which works only if both stand for the
    // same element. The path is relative to that node.
    EXPECT_EQ(3u, document.GetInt64(L"Count", 0, again));
    EXPECT_EQ(3u, document.GetInt64(L"Settings\\General\\Count", 0));

    // Another root cannot be added beside Settings.
    EXPECT_EQ(nullptr, document.FindNode(L"Other\\General"));
    // The failed FindNode must not leave a part of its path behind; an XML document can have only
    // one root element.
    EXPECT_EQ(L"", Value(L"Other\\General", &found));
    EXPECT_EQ(0, found);
    // Both nodes are handed back separately, although they stand for the same element.
    XmlDocument::ReleaseNode(general);
    XmlDocument::ReleaseNode(again);
}

TEST_P(XmlDocumentTest, GetInt64ParsesUnsignedDecimals)
{
    ASSERT_EQ(1,
              Load(L"<s><a>42</a><b>abc</b><c>18446744073709551615</c><d>12abc</d><e></e>"
                   L"<f n=\"7\"/></s>"));
    struct Row
    {
        const wchar_t* path;
        unsigned long long value;
    };
    // Leading digits count, so "12abc" gives 12, and 18446744073709551615 is the largest value
    // that fits into 64 bits. Text without leading digits, an empty element, a missing path and a
    // wrong root all give the default.
    const Row rows[] = {
        {L"s\\a", 42},        {L"s\\b", 999}, {L"s\\c", 18446744073709551615ull},
        {L"s\\d", 12},        {L"s\\e", 999}, {L"s\\f\\n", 7},
        {L"s\\missing", 999}, {L"t\\a", 999},
    };
    for (size_t i = 0; i < sizeof(rows) / sizeof(rows[0]); ++i)
    {
        SCOPED_TRACE(testing::Message() << "row " << i);
        EXPECT_EQ(rows[i].value, document.GetInt64(rows[i].path, 999));
    }
}

TEST_P(XmlDocumentTest, SetValueReadsBackAttributeFirst)
{
    if (WineLegacyCannotWrite())
        GTEST_SKIP() << "Wine's legacy XML object cannot name new elements or save";
    // Mode exists as attribute and as element, which makes it visible which of the two SetValue
    // changes.
    ASSERT_EQ(1, Load(L"<s><n Mode=\"1\"><Mode>2</Mode><Title>x</Title></n></s>"));
    XmlNode node = document.FindNode(L"s\\n");
    ASSERT_NE(nullptr, node);
    struct Row
    {
        const wchar_t* name;
        const wchar_t* value;
    };
    const Row rows[] = {
        {L"mode", L"5"},             // replaces the attribute Mode
        {L"title", L"T\x00FCtel"},   // replaces the element's text
        {L"New", L"a < b & c"},      // a new child element
    };
    for (size_t i = 0; i < sizeof(rows) / sizeof(rows[0]); ++i)
    {
        SCOPED_TRACE(testing::Message() << "row " << i);
        // SetValue looks the name up below the node without regard to case, replaces what it finds
        // and otherwise adds an element.
        ASSERT_EQ(1, document.SetValue(node, rows[i].name, rows[i].value));
        WideString out;
        EXPECT_EQ(1, document.GetValue(rows[i].name, out, node));
        // The text with < and & has to come back as it was given, so any escaping must stay inside
        // the document.
        EXPECT_EQ(rows[i].value, Str(out));
    }
    // The element Mode kept its text, and nothing was added beside the
    // attribute and the element that were replaced.
    Recorder all{{}, SIZE_MAX};
    document.Enumerate(L"s\\n", Record, &all);
    std::vector<Entry> children;
    // Leaves out the attributes, so the count below is that of the child elements alone.
    for (const Entry& entry : all.entries)
        if (entry.kind == 0)
            children.push_back(entry);
    // Mode and Title were there before, and New is the only addition. A replacement that added an
    // element instead would give a fourth.
    ASSERT_EQ(3u, children.size());
    // The names keep the spelling of the document, although the values were set as "mode" and
    // "title".
    EXPECT_EQ(L"Mode", children[0].name);
    EXPECT_EQ(L"2", children[0].value);
    EXPECT_EQ(L"Title", children[1].name);
    EXPECT_EQ(L"New", children[2].name);
    XmlDocument::ReleaseNode(node);
}

TEST_P(XmlDocumentTest, SavedFileLoadsBackWithTheSameValues)
{
    if (WineLegacyCannotWrite())
        GTEST_SKIP() << "Wine's legacy XML object cannot name new elements or save";
    const std::wstring folder = support::MakeTestFolder(L"XmlSave");
    ASSERT_FALSE(folder.empty());
    const std::wstring path = folder + L"\\saved.xml";
    XmlNode general = document.FindNode(L"Settings\\General");
    ASSERT_NE(nullptr, general);
    ASSERT_EQ(1,
              document.SetValue(general, L"Name",
                                L"Gr\x00F6\x00DF"
                                L"e"));
    // Writes an attribute explicitly, whereas SetValue adds an element when the name is new.
    ASSERT_EQ(1, document.SetAttribute(general, L"Mode", L"on"));
    XmlNode url = nullptr;
    // The last argument receives the new element, which the caller has to release like a node from
    // FindNode.
    ASSERT_EQ(1, document.AppendElement(general, L"url", L"https://localhost/x", &url));
    ASSERT_NE(nullptr, url);
    XmlDocument::ReleaseNode(url);
    XmlDocument::ReleaseNode(general);

    ASSERT_EQ(1, document.SaveToFile(path.c_str()));
    std::string bytes;
    ASSERT_TRUE(support::ReadFileBytes(path, bytes));
    EXPECT_NE(std::string::npos, bytes.find("<Settings>")) << bytes;

    // A second document on the same back-end, so the values can come from the file alone.
    XmlDocument reread;
    ASSERT_EQ(1, reread.Open(3, GetParam()));
    ASSERT_EQ(1, reread.LoadFromFile(path.c_str()));
    WideString out;
    EXPECT_EQ(1, reread.GetValue(L"Settings\\General\\Name", out));
    EXPECT_EQ(L"Gr\x00F6\x00DF"
              L"e",
              Str(out));
    // An attribute is read with the same kind of path as an element, so the reader need not know
    // which form was saved.
    EXPECT_EQ(1, reread.GetValue(L"Settings\\General\\Mode", out));
    EXPECT_EQ(L"on", Str(out));
    EXPECT_EQ(1, reread.GetValue(L"Settings\\General\\url", out));
    EXPECT_EQ(L"https://localhost/x", Str(out));
    reread.Close();
    support::RemoveTree(folder);
}

TEST_P(XmlDocumentTest, HostileDocumentsGiveNothingAndEndInTime)
{
    const std::wstring folder = support::MakeTestFolder(L"XmlHostile");
    ASSERT_FALSE(folder.empty());
    const std::wstring secretPath = folder + L"\\secret.txt";
    // A real file with a known content, so an external reference that is followed would really
    // find something.
    ASSERT_TRUE(support::WriteFileBytes(secretPath, "SECRET-4711"));
    std::wstring secretUrl = L"file:///" + secretPath;
    // File URLs use forward slashes, so the path is converted after the prefix has been added.
    for (wchar_t& ch : secretUrl)
        if (ch == L'\\')
            ch = L'/';

    // 100000 elements opened one inside the other, enough to exhaust the stack of a parser that
    // calls itself for each level.
    std::wstring deep;
    for (int i = 0; i < 100000; ++i)
        deep += L"<a>";
    // Entities that grow tenfold per level: lol1 stands for ten times "lol", and each further one
    // for ten times the one before. Expanded in full, lol9 would be a billion copies, or three
    // billion characters, from a short text.
    std::wstring laughs = L"<?xml version=\"1.0\"?><!DOCTYPE lolz [<!ENTITY lol \"lol\">";
    laughs += L"<!ENTITY lol1 \"&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;\">";
    for (int i = 2; i <= 9; ++i)
    {
        std::wstring entity = L"<!ENTITY lol" + std::to_wstring(i) + L" \"";
        for (int k = 0; k < 10; ++k)
            entity += L"&lol" + std::to_wstring(i - 1) + L";";
        laughs += entity + L"\">";
    }
    laughs += L"]><update><version>&lol9;</version></update>";

    struct Row
    {
        std::wstring text;
        const char* what;
    };
    // The first rows are not well-formed. Among the later ones, texts with a document type would
    // partly be valid XML, but are refused all the same, since the document is opened without
    // XmlAllowDocumentType.
    const Row rows[] = {
        {L"<update><version>1.5</version>", "truncated"},
        {L"<update><version>1.5</versio", "cut in a tag"},
        {L"<update><version>1.5</update></version>", "crossed tags"},
        {L"<update>&undefined;</update>", "undefined entity"},
        {L"<<>>", "no element"},
        {L"plain text", "not markup"},
        {L"<update></update><update></update>", "two roots"},
        {deep, "deep nesting"},
        {deep + L"x" + L"</a>", "deep nesting, cut"},
        {laughs, "billion laughs"},
        {L"<!DOCTYPE update [<!ENTITY v \"9.9\">]><update><version>&v;</version></update>", "internal entity"},
        {L"<!DOCTYPE update [<!ENTITY s SYSTEM \"" + secretUrl + L"\">]><update><version>&s;</version></update>",
         "external entity to a local file"},
        {L"<!DOCTYPE update SYSTEM \"" + secretUrl + L"\"><update><version>1</version></update>", "external DTD"},
        {ByteText("<!DOCTYPE update [<!ENTITY v \"9.9\">]><update><version>&v;</version></update>"),
         "internal entity as bytes"},
    };
    for (size_t i = 0; i < sizeof(rows) / sizeof(rows[0]); ++i)
    {
        SCOPED_TRACE(testing::Message() << "row " << i << ": " << rows[i].what);
        // Start values that match no expected result: if Open failed on the thread, -1 and
        // "unread" would remain and the checks below would fail.
        int loaded = -1;
        std::wstring version = L"unread";
        const bool ended = EndsWithin(60000,
                                      [&]
                                      {
                                          // The document is opened, used and destroyed on the
                                          // second thread, so the time limit also covers the
                                          // clean-up.
                                          XmlDocument hostile;
                                          if (hostile.Open(3, GetParam()))
                                          {
                                              loaded = hostile.LoadFromString(rows[i].text.c_str());
                                              WideString out;
                                              hostile.GetValue(L"update\\version", out);
                                              version = Str(out);
                                          }
                                      });
        ASSERT_TRUE(ended) << "did not end within 60 s";
        EXPECT_EQ(0, loaded);
        // After a refused load nothing may be readable, not even the version 1.5 that stands
        // complete before the place where the text breaks.
        EXPECT_EQ(L"", version);
    }
    support::RemoveTree(folder);
}

TEST_P(XmlDocumentTest, DocumentTypesOnlyWhenAskedForAndNeverExternals)
{
    const std::wstring folder = support::MakeTestFolder(L"XmlDtd");
    ASSERT_FALSE(folder.empty());
    const std::wstring secretPath = folder + L"\\secret.txt";
    ASSERT_TRUE(support::WriteFileBytes(secretPath, "SECRET-4711"));
    std::wstring secretUrl = L"file:///" + secretPath;
    for (wchar_t& ch : secretUrl)
        if (ch == L'\\')
            ch = L'/';

    XmlDocument allowing;
    // The extra flag lets document types through, so this part tests that external entities are
    // held back on their own and not merely because the whole text is refused.
    ASSERT_EQ(1, allowing.Open(3 | XmlAllowDocumentType, GetParam()));
    std::wstring version = L"unread";
    const bool ended = EndsWithin(60000,
                                  [&]
                                  {
                                      const std::wstring text = L"<!DOCTYPE update [<!ENTITY s SYSTEM \"" + secretUrl
                                          + L"\">]><update><version>&s;</version></update>";
                                      // The result is not checked: the text may load or not, as
                                      // long as the content of the file does not turn up in the
                                      // version.
                                      allowing.LoadFromString(text.c_str());
                                      WideString out;
                                      allowing.GetValue(L"update\\version", out);
                                      version = Str(out);
                                  });
    ASSERT_TRUE(ended);
    EXPECT_EQ(std::wstring::npos, version.find(L"SECRET")) << "an external entity was read";
    allowing.Close();

    // A settings file with a document type does not load either.
    const std::wstring path = folder + L"\\typed.xml";
    ASSERT_TRUE(
        support::WriteFileBytes(path, "<?xml version=\"1.0\"?>\r\n<!DOCTYPE s [<!ENTITY v \"1\">]><s><a>&v;</a></s>"));
    XmlDocument typed;
    // Opened without XmlAllowDocumentType, so the document type alone is reason enough to refuse
    // the files below.
    ASSERT_EQ(1, typed.Open(3, GetParam()));
    EXPECT_EQ(0, typed.LoadFromFile(path.c_str()));
    // A file in UTF-16 is looked at in its own form.
    const std::wstring wide = folder + L"\\typed16.xml";
    // The byte order mark of little-endian UTF-16; the loop then adds each ASCII character as its
    // byte and a zero byte.
    std::string utf16 = "\xFF\xFE";
    for (char ch : std::string("<!DOCTYPE s [<!ENTITY v \"1\">]><s><a>&v;</a></s>"))
        utf16 += std::string(1, ch) + '\0';
    ASSERT_TRUE(support::WriteFileBytes(wide, utf16));
    EXPECT_EQ(0, typed.LoadFromFile(wide.c_str()));
    WideString out;
    // After the refused loads no value is left in the document, so the entity was not expanded
    // into it either.
    EXPECT_EQ(0, typed.GetValue(L"s\\a", out));
    // Only local files are read.
    EXPECT_EQ(0, typed.LoadFromFile(L"http://127.0.0.1:9/x.xml"));
    typed.Close();
    support::RemoveTree(folder);
}
