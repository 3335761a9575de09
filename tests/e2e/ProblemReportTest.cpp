// The problem report dialog of the real program after a crash caused from
// outside: what it shows, what "Send Problem Report" uploads to the tests'
// site server (which stands in for the maker's report service), and that the
// other ways out send nothing.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "e2e/Driver.h"

namespace
{

// A relative path, so it resolves against the test process's current directory. SetUp deletes the
// file, which ties whatever is found in it to the running test.
const wchar_t requestsFile[] = L"http-server\\records\\report.all";
const char reportRequestLine[] = "POST /services/tessel/report.php HTTP/1.1\r\n";

// Counts how often the service's path occurs in the recorded requests. A missing file counts as 0,
// which is the expected outcome when nothing was sent.
int CountReports()
{
    std::string all;
    if (!e2e::ReadFileBytes(requestsFile, all))
        return 0;
    int count = 0;
    for (size_t at = all.find("/services/tessel/report.php"); at != std::string::npos;
         at = all.find("/services/tessel/report.php", at + 1))
        ++count;
    return count;
}

// Cuts each wide character to one char, so it fits only text whose characters all fit in one byte,
// such as the ASCII that Letters produces here.
std::string Narrow(const std::wstring& text)
{
    return std::string(text.begin(), text.end());
}

// Characters typed into a field one by one, as the keyboard sends them.
void Type(HWND field, const std::wstring& text)
{
    // Posting only queues the characters and returns before the field has taken them, so a caller
    // that needs the final text has to wait with SettledLength.
    for (wchar_t ch : text)
        PostMessageW(field, WM_CHAR, ch, 1);
}

// The length of a field's text once typing into it has come to rest.
int SettledLength(HWND field)
{
    // Starting at -1 keeps the first reading from counting as a repeat. The loop ends after four
    // equal readings in a row: 900, 2047, 2047, 2047, 2047 gives same = 0, 0, 1, 2, 3. After 200
    // rounds, at least 40 seconds, it gives up and returns the last reading.
    int last = -1, same = 0;
    for (int i = 0; i < 200 && same < 3; ++i)
    {
        Sleep(200);
        int length = static_cast<int>(SendMessageW(field, WM_GETTEXTLENGTH, 0, 0));
        same = length == last ? same + 1 : 0;
        last = length;
    }
    return last;
}

// Runs through 26 letters from `first` and wraps, so 28 from 'a' end in "zab". Neighbouring
// characters differ, so a lost or swapped one shows up in a comparison.
std::wstring Letters(size_t count, wchar_t first)
{
    std::wstring text;
    for (size_t i = 0; i < count; ++i)
        text += static_cast<wchar_t>(first + i % 26);
    return text;
}

class ProblemReport : public testing::Test
{
protected:
    // The old report, dump and request record go before the start, so what a test reads later
    // stems from its own crash. A failed ASSERT here skips the test body, but TearDown still runs.
    void SetUp() override
    {
        ASSERT_NE(0, e2e::ServerPort("site")) << "the tests' web server does not run";
        DeleteFileW(requestsFile);
        DeleteFileW(report.c_str());
        DeleteFileW(dump.c_str());
        ASSERT_TRUE(app.Start());
        threadId = app.CrashThread();
        ASSERT_NE(0u, threadId);
        dialog = app.WaitReportDialog();
        ASSERT_NE(nullptr, dialog) << "no problem report dialog";
    }
    // The process ends first, since Windows may refuse to delete a file that a running process
    // holds open.
    void TearDown() override
    {
        app.Kill();
        DeleteFileW(report.c_str());
        DeleteFileW(dump.c_str());
    }
    std::wstring Text(int id) { return e2e::App::WindowText(GetDlgItem(dialog, id)); }
    // The dialog's SysLink windows from top to bottom.
    std::vector<HWND> Links()
    {
        std::vector<HWND> links;
        // FindWindowExW walks the children in z-order, which need not match their places on
        // screen; hence the sort by top edge below.
        for (HWND link = FindWindowExW(dialog, nullptr, L"SysLink", nullptr); link;
             link = FindWindowExW(dialog, link, L"SysLink", nullptr))
            links.push_back(link);
        std::sort(links.begin(), links.end(),
                  [](HWND a, HWND b)
                  {
                      RECT ra, rb;
                      GetWindowRect(a, &ra);
                      GetWindowRect(b, &rb);
                      return ra.top < rb.top;
                  });
        return links;
    }

    std::wstring report = e2e::BesideProgram(L"Folvane_Debug.txt");
    std::wstring dump = e2e::BesideProgram(L"Folvane_Debug.dmp");
    e2e::App app;
    DWORD threadId = 0;
    HWND dialog = nullptr;
};

TEST_F(ProblemReport, ShowsTheProductTheMakersWebsiteAndBothFiles)
{
    EXPECT_EQ(e2e::App::WindowText(dialog), L"Brindlecote Folvane");
    EXPECT_EQ(Text(1006), L"Brindlecote Folvane has stopped working.");
    EXPECT_EQ(Text(1011), L"Can you please describe what you were doing when the problem occurred?");
    EXPECT_EQ(Text(1012), L"Your E-mail address. It will be kept private. Only used to contact you for more details.");
    EXPECT_EQ(Text(1000), L"Send Problem Report");
    EXPECT_EQ(Text(1001), L"Don't Send");

    std::vector<HWND> links = Links();
    // Fatal on a mismatch, because the lines below index both links.
    ASSERT_EQ(2u, links.size());
    EXPECT_EQ(e2e::ShownLinkText(links[0]),
              L"Please tell Brindlecote about this problem.\n\nYou can check the website www.brindlecote.com for a "
              L"newer version.");
    EXPECT_EQ(e2e::ShownLinkText(links[1]),
              L"The files Folvane_Debug.txt and Folvane_Debug.dmp will be send. They do "
              L"not contain any personal information.");
    // The links took the place of the plain texts.
    EXPECT_FALSE(IsWindowVisible(GetDlgItem(dialog, 1010)));
    EXPECT_FALSE(IsWindowVisible(GetDlgItem(dialog, 1008)));
    EXPECT_NE(0, SendDlgItemMessageW(dialog, 1003, STM_GETIMAGE, IMAGE_ICON, 0)) << "no icon";

    // The crashed thread shows the dialog, with the focus on the default button.
    EXPECT_EQ(threadId, GetWindowThreadProcessId(dialog, nullptr));
    // GetGUIThreadInfo fails unless cbSize is set beforehand.
    GUITHREADINFO info{};
    info.cbSize = sizeof info;
    ASSERT_TRUE(GetGUIThreadInfo(threadId, &info));
    EXPECT_EQ(GetDlgItem(dialog, 1000), info.hwndFocus);

    // The report's link opens the report with the program that opens such files.
    ASSERT_TRUE(e2e::RegisterRecorder(L".txt"));
    // Cleared just before the click, so the record read next can only come from this link.
    e2e::ClearRecords();
    e2e::ClickLinkAfter(links[1], L"The files ");
    std::string opened = e2e::Record(L"Recorder", 20000);
    e2e::UnregisterRecorder(L".txt");
    EXPECT_EQ(opened, "\"" + Narrow(report) + "\"\r\n");

    // Posted, not sent, so the test does not block on a dialog that is closing. The exit code
    // stays that of the access violation: the dialog does not turn the crash into a normal end.
    PostMessageW(GetDlgItem(dialog, 1001), BM_CLICK, 0, 0);
    EXPECT_EQ(0xC0000005u, app.WaitExit(30000));
}

TEST_F(ProblemReport, SendUploadsTheFieldsAndBothFilesOnceAndTheFieldsKeepTheirLimits)
{
    // More than either field takes: the description keeps 2047 characters,
    // the address 259.
    std::wstring description = Letters(2100, L'a');
    // 16 + 270 = 286 characters, 27 more than the field keeps.
    std::wstring email = L"user@example.org" + Letters(270, L'A');
    Type(GetDlgItem(dialog, 1004), description);
    Type(GetDlgItem(dialog, 1005), email);
    // Both fields must have settled before the click, or the upload could carry half-typed text.
    EXPECT_EQ(2047, SettledLength(GetDlgItem(dialog, 1004)));
    EXPECT_EQ(259, SettledLength(GetDlgItem(dialog, 1005)));
    DWORD sent = GetTickCount();
    PostMessageW(GetDlgItem(dialog, 1000), BM_CLICK, 0, 0);
    // The process has ended before the files are read, so the dump and the report on disk are
    // complete when compared with the upload.
    EXPECT_EQ(0xC0000005u, app.WaitExit(90000));
    // Measured, not judged: from the click to the end of the process.
    printf("report: sent and ended %lu ms after the click\n", GetTickCount() - sent);

    std::string all, dumpBytes, reportBytes;
    ASSERT_TRUE(e2e::ReadFileBytes(requestsFile, all)) << "the report service got no request";
    printf("report: request of %u bytes\n", static_cast<unsigned int>(all.size()));
    EXPECT_EQ(1, CountReports());
    EXPECT_EQ(0u, all.find(reportRequestLine)) << all.substr(0, 200);
    ASSERT_TRUE(e2e::ReadFileBytes(dump, dumpBytes));
    ASSERT_TRUE(e2e::ReadFileBytes(report, reportBytes));

    std::vector<support::FormField> parts;
    ASSERT_TRUE(support::ParseFormData(all, parts)) << all.substr(0, 2000);
    const char* names[] = {"a", "p", "s", "v", "g", "e", "x", "d", "t"};
    // Fatal, because the fixed indexes below need all nine parts, in this order.
    ASSERT_EQ(9u, parts.size());
    for (size_t i = 0; i < parts.size(); ++i)
        EXPECT_EQ(names[i], parts[i].name) << "part " << i;
    EXPECT_EQ("r", parts[0].content);
    EXPECT_EQ("Folvane", parts[1].content);
    EXPECT_EQ("", parts[2].content);
    EXPECT_EQ("1.13", parts[3].content);
    EXPECT_EQ(Narrow(email.substr(0, 259)), parts[5].content);
    EXPECT_EQ(Narrow(description.substr(0, 2047)), parts[6].content);
    // Only the name after the last slash or backslash counts. Without either, npos + 1 wraps to 0
    // and the whole name is compared.
    EXPECT_EQ("Folvane_Debug.dmp", parts[7].filename.substr(parts[7].filename.find_last_of("\\/") + 1));
    EXPECT_EQ("Folvane_Debug.txt", parts[8].filename.substr(parts[8].filename.find_last_of("\\/") + 1));
    // EXPECT_TRUE on the comparison keeps a failure from printing the whole binary content, as
    // EXPECT_EQ would.
    EXPECT_TRUE(parts[7].content == dumpBytes)
        << "the dump differs: " << parts[7].content.size() << " bytes sent, " << dumpBytes.size() << " on disk";
    EXPECT_TRUE(parts[8].content == reportBytes)
        << "the report differs: " << parts[8].content.size() << " bytes sent, " << reportBytes.size() << " on disk";

    // The machine id: four groups of four hexadecimal digits; byte 6 is the
    // product byte 2 and byte 7 the complement-XOR of bytes 0 to 6.
    const std::string& id = parts[4].content;
    ASSERT_EQ(19u, id.size()) << id;
    unsigned int words[4] = {};
    ASSERT_EQ(4, sscanf(id.c_str(), "%4X-%4X-%4X-%4X", &words[0], &words[1], &words[2], &words[3])) << id;
    unsigned char bytes[8];
    for (int i = 0; i < 4; ++i)
    {
        // The low byte of each group comes first: a group 1234 gives bytes 0x34, 0x12. Byte 6 is
        // thus the last two digits of the fourth group and byte 7 its first two.
        bytes[2 * i] = static_cast<unsigned char>(words[i] & 0xFF);
        bytes[2 * i + 1] = static_cast<unsigned char>(words[i] >> 8);
    }
    EXPECT_EQ(2, bytes[6]) << id;
    unsigned char check = 0;
    // With bytes 0 to 5 zero and byte 6 = 2, the six 0xFF cancel out and 0xFD remains, so the last
    // group reads FD02. The cast drops the upper bits that ~ sets after promotion to int.
    for (int i = 0; i < 7; ++i)
        check ^= static_cast<unsigned char>(~bytes[i]);
    EXPECT_EQ(check, bytes[7]) << id;
}

struct WayOut
{
    const char* name;
    // A plain function pointer, so the lambdas in the table must not capture; the dialog comes in
    // as the argument.
    void (*act)(HWND dialog);
};

TEST_F(ProblemReport, DontSendEscAndTheCloseBoxSendNothing)
{
    const WayOut ways[] = {
        {"Don't Send", [](HWND d) { PostMessageW(GetDlgItem(d, 1001), BM_CLICK, 0, 0); }},
        {"Esc",
         [](HWND d)
         {
             // The low word is the repeat count 1 and the next byte the scan code of Esc. The
             // key-up adds bits 30 and 31, for a key that was down and is now released.
             PostMessageW(GetDlgItem(d, 1004), WM_KEYDOWN, VK_ESCAPE, 0x00010001);
             PostMessageW(GetDlgItem(d, 1004), WM_KEYUP, VK_ESCAPE, 0xC0010001);
         }},
        {"close box", [](HWND d) { PostMessageW(d, WM_SYSCOMMAND, SC_CLOSE, 0); }},
    };
    for (size_t i = 0; i < sizeof ways / sizeof ways[0]; ++i)
    {
        SCOPED_TRACE(ways[i].name);
        // Deleted in each round, so a request from one way out is not charged to the next.
        DeleteFileW(requestsFile);
        // The first round uses the crash that SetUp caused.
        if (i > 0)
        {
            // A fresh crash for every way out.
            app.Kill();
            ASSERT_TRUE(app.Start());
            ASSERT_NE(0u, app.CrashThread());
            dialog = app.WaitReportDialog();
            ASSERT_NE(nullptr, dialog) << "no problem report dialog";
        }
        Type(GetDlgItem(dialog, 1004), L"typed but not to be sent");
        ways[i].act(dialog);
        // Counting waits for the end of the process, after which it can send no more, so a count
        // of 0 is final.
        EXPECT_EQ(0xC0000005u, app.WaitExit(30000));
        EXPECT_EQ(0, CountReports());
    }
}

}   // namespace
