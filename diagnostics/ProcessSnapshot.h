// ProcessSnapshot: the modules and threads of the running process, read at
// crash time without the loader's lock or the heap: the modules from the
// loader's list, the threads from the system's process information, each
// into room reserved beforehand.
#pragma once

#include <windows.h>
#include <winternl.h>

// One module of the crashed process.
struct CrashModuleRecord
{
    wchar_t path[MAX_PATH];         // full path, cut to fit
    unsigned long long imageBase;   // a high half of 0xFFFFFFFF is stored as 0
    unsigned int imageSize;
    unsigned int checksum;
    unsigned int timeStamp;     // link time, seconds since 1970-01-01 UTC
    VS_FIXEDFILEINFO version;   // zero when the module has no version block
    unsigned int codeStart;     // offsets from the image base of its executable sections: the
    unsigned int codeEnd;       // lowest start and the highest end (both 0 when unknown)
};

// One thread of the crashed process.
struct CrashThreadRecord
{
    unsigned int threadId;
    unsigned long long stackBase;   // the lowest address of the stack in use
    unsigned long long stackEnd;    // the top of the stack
    char text[100];                 // the thread block's arbitrary-user-pointer text, or empty
    unsigned int startAddress;      // 0 when unknown
};

class ProcessSnapshot
{
public:
    enum
    {
        ModuleRoom = 1024,
        ThreadRoom = 4096,
        InformationRoom = 2 * 1024 * 1024   // the system's process information
    };

    ProcessSnapshot();
    ~ProcessSnapshot();   // Free

    ProcessSnapshot(const ProcessSnapshot&) = delete;
    ProcessSnapshot& operator=(const ProcessSnapshot&) = delete;

    // Reserves and commits all room (memory from the system, not the heap)
    // and looks up the system functions. 1 when ready.
    int Prepare();
    void Free();
    int IsPrepared() const { return modules != nullptr; }

    // Fills the module records from the loader's list, in load order (the
    // program first). The count.
    unsigned int TakeModules();
    // Fills the thread records of this process, leaving out `skippedThread`;
    // `crashingThread` gets `crashingStack` as its lowest stack address when
    // that is nonzero. The count.
    unsigned int TakeThreads(DWORD skippedThread, DWORD crashingThread, unsigned long long crashingStack);

    unsigned int ModuleCount() const { return moduleCount; }
    unsigned int ThreadCount() const { return threadCount; }
    const CrashModuleRecord& Module(unsigned int index) const { return modules[index]; }
    const CrashThreadRecord& Thread(unsigned int index) const { return threads[index]; }

    // The index of the module whose executable sections hold `address`, or
    // -1. Reads only the records.
    int ModuleOfCode(unsigned long long address) const;

    // The fixed version block of the module image at `base` of `size` bytes,
    // read from its resource directory in memory. 1 when found.
    static int FixedVersion(const unsigned char* base, unsigned int size, VS_FIXEDFILEINFO& out);

private:
    typedef decltype(&::NtQuerySystemInformation) NtQuerySystemInformationFunction;
    typedef decltype(&::NtQueryInformationThread) NtQueryInformationThreadFunction;

    void DescribeThread(CrashThreadRecord& record);

    CrashModuleRecord* modules;
    CrashThreadRecord* threads;
    unsigned char* information;
    unsigned int moduleCount;
    unsigned int threadCount;
    NtQuerySystemInformationFunction ntQuerySystemInformation;
    NtQueryInformationThreadFunction ntQueryInformationThread;
};
