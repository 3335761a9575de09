#include <gtest/gtest.h>

#include <stdlib.h>
#include <string.h>
#include <string>
#include <vector>

#include "foundation/DynamicLibrary.h"
#include "foundation/OptionalApi.h"
#include "foundation/SecurityApi.h"
#include "support/TestSupport.h"

namespace
{
// Looks only at libraries the process has already loaded and adds no reference, so it does not
// disturb the load counts that some tests depend on. Null means that the library is not loaded or
// lacks the export.
FARPROC SystemExport(const wchar_t* library, const char* name)
{
    HMODULE module = GetModuleHandleW(library);
    return module ? GetProcAddress(module, name) : nullptr;
}

using support::RunningOnWine;
}

// DynamicLibrary -------------------------------------------------------------------

TEST(DynamicLibrary, MissingLibraryFailsAndKeepsErrorMode)
{
    // A mode set on purpose, so that a Load which changes the process's error mode and does not
    // put it back is noticed.
    const UINT knownMode = SEM_NOGPFAULTERRORBOX;
    UINT original = SetErrorMode(knownMode);

    DynamicLibrary library;
    EXPECT_EQ(0, library.Load(L"folvane-no-such-library-3c1d.dll"));
    EXPECT_EQ(0, library.IsLoaded());
    EXPECT_EQ(nullptr, library.Handle());
    EXPECT_EQ(0, library.Load(nullptr));

    // SetErrorMode returns the mode it replaces, so this one call reads what Load left behind and
    // restores the original.
    UINT after = SetErrorMode(original);
    EXPECT_EQ(knownMode, after);
}

TEST(DynamicLibrary, LoadsAndFindsExports)
{
    DynamicLibrary library;
    ASSERT_EQ(1, library.Load(L"kernel32.dll"));
    EXPECT_EQ(1, library.IsLoaded());
    EXPECT_EQ(GetModuleHandleW(L"kernel32.dll"), library.Handle());

    FARPROC found = library.GetProc("GetTickCount");
    EXPECT_NE(nullptr, found);
    EXPECT_EQ(SystemExport(L"kernel32.dll", "GetTickCount"), found);
    EXPECT_EQ(nullptr, library.GetProc("FolvaneNoSuchExport"));

    // The typed lookup must find the same address as the untyped one. The two function pointer
    // types differ, so they are compared as plain pointers.
    typedef DWORD(WINAPI * GetTickCountFunction)();
    GetTickCountFunction typed = library.GetFunction<GetTickCountFunction>("GetTickCount");
    ASSERT_NE(nullptr, typed);
    EXPECT_EQ(reinterpret_cast<void*>(found), reinterpret_cast<void*>(typed));

    EXPECT_EQ(1, library.Free());
    EXPECT_EQ(0, library.IsLoaded());
    EXPECT_EQ(1, library.Free());   // nothing held: still 1
}

TEST(DynamicLibrary, GetProcOnEmptyLibraryDoesNotCallTheSystem)
{
    DynamicLibrary library;
    // A marker that a failing system lookup would overwrite. Finding it unchanged shows that an
    // empty object answers by itself.
    SetLastError(0xdeadbeef);
    EXPECT_EQ(nullptr, library.GetProc("GetTickCount"));
    EXPECT_EQ(0xdeadbeefu, GetLastError());
}

TEST(DynamicLibrary, LoadReleasesThePreviousLibraryAndDestructorReleases)
{
    // A library that nothing else in the test process loads or keeps loaded,
    // under Wine too (where user32 brings msimg32 in), and that needs no more
    // than kernel32 itself.
    const wchar_t* unused = L"lz32.dll";
    // The checks below take a null module handle as proof of the release. That holds only if no
    // one else in the process has the library loaded.
    ASSERT_EQ(nullptr, GetModuleHandleW(unused)) << "lz32.dll is already loaded by the process";
    {
        DynamicLibrary library;
        ASSERT_EQ(1, library.Load(unused));
        EXPECT_NE(nullptr, GetModuleHandleW(unused));
        // Loading a second library gives up the first. That was its only reference, so lz32.dll
        // leaves the process.
        ASSERT_EQ(1, library.Load(L"kernel32.dll"));
        EXPECT_EQ(nullptr, GetModuleHandleW(unused));

        // Loaded once more, so that the end of the block tests the destructor's release.
        ASSERT_EQ(1, library.Load(unused));
        EXPECT_NE(nullptr, GetModuleHandleW(unused));
    }
    EXPECT_EQ(nullptr, GetModuleHandleW(unused));
}

// OptionalApi -------------------------------------------------------------------------

TEST(OptionalApi, LanguageAndProcessQueriesForwardRealResults)
{
    OptionalApi api;
    EXPECT_EQ(::GetUserDefaultUILanguage(), api.GetUserDefaultUILanguage());
    EXPECT_EQ(::GetSystemDefaultUILanguage(), api.GetSystemDefaultUILanguage());

    BOOL expectedWow64 = FALSE;
    ASSERT_TRUE(::IsWow64Process(GetCurrentProcess(), &expectedWow64));
    // Neither TRUE nor FALSE, so the comparison below fails if the wrapper does not write the
    // value.
    BOOL wow64 = 7;
    EXPECT_TRUE(api.IsWow64Process(GetCurrentProcess(), &wow64));
    EXPECT_EQ(expectedWow64, wow64);

    FILETIME creation = {}, exitTime = {}, kernel = {}, user = {};
    EXPECT_TRUE(api.GetProcessTimes(GetCurrentProcess(), &creation, &exitTime, &kernel, &user));
    EXPECT_TRUE(creation.dwLowDateTime != 0 || creation.dwHighDateTime != 0);
}

TEST(OptionalApi, IsWow64Process2ForwardsOrAnswersFalse)
{
    OptionalApi api;
    USHORT processMachine = 0x1234;
    USHORT nativeMachine = 0x5678;
    BOOL result = api.IsWow64Process2(GetCurrentProcess(), &processMachine, &nativeMachine);
    // The system itself decides which half of the test applies; an older one has no such export.
    if (!SystemExport(L"kernel32.dll", "IsWow64Process2"))
    {
        // The fixed answer: FALSE, out-parameters untouched.
        EXPECT_FALSE(result);
        EXPECT_EQ(0x1234, processMachine);
        EXPECT_EQ(0x5678, nativeMachine);
        return;
    }
    EXPECT_TRUE(result);
    BOOL wow64 = FALSE;
    ::IsWow64Process(GetCurrentProcess(), &wow64);
    // The first value names the machine only for a process under WOW64, which for a 32-bit x86
    // process is I386. For a native process it is UNKNOWN. The second value names the host and is
    // set in both cases.
    if (wow64)
        EXPECT_EQ(IMAGE_FILE_MACHINE_I386, processMachine);
    else
        EXPECT_EQ(IMAGE_FILE_MACHINE_UNKNOWN, processMachine);
    EXPECT_NE(IMAGE_FILE_MACHINE_UNKNOWN, nativeMachine);
}

TEST(OptionalApi, PathMatchingWithSpecs)
{
    struct Row
    {
        const wchar_t* file;
        const wchar_t* spec;
        BOOL matches;
    };
    // Patterns ignore case, so L"readme.MD" fits L"*.md", and a semicolon separates alternatives,
    // of which one match is enough.
    const Row rows[] = {
        {L"README.md", L"*.md", TRUE},   {L"readme.MD", L"*.md", TRUE},           {L"notes.txt", L"*.md", FALSE},
        {L"LICENSE", L"LICENSE*", TRUE}, {L"funding.yml", L"*.yml;*.yaml", TRUE},
    };
    OptionalApi api;
    for (size_t i = 0; i < sizeof(rows) / sizeof(rows[0]); ++i)
    {
        SCOPED_TRACE(i);
        // A BOOL may be any nonzero value for true, so it is brought to TRUE or FALSE before it is
        // compared.
        EXPECT_EQ(rows[i].matches, api.PathMatchSpecW(rows[i].file, rows[i].spec) ? TRUE : FALSE);
    }
}

TEST(OptionalApi, NtQuerySystemInformationReturnsTheSystemStatus)
{
    OptionalApi api;
    // One byte cannot hold the structure. The system's error status must come back unchanged and
    // not be turned into a general failure.
    BYTE small[1] = {};
    ULONG needed = 0;
    NTSTATUS status = api.NtQuerySystemInformation(SystemBasicInformation, small, sizeof(small), &needed);
    EXPECT_EQ(static_cast<NTSTATUS>(0xC0000004L), status);   // STATUS_INFO_LENGTH_MISMATCH

    SYSTEM_BASIC_INFORMATION basic = {};
    status = api.NtQuerySystemInformation(SystemBasicInformation, &basic, sizeof(basic), &needed);
    EXPECT_EQ(0, status);
    EXPECT_GT(basic.NumberOfProcessors, 0);
}

TEST(OptionalApi, WineVersionOnlyUnderWine)
{
    OptionalApi api;
    // Only Wine's ntdll exports this function, so its absence is the normal case on Windows.
    const char* version = api.wine_get_version();
    if (!RunningOnWine())
    {
        EXPECT_EQ(nullptr, version);   // the fixed answer on Windows
        return;
    }
    ASSERT_NE(nullptr, version);
    typedef const char*(__cdecl * WineGetVersion)();
    WineGetVersion direct =
        reinterpret_cast<WineGetVersion>(reinterpret_cast<void (*)()>(SystemExport(L"ntdll.dll", "wine_get_version")));
    EXPECT_STREQ(direct(), version);
    // A second call goes through the cached pointer.
    EXPECT_EQ(version, api.wine_get_version());
}

TEST(OptionalApi, CommonControlsFunctions)
{
    OptionalApi api;
    HICON icon = nullptr;
    HRESULT result = api.LoadIconMetric(nullptr, MAKEINTRESOURCEW(32512), LIM_SMALL, &icon);
    // comctl32 before version 6 has no LoadIconMetric: the fixed answer, icon untouched.
    HMODULE loaded = GetModuleHandleW(L"comctl32.dll");
    ASSERT_NE(nullptr, loaded);
    if (!GetProcAddress(loaded, "LoadIconMetric"))
    {
        EXPECT_EQ(E_FAIL, result);
        EXPECT_EQ(nullptr, icon);
    }
    else
    {
        EXPECT_EQ(S_OK, result);
        EXPECT_NE(nullptr, icon);
        // LoadIconMetric hands the icon over to the caller, who has to destroy it.
        if (icon)
            DestroyIcon(icon);
    }

    HDC dc = CreateCompatibleDC(nullptr);
    ASSERT_NE(nullptr, dc);
    // A new memory device context holds a bitmap of one pixel, so a larger one is selected to give
    // the text an area to be drawn in.
    HBITMAP bitmap = CreateCompatibleBitmap(dc, 64, 32);
    HGDIOBJ previous = SelectObject(dc, bitmap);
    RECT rect = {0, 0, 64, 32};
    int height = api.DrawShadowText(dc, L"Hi", 2, &rect, DT_LEFT | DT_TOP | DT_SINGLELINE, RGB(0, 0, 0),
                                    RGB(128, 128, 128), 1, 1);
    if (GetProcAddress(loaded, "DrawShadowText"))
        EXPECT_GT(height, 0);
    else
        EXPECT_EQ(0, height);
    // GDI does not delete a bitmap that is still selected into a device context, so the old one
    // goes back in first.
    SelectObject(dc, previous);
    DeleteObject(bitmap);
    DeleteDC(dc);
}

// SecurityApi ---------------------------------------------------------------------------

TEST(SecurityApi, CreatesSelfRelativeDescriptorFromSddl)
{
    SecurityApi api;
    // The text describes an access list with one entry, which allows everyone full access.
    PSECURITY_DESCRIPTOR descriptor = api.CreateSecurityDescriptor(L"D:(A;;GA;;;WD)");
    ASSERT_NE(nullptr, descriptor);
    EXPECT_TRUE(IsValidSecurityDescriptor(descriptor));
    EXPECT_GT(GetSecurityDescriptorLength(descriptor), 0u);
    SECURITY_DESCRIPTOR_CONTROL control = 0;
    DWORD revision = 0;
    ASSERT_TRUE(GetSecurityDescriptorControl(descriptor, &control, &revision));
    EXPECT_TRUE(control & SE_SELF_RELATIVE);
    EXPECT_TRUE(control & SE_DACL_PRESENT);
    // The descriptor is one self-relative block from the C heap, so a single free releases it with
    // everything inside.
    free(descriptor);

    // Text that does not parse and a null text both give null, and there is nothing to free.
    EXPECT_EQ(nullptr, api.CreateSecurityDescriptor(L"D:(this is not SDDL"));
    EXPECT_EQ(nullptr, api.CreateSecurityDescriptor(nullptr));
}

TEST(SecurityApi, AbsoluteDescriptorWithNullDacl)
{
    SecurityApi api;
    SECURITY_DESCRIPTOR descriptor;
    // Filled with junk, so that the descriptor is valid only if the initialisation really sets its
    // fields.
    memset(&descriptor, 0xCC, sizeof(descriptor));
    ASSERT_TRUE(api.InitializeSecurityDescriptor(&descriptor, SECURITY_DESCRIPTOR_REVISION));
    // An access list that is present but null gives everyone access, whereas an empty list would
    // give it to no one. The flag and the pointer must therefore both arrive as passed.
    ASSERT_TRUE(api.SetSecurityDescriptorDacl(&descriptor, TRUE, nullptr, FALSE));
    EXPECT_TRUE(IsValidSecurityDescriptor(&descriptor));
    // Each output starts as the opposite of what is expected, so none of the checks can pass
    // without a write.
    BOOL present = FALSE, defaulted = TRUE;
    PACL dacl = reinterpret_cast<PACL>(1);
    ASSERT_TRUE(GetSecurityDescriptorDacl(&descriptor, &present, &dacl, &defaulted));
    EXPECT_TRUE(present);
    EXPECT_EQ(nullptr, dacl);
    EXPECT_FALSE(defaulted);

    // Forwarded failures stay failures.
    EXPECT_FALSE(api.InitializeSecurityDescriptor(&descriptor, 99));
}

// Loading from the system folder ---------------------------------------------------

namespace
{
// The path keeps its last backslash, so callers append a file name directly.
std::wstring ProgramFolder()
{
    wchar_t path[MAX_PATH] = L"";
    GetModuleFileNameW(nullptr, path, MAX_PATH);
    wchar_t* slash = wcsrchr(path, L'\\');
    if (slash)
        slash[1] = 0;
    return path;
}

// Runs `program` with `arguments` and returns its exit code (-1 when it could
// not run or did not end within 60 s).
int RunAndWait(const std::wstring& program, const std::wstring& arguments)
{
    std::wstring commandLine = L"\"" + program + L"\" " + arguments;
    // CreateProcessW may write to the command line, so it needs a buffer of its own. The copied
    // range leaves out the terminating zero, which is added afterwards.
    std::vector<wchar_t> buffer(commandLine.begin(), commandLine.end());
    buffer.push_back(0);
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process = {};
    if (!CreateProcessW(program.c_str(), buffer.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                        &process))
        return -1;
    CloseHandle(process.hThread);
    // Stays -1 if the process does not end in time, so a timeout cannot be taken for one of the
    // probe's results, 0 or 1.
    DWORD code = static_cast<DWORD>(-1);
    if (WaitForSingleObject(process.hProcess, 60000) == WAIT_OBJECT_0)
        GetExitCodeProcess(process.hProcess, &code);
    else
        TerminateProcess(process.hProcess, 1);
    CloseHandle(process.hProcess);
    return static_cast<int>(code);
}
}   // namespace

TEST(DynamicLibrary, SystemLibraryPathIsTheSystemFolderAndTheName)
{
    wchar_t system[MAX_PATH] = L"";
    ASSERT_GT(GetSystemDirectoryW(system, MAX_PATH), 0u);
    wchar_t path[MAX_PATH] = L"";
    ASSERT_EQ(1, DynamicLibrary::SystemLibraryPath(L"wininet.dll", path, MAX_PATH));
    EXPECT_EQ(std::wstring(system) + L"\\wininet.dll", std::wstring(path));
    // Five characters cannot hold the path, and the call reports that with 0 and not with a
    // shortened path.
    EXPECT_EQ(0, DynamicLibrary::SystemLibraryPath(L"wininet.dll", path, 5));
}

TEST(DynamicLibrary, PlantedLibraryBesideTheProgramIsNotLoaded)
{
    const std::wstring built = ProgramFolder();
    const std::wstring folder = support::MakeTestFolder(L"planted");
    ASSERT_FALSE(folder.empty());
    const std::wstring probe = folder + L"\\LoadProbe.exe";
    ASSERT_TRUE(CopyFileW((built + L"LoadProbe.exe").c_str(), probe.c_str(), FALSE));
    // Wine prefers its own copy of a system library to one found beside the
    // program; Windows takes the one beside the program. Give the probe the
    // Windows order through Wine's per-program setting.
    const wchar_t* names[] = {L"wininet.dll", L"dbghelp.dll"};
    const wchar_t* wineKey = L"Software\\Wine\\AppDefaults\\LoadProbe.exe\\DllOverrides";
    if (RunningOnWine())
    {
        HKEY key = nullptr;
        ASSERT_EQ(ERROR_SUCCESS,
                  RegCreateKeyExW(HKEY_CURRENT_USER, wineKey, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key, nullptr));
        const wchar_t order[] = L"native,builtin";
        for (const wchar_t* value : {L"wininet", L"dbghelp"})
            RegSetValueExW(key, value, 0, REG_SZ, reinterpret_cast<const BYTE*>(order), sizeof(order));
        RegCloseKey(key);
    }
    for (const wchar_t* name : names)
    {
        SCOPED_TRACE(testing::Message() << "library " << name);
        ASSERT_TRUE(CopyFileW((built + L"planted\\" + name).c_str(), (folder + L"\\" + name).c_str(), FALSE));
        // The plant works: a bare load from that folder picks it up.
        EXPECT_EQ(1, RunAndWait(probe, std::wstring(L"bare ") + name));
        // The program's own loading takes the system's library.
        EXPECT_EQ(0, RunAndWait(probe, std::wstring(L"program ") + name));
        // So does a bare load, as system libraries make them, once the
        // process has restricted its search order.
        EXPECT_EQ(0, RunAndWait(probe, std::wstring(L"restricted ") + name));
    }
    if (RunningOnWine())
        RegDeleteTreeW(HKEY_CURRENT_USER, L"Software\\Wine\\AppDefaults\\LoadProbe.exe");
    support::RemoveTree(folder);
}
