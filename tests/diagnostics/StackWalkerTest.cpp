/*
 * Exercises StackWalker from building its symbol search path to writing a whole stack. The path
 * test changes the environment of the process, so guards restore each variable at the end of its
 * block. The other tests follow the walker's life: address queries answer 0 until Load has
 * succeeded, and Unload ends the loaded state. The last test captures its own thread's context,
 * has the stack written to a file and checks each line's format.
 */
#include <gtest/gtest.h>

#include <stdio.h>
#include <string.h>

#include <regex>
#include <sstream>
#include <string>

#include "diagnostics/StackWalker.h"
#include "foundation/WideString.h"
#include "support/TestSupport.h"

namespace
{

// Sets an environment variable for the test's duration (null removes it).
class ScopedVariable
{
public:
    ScopedVariable(const wchar_t* name, const wchar_t* value) : name(name), had(false)
    {
        wchar_t old[1024];
        DWORD length = GetEnvironmentVariableW(name, old, 1024);
        // A length of 0 leaves nothing to save, and 1024 or more means the value did not fit, so
        // old is not usable.
        if (length > 0 && length < 1024)
        {
            had = true;
            saved = old;
        }
        SetEnvironmentVariableW(name, value);
    }
    ~ScopedVariable() { SetEnvironmentVariableW(name, had ? saved.c_str() : nullptr); }

private:
    // Only the pointer is kept, so the name must outlive the guard; the tests pass literals.
    const wchar_t* name;
    bool had;
    std::wstring saved;
};

// Keeps the trailing backslash: C:\bin\tests.exe gives C:\bin\, which is why the expected paths
// below have a backslash before the first semicolon.
std::wstring ProgramFolder()
{
    wchar_t path[MAX_PATH];
    DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH);
    std::wstring folder(path, length);
    return folder.substr(0, folder.find_last_of(L'\\') + 1);
}

// Empty when the variable is unset, empty or too long for the buffer.
std::wstring Variable(const wchar_t* name)
{
    wchar_t value[1024];
    DWORD length = GetEnvironmentVariableW(name, value, 1024);
    return length > 0 && length < 1024 ? std::wstring(value) : std::wstring();
}

}   // namespace

TEST(StackWalkerPath, ProgramFolderThenTheVariablesWithoutTrailingSeparator)
{
    // Read before any guard changes the environment, since the third block removes this variable.
    std::wstring systemRoot = Variable(L"SYSTEMROOT");
    ASSERT_FALSE(systemRoot.empty());
    {
        // Removed explicitly because a developer's machine may well have these set.
        ScopedVariable symbols(L"_NT_SYMBOL_PATH", nullptr);
        ScopedVariable alternate(L"_NT_ALTERNATE_SYMBOL_PATH", nullptr);
        WideString path;
        StackWalker::SymbolSearchPath(path);
        EXPECT_EQ(ProgramFolder() + L";" + systemRoot, std::wstring(path.Str()));
    }
    {
        ScopedVariable symbols(L"_NT_SYMBOL_PATH", L"C:\\Symbols");
        ScopedVariable alternate(L"_NT_ALTERNATE_SYMBOL_PATH", L"srv*C:\\Cache");
        WideString path;
        StackWalker::SymbolSearchPath(path);
        EXPECT_EQ(ProgramFolder() + L";C:\\Symbols;srv*C:\\Cache;" + systemRoot, std::wstring(path.Str()));
    }
    {
        // Unset variables must leave no empty entry: no doubled semicolon and none at the end.
        ScopedVariable symbols(L"_NT_SYMBOL_PATH", nullptr);
        ScopedVariable alternate(L"_NT_ALTERNATE_SYMBOL_PATH", L"D:\\Alt");
        ScopedVariable root(L"SYSTEMROOT", nullptr);
        WideString path;
        StackWalker::SymbolSearchPath(path);
        EXPECT_EQ(ProgramFolder() + L";D:\\Alt", std::wstring(path.Str()));
    }
}

TEST(StackWalker, NothingAnswersBeforeLoad)
{
    StackWalker walker;
    EXPECT_FALSE(walker.IsLoaded());
    // The marker text shows that a failed query leaves the caller's buffer alone.
    char text[StackWalker::DescribeTextLength] = "unchanged";
    EXPECT_EQ(0, walker.DescribeAddress(reinterpret_cast<UINT_PTR>(&Sleep), text, nullptr, nullptr, nullptr));
    EXPECT_STREQ("unchanged", text);
    EXPECT_EQ(0, walker.ModuleOfAddress(reinterpret_cast<UINT_PTR>(&Sleep), nullptr, nullptr));
    // Unload must be harmless without a Load, and when repeated.
    walker.Unload();
    walker.Unload();
}

TEST(StackWalker, LoadsAndNamesAddressesOfASystemModule)
{
    StackWalker walker;
    ASSERT_EQ(1, walker.Load());
    EXPECT_TRUE(walker.IsLoaded());
    EXPECT_TRUE(walker.CanWriteMiniDump());

    HMODULE kernel32 = GetModuleHandleW(L"kernel32.dll");
    // Looked up by name because &Sleep may be an import stub inside the test program rather than
    // an address in kernel32.
    UINT_PTR sleep = reinterpret_cast<UINT_PTR>(GetProcAddress(kernel32, "Sleep"));
    ASSERT_NE(0u, sleep);

    char name[MAX_PATH] = "";
    unsigned long long base = 0;
    ASSERT_EQ(1, walker.ModuleOfAddress(sleep, name, &base));
    EXPECT_EQ(0, _stricmp(name, "kernel32")) << name;
    // A module handle is the module's load address, so both must agree.
    EXPECT_EQ(reinterpret_cast<UINT_PTR>(kernel32), base);

    // An address nothing is loaded at has no name.
    char text[StackWalker::DescribeTextLength] = "";
    EXPECT_EQ(0, walker.DescribeAddress(0x10, text, nullptr, nullptr, nullptr));

    // One byte into an exported function: its name, and the offset when the
    // displacement is asked for.
    unsigned long long symbolAddress = 0, displacement = 0;
    unsigned int size = 0;
    ASSERT_EQ(1, walker.DescribeAddress(sleep + 1, text, &symbolAddress, &size, &displacement));
    std::string described = text;
    // The '@' marks the fallback form, in which no symbol was found and the symbol outputs are not
    // checked.
    if (described.find('@') == std::string::npos)
    {
        EXPECT_EQ(1u, displacement);
        EXPECT_EQ(sleep, symbolAddress);
        EXPECT_NE(std::string::npos, described.find(" - Offset: 0x1")) << described;
    }
    else
    {
        // Without symbols: the module and the offset from its base.
        char expected[64];
        // For example, base 0x76A00000 and Sleep at 0x76A1A2B0 give kernel32@0x1A2B1.
        sprintf(expected, "kernel32@0x%X", static_cast<unsigned int>(sleep + 1 - base));
        EXPECT_EQ(0, _stricmp(expected, text)) << text;
    }
    // Without a displacement pointer the text must carry no offset suffix.
    ASSERT_EQ(1, walker.DescribeAddress(sleep + 1, text, nullptr, nullptr, nullptr));
    EXPECT_EQ(std::string::npos, std::string(text).find("Offset")) << text;

    walker.Unload();
    EXPECT_FALSE(walker.IsLoaded());
    EXPECT_FALSE(walker.CanWriteMiniDump());
}

TEST(StackWalker, WritesOneFormattedLinePerFrame)
{
    StackWalker walker;
    ASSERT_EQ(1, walker.Load());
    std::wstring folder = support::MakeTestFolder(L"Stack");
    ASSERT_FALSE(folder.empty());
    std::wstring path = folder + L"\\stack.txt";
    HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    ASSERT_NE(INVALID_HANDLE_VALUE, file);
    CONTEXT context;
    // Zeroed first so that bytes the capture does not fill have a known value for the memcmp
    // below.
    memset(&context, 0, sizeof context);
    context.ContextFlags = CONTEXT_FULL;
    RtlCaptureContext(&context);
    // Walking a stack normally updates the context it is given, so this copy shows whether
    // WriteStack kept that from the caller.
    CONTEXT before = context;
    walker.WriteStack(&context, nullptr, file);
    // Opened without sharing, so the file must be closed before it can be read back.
    CloseHandle(file);
    EXPECT_EQ(0, memcmp(&before, &context, sizeof context)) << "the caller's context is left as it was";

    std::string text;
    ASSERT_TRUE(support::ReadFileBytes(path, text));
    ASSERT_FALSE(text.empty());
    std::regex params("\\(0x[0-9A-F]+,0x[0-9A-F]+,0x[0-9A-F]+,0x[0-9A-F]+\\)");
    std::regex withLine("[^\\r\\n]+\\(0x[0-9A-F]+,0x[0-9A-F]+,0x[0-9A-F]+,0x[0-9A-F]+\\) - Line [0-9]+ in .+");
    std::regex withModule("[^:()]+:[^\\r\\n]+\\(0x[0-9A-F]+,0x[0-9A-F]+,0x[0-9A-F]+,0x[0-9A-F]+\\)");
    std::regex plain("[^\\r\\n]+\\(0x[0-9A-F]+,0x[0-9A-F]+,0x[0-9A-F]+,0x[0-9A-F]+\\)");
    int lines = 0;
    size_t start = 0;
    while (start < text.size())
    {
        size_t end = text.find("\r\n", start);
        ASSERT_NE(std::string::npos, end) << "every line ends in CR LF";
        std::string line = text.substr(start, end - start);
        EXPECT_TRUE(std::regex_match(line, withLine) || std::regex_match(line, withModule)
                    || std::regex_match(line, plain))
            << line;
        ++lines;
        // Skips CR LF: for "a\r\nb\r\n" start goes 0, 3, 6 and the loop ends.
        start = end + 2;
    }
    // This test body and its caller already make two frames.
    EXPECT_GE(lines, 2);
    EXPECT_LE(lines, static_cast<int>(StackWalker::MaxFrames));
    support::RemoveTree(folder);
}
