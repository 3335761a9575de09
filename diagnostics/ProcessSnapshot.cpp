#include "diagnostics/ProcessSnapshot.h"

#include <string.h>

#include "foundation/DynamicLibrary.h"
#include "foundation/KernelHandle.h"

namespace
{

// Offsets of the 32-bit loader structures and of the system's process
// information, as the system lays them out.
const unsigned int LoaderOffsetInPeb = 0x0C;
const unsigned int LoadOrderOffsetInLoader = 0x0C;
const unsigned int BaseOffsetInEntry = 0x18;
const unsigned int SizeOffsetInEntry = 0x20;
const unsigned int FullNameOffsetInEntry = 0x24;
const unsigned int ThreadsOffsetInProcess = 0xB8;
const unsigned int ProcessIdOffsetInProcess = 0x44;
const unsigned int ThreadSize = 0x40;
const unsigned int ThreadIdOffsetInThread = 0x24;

// Only the thread block's address is used; the other members give the record the size the system
// call insists on.
struct ThreadBasicInformationRecord
{
    LONG exitStatus;
    void* tebBaseAddress;
    void* clientProcess;
    void* clientThread;
    ULONG_PTR affinityMask;
    LONG priority;
    LONG basePriority;
};

// Copies `size` bytes at `address` of this process, through the system so
// that an unreadable address only fails. 1 when all were read.
int ReadOwn(const void* address, void* out, SIZE_T size)
{
    SIZE_T got = 0;
    return address && ReadProcessMemory(GetCurrentProcess(), address, out, size, &got) && got == size ? 1 : 0;
}

// Copying with memcpy keeps reads at odd offsets legal. There is no range check here: the caller
// must know that the value lies within the block.
template <typename T> T At(const unsigned char* base, unsigned int offset)
{
    T value;
    memcpy(&value, base + offset, sizeof value);
    return value;
}

// Copies the NUL-terminated narrow text at `address` into `out` (`room`
// bytes with terminator); a bad pointer only ends the copy.
void CopyForeignText(const char* address, char* out, unsigned int room)
{
    out[0] = 0;
    if (!address)
        return;
    if (ReadOwn(address, out, room - 1))
    {
        out[room - 1] = 0;
        return;
    }
    // The text may end just before an unreadable page: byte by byte.
    unsigned int i = 0;
    for (; i + 1 < room; ++i)
    {
        char ch = 0;
        if (!ReadOwn(address + i, &ch, 1))
            break;
        out[i] = ch;
        if (!ch)
            break;
    }
    out[i] = 0;
}

void* Room(SIZE_T size)
{
    return VirtualAlloc(nullptr, size, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE);
}

void Release(void* room)
{
    if (room)
        VirtualFree(room, 0, MEM_RELEASE);
}

// The span of the executable sections of the image at `base` into
// `record`, from its section table.
void CodeRange(const unsigned char* base, unsigned int size, CrashModuleRecord& record)
{
    unsigned char dos[0x40];
    if (!ReadOwn(base, dos, sizeof dos) || dos[0] != 'M' || dos[1] != 'Z')
        return;
    unsigned int headers = At<unsigned int>(dos, 0x3C);
    unsigned char file[0x18];
    if (headers >= size || sizeof file > size - headers || !ReadOwn(base + headers, file, sizeof file)
        || At<unsigned int>(file, 0) != 0x4550)
        return;
    // The section table in one read: each read is a call into the system.
    unsigned int sections = At<unsigned short>(file, 6);
    if (sections > 96)
        sections = 96;
    unsigned int table = headers + 0x18 + At<unsigned short>(file, 0x14);
    unsigned char entries[96 * 40];
    if (!sections || table >= size || sections * 40 > size - table || !ReadOwn(base + table, entries, sections * 40))
        return;
    const unsigned int ExecutableSection = 0x20000000;   // IMAGE_SCN_MEM_EXECUTE
    const unsigned int CodeSection = 0x20;               // IMAGE_SCN_CNT_CODE
    unsigned int start = 0xFFFFFFFF, end = 0;
    for (unsigned int i = 0; i < sections; ++i)
    {
        const unsigned char* section = entries + i * 40;
        unsigned int virtualSize = At<unsigned int>(section, 8);
        unsigned int address = At<unsigned int>(section, 12);
        unsigned int flags = At<unsigned int>(section, 36);
        if (!(flags & (ExecutableSection | CodeSection)) || address >= size)
            continue;
        unsigned int sectionEnd = virtualSize < size - address ? address + virtualSize : size;
        if (address < start)
            start = address;
        if (sectionEnd > end)
            end = sectionEnd;
    }
    if (start < end)
    {
        record.codeStart = start;
        record.codeEnd = end;
    }
}

}   // namespace

ProcessSnapshot::ProcessSnapshot()
    : modules(nullptr), threads(nullptr), information(nullptr), moduleCount(0), threadCount(0),
      ntQuerySystemInformation(nullptr), ntQueryInformationThread(nullptr)
{
}

ProcessSnapshot::~ProcessSnapshot()
{
    Free();
}

int ProcessSnapshot::Prepare()
{
    if (IsPrepared())
        return 1;
    // ntdll is in every process from its start and never unloaded.
    ntQuerySystemInformation =
        DynamicLibrary::LoadedFunction<NtQuerySystemInformationFunction>(L"ntdll.dll", "NtQuerySystemInformation");
    ntQueryInformationThread =
        DynamicLibrary::LoadedFunction<NtQueryInformationThreadFunction>(L"ntdll.dll", "NtQueryInformationThread");
    modules = static_cast<CrashModuleRecord*>(Room(sizeof(CrashModuleRecord) * ModuleRoom));
    threads = static_cast<CrashThreadRecord*>(Room(sizeof(CrashThreadRecord) * ThreadRoom));
    information = static_cast<unsigned char*>(Room(InformationRoom));
    if (!modules || !threads || !information)
    {
        Free();
        return 0;
    }
    return 1;
}

void ProcessSnapshot::Free()
{
    Release(modules);
    Release(threads);
    Release(information);
    modules = nullptr;
    threads = nullptr;
    information = nullptr;
    moduleCount = 0;
    threadCount = 0;
}

unsigned int ProcessSnapshot::TakeModules()
{
    moduleCount = 0;
    if (!modules)
        return 0;
    // The process block from the thread block's slot (fs:[0x30] on x86).
    const unsigned char* peb = nullptr;
    __asm__ __volatile__("movl %%fs:0x30, %0" : "=r"(peb));
    const unsigned char* loader = nullptr;
    if (!ReadOwn(peb + LoaderOffsetInPeb, &loader, sizeof loader))
        return 0;
    // The list is read without the loader's lock: a module loading at this
    // moment may end the walk early, and the room bounds it in any case.
    const unsigned char* head = loader + LoadOrderOffsetInLoader;
    const unsigned char* entry = nullptr;
    if (!ReadOwn(head, &entry, sizeof entry))
        return 0;
    while (entry && entry != head && moduleCount < ModuleRoom)
    {
        unsigned char fields[FullNameOffsetInEntry + 8];
        if (!ReadOwn(entry, fields, sizeof fields))
            break;
        const unsigned char* base = At<const unsigned char*>(fields, BaseOffsetInEntry);
        unsigned int size = At<unsigned int>(fields, SizeOffsetInEntry);
        unsigned short nameBytes = At<unsigned short>(fields, FullNameOffsetInEntry);
        const wchar_t* name = At<const wchar_t*>(fields, FullNameOffsetInEntry + 4);

        CrashModuleRecord& record = modules[moduleCount];
        memset(&record, 0, sizeof record);
        unsigned int characters = nameBytes / sizeof(wchar_t);
        if (characters >= MAX_PATH)
            characters = MAX_PATH - 1;
        if (!ReadOwn(name, record.path, characters * sizeof(wchar_t)))
            characters = 0;
        record.path[characters] = 0;
        record.imageBase = reinterpret_cast<UINT_PTR>(base);
        record.imageSize = size;
        unsigned char dos[0x40];
        if (base && size >= sizeof dos && ReadOwn(base, dos, sizeof dos))
        {
            unsigned int headers = At<unsigned int>(dos, 0x3C);
            unsigned char nt[0x60];
            if (headers < size && headers + sizeof nt <= size && ReadOwn(base + headers, nt, sizeof nt))
            {
                record.timeStamp = At<unsigned int>(nt, 8);
                record.checksum = At<unsigned int>(nt, 0x58);
            }
            FixedVersion(base, size, record.version);
            CodeRange(base, size, record);
        }
        ++moduleCount;

        const unsigned char* next = nullptr;
        if (!ReadOwn(entry, &next, sizeof next))
            break;
        entry = next;
    }
    return moduleCount;
}

int ProcessSnapshot::ModuleOfCode(unsigned long long address) const
{
    for (unsigned int i = 0; i < moduleCount; ++i)
    {
        const CrashModuleRecord& module = modules[i];
        if (module.codeEnd && address >= module.imageBase + module.codeStart
            && address < module.imageBase + module.codeEnd)
            return static_cast<int>(i);
    }
    return -1;
}

int ProcessSnapshot::FixedVersion(const unsigned char* base, unsigned int size, VS_FIXEDFILEINFO& out)
{
    memset(&out, 0, sizeof out);
    unsigned char dos[0x40];
    if (!base || size < sizeof dos || !ReadOwn(base, dos, sizeof dos) || dos[0] != 'M' || dos[1] != 'Z')
        return 0;
    unsigned int headers = At<unsigned int>(dos, 0x3C);
    // The signature, the file header and the 32-bit optional header up to
    // the resource entry of its data directories.
    unsigned char nt[0x18 + 0x60 + 3 * 8];
    // Testing headers >= size first keeps size - headers from wrapping below zero. The values
    // required are the PE signature and the mark of a 32-bit optional header; a 64-bit one has its
    // data directories elsewhere.
    if (headers >= size || sizeof nt > size - headers || !ReadOwn(base + headers, nt, sizeof nt)
        || At<unsigned int>(nt, 0) != 0x4550 || At<unsigned short>(nt, 0x18) != 0x10B)
        return 0;
    // The data directories start 0x60 into the optional header, 8 bytes each, and resources are
    // number 2: 0x18 + 0x60 + 16 = 0x88 for the address, 0x8C for the size.
    unsigned int resources = At<unsigned int>(nt, 0x18 + 0x60 + 2 * 8);
    unsigned int resourcesSize = At<unsigned int>(nt, 0x18 + 0x60 + 2 * 8 + 4);
    if (!resources || resources >= size || resourcesSize > size - resources)
        return 0;
    const unsigned char* root = base + resources;

    // Three levels: the type (RT_VERSION), then the first name, then the
    // first language, whose entry names the data.
    unsigned int directory = 0;
    for (int level = 0; level < 3; ++level)
    {
        unsigned char head[16];
        if (directory + sizeof head > resourcesSize || !ReadOwn(root + directory, head, sizeof head))
            return 0;
        unsigned int named = At<unsigned short>(head, 12);
        unsigned int numbered = At<unsigned short>(head, 14);
        unsigned int total = named + numbered;
        unsigned int found = 0xFFFFFFFF;
        for (unsigned int i = 0; i < total && i < 4096; ++i)
        {
            unsigned char entry[8];
            // Entries come after the 16-byte header, the named ones before the numbered: entry 3
            // of a directory at 0x20 is at 0x20 + 16 + 24 = 0x48.
            unsigned int at = directory + 16 + i * 8;
            if (at + sizeof entry > resourcesSize || !ReadOwn(root + at, entry, sizeof entry))
                return 0;
            unsigned int name = At<unsigned int>(entry, 0);
            // At the top only a numbered entry 16, RT_VERSION, will do; further down the first
            // entry of whatever kind is taken.
            if (level > 0 || (i >= named && name == 16))
            {
                found = At<unsigned int>(entry, 4);
                break;
            }
        }
        if (found == 0xFFFFFFFF)
            return 0;
        int isDirectory = (found & 0x80000000u) != 0;
        // The top bit marks a further directory. The first two levels must lead to one and the
        // third must not, or the tree is not as expected.
        if ((level < 2) != isDirectory)
            return 0;
        directory = found & 0x7FFFFFFFu;
    }
    unsigned char data[16];
    if (directory + sizeof data > resourcesSize || !ReadOwn(root + directory, data, sizeof data))
        return 0;
    // This address counts from the image base, unlike the directory offsets, which count from the
    // start of the resources.
    unsigned int dataAt = At<unsigned int>(data, 0);
    unsigned int dataSize = At<unsigned int>(data, 4);
    // VS_VERSIONINFO: three words, the key "VS_VERSION_INFO" with its
    // terminator, padding to four bytes, then the fixed block.
    const unsigned int fixedAt = 6 + 16 * sizeof(wchar_t) + 2;
    if (dataAt >= size || dataSize > size - dataAt || dataSize < fixedAt + sizeof out)
        return 0;
    VS_FIXEDFILEINFO fixed;
    if (!ReadOwn(base + dataAt + fixedAt, &fixed, sizeof fixed) || fixed.dwSignature != 0xFEEF04BD)
        return 0;
    out = fixed;
    return 1;
}

unsigned int ProcessSnapshot::TakeThreads(DWORD skippedThread, DWORD crashingThread, unsigned long long crashingStack)
{
    threadCount = 0;
    if (!threads || !ntQuerySystemInformation)
        return 0;
    // Some systems refuse a room bigger than they can answer into: smaller
    // pieces of the same room are tried.
    ULONG needed = 0;
    ULONG room = InformationRoom;
    // A negative status is a failure. The rooms tried are 2 MB, 1 MB and so on down to 64 KB,
    // after which the method gives up.
    while (ntQuerySystemInformation(SystemProcessInformation, information, room, &needed) < 0)
    {
        room /= 2;
        if (room < 64 * 1024)
            return 0;
    }
    const UINT_PTR self = GetCurrentProcessId();
    unsigned int offset = 0;
    for (;;)
    {
        if (offset + ThreadsOffsetInProcess > InformationRoom)
            return 0;
        const unsigned char* process = information + offset;
        unsigned int next = At<unsigned int>(process, 0);
        unsigned int count = At<unsigned int>(process, 4);
        if (At<UINT_PTR>(process, ProcessIdOffsetInProcess) == self)
        {
            for (unsigned int i = 0; i < count && threadCount < ThreadRoom; ++i)
            {
                unsigned int at = offset + ThreadsOffsetInProcess + i * ThreadSize;
                if (at + ThreadSize > InformationRoom)
                    break;
                DWORD id = static_cast<DWORD>(At<UINT_PTR>(information, at + ThreadIdOffsetInThread));
                if (id == skippedThread)
                    continue;
                CrashThreadRecord& record = threads[threadCount++];
                memset(&record, 0, sizeof record);
                record.threadId = id;
                DescribeThread(record);
                // Has to follow DescribeThread, which would overwrite it with the lowest committed
                // address; that can lie well below the part of the stack in use.
                if (id == crashingThread && crashingStack)
                    record.stackBase = crashingStack;
            }
            return threadCount;
        }
        if (!next)
            return threadCount;
        offset += next;
    }
}

// Fills in what can be found out and leaves the rest at the zeros TakeThreads set, for example
// when the thread has ended since the list was taken.
void ProcessSnapshot::DescribeThread(CrashThreadRecord& record)
{
    if (!ntQueryInformationThread)
        return;
    KernelHandle thread(OpenThread(THREAD_QUERY_INFORMATION, FALSE, record.threadId));
    if (!thread.Get())
        return;
    ThreadBasicInformationRecord basic;
    memset(&basic, 0, sizeof basic);
    if (ntQueryInformationThread(thread.Get(), ThreadBasicInformation, &basic, sizeof basic, nullptr) >= 0
        && basic.tebBaseAddress)
    {
        // NT_TIB: the chain, the stack's top, its lowest committed address,
        // then the arbitrary-user-pointer slot at 0x14.
        unsigned char block[0x18];
        if (ReadOwn(basic.tebBaseAddress, block, sizeof block))
        {
            // The stack grows downwards, so the top at offset 4 becomes `stackEnd` and the lower
            // limit at 8 becomes `stackBase`.
            record.stackEnd = At<UINT_PTR>(block, 4);
            record.stackBase = At<UINT_PTR>(block, 8);
            CopyForeignText(At<const char*>(block, 0x14), record.text, sizeof record.text);
        }
    }
    ULONG start = 0;
    if (ntQueryInformationThread(thread.Get(), ThreadQuerySetWin32StartAddress, &start, sizeof start, nullptr) >= 0)
        record.startAddress = start;
}
