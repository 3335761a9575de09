#include "diagnostics/ProblemReport.h"

#include "machine/MachineId.h"
#include "diagnostics/ProblemReportDialog.h"
#include "foundation/VersionInfo.h"
#include "net/HttpClient.h"

namespace
{
int RefuseCookies(int event, void* data, void* userData)
{
    return event == RequestCookies ? 0 : 1;
}
}   // namespace

ProblemReport::ProblemReport(UINT icon, const WideString& host, const WideString& path, const WideString& product,
                             const WideString& tag)
    : iconId(icon), reportHost(host), reportPath(path), productName(product), reportTag(tag)
{
}

int ProblemReport::AddFields(HttpClient& client, const wchar_t* version, const wchar_t* machineId, const wchar_t* email,
                             const wchar_t* description, const wchar_t* dumpPath, const wchar_t* textPath) const
{
    const wchar_t* const fields[][2] = {
        {L"a", L"r"},  {L"p", productName.Str()}, {L"s", reportTag.Str()}, {L"v", version}, {L"g", machineId},
        {L"e", email}, {L"x", description},
    };
    for (const auto& field : fields)
    {
        if (!client.AddFormField(field[0], field[1] ? field[1] : L""))
            return 0;
    }
    // The service reads the files by their fields: both are always there,
    // and one that is not to be sent, or cannot be opened, has no content.
    client.AddFormFile(L"d", dumpPath && dumpPath[0] ? dumpPath : nullptr);
    client.AddFormFile(L"t", textPath && textPath[0] ? textPath : nullptr);
    return 1;
}

int ProblemReport::Offer(const WideString& dumpPath, const WideString& textPath, unsigned int whole)
{
    if (reportHost.IsEmpty())
        return 1;

    WideString description(static_cast<unsigned int>(ProblemReportDialog::DescriptionCapacity));
    WideString email;
    if (!ProblemReportDialog::Run(dumpPath, textPath, whole, email, description, iconId))
        return 0;

    WideString version;
    GetModuleVersion(nullptr, nullptr, &version);
    WideString machineId;
    MachineId identity;
    identity.Format(MachineId::ProblemReportProduct, machineId);

    HttpClient client;
    if (!AddFields(client, version.Str(), machineId.Str(), email.Str(), description.Str(),
                   whole & ProblemReportDialog::DumpWhole ? dumpPath.Str() : nullptr,
                   whole & ProblemReportDialog::TextWhole ? textPath.Str() : nullptr))
        return 0;

    // The report holds a memory image and the user's own words: it goes
    // over HTTPS only, and its answer is not looked at.
    WideString host(reportHost.Str());
    WideString path(reportPath.Str());
    WideString agent(L"");
    WideString answer;
    // It follows no redirect, sends and keeps no cookies, and ends within 20 s.
    PostRequest post = {};
    post.host = &host;
    post.path = &path;
    post.agent = &agent;
    post.response = &answer;
    post.port = FOLVANE_SITE_PORT;
    post.service = ServiceHttps;
    post.callback = RefuseCookies;
    post.timeoutMs = -1;
    post.closeForm = 1;
    post.redirects = RedirectsRefuse;
    post.deadlineMs = 20000;
    client.PostMultipart(post);
    return 0;
}
