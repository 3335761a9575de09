/*
 * Tests how UpdateAnswer reads an XML answer and the small functions around it: version parsing
 * and comparison, file name checks, query building and installer names. Most tests run a table of
 * inputs, with a trace naming the row that failed. Whole answers go through ReadAnswer, which
 * loads the text into an XmlDocument and passes that to UpdateAnswer::Read. An answer is accepted
 * or refused as a whole, so one bad entry is enough for a 0.
 */
#include <gtest/gtest.h>

#include <string>

#include "foundation/WideString.h"
#include "store/XmlDocument.h"
#include "update/UpdateAnswer.h"

namespace
{

std::string Narrow(const wchar_t* text)
{
    std::string result;
    for (; text && *text; ++text)
        result += *text < 0x80 ? static_cast<char>(*text) : '?';
    return result;
}

// Reads `xml` as an update answer in `language`.
int ReadAnswer(const wchar_t* xml, const wchar_t* language, UpdateAnswer& answer)
{
    XmlDocument document;
    // -1 sets a text that did not load apart from an answer that was read and refused, which gives
    // 0. A typing error in a test's XML therefore can't pass as a refusal.
    if (!document.Open(3) || !document.LoadFromString(xml))
        return -1;
    return answer.Read(document, nullptr, language);
}

// Accepted in full by the tests below. The info text exists in two languages but the restart text
// in English only, which lets one answer show the fallback. Both files carry the same name, and
// only the second has a zip.
const wchar_t goodAnswer[] =
    L"<update><application>Folvane Helper</application>"
    L"<info><en>A new version is ready.</en><de>Eine neue Version ist verf\u00fcgbar. Gr\u00fc\u00dfe</de></info>"
    L"<help>https://localhost/help</help><version>2.0</version>"
    L"<files><url name=\"Folvane.exe\">https://localhost/site/signed.exe</url>"
    L"<url name=\"Folvane.exe\" zip=\"Folvane.zip\">https://localhost/site/update.zip</url></files>"
    L"<restart><en>Restart now?</en></restart></update>";

}   // namespace

TEST(UpdateAnswer, VersionIsTwoNumbersOfDigitsOnly)
{
    const struct
    {
        const wchar_t* text;
        bool ok;
        unsigned major, minor;
    } cases[] = {
        {L"2.0", true, 2, 0},
        {L"1.13", true, 1, 13},
        {L"1.9", true, 1, 9},
        {L"0010.0002", true, 10, 2},
        {L"123456789.1", true, 123456789, 1},
        {L"1", false, 0, 0},
        {L"1.", false, 0, 0},
        {L".1", false, 0, 0},
        {L"1.2.3", false, 0, 0},
        {L"1.2 ", false, 0, 0},
        {L" 1.2", false, 0, 0},
        {L"+1.2", false, 0, 0},
        {L"-1.2", false, 0, 0},
        {L"1.2a", false, 0, 0},
        {L"1234567890.1", false, 0, 0},
        {L"4294967297.0", false, 0, 0},
        {L"", false, 0, 0},
        {L"1,2", false, 0, 0},
        {L"\uFF11.2", false, 0, 0},
    };
    for (const auto& row : cases)
    {
        SCOPED_TRACE(Narrow(row.text));
        // A value no row expects, so a write on failure would show.
        unsigned major = 77, minor = 77;
        EXPECT_EQ(UpdateAnswer::ParseVersion(row.text, major, minor), row.ok ? 1 : 0);
        if (row.ok)
        {
            EXPECT_EQ(major, row.major);
            EXPECT_EQ(minor, row.minor);
        }
        else
        {
            EXPECT_EQ(major, 77u) << "left unchanged";
        }
    }
}

TEST(UpdateAnswer, OnlyAGreaterVersionIsNewer)
{
    // The parts are compared as numbers, major first. 1.9 is older than 1.13 because 9 < 13,
    // though as text it would sort after it; 0.99 is older whatever its minor part; and 1.13
    // itself is not newer.
    const struct
    {
        unsigned major, minor;
        bool newer;
    } cases[] = {{2, 0, true}, {1, 13, false}, {1, 9, false}, {1, 14, true}, {0, 99, false}, {1, 100, true}};
    for (const auto& row : cases)
    {
        SCOPED_TRACE(testing::Message() << row.major << "." << row.minor << " offered to 1.13");
        EXPECT_EQ(UpdateAnswer::IsNewer(row.major, row.minor, 1, 13), row.newer ? 1 : 0);
    }
}

TEST(UpdateAnswer, PlainFileNamesOnly)
{
    // Windows reserves device names in any case, with an extension and even with a blank before
    // the dot, so "CON.txt" and "con .txt" are refused. The whole part before the dot has to
    // match: "com10" and "console.exe" are ordinary names. A colon would mean a drive or a stream,
    // and Windows drops a trailing dot or blank, so the file would get another name than the one
    // checked.
    const struct
    {
        const wchar_t* name;
        bool plain;
    } cases[] = {
        {L"Folvane.exe", true},
        {L"Folvane_2.dll", true},
        {L"read me.txt", true},
        {L"a", true},
        {L"", false},
        {L"..\\Folvane.exe", false},
        {L"../Folvane.exe", false},
        {L"sub\\x.exe", false},
        {L"sub/x.exe", false},
        {L"C:x.exe", false},
        {L"C:\\x.exe", false},
        {L"\\\\server\\x.exe", false},
        {L"x.exe:stream", false},
        {L"..", false},
        {L".", false},
        {L"x..exe", false},
        {L"x.exe.", false},
        {L"x.exe ", false},
        {L"con", false},
        {L"CON.txt", false},
        {L"nul", false},
        {L"Aux.exe", false},
        {L"prn", false},
        {L"com1", false},
        {L"LPT9.log", false},
        {L"conin$", false},
        {L"con .txt", false},
        {L"x*.exe", false},
        {L"x?.exe", false},
        {L"x<y", false},
        {L"x|y", false},
        {L"x\"y", false},
        {L"x\ty", false},
        {L"com10", true},
        {L"console.exe", true},
    };
    for (const auto& row : cases)
    {
        SCOPED_TRACE(Narrow(row.name));
        EXPECT_EQ(UpdateAnswer::IsPlainFileName(row.name), row.plain ? 1 : 0);
    }
    // One character over the limit, and otherwise a plain name.
    std::wstring longName(UpdateAnswer::MaxNameLength + 1, L'a');
    EXPECT_EQ(UpdateAnswer::IsPlainFileName(longName.c_str()), 0);
}

TEST(UpdateAnswer, QueryForms)
{
    WideString out;
    // The address already has a '?', so the parameters are joined with '&'. The next address has
    // none and gets the '?' first. `out` is reused throughout, so each call must replace its
    // content, not append to it.
    ASSERT_EQ(UpdateAnswer::ShortQuery(L"https://h/common/update.php?p=folvane", L"1.13", L"1A10-0101-2233-C404", out),
              1);
    EXPECT_STREQ(out.Str(), L"https://h/common/update.php?p=folvane&v=1.13&id=1A10-0101-2233-C404");
    ASSERT_EQ(UpdateAnswer::ShortQuery(L"https://h/update", L"1.13", L"X", out), 1);
    EXPECT_STREQ(out.Str(), L"https://h/update?v=1.13&id=X");
    // The language goes to l and the id to g; type, name and version become attributes of the item
    // in the inventory, which is expected unescaped.
    ASSERT_EQ(UpdateAnswer::LongQuery(L"https://h/u", L"de", L"ID", L"1", L"Folvane", L"1.13", out), 1);
    EXPECT_STREQ(out.Str(),
                 L"https://h/u?a=updates&d=0&f=16&l=de&g=ID&i=<Marvane><Inventory><Item Type=\"1\" "
                 L"Name=\"Folvane\" Version=\"1.13\" /></Inventory></Marvane>");
}

TEST(UpdateAnswer, ReadsTheTextsInTheUsersLanguage)
{
    UpdateAnswer english;
    ASSERT_EQ(ReadAnswer(goodAnswer, L"en", english), 1);
    EXPECT_STREQ(english.applicationName.Str(), L"Folvane Helper");
    EXPECT_STREQ(english.infoText.Str(), L"A new version is ready.");
    EXPECT_STREQ(english.helpUrl.Str(), L"https://localhost/help");
    EXPECT_STREQ(english.versionText.Str(), L"2.0");
    EXPECT_EQ(english.major, 2u);
    EXPECT_EQ(english.minor, 0u);
    EXPECT_EQ(english.hasRestart, 1);
    EXPECT_STREQ(english.restartText.Str(), L"Restart now?");
    ASSERT_EQ(english.fileCount, 2);
    EXPECT_STREQ(english.files[0].name.Str(), L"Folvane.exe");
    // A missing zip attribute reads as an empty string, not as an error.
    EXPECT_STREQ(english.files[0].zip.Str(), L"");
    EXPECT_STREQ(english.files[0].url.Str(), L"https://localhost/site/signed.exe");
    EXPECT_STREQ(english.files[1].zip.Str(), L"Folvane.zip");

    UpdateAnswer german;
    ASSERT_EQ(ReadAnswer(goodAnswer, L"de", german), 1);
    EXPECT_STREQ(german.infoText.Str(), L"Eine neue Version ist verf\u00fcgbar. Gr\u00fc\u00dfe");
    EXPECT_STREQ(german.restartText.Str(), L"Restart now?") << "no German restart text: the English one";

    UpdateAnswer french;
    // There is no French text at all, so the English one stands in and the answer is still
    // accepted.
    ASSERT_EQ(ReadAnswer(goodAnswer, L"fr", french), 1);
    EXPECT_STREQ(french.infoText.Str(), L"A new version is ready.");
}

TEST(UpdateAnswer, RestartTextMayBeEmptyOrMissing)
{
    UpdateAnswer empty;
    // An empty restart element still counts as present. Callers therefore have to look at
    // hasRestart, because the text is empty in this case and can't tell it from a missing element.
    ASSERT_EQ(ReadAnswer(L"<update><info><en>i</en></info><version>2.0</version><files>"
                         L"<url name=\"a.txt\">https://localhost/a</url></files><restart><en></en></restart></update>",
                         L"en", empty),
              1);
    EXPECT_EQ(empty.hasRestart, 1);
    EXPECT_STREQ(empty.restartText.Str(), L"");
    UpdateAnswer missing;
    ASSERT_EQ(ReadAnswer(L"<update><info><en>i</en></info><version>2.0</version><files>"
                         L"<url name=\"a.txt\">https://localhost/a</url></files></update>",
                         L"en", missing),
              1);
    EXPECT_EQ(missing.hasRestart, 0);
}

TEST(UpdateAnswer, HostileAnswersAreRefusedAsAWhole)
{
    // Together the two halves form a sound answer that lacks only its file entries. A row that
    // puts one entry between them is thus refused because of that entry.
    const std::wstring head = L"<update><info><en>Update?</en></info><version>2.0</version><files>";
    const std::wstring tail = L"</files><restart><en></en></restart></update>";
    // Just one character over the limit, used for the info text and inside an address.
    std::wstring longText(UpdateAnswer::MaxTextLength + 1, L'x');
    // English is the fallback language, so an info text in German alone counts as none. Entries
    // without a name attribute are installers, whose name has to come from the address, so that
    // address must yield a plain name. An execute entry has to be a plain name too, and one that
    // the files list contains.
    const struct
    {
        const char* what;
        std::wstring xml;
    } cases[] = {
        {"no info text",
         L"<update><version>2.0</version><files><url name=\"a.exe\">https://localhost/a</url>"
         L"</files></update>"},
        {"info only in German",
         L"<update><info><de>x</de></info><version>2.0</version><files>"
         L"<url name=\"a.exe\">https://localhost/a</url></files></update>"},
        {"no version",
         L"<update><info><en>x</en></info><files><url name=\"a.exe\">https://localhost/a</url>"
         L"</files></update>"},
        {"version with three parts",
         L"<update><info><en>x</en></info><version>2.0.1</version><files>"
         L"<url name=\"a.exe\">https://localhost/a</url></files></update>"},
        {"no files", head + tail},
        {"parent folder", head + L"<url name=\"..\\Folvane.exe\">https://localhost/a</url>" + tail},
        {"slash", head + L"<url name=\"sub/Folvane.exe\">https://localhost/a</url>" + tail},
        {"absolute", head + L"<url name=\"C:\\Windows\\x.exe\">https://localhost/a</url>" + tail},
        {"drive", head + L"<url name=\"D:x.exe\">https://localhost/a</url>" + tail},
        {"device", head + L"<url name=\"nul\">https://localhost/a</url>" + tail},
        {"trailing dot", head + L"<url name=\"Folvane.exe.\">https://localhost/a</url>" + tail},
        {"unsafe zip", head + L"<url name=\"Folvane.exe\" zip=\"..\\u.zip\">https://localhost/a</url>" + tail},
        {"plain http", head + L"<url name=\"Folvane.exe\">http://localhost/a</url>" + tail},
        {"file address", head + L"<url name=\"Folvane.exe\">file:///C:/a.exe</url>" + tail},
        {"installer with a path", head + L"<url>https://localhost/a/..%5c..%5cx.exe?n=..\\evil.exe</url>" + tail},
        {"installer without a name", head + L"<url>https://localhost/</url>" + tail},
        {"execute with a path",
         L"<update><info><en>x</en></info><version>2.0</version><files>"
         L"<execute>..\\cmd.exe</execute><url name=\"a.exe\">https://localhost/a</url>"
         L"</files></update>"},
        {"execute of a file not installed",
         L"<update><info><en>x</en></info><version>2.0</version><files>"
         L"<execute>other.exe</execute><url name=\"a.exe\">https://localhost/a"
         L"</url></files></update>"},
        {"oversize info",
         L"<update><info><en>" + longText
             + L"</en></info><version>2.0</version><files>"
               L"<url name=\"a.exe\">https://localhost/a</url></files></update>"},
        {"oversize address", head + L"<url name=\"a.exe\">https://localhost/" + longText + L"</url>" + tail},
    };
    for (const auto& row : cases)
    {
        SCOPED_TRACE(row.what);
        UpdateAnswer answer;
        // 0 and not -1: each text has to load as XML and then be refused by UpdateAnswer::Read.
        EXPECT_EQ(ReadAnswer(row.xml.c_str(), L"en", answer), 0);
    }
}

TEST(UpdateAnswer, InstallerNamesComeFromTheAddress)
{
    // A zip name wins over the address. Otherwise the name comes from the end of the address, be
    // it the last path segment, as in dl/setup.exe, or the value of a query, as in
    // file=FolvaneSetup.exe. What is found must still pass as a plain name: "con" is a device and
    // "C:evil.exe" names a drive, so both are refused.
    const struct
    {
        const wchar_t* url;
        const wchar_t* zip;
        const wchar_t* name;   // null: refused
    } cases[] = {
        {L"https://localhost/dl/setup.exe", L"", L"setup.exe"},
        {L"https://localhost/get.php?file=FolvaneSetup.exe", L"", L"FolvaneSetup.exe"},
        {L"https://localhost/dl/setup.exe", L"Setup.zip", L"Setup.zip"},
        {L"https://localhost/get.php?file=..\\..\\evil.exe", L"", nullptr},
        {L"https://localhost/get.php?file=C:evil.exe", L"", nullptr},
        {L"https://localhost/dl/con", L"", nullptr},
    };
    for (const auto& row : cases)
    {
        SCOPED_TRACE(Narrow(row.url));
        UpdateFile file;
        file.url.Assign(row.url);
        file.zip.Assign(row.zip);
        file.name.Assign(L"");
        WideString name;
        // The name is looked at only after success; these rows promise nothing about its content
        // after a refusal.
        EXPECT_EQ(UpdateAnswer::InstallerName(file, name), row.name ? 1 : 0);
        if (row.name)
            EXPECT_STREQ(name.Str(), row.name);
    }
}
