#include "update/AutoUpdater.h"

#include <shlobj.h>
#include <time.h>

#include "machine/MachineId.h"
#include "net/Url.h"
#include "foundation/EntryHandle.h"
#include "foundation/FileSystem.h"
#include "foundation/OptionalApi.h"
#include "foundation/PathName.h"
#include "foundation/ProcessLauncher.h"
#include "foundation/VersionInfo.h"
#include "store/XmlDocument.h"
#include "update/HeldFile.h"
#include "update/UpdateAnswer.h"
#include "update/UpdateDownload.h"
#include "update/UpdateInstall.h"
#include "update/UpdateTrust.h"
#include "update/UpdateUnpack.h"

AutoUpdater::AutoUpdater()
    : ownerWindow(nullptr), queryUrl(), updateMessage(0), subclass(), applicationName(), infoText(), restartText(),
      helpUrl(), installerPath(), itemName(), itemType(), client(), questionShown(0), lastCheckName(), flags(0),
      settings(), worker(), abandoned(0), stopping(0), questionAnswer(0)
{
}

AutoUpdater::~AutoUpdater()
{
    Stop();
}

void AutoUpdater::Start(const wchar_t* newQueryUrl, HWND owner, HKEY rootKey, const wchar_t* keyPath,
                        const wchar_t* newLastCheckName, unsigned int newFlags, const wchar_t* newItemName,
                        const wchar_t* newItemType)
{
    Stop();
    if (worker.IsRunning())
        return;   // the earlier check never ended
    stopping = 0;
    // An install that was cut short is put right first, whatever the throttle.
    wchar_t programFolder[MAX_PATH];
    if (GetModuleFolder(nullptr, programFolder))
        UpdateInstall::CompleteCutShort(programFolder);
    questionShown = 0;
    queryUrl.Assign(newQueryUrl ? newQueryUrl : L"");
    ownerWindow = owner;
    lastCheckName.Assign(newLastCheckName ? newLastCheckName : L"");
    flags = newFlags;
    itemName.Assign(newItemName ? newItemName : L"");
    itemType.Assign(newItemType ? newItemType : L"");

    settings.Open((flags & IniSettings) ? SettingsStore::SettingsInIni : SettingsStore::SettingsInRegistry, rootKey,
                  keyPath, nullptr);
    if (lastCheckName.Length() > 0)
    {
        unsigned long long last = settings.ReadNumber(lastCheckName.Str(), 0);
        if ((last & 0xFFFFFFFFull) == SkipNextCheck)
        {
            settings.WriteNumber(lastCheckName.Str(), 0);
            return;
        }
        unsigned int now = static_cast<unsigned int>(time(nullptr));
        unsigned int stored = static_cast<unsigned int>(last);
        // A time in the future is no check at all.
        int recent = stored <= now && stored + static_cast<unsigned int>(CheckInterval) >= now
            && stored + static_cast<unsigned int>(CheckInterval) >= stored;
        if (!(flags & IgnoreThrottle) && recent)
            return;
        settings.WriteNumber(lastCheckName.Str(), now);
    }

    updateMessage = RegisterWindowMessageW(L"_C_AutoUpdate");
    Install<HookTag>(subclass, ownerWindow, Hook, this);
    if (!(flags & PrepareOnly))
        worker.Start(CheckRoutine, this, 0);
}

void AutoUpdater::Stop()
{
    // A check stuck in the network gets one bounded wait; after that the
    // owner is not held up again.
    stopping = 1;
    if (worker.IsRunning() && !abandoned && !worker.Wait(StopWaitMs) && worker.IsRunning())
        abandoned = 1;
    if (subclass.IsInstalled())
        Remove(subclass);
}

int AutoUpdater::Hook(HWND window, UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result, void* owner)
{
    AutoUpdater* self = static_cast<AutoUpdater*>(owner);
    if (self->updateMessage && message == self->updateMessage)
    {
        if (self->stopping)
        {
            self->questionAnswer = 0;
            *result = 0;
            return 1;
        }
        self->questionShown = 1;
        UINT style = MB_YESNO | MB_ICONQUESTION;
        const wchar_t* text = wParam == 1 ? self->restartText.Str() : self->infoText.Str();
        if (wParam != 1 && self->helpUrl.Length() > 0)
            style |= MB_HELP;
        int answer = MessageBoxW(self->ownerWindow, text ? text : L"", self->applicationName.Str(), style);
        self->questionAnswer = answer;
        *result = answer == IDYES ? 1 : 0;
        self->questionShown = 0;
        return 1;
    }
    if (message == WM_HELP && self->questionShown)
    {
        if (IsSecureUrl(self->helpUrl.Str()))
            ProcessLauncher::OpenUrl(self->helpUrl.Str());
        *result = 1;
        return 1;
    }
    return 0;
}

int AutoUpdater::CheckRoutine(void* context, unsigned int value)
{
    // The context is the `this` that Start handed to the worker.
    static_cast<AutoUpdater*>(context)->Check();
    return 0;
}

// Gives the two-letter or similar ISO 639 name of the user's language, or "en" when Windows
// supplies none.
void AutoUpdater::UserLanguage(WideString& out)
{
    LANGID language = GetUserDefaultLangID();
    // The primary language is the low ten bits. 0x0C00 has 0 there and so names no language, which
    // is why the interface language is asked instead; 0x0407 has 7 and is used as it is.
    if (PRIMARYLANGID(language) == 0 && language >= 0x0C00)
    {
        OptionalApi api;
        language = api.GetUserDefaultUILanguage();
        if (PRIMARYLANGID(language) == 0)
            language = 9;
    }
    wchar_t name[16];
    if (GetLocaleInfoW(MAKELCID(language, SORT_DEFAULT), LOCALE_SISO639LANGNAME, name, 16) > 0)
        out.Assign(name);
    else
        out.Assign(L"en");
}

void AutoUpdater::Check()
{
    installerPath.Assign(L"");
    wchar_t programFolder[MAX_PATH];
    if (!GetModuleFolder(nullptr, programFolder))
        return;
    UpdateDownload::RemoveStale(programFolder);
    UpdateUnpack::RemoveStaleFolders();
    WORD ownWord = 0;
    WideString ownVersion;
    GetModuleVersion(nullptr, &ownWord, &ownVersion);
    WideString machineId;
    {
        MachineId id;
        id.Format(MachineId::UpdateQueryProduct, machineId);
    }
    WideString language;
    UserLanguage(language);

    WideString query;
    if (flags & LongQueryForm)
        UpdateAnswer::LongQuery(queryUrl.Str(), language.Str(), machineId.Str(), itemType.Str(), itemName.Str(),
                                ownVersion.Str(), query);
    else
        UpdateAnswer::ShortQuery(queryUrl.Str(), ownVersion.Str(), machineId.Str(), query);
    if (!IsSecureUrl(queryUrl.Str()))
        return;

    WideString response;
    WideString agent(L"AutoUpdate");
    // The query sends and keeps no cookies, follows a redirect only on its
    // own origin (another port is another service), and its whole answer is
    // read within a minute.
    const unsigned int queryDeadlineMs = 60000;
    if (!client.GetText({&query, &agent, &response, UpdateAnswer::MaxAnswerBytes + 1, nullptr, nullptr, nullptr,
                         NetworkTimeoutMs, RedirectsSameOrigin, queryDeadlineMs})
        || response.Length() > UpdateAnswer::MaxAnswerBytes)
        return;

    XmlDocument document;
    if (!document.Open(3) || !document.LoadFromString(response))
        return;
    XmlNode base = nullptr;
    if (flags & LongQueryForm)
    {
        base = document.FindNode(L"Marvane\\Updates\\xml");
        if (!base)
            return;
    }
    UpdateAnswer answer;
    int offered = answer.Read(document, base, language.Str());
    XmlDocument::ReleaseNode(base);
    document.Close();
    if (offered && !UpdateAnswer::IsNewer(answer.major, answer.minor, ownWord >> 8, ownWord & 0xFF))
        offered = 0;
    WideString declinedName;
    if (lastCheckName.Length() > 0)
        declinedName.Format(L"%sVersion", lastCheckName.Str());
    if (offered && lastCheckName.Length() > 0)
    {
        WideString declined;
        if (settings.ReadText(declinedName.Str(), declined, L"") && declined.Str()
            && wcscmp(declined.Str(), answer.versionText.Str()) == 0)
            offered = 0;
    }
    if (!offered)
        return;

    applicationName.Assign(answer.applicationName);
    infoText.Assign(answer.infoText);
    helpUrl.Assign(answer.helpUrl);
    restartText.Assign(answer.restartText);
    questionAnswer = 0;
    if (!SendMessageW(ownerWindow, updateMessage, 0, 0))
    {
        // Only a No that the user gave is remembered, not a question that
        // could not be shown.
        if (lastCheckName.Length() > 0 && questionAnswer == IDNO)
            settings.WriteText(declinedName.Str(), answer.versionText.Str());
        return;
    }

    // Everything below is held until the new program has started.
    UpdateInstall install;
    HeldFile installers[UpdateAnswer::MaxFiles];
    if (!InstallUpdate(answer, programFolder, install, installers))
        return;

    if (!answer.hasRestart || (restartText.Length() > 0 && !SendMessageW(ownerWindow, updateMessage, 1, 0)))
        return;
    if (installerPath.Length() > 0)
        ProcessLauncher::ShellRun(installerPath.Str(), nullptr, nullptr, SW_SHOWDEFAULT, 0, L"open");
    else
    {
        wchar_t program[MAX_PATH];
        WideString file;
        if (answer.execute.Length() > 0)
            JoinPath(file, programFolder, answer.execute.Str());
        else if (GetModuleFilePath(nullptr, program))
            file.Assign(program);
        ProcessLauncher::ShellRun(file.Str(), nullptr, programFolder, SW_SHOWDEFAULT, 0, L"open");
    }
    PostMessageW(ownerWindow, WM_CLOSE, 0, 0);
}

static_assert(static_cast<int>(DownloadedFiles::Max) == static_cast<int>(UpdateAnswer::MaxFiles),
              "one download a file of the answer");

int AutoUpdater::DownloadPass(const UpdateAnswer& answer, const wchar_t* programFolder, DownloadedFiles& downloaded)
{
    for (int i = 0; i < answer.fileCount; ++i)
    {
        const UpdateFile& file = answer.files[i];
        wchar_t destination[MAX_PATH];
        if (file.name.Length() > 0)
        {
            WideString target;
            if (!JoinPath(target, programFolder, (file.zip.Length() > 0 ? file.zip : file.name).Str())
                || target.Length() >= MAX_PATH || !UpdateInstall::WorkingName(target.Str(), L"_new", destination))
                return 0;
        }
        else
        {
            WideString name;
            wchar_t desktop[MAX_PATH];
            if (!UpdateAnswer::InstallerName(file, name) || !GetSpecialFolder(CSIDL_DESKTOP, desktop))
                return 0;
            WideString path;
            if (!JoinPath(path, desktop, name.Str()) || path.Length() >= MAX_PATH)
                return 0;
            lstrcpyW(destination, path.Str());
            installerPath.Assign(path);
        }
        // A new file under that name: whatever had it goes first, as itself
        // (a link goes, never its target); an entry that cannot go refuses.
        if (!EntryHandle::RemoveEntry(destination, 1) || !downloaded.Add(destination))
            return 0;
        if (!UpdateDownload::ToFile(client, file.url.Str(), destination, NetworkTimeoutMs))
            return 0;
    }
    return 1;
}

int AutoUpdater::VerifyPass(const UpdateAnswer& answer, const wchar_t* programFolder, const DownloadedFiles& downloaded,
                            UpdateInstall& install, HeldFile* installers, UpdateUnpack* unpacks)
{
    PublisherName publisher;
    if (!UpdateTrust::ExpectedPublisher(publisher))
        return 0;
    int installerCount = 0;
    int unpackCount = 0;
    if (downloaded.Count() != answer.fileCount)
        return 0;
    for (int i = 0; i < answer.fileCount; ++i)
    {
        const UpdateFile& file = answer.files[i];
        const wchar_t* path = downloaded.Path(i);
        if (file.name.Length() == 0)
        {
            // Every installer is a program that is started: each is signed.
            HeldFile& installer = installers[installerCount++];
            if (UpdateTrust::KindOf(path) == UpdateTrust::Script || !installer.Open(path)
                || !UpdateTrust::IsTrusted(installer.Handle(), installer.Path(), publisher))
                return 0;
            continue;
        }
        if (file.zip.Length() == 0)
        {
            WideString target;
            HeldFile* held = nullptr;
            UpdateTrust::FileKind kind = UpdateTrust::KindOf(file.name.Str());
            if (!JoinPath(target, programFolder, file.name.Str()) || kind == UpdateTrust::Script
                || !install.Add(path, target.Str(), &held) || !held
                || (kind == UpdateTrust::Program
                    && (!UpdateTrust::IsTrusted(held->Handle(), held->Path(), publisher)
                        || !UpdateTrust::IsNoDowngrade(held->Path(), target.Str()))))
                return 0;
            continue;
        }
        const wchar_t* archive = path;
        UpdateUnpack& unpack = unpacks[unpackCount++];
        const int unpacked = unpack.Unpack(archive, file.name.Str());
        EntryHandle::RemoveEntry(archive, 1);
        if (!unpacked || !unpack.Judge(programFolder, publisher, install))
            return 0;
    }
    if (answer.execute.Length() == 0)
        return 1;
    // The file to start must be a program this update installs (and so was checked).
    if (UpdateTrust::KindOf(answer.execute.Str()) != UpdateTrust::Program)
        return 0;
    for (int i = 0; i < answer.fileCount; ++i)
        if (answer.files[i].name.Length() > 0 && answer.files[i].zip.Length() == 0
            && CompareTextNoCase(answer.files[i].name.Str(), answer.execute.Str()) == 0)
            return 1;
    for (int i = 0; i < unpackCount; ++i)
        if (unpacks[i].Holds(answer.execute.Str()))
            return 1;
    return 0;
}

int AutoUpdater::InstallUpdate(const UpdateAnswer& answer, const wchar_t* programFolder, UpdateInstall& install,
                               HeldFile* installers)
{
    DownloadedFiles downloaded;
    UpdateUnpack unpacks[UpdateAnswer::MaxFiles];
    int ok = DownloadPass(answer, programFolder, downloaded)
        && VerifyPass(answer, programFolder, downloaded, install, installers, unpacks);
    // Stage, set-aside and replace passes; a failure in any undoes them.
    if (ok)
    {
        ok = install.Stage(programFolder) && install.SetAside() && install.Replace();
        if (!ok)
            install.RollBack();
        else
            install.Finish();
    }
    if (ok)
    {
        downloaded.Forget();
        return 1;
    }
    install.DeleteSources();
    for (int i = 0; i < UpdateAnswer::MaxFiles; ++i)
        if (installers[i].IsOpen())
            installers[i].Delete();
    installerPath.Assign(L"");
    return 0;   // `downloaded` deletes what is left as it goes
}
