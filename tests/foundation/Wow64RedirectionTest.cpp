// The WOW64 redirection scope, seen through the machine type of the system
// folder's kernel32.dll.
#include <gtest/gtest.h>

#include <string.h>
#include <string>

#include "foundation/OsVersion.h"
#include "foundation/Wow64Redirection.h"

namespace
{
// The machine field of a PE file's header, 0 when unreadable.
WORD PeMachine(const wchar_t* path)
{
    HANDLE file = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return 0;
    BYTE header[4096];
    DWORD read = 0;
    WORD machine = 0;
    // The offset read below occupies bytes 0x3C to 0x3F, so at least 0x40 bytes must have arrived.
    if (ReadFile(file, header, sizeof(header), &read, nullptr) && read >= 0x40)
    {
        DWORD peOffset = *reinterpret_cast<DWORD*>(header + 0x3C);
        // Six bytes are needed from the offset on: four of signature and two of machine field.
        if (peOffset + 6 <= read && memcmp(header + peOffset, "PE\0\0", 4) == 0)
            machine = *reinterpret_cast<WORD*>(header + peOffset + 4);
    }
    CloseHandle(file);
    return machine;
}

std::wstring SystemKernel32()
{
    wchar_t system[MAX_PATH];
    GetSystemDirectoryW(system, MAX_PATH);
    return std::wstring(system) + L"\\kernel32.dll";
}
}

TEST(Wow64Redirection, TheScopeReachesTheNativeSystemFolderAndRestoresTheRedirection)
{
    if (!OsVersion::IsWow64(nullptr))
        GTEST_SKIP() << "no WOW64 file-system redirection in a native process";
    const std::wstring kernel32 = SystemKernel32();
    // In a WOW64 process the system folder path is redirected to the 32-bit copy, so the same path
    // string must first give the I386 machine type.
    ASSERT_EQ(IMAGE_FILE_MACHINE_I386, PeMachine(kernel32.c_str()));
    WORD nativeMachine = 0;
    {
        Wow64Redirection native;
        ASSERT_EQ(1, native.IsOff());
        nativeMachine = PeMachine(kernel32.c_str());
        {
            // A nested scope leaves the outer one's state in force.
            Wow64Redirection nested;
        }
        // The nested scope has ended by now; had its destructor turned redirection back on, this
        // read would give I386 instead of the native type.
        EXPECT_EQ(nativeMachine, PeMachine(kernel32.c_str()));
    }
    EXPECT_TRUE(nativeMachine == IMAGE_FILE_MACHINE_AMD64 || nativeMachine == IMAGE_FILE_MACHINE_ARM64)
        << std::hex << "0x" << nativeMachine;
    // With the outer scope gone, the unchanged path must lead to the 32-bit file again.
    EXPECT_EQ(IMAGE_FILE_MACHINE_I386, PeMachine(kernel32.c_str()));
}
