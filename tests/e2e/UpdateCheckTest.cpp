// The weekly update check of a real Folvane.exe against the tests' web
// server: the throttle, the query, the questions, and what an update leaves
// in the program's folder.
#include <gtest/gtest.h>

#include <stdio.h>
#include <time.h>

#include <string>

#include "e2e/Driver.h"
#include "e2e/UpdateFixture.h"

namespace
{

// A typical test writes the server's answer with Answer, starts the copy in programFolder, replies
// to the boxes it shows, and closes it before judging the outcome from files, stored settings and
// the server's records. The throttle ties the runs together: a check stores its time, so a test
// that starts the program repeatedly clears the settings or stores 0 in LastCheck first. The
// number of queries is read before a start and compared afterwards, which tells a check that
// offered nothing from one that never reached the server. Files replaced by an install are looked
// for under two names, X_new while staged and X_old once set aside.
const wchar_t programFolder[] = L"C:\\FolvaneUpdate\\";
// The tests write a number of milliseconds here, so "120000" makes the server hold its answer for
// 120 s.
const wchar_t stallFile[] = L"http-server\\site\\update.stall";
// Holds the location the update query is redirected to. Like the stall file it changes the
// server's behaviour for as long as it exists, so TearDown removes both.
const wchar_t movedFile[] = L"http-server\\site\\update.redirect";
const wchar_t requestsFile[] = L"http-server\\records\\update.all";

using e2e::Read;

// Requests the update service received, in the order they came.
std::string LastRequest()
{
    std::string all;
    e2e::ReadFileBytes(requestsFile, all);
    // The last query in the record counts, and the text from there to the end of the file holds
    // its request line and headers. With no query recorded the result is empty, which the caller
    // must rule out before it takes the text apart.
    size_t at = all.rfind("GET /common/update.php");
    return at == std::string::npos ? std::string() : all.substr(at);
}

class UpdateCheck : public e2e::UpdateFixture
{
protected:
    // gtest constructs the fixture before it calls SetUp, so source is already set when the set-up
    // runs.
    UpdateCheck() : UpdateFixture(programFolder, L"newversion") { source = InstalledProgram(); }
    // A stall or redirect left behind would change the answer for the next test.
    // ClosingWhileTheCheckWaitsOnTheNetworkEndsAtOnce also calls this by hand between its rows, so
    // it must be fit to run more than once in a test.
    void TearDown() override
    {
        UpdateFixture::TearDown();
        DeleteFileW(stallFile);
        DeleteFileW(movedFile);
    }
    // The tests' program; for the figures, FOLVANE_MEASURED_PROGRAM may name
    // another build's.
    static std::wstring InstalledProgram()
    {
        // The buffer starts empty because GetEnvironmentVariableW does not fill it for a variable
        // that is not set; the empty text then selects the tests' own program.
        wchar_t measured[MAX_PATH] = L"";
        GetEnvironmentVariableW(L"FOLVANE_MEASURED_PROGRAM", measured, MAX_PATH);
        return measured[0] ? std::wstring(measured) : e2e::BesideProgram(L"Folvane.exe");
    }
    // Starts the copy, closes it, and waits until it has ended (which
    // includes the end of its update check).
    void StartAndClose()
    {
        // The ASSERT macros return without a value, so helpers that use them have to stay void;
        // StartAndWaitQuestion returns a window and therefore tests the start with a plain if.
        ASSERT_TRUE(app.Start(Program(L"Folvane.exe")));
        app.CloseBox();
        EXPECT_EQ(app.WaitExit(30000), 0u);
        app.Kill();
    }
    // Starts the copy and waits for its query; the question that follows, or
    // null when none comes within a generous margin.
    HWND StartAndWaitQuestion()
    {
        // Counted before the start, so that a query sent while the program is still coming up is
        // seen as a new one.
        int before = e2e::UpdateQueryCount();
        if (!app.Start(Program(L"Folvane.exe")))
            return nullptr;
        e2e::WaitUpdateQuery(before);
        return app.WaitMessageBoxWhileBusy();
    }
    // For a program that is already running. Call it before looking at the files: the process ends
    // after its update check, so an install begun with Yes has finished by the time this returns.
    void CloseAndWait()
    {
        app.CloseBox();
        EXPECT_EQ(app.WaitExit(30000), 0u);
        app.Kill();
    }
    // Gives the stored time in seconds, whether it was written with eight bytes or four; four
    // bytes land in the low half of the zeroed value, so FF FF FF FF reads as 4294967295. A
    // missing value gives ~0, which matches no result the throttle test expects, while a value of
    // another size reads as 0.
    unsigned long long LastCheck()
    {
        e2e::StoredValue stored = e2e::QueryStored(HKEY_CURRENT_USER, e2e::SettingsKey, L"LastCheck");
        unsigned long long value = 0;
        if (stored.found && stored.data.size() == 8)
            memcpy(&value, stored.data.data(), 8);
        else if (stored.found && stored.data.size() == 4)
            memcpy(&value, stored.data.data(), 4);
        return stored.found ? value : ~0ull;
    }
};

}   // namespace

TEST_F(UpdateCheck, ThrottleOfSevenDaysAndTheSkipValue)
{
    // Seconds since 1970. The rows lie a full day either side of the seven days (604800 s): 518400
    // s ago must not check, 691200 s ago must. The time the rows take to run therefore does not
    // matter.
    const unsigned long long now = static_cast<unsigned long long>(time(nullptr));
    // A row without preset starts with no LastCheck at all. The last two rows belong together:
    // 0xFFFFFFFF is also a time in the future, yet a time one day ahead does check, so the skip
    // has to depend on that exact value and not on being later than now.
    const struct
    {
        const char* what;
        bool preset;
        unsigned long long stored;
        bool checks;
    } cases[] = {
        {"first start", false, 0, true},
        {"six days ago", true, now - 6 * 86400, false},
        {"eight days ago", true, now - 8 * 86400, true},
        {"skip value", true, 0xFFFFFFFFull, false},
        {"a day in the future", true, now + 86400, true},
    };
    for (const auto& row : cases)
    {
        SCOPED_TRACE(row.what);
        ClearSettings();
        if (row.preset)
            ASSERT_TRUE(e2e::SetQword(HKEY_CURRENT_USER, e2e::SettingsKey, L"LastCheck", row.stored));
        int before = e2e::UpdateQueryCount();
        // Taken before the start and again after the end, so that the time stored by a check must
        // lie between the two. Both limits are inclusive because the times are whole seconds.
        unsigned long long started = static_cast<unsigned long long>(time(nullptr));
        StartAndClose();
        unsigned long long ended = static_cast<unsigned long long>(time(nullptr));
        // Exactly one query is expected from a start that checks, so a repeated query fails as
        // well.
        EXPECT_EQ(e2e::UpdateQueryCount() - before, row.checks ? 1 : 0);
        unsigned long long last = LastCheck();
        if (row.checks)
        {
            EXPECT_GE(last, started);
            EXPECT_LE(last, ended);
        }
        else if (row.stored == 0xFFFFFFFFull)
        {
            // The skip value is replaced by 0, a time far more than seven days back, so the next
            // start checks again.
            EXPECT_EQ(last, 0u) << "the skip is used once";
        }
        else
        {
            // A start that is held back leaves the time alone. If it stored a new one, starting
            // the program daily would push the next check away for good.
            EXPECT_EQ(last, row.stored);
        }
    }
}

TEST_F(UpdateCheck, QuerySendsProductVersionAndMachineId)
{
    StartAndClose();
    std::string request = LastRequest();
    ASSERT_FALSE(request.empty());
    std::string line = request.substr(0, request.find("\r\n"));
    const std::string prefix = "GET /common/update.php?p=folvane&v=1.13&id=";
    // Compares just the first prefix.size() characters. It has to be an ASSERT: the substr below
    // starts at that position and would throw on a shorter line.
    ASSERT_EQ(line.compare(0, prefix.size(), prefix), 0) << line;
    // The id is 19 characters long, so positions 2 and 3 hold the "10" and positions 17 and 18,
    // the last two, hold the "04".
    std::string id = line.substr(prefix.size(), 19);
    EXPECT_EQ(id.size(), 19u);
    EXPECT_EQ(id.substr(2, 2), "10") << id;
    EXPECT_EQ(id.substr(17, 2), "04") << "product byte of the update query: " << id;
    EXPECT_NE(request.find("\r\nUser-Agent: AutoUpdate\r\n"), std::string::npos) << request;
}

TEST_F(UpdateCheck, ASignedUpdateReplacesTheProgramAndStartsIt)
{
    Answer(L"<url name=\"Folvane.exe\">" + Site(L"signed.exe") + L"</url>");
    ASSERT_TRUE(app.Start(Program(L"Folvane.exe")));
    HWND question = app.WaitMessageBox(30000);
    ASSERT_NE(question, nullptr);
    EXPECT_EQ(e2e::App::MessageBoxText(question), L"Install Folvane 2.0?");
    EXPECT_EQ(e2e::App::WindowText(question), L"Folvane Helper");
    ASSERT_TRUE(app.AnswerMessageBox(question, IDYES));
    HWND restart = app.WaitMessageBox(60000);
    ASSERT_NE(restart, nullptr) << "the restart question";
    EXPECT_EQ(e2e::App::MessageBoxText(restart), L"Restart now?");
    // Yes ends the program, so the answer is not waited for in a dialog
    // that is going; its end is.
    PostMessageW(GetDlgItem(restart, IDYES), BM_CLICK, 0, 0);
    EXPECT_EQ(app.WaitExit(30000), 0u) << "the dialog closes itself";

    EXPECT_EQ(Read(Program(L"Folvane.exe")), Read(L"http-server\\site\\signed.exe"));
    // Windows lets the file of a running program be renamed but not overwritten, so the replaced
    // program is expected beside the new one under its _old name, byte for byte.
    EXPECT_EQ(Read(Program(L"Folvane_old.exe")), original);
    EXPECT_FALSE(e2e::Exists(Program(L"Folvane_new.exe")));
    // The program that was put in place records the path it was started from, which shows that the
    // restart used the final name and not the staged one.
    const std::string record = WaitRecord();
    EXPECT_NE(record.find("C:\\FolvaneUpdate\\Folvane.exe"), std::string::npos)
        << "the new program started: " << record;
}

TEST_F(UpdateCheck, FilesThatFailTheTrustCheckChangeNothing)
{
    // Each of these is offered as Folvane.exe in a run of its own.
    const wchar_t* files[] = {L"unsigned.exe", L"other.exe", L"selfsigned.exe", L"tampered.exe", L"missing.exe"};
    for (const wchar_t* file : files)
    {
        SCOPED_TRACE(testing::Message() << e2e::Utf8(file));
        // The run before has just stored a check time, which would hold this one back.
        ClearSettings();
        ASSERT_TRUE(e2e::WriteFileBytes(Program(L"readme.txt"), "old readme"));
        // readme.txt comes first and its download is a good file, so just the second entry fails.
        // The old readme must survive all the same: an update goes in whole or not at all, and no
        // _new or _old file may remain of the entry that was fine.
        Answer(L"<url name=\"readme.txt\">" + Site(L"signed.exe") + L"</url><url name=\"Folvane.exe\">" + Site(file)
               + L"</url>");
        ASSERT_TRUE(app.Start(Program(L"Folvane.exe")));
        HWND question = app.WaitMessageBox(30000);
        ASSERT_NE(question, nullptr);
        ASSERT_TRUE(app.AnswerMessageBox(question, IDYES));
        app.CloseBox();
        EXPECT_EQ(app.WaitExit(30000), 0u);
        // The failure stays silent; a message box about it would show up here.
        EXPECT_EQ(app.OtherWindows(), "");
        app.Kill();
        EXPECT_EQ(Read(Program(L"Folvane.exe")), original);
        EXPECT_EQ(Read(Program(L"readme.txt")), "old readme");
        EXPECT_FALSE(e2e::Exists(Program(L"Folvane_new.exe")));
        EXPECT_FALSE(e2e::Exists(Program(L"Folvane_old.exe")));
        EXPECT_FALSE(e2e::Exists(Program(L"readme_new.txt")));
        EXPECT_FALSE(e2e::Exists(Program(L"readme_old.txt")));
    }
}

TEST_F(UpdateCheck, OnlyANewerVersionIsOfferedAndADeclinedOneOnlyOnce)
{
    // The running program is 1.13 and the rows build on one another, so their order matters. 1.9
    // is the case where comparing text goes wrong, since "1.9" sorts after "1.13" while 9 is less
    // than 13. The second 1.14 is not asked because the row before declined it; 1.15 and 2.0 are
    // asked because they are newer than the version declined last.
    const struct
    {
        const wchar_t* version;
        bool asked;
        int answer;
    } cases[] = {
        {L"1.13", false, 0},   {L"1.9", false, 0},  {L"1.13.1", false, 0}, {L"2.0x", false, 0},
        {L"1.14", true, IDNO}, {L"1.14", false, 0}, {L"1.15", true, IDNO}, {L"2.0", true, IDNO},
    };
    for (const auto& row : cases)
    {
        SCOPED_TRACE(e2e::Utf8(row.version));
        // Just the time is reset, to let the check run. Clearing the settings here would also
        // forget the declined version, and the second 1.14 would be offered again.
        e2e::SetQword(HKEY_CURRENT_USER, e2e::SettingsKey, L"LastCheck", 0);
        Answer(L"<url name=\"Folvane.exe\">" + Site(L"signed.exe") + L"</url>", L"<restart><en></en></restart>",
               row.version);
        HWND question = StartAndWaitQuestion();
        EXPECT_EQ(question != nullptr, row.asked);
        if (question)
            ASSERT_TRUE(app.AnswerMessageBox(question, row.answer));
        CloseAndWait();
        EXPECT_EQ(Read(Program(L"Folvane.exe")), original);
        if (row.asked)
        {
            e2e::StoredValue declined = e2e::QueryStored(HKEY_CURRENT_USER, e2e::SettingsKey, L"LastCheckVersion");
            ASSERT_TRUE(declined.found);
            std::wstring text(reinterpret_cast<const wchar_t*>(declined.data.data()),
                              declined.data.size() / sizeof(wchar_t));
            // The stored data may include the terminating null. Building the string again from
            // c_str() cuts it off, so the five characters stored for "1.14" compare as four.
            EXPECT_EQ(std::wstring(text.c_str()), row.version);
        }
    }
}

TEST_F(UpdateCheck, NoInfoTextEndsTheCheckWithoutAQuestion)
{
    // The info holds a French text and nothing else. The check is expected to stop there instead
    // of showing a box without words, although the version is newer and the file is good.
    Answer(L"<url name=\"Folvane.exe\">" + Site(L"signed.exe") + L"</url>", L"", L"2.0",
           L"<info><fr>Installer ?</fr></info>");
    EXPECT_EQ(StartAndWaitQuestion(), nullptr);
    CloseAndWait();
    EXPECT_EQ(Read(Program(L"Folvane.exe")), original);
}

TEST_F(UpdateCheck, TheZipFormUnpacksAndAnEmptyRestartTextRestartsWithoutAsking)
{
    // The restart element is present but its text is empty, which means restart without asking.
    // Leaving the element out, as AMissingRestartTextInstallsButDoesNotRestart does, means no
    // restart at all.
    Answer(L"<url name=\"Folvane.exe\" zip=\"Folvane.zip\">" + Site(L"update.zip") + L"</url>",
           L"<restart><en></en></restart>");
    HWND question = StartAndWaitQuestion();
    ASSERT_NE(question, nullptr);
    ASSERT_TRUE(app.AnswerMessageBox(question, IDYES));
    // The test sends no close here: the program has to end by itself for the restart, and a second
    // question would keep it open until the wait runs out.
    EXPECT_EQ(app.WaitExit(60000), 0u) << "restarted without a second question";
    EXPECT_EQ(Read(Program(L"Folvane.exe")), Read(L"http-server\\site\\signed.exe"));
    EXPECT_EQ(Read(Program(L"Folvane_old.exe")), original);
    // The archive holds an entry in a subfolder, so the install must also create folders.
    EXPECT_EQ(Read(Program(L"lang\\de.txt")), "deutsch");
    EXPECT_FALSE(e2e::Exists(Program(L"Folvane_new.zip")));
    EXPECT_NE(WaitRecord().find("C:\\FolvaneUpdate\\Folvane.exe"), std::string::npos);
}

TEST_F(UpdateCheck, AMissingRestartTextInstallsButDoesNotRestart)
{
    Answer(L"<url name=\"Folvane.exe\">" + Site(L"signed.exe") + L"</url>", L"");
    HWND question = StartAndWaitQuestion();
    ASSERT_NE(question, nullptr);
    ASSERT_TRUE(app.AnswerMessageBox(question, IDYES));
    // Without a restart the program stays open after the install, so the test has to close it.
    CloseAndWait();
    EXPECT_EQ(Read(Program(L"Folvane.exe")), Read(L"http-server\\site\\signed.exe"));
    EXPECT_EQ(Read(Program(L"Folvane_old.exe")), original);
    // Gives a program started by mistake the time to write its record; reading at once could miss
    // it.
    Sleep(1000);
    std::string record;
    EXPECT_FALSE(e2e::ReadFileBytes(recordFile, record)) << "nothing was started: " << record;
}

TEST_F(UpdateCheck, ADownloadRedirectedToAnotherHttpsHostInstalls)
{
    ASSERT_NE(e2e::ServerPort("cdn"), 0) << "the server's second HTTPS host";
    // The %3F is an encoded question mark. It keeps "?t=cdnhop" inside the value of "to", so the
    // parameter travels with the second request to /site/signed.exe, whose record is then
    // cdnhop.raw.
    Answer(L"<url name=\"Folvane.exe\">https://localhost:" + std::to_wstring(port)
               + L"/redirect?to=cdn:/site/signed.exe%3Ft=cdnhop</url>",
           L"");
    HWND question = StartAndWaitQuestion();
    ASSERT_NE(question, nullptr);
    ASSERT_TRUE(app.AnswerMessageBox(question, IDYES));
    CloseAndWait();
    std::string raw;
    EXPECT_TRUE(e2e::ReadFileBytes(L"http-server\\records\\cdnhop.raw", raw)) << "the second host was asked";
    EXPECT_NE(raw.find("Host: 127.0.0.1:"), std::string::npos) << raw;
    EXPECT_EQ(Read(Program(L"Folvane.exe")), Read(L"http-server\\site\\signed.exe"));
    EXPECT_EQ(Read(Program(L"Folvane_old.exe")), original);
}

TEST_F(UpdateCheck, ThePublishersSignaturesInstall)
{
    // The publisher's subject written all in PrintableString, and all in
    // BMPString, where the build names it in UTF-8; and a program signed
    // with a time stamp by a certificate of the publisher's that has ended
    // since.
    const wchar_t* files[] = {L"printable.exe", L"bmp.exe", L"stamped.exe"};
    for (const wchar_t* file : files)
    {
        SCOPED_TRACE(e2e::Utf8(file));
        ClearSettings();
        // The row before left its downloaded program in this place. The real one must be back, or
        // this row would start a program that does no update check.
        ASSERT_TRUE(CopyFileW(e2e::BesideProgram(L"Folvane.exe").c_str(), Program(L"Folvane.exe").c_str(), FALSE));
        // Removed so that the check at the end of the row sees the file set aside by this install
        // and not the one from the row before.
        DeleteFileW(Program(L"Folvane_old.exe").c_str());
        Answer(L"<url name=\"Folvane.exe\">" + Site(file) + L"</url>", L"");
        HWND question = StartAndWaitQuestion();
        ASSERT_NE(question, nullptr);
        ASSERT_TRUE(app.AnswerMessageBox(question, IDYES));
        CloseAndWait();
        EXPECT_EQ(Read(Program(L"Folvane.exe")), Read(std::wstring(L"http-server\\site\\") + file));
        EXPECT_EQ(Read(Program(L"Folvane_old.exe")), original);
    }
}

TEST_F(UpdateCheck, AnInstallKilledAtAnyStepLeavesAProgramThatStarts)
{
    const std::string signedProgram = Read(L"http-server\\site\\signed.exe");
    // "<missing>" is what Read gives for a file that is not there. Without this check, a moment
    // with no Folvane.exe would compare equal below and pass for the new program being in place.
    ASSERT_NE(signedProgram, "<missing>");
    std::wstring otherTemp;
    // What shows that a step is under way, seen from outside: a staged data
    // file, a data file set aside, the new program in place.
    enum Step
    {
        Staging,
        SettingAside,
        Placing
    };
    const struct
    {
        const char* what;
        Step step;
        bool otherVolume;   // the temporary folder on another drive of the prefix
    } cases[] = {
        {"while staging", Staging, false},
        {"while staging from another drive", Staging, true},
        {"while setting aside", SettingAside, false},
        {"while placing", Placing, false},
    };
    for (const auto& row : cases)
    {
        SCOPED_TRACE(row.what);
        // The kill leaves a half-done install behind, so each row builds its folder from nothing.
        e2e::RemoveTree(programFolder);
        ASSERT_TRUE(e2e::MakeFolders(Program(L"e")));
        ASSERT_TRUE(CopyFileW(e2e::BesideProgram(L"Folvane.exe").c_str(), Program(L"Folvane.exe").c_str(), FALSE));
        // With Folvane.exe these make the 1,000 entries that give the steps enough length to be
        // caught. Each file holds its own number, "old 7" in e\0007.txt, so contents that end up
        // under a wrong name are noticed too.
        for (int i = 0; i < 999; ++i)
        {
            wchar_t name[32];
            swprintf(name, 32, L"e\\%04d.txt", i);
            ASSERT_TRUE(e2e::WriteFileBytes(Program(name), "old " + std::to_string(i)));
        }
        ClearSettings();
        if (row.otherVolume)
        {
            otherTemp = e2e::MakeFolderOnAnotherVolume(L"temp");
            ASSERT_FALSE(otherTemp.empty());
            // Windows takes the temporary folder from TMP first and then TEMP, and a process gets
            // its variables when it starts, so both are set before the program runs. On another
            // drive a file cannot simply be renamed into the program's folder; its bytes have to
            // be copied.
            SetEnvironmentVariableW(L"TMP", otherTemp.c_str());
            SetEnvironmentVariableW(L"TEMP", otherTemp.c_str());
        }
        Answer(L"<url name=\"Folvane.exe\" zip=\"Folvane.zip\">" + Site(L"thousand.zip") + L"</url>", L"");
        HWND question = StartAndWaitQuestion();
        ASSERT_NE(question, nullptr);
        ASSERT_TRUE(app.AnswerMessageBox(question, IDYES));
        bool reached = false;
        const DWORD start = GetTickCount();
        // The loop does not sleep, because the state it looks for may pass quickly. Subtracting
        // tick counts stays right when the counter wraps, as both are unsigned.
        while (!reached && GetTickCount() - start < 120000)
        {
            // 0500 lies in the middle of 0000 to 0998, so its appearance means that the step is
            // under way, and the kill that follows comes as close to that moment as polling
            // allows.
            if (row.step == Staging)
                reached = e2e::Exists(Program(L"e\\0500_new.txt"));
            else if (row.step == SettingAside)
                reached = e2e::Exists(Program(L"e\\0500_old.txt"));
            else
                reached = Read(Program(L"Folvane.exe")) == signedProgram;
        }
        app.Kill();
        // Null removes the variables, so the programs started from here on no longer use the other
        // drive.
        SetEnvironmentVariableW(L"TMP", nullptr);
        SetEnvironmentVariableW(L"TEMP", nullptr);
        EXPECT_TRUE(reached) << "the step was seen";

        const std::string program = Read(Program(L"Folvane.exe"));
        // The rule the test is about: whenever the install is cut off, a complete Folvane.exe is
        // in place. Half a file would equal neither of the two.
        ASSERT_TRUE(program == original || program == signedProgram) << "a Folvane.exe, old or new, is there";
        if (program == signedProgram)
        {
            // The new program (a stand-in) starts and ends by itself.
            STARTUPINFOW startup{};
            startup.cb = sizeof startup;
            PROCESS_INFORMATION process{};
            std::wstring command = L"\"" + Program(L"Folvane.exe") + L"\"";
            // CreateProcessW may write to the command line it is given, so it gets the string's
            // own buffer and not a constant. The quotes keep the path one argument.
            ASSERT_TRUE(CreateProcessW(nullptr, &command[0], nullptr, nullptr, FALSE, 0, nullptr, programFolder,
                                       &startup, &process));
            EXPECT_EQ(WaitForSingleObject(process.hProcess, 30000), WAIT_OBJECT_0);
            // Starts as 1, so that a failed query of the exit code cannot pass for success. The
            // wait above has to come first, since a running process reports STILL_ACTIVE.
            DWORD code = 1;
            GetExitCodeProcess(process.hProcess, &code);
            EXPECT_EQ(code, 0u);
            CloseHandle(process.hThread);
            CloseHandle(process.hProcess);
        }
        else
        {
            // The old program starts, and its start puts the folder right.
            ASSERT_TRUE(app.Start(Program(L"Folvane.exe"))) << "the old program starts";
            app.WaitIdle();
            CloseAndWait();
            for (int i = 0; i < 999; ++i)
            {
                wchar_t name[32];
                swprintf(name, 32, L"e\\%04d.txt", i);
                const std::string data = Read(Program(name));
                // Old and new may be mixed across the folder, but each file must be whole and
                // under its right name: e\0007.txt holds "old 7" or "new 7". ASSERT stops at the
                // first bad file instead of reporting up to 999 of them.
                ASSERT_TRUE(data == "old " + std::to_string(i) || data == "new " + std::to_string(i))
                    << e2e::Utf8(name) << ": " << data;
                swprintf(name, 32, L"e\\%04d_new.txt", i);
                ASSERT_FALSE(e2e::Exists(Program(name))) << "a staged file is left";
            }
        }
        if (row.otherVolume)
            e2e::RemoveTree(otherTemp);
    }
}

// Figures, not checks: run with --gtest_also_run_disabled_tests (and
// FOLVANE_MEASURED_PROGRAM naming another build's test program to measure
// that one). The longest time without a Folvane.exe during an install of
// 1,000 entries over a folder that holds them, and of a 200 MiB file listed
// before the program with the temporary folder on another drive, as a tight
// loop of this program sees it.
TEST_F(UpdateCheck, DISABLED_MeasureTheTimeWithoutAProgram)
{
    const std::string signedProgram = Read(L"http-server\\site\\signed.exe");
    std::wstring otherTemp;
    const struct
    {
        const char* what;
        const wchar_t* archive;
        bool otherVolume;
    } cases[] = {
        {"1,000 entries over a folder that holds them", L"thousand.zip", false},
        {"200 MiB before the program, temporary folder on another drive", L"bigfirst.zip", true},
    };
    for (const auto& row : cases)
    {
        e2e::RemoveTree(programFolder);
        ASSERT_TRUE(e2e::MakeFolders(Program(L"e")));
        // Uses InstalledProgram and not the tests' program directly, so that the figure belongs to
        // the build named in FOLVANE_MEASURED_PROGRAM.
        ASSERT_TRUE(CopyFileW(InstalledProgram().c_str(), Program(L"Folvane.exe").c_str(), FALSE));
        for (int i = 0; i < 999; ++i)
        {
            wchar_t name[32];
            swprintf(name, 32, L"e\\%04d.txt", i);
            ASSERT_TRUE(e2e::WriteFileBytes(Program(name), "old"));
        }
        ClearSettings();
        if (row.otherVolume)
        {
            otherTemp = e2e::MakeFolderOnAnotherVolume(L"temp");
            ASSERT_FALSE(otherTemp.empty());
            SetEnvironmentVariableW(L"TMP", otherTemp.c_str());
            SetEnvironmentVariableW(L"TEMP", otherTemp.c_str());
        }
        Answer(L"<url name=\"Folvane.exe\" zip=\"Folvane.zip\">" + Site(row.archive) + L"</url>", L"");
        HWND question = StartAndWaitQuestion();
        ASSERT_NE(question, nullptr);
        ASSERT_TRUE(app.AnswerMessageBox(question, IDYES));
        LARGE_INTEGER frequency, now, missingSince = {}, longest = {};
        QueryPerformanceFrequency(&frequency);
        const DWORD start = GetTickCount();
        bool missing = false;
        while (GetTickCount() - start < 120000)
        {
            // Asking for the attributes is far quicker than reading the file, which keeps the
            // passes short and the measured gap close to the real one.
            const bool there = GetFileAttributesW(Program(L"Folvane.exe").c_str()) != INVALID_FILE_ATTRIBUTES;
            QueryPerformanceCounter(&now);
            // A gap opens at the first pass that misses the file and closes at the first that
            // finds it again; the longest one is kept. Missing at count 1000 and back at 1400,
            // with 10,000,000 counts a second, makes 400 counts or 0.040 ms.
            if (!there && !missing)
                missingSince = now;
            if (there && missing && now.QuadPart - missingSince.QuadPart > longest.QuadPart)
                longest.QuadPart = now.QuadPart - missingSince.QuadPart;
            missing = !there;
            // The order of the tests matters: the whole program is read only once the old one has
            // been set aside, so the costly comparison does not slow the loop before that. The
            // install counts as done when the new bytes are in place.
            if (there && e2e::Exists(Program(L"Folvane_old.exe")) && Read(Program(L"Folvane.exe")) == signedProgram)
                break;
        }
        CloseAndWait();
        SetEnvironmentVariableW(L"TMP", nullptr);
        SetEnvironmentVariableW(L"TEMP", nullptr);
        printf("%s: longest time without Folvane.exe %.3f ms (install %s)\n", row.what,
               1000.0 * static_cast<double>(longest.QuadPart) / static_cast<double>(frequency.QuadPart),
               Read(Program(L"Folvane.exe")) == signedProgram ? "done" : "not done");
        if (row.otherVolume)
            e2e::RemoveTree(otherTemp);
    }
}

TEST_F(UpdateCheck, HostileAnswersChangeNothing)
{
    // The addresses are written inside XML, so an & between parameters appears as &amp;. In the
    // last row %3F and %3D stand for ? and =, which makes the second host's request
    // /size?n=70000000.
    const struct
    {
        const char* what;
        std::wstring files;
    } cases[] = {
        {"unsigned program in the archive",
         L"<url name=\"Folvane.exe\" zip=\"Folvane.zip\">" + Site(L"unsigned.zip") + L"</url>"},
        {"script in the archive", L"<url name=\"Folvane.exe\" zip=\"Folvane.zip\">" + Site(L"script.zip") + L"</url>"},
        {"script file",
         L"<url name=\"Folvane.exe\">" + Site(L"signed.exe") + L"</url><url name=\"run.cmd\">" + Site(L"signed.exe")
             + L"</url>"},
        {"name with a path", L"<url name=\"..\\Folvane.exe\">" + Site(L"signed.exe") + L"</url>"},
        {"plain HTTP",
         L"<url name=\"Folvane.exe\">http://localhost:" + std::to_wstring(port) + L"/site/signed.exe</url>"},
        {"truncated download",
         L"<url name=\"Folvane.exe\">https://localhost:" + std::to_wstring(port)
             + L"/short?n=100000&amp;sent=5000</url>"},
        {"not found", L"<url name=\"Folvane.exe\">" + Site(L"nothing.exe") + L"</url>"},
        {"redirect to HTTP",
         L"<url name=\"Folvane.exe\">https://localhost:" + std::to_wstring(port)
             + L"/redirect?to=http:/site/signed.exe</url>"},
        {"redirect to another HTTPS host of a file over the size limit",
         L"<url name=\"Folvane.exe\">https://localhost:" + std::to_wstring(port)
             + L"/redirect?to=cdn:/size%3Fn%3D70000000</url>"},
    };
    for (const auto& row : cases)
    {
        SCOPED_TRACE(row.what);
        e2e::SetQword(HKEY_CURRENT_USER, e2e::SettingsKey, L"LastCheck", 0);
        Answer(row.files);
        HWND question = StartAndWaitQuestion();
        // Some answers may be refused before the question and others after Yes, so a missing
        // question is accepted here. What counts is that no further box comes and the folder is
        // unchanged.
        if (question)
            ASSERT_TRUE(app.AnswerMessageBox(question, IDYES));
        EXPECT_EQ(app.WaitMessageBoxWhileBusy(), nullptr) << "no restart question";
        CloseAndWait();
        EXPECT_EQ(Read(Program(L"Folvane.exe")), original);
        EXPECT_FALSE(e2e::Exists(Program(L"Folvane_new.exe")));
        EXPECT_FALSE(e2e::Exists(Program(L"Folvane_old.exe")));
        EXPECT_FALSE(e2e::Exists(Program(L"Folvane_new.zip")));
        EXPECT_FALSE(e2e::Exists(Program(L"lang")));
        EXPECT_FALSE(e2e::Exists(Program(L"run.cmd")));
        EXPECT_FALSE(e2e::Exists(Program(L"run_new.cmd")));
        // This is where "..\Folvane.exe" would lead from C:\FolvaneUpdate\, so the row for a name
        // with a path would leave its file here.
        EXPECT_FALSE(e2e::Exists(L"C:\\Folvane.exe"));
    }
}

TEST_F(UpdateCheck, TheAnswerIsTakenOnlyFromItsOwnOrigin)
{
    // The same answer, redirected on the site's own origin and to another
    // port of the same host (the server's other HTTPS listener, which serves
    // the same file under /site/).
    const struct
    {
        const char* what;
        const char* location;
        bool asked;
    } cases[] = {
        {"same origin", "/site/update.xml", true},
        {"another port", "https:/site/update.xml", false},
    };
    for (const auto& row : cases)
    {
        SCOPED_TRACE(row.what);
        // A declined version is not offered again.
        ClearSettings();
        e2e::SetQword(HKEY_CURRENT_USER, e2e::SettingsKey, L"LastCheck", 0);
        Answer(L"<url name=\"Folvane.exe\">" + Site(L"signed.exe") + L"</url>");
        ASSERT_TRUE(e2e::WriteFileBytes(movedFile, row.location));
        int before = e2e::UpdateQueryCount();
        HWND question = StartAndWaitQuestion();
        // StartAndWaitQuestion also gives null when no query was made. The count shows that the
        // second row has no question because the redirected answer was refused, not because the
        // check never ran.
        EXPECT_GT(e2e::UpdateQueryCount(), before) << "the check reached the server";
        EXPECT_EQ(question != nullptr, row.asked);
        if (question)
            ASSERT_TRUE(app.AnswerMessageBox(question, IDNO));
        CloseAndWait();
        EXPECT_EQ(Read(Program(L"Folvane.exe")), original);
    }
}

namespace
{
// Adds nothing to UpdateCheck but a test suite name of its own, so that a gtest filter such as
// LocaleUpdate.* can pick out the test that depends on the user's language.
class LocaleUpdate : public UpdateCheck
{
};
}   // namespace

TEST_F(LocaleUpdate, TheInfoTextIsInTheUsersLanguage)
{
    Answer(
        L"<url name=\"Folvane.exe\">" + Site(L"signed.exe") + L"</url>", L"", L"2.0",
        L"<info><en>Install Folvane 2.0?</en><de>Folvane 2.0 installieren? Gr\u00fc\u00dfe, \u00c4rger, \u00f6</de></info>");
    HWND question = StartAndWaitQuestion();
    ASSERT_NE(question, nullptr);
    std::wstring expected = e2e::UserLocaleIsGerman() ? L"Folvane 2.0 installieren? Gr\u00fc\u00dfe, \u00c4rger, \u00f6"
                                                      : L"Install Folvane 2.0?";
    EXPECT_EQ(e2e::App::MessageBoxText(question), expected);
    ASSERT_TRUE(app.AnswerMessageBox(question, IDNO));
    CloseAndWait();
}

TEST_F(UpdateCheck, ClosingDuringAStalledCheckDoesNotHang)
{
    Answer(L"<url name=\"Folvane.exe\">" + Site(L"signed.exe") + L"</url>");
    ASSERT_TRUE(e2e::WriteFileBytes(stallFile, "120000"));
    int before = e2e::UpdateQueryCount();
    ASSERT_TRUE(app.Start(Program(L"Folvane.exe")));
    e2e::WaitUpdateQuery(before);
    // The close has to fall into a check that is waiting. Without a query under way the rest would
    // pass without testing anything.
    ASSERT_GT(e2e::UpdateQueryCount(), before) << "the check reached the server";
    DWORD start = GetTickCount();
    app.CloseBox();
    // The check's own network limit is 30 s and the server holds its answer
    // for 120 s; the dialog must go well before either, and the program
    // must end without waiting for the answer.
    HWND dialog = app.Dialog();
    while (GetTickCount() - start < 25000 && IsWindow(dialog))
        Sleep(50);
    // Kept for the message below, which then tells a window that stayed from a process that ran on
    // after its window had gone.
    const DWORD windowGone = GetTickCount() - start;
    EXPECT_FALSE(IsWindow(dialog)) << "the dialog is still there 25 s after the close box";
    EXPECT_EQ(app.WaitExit(60000), 0u) << "the program has not ended 60 s after the close box (window gone after "
                                       << windowGone << " ms)";
    app.Kill();
    EXPECT_EQ(Read(Program(L"Folvane.exe")), original);
}

// The close box while the check waits on the network: for the answer, or
// in the middle of a download the user said Yes to. The window goes at once,
// the program ends with 0 within the check's own stop (10 s) and a little,
// no box comes after the close, and no half-written file stays beside the
// program.
TEST_F(UpdateCheck, ClosingWhileTheCheckWaitsOnTheNetworkEndsAtOnce)
{
    const struct
    {
        const char* name;
        bool download;
    } rows[] = {
        {"an answer that does not come", false},
        {"a download that drips", true},
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE(row.name);
        // gtest calls SetUp and TearDown once for a test, not for each row. Calling them here
        // gives the second row a fresh start, without the stall file the first one wrote.
        TearDown();
        SetUp();
        if (row.download)
        {
            // 5 MB at 20 kB/s: still running long after the close.
            Answer(L"<url name=\"Folvane.exe\">https://localhost:" + std::to_wstring(port)
                   + L"/drip?n=5000000&amp;piece=1000&amp;ms=50</url>");
            HWND question = StartAndWaitQuestion();
            ASSERT_NE(question, nullptr);
            ASSERT_TRUE(app.AnswerMessageBox(question, IDYES));
            // The download has begun once a new file is beside the program.
            auto filesBeside = []()
            {
                int count = 0;
                WIN32_FIND_DATAW found;
                HANDLE search = FindFirstFileW((std::wstring(programFolder) + L"*").c_str(), &found);
                if (search == INVALID_HANDLE_VALUE)
                    return 0;
                // FindFirstFileW has already delivered the first entry, so it is counted before
                // the next is asked for. The entries "." and ".." are directories and add nothing.
                do
                    count += (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) ? 0 : 1;
                while (FindNextFileW(search, &found));
                FindClose(search);
                return count;
            };
            const DWORD start = GetTickCount();
            // Folvane.exe alone counts as 1, so 2 means that the download has created its file.
            while (filesBeside() < 2 && GetTickCount() - start < 30000)
                Sleep(20);
            ASSERT_GE(filesBeside(), 2) << "the download did not begin";
        }
        else
        {
            Answer(L"<url name=\"Folvane.exe\">" + Site(L"signed.exe") + L"</url>");
            ASSERT_TRUE(e2e::WriteFileBytes(stallFile, "120000"));
            const int before = e2e::UpdateQueryCount();
            ASSERT_TRUE(app.Start(Program(L"Folvane.exe")));
            e2e::WaitUpdateQuery(before);
            ASSERT_GT(e2e::UpdateQueryCount(), before) << "the check reached the server";
        }

        const e2e::App::CloseOutcome closed = app.CloseAndWatch(60000);
        EXPECT_LE(closed.windowGoneMs, 2000u) << "the window was still shown";
        // The 10 s of the check's own stop and 2 s for the rest. CloseAndWatch gets a limit of 60
        // s, so a program that overruns can still be reported with its real time.
        EXPECT_LE(closed.endedMs, 12000u) << "the program ran on after the close";
        EXPECT_EQ(closed.exitCode, 0u);
        EXPECT_EQ(closed.otherWindows, "") << "a window came after the close";
        app.Kill();
        EXPECT_EQ(Read(Program(L"Folvane.exe")), original);
        WIN32_FIND_DATAW found;
        HANDLE search = FindFirstFileW((std::wstring(programFolder) + L"*").c_str(), &found);
        ASSERT_NE(search, INVALID_HANDLE_VALUE);
        std::wstring left;
        // Collects the names of files other than Folvane.exe, separated by commas, so that a
        // failure lists what was left instead of merely saying that something was.
        do
            if (!(found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) && wcscmp(found.cFileName, L"Folvane.exe") != 0)
                left += std::wstring(left.empty() ? L"" : L", ") + found.cFileName;
        while (FindNextFileW(search, &found));
        FindClose(search);
        EXPECT_EQ(left, L"") << "files left beside the program";
    }
}

// Figures, not checks: run with --gtest_also_run_disabled_tests. How long the
// dialog takes to come up with and without a check, and how long a whole
// update takes from Yes to the new program's start next to a plain copy of
// the same file.
TEST_F(UpdateCheck, DISABLED_MeasureStartAndUpdate)
{
    const int rounds = 5;
    double withCheck = 0, withoutCheck = 0;
    for (int i = 0; i < rounds; ++i)
    {
        // A check time of now holds the check back, and the 0 stored further down lets it run.
        // Both kinds of start take turns within a round, so a change in the machine's load falls
        // on both means.
        e2e::SetQword(HKEY_CURRENT_USER, e2e::SettingsKey, L"LastCheck",
                      static_cast<unsigned long long>(time(nullptr)));
        DWORD start = GetTickCount();
        ASSERT_TRUE(app.Start(Program(L"Folvane.exe")));
        withoutCheck += GetTickCount() - start;
        CloseAndWait();
        e2e::SetQword(HKEY_CURRENT_USER, e2e::SettingsKey, L"LastCheck", 0);
        start = GetTickCount();
        ASSERT_TRUE(app.Start(Program(L"Folvane.exe")));
        withCheck += GetTickCount() - start;
        CloseAndWait();
    }
    printf("dialog start: %.0f ms with a check, %.0f ms without (mean of %d)\n", withCheck / rounds,
           withoutCheck / rounds, rounds);

    // The empty restart text avoids a second question, whose answering would otherwise count as
    // part of the update's time.
    Answer(L"<url name=\"Folvane.exe\">" + Site(L"signed.exe") + L"</url>", L"<restart><en></en></restart>");
    e2e::SetQword(HKEY_CURRENT_USER, e2e::SettingsKey, L"LastCheck", 0);
    HWND question = StartAndWaitQuestion();
    ASSERT_NE(question, nullptr);
    // The record must be gone before Yes is sent, because its return marks the moment the new
    // program runs. It is deleted again before the plain copy, which is timed by the same sign.
    DeleteFileW(recordFile.c_str());
    DWORD start = GetTickCount();
    ASSERT_TRUE(app.AnswerMessageBox(question, IDYES));
    std::string record;
    while (record.empty() && GetTickCount() - start < 60000)
    {
        e2e::ReadFileBytes(recordFile, record);
        Sleep(10);
    }
    DWORD update = GetTickCount() - start;
    app.WaitExit(30000);
    app.Kill();

    DeleteFileW(recordFile.c_str());
    start = GetTickCount();
    // Copied into the program's folder, so that both figures write to the same drive. The clock is
    // already running, so the copy is part of the time.
    ASSERT_TRUE(CopyFileW(L"http-server\\site\\signed.exe", Program(L"Plain.exe").c_str(), FALSE));
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    std::wstring command = L"\"" + Program(L"Plain.exe") + L"\"";
    ASSERT_TRUE(
        CreateProcessW(nullptr, &command[0], nullptr, nullptr, FALSE, 0, nullptr, programFolder, &startup, &process));
    record.clear();
    while (record.empty() && GetTickCount() - start < 60000)
    {
        e2e::ReadFileBytes(recordFile, record);
        Sleep(10);
    }
    DWORD plain = GetTickCount() - start;
    WaitForSingleObject(process.hProcess, 10000);
    CloseHandle(process.hProcess);
    CloseHandle(process.hThread);
    printf("update from Yes to the new program: %lu ms; plain copy and start: %lu ms\n",
           static_cast<unsigned long>(update), static_cast<unsigned long>(plain));
}
