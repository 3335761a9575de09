// The problem report dialog shown in the test process, its website rule, and
// the form that an upload sends, as the tests' web server receives it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "diagnostics/ProblemReport.h"
#include "diagnostics/ProblemReportDialog.h"
#include "net/HttpClient.h"
#include "support/HttpTestServer.h"
#include "support/TestSupport.h"

namespace
{

// One row for WebsiteFrom: two version strings, either of which may be null, and the address
// expected from them. An empty website means that neither string holds an address.
struct WebsiteCase
{
    const wchar_t* comments;
    const wchar_t* specialBuild;
    const wchar_t* website;
};

TEST(ProblemReportDialog, TheWebsiteComesFromTheFirstVersionStringWithAnAddress)
{
    // In the second row the comments already hold an address, so other.org is ignored. The scheme
    // is found whatever its case, the spelling is kept and the last slash is dropped. In the third
    // row the closing bracket ends the address before the slash is dropped.
    const WebsiteCase cases[] = {
        {L"http://www.example.com", L"", L"http://www.example.com"},
        {L"Made by us: HTTP://Www.Example.com/", L"http://other.org", L"HTTP://Www.Example.com"},
        {L"[see http://www.example.com/download/]", nullptr, L"http://www.example.com/download"},
        {L"no address here", L"built at https://build.example.org/", L"https://build.example.org"},
        {L"plain text", L"also plain", L""},
        {nullptr, nullptr, L""},
        // Only one trailing slash goes.
        {L"http://www.example.com//", L"", L"http://www.example.com/"},
    };
    for (const WebsiteCase& c : cases)
    {
        WideString website;
        ProblemReportDialog::WebsiteFrom(c.comments, c.specialBuild, website);
        EXPECT_STREQ(c.website, website.Str()) << (c.comments ? c.comments : L"(null)");
    }
}

// What a watcher thread saw of the dialog while it was up.
struct Seen
{
    // Filled in by the test before the thread starts; the watcher writes the results back.
    HWND other;
    std::wstring title;
    std::wstring heading;
    std::vector<std::wstring> links;
    std::wstring plainMessage;
    // Stays -1 if the watcher never sampled the window, which sets that case apart from 0 for
    // disabled and 1 for enabled.
    int otherEnabled = -1;
    int found = 0;
};

// The buffer starts empty, so a failed read gives an empty string. Text beyond 1023 characters is
// cut.
std::wstring TextOf(HWND window)
{
    wchar_t text[1024] = L"";
    GetWindowTextW(window, text, 1024);
    return text;
}

// Runs on its own thread because Show holds the test thread until the dialog closes. It looks for
// the dialog by its title, which must match the product name set in the test, up to 400 times 50
// ms apart. If nothing turns up, found stays 0.
DWORD WINAPI Watch(void* parameter)
{
    Seen* seen = static_cast<Seen*>(parameter);
    HWND dialog = nullptr;
    for (int i = 0; i < 400 && !dialog; ++i)
    {
        dialog = FindWindowW(L"#32770", L"Probe Product");
        if (!dialog)
            Sleep(50);
    }
    if (!dialog)
        return 0;
    // The window can be found as soon as it exists, possibly before its controls have their texts,
    // so give it time to fill them.
    Sleep(200);
    seen->found = 1;
    seen->title = TextOf(dialog);
    seen->heading = TextOf(GetDlgItem(dialog, ProblemReportDialog::HeadingText));
    // Passing the previous link as the starting point moves on to the next sibling. The order
    // found here is the order the test relies on for links[0] and links[1].
    for (HWND link = FindWindowExW(dialog, nullptr, L"SysLink", nullptr); link;
         link = FindWindowExW(dialog, link, L"SysLink", nullptr))
        seen->links.push_back(support::WithoutLinkMarkup(TextOf(link)));
    // Must be sampled before the click below, while the dialog still holds the other window
    // disabled.
    seen->otherEnabled = IsWindowEnabled(seen->other) ? 1 : 0;
    // Posted rather than sent, so this thread does not wait for the click to be handled. The click
    // is what lets Show return on the test thread.
    PostMessageW(GetDlgItem(dialog, ProblemReportDialog::DontSendButton), BM_CLICK, 0, 0);
    return 0;
}

TEST(ProblemReportDialog, WithoutDumpCompanyOrWebsiteTheShortSentencesAreShownAndTheThreadWaits)
{
    // Another window of this thread, which must not take input meanwhile.
    HWND other = CreateWindowExW(0, L"STATIC", L"other window", WS_POPUP | WS_VISIBLE, 0, 0, 100, 40, nullptr, nullptr,
                                 nullptr, nullptr);
    ASSERT_NE(nullptr, other);

    WideString dumpPath(L"");
    WideString textPath(L"C:\\reports\\Probe_Debug.txt");
    WideString description, email;
    ProblemReportDialog dialog(dumpPath, textPath, ProblemReportDialog::TextWhole, description, email, 101);
    dialog.productName.Assign(L"Probe Product");
    dialog.companyName.Assign(L"");
    dialog.website.Assign(L"");

    Seen seen;
    seen.other = other;
    HANDLE watcher = CreateThread(nullptr, 0, Watch, &seen, 0, nullptr);
    ASSERT_NE(nullptr, watcher);
    const int result = dialog.Show();
    WaitForSingleObject(watcher, 30000);
    CloseHandle(watcher);

    EXPECT_EQ(0, result);
    ASSERT_EQ(1, seen.found) << "the dialog did not appear";
    EXPECT_EQ(L"Probe Product", seen.title);
    EXPECT_EQ(L"Probe Product has stopped working.", seen.heading);
    ASSERT_EQ(2u, seen.links.size());
    EXPECT_EQ(L"Please tell us about this problem.", seen.links[0]);
    EXPECT_EQ(L"The file Probe_Debug.txt will be send. It does not contain any personal information.", seen.links[1]);
    EXPECT_EQ(0, seen.otherEnabled);
    EXPECT_TRUE(IsWindowEnabled(other)) << "the other window stayed disabled";
    DestroyWindow(other);
}

TEST(ProblemReportDialog, ThePlainFormsNameTheFilesAndTheWebsiteWithoutLinks)
{
    WideString text;
    ProblemReportDialog::ComposeMessage(L"Maker", L"https://www.example.com", 0, text);
    EXPECT_STREQ(L"Please tell Maker about this problem.\n\nYou can check the website 'www.example.com' for a newer "
                 L"version.",
                 text.Str());
    ProblemReportDialog::ComposeFileNote(L"C:\\a\\P_Debug.dmp", L"C:\\a\\P_Debug.txt",
                                         ProblemReportDialog::DumpWhole | ProblemReportDialog::TextWhole, 0, text);
    EXPECT_STREQ(L"The files P_Debug.txt and P_Debug.dmp will be send. They do not contain any personal information.",
                 text.Str());
}

TEST(ProblemReportDialog, TheFileNoteLinksOnlyTheFilesWrittenWhole)
{
    const unsigned int dump = ProblemReportDialog::DumpWhole, report = ProblemReportDialog::TextWhole;
    struct Row
    {
        const wchar_t* dumpPath;
        unsigned int whole;
        const wchar_t* note;
    };
    const Row rows[] = {
        {L"C:\\a\\P_Debug.dmp", dump | report,
         L"The files <a href=\"C:\\a\\P_Debug.txt\">P_Debug.txt</a> and <a href=\"C:\\a\\P_Debug.dmp\">P_Debug.dmp</a> "
         L"will be send. They do not contain any personal information."},
        {L"C:\\a\\P_Debug.dmp", dump,
         L"The files P_Debug.txt and <a href=\"C:\\a\\P_Debug.dmp\">P_Debug.dmp</a> will be send. They do not contain "
         L"any personal information."},
        {L"C:\\a\\P_Debug.dmp", report,
         L"The files <a href=\"C:\\a\\P_Debug.txt\">P_Debug.txt</a> and P_Debug.dmp will be send. They do not contain "
         L"any personal information."},
        {L"C:\\a\\P_Debug.dmp", 0,
         L"The files P_Debug.txt and P_Debug.dmp will be send. They do not contain any personal information."},
        {L"", report,
         L"The file <a href=\"C:\\a\\P_Debug.txt\">P_Debug.txt</a> will be send. It does not contain any personal "
         L"information."},
        {L"", 0, L"The file P_Debug.txt will be send. It does not contain any personal information."},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.whole);
        SCOPED_TRACE(row.dumpPath);
        WideString text;
        ProblemReportDialog::ComposeFileNote(row.dumpPath, L"C:\\a\\P_Debug.txt", row.whole, 1, text);
        EXPECT_STREQ(row.note, text.Str());
    }
}

TEST(ProblemReportDialog, TheBuiltInTemplateHasTwelveItemsIn520Bytes)
{
    DWORD size = 0;
    // Read as a plain DLGTEMPLATE, whose width and height are in dialog units, not pixels.
    const DLGTEMPLATE* layout = static_cast<const DLGTEMPLATE*>(ProblemReportDialog::Template(&size));
    EXPECT_EQ(520u, size);
    EXPECT_EQ(0x80C808C0u, layout->style);
    EXPECT_EQ(12, layout->cdit);
    EXPECT_EQ(428, layout->cx);
    EXPECT_EQ(201, layout->cy);
}

TEST(ProblemReport, AFileThatCannotBeOpenedIsSentAsAnEmptyPartOfAWellFormedForm)
{
    ASSERT_TRUE(httptest::Available()) << "the tests' web server does not run";
    std::wstring folder = support::MakeTestFolder(L"report");
    std::wstring textFile = folder + L"\\Probe_Debug.txt";
    ASSERT_TRUE(support::WriteFileBytes(textFile, std::string("report text\r\n")));

    WideString host(L"localhost"), path(L"/services/tessel/report.php"), product(L"Probe"), tag(L"");
    // The host and path given here do not steer this test's request: the report only adds fields
    // to the client, and the test posts them itself to the echo page.
    ProblemReport report(101, host, path, product, tag);
    HttpClient client;
    // missing.dmp is never created. AddFields must still answer 1 and leave an empty "d" part
    // instead of dropping it or giving up.
    ASSERT_EQ(1,
              report.AddFields(client, L"1.13", L"0010-0000-0000-02EF", L"me@example.org", L"it crashed",
                               (folder + L"\\missing.dmp").c_str(), textFile.c_str()));

    // The token travels in the query and later picks this request out of what the server recorded.
    std::wstring token = httptest::NewToken(L"report");
    WideString requestPath((L"/echo?t=" + token).c_str());
    WideString agent(L""), answer;
    ASSERT_EQ(1,
              client.PostMultipart(&host, &requestPath, &agent, &answer, nullptr, 0, nullptr, nullptr, nullptr, nullptr,
                                   httptest::Port(httptest::Secure), ServiceHttps, nullptr, nullptr, nullptr, nullptr,
                                   0, 0, nullptr, -1, nullptr, 1));
    std::string raw;
    ASSERT_TRUE(httptest::Recorded(token, raw));
    std::vector<support::FormField> parts;
    ASSERT_TRUE(support::ParseFormData(raw, parts)) << raw;
    // An assertion rather than an expectation, because the loop below indexes the nine expected
    // rows by part number.
    ASSERT_EQ(9u, parts.size());
    // The order counts as well as the content, and the text file's CR LF must arrive unchanged.
    const char* expected[][2] = {{"a", "r"},
                                 {"p", "Probe"},
                                 {"s", ""},
                                 {"v", "1.13"},
                                 {"g", "0010-0000-0000-02EF"},
                                 {"e", "me@example.org"},
                                 {"x", "it crashed"},
                                 {"d", ""},
                                 {"t", "report text\r\n"}};
    for (size_t i = 0; i < parts.size(); ++i)
    {
        EXPECT_EQ(expected[i][0], parts[i].name) << "part " << i;
        EXPECT_EQ(expected[i][1], parts[i].content) << "part " << i;
    }
    support::RemoveTree(folder);
}

}   // namespace
