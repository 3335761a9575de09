/*
 * Checks a doubly linked list whose links sit inside the caller's own items. The contents are read
 * forwards through First and Next and backwards through the previous links, so a removal that
 * mends just one direction is noticed. The last test turns to the gate, an event that Add waits
 * for: while it is reset, an Add on another thread must not finish.
 */
#include <gtest/gtest.h>

#include <windows.h>

#include <vector>

#include "foundation/LockedList.h"

namespace
{
// LinkOf and ItemOf convert between an item and its link by a fixed distance, so a member placed
// before the link would break both. The value merely tells the items apart in the tests.
struct Item
{
    void* owner;   // the first pointer-sized member; the link follows it
    ListLink link;
    int value;
};

std::vector<int> Values(const LockedList& list)
{
    std::vector<int> values;
    for (void* at = list.First(); at; at = list.Next(at))
        values.push_back(static_cast<Item*>(at)->value);
    return values;
}

// The previous links, walked back from the newest item.
std::vector<int> ValuesBackwards(const LockedList& list)
{
    std::vector<int> values;
    void* at = list.First();
    if (!at)
        return values;
    // Next returns null after the last item, so this stops on the newest one.
    while (list.Next(at))
        at = list.Next(at);
    // Inserting at the front turns the backward walk into list order: visiting 3, then 0 gives {0,
    // 3}, which can be compared with the same vector as the forward walk.
    for (ListLink* link = LockedList::LinkOf(at); link; link = link->previous)
        values.insert(values.begin(), static_cast<Item*>(LockedList::ItemOf(link))->value);
    return values;
}
}   // namespace

TEST(LockedList, LinkSitsAfterTheFirstPointer)
{
    Item item = {};
    EXPECT_EQ(&item.link, LockedList::LinkOf(&item));
    EXPECT_EQ(&item, LockedList::ItemOf(&item.link));
}

TEST(LockedList, AddAndRemoveKeepBothDirections)
{
    struct Case
    {
        std::vector<int> removals;   // values to remove, in order
        std::vector<int> remaining;
    };
    // In {1, 2}, removing 1 has to make 0 the predecessor of 2, or the next removal cannot join 0
    // with 3. The last two cases empty the list from either end.
    const Case cases[] = {
        {{}, {0, 1, 2, 3}}, {{0}, {1, 2, 3}},   // the first
        {{3}, {0, 1, 2}},                       // the last
        {{1, 2}, {0, 3}},                       // inner ones
        {{0, 1, 2, 3}, {}},                     // everything
        {{3, 2, 1, 0}, {}},
    };
    for (size_t i = 0; i < sizeof(cases) / sizeof(cases[0]); ++i)
    {
        SCOPED_TRACE(testing::Message() << "case " << i);
        LockedList list;
        Item items[4] = {};
        for (int k = 0; k < 4; ++k)
        {
            // The value equals the index, so a value in a case also selects the item to remove.
            items[k].value = k;
            list.Add(&items[k]);
        }
        for (int value : cases[i].removals)
            EXPECT_EQ(1, list.Remove(&items[value]));
        EXPECT_EQ(cases[i].remaining, Values(list));
        EXPECT_EQ(cases[i].remaining, ValuesBackwards(list));
        for (int value : cases[i].removals)
            EXPECT_EQ(0, list.Remove(&items[value]));   // no longer listed
        // The list stays usable.
        Item late = {};
        late.value = 9;
        // The new item must land behind the last survivor, or become the sole item of an emptied
        // list: {0, 3} turns into {0, 3, 9}.
        list.Add(&late);
        std::vector<int> expected = cases[i].remaining;
        expected.push_back(9);
        EXPECT_EQ(expected, Values(list));
        EXPECT_EQ(expected, ValuesBackwards(list));
    }
}

TEST(LockedList, RemoveOfAnUnlistedItemChangesNothing)
{
    LockedList list;
    Item listed = {}, stranger = {};
    listed.value = 1;
    list.Add(&listed);
    // Neither item has a neighbour here, so the result must depend on membership and not on empty
    // links.
    EXPECT_EQ(0, list.Remove(&stranger));
    EXPECT_EQ(0, list.Remove(nullptr));
    EXPECT_EQ(std::vector<int>{1}, Values(list));
    EXPECT_EQ(1, list.Remove(&listed));
    EXPECT_EQ(nullptr, list.First());
}

namespace
{
// The pointers are borrowed from the test's stack and must stay valid until the thread has ended.
struct GateRequest
{
    LockedList* list;
    Item* item;
    HANDLE done;
};

DWORD WINAPI AddBehindTheGate(void* parameter)
{
    GateRequest* request = static_cast<GateRequest*>(parameter);
    request->list->Add(request->item);
    SetEvent(request->done);
    return 0;
}
}   // namespace

TEST(LockedList, ResetGateHoldsLockers)
{
    LockedList list;
    ASSERT_NE(nullptr, list.Gate().Handle());
    EXPECT_EQ(1, list.Gate().IsSignalled(nullptr));   // created open
    // The gate is closed before the thread starts; otherwise Add could slip through first.
    ASSERT_EQ(1, list.Gate().Reset());

    Item item = {};
    GateRequest request = {&list, &item, CreateEventW(nullptr, TRUE, FALSE, nullptr)};
    HANDLE thread = CreateThread(nullptr, 0, AddBehindTheGate, &request, 0, nullptr);
    ASSERT_NE(nullptr, thread);
    // No event within 200 ms counts as being held. First is then called with the gate still
    // closed, so it must return without waiting for it.
    EXPECT_EQ(WAIT_TIMEOUT, WaitForSingleObject(request.done, 200));
    EXPECT_EQ(nullptr, list.First());
    ASSERT_EQ(1, list.Gate().Signal());
    // The limit of 10 seconds turns a thread that never wakes into a failed check.
    EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(request.done, 10000));
    EXPECT_EQ(&item, list.First());
    // The thread may still be between SetEvent and its return, so it is awaited before its handle
    // is closed and the request goes out of scope.
    WaitForSingleObject(thread, INFINITE);
    CloseHandle(thread);
    CloseHandle(request.done);
}
