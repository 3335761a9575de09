// ProblemReport: offers the files of a crash to the maker's report service.
// The user sees the problem report dialog; "Send Problem Report" uploads the
// minidump and the debug report with a few form fields in one multipart
// POST over HTTPS, and nothing is shown afterwards.
#pragma once

#include <windows.h>

#include "foundation/WideString.h"

class HttpClient;

class ProblemReport
{
public:
    // The settings of the crash handler, which must outlive this object.
    ProblemReport(UINT iconId, const WideString& reportHost, const WideString& reportPath,
                  const WideString& productName, const WideString& reportTag);

    ProblemReport(const ProblemReport&) = delete;
    ProblemReport& operator=(const ProblemReport&) = delete;

    // 1 when no report service is configured (nothing is shown), else 0: the
    // dialog was shown, whatever happened next. The paths name the files the
    // crash tried (`dumpPath` empty when no minidump was tried); `whole`
    // (ProblemReportDialog::DumpWhole, TextWhole) tells which of them were
    // written whole: only those are links and only those are sent.
    int Offer(const WideString& dumpPath, const WideString& textPath, unsigned int whole);

    // Adds the form fields and the two files of a report to `client`, in
    // their order: "d" the minidump, "t" the debug report, each always, with
    // no content for a null or empty path or a file that cannot be opened.
    // 0 when a text field cannot be added (then nothing is to be sent).
    int AddFields(HttpClient& client, const wchar_t* version, const wchar_t* machineId, const wchar_t* email,
                  const wchar_t* description, const wchar_t* dumpPath, const wchar_t* textPath) const;

private:
    UINT iconId;
    const WideString& reportHost;
    const WideString& reportPath;
    const WideString& productName;
    const WideString& reportTag;
};
