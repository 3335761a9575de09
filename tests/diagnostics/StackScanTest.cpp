#include <gtest/gtest.h>

#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "diagnostics/ProcessSnapshot.h"
#include "diagnostics/StackScan.h"
#include "support/TestSupport.h"

namespace
{

// The address just after the call that reached it: a return address into
// this program's code.
__attribute__((noinline)) UINT_PTR ReturnAddress()
{
    return reinterpret_cast<UINT_PTR>(__builtin_return_address(0));
}

__attribute__((noinline)) UINT_PTR SecondReturnAddress()
{
    return ReturnAddress();
}

std::vector<std::string> LinesOf(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line))
    {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        lines.push_back(line);
    }
    return lines;
}

std::string Hex(UINT_PTR value)
{
    char text[16];
    wsprintfA(text, "%X", static_cast<unsigned int>(value));
    return text;
}

std::string Offset(UINT_PTR address)
{
    char text[32];
    wsprintfA(text, "@0x%X(",
              static_cast<unsigned int>(address - reinterpret_cast<UINT_PTR>(GetModuleHandleW(nullptr))));
    return text;
}

}   // namespace

// A made-up stack of this program: two frames chained by their frame
// pointers, above them return addresses among other words, and more of them
// than the section holds.
TEST(StackScan, FollowsTheChainThenScansForReturnAddressesUpToItsLimit)
{
    ProcessSnapshot snapshot;
    ASSERT_TRUE(snapshot.Prepare());
    ASSERT_GT(snapshot.TakeModules(), 0u);
    const UINT_PTR first = ReturnAddress();
    const UINT_PTR second = SecondReturnAddress();

    std::vector<DWORD> stack(1024, 0);
    DWORD* words = stack.data();
    auto at = [words](int index) { return static_cast<DWORD>(reinterpret_cast<UINT_PTR>(words + index)); };
    words[10] = at(20);   // frame 1: the next frame, then its return address
    words[11] = first;
    words[12] = 0x111;   // the next frame's first parameter
    words[20] = 0;       // frame 2: the chain's end
    words[21] = second;
    words[22] = 0x222;
    words[31] = 0x12345678;   // points nowhere
    words[40] = second;
    words[41] = 0x333;
    for (int i = 100; i < 300; ++i)
        words[i] = first;

    CONTEXT context{};
    context.Eip = static_cast<DWORD>(first);
    context.Esp = at(0);
    context.Ebp = at(10);

    std::wstring folder = support::MakeTestFolder(L"StackScan");
    ASSERT_FALSE(folder.empty());
    std::wstring path = folder + L"\\stack.txt";
    HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    ASSERT_NE(INVALID_HANDLE_VALUE, file);
    char line[512];
    unsigned int written =
        StackScan::Write(context, reinterpret_cast<UINT_PTR>(words), reinterpret_cast<UINT_PTR>(words + stack.size()),
                         snapshot, line, sizeof line, file);
    CloseHandle(file);
    std::string text;
    ASSERT_TRUE(support::ReadFileBytes(path, text));
    std::vector<std::string> lines = LinesOf(text);

    EXPECT_EQ(64u, written);
    ASSERT_EQ(64u, lines.size()) << text.substr(0, 600);
    wchar_t program[MAX_PATH];
    GetModuleFileNameW(nullptr, program, MAX_PATH);
    std::wstring name(program);
    name = name.substr(name.find_last_of(L'\\') + 1);
    char narrow[MAX_PATH];
    WideCharToMultiByte(CP_ACP, 0, name.c_str(), -1, narrow, MAX_PATH, nullptr, nullptr);
    const std::string module = narrow;
    // The registers' frame, then the chain's two frames with the words
    // above each next frame pointer, none of them marked.
    EXPECT_EQ(module + Offset(first) + "0x111,0x0,0x0,0x0)", lines[0]);
    EXPECT_EQ(module + Offset(first) + "0x222,0x0,0x0,0x0)", lines[1]);
    EXPECT_EQ(module + Offset(second) + "0x0,0x0,0x0,0x0)", lines[2]);
    // Above the chain: the return address at 40 with the words after it,
    // not the stray word; then the run of return addresses until the
    // section is full.
    EXPECT_EQ(module + Offset(second) + "0x333,0x0,0x0,0x0) - found by scanning", lines[3]);
    for (size_t i = 4; i < lines.size(); ++i)
        EXPECT_EQ(module + Offset(first) + "0x" + Hex(first) + ",0x" + Hex(first) + ",0x" + Hex(first) + ",0x"
                      + Hex(first) + ") - found by scanning",
                  lines[i])
            << i;
}
