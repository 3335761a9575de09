#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "support/TestSupport.h"
#include "ui/SubclassRecord.h"

namespace
{

const DWORD TagSysl = 0x7379736C;
const DWORD TagAuup = 0x61757570;
const UINT ProbeMessage = WM_APP + 7;
const LRESULT BaseAnswer = 0x5151;

// Messages that reached the window class's own procedure.
int baseProbeCount = 0;

LRESULT CALLBACK BaseProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == ProbeMessage)
    {
        ++baseProbeCount;
        return BaseAnswer;
    }
    return DefWindowProcW(window, message, wParam, lParam);
}

// One owner of a subclass: logs the probe messages it sees into a shared log.
struct Owner
{
    char name;
    std::string* log;
    int answer;       // what the callback returns for the probe message
    LRESULT result;   // stored into *result for the probe message
    SubclassRecord* removeDuringCall;
};

int OwnerCallback(HWND window, UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result, void* ownerData)
{
    Owner* owner = static_cast<Owner*>(ownerData);
    if (message != ProbeMessage)
        return 0;
    owner->log->push_back(owner->name);
    if (owner->removeDuringCall)
        Remove(*owner->removeDuringCall);
    *result = owner->result;
    return owner->answer;
}

LONG_PTR Procedure(HWND window)
{
    return GetWindowLongPtrW(window, GWLP_WNDPROC);
}

class SubclassRecordTest : public testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        WNDCLASSW windowClass = {};
        windowClass.lpfnWndProc = BaseProc;
        windowClass.hInstance = GetModuleHandleW(nullptr);
        windowClass.lpszClassName = L"FolvaneSubclassTestWindow";
        RegisterClassW(&windowClass);
    }

    void SetUp() override
    {
        window = CreateWindowExW(0, L"FolvaneSubclassTestWindow", L"subclass test", WS_OVERLAPPEDWINDOW, 0, 0, 200, 100,
                                 nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
        ASSERT_TRUE(window != nullptr);
        // A property of the window's own, which the subclasses must not disturb.
        SetPropW(window, L"FolvaneTestOwnProperty", reinterpret_cast<HANDLE>(0x1234));
        procedureBefore = Procedure(window);
        propertiesBefore = support::WindowProperties(window);
        baseProbeCount = 0;
    }

    void TearDown() override
    {
        if (window)
        {
            RemovePropW(window, L"FolvaneTestOwnProperty");
            DestroyWindow(window);
        }
    }

    Owner MakeOwner(char name)
    {
        Owner owner = {name, &log, 0, 0, nullptr};
        return owner;
    }

    LRESULT Probe() { return SendMessageW(window, ProbeMessage, 0, 0); }

    void ExpectUntouched()
    {
        EXPECT_EQ(procedureBefore, Procedure(window));
        EXPECT_EQ(propertiesBefore, support::WindowProperties(window));
    }

    HWND window = nullptr;
    LONG_PTR procedureBefore = 0;
    support::WindowPropertyList propertiesBefore;
    std::string log;
};

TEST_F(SubclassRecordTest, InstallSetsTagProcedureAndPropertyAndRemoveRestoresBoth)
{
    Owner owner = MakeOwner('a');
    SubclassRecord record;
    ASSERT_EQ(1, Install<TagSysl>(record, window, OwnerCallback, &owner));

    EXPECT_EQ(reinterpret_cast<LONG_PTR>(&SubclassProc<TagSysl>), Procedure(window));
    // Property names are found without case; the list shows the name as set.
    support::WindowPropertyList expected = propertiesBefore;
    expected.push_back(
        std::make_pair(std::wstring(L"_C_SubClassing_Property_7379736C"), reinterpret_cast<HANDLE>(&record)));
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(expected, support::WindowProperties(window));
    EXPECT_EQ(procedureBefore, reinterpret_cast<LONG_PTR>(record.previousProc));
    EXPECT_EQ(window, record.window);
    EXPECT_EQ(&owner, record.owner);

    EXPECT_EQ(BaseAnswer, Probe());
    EXPECT_EQ("a", log);
    EXPECT_EQ(1, baseProbeCount);

    EXPECT_EQ(1, Remove(record));
    ExpectUntouched();
    EXPECT_EQ(nullptr, record.previousProc);
    EXPECT_EQ(BaseAnswer, Probe());
    EXPECT_EQ("a", log);
    EXPECT_EQ(2, baseProbeCount);

    EXPECT_EQ(0, Remove(record));
    ExpectUntouched();
}

TEST_F(SubclassRecordTest, SameTagTwiceKeepsTheFirstOwner)
{
    Owner first = MakeOwner('1');
    Owner second = MakeOwner('2');
    SubclassRecord firstRecord;
    SubclassRecord secondRecord;
    ASSERT_EQ(1, Install<TagSysl>(firstRecord, window, OwnerCallback, &first));
    EXPECT_EQ(0, Install<TagSysl>(secondRecord, window, OwnerCallback, &second));

    EXPECT_EQ(nullptr, secondRecord.previousProc);
    EXPECT_EQ(reinterpret_cast<HANDLE>(&firstRecord), GetPropW(window, L"_C_SubClassing_Property_7379736C"));
    EXPECT_EQ(BaseAnswer, Probe());
    EXPECT_EQ("1", log);

    EXPECT_EQ(0, Remove(secondRecord));
    EXPECT_EQ(reinterpret_cast<LONG_PTR>(&SubclassProc<TagSysl>), Procedure(window));
    EXPECT_EQ(1, Remove(firstRecord));
    ExpectUntouched();
}

TEST_F(SubclassRecordTest, CallbackAnswerDecidesWhetherThePreviousProcedureRuns)
{
    struct Row
    {
        int answer;
        LRESULT expectedResult;
        int expectedBaseCalls;
    };
    const Row rows[] = {
        {1, 0x7ACE, 0},       // handled: the stored result, base never called
        {0, BaseAnswer, 1},   // not handled
        {2, BaseAnswer, 1},   // only exactly 1 means handled
        {-1, BaseAnswer, 1},
    };
    for (size_t i = 0; i < sizeof(rows) / sizeof(rows[0]); ++i)
    {
        SCOPED_TRACE(testing::Message() << "row " << i);
        baseProbeCount = 0;
        Owner owner = MakeOwner('x');
        owner.answer = rows[i].answer;
        owner.result = 0x7ACE;
        SubclassRecord record;
        ASSERT_EQ(1, Install<TagAuup>(record, window, OwnerCallback, &owner));
        EXPECT_EQ(rows[i].expectedResult, Probe());
        EXPECT_EQ(rows[i].expectedBaseCalls, baseProbeCount);
        EXPECT_EQ(1, Remove(record));
    }
    ExpectUntouched();
}

TEST_F(SubclassRecordTest, TwoTagsStackAndComeOffInEitherOrder)
{
    const bool removeFirstInstalledFirst[] = {true, false};
    for (size_t i = 0; i < 2; ++i)
    {
        SCOPED_TRACE(testing::Message() << "row " << i);
        log.clear();
        baseProbeCount = 0;
        Owner lower = MakeOwner('L');
        Owner upper = MakeOwner('U');
        SubclassRecord lowerRecord;
        SubclassRecord upperRecord;
        ASSERT_EQ(1, Install<TagSysl>(lowerRecord, window, OwnerCallback, &lower));
        ASSERT_EQ(1, Install<TagAuup>(upperRecord, window, OwnerCallback, &upper));
        EXPECT_EQ(BaseAnswer, Probe());
        EXPECT_EQ("UL", log);   // the later subclass sees the message first

        SubclassRecord& firstOff = removeFirstInstalledFirst[i] ? lowerRecord : upperRecord;
        SubclassRecord& secondOff = removeFirstInstalledFirst[i] ? upperRecord : lowerRecord;
        const char remaining = removeFirstInstalledFirst[i] ? 'U' : 'L';

        EXPECT_EQ(1, Remove(firstOff));
        log.clear();
        EXPECT_EQ(BaseAnswer, Probe());
        EXPECT_EQ(std::string(1, remaining), log);
        EXPECT_EQ(2, baseProbeCount);

        EXPECT_EQ(1, Remove(secondOff));
        log.clear();
        EXPECT_EQ(BaseAnswer, Probe());
        EXPECT_EQ("", log);
        EXPECT_EQ(3, baseProbeCount);
        ExpectUntouched();
    }
}

TEST_F(SubclassRecordTest, RemovingTheSubclassFromItsOwnCallbackStillPassesTheMessageOn)
{
    Owner owner = MakeOwner('r');
    SubclassRecord record;
    owner.removeDuringCall = &record;
    ASSERT_EQ(1, Install<TagSysl>(record, window, OwnerCallback, &owner));

    EXPECT_EQ(BaseAnswer, Probe());
    EXPECT_EQ(1, baseProbeCount);
    EXPECT_EQ(nullptr, record.previousProc);
    ExpectUntouched();
}

TEST_F(SubclassRecordTest, DestroyingTheRecordRemovesTheSubclass)
{
    Owner owner = MakeOwner('d');
    {
        SubclassRecord record;
        ASSERT_EQ(1, Install<TagSysl>(record, window, OwnerCallback, &owner));
    }
    ExpectUntouched();
    EXPECT_EQ(BaseAnswer, Probe());
    EXPECT_EQ("", log);
}

TEST_F(SubclassRecordTest, InstallFailsWithoutAValidWindowOrWithARecordInUse)
{
    Owner owner = MakeOwner('f');
    SubclassRecord record;
    EXPECT_EQ(0, Install<TagSysl>(record, nullptr, OwnerCallback, &owner));
    EXPECT_EQ(nullptr, record.previousProc);

    HWND gone = CreateWindowExW(0, L"FolvaneSubclassTestWindow", L"", 0, 0, 0, 10, 10, nullptr, nullptr,
                                GetModuleHandleW(nullptr), nullptr);
    ASSERT_TRUE(gone != nullptr);
    DestroyWindow(gone);
    EXPECT_EQ(0, Install<TagSysl>(record, gone, OwnerCallback, &owner));
    EXPECT_EQ(nullptr, record.previousProc);
    EXPECT_EQ(0, Remove(record));

    // A record that is in use cannot be installed on a second window.
    ASSERT_EQ(1, Install<TagSysl>(record, window, OwnerCallback, &owner));
    HWND other = CreateWindowExW(0, L"FolvaneSubclassTestWindow", L"", 0, 0, 0, 10, 10, nullptr, nullptr,
                                 GetModuleHandleW(nullptr), nullptr);
    ASSERT_TRUE(other != nullptr);
    LONG_PTR otherProcedure = Procedure(other);
    support::WindowPropertyList otherProperties = support::WindowProperties(other);
    EXPECT_EQ(0, Install<TagAuup>(record, other, OwnerCallback, &owner));
    EXPECT_EQ(otherProcedure, Procedure(other));
    EXPECT_EQ(otherProperties, support::WindowProperties(other));
    EXPECT_EQ(window, record.window);
    DestroyWindow(other);

    EXPECT_EQ(1, Remove(record));
    ExpectUntouched();
}

TEST_F(SubclassRecordTest, RemoveAfterTheWindowIsGoneStillEndsTheRecord)
{
    Owner owner = MakeOwner('w');
    SubclassRecord record;
    ASSERT_EQ(1, Install<TagSysl>(record, window, OwnerCallback, &owner));
    RemovePropW(window, L"FolvaneTestOwnProperty");
    DestroyWindow(window);
    window = nullptr;
    EXPECT_EQ(1, Remove(record));
    EXPECT_EQ(nullptr, record.previousProc);
    EXPECT_EQ(0, Remove(record));
}

}   // namespace
