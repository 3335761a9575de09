#include "diagnostics/StackScan.h"

#include "diagnostics/ProcessSnapshot.h"
#include "diagnostics/ReportLine.h"

namespace
{

// Through the system, so that an unreadable address only fails.
int ReadOwn(UINT_PTR address, void* out, SIZE_T size)
{
    SIZE_T got = 0;
    return address && ReadProcessMemory(GetCurrentProcess(), reinterpret_cast<const void*>(address), out, size, &got)
            && got == size
        ? 1
        : 0;
}

// 1 when the bytes before `address` end in a call instruction: a direct
// call (E8 and four bytes) or an indirect one (FF with a register field of
// 2, in any of its lengths). A value on the stack that passes is a return
// address far more often than a stale pointer into code.
int FollowsCall(UINT_PTR address)
{
    unsigned char before[8];
    if (address < sizeof before || !ReadOwn(address - sizeof before, before, sizeof before))
        return 0;
    if (before[3] == 0xE8)
        return 1;
    const unsigned int starts[] = {1, 2, 4, 5, 6};
    for (unsigned int start : starts)
    {
        if (before[start] == 0xFF && (before[start + 1] & 0x38) == 0x10)
            return 1;
    }
    return 0;
}

struct Writer
{
    Writer(const ProcessSnapshot& snapshot, char* line, unsigned int room, HANDLE target)
        : modules(snapshot), out(line, room), file(target), lines(0)
    {
    }

    const ProcessSnapshot& modules;
    ReportLine out;
    HANDLE file;
    unsigned int lines;

    // The line of code address `pc`, with the four words at `parameters`
    // (zeros where they cannot be read).
    void Frame(UINT_PTR pc, UINT_PTR parameters, int scanned)
    {
        DWORD words[4] = {0, 0, 0, 0};
        if (!parameters || !ReadOwn(parameters, words, sizeof words))
            words[0] = words[1] = words[2] = words[3] = 0;
        out.Clear();
        int index = modules.ModuleOfCode(pc);
        if (index >= 0)
        {
            const CrashModuleRecord& module = modules.Module(static_cast<unsigned int>(index));
            const wchar_t* name = module.path;
            for (const wchar_t* at = module.path; *at; ++at)
            {
                if (*at == L'\\')
                    name = at + 1;
            }
            out.Wide(name).Text("@0x").Hex(pc - module.imageBase);
        }
        else
        {
            out.Text("0x").Hex(pc, 8);
        }
        out.Text("(0x").Hex(words[0]).Text(",0x").Hex(words[1]).Text(",0x").Hex(words[2]).Text(",0x").Hex(words[3]);
        out.Text(")");
        if (scanned)
            out.Text(" - found by scanning");
        out.End().WriteTo(file);
        ++lines;
    }
};

}   // namespace

unsigned int StackScan::Write(const CONTEXT& context, UINT_PTR stackLimit, UINT_PTR stackTop,
                              const ProcessSnapshot& modules, char* line, unsigned int room, HANDLE file)
{
    Writer writer(modules, line, room, file);
    if (stackTop <= stackLimit || stackTop - stackLimit < 32)
    {
        // No stack to read: the faulting code alone.
        writer.Frame(context.Eip, 0, 0);
        return writer.lines;
    }
    // A stack pointer outside the thread's stack tells nothing: all of the
    // stack is scanned.
    UINT_PTR low = context.Esp >= stackLimit && context.Esp < stackTop ? context.Esp : stackLimit;

    // The chain: each frame pointer above the one before it, inside the
    // stack, with a return address into code above it.
    UINT_PTR frame = context.Ebp;
    UINT_PTR scanFrom = low;
    writer.Frame(context.Eip, frame >= low && frame < stackTop - 24 && !(frame & 3) ? frame + 8 : 0, 0);
    while (writer.lines < MaxLines && frame >= low && frame < stackTop - 8 && !(frame & 3))
    {
        DWORD link[2];
        if (!ReadOwn(frame, link, sizeof link) || modules.ModuleOfCode(link[1]) < 0)
            break;
        UINT_PTR next = link[0];
        int nextValid = next > frame && next < stackTop - 8 && !(next & 3);
        writer.Frame(link[1], nextValid ? next + 8 : 0, 0);
        scanFrom = frame + 8;
        if (!nextValid)
            break;
        frame = next;
    }

    // Above the chain's end, in pieces read through the system.
    DWORD words[256];
    for (UINT_PTR at = scanFrom & ~static_cast<UINT_PTR>(3); at < stackTop && writer.lines < MaxLines;)
    {
        UINT_PTR count = (stackTop - at) / sizeof(DWORD);
        if (count > sizeof words / sizeof words[0])
            count = sizeof words / sizeof words[0];
        if (!count || !ReadOwn(at, words, count * sizeof(DWORD)))
            break;
        for (UINT_PTR i = 0; i < count && writer.lines < MaxLines; ++i)
        {
            if (modules.ModuleOfCode(words[i]) >= 0 && FollowsCall(words[i]))
                writer.Frame(words[i], at + (i + 1) * sizeof(DWORD), 1);
        }
        at += count * sizeof(DWORD);
    }
    return writer.lines;
}
