// The product-page link of the real dialog: its text, the address it opens
// on a click released over it and on Enter and Space, and nothing opened by a
// press that is released elsewhere.
#include <gtest/gtest.h>

#include <string>

#include "app/resource.h"
#include "e2e/Driver.h"

namespace
{

// The test build talks to its own site on loopback (see the build settings).
const std::string productPage =
    "\"https://localhost:" + std::to_string(FOLVANE_TEST_SITE_PORT) + "/products/folvane/\"\r\n";

class ProductLink : public testing::Test
{
protected:
    void SetUp() override
    {
        e2e::ClearRecords();
        ASSERT_TRUE(e2e::RegisterRecorder(L"https"));
        ASSERT_TRUE(app.Start());
        link = app.Item(IDC_PRODUCT_LINK);
        ASSERT_NE(link, nullptr);
        ASSERT_TRUE(GetWindowRect(link, &frame));
    }
    void TearDown() override
    {
        if (app.Dialog())
        {
            app.CloseBox();
            EXPECT_EQ(app.WaitExit(), 0u);
        }
        e2e::UnregisterRecorder(L"https");
    }
    // Moves the real cursor to (x, y) of the link's client area and tells the link.
    void MoveTo(int x, int y)
    {
        SetCursorPos(frame.left + x, frame.top + y);
        PostMessageW(link, WM_MOUSEMOVE, 0, MAKELPARAM(x, y));
        app.WaitIdle();
    }
    e2e::App app;
    HWND link = nullptr;
    RECT frame{};
};

TEST_F(ProductLink, ShowsTheSiteHostAndOpensTheProductPageOnRelease)
{
    EXPECT_EQ(app.Text(IDC_PRODUCT_LINK), L"localhost");
    MoveTo(3, 5);
    PostMessageW(link, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(3, 5));
    app.WaitIdle();
    EXPECT_EQ(e2e::Record(L"Recorder", 1500), "") << "a press alone opened the link";
    PostMessageW(link, WM_LBUTTONUP, 0, MAKELPARAM(3, 5));
    EXPECT_EQ(e2e::Record(L"Recorder", 20000), productPage);
}

TEST_F(ProductLink, APressReleasedElsewhereOpensNothing)
{
    MoveTo(3, 5);
    PostMessageW(link, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(3, 5));
    // Far right of the text, still inside the control.
    MoveTo(frame.right - frame.left - 1, 5);
    PostMessageW(link, WM_LBUTTONUP, 0, MAKELPARAM(frame.right - frame.left - 1, 5));
    app.WaitIdle();
    EXPECT_EQ(e2e::Record(L"Recorder", 3000), "");
}

TEST_F(ProductLink, EnterAndSpaceOpenIt)
{
    for (UINT key : {static_cast<UINT>(VK_RETURN), static_cast<UINT>(VK_SPACE)})
    {
        SCOPED_TRACE(key);
        e2e::ClearRecords();
        PostMessageW(link, WM_KEYUP, key, 0);
        EXPECT_EQ(e2e::Record(L"Recorder", 20000), productPage);
    }
}

}   // namespace
