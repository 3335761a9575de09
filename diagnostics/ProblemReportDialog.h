// ProblemReportDialog: the dialog shown after a crash. It says that the
// product has stopped working, names the debug report and the minidump (as
// links that open them) and asks for an optional description and e-mail
// address. Its layout is a template built into the program, not a resource.
#pragma once

#include <windows.h>

#include "foundation/WideString.h"
#include "ui/DialogBase.h"
#include "ui/LabelControl.h"
#include "ui/SeparatorLine.h"
#include "ui/SolidBrush.h"
#include "ui/SysLinkControl.h"

class ProblemReportDialog : public DialogBase
{
public:
    enum Capacity
    {
        DescriptionCapacity = 2048,   // characters of `description`, the terminator included
        EmailCapacity = 260
    };
    enum ControlId
    {
        SendButton = 1000,
        DontSendButton = 1001,
        IconPicture = 1003,
        DescriptionField = 1004,
        EmailField = 1005,
        HeadingText = 1006,
        PlainFileNote = 1008,
        PlainMessage = 1010,
        DescriptionCaption = 1011,
        EmailCaption = 1012,
        SeparatorStrip = 1013
    };
    enum Colours : COLORREF
    {
        HeadingColour = 0x753709,   // dark blue
        CaptionColour = 0x606060,
        LineColour = 0x808080,
        BackgroundColour = 0xFFFFFF
    };

    // Which of the files named were written whole (bits of `whole`).
    enum WholeFile
    {
        DumpWhole = 0x1,
        TextWhole = 0x2
    };

    // `description` and `email` receive what the user typed; they are given
    // their capacities here. The controls release what they hold when the
    // object goes.
    ProblemReportDialog(const WideString& dumpPath, const WideString& textPath, unsigned int whole,
                        WideString& description, WideString& email, UINT iconId);

    // Reads the version block, shows the dialog and returns 1 when the user
    // chose to send, else 0. `dumpPath` is empty when no minidump was tried.
    static int Run(const WideString& dumpPath, const WideString& textPath, unsigned int whole, WideString& email,
                   WideString& description, UINT iconId);

    // "ProductName", "CompanyName" and the website of the program's version
    // block into `productName`, `companyName` and `website`.
    void ReadVersionBlock();
    // Shows the dialog modally on the calling thread, with every other window
    // of the thread disabled meanwhile. 1 when it ended with "Send".
    int Show();

    // The web address in the first of `comments` and `specialBuild` that has
    // one: from "http://" or "https://" (any case) to the end, cut before the
    // first "]", without one trailing "/". Empty when neither has one.
    static void WebsiteFrom(const wchar_t* comments, const wchar_t* specialBuild, WideString& website);
    // The message asking the user to tell `company` ("us" when empty), with
    // the website sentence when `website` is not empty: as SysLink markup
    // when `links` is 1, else as plain text.
    static void ComposeMessage(const wchar_t* company, const wchar_t* website, int links, WideString& out);
    // The note naming the files of the crash, the debug report first; the
    // singular sentence when `dumpPath` is empty. With `links` 1 (SysLink
    // markup) each file named in `whole` is a link that opens it; a file
    // that was not written whole is named only.
    static void ComposeFileNote(const wchar_t* dumpPath, const wchar_t* textPath, unsigned int whole, int links,
                                WideString& out);
    // The built-in template and its size in bytes.
    static const void* Template(DWORD* size);

    int OnInitDialog() override;
    int OnCommand(UINT id, WPARAM wParam, LPARAM lParam) override;
    int OnMessage(UINT message, WPARAM wParam, LPARAM lParam) override;
    int OnDestroy() override;

    SysLinkControl messageLink;
    SysLinkControl filesLink;
    LabelControl heading;
    LabelControl describeCaption;
    LabelControl emailCaption;
    SeparatorLine separator;
    SolidBrush background;
    WideString productName;
    WideString companyName;
    WideString website;
    const WideString& dumpPath;
    const WideString& textPath;
    unsigned int whole;
    WideString& description;
    WideString& email;
    UINT iconId;

private:
    void SetUpLink(SysLinkControl& link, UINT plainId, int x, int y, int width, int height, const WideString& markup,
                   const WideString& plain);
    void SetUpField(UINT captionId, LabelControl& caption, const wchar_t* captionText, UINT fieldId,
                    unsigned int capacity);
    // Field `fieldId`'s text, at most `capacity` - 1 characters, into `target`.
    void ReadField(UINT fieldId, WideString& target, unsigned int capacity);
};
