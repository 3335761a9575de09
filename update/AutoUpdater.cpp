#include "update/AutoUpdater.h"

#include <shlobj.h>
#include <time.h>

#include <new>

#include "machine/MachineId.h"
#include "net/Url.h"
#include "foundation/FileSystem.h"
#include "foundation/OptionalApi.h"
#include "foundation/ProcessLauncher.h"
#include "foundation/VersionInfo.h"
#include "foundation/XmlDocument.h"
#include "update/UpdateAnswer.h"
#include "update/UpdateDownload.h"
#include "update/UpdateInstall.h"
#include "update/UpdateTrust.h"
#include "update/ZipExtractor.h"

namespace
{

// The files a check wrote so far, deleted when it fails.
struct DownloadedFiles
{
    enum { Max = UpdateAnswer::MaxFiles };
    wchar_t paths[Max][MAX_PATH];
    int count;

    void Add(const wchar_t* path)
    {
        if (count < Max)
            lstrcpynW(paths[count++], path, MAX_PATH);
    }
    void DeleteAll()
    {
        for (int i = 0; i < count; ++i)
            if (GetFileAttributesW(paths[i]) != INVALID_FILE_ATTRIBUTES)
                DeleteFileNow(paths[i]);
        count = 0;
    }
};

// A new, empty folder under the temporary folder, with a trailing backslash.
int MakeUnpackFolder(wchar_t* out)
{
    wchar_t temp[MAX_PATH];
    if (!GetSpecialFolder(TempFolder, temp))
        return 0;
    for (unsigned int attempt = 0; attempt < 100; ++attempt)
    {
        WideString path;
        path.Format(L"%sFolvaneUpdate_%08X_%u", temp, GetCurrentProcessId() ^ GetTickCount(), attempt);
        if (path.Length() + 2 >= MAX_PATH)
            return 0;
        if (CreateDirectoryW(path.Str(), nullptr))
        {
            lstrcpyW(out, path.Str());
            lstrcatW(out, L"\\");
            return 1;
        }
    }
    return 0;
}

// What the walk over an unpacked archive collects.
struct UnpackWalk
{
    const wchar_t* unpackFolder;
    int unpackLength;
    const wchar_t* programFolder;
    const wchar_t* publisher;
    UpdateInstall* install;
    int failed;
};

int JudgeUnpacked(const wchar_t* folder, const WIN32_FIND_DATAW* entry, void* userData)
{
    UnpackWalk* walk = static_cast<UnpackWalk*>(userData);
    if (lstrcmpW(entry->cFileName, L".") == 0 || lstrcmpW(entry->cFileName, L"..") == 0)
        return WalkSkipFolder;
    if (!UpdateAnswer::IsPlainFileName(entry->cFileName) || (entry->dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT))
    {
        walk->failed = 1;
        return WalkStop;
    }
    if (entry->dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
        return WalkGoOn;
    WideString path;
    path.Assign(folder);
    if (path.Length() > 0 && path.Str()[path.Length() - 1] != L'\\')
        path.AppendChar(L'\\');
    path.Append(entry->cFileName);
    if (path.Length() <= walk->unpackLength || CompareTextNoCase(walk->unpackFolder, L"") == 0)
    {
        walk->failed = 1;
        return WalkStop;
    }
    UpdateTrust::FileKind kind = UpdateTrust::KindOf(entry->cFileName);
    if (kind == UpdateTrust::Script || (kind == UpdateTrust::Program && !UpdateTrust::IsTrusted(path.Str(), walk->publisher)))
    {
        walk->failed = 1;
        return WalkStop;
    }
    WideString target;
    target.Assign(walk->programFolder);
    target.Append(path.Str() + walk->unpackLength);
    if (target.Length() >= MAX_PATH || !walk->install->Add(path.Str(), target.Str()))
    {
        walk->failed = 1;
        return WalkStop;
    }
    return WalkGoOn;
}

int AnsiPath(const wchar_t* path, char* out)
{
    BOOL lossy = FALSE;
    int length = WideCharToMultiByte(CP_ACP, 0, path, -1, out, MAX_PATH, nullptr, &lossy);
    return length > 0 && !lossy;
}

}   // namespace

AutoUpdater::AutoUpdater()
    : ownerWindow(nullptr), queryUrl(), updateMessage(0), subclass(), applicationName(), infoText(), restartText(),
      helpUrl(), installerPath(), itemName(), itemType(), client(), passResult(0), questionShown(0),
      lastCheckName(), flags(0), settings(), worker(), abandoned(0)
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
    questionShown = 0;
    queryUrl.Assign(newQueryUrl ? newQueryUrl : L"");
    ownerWindow = owner;
    lastCheckName.Assign(newLastCheckName ? newLastCheckName : L"");
    flags = newFlags;
    itemName.Assign(newItemName ? newItemName : L"");
    itemType.Assign(newItemType ? newItemType : L"");

    settings.Open((flags & IniSettings) ? SettingsStore::SettingsInIni : SettingsStore::SettingsInRegistry,
                  rootKey, keyPath, nullptr);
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
        self->questionShown = 1;
        UINT style = MB_YESNO | MB_ICONQUESTION;
        const wchar_t* text = wParam == 1 ? self->restartText.Str() : self->infoText.Str();
        if (wParam != 1 && self->helpUrl.Length() > 0)
            style |= MB_HELP;
        int answer = MessageBoxW(self->ownerWindow, text ? text : L"", self->applicationName.Str(), style);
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
    static_cast<AutoUpdater*>(context)->Check();
    return 0;
}

void AutoUpdater::UserLanguage(WideString& out)
{
    LANGID language = GetUserDefaultLangID();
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
    // The query sends and keeps no cookies, follows no redirect to another
    // host, and its whole answer is read within a minute.
    const unsigned int queryDeadlineMs = 60000;
    if (!client.GetText({&query, &agent, &response, UpdateAnswer::MaxAnswerBytes + 1, nullptr, nullptr, nullptr,
                         NetworkTimeoutMs, RedirectsSameHost, queryDeadlineMs})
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
    UpdateAnswer* answer = new (std::nothrow) UpdateAnswer;
    if (!answer)
    {
        XmlDocument::ReleaseNode(base);
        return;
    }
    int offered = answer->Read(document, base, language.Str());
    XmlDocument::ReleaseNode(base);
    document.Close();
    if (offered && !UpdateAnswer::IsNewer(answer->major, answer->minor, ownWord >> 8, ownWord & 0xFF))
        offered = 0;
    if (offered && lastCheckName.Length() > 0)
    {
        WideString declinedName;
        declinedName.Format(L"%sVersion", lastCheckName.Str());
        WideString declined;
        if (settings.ReadText(declinedName.Str(), declined, L"") && declined.Str()
            && wcscmp(declined.Str(), answer->versionText.Str()) == 0)
            offered = 0;
    }
    if (!offered)
    {
        delete answer;
        return;
    }

    applicationName.Assign(answer->applicationName);
    infoText.Assign(answer->infoText);
    helpUrl.Assign(answer->helpUrl);
    restartText.Assign(answer->restartText);
    if (!SendMessageW(ownerWindow, updateMessage, 0, 0))
    {
        if (lastCheckName.Length() > 0)
        {
            WideString declinedName;
            declinedName.Format(L"%sVersion", lastCheckName.Str());
            settings.WriteText(declinedName.Str(), answer->versionText.Str());
        }
        delete answer;
        return;
    }

    wchar_t programFolder[MAX_PATH];
    if (!GetModuleFolder(nullptr, programFolder) || !InstallUpdate(*answer, programFolder))
    {
        delete answer;
        return;
    }

    if (!answer->hasRestart || (restartText.Length() > 0 && !SendMessageW(ownerWindow, updateMessage, 1, 0)))
    {
        delete answer;
        return;
    }
    if (installerPath.Length() > 0)
        ProcessLauncher::ShellRun(installerPath.Str(), nullptr, nullptr, SW_SHOWDEFAULT, 0, L"open");
    else
    {
        wchar_t program[MAX_PATH];
        WideString file;
        if (answer->execute.Length() > 0)
        {
            file.Assign(programFolder);
            file.Append(answer->execute);
        }
        else if (GetModuleFilePath(nullptr, program))
            file.Assign(program);
        ProcessLauncher::ShellRun(file.Str(), nullptr, programFolder, SW_SHOWDEFAULT, 0, L"open");
    }
    delete answer;
    PostMessageW(ownerWindow, WM_CLOSE, 0, 0);
}

int AutoUpdater::InstallUpdate(UpdateAnswer& answer, const wchar_t* programFolder)
{
    DownloadedFiles* downloaded =
        static_cast<DownloadedFiles*>(HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, sizeof(DownloadedFiles)));
    if (!downloaded)
        return 0;
    UpdateInstall install;
    wchar_t unpackFolders[UpdateAnswer::MaxFiles][MAX_PATH];
    int unpackCount = 0;
    int ok = 1;

    // Download pass.
    for (int i = 0; ok && i < answer.fileCount; ++i)
    {
        UpdateFile& file = answer.files[i];
        passResult = 0;
        wchar_t destination[MAX_PATH];
        if (file.name.Length() > 0)
        {
            WideString target;
            target.Assign(programFolder);
            target.Append(file.zip.Length() > 0 ? file.zip : file.name);
            ok = target.Length() < MAX_PATH && UpdateInstall::WorkingName(target.Str(), L"_new", destination);
        }
        else
        {
            WideString name;
            wchar_t desktop[MAX_PATH];
            ok = UpdateAnswer::InstallerName(file, name) && GetSpecialFolder(CSIDL_DESKTOP, desktop);
            if (ok)
            {
                WideString path;
                path.Format(L"%s\\%s", desktop, name.Str());
                // A file of the user's is never replaced by an installer.
                ok = path.Length() < MAX_PATH && GetFileAttributesW(path.Str()) == INVALID_FILE_ATTRIBUTES;
                if (ok)
                {
                    lstrcpyW(destination, path.Str());
                    installerPath.Assign(path);
                }
            }
        }
        if (ok)
        {
            downloaded->Add(destination);
            ok = UpdateDownload::ToFile(client, file.url.Str(), destination, NetworkTimeoutMs);
        }
        if (ok)
            passResult = 1;
    }

    // Verification: every file Windows would run carries the publisher's
    // signature; archives are unpacked once, into a folder of their own, and
    // those checked copies are what gets installed.
    WideString publisher;
    if (ok && !UpdateTrust::ExpectedPublisher(publisher))
        ok = 0;
    if (ok && installerPath.Length() > 0 && !UpdateTrust::IsTrusted(installerPath.Str(), publisher.Str()))
        ok = 0;
    for (int i = 0; ok && i < answer.fileCount; ++i)
    {
        UpdateFile& file = answer.files[i];
        if (file.name.Length() == 0)
            continue;
        WideString target;
        target.Assign(programFolder);
        target.Append(file.name);
        if (file.zip.Length() == 0)
        {
            wchar_t source[MAX_PATH];
            UpdateTrust::FileKind kind = UpdateTrust::KindOf(file.name.Str());
            ok = kind != UpdateTrust::Script && UpdateInstall::WorkingName(target.Str(), L"_new", source)
                 && (kind != UpdateTrust::Program || UpdateTrust::IsTrusted(source, publisher.Str()))
                 && install.Add(source, target.Str());
            continue;
        }
        WideString archiveTarget;
        archiveTarget.Assign(programFolder);
        archiveTarget.Append(file.zip);
        wchar_t archive[MAX_PATH];
        char archiveAnsi[MAX_PATH];
        char folderAnsi[MAX_PATH];
        ok = UpdateInstall::WorkingName(archiveTarget.Str(), L"_new", archive) && unpackCount < UpdateAnswer::MaxFiles
             && MakeUnpackFolder(unpackFolders[unpackCount]);
        if (!ok)
            break;
        const wchar_t* unpack = unpackFolders[unpackCount++];
        ok = AnsiPath(archive, archiveAnsi) && AnsiPath(unpack, folderAnsi) && UnzipToFolder(archiveAnsi, folderAnsi);
        DeleteFileNow(archive);
        if (!ok)
            break;
        ok = install.AddSetAsideOnly(target.Str());
        UnpackWalk walk = {unpack, lstrlenW(unpack), programFolder, publisher.Str(), &install, 0};
        if (ok)
            ok = WalkFolder(unpack, L"*", JudgeUnpacked, &walk) && !walk.failed;
    }
    if (ok && answer.execute.Length() > 0)
    {
        // The file to start must be a program this update installs (and so was checked).
        ok = UpdateTrust::KindOf(answer.execute.Str()) == UpdateTrust::Program;
        if (ok)
        {
            ok = 0;
            for (int i = 0; !ok && i < answer.fileCount; ++i)
                if (answer.files[i].name.Length() > 0 && answer.files[i].zip.Length() == 0
                    && CompareTextNoCase(answer.files[i].name.Str(), answer.execute.Str()) == 0)
                    ok = 1;
            WideString unpacked;
            for (int i = 0; !ok && i < unpackCount; ++i)
            {
                unpacked.Format(L"%s%s", unpackFolders[i], answer.execute.Str());
                ok = GetFileAttributesW(unpacked.Str()) != INVALID_FILE_ATTRIBUTES;
            }
        }
    }

    // Set-aside and replace passes; a failure in either undoes both.
    if (ok)
    {
        passResult = 0;
        ok = install.SetAside() && install.Replace();
        if (!ok)
            install.RollBack();
        else
            passResult = 1;
    }
    if (!ok)
    {
        install.DeleteSources();
        downloaded->DeleteAll();
        installerPath.Assign(L"");
    }
    for (int i = 0; i < unpackCount; ++i)
        DeleteFolderTree(unpackFolders[i], 1, 0);
    HeapFree(GetProcessHeap(), 0, downloaded);
    return ok;
}
