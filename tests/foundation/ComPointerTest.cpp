#include <gtest/gtest.h>

#include <windows.h>
#include <unknwn.h>

#include "foundation/ComPointer.h"

namespace
{
// An object that only counts its references; it starts with the one its
// creator hands out.
class Counted : public IUnknown
{
public:
    LONG references = 1;

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void** object) override
    {
        *object = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return static_cast<ULONG>(++references); }
    ULONG STDMETHODCALLTYPE Release() override { return static_cast<ULONG>(--references); }
};

// A creation call that hands out a new reference through its slot.
HRESULT Create(Counted* made, IUnknown** slot)
{
    *slot = made;
    return S_OK;
}
}   // namespace

TEST(ComPointer, TheReferenceIsGivenUpOnceWhenTheOwnerEnds)
{
    Counted object;
    {
        ComPointer<IUnknown> owner(&object);
        EXPECT_EQ(&object, owner.Get());
        EXPECT_EQ(1, object.references);
    }
    EXPECT_EQ(0, object.references);
    ComPointer<IUnknown> empty;   // ends without touching anything
    EXPECT_FALSE(empty);
}

TEST(ComPointer, MovingPassesTheReferenceAndAssignmentGivesUpTheOldOne)
{
    Counted first, second;
    ComPointer<IUnknown> a(&first);
    ComPointer<IUnknown> b(static_cast<ComPointer<IUnknown>&&>(a));
    EXPECT_FALSE(a);
    EXPECT_EQ(&first, b.Get());
    EXPECT_EQ(1, first.references);

    ComPointer<IUnknown> c(&second);
    c = static_cast<ComPointer<IUnknown>&&>(b);
    EXPECT_EQ(0, second.references);
    EXPECT_EQ(1, first.references);
    EXPECT_EQ(&first, c.Get());
    c.Reset();
    EXPECT_EQ(0, first.references);
}

TEST(ComPointer, TheSlotIsEmptiedBeforeACallFillsIt)
{
    Counted old, made;
    ComPointer<IUnknown> owner(&old);
    ASSERT_EQ(S_OK, Create(&made, owner.Out()));
    EXPECT_EQ(0, old.references);
    EXPECT_EQ(&made, owner.Get());
    EXPECT_EQ(1, made.references);
    owner.Reset();
    EXPECT_EQ(0, made.references);
}

TEST(ComPointer, DetachHandsTheReferenceOverAndShareTakesOneOfItsOwn)
{
    Counted object;
    ComPointer<IUnknown> owner(&object);
    EXPECT_EQ(&object, owner.Detach());
    EXPECT_FALSE(owner);
    EXPECT_EQ(1, object.references);

    {
        ComPointer<IUnknown> shared;
        shared.Share(&object);
        EXPECT_EQ(2, object.references);
        shared.Share(&object);   // the same object again: still one reference of its own
        EXPECT_EQ(2, object.references);
    }
    EXPECT_EQ(1, object.references);
}
