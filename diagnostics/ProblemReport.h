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
    // dialog was shown, whatever happened next. `dumpPath` is empty when no
    // minidump was written.
    int Offer(const WideString& dumpPath, const WideString& textPath);

    // Adds the form fields and the two files of a report to `client`, in
    // their order. 0 when a text field cannot be added (then nothing is to
    // be sent). A null or empty path adds no part; a file that cannot be
    // opened leaves its part empty.
    int AddFields(HttpClient& client, const wchar_t* version, const wchar_t* machineId, const wchar_t* email,
                  const wchar_t* description, const wchar_t* dumpPath, const wchar_t* textPath) const;

private:
    UINT iconId;
    const WideString& reportHost;
    const WideString& reportPath;
    const WideString& productName;
    const WideString& reportTag;
};
