/*
 * Checks that a ComScope object takes at most one COM initialisation of its thread, gives back
 * exactly that one, and creates COM objects by class or by ProgID. COM's state belongs to a
 * thread, so each test runs its body through OnOwnThread on a new thread that starts without COM.
 * ProbeComState then reads that state from outside the object, between the calls under test, and
 * leaves it as it was.
 */
#include <gtest/gtest.h>

#include <windows.h>
#include <objbase.h>

#include "foundation/ComScope.h"

namespace
{
// Runs `body` on a fresh thread, so that COM states do not leak between tests.
template <typename Body> void OnOwnThread(Body body)
{
    // CreateThread takes a plain function and one pointer. The static Run is that function, and
    // the pointer leads it back to the body.
    struct Holder
    {
        Body* body;
        static DWORD WINAPI Run(void* parameter)
        {
            (*static_cast<Holder*>(parameter)->body)();
            return 0;
        }
    } holder = {&body};
    HANDLE thread = CreateThread(nullptr, 0, Holder::Run, &holder, 0, nullptr);
    ASSERT_NE(nullptr, thread);
    // The thread uses `holder` and `body` on this stack, so the function must not return before
    // the thread has ended.
    WaitForSingleObject(thread, INFINITE);
    CloseHandle(thread);
}

// Whether the calling thread has COM initialised in the apartment model, the
// multithreaded model, or not at all: probed with a balanced CoInitializeEx.
enum ComState
{
    NotInitialized,
    Apartment,
    Multithreaded
};
// Asks for the apartment model and judges by the answer: S_OK means that COM was not initialised,
// S_FALSE that the apartment model was already set, RPC_E_CHANGED_MODE that the thread is
// multithreaded.
ComState ProbeComState()
{
    HRESULT hr = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    if (hr == RPC_E_CHANGED_MODE)
        return Multithreaded;
    // The successful probe added one to the thread's count and takes it back here. The refused one
    // above added nothing, so it returns without this call.
    CoUninitialize();
    return hr == S_OK ? NotInitialized : Apartment;
}
}   // namespace

TEST(ComScope, InitializeOncePerObjectAndBalance)
{
    OnOwnThread(
        []
        {
            {
                ComScope scope;
                EXPECT_EQ(0, scope.IsInitialized());
                EXPECT_EQ(1, scope.Initialize(0));
                EXPECT_EQ(Apartment, ProbeComState());
                // The refusal adds no count. If it did, the one call from the destructor would
                // leave COM initialised and the probe after the block would see it.
                EXPECT_EQ(0, scope.Initialize(0));   // this object already holds one
                EXPECT_EQ(0, scope.Initialize(1));

                ComScope second;   // S_FALSE: same model, counts and balances
                EXPECT_EQ(1, second.Initialize(0));
                // This gives back only the second object's count; the first still holds its own,
                // so the thread stays in the apartment model.
                second.Uninitialize();
                EXPECT_EQ(Apartment, ProbeComState());
            }   // the destructor balances the first
            EXPECT_EQ(NotInitialized, ProbeComState());

            ComScope multithreaded;
            EXPECT_EQ(1, multithreaded.Initialize(1));
            EXPECT_EQ(Multithreaded, ProbeComState());
            multithreaded.Uninitialize();
            multithreaded.Uninitialize();   // a second call does nothing
            EXPECT_EQ(NotInitialized, ProbeComState());
        });
}

TEST(ComScope, OtherModelFailsAndUninitializeLeavesTheThreadAlone)
{
    OnOwnThread(
        []
        {
            ASSERT_EQ(S_OK, CoInitializeEx(nullptr, COINIT_MULTITHREADED));
            {
                ComScope scope;
                EXPECT_EQ(0, scope.Initialize(0));
                EXPECT_EQ(0, scope.IsInitialized());
                // The failed Initialize left this object with nothing to give back. A
                // CoUninitialize here would end the initialisation that the thread made for
                // itself.
                scope.Uninitialize();
            }
            EXPECT_EQ(Multithreaded, ProbeComState());   // the thread's own initialisation stays
            CoUninitialize();
            EXPECT_EQ(NotInitialized, ProbeComState());
        });
}

TEST(ComScope, CreateObjects)
{
    OnOwnThread(
        []
        {
            ComScope scope;
            ASSERT_EQ(1, scope.Initialize(0));
            struct Case
            {
                const wchar_t* progId;
                int runFirst;
                bool created;
            };
            // A known and an unknown ProgID, each with both values of `runFirst`, which must not
            // change the outcome.
            const Case cases[] = {
                {L"Msxml2.DOMDocument.6.0", 0, true},
                {L"Msxml2.DOMDocument.6.0", 1, true},
                {L"Folvane.NoSuchClass.1", 0, false},
                {L"Folvane.NoSuchClass.1", 1, false},
            };
            for (size_t i = 0; i < sizeof(cases) / sizeof(cases[0]); ++i)
            {
                SCOPED_TRACE(testing::Message() << "case " << i);
                HRESULT hr = 0x12345678;
                // The result is an IDispatch pointer. IDispatch derives from IUnknown, so Release
                // can be called through the base type.
                IUnknown* object = static_cast<IUnknown*>(
                    scope.CreateByProgId(cases[i].progId, IID_IDispatch, &hr, cases[i].runFirst));
                EXPECT_EQ(cases[i].created, object != nullptr);
                if (object)
                {
                    EXPECT_TRUE(SUCCEEDED(hr)) << std::hex << hr;
                    EXPECT_EQ(0u, object->Release());   // the caller held the only reference
                }
                else
                {
                    // The error must have replaced the start value of `hr`, so a caller can tell
                    // an unknown ProgID from other failures.
                    EXPECT_EQ(CO_E_CLASSSTRING, hr) << std::hex << hr;
                }
            }

            // A class that exists but lacks the interface.
            CLSID clsid;
            ASSERT_EQ(S_OK, CLSIDFromProgID(L"Msxml2.DOMDocument.6.0", &clsid));
            HRESULT hr = 0;
            // An interface ID made up for the test. The class itself is found, so the failure
            // comes from the interface and gives E_NOINTERFACE, not a class error.
            const IID unknownInterface = {0x1d2c3b4a, 0x1111, 0x2222, {1, 2, 3, 4, 5, 6, 7, 8}};
            for (int runFirst = 0; runFirst < 2; ++runFirst)
            {
                SCOPED_TRACE(testing::Message() << "runFirst " << runFirst);
                EXPECT_EQ(nullptr, scope.CreateObject(clsid, unknownInterface, &hr, runFirst));
                EXPECT_EQ(E_NOINTERFACE, hr) << std::hex << hr;
            }
            // Neither a null ProgID nor a null result pointer may crash the call; it just returns
            // null.
            EXPECT_EQ(nullptr, scope.CreateByProgId(nullptr, IID_IUnknown, nullptr, 0));
        });
}
