/*
 * Builds the two query texts and turns an XML answer into checked fields. Read drives the parsing:
 * it resets the counters, takes the texts and the version, has CollectFile gather the url
 * elements, and leaves the final verdict to CheckFiles. The fields are filled along the way, so
 * after a result of 0 they may hold a mixture of this answer and an earlier one. ParseVersion,
 * IsNewer and InstallerName are static and keep no state.
 */
#include "update/UpdateAnswer.h"

#include "foundation/PathName.h"
#include "net/Url.h"

namespace
{

int IsDigit(wchar_t c)
{
    return c >= L'0' && c <= L'9';
}

}   // namespace

UpdateAnswer::UpdateAnswer() : major(0), minor(0), hasRestart(0), fileCount(0), tooManyFiles(0) {}

UpdateAnswer::~UpdateAnswer() = default;

int UpdateAnswer::ShortQuery(const wchar_t* queryUrl, const wchar_t* version, const wchar_t* machineId, WideString& out)
{
    // An address that already has a query is continued: "check?a=1" becomes "check?a=1&v=...",
    // while "check" becomes "check?v=...".
    wchar_t separator = (queryUrl && wcschr(queryUrl, L'?')) ? L'&' : L'?';
    return out.Format(L"%s%cv=%s&id=%s", queryUrl ? queryUrl : L"", separator, version ? version : L"",
                      machineId ? machineId : L"");
}

int UpdateAnswer::LongQuery(const wchar_t* queryUrl, const wchar_t* language, const wchar_t* machineId,
                            const wchar_t* itemType, const wchar_t* itemName, const wchar_t* version, WideString& out)
{
    wchar_t separator = (queryUrl && wcschr(queryUrl, L'?')) ? L'&' : L'?';
    return out.Format(L"%s%ca=updates&d=0&f=16&l=%s&g=%s&i=<Marvane><Inventory><Item Type=\"%s\" Name=\"%s\" "
                      L"Version=\"%s\" /></Inventory></Marvane>",
                      queryUrl ? queryUrl : L"", separator, language ? language : L"", machineId ? machineId : L"",
                      itemType ? itemType : L"", itemName ? itemName : L"", version ? version : L"");
}

int UpdateAnswer::ParseVersion(const wchar_t* text, unsigned int& majorOut, unsigned int& minorOut)
{
    if (!text)
        return 0;
    // Collected locally, so the caller's numbers stay unchanged when the text is refused.
    unsigned int numbers[2] = {0, 0};
    const wchar_t* p = text;
    for (int part = 0; part < 2; ++part)
    {
        int digits = 0;
        while (IsDigit(*p))
        {
            // Nine digits reach at most 999,999,999, which fits in 32 bits; ten could overflow.
            if (++digits > 9)
                return 0;
            // For "12.40" the first part grows 1, 12 and the second 4, 40. "2." fails for want of
            // a digit and "2.5.1" because text is left over.
            numbers[part] = numbers[part] * 10 + static_cast<unsigned int>(*p - L'0');
            ++p;
        }
        if (digits == 0)
            return 0;
        if (part == 0)
        {
            if (*p != L'.')
                return 0;
            ++p;
        }
    }
    if (*p)
        return 0;
    majorOut = numbers[0];
    minorOut = numbers[1];
    return 1;
}

int UpdateAnswer::IsNewer(unsigned int offeredMajor, unsigned int offeredMinor, unsigned int ownMajor,
                          unsigned int ownMinor)
{
    // The parts are compared as numbers, so 1.10 is newer than 1.9; an equal version is not newer.
    return offeredMajor > ownMajor || (offeredMajor == ownMajor && offeredMinor > ownMinor);
}

int UpdateAnswer::IsPlainFileName(const wchar_t* name)
{
    // The `::` selects the function with a length limit; without it the name would mean this
    // method, which takes one argument.
    return ::IsPlainFileName(name, MaxNameLength);
}

int UpdateAnswer::InstallerName(const UpdateFile& file, WideString& out)
{
    if (file.zip.Length() > 0)
        return out.Assign(file.zip) && IsPlainFileName(out.Str());
    const wchar_t* url = file.url.Str() ? file.url.Str() : L"";
    // The text after the first "=", or after the address's last slash, must
    // itself be a plain name: nothing of it is cut away.
    const wchar_t* equals = wcschr(url, L'=');
    const wchar_t* from = equals ? equals + 1 : wcsrchr(url, L'/');
    if (!from)
        return 0;
    // The equals case has already stepped past its sign; the slash still has to be skipped.
    if (!equals)
        ++from;
    return out.Assign(from) && IsPlainFileName(out.Str());
}

int UpdateAnswer::ReadLocalized(XmlDocument& document, XmlNode base, const wchar_t* path, const wchar_t* language,
                                WideString& out)
{
    WideString full;
    // For "update\info" and "de" this looks up "update\info\de" and then "update\info\en". Once
    // the first lookup succeeds, English is not tried, whatever the text holds.
    if (language && *language && full.Format(L"%s\\%s", path, language) && document.GetValue(full.Str(), out, base))
        return 1;
    return full.Format(L"%s\\en", path) && document.GetValue(full.Str(), out, base);
}

int UpdateAnswer::CollectFile(int kind, XmlNode node, const WideString& name, const WideString& value, void* userData,
                              XmlDocument* document)
{
    UpdateAnswer* answer = static_cast<UpdateAnswer*>(userData);
    // Other children of the same element, such as `execute`, are passed over.
    if (kind != XmlChildElement || CompareTextNoCase(name.Str(), L"url") != 0)
        return 0;
    // A 33rd url element sets the flag, and CheckFiles then refuses the answer instead of using
    // the first 32 files.
    if (answer->fileCount >= MaxFiles)
    {
        answer->tooManyFiles = 1;
        return 1;
    }
    UpdateFile& file = answer->files[answer->fileCount++];
    file.url.Assign(value.Str() ? value.Str() : L"");
    // A url element's own attributes only; a missing one reads as empty.
    if (!document->GetValue(L"name", file.name, node))
        file.name.Assign(L"");
    if (!document->GetValue(L"zip", file.zip, node))
        file.zip.Assign(L"");
    return 0;
}

int UpdateAnswer::Read(XmlDocument& document, XmlNode base, const wchar_t* language)
{
    fileCount = 0;
    tooManyFiles = 0;
    hasRestart = 0;
    if (!document.GetValue(L"update\\application", applicationName, base))
        applicationName.Assign(L"");
    // The question's text and the version are required; application name, help address, `execute`
    // and restart text may be missing.
    if (!ReadLocalized(document, base, L"update\\info", language, infoText) || infoText.Length() == 0)
        return 0;
    if (!document.GetValue(L"update\\help", helpUrl, base))
        helpUrl.Assign(L"");
    if (!document.GetValue(L"update\\version", versionText, base) || !ParseVersion(versionText.Str(), major, minor))
        return 0;
    if (!document.GetValue(L"update\\files\\execute", execute, base))
        execute.Assign(L"");
    hasRestart = ReadLocalized(document, base, L"update\\restart", language, restartText);
    if (!hasRestart)
        restartText.Assign(L"");
    document.Enumerate(L"update\\files", CollectFile, this, base);
    // A text of exactly 4096 characters still passes.
    if (applicationName.Length() > MaxTextLength || infoText.Length() > MaxTextLength
        || helpUrl.Length() > MaxTextLength || restartText.Length() > MaxTextLength)
        return 0;
    return CheckFiles();
}

int UpdateAnswer::CheckFiles()
{
    if (tooManyFiles || fileCount == 0)
        return 0;
    // 0 means that no file has been found to supply `execute`, 1 that one does or that none is
    // needed, 2 that an archive might.
    int executeInstalled = execute.Length() == 0;
    for (int i = 0; i < fileCount; ++i)
    {
        UpdateFile& file = files[i];
        if (!IsSecureUrl(file.url.Str()))
            return 0;
        if (file.zip.Length() > 0 && !IsPlainFileName(file.zip.Str()))
            return 0;
        // A nameless file is an installer: its name must be derivable, and it does not count as
        // supplying `execute`.
        if (file.name.Length() == 0)
        {
            WideString installer;
            if (!InstallerName(file, installer))
                return 0;
            continue;
        }
        if (!IsPlainFileName(file.name.Str()))
            return 0;
        if (!executeInstalled && CompareTextNoCase(file.name.Str(), execute.Str()) == 0)
            executeInstalled = 1;
    }
    if (execute.Length() > 0 && !IsPlainFileName(execute.Str()))
        return 0;
    // An archive may install the file to start too; that is judged once it is unpacked.
    for (int i = 0; i < fileCount && !executeInstalled; ++i)
        if (files[i].zip.Length() > 0 && files[i].name.Length() > 0)
            executeInstalled = 2;
    return executeInstalled != 0;
}
