// CountBenchmark: how much the counting pass of section 2 (WalkFolder with
// CountFile, as MainDialog::RefreshFiles runs it) costs compared with a bare
// FindFirstFileW/FindNextFileW walk of the same tree, and how much memory it
// takes for a small and a large tree.
//
// Usage: CountBenchmark.exe [FOLDER] [--files N] [--small N] [--rounds R]
//                           [--profile-rounds P]
//   FOLDER   the large agent tree (default C:\bench\versions); the small one
//            lies beside it in FOLDER-small. Missing trees are built first,
//            deterministically, so every run measures the same files.
//   --files  files of the large tree (default 60000)
//   --small  files of the small tree (default 10000)
//   --rounds measured rounds of bare walk and counting pass (default 5)
//   --profile-rounds  rounds of the cost breakdown (default 3, 0 = none)
//
// Each tree is measured in a child process of its own (started with
// --measure), so that its peak working set belongs to that tree alone.
// The memory counters come from K32GetProcessMemoryInfo in kernel32, or from
// GetProcessMemoryInfo in psapi.dll where kernel32 lacks it; both are looked
// up at run time, nothing extra is linked.
//
// This is a measuring tool, not a test: it asserts nothing.

#include <windows.h>
#include <psapi.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <wchar.h>

#include <algorithm>
#include <string>
#include <vector>

#include "app/NonEssentialFiles.h"
#include "foundation/FileSystem.h"
#include "foundation/OptionalApi.h"

namespace
{
const wchar_t DefaultFolder[] = L"C:\\bench\\versions";
const unsigned DefaultLargeFiles = 60000;
const unsigned DefaultSmallFiles = 10000;
// EnsureTree stores this in the marker beside each tree, and ReadMarker refuses a marker with
// another value. Without a new number, a changed generator would leave the old trees in use, and
// their planned counts would no longer describe what the code builds.
const unsigned TreeLayout = 1;   // bump when the generator changes
// Each TreeBuilder starts from this same value, so the large and the small tree begin with the
// same sequence of draws and differ in how far they follow it.
const unsigned long long Seed = 0x466F6C76616E65ULL;
// Size of the path buffer in characters, not bytes. Passes allocates it and BareWalk checks
// against it before it appends a folder name, so the two must use the same constant.
const size_t PathRoom = 32768;

// ---------------------------------------------------------------------------
// Small helpers

class Random
{
public:
    explicit Random(unsigned long long seed) : state(seed) {}
    unsigned Next()
    {
        // A linear congruential step. The unsigned 64-bit product wraps, which is the intended
        // modulus of 2^64.
        state = state * 6364136223846793005ULL + 1442695040888963407ULL;
        // The low bits of such a generator repeat after short periods, so the upper 31 bits are
        // used. The result lies between 0 and 2147483647.
        return static_cast<unsigned>(state >> 33);
    }
    // Gives 0 to n - 1. With n = 0 it returns 0 without dividing and without a draw, so the
    // sequence does not advance. Below(1) also returns 0 but does use up a draw.
    unsigned Below(unsigned n) { return n ? Next() % n : 0; }
    // Chance(15) holds for the draws 0 to 14 out of 0 to 99. It uses one draw whatever the
    // outcome, so adding or removing a call shifts everything generated after it.
    bool Chance(unsigned percent) { return Below(100) < percent; }

private:
    unsigned long long state;
};

// Milliseconds from the performance counter. The starting point has no meaning, so just the
// difference between two calls is of use.
double Now()
{
    // The counter's frequency is fixed while the system runs, so it is asked for on the first call
    // and kept.
    static LARGE_INTEGER frequency = {};
    if (!frequency.QuadPart)
        QueryPerformanceFrequency(&frequency);
    LARGE_INTEGER counter;
    QueryPerformanceCounter(&counter);
    // Multiplying in double keeps the fraction of a millisecond and cannot overflow, as a 64-bit
    // integer product might with a large counter.
    return static_cast<double>(counter.QuadPart) * 1000.0 / static_cast<double>(frequency.QuadPart);
}

// User and kernel time of this process, in ms. Under load from other
// processes this moves much less than the wall-clock time.
double CpuNow()
{
    FILETIME creation, exit, kernel, user;
    if (!GetProcessTimes(GetCurrentProcess(), &creation, &exit, &kernel, &user))
        return 0;
    // FILETIME comes as two 32-bit halves. The high one is widened before the shift, since
    // shifting a 32-bit value by 32 is undefined.
    const unsigned long long k = (static_cast<unsigned long long>(kernel.dwHighDateTime) << 32) | kernel.dwLowDateTime;
    const unsigned long long u = (static_cast<unsigned long long>(user.dwHighDateTime) << 32) | user.dwLowDateTime;
    // FILETIME counts units of 100 ns, so 10000 of them make a millisecond.
    return static_cast<double>(k + u) / 10000.0;
}

// Takes a copy, so the sort leaves the caller's values in the order of the rounds. {3, 1, 2} gives
// 2 and {4, 1, 3, 2} gives (2 + 3) / 2 = 2.5. No values give 0.
double Median(std::vector<double> values)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    const size_t middle = values.size() / 2;
    return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

// True for "." and ".." alone. A name such as ".github" fails at its second character and is
// walked like any other folder. Both walkers need this test, or they would descend into the same
// folder again and again.
bool IsDot(const wchar_t* name)
{
    return name[0] == L'.' && (name[1] == 0 || (name[1] == L'.' && name[2] == 0));
}

// ---------------------------------------------------------------------------
// Memory counters

struct Memory
{
    // The zeros stay in place when no memory function is found or the call fails, so a column of
    // zeros in the report means that nothing was read.
    unsigned long long workingSet = 0;
    unsigned long long peakWorkingSet = 0;
    unsigned long long privateBytes = 0;
    unsigned long long peakPrivateBytes = 0;
};

typedef BOOL(WINAPI* MemoryInfoFunction)(HANDLE, PPROCESS_MEMORY_COUNTERS, DWORD);

// Finds the function on the first call and returns the same answer afterwards, null included. The
// text put in source is a literal, so the caller may keep the pointer and must not free it.
MemoryInfoFunction MemoryInfo(const char** source)
{
    static MemoryInfoFunction function = nullptr;
    static const char* from = "none";
    // Kept apart from the function pointer, so that a search that found nothing is not repeated at
    // each reading.
    static bool looked = false;
    if (!looked)
    {
        looked = true;
        HMODULE kernel32 = GetModuleHandleW(L"kernel32.dll");
        if (kernel32)
            function = reinterpret_cast<MemoryInfoFunction>(
                reinterpret_cast<void*>(GetProcAddress(kernel32, "K32GetProcessMemoryInfo")));
        if (function)
            from = "kernel32!K32GetProcessMemoryInfo";
        else
        {
            // The library is not freed again, because the function pointer kept for later calls
            // leads into it.
            HMODULE psapi = LoadLibraryW(L"psapi.dll");
            if (psapi)
                function = reinterpret_cast<MemoryInfoFunction>(
                    reinterpret_cast<void*>(GetProcAddress(psapi, "GetProcessMemoryInfo")));
            if (function)
                from = "psapi!GetProcessMemoryInfo";
        }
    }
    if (source)
        *source = from;
    return function;
}

Memory ReadMemory()
{
    Memory memory;
    MemoryInfoFunction function = MemoryInfo(nullptr);
    PROCESS_MEMORY_COUNTERS counters;
    ZeroMemory(&counters, sizeof(counters));
    // The call reads cb to learn which size of structure it was given, so it must be set
    // beforehand.
    counters.cb = sizeof(counters);
    if (function && function(GetCurrentProcess(), &counters, sizeof(counters)))
    {
        memory.workingSet = counters.WorkingSetSize;
        memory.peakWorkingSet = counters.PeakWorkingSetSize;
        // PagefileUsage is the memory committed for the process, whether or not it is in RAM at
        // the moment. It can therefore move independently of the working set.
        memory.privateBytes = counters.PagefileUsage;
        memory.peakPrivateBytes = counters.PeakPagefileUsage;
    }
    return memory;
}

double KiB(unsigned long long bytes)
{
    return static_cast<double>(bytes) / 1024.0;
}

// ---------------------------------------------------------------------------
// The agent tree: version folders 1.x.y, each an installed Node.js
// application with its node_modules folder. Package folders nest a few levels
// deep, some are scoped (@scope\name), and carry the usual mix of code,
// licence, read-me, change log and CI files.

struct TreeStats
{
    // TreeBuilder::File raises this after a complete write, and Version compares it with its goal.
    // It runs on across all version folders of a tree.
    unsigned files = 0;
    // Counts the folders that Folder itself created. The root and its parents come from
    // MakeFolderPath and are left out, and a scope folder shared by several packages counts once.
    unsigned folders = 0;
    unsigned planned = 0;   // files the generator meant as non-essential
    unsigned long long bytes = 0;
};

// Names are drawn by position, so reordering, adding or removing an entry changes the generated
// tree and calls for a new TreeLayout. The same holds for the lists below.
const wchar_t* const Syllables[] = {
    L"ac",    L"orn",   L"lo",    L"dash",  L"ex",     L"press",  L"bo",     L"dy",    L"par",   L"ser",  L"de",
    L"bug",   L"chalk", L"yar",   L"gs",    L"glob",   L"mini",   L"match",  L"rim",   L"raf",   L"sem",  L"ver",
    L"uu",    L"id",    L"mime",  L"qs",    L"ws",     L"safe",   L"buf",    L"fer",   L"in",    L"her",  L"its",
    L"once",  L"wrap",  L"py",    L"path",  L"is",     L"type",   L"arr",    L"obj",   L"util",  L"core", L"js",
    L"ansi",  L"regex", L"strip", L"color", L"con",    L"vert",   L"esc",    L"ape",   L"has",   L"flag", L"sup",
    L"ports", L"mkdir", L"tar",   L"zlib",  L"stream", L"http",   L"proxy",  L"agent", L"socks", L"tls",  L"node",
    L"fetch", L"form",  L"data",  L"async", L"retry",  L"bounce", L"events", L"sig",   L"exit",  L"cli",
};
const wchar_t* const Scopes[] = {
    L"@babel", L"@types",         L"@npmcli",  L"@isaacs",    L"@sindresorhus", L"@tootallnate",
    L"@pkgjs", L"@humanwhocodes", L"@nodelib", L"@szmarczak", L"@gar",          L"@colors",
};
const wchar_t* const ModuleNames[] = {
    L"index",     L"utils",  L"parse",   L"format", L"stringify", L"core",    L"main",     L"helpers",
    L"constants", L"errors", L"stream",  L"client", L"server",    L"request", L"response", L"compat",
    L"polyfill",  L"types",  L"options", L"legacy", L"cache",     L"queue",   L"events",   L"buffer",
};
const wchar_t* const AgentModules[] = {
    L"actions", L"triggers", L"providers", L"reports", L"transports",
    L"plugins", L"system",   L"conf",      L"utils",   L"updater",
};

// The array is taken by reference so that the compiler supplies its length N, and a list can grow
// without a second number to keep in step.
template <size_t N> const wchar_t* Pick(Random& random, const wchar_t* const (&list)[N])
{
    return list[random.Below(static_cast<unsigned>(N))];
}

// Builds one tree and is then finished: the random sequence, the counts and the failure flag run
// through its whole life. Version fills a version folder, Package adds packages to it and calls
// itself for nested ones, and both write through Folder and File, where counting and error
// handling sit.
class TreeBuilder
{
public:
    TreeBuilder() : random(Seed), failed(false)
    {
        static const char text[] = "'use strict';\nmodule.exports = function (options) {\n  options = options || {};\n"
                                   "  return Object.keys(options).reduce(function (all, key) {\n"
                                   "    all[key] = String(options[key]);\n    return all;\n  }, {});\n};\n";
        // Leaves out the terminating null, so the text repeats in content without zero bytes
        // between the copies.
        const size_t length = sizeof(text) - 1;
        for (size_t i = 0; i < sizeof(content); ++i)
            content[i] = text[i % length];
    }

    // Builds the tree with at least `target` files below `root`.
    bool Build(const std::wstring& root, unsigned target)
    {
        static const wchar_t* const versions[] = {
            L"1.9.4", L"1.10.0", L"1.10.2", L"1.11.1", L"1.11.3", L"1.12.0",
        };
        const unsigned count = sizeof(versions) / sizeof(versions[0]);
        // The root is made separately because its parent folders may be missing too, while
        // CreateDirectoryW makes one level at a time.
        if (!MakeFolderPath(root))
            return false;
        // Each version gets a running total to reach, not a share of its own. For 10000 files,
        // 10000 / 6 = 1666, so the goals are 1666, 3332, 4998, 6664, 8330 and, with the remainder
        // of 4 added to the last, 10000.
        for (unsigned i = 0; i < count && !failed; ++i)
            Version(root + L"\\" + versions[i], target / count * (i + 1) + (i + 1 == count ? target % count : 0));
        return !failed;
    }

    const TreeStats& Stats() const { return stats; }

private:
    bool MakeFolderPath(const std::wstring& path)
    {
        // Starts behind a drive prefix such as "C:\", which cannot be created. For
        // "C:\bench\versions" the loop stops at 8 to make "C:\bench" and at 17, the end of the
        // text, to make the whole path.
        for (size_t at = 3; at <= path.size(); ++at)
        {
            // The end must be tested first, so that the last part is created even though no
            // backslash follows it.
            if (at == path.size() || path[at] == L'\\')
            {
                const std::wstring part = path.substr(0, at);
                if (!CreateDirectoryW(part.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS)
                    return false;
            }
        }
        return true;
    }

    // True when the folder exists afterwards, whether it was made now or before. Any other error
    // sets failed, which ends the build.
    bool Folder(const std::wstring& path)
    {
        if (CreateDirectoryW(path.c_str(), nullptr))
        {
            ++stats.folders;
            return true;
        }
        // Expected for scopes: the second package below "@babel" finds that folder already there.
        if (GetLastError() == ERROR_ALREADY_EXISTS)
            return true;
        fprintf(stderr, "cannot create %ls (error %lu)\n", path.c_str(), GetLastError());
        failed = true;
        return false;
    }

    // Writes the first size bytes of content, at most 1024. After an earlier failure it does
    // nothing, so callers can issue a series of files without testing each. A name given twice in
    // one folder would be overwritten but counted twice, so callers must keep names distinct.
    void File(const std::wstring& folder, const std::wstring& name, bool nonEssential, unsigned size)
    {
        if (failed)
            return;
        const std::wstring path = folder + L"\\" + name;
        if (size > sizeof(content))
            size = sizeof(content);
        HANDLE file =
            CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
        DWORD written = 0;
        if (file == INVALID_HANDLE_VALUE || !WriteFile(file, content, size, &written, nullptr) || written != size)
        {
            // The error is printed before CloseHandle, which could replace the thread's last
            // error.
            fprintf(stderr, "cannot write %ls (error %lu)\n", path.c_str(), GetLastError());
            if (file != INVALID_HANDLE_VALUE)
                CloseHandle(file);
            failed = true;
            return;
        }
        CloseHandle(file);
        ++stats.files;
        stats.bytes += size;
        // nonEssential is the generator's own expectation. PrintSummary compares the total with
        // the matches that CountFile reported, so each flag has to agree with the matching rule
        // for the file's name and folder.
        if (nonEssential)
            ++stats.planned;
        if (stats.files % 10000 == 0)
            printf("  ... %u files\n", stats.files);
    }

    // Both ends are included: Size(1000, 1024) adds 0 to 24 to 1000. high must not be below low,
    // since the difference is unsigned.
    unsigned Size(unsigned low, unsigned high) { return low + random.Below(high - low + 1); }

    // `count` distinct names of a list, starting at a random place.
    template <size_t N>
    void Modules(const std::wstring& folder, const wchar_t* const (&list)[N], unsigned count, const wchar_t* extension,
                 bool nonEssential = false)
    {
        // With more than N files the index would wrap to names already used, and those files would
        // be overwritten.
        if (count > N)
            count = static_cast<unsigned>(N);
        // Taking neighbours from a random start gives distinct names with a single draw. With the
        // 24 module names, start 22 and count 4 give the positions 22, 23, 0 and 1: events,
        // buffer, index and utils.
        const unsigned start = random.Below(static_cast<unsigned>(N));
        for (unsigned i = 0; i < count; ++i)
            File(folder, std::wstring(list[(start + i) % N]) + extension, nonEssential, Size(60, 1000));
    }

    // Joins one to three syllables. The choice of dashes is made once for the whole name, giving
    // "lo-dash" or "lodash", and is drawn even for a single syllable, where it has no effect.
    std::wstring PackageName()
    {
        std::wstring name = Pick(random, Syllables);
        const unsigned parts = random.Below(3);
        const bool dashed = random.Chance(50);
        for (unsigned i = 0; i < parts; ++i)
        {
            if (dashed)
                name += L'-';
            name += Pick(random, Syllables);
        }
        return name;
    }

    // DOS device names cannot name a file or folder.
    static bool IsDeviceName(const std::wstring& name)
    {
        static const wchar_t* const devices[] = {L"con", L"prn", L"aux", L"nul"};
        for (const wchar_t* device : devices)
            if (_wcsicmp(name.c_str(), device) == 0)
                return true;
        // The numbered devices are a three-letter prefix and one digit. The length test comes
        // first, so name[3] exists when it is read.
        return name.size() == 4 && (_wcsnicmp(name.c_str(), L"com", 3) == 0 || _wcsnicmp(name.c_str(), L"lpt", 3) == 0)
            && name[3] >= L'0' && name[3] <= L'9';
    }

    // Adds one package below modules, which must exist. used lists the names already taken in that
    // folder. Nested packages go one depth further, and depth 3 is the deepest.
    void Package(const std::wstring& modules, std::vector<std::wstring>& used, int depth)
    {
        std::wstring name;
        for (;;)
        {
            name = PackageName();
            // Tested before a scope is put in front. Afterwards the name would read "@babel\con",
            // which the comparison would miss although its last part is still a device name.
            if (IsDeviceName(name))
                continue;
            if (random.Chance(15))
                name = std::wstring(Pick(random, Scopes)) + L"\\" + name;
            // A name that is already taken is thrown away and drawn anew. Reusing it would write
            // into the earlier package's folder and count those files twice.
            if (std::find(used.begin(), used.end(), name) == used.end())
                break;
        }
        used.push_back(name);
        const size_t slash = name.find(L'\\');
        // CreateDirectoryW does not make missing parents, so the scope folder has to come before
        // the package folder inside it.
        if (slash != std::wstring::npos && !Folder(modules + L"\\" + name.substr(0, slash)))
            return;
        const std::wstring folder = modules + L"\\" + name;
        if (!Folder(folder))
            return;
        // The name without its scope: "@babel\lodash" gives "lodash". The files in dist and bin
        // are named after it, where a backslash would point into another folder.
        const std::wstring bare = slash == std::wstring::npos ? name : name.substr(slash + 1);

        File(folder, L"package.json", false, Size(300, 1024));
        if (random.Chance(90))
            File(folder, L"index.js", false, Size(40, 900));

        // One draw decides between alternatives, so a package has at most one licence file: 70
        // percent LICENSE, 8 LICENSE.md, 6 LICENSE.txt, 4 lower-case license, and 12 none. A
        // single choice also avoids writing LICENSE and license, which are the same file to
        // Windows.
        const unsigned licence = random.Below(100);
        if (licence < 70)
            File(folder, L"LICENSE", true, Size(1000, 1024));
        else if (licence < 78)
            File(folder, L"LICENSE.md", true, Size(1000, 1024));
        else if (licence < 84)
            File(folder, L"LICENSE.txt", false, Size(1000, 1024));
        else if (licence < 88)
            File(folder, L"license", true, Size(1000, 1024));

        // As with the licence, one draw and at most one file: 80 percent README.md, 5 readme.md, 3
        // Readme.markdown, 2 README and 10 none.
        const unsigned readme = random.Below(100);
        if (readme < 80)
            File(folder, L"README.md", true, Size(200, 1024));
        else if (readme < 85)
            File(folder, L"readme.md", true, Size(200, 1024));
        else if (readme < 88)
            File(folder, L"Readme.markdown", false, Size(200, 1024));
        else if (readme < 90)
            File(folder, L"README", true, Size(200, 1024));

        // From here each file has a draw of its own, so one package may carry several of them or
        // none.
        if (random.Chance(35))
            File(folder, L"CHANGELOG.md", true, Size(200, 1024));
        if (random.Chance(5))
            File(folder, L"HISTORY.md", true, Size(200, 1024));
        if (random.Chance(4))
            File(folder, L"AUTHORS", true, Size(40, 300));
        if (random.Chance(5))
            File(folder, L"CONTRIBUTING.md", true, Size(200, 1024));
        if (random.Chance(3))
            File(folder, L"SECURITY.md", true, Size(100, 600));
        if (random.Chance(30))
            File(folder, L"index.d.ts", false, Size(100, 1024));
        if (random.Chance(15))
            File(folder, L".npmignore", false, Size(10, 80));
        if (random.Chance(10))
            File(folder, L".editorconfig", false, Size(40, 200));
        if (random.Chance(8))
            File(folder, L".travis.yml", false, Size(40, 300));
        if (random.Chance(8))
            File(folder, L".eslintrc.yml", false, Size(40, 300));
        if (random.Chance(2))
            File(folder, L"FUNDING.yml", true, Size(20, 80));

        // One package in ten draws 0 and gets no lib folder. The others get one to nine modules in
        // it.
        const unsigned libraries = random.Below(10);
        if (libraries)
        {
            const std::wstring lib = folder + L"\\lib";
            if (Folder(lib))
            {
                Modules(lib, ModuleNames, libraries, L".js");
                if (random.Chance(20))
                {
                    const std::wstring internal = lib + L"\\internal";
                    if (Folder(internal))
                        Modules(internal, ModuleNames, 1 + random.Below(4), L".js");
                }
            }
        }
        if (random.Chance(10))
        {
            const std::wstring dist = folder + L"\\dist";
            if (Folder(dist))
            {
                File(dist, bare + L".js", false, Size(300, 1024));
                File(dist, bare + L".min.js", false, Size(200, 1024));
                File(dist, bare + L".min.js.map", false, Size(200, 1024));
            }
        }
        if (random.Chance(8))
        {
            const std::wstring test = folder + L"\\test";
            if (Folder(test))
            {
                Modules(test, ModuleNames, 1 + random.Below(5), L".test.js");
                if (random.Chance(30))
                {
                    const std::wstring fixtures = test + L"\\fixtures";
                    if (Folder(fixtures))
                        File(fixtures, L"data.yml", false, Size(40, 300));
                }
            }
        }
        if (random.Chance(5))
        {
            const std::wstring docs = folder + L"\\docs";
            if (Folder(docs))
                Modules(docs, ModuleNames, 1 + random.Below(4), L".md", true);
        }
        if (random.Chance(15))
        {
            const std::wstring github = folder + L"\\.github";
            const std::wstring workflows = github + L"\\workflows";
            // The parent must be made first, and the order of the two calls sees to that. If
            // .github fails, workflows is not tried.
            if (Folder(github) && Folder(workflows))
            {
                File(workflows, L"ci.yml", true, Size(200, 900));
                if (random.Chance(40))
                    File(workflows, L"release.yml", true, Size(200, 900));
                if (random.Chance(50))
                    File(github, L"FUNDING.yml", true, Size(20, 80));
                if (random.Chance(30))
                    File(github, L"dependabot.yml", true, Size(60, 200));
            }
        }
        if (random.Chance(5))
        {
            const std::wstring bin = folder + L"\\bin";
            if (Folder(bin))
            {
                File(bin, bare, false, Size(100, 500));
                File(bin, bare + L".js", false, Size(100, 500));
            }
        }

        static const unsigned nestChance[] = {25, 15, 8};
        // The depth is tested before it indexes the three chances, so packages at depth 3 neither
        // read past the array nor use a draw.
        if (depth < 3 && random.Chance(nestChance[depth]))
        {
            const std::wstring nested = folder + L"\\node_modules";
            if (Folder(nested))
            {
                // Names must differ within one node_modules folder, not across the tree, so each
                // nested folder starts its own list.
                std::vector<std::wstring> nestedUsed;
                const unsigned count = 1 + random.Below(4);
                for (unsigned i = 0; i < count && !failed; ++i)
                    Package(nested, nestedUsed, depth + 1);
            }
        }
    }

    // Writes the application's fixed files and then adds packages until the whole tree holds
    // filesAtEnd files. The fixed part is written even if the total is already there, so a very
    // small target is exceeded.
    void Version(const std::wstring& folder, unsigned filesAtEnd)
    {
        if (!Folder(folder))
            return;
        File(folder, L"package.json", false, 900);
        File(folder, L"index.js", false, 400);
        File(folder, L"README.md", true, 1024);
        File(folder, L"LICENSE", true, 1024);
        File(folder, L"CHANGELOG.md", true, 1024);
        const std::wstring bin = folder + L"\\bin";
        if (Folder(bin))
        {
            File(bin, L"prey", false, 300);
            File(bin, L"prey.cmd", false, 200);
        }
        const std::wstring lib = folder + L"\\lib";
        const std::wstring agent = lib + L"\\agent";
        if (Folder(lib) && Folder(agent))
        {
            for (const wchar_t* part : AgentModules)
            {
                const std::wstring sub = agent + L"\\" + part;
                if (Folder(sub))
                    Modules(sub, ModuleNames, 2 + random.Below(8), L".js");
            }
        }
        const std::wstring modules = folder + L"\\node_modules";
        if (!Folder(modules))
            return;
        std::vector<std::wstring> used;
        // The count is looked at between packages, so the last one may carry it past the goal. The
        // next version's goal is again a total for the tree, so the excess is absorbed there and
        // does not add up over the versions.
        while (stats.files < filesAtEnd && !failed)
            Package(modules, used, 0);
    }

    Random random;
    TreeStats stats;
    // Once set it stays set. File then writes nothing, the package loops stop and Build returns
    // false, so no marker is written for a partial tree.
    bool failed;
    // Its size is also the upper limit of a file: File cuts larger requests down to it.
    char content[1024];
};

// The marker lies beside the tree, as in "C:\bench\versions.ready", so that the walks being
// measured do not meet it.
std::wstring MarkerPath(const std::wstring& root)
{
    return root + L".ready";
}

// True when the marker describes this layout and this target. stats is filled as the fields are
// read, so after a false result it may hold another tree's numbers and must not be used.
bool ReadMarker(const std::wstring& root, unsigned target, TreeStats& stats)
{
    FILE* file = _wfopen(MarkerPath(root).c_str(), L"rb");
    if (!file)
        return false;
    unsigned layout = 0;
    unsigned markedTarget = 0;
    const int fields = fscanf(file, "CountBenchmark tree layout=%u target=%u files=%u folders=%u planned=%u bytes=%llu",
                              &layout, &markedTarget, &stats.files, &stats.folders, &stats.planned, &stats.bytes);
    fclose(file);
    // All six fields must have been read. A marker for 10000 files does not serve a request for
    // 60000, even though the layout is the same.
    return fields == 6 && layout == TreeLayout && markedTarget == target;
}

// Called after a build that succeeded. A build that was interrupted therefore leaves a folder
// without a marker, which the next run takes down and builds again.
bool WriteMarker(const std::wstring& root, unsigned target, const TreeStats& stats)
{
    FILE* file = _wfopen(MarkerPath(root).c_str(), L"wb");
    if (!file)
        return false;
    fprintf(file, "CountBenchmark tree layout=%u target=%u files=%u folders=%u planned=%u bytes=%llu\n", TreeLayout,
            target, stats.files, stats.folders, stats.planned, stats.bytes);
    fclose(file);
    return true;
}

bool EnsureTree(const std::wstring& root, unsigned target, TreeStats& stats)
{
    if (ReadMarker(root, target, stats))
    {
        printf("tree %ls: present (%u files, %u folders)\n", root.c_str(), stats.files, stats.folders);
        return true;
    }
    if (GetFileAttributesW(root.c_str()) != INVALID_FILE_ATTRIBUTES)
    {
        printf("tree %ls: removing an older or unfinished tree\n", root.c_str());
        // The marker goes first. If the removal stops halfway, a later run with the marker's own
        // target would otherwise take the remains for a complete tree.
        DeleteFileW(MarkerPath(root).c_str());
        if (!DeleteFolderTree(root.c_str(), 1, 0))
        {
            fprintf(stderr, "cannot remove %ls (error %lu)\n", root.c_str(), GetLastError());
            return false;
        }
    }
    printf("tree %ls: building %u files\n", root.c_str(), target);
    const double start = Now();
    TreeBuilder builder;
    if (!builder.Build(root, target))
        return false;
    stats = builder.Stats();
    printf("tree %ls: built %u files, %u folders, %llu bytes in %.1f s\n", root.c_str(), stats.files, stats.folders,
           stats.bytes, (Now() - start) / 1000.0);
    // The stored counts are how a later run knows the number of planned files without building the
    // tree again.
    return WriteMarker(root, target, stats);
}

// ---------------------------------------------------------------------------
// The passes

struct BareCounts
{
    // Everything the search returns, with "." and "..", so it is larger than files plus folders.
    // The times per entry are divided by this number.
    unsigned long long entries = 0;
    unsigned long long files = 0;
    unsigned long long folders = 0;
};

// Depth-first walk with FindFirstFileW/FindNextFileW only. `path` holds the
// folder with its trailing backslash (`length` characters); it descends into
// real folders, not into "." and ".." or links. With `scan`, CountFile runs
// for every entry, with the folder text as WalkFolder would pass it.
void BareWalk(wchar_t* path, size_t length, BareCounts& counts, FileScan* scan)
{
    // The pattern is written into the shared buffer behind the folder, which saves a string for
    // each folder. It needs four characters, and the length test before each descent reserves
    // them.
    wcscpy(path + length, L"*.*");
    // Each level of the recursion has its own entry and search handle, which stay in use while the
    // subfolders are walked.
    WIN32_FIND_DATAW entry;
    HANDLE search = FindFirstFileW(path, &entry);
    // Cuts the pattern off again, since CountFile is to receive the folder text alone.
    path[length] = 0;
    // A folder that cannot be opened adds no entries, and the walk goes on with its siblings.
    if (search == INVALID_HANDLE_VALUE)
        return;
    do
    {
        ++counts.entries;
        if (scan)
            CountFile(path, &entry, scan);
        if (!(entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
        {
            ++counts.files;
            continue;
        }
        if (IsDot(entry.cFileName) || (entry.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT))
            continue;
        ++counts.folders;
        const size_t nameLength = wcslen(entry.cFileName);
        // The 5 covers the backslash, the three characters of "*.*" and the terminating null. A
        // folder that would not fit has been counted but is not entered.
        if (length + nameLength + 5 >= PathRoom)
            continue;
        memcpy(path + length, entry.cFileName, nameLength * sizeof(wchar_t));
        path[length + nameLength] = L'\\';
        path[length + nameLength + 1] = 0;
        BareWalk(path, length + nameLength + 1, counts, scan);
        // The call below left the subfolder's name in the buffer. Without the cut, CountFile would
        // be given the wrong folder for the remaining entries.
        path[length] = 0;
    } while (FindNextFileW(search, &entry));
    FindClose(search);
}

int NoOp(const wchar_t*, const WIN32_FIND_DATAW*, void*)
{
    return 0;
}

enum Kind
{
    Bare,             // FindFirstFileW/FindNextFileW only
    Counting,         // WalkFolder + CountFile, as RefreshFiles runs it
    WalkNoCallback,   // WalkFolder without callback: its own machinery only
    WalkNoOp,         // WalkFolder with a callback that does nothing
    BareCountFile,    // the bare walk calling CountFile itself
};

const char* KindName(Kind kind)
{
    switch (kind)
    {
    case Bare:
        return "bare walk";
    case Counting:
        return "counting pass";
    case WalkNoCallback:
        return "WalkFolder, no callback";
    case WalkNoOp:
        return "WalkFolder, no-op callback";
    case BareCountFile:
        return "bare walk + CountFile";
    }
    return "?";
}

struct PassResult
{
    // ms is wall-clock time and cpuMs the processor time of the whole process for the same pass.
    double ms = 0;
    double cpuMs = 0;
    // Filled by the two bare passes. The WalkFolder passes leave it at zero, so Measure takes its
    // entry counts from a bare result.
    BareCounts counts;
    // Filled by Counting and BareCountFile, the passes that call CountFile.
    FileScan scan;
};

class Passes
{
public:
    // The path buffer is allocated once and reused by each pass, so that its 64 KiB do not enter
    // the measured times.
    explicit Passes(const std::wstring& folder) : root(folder + L"\\"), path(PathRoom) {}

    PassResult Run(Kind kind)
    {
        PassResult result;
        // Processor time is read outside the wall-clock pair, at the start as well as at the end,
        // so the wall time does not include the calls to CpuNow.
        const double cpuStart = CpuNow();
        const double start = Now();
        switch (kind)
        {
        case Bare:
        case BareCountFile:
            // Each bare pass starts from the root again, whatever text the pass before left in the
            // buffer.
            wcscpy(path.data(), root.c_str());
            BareWalk(path.data(), root.size(), result.counts, kind == BareCountFile ? &result.scan : nullptr);
            break;
        case Counting:
            WalkFolder(root.c_str(), L"*.*", CountFile, &result.scan);
            break;
        case WalkNoCallback:
            WalkFolder(root.c_str(), L"*.*", nullptr, nullptr);
            break;
        case WalkNoOp:
            WalkFolder(root.c_str(), L"*.*", NoOp, nullptr);
            break;
        }
        result.ms = Now() - start;
        result.cpuMs = CpuNow() - cpuStart;
        return result;
    }

    const std::wstring& Root() const { return root; }

private:
    std::wstring root;   // as RefreshFiles builds it: the folder and "\"
    std::vector<wchar_t> path;
};

// Every entry of the tree, for the per-call costs.
struct Collected
{
    // Holds "." and ".." of each folder as well, so the filter is timed on the same kind of paths
    // as the bare walk's entries.
    std::vector<std::wstring> fullPaths;
    // The folder is kept as an index into folders, so its text is stored once however many files
    // it has.
    std::vector<std::pair<size_t, std::wstring>> files;   // folder index, name
    std::vector<std::wstring> folders;
};

// folder must end in a backslash, since names are appended to it directly. Nothing here is timed,
// so clear strings are preferred to the shared buffer of BareWalk.
void Collect(const std::wstring& folder, Collected& out)
{
    // Taken before the push, so it is the position that this folder is about to get.
    const size_t index = out.folders.size();
    out.folders.push_back(folder);
    WIN32_FIND_DATAW entry;
    HANDLE search = FindFirstFileW((folder + L"*.*").c_str(), &entry);
    if (search == INVALID_HANDLE_VALUE)
        return;
    // Subfolders are remembered and visited after the search is closed, so one search handle is
    // open at a time, at the price of holding the names.
    std::vector<std::wstring> subfolders;
    do
    {
        out.fullPaths.push_back(folder + entry.cFileName);
        if (!(entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
            out.files.push_back(std::make_pair(index, std::wstring(entry.cFileName)));
        else if (!IsDot(entry.cFileName) && !(entry.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT))
            subfolders.push_back(folder + entry.cFileName + L"\\");
    } while (FindNextFileW(search, &entry));
    FindClose(search);
    for (const std::wstring& sub : subfolders)
        Collect(sub, out);
}

// ---------------------------------------------------------------------------
// One tree, measured in this process

int Measure(const std::wstring& folder, unsigned rounds, unsigned profileRounds)
{
    const char* memorySource = nullptr;
    // Called for its side effect as well: if psapi.dll has to be loaded, that happens before the
    // first reading and is not charged to a pass.
    MemoryInfo(&memorySource);
    const Memory start = ReadMemory();

    Passes passes(folder);
    printf("measuring %ls (root passed to WalkFolder: %ls)\n", folder.c_str(), passes.Root().c_str());
    printf("memory counters from %s\n", memorySource);

    // One warm-up of each, with the peak working set read after each.
    const PassResult warmBare = passes.Run(Bare);
    // A peak can only rise, so the order matters: the bare walk runs first, and what the counting
    // pass adds to the peak shows as the difference between the next reading and this one.
    const Memory afterBare = ReadMemory();
    const PassResult warmCount = passes.Run(Counting);
    const Memory afterCount = ReadMemory();
    printf("warm-up: bare walk %.1f ms, counting pass %.1f ms\n", warmBare.ms, warmCount.ms);
    // Any folder below a drive's root lists "." and ".." even when nothing is in it, so zero
    // entries there mean that the search could not be opened. Stopping here also spares the later
    // code a division by zero entries.
    if (!warmBare.counts.entries)
    {
        printf("the tree is empty or missing\n");
        return 1;
    }

    std::vector<double> bareTimes;
    std::vector<double> countTimes;
    std::vector<double> ratios;
    std::vector<double> bareCpu;
    std::vector<double> countCpu;
    PassResult bare = warmBare;
    PassResult count = warmCount;
    for (unsigned round = 1; round <= rounds; ++round)
    {
        // The order alternates, so neither pass always runs on a warmer cache.
        if (round % 2)
        {
            bare = passes.Run(Bare);
            count = passes.Run(Counting);
        }
        else
        {
            count = passes.Run(Counting);
            bare = passes.Run(Bare);
        }
        bareTimes.push_back(bare.ms);
        countTimes.push_back(count.ms);
        // The two passes of a round run back to back and share the machine's load at that time, so
        // their ratio is steadier than the single times.
        ratios.push_back(count.ms / bare.ms);
        bareCpu.push_back(bare.cpuMs);
        countCpu.push_back(count.cpuMs);
        printf("round %u: bare walk %9.1f ms (cpu %7.1f)   counting pass %9.1f ms (cpu %7.1f)   ratio %.3f\n", round,
               bare.ms, bare.cpuMs, count.ms, count.cpuMs, count.ms / bare.ms);
    }
    const Memory afterRounds = ReadMemory();
    const double bareMedian = Median(bareTimes);
    const double countMedian = Median(countTimes);
    // This can differ from the median of the round ratios. With bare walks of 100, 200 and 100 ms
    // and counting passes of 110, 204 and 104 ms, the medians 110 and 100 give 1.10, while the
    // ratios 1.10, 1.02 and 1.04 have the median 1.04. Both are reported.
    const double ratio = countMedian / bareMedian;

    printf("entries %llu (files %llu, folders %llu, with \".\" and \"..\" of every level)\n", bare.counts.entries,
           bare.counts.files, bare.counts.folders);
    printf("matches %u, total size %u bytes\n", count.scan.count, count.scan.totalSize);
    // min_element on an empty list would give an iterator that must not be read. wmain raises
    // rounds to at least 1, so there is a time to find.
    const double bareMin = *std::min_element(bareTimes.begin(), bareTimes.end());
    const double countMin = *std::min_element(countTimes.begin(), countTimes.end());
    printf("median: bare walk %.1f ms (%.2f us an entry), counting pass %.1f ms, ratio %.3f "
           "(median of the round ratios %.3f)\n",
           bareMedian, bareMedian * 1000.0 / static_cast<double>(bare.counts.entries), countMedian, ratio,
           Median(ratios));
    printf("fastest: bare walk %.1f ms, counting pass %.1f ms, ratio %.3f\n", bareMin, countMin, countMin / bareMin);
    const double bareCpuMedian = Median(bareCpu);
    const double countCpuMedian = Median(countCpu);
    // Process times advance in coarse steps, so a pass over a small tree can read as 0 ms. The
    // ratio is then printed as 0 instead of dividing by zero.
    printf("process cpu time (user + kernel, median): bare walk %.1f ms, counting pass %.1f ms, ratio %.3f\n",
           bareCpuMedian, countCpuMedian, bareCpuMedian > 0 ? countCpuMedian / bareCpuMedian : 0.0);
    printf("memory (KiB)           working set   peak working set   private   peak private\n");
    printf("  at start              %10.0f   %16.0f   %7.0f   %12.0f\n", KiB(start.workingSet),
           KiB(start.peakWorkingSet), KiB(start.privateBytes), KiB(start.peakPrivateBytes));
    printf("  after bare warm-up    %10.0f   %16.0f   %7.0f   %12.0f\n", KiB(afterBare.workingSet),
           KiB(afterBare.peakWorkingSet), KiB(afterBare.privateBytes), KiB(afterBare.peakPrivateBytes));
    printf("  after count warm-up   %10.0f   %16.0f   %7.0f   %12.0f\n", KiB(afterCount.workingSet),
           KiB(afterCount.peakWorkingSet), KiB(afterCount.privateBytes), KiB(afterCount.peakPrivateBytes));
    printf("  after the rounds      %10.0f   %16.0f   %7.0f   %12.0f\n", KiB(afterRounds.workingSet),
           KiB(afterRounds.peakWorkingSet), KiB(afterRounds.privateBytes), KiB(afterRounds.peakPrivateBytes));

    // Where the time goes: the walk's own machinery, the filter test and the
    // matching rule, each as a pass of its own, then per call.
    double noCallbackMedian = 0;
    // These values stay zero when the profile is switched off. The RESULT line still carries their
    // keys, and PrintSummary leaves the breakdown out when pbare is 0.
    double noOpMedian = 0;
    double bareCountMedian = 0;
    double profileBareMedian = 0;
    double profileCountMedian = 0;
    double matchNs = 0;
    double ruleNs = 0;
    double countFileNs = 0;
    double profileCpu[5] = {};
    double emptyBareMs = 0;
    double emptyCountMs = 0;
    if (profileRounds)
    {
        // The positions here are the indexes of times, cpuTimes and profileCpu further down, and
        // they differ from the values of Kind. Reordering the list means changing those reads too.
        const Kind kinds[] = {Bare, WalkNoCallback, WalkNoOp, Counting, BareCountFile};
        const unsigned kindCount = sizeof(kinds) / sizeof(kinds[0]);
        std::vector<double> times[kindCount];
        std::vector<double> cpuTimes[kindCount];
        for (unsigned k = 0; k < kindCount; ++k)
            passes.Run(kinds[k]);   // warm-up
        for (unsigned round = 1; round <= profileRounds; ++round)
        {
            printf("profile round %u:", round);
            // The order moves by one place a round: round 1 runs the positions 1, 2, 3, 4, 0 and
            // round 2 runs 2, 3, 4, 0, 1. Results are stored under k, so each list stays with its
            // own kind.
            for (unsigned i = 0; i < kindCount; ++i)
            {
                // Rotate the order from round to round.
                const unsigned k = (i + round) % kindCount;
                const PassResult result = passes.Run(kinds[k]);
                times[k].push_back(result.ms);
                cpuTimes[k].push_back(result.cpuMs);
                printf("  %s %.1f", KindName(kinds[k]), result.ms);
            }
            printf(" (ms)\n");
        }
        profileBareMedian = Median(times[0]);
        noCallbackMedian = Median(times[1]);
        noOpMedian = Median(times[2]);
        profileCountMedian = Median(times[3]);
        bareCountMedian = Median(times[4]);
        printf("  process cpu time, medians (ms):");
        for (unsigned k = 0; k < kindCount; ++k)
            printf("  %s %.1f", KindName(kinds[k]), Median(cpuTimes[k]));
        printf("\n");
        profileCpu[0] = Median(cpuTimes[0]);
        profileCpu[1] = Median(cpuTimes[1]);
        profileCpu[2] = Median(cpuTimes[2]);
        profileCpu[3] = Median(cpuTimes[3]);
        profileCpu[4] = Median(cpuTimes[4]);

        // The fixed cost of one walk, on an empty folder.
        wchar_t temp[MAX_PATH];
        GetTempPathW(MAX_PATH, temp);
        // GetTempPathW returns a path that ends in a backslash, so the name can be appended as it
        // is.
        const std::wstring empty = std::wstring(temp) + L"CountBenchmark-empty";
        CreateDirectoryW(empty.c_str(), nullptr);
        Passes emptyPasses(empty);
        std::vector<double> emptyBare;
        std::vector<double> emptyCount;
        // An odd number makes the median one of the measured times, the eleventh of 21 in order,
        // and not a mean of two.
        for (unsigned i = 0; i < 21; ++i)
        {
            emptyBare.push_back(emptyPasses.Run(Bare).ms);
            emptyCount.push_back(emptyPasses.Run(Counting).ms);
        }
        RemoveDirectoryW(empty.c_str());
        emptyBareMs = Median(emptyBare);
        emptyCountMs = Median(emptyCount);
        printf("  one walk of an empty folder (median of 21): bare walk %.3f ms, counting pass %.3f ms\n", emptyBareMs,
               emptyCountMs);

        Collected collected;
        // The whole tree is read into memory first, so the loops below time the functions without
        // any disk search in between.
        Collect(passes.Root(), collected);
        OptionalApi api;
        // This first call is made before the clock starts, so that the cost of loading is not
        // spread over the measured calls.
        api.PathMatchSpecW(L"x", L"*.*");   // loads shlwapi
        const unsigned repeat = 5;
        unsigned matched = 0;
        double begin = Now();
        for (unsigned r = 0; r < repeat; ++r)
            for (const std::wstring& full : collected.fullPaths)
                matched += api.PathMatchSpecW(full.c_str(), L"*.*") ? 1 : 0;
        // Milliseconds times 1e6 are nanoseconds. 60 ms for 60000 paths repeated 5 times is 60 *
        // 1e6 / 300000 = 200 ns a call.
        matchNs = (Now() - begin) * 1e6 / (static_cast<double>(collected.fullPaths.size()) * repeat);
        unsigned rule = 0;
        begin = Now();
        for (unsigned r = 0; r < repeat; ++r)
            for (const auto& file : collected.files)
                rule += IsNonEssentialFile(collected.folders[file.first].c_str(), file.second.c_str());
        ruleNs = (Now() - begin) * 1e6 / (static_cast<double>(collected.files.size()) * repeat);
        WIN32_FIND_DATAW entry;
        // Cleared once and then given a new name for each file. Its attributes and size stay zero,
        // so the scan's total size from this loop has no meaning and is not reported.
        ZeroMemory(&entry, sizeof(entry));
        FileScan scan;
        begin = Now();
        for (unsigned r = 0; r < repeat; ++r)
            for (const auto& file : collected.files)
            {
                // At most 259 characters are copied, and the last element stays the zero set
                // above, so the name is terminated. The copy lies inside the timed loop and is
                // part of countFileNs.
                wcsncpy(entry.cFileName, file.second.c_str(), MAX_PATH - 1);
                CountFile(collected.folders[file.first].c_str(), &entry, &scan);
            }
        countFileNs = (Now() - begin) * 1e6 / (static_cast<double>(collected.files.size()) * repeat);

        // Turns milliseconds for a pass into nanoseconds an entry, and the division by 1000 below
        // into microseconds. With 65000 entries, 130 ms becomes 2000 ns, printed as 2.00 us.
        const double perEntry = 1e6 / static_cast<double>(bare.counts.entries);
        printf("cost breakdown (medians of %u rounds; per entry = over all %llu entries):\n", profileRounds,
               bare.counts.entries);
        printf("  bare walk                     %9.1f ms  %7.2f us an entry\n", profileBareMedian,
               profileBareMedian * perEntry / 1000.0);
        // Each layer is shown as its extra over a simpler pass, so the sign is printed: noise can
        // make a difference negative. The factor behind x is taken against the bare walk in all of
        // these lines.
        printf("  WalkFolder, no callback       %9.1f ms  %+7.2f us an entry over the bare walk (x%.3f)\n",
               noCallbackMedian, (noCallbackMedian - profileBareMedian) * perEntry / 1000.0,
               noCallbackMedian / profileBareMedian);
        printf("  WalkFolder, no-op callback    %9.1f ms  %+7.2f us an entry over no callback (x%.3f)\n", noOpMedian,
               (noOpMedian - noCallbackMedian) * perEntry / 1000.0, noOpMedian / profileBareMedian);
        printf("  counting pass                 %9.1f ms  %+7.2f us an entry over the no-op callback (x%.3f)\n",
               profileCountMedian, (profileCountMedian - noOpMedian) * perEntry / 1000.0,
               profileCountMedian / profileBareMedian);
        printf("  bare walk + CountFile         %9.1f ms  %+7.2f us an entry over the bare walk (x%.3f)\n",
               bareCountMedian, (bareCountMedian - profileBareMedian) * perEntry / 1000.0,
               bareCountMedian / profileBareMedian);
        printf("  per call, tree in memory: PathMatchSpecW(path, \"*.*\") %.0f ns (%u of %zu matched), "
               "IsNonEssentialFile %.0f ns, CountFile %.0f ns (%u files)\n",
               matchNs, matched / repeat, collected.fullPaths.size(), ruleNs, countFileNs,
               static_cast<unsigned>(collected.files.size()));
    }

    // This line is for the parent process. RunChild recognises it by the leading "RESULT " and
    // Field looks the values up by key, so the order is free, but a key must follow a space and be
    // renamed in PrintSummary too. It has to remain a single line.
    printf("RESULT entries=%llu files=%llu folders=%llu matches=%u size=%u bare=%.3f count=%.3f ratio=%.4f "
           "peakws=%llu peakwsbare=%llu peakwscount=%llu peakwsstart=%llu peakpriv=%llu privstart=%llu "
           "nocallback=%.3f noop=%.3f barecount=%.3f pbare=%.3f pcount=%.3f matchns=%.1f rulens=%.1f "
           "countfilens=%.1f baremin=%.3f countmin=%.3f pairedratio=%.4f barecpu=%.3f countcpu=%.3f "
           "pbarecpu=%.3f pnocallbackcpu=%.3f pnoopcpu=%.3f pcountcpu=%.3f pbarecountcpu=%.3f emptybare=%.4f "
           "emptycount=%.4f\n",
           bare.counts.entries, bare.counts.files, bare.counts.folders, count.scan.count, count.scan.totalSize,
           bareMedian, countMedian, ratio, afterRounds.peakWorkingSet, afterBare.peakWorkingSet,
           afterCount.peakWorkingSet, start.peakWorkingSet, afterRounds.peakPrivateBytes, start.privateBytes,
           noCallbackMedian, noOpMedian, bareCountMedian, profileBareMedian, profileCountMedian, matchNs, ruleNs,
           countFileNs, bareMin, countMin, Median(ratios), bareCpuMedian, countCpuMedian, profileCpu[0], profileCpu[1],
           profileCpu[2], profileCpu[3], profileCpu[4], emptyBareMs, emptyCountMs);
    return 0;
}

// ---------------------------------------------------------------------------
// The driver: builds the trees and measures each in a child process

struct TreeReport
{
    // The large tree comes first in the vector and the small one second. PrintSummary relies on
    // that order when it compares their memory.
    std::wstring folder;
    TreeStats stats;
    std::string result;   // the child's RESULT line
    // Set when the child ended with exit code 0 and delivered a RESULT line. The numbers in result
    // are read after this test.
    bool ok = false;
};

double Field(const std::string& line, const char* key)
{
    // The space and the equals sign make the match exact: " bare=" is not found in " pbare=" or "
    // baremin=", and " ratio=" is not found in " pairedratio=".
    const std::string tag = std::string(" ") + key + "=";
    const size_t at = line.find(tag);
    // strtod stops at the space before the next key. A missing key gives 0, the same as a measured
    // zero, so a misspelt key does not show as an error.
    return at == std::string::npos ? 0 : strtod(line.c_str() + at + tag.size(), nullptr);
}

bool RunChild(const std::wstring& folder, unsigned rounds, unsigned profileRounds, std::string& result)
{
    wchar_t self[MAX_PATH];
    if (!GetModuleFileNameW(nullptr, self, MAX_PATH))
        return false;
    wchar_t numbers[64];
    swprintf(numbers, 64, L" --rounds %u --profile-rounds %u", rounds, profileRounds);
    // Program and folder are put in quotes because either path may contain spaces.
    std::wstring command = std::wstring(L"\"") + self + L"\" --measure \"" + folder + L"\"" + numbers;

    // TRUE makes the pipe's handles inheritable, which the child needs in order to write to its
    // end.
    SECURITY_ATTRIBUTES inherit = {sizeof(inherit), nullptr, TRUE};
    HANDLE readEnd = nullptr;
    HANDLE writeEnd = nullptr;
    if (!CreatePipe(&readEnd, &writeEnd, &inherit, 0))
        return false;
    // The reading end stays with the parent. A copy in the child would keep the pipe open for
    // reading even after the parent had closed its own.
    SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);
    STARTUPINFOW startup;
    ZeroMemory(&startup, sizeof(startup));
    startup.cb = sizeof(startup);
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = writeEnd;
    // Errors go through the same pipe, so they appear in the report at the place where they arose.
    startup.hStdError = writeEnd;
    PROCESS_INFORMATION process;
    // CreateProcessW may write into the command line, so it gets a modifiable copy with its own
    // terminating null.
    std::vector<wchar_t> line(command.begin(), command.end());
    line.push_back(0);
    const BOOL started =
        CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &process);
    // The parent must give up its copy before it reads. While any writing end is open the pipe
    // does not end, and the loop below would wait forever after the child had gone.
    CloseHandle(writeEnd);
    if (!started)
    {
        CloseHandle(readEnd);
        return false;
    }
    std::string output;
    char buffer[4096];
    DWORD got = 0;
    // Runs until the child's end of the pipe closes. Reading comes before waiting for the process,
    // because a child that fills the pipe would block while the parent waited for it to finish.
    while (ReadFile(readEnd, buffer, sizeof(buffer), &got, nullptr) && got)
    {
        // The child's report, shown as it comes, without its RESULT line.
        output.append(buffer, got);
        size_t end;
        // A read can end in the middle of a line. Complete lines are taken out here and the rest
        // stays in output until the next block completes it.
        while ((end = output.find('\n')) != std::string::npos)
        {
            const std::string text = output.substr(0, end + 1);
            output.erase(0, end + 1);
            if (text.compare(0, 7, "RESULT ") == 0)
                result = text;
            else
                fputs(("  | " + text).c_str(), stdout);
        }
    }
    CloseHandle(readEnd);
    WaitForSingleObject(process.hProcess, INFINITE);
    // Starts as a failure, so the child does not count as successful if its exit code cannot be
    // read.
    DWORD code = 1;
    GetExitCodeProcess(process.hProcess, &code);
    CloseHandle(process.hProcess);
    CloseHandle(process.hThread);
    // Both are needed: a child may print its numbers and then fail, or end normally without a
    // result.
    return code == 0 && !result.empty();
}

void PrintSummary(const std::vector<TreeReport>& reports, unsigned rounds)
{
    printf("\n==================== counting pass benchmark: summary ====================\n");
    printf("medians of %u rounds; times in ms; memory in KiB\n", rounds);
    printf("ratio = median counting pass / median bare walk; paired = median of the per-round ratios\n");
    printf("%-26s %6s %7s %7s %9s %9s %6s %6s %8s %9s\n", "tree", "files", "entries", "matches", "bare walk",
           "counting", "ratio", "paired", "peak WS", "peak priv");
    for (const TreeReport& report : reports)
    {
        if (!report.ok)
        {
            printf("%-28ls  (no result)\n", report.folder.c_str());
            continue;
        }
        const std::string& r = report.result;
        printf("%-26ls %6.0f %7.0f %7.0f %9.1f %9.1f %6.3f %6.3f %8.0f %9.0f\n", report.folder.c_str(),
               Field(r, "files"), Field(r, "entries"), Field(r, "matches"), Field(r, "bare"), Field(r, "count"),
               Field(r, "ratio"), Field(r, "pairedratio"), KiB(static_cast<unsigned long long>(Field(r, "peakws"))),
               KiB(static_cast<unsigned long long>(Field(r, "peakpriv"))));
    }
    for (const TreeReport& report : reports)
    {
        if (!report.ok)
            continue;
        const std::string& r = report.result;
        // A fastest time of 0, as from a missing key, is replaced by 1 to avoid a division by
        // zero.
        printf("%ls: fastest rounds: bare walk %.1f, counting pass %.1f, ratio %.3f; median of the round ratios %.3f\n",
               report.folder.c_str(), Field(r, "baremin"), Field(r, "countmin"),
               Field(r, "countmin") / (Field(r, "baremin") > 0 ? Field(r, "baremin") : 1), Field(r, "pairedratio"));
        printf("%ls: process cpu time (median): bare walk %.1f, counting pass %.1f, ratio %.3f\n",
               report.folder.c_str(), Field(r, "barecpu"), Field(r, "countcpu"),
               Field(r, "countcpu") / (Field(r, "barecpu") > 0 ? Field(r, "barecpu") : 1));
        // planned comes from the generator or the marker, matches from the child's pass over the
        // real tree. A difference means that the generator's flags and the matching rule disagree,
        // or that the tree has changed since it was built.
        printf("%ls: generator planned %u non-essential files, counting pass found %.0f%s\n", report.folder.c_str(),
               report.stats.planned, Field(r, "matches"),
               static_cast<unsigned>(Field(r, "matches")) == report.stats.planned ? "" : "  <-- differs");
        printf("  peak working set: at start %.0f, after the bare warm-up %.0f, after the counting warm-up %.0f, "
               "at the end %.0f\n",
               KiB(static_cast<unsigned long long>(Field(r, "peakwsstart"))),
               KiB(static_cast<unsigned long long>(Field(r, "peakwsbare"))),
               KiB(static_cast<unsigned long long>(Field(r, "peakwscount"))),
               KiB(static_cast<unsigned long long>(Field(r, "peakws"))));
        if (Field(r, "pbare") > 0)
            printf("  breakdown: bare %.1f, WalkFolder no callback %.1f, no-op callback %.1f, counting %.1f, "
                   "bare + CountFile %.1f; PathMatchSpecW %.0f ns, IsNonEssentialFile %.0f ns a call\n"
                   "  breakdown, process cpu: bare %.1f, no callback %.1f, no-op callback %.1f, counting %.1f, "
                   "bare + CountFile %.1f; one walk of an empty folder: bare %.3f, counting %.3f\n",
                   Field(r, "pbare"), Field(r, "nocallback"), Field(r, "noop"), Field(r, "pcount"),
                   Field(r, "barecount"), Field(r, "matchns"), Field(r, "rulens"), Field(r, "pbarecpu"),
                   Field(r, "pnocallbackcpu"), Field(r, "pnoopcpu"), Field(r, "pcountcpu"), Field(r, "pbarecountcpu"),
                   Field(r, "emptybare"), Field(r, "emptycount"));
    }
    // Both ratios of both trees must stay within 1.05, so 1.04 with a paired ratio of 1.06 does
    // not meet the goal, and neither does a tree without a result. The verdict is printed and does
    // not affect the exit code.
    bool allMet = true;
    for (const TreeReport& report : reports)
        if (!report.ok || Field(report.result, "pairedratio") > 1.05 || Field(report.result, "ratio") > 1.05)
            allMet = false;
    printf("goal \"counting pass <= 1.05 x bare walk\" (median of paired rounds and ratio of medians): %s\n",
           allMet ? "met" : "NOT met");
    if (reports.size() == 2 && reports[0].ok && reports[1].ok)
    {
        // Shows whether memory grows with the number of files. If the large tree's peak is 400 KiB
        // higher with 50000 more files, that is 409600 / 50000 = 8.2 bytes a file.
        const double large = Field(reports[0].result, "peakws");
        const double small = Field(reports[1].result, "peakws");
        const double files = Field(reports[0].result, "files") - Field(reports[1].result, "files");
        printf("peak working set, large tree minus small tree: %+.0f KiB for %+.0f files (%+.1f bytes a file)\n",
               (large - small) / 1024.0, files, files > 0 ? (large - small) / files : 0.0);
    }
    printf("===========================================================================\n");
}

unsigned Number(const wchar_t* text, unsigned fallback)
{
    if (!text)
        return fallback;
    wchar_t* end = nullptr;
    const unsigned long value = wcstoul(text, &end, 10);
    // The whole text must be a number: "10k" stops at the k and gives the fallback, so a mistyped
    // value leaves the default in force without a message.
    return end && *end == 0 ? static_cast<unsigned>(value) : fallback;
}
}   // namespace

int wmain(int argc, wchar_t** argv)
{
    // Without buffering, the child's lines reach the parent as they are printed and keep their
    // order with its error output, and what was printed before a crash is not lost.
    setvbuf(stdout, nullptr, _IONBF, 0);
    std::wstring folder = DefaultFolder;
    unsigned largeFiles = DefaultLargeFiles;
    unsigned smallFiles = DefaultSmallFiles;
    unsigned rounds = 5;
    unsigned profileRounds = 3;
    bool measure = false;
    for (int i = 1; i < argc; ++i)
    {
        const std::wstring argument = argv[i];
        // Null for the last argument. An option such as --files without its number then matches
        // none of the branches that need a value and ends at the usage text.
        const wchar_t* value = i + 1 < argc ? argv[i + 1] : nullptr;
        if (argument == L"--files" && value)
            largeFiles = Number(argv[++i], largeFiles);
        else if (argument == L"--small" && value)
            smallFiles = Number(argv[++i], smallFiles);
        else if (argument == L"--rounds" && value)
            rounds = Number(argv[++i], rounds);
        else if (argument == L"--profile-rounds" && value)
            profileRounds = Number(argv[++i], profileRounds);
        else if (argument == L"--measure")
            measure = true;
        else if (argument.size() > 2 && argument.compare(0, 2, L"--") == 0)
        {
            printf("usage: CountBenchmark.exe [FOLDER] [--files N] [--small N] [--rounds R] "
                   "[--profile-rounds P]\n");
            return 2;
        }
        else
            folder = argument;
    }
    // The names of the small tree and of the markers are made by appending to this text.
    // "C:\bench\versions\" would otherwise lead to "C:\bench\versions\-small". A length of 3 is
    // kept, because "C:\" needs its backslash.
    while (folder.size() > 3 && folder.back() == L'\\')
        folder.pop_back();
    // Measure takes medians and minima of the round times, which need at least one round.
    // profileRounds may be 0, which switches the breakdown off.
    if (rounds < 1)
        rounds = 1;

    // The child leaves here. It must not reach the code below, which would build trees and start
    // further children.
    if (measure)
        return Measure(folder, rounds, profileRounds);

    std::vector<TreeReport> reports(2);
    reports[0].folder = folder;
    reports[1].folder = folder + L"-small";
    const unsigned targets[] = {largeFiles, smallFiles};
    // Both trees are completed before the first measurement, so a failed build ends the program
    // before any time is spent on measuring.
    for (size_t i = 0; i < reports.size(); ++i)
        if (!EnsureTree(reports[i].folder, targets[i], reports[i].stats))
        {
            fprintf(stderr, "cannot build the tree %ls\n", reports[i].folder.c_str());
            return 1;
        }
    for (TreeReport& report : reports)
    {
        printf("\n--- %ls (%u files) ---\n", report.folder.c_str(), report.stats.files);
        report.ok = RunChild(report.folder, rounds, profileRounds, report.result);
        if (!report.ok)
            printf("the measurement of %ls failed\n", report.folder.c_str());
    }
    PrintSummary(reports, rounds);
    // The exit code tells whether each tree was measured. A missed goal still gives 0.
    for (const TreeReport& report : reports)
        if (!report.ok)
            return 1;
    return 0;
}
