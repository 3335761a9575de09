/*
 * Builds the possible names of a crash's report and dump ahead of time, then creates, keeps or
 * removes the files under them. Prepare must run before Create, which finds only empty names
 * otherwise and gives null. A new file is marked for deletion while it is being written, and
 * Finish lifts that mark only from a whole file. Whether the mark was taken is remembered for each
 * kind, since that decides if Forget deletes by name.
 */
#include "diagnostics/CrashFiles.h"

#include "foundation/EntryHandle.h"
#include "foundation/PathName.h"

namespace
{

const wchar_t* const Suffixes[] = {L"_Debug.txt", L"_Debug.dmp"};

// Cuts the extension of the file name that starts at `nameStart`, however
// long it is.
void CutNameExtension(WideString& path, int nameStart)
{
    // The cut is made in the string's own buffer, so the stored length has to be brought into line
    // before a suffix is appended.
    if (CutExtension(path.CharPtr(nameStart), path.Length()))
        path.RecalcLength();
}

}   // namespace

CrashFiles::CrashFiles()
{
    for (int kind = 0; kind < 2; ++kind)
    {
        names[kind][0][0] = names[kind][1][0] = 0;
        marked[kind] = 0;
    }
}

void CrashFiles::Prepare()
{
    wchar_t programPath[MAX_PATH] = L"";
    DWORD length = GetModuleFileNameW(nullptr, programPath, MAX_PATH);
    // A result equal to the buffer size means the path was cut short, and a cut path would name
    // the wrong place.
    if (length == 0 || length >= MAX_PATH)
        programPath[0] = 0;
    wchar_t tempFolder[520] = L"";
    length = GetTempPathW(520, tempFolder);
    if (length == 0 || length >= 520)
        tempFolder[0] = 0;
    WideString primary, fallback;
    for (int kind = 0; kind < 2; ++kind)
    {
        Names(programPath, tempFolder, Suffixes[kind], primary, fallback);
        const WideString* candidates[] = {&primary, &fallback};
        for (int i = 0; i < 2; ++i)
        {
            names[kind][i][0] = 0;
            // The fallback without a temporary folder would be a relative name.
            if ((i == 0 && !programPath[0]) || (i == 1 && !tempFolder[0])
                || candidates[i]->Length() >= static_cast<int>(NameLength))
                continue;
            lstrcpynW(names[kind][i], candidates[i]->Str(), NameLength);
        }
    }
}

void CrashFiles::Names(const wchar_t* programPath, const wchar_t* tempFolder, const wchar_t* suffix,
                       WideString& primary, WideString& fallback)
{
    const wchar_t* program = programPath && programPath[0] ? programPath : L"MiniDump";
    const wchar_t* name = FileNamePart(program);
    primary.Assign(program);
    CutNameExtension(primary, static_cast<int>(name - program));

    fallback.Assign(tempFolder ? tempFolder : L"");
    int fallbackNameStart = fallback.Length();
    fallback.Append(name != program ? name : L"MiniDump");
    CutNameExtension(fallback, fallbackNameStart);

    primary.Append(suffix);
    fallback.Append(suffix);
}

HANDLE CrashFiles::CreateFresh(const wchar_t* path)
{
    if (!path || !path[0])
        return nullptr;
    // What stays (a folder, a read-only file, a link the system follows)
    // makes the create-new open fail.
    EntryHandle::RemoveEntry(path, 0);
    // Read access too: a dump is read back to be set right after writing.
    HANDLE file = CreateFileW(path, GENERIC_READ | GENERIC_WRITE | DELETE, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                              CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    return file != INVALID_HANDLE_VALUE ? file : nullptr;
}

HANDLE CrashFiles::Create(Kind kind, const wchar_t*& used)
{
    used = nullptr;
    for (int i = 0; i < 2; ++i)
    {
        if (!names[kind][i][0])
            continue;
        used = names[kind][i];
        HANDLE file = CreateFresh(names[kind][i]);
        if (file)
        {
            // Marking needs the DELETE access that CreateFresh asks for.
            marked[kind] = EntryHandle::MarkForDeletion(file, 1);
            return file;
        }
    }
    return nullptr;
}

int CrashFiles::Finish(Kind kind, KernelHandle& file, int written, const wchar_t* path)
{
    LARGE_INTEGER size;
    const int whole = written && GetFileSizeEx(file.Get(), &size) && size.QuadPart > 0;
    // The mark has to come off while the handle is open; closing first would delete the finished
    // file.
    if (whole)
        EntryHandle::MarkForDeletion(file.Get(), 0);
    file.Close();
    if (!whole)
        Forget(kind, path);
    return whole;
}

void CrashFiles::Forget(Kind kind, const wchar_t* path)
{
    if (!marked[kind] && path)
        DeleteFileW(path);
}
