// Mutation run over update answers: loads mutated documents through
// XmlDocument::LoadFromString and reads every path the update check reads.
// Each input is bounded in time; a crash or an input that runs past the
// limit ends the run with a report and the input kept in a file.
//
// Usage: XmlFuzz [--count N] [--start I] [--seed S] [--limit-ms L] [--report FILE]
// Input I of seed S is always the same document, so a finding is replayed
// with --start I --count 1.
// Exit code: 0 when every input ended in time, 2 after a crash, 3 after a hang.
#include <windows.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <wchar.h>

#include <string>
#include <vector>

#include "foundation/WideString.h"
#include "store/XmlDocument.h"

namespace
{
// Update answers in their byte form, as the HTTP client hands them over.
const char* const Seeds[] = {
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n"
    "<update>\r\n"
    "  <application>Folvane Helper</application>\r\n"
    "  <version>1.14</version>\r\n"
    "  <info lang=\"de\">Neue Version \xE2\x80\xA6</info>\r\n"
    "  <help>https://localhost/help</help>\r\n"
    "  <files execute=\"Folvane.exe\"><url name=\"Folvane.exe\">https://localhost/x</url></files>\r\n"
    "  <restart><en>Restart now?</en><de>Jetzt neu starten?</de></restart>\r\n"
    "</update>\r\n",

    "<update><application>Folvane Helper</application><version>2.0</version>"
    "<info><de>Eine neue Version ist verf\xC3\xBC"
    "gbar. Jetzt installieren?</de>"
    "<en>A new version is available. Install it now?</en></info><help></help>"
    "<files><url name=\"Folvane.exe\" zip=\"Folvane.zip\">https://localhost/Folvane.zip</url>"
    "<url name=\"Folvane.dll\">https://localhost/Folvane.dll?v=2</url>"
    "<url>https://localhost/get.php?file=Setup.exe</url></files>"
    "<restart><en></en></restart></update>",

    "<?xml version='1.0' encoding='utf-8'?><update application=\"Folvane Helper\" version=\"1.15\">"
    "<info en=\"New version\" de=\"Neue Version\" ja=\"\xE6\x96\xB0\xE3\x81\x97\xE3\x81\x84\"/>"
    "<files execute=\"Start.exe\"><url name=\"Start.exe\"><![CDATA[https://localhost/a?b=1&c=2]]></url>"
    "<!-- comment --><url name=\"b.txt\">https://localhost/b.txt</url></files>"
    "<restart en=\"Restart?\"/></update>",

    "<Marvane><Updates><xml><update><version>1.14</version><info><en>New &amp; better</en></info>"
    "<files><url name=\"Folvane.exe\">https://localhost/x</url></files><restart><en>Restart?</en>"
    "</restart></update></xml></Updates></Marvane>",

    "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><update><version>1.14</version>"
    "<info><de>Gr\xF6\xDF"
    "ere Version f\xFCr Sie</de></info><files><url name=\"F\xFC.exe\">"
    "https://localhost/x</url></files></update>",
};

// Pieces that mutations insert: markup that parsers treat specially.
const char* const Tokens[] = {
    "<",
    ">",
    "</",
    "/>",
    "<?",
    "?>",
    "<!--",
    "-->",
    "<![CDATA[",
    "]]>",
    "&",
    ";",
    "&amp;",
    "&lt;",
    "&#0;",
    "&#x10FFFF;",
    "&#1114112;",
    "&#xD800;",
    "&unknown;",
    "\"",
    "'",
    "=",
    " ",
    "\r\n",
    "\t",
    "<!DOCTYPE update>",
    "<!DOCTYPE update [<!ENTITY a \"b\">]>",
    "<!ENTITY x SYSTEM \"file:///c:/x\">",
    "<?xml version=\"1.0\"?>",
    "encoding=\"",
    "encoding='",
    "encoding=\"UTF-16\"",
    "encoding=\"bogus\"",
    "xmlns=\"urn:x\"",
    "xmlns:a=\"\"",
    "a:",
    "<url>",
    "</url>",
    "<url name=\"",
    "zip=\"",
    "<files>",
    "</files>",
    "<info>",
    "<version>",
    "1.14",
    "4294967295.4294967295",
    "18446744073709551616",
    "\\",
    "\xC3",
    "\xBC",
    "\xE2\x80",
    "\xF0\x9F\x98\x80",
    "\xFF\xFE",
    "\xEF\xBB\xBF",
    "\xC0\x80",
    "\xED\xA0\x80",
};

// Steps the caller's state by a fixed amount and returns a scrambled copy of it. The state is
// passed by reference, so each call gives the next number of the sequence, and equal start states
// give equal sequences. Unsigned overflow wraps by definition here.
unsigned long long SplitMix(unsigned long long& state)
{
    unsigned long long z = (state += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

struct Random
{
    unsigned long long state;
    // Gives 0 to n - 1. For n = 0 it returns 0 without drawing, which avoids a division by zero
    // and leaves the state where it was.
    unsigned int Below(unsigned int n) { return n ? static_cast<unsigned int>(SplitMix(state) % n) : 0; }
};

// Input `index` of `seed`: a seed document with one to eight mutations.
std::wstring MakeInput(unsigned long long seed, unsigned long long index)
{
    // The generator starts from seed and index alone, not from where the last input stopped. That
    // is why input 500 can be built without building the 500 before it, and why KeepInput can
    // build it a second time.
    Random random{seed ^ (index * 0xD1B54A32D192ED03ull)};
    SplitMix(random.state);
    const unsigned int seedCount = sizeof(Seeds) / sizeof(Seeds[0]);
    std::string bytes = Seeds[random.Below(seedCount)];
    const unsigned int tokenCount = sizeof(Tokens) / sizeof(Tokens[0]);
    // Half of the inputs get exactly one mutation. The others get 1 to 8, so a single change comes
    // out in 1/2 + 1/16 = 9/16 of the cases and most documents stay close to their seed.
    const unsigned int mutations = random.Below(2) ? 1 : 1 + random.Below(8);
    for (unsigned int m = 0; m < mutations; ++m)
    {
        // Read again for every mutation, because the one before may have changed the length. An
        // empty document gives position 0: the inserts still work there, and the cases that touch
        // existing bytes check size first.
        const size_t size = bytes.size();
        const size_t at = size ? random.Below(static_cast<unsigned int>(size)) : 0;
        switch (random.Below(9))
        {
        case 0:   // flip a bit
            if (size)
                bytes[at] = static_cast<char>(bytes[at] ^ (1 << random.Below(8)));
            break;
        case 1:   // replace a byte
            // The new byte is 1 to 255, never 0. A bit flip can still produce a zero, for example
            // a space (0x20) with bit 5 flipped; such bytes are dropped when the text is widened
            // below.
            if (size)
                bytes[at] = static_cast<char>(1 + random.Below(255));
            break;
        case 2:   // insert a token
            bytes.insert(at, Tokens[random.Below(tokenCount)]);
            break;
        case 3:   // delete a range
            // erase stops at the end of the string, so asking for 32 bytes when 10 are left
            // removes those 10.
            if (size)
                bytes.erase(at, 1 + random.Below(32));
            break;
        case 4:   // duplicate a range
            if (size)
                bytes.insert(at, bytes.substr(random.Below(static_cast<unsigned int>(size)), 1 + random.Below(64)));
            break;
        case 5:   // cut the end off
            // Keeps the first `at` bytes. Position 0 leaves an empty document, which the remaining
            // mutations of this input then have to cope with.
            bytes.resize(at);
            break;
        case 6:   // splice in a piece of another seed
        {
            const std::string other = Seeds[random.Below(seedCount)];
            // No seed is empty, so the offset is always inside the string, as substr requires; a
            // length past the end is shortened by substr.
            const size_t from = random.Below(static_cast<unsigned int>(other.size()));
            bytes.insert(at, other.substr(from, 1 + random.Below(80)));
            break;
        }
        case 7:   // nest deeper
        {
            std::string open, close;
            // One draw in four allows up to 2000 levels, the others up to 20. The rare deep case
            // adds up to 6000 bytes of opening tags alone.
            const unsigned int depth = 1 + random.Below(random.Below(4) == 0 ? 2000 : 20);
            for (unsigned int d = 0; d < depth; ++d)
            {
                open += "<a>";
                close += "</a>";
            }
            // Half of the time the closing tags are left out, so the new elements stay open where
            // the rest of the document follows.
            bytes.insert(at, open + (random.Below(2) ? close : std::string()));
            break;
        }
        default:   // swap two bytes
            if (size)
            {
                const size_t other = random.Below(static_cast<unsigned int>(size));
                const char keep = bytes[at];
                bytes[at] = bytes[other];
                bytes[other] = keep;
            }
            break;
        }
    }

    std::wstring text;
    text.reserve(bytes.size());
    // Each byte becomes one character of the same value. The loop variable is unsigned so that
    // 0xC3 turns into 0x00C3; a signed char would be extended to 0xFFC3.
    for (unsigned char b : bytes)
        if (b)   // a text ends at its first zero character
            text += static_cast<wchar_t>(b);
    // Now and then the answer is real UTF-16 text instead of bytes.
    if (random.Below(8) == 0)
    {
        // About one character in 16 is replaced by one from 0x100 to 0xD7FF (0x100 + 0xD6FF at
        // most). That range holds nothing a single byte could give, and ends just below the
        // surrogates.
        std::wstring decoded;
        for (size_t i = 0; i < text.size(); ++i)
            decoded += random.Below(16) == 0 ? static_cast<wchar_t>(0x100 + random.Below(0xD700)) : text[i];
        text.swap(decoded);
    }
    return text;
}

// What the worker shares with the main thread and the crash handler. Seed, start and count are set
// before the worker is created and only read afterwards; the volatile fields tell the other side
// how far the worker has come.
struct Shared
{
    unsigned long long seed;
    unsigned long long start;
    unsigned long long count;
    volatile LONG64 current;       // index being worked on
    volatile LONG64 startedTick;   // GetTickCount64 when it was started
    // Counts inputs that were finished, so the one that crashes or hangs is not in it: a crash in
    // the fifth input reports 4.
    volatile LONG64 done;
    volatile LONG64 loaded;
    volatile LONG64 slowestMs;
    // Set after the last input. Without it, the watchdog could take the time the thread needs to
    // shut down for a hang of the last input.
    volatile LONG finished;
};

Shared shared;
wchar_t reportPath[MAX_PATH] = L"XmlFuzz-report.txt";

std::string Number(unsigned long long value)
{
    // The largest 64-bit value has 20 decimal digits, so 32 characters hold every result and its
    // terminator.
    char text[32];
    _ui64toa(value, text, 10);
    return text;
}

// Builds one line and writes it both to the report file, replacing an earlier report, and to
// standard output. A report file that cannot be opened leaves the line on standard output.
void WriteReport(const char* verdict, unsigned long long index, unsigned long long elapsedMs)
{
    std::string line = std::string(verdict) + " inputs " + Number(static_cast<unsigned long long>(shared.done))
        + " loaded " + Number(static_cast<unsigned long long>(shared.loaded)) + " slowest-ms "
        + Number(static_cast<unsigned long long>(shared.slowestMs)) + " elapsed-ms " + Number(elapsedMs) + " seed "
        + Number(shared.seed) + " start " + Number(shared.start);
    // A run that ended well has no input to name, so callers with the verdict "ok" may pass any
    // index.
    if (strcmp(verdict, "ok") != 0)
        line += " input " + Number(index);
    line += "\n";
    FILE* report = _wfopen(reportPath, L"wb");
    if (report)
    {
        fputs(line.c_str(), report);
        fclose(report);
    }
    fputs(line.c_str(), stdout);
    // After a crash or a hang, TerminateProcess follows, and that does not flush the C runtime's
    // buffers. Without this flush the line could be lost.
    fflush(stdout);
}

// The input that ended the run, kept for replaying.
void KeepInput(unsigned long long index)
{
    // Builds the document again from seed and index, so neither the crash handler nor the main
    // thread needs the string that the worker holds.
    const std::wstring text = MakeInput(shared.seed, index);
    wchar_t path[MAX_PATH];
    // For input 17 and the default report this gives XmlFuzz-report.txt.input-17.txt. _snwprintf
    // leaves out the terminator when the name fills the buffer, hence the next line.
    _snwprintf(path, MAX_PATH, L"%s.input-%S.txt", reportPath, Number(index).c_str());
    path[MAX_PATH - 1] = 0;
    FILE* file = _wfopen(path, L"wb");
    if (!file)
        return;
    // Writes the characters as they are in memory, two bytes each, with no byte order mark and no
    // terminator.
    fwrite(text.data(), sizeof(wchar_t), text.size(), file);
    fclose(file);
}

ULONGLONG runStart;

// Runs for an exception that nothing handled, reports the input in `current` and ends the process
// with code 2. The return only satisfies the signature, as the process is gone by then.
LONG WINAPI OnCrash(EXCEPTION_POINTERS* exception)
{
    const unsigned long long index = static_cast<unsigned long long>(shared.current);
    printf("crash 0x%08lX at input %s\n", exception->ExceptionRecord->ExceptionCode, Number(index).c_str());
    KeepInput(index);
    WriteReport("crash", index, GetTickCount64() - runStart);
    TerminateProcess(GetCurrentProcess(), 2);
    return EXCEPTION_EXECUTE_HANDLER;
}

int IsNamed(const WideString& name, const wchar_t* wanted)
{
    return name.CompareNoCase(wanted) == 0;
}

// What the update check does with each url of update\files.
int VisitFile(int kind, XmlNode node, const WideString& name, const WideString&, void*, XmlDocument* document)
{
    if (kind != XmlChildElement || !IsNamed(name, L"url"))
        return 0;
    WideString value;
    document->GetValue(L"name", value, node);
    document->GetValue(L"zip", value, node);
    document->GetValue(L"#text", value, node);
    return 0;
}

// Reads the paths below `base` and drops the values: the run looks only for crashes and hangs, not
// for wrong answers.
void ReadAnswer(XmlDocument& document, XmlNode base)
{
    // The last path but one has doubled separators, so empty path parts are tried as well.
    const wchar_t* const paths[] = {
        L"update\\application",
        L"update\\info\\de",
        L"update\\info\\en",
        L"update\\info",
        L"update\\help",
        L"update\\files\\execute",
        L"update\\restart\\de",
        L"update\\restart\\en",
        L"update\\files\\url",
        L"update\\files\\url\\name",
        L"update\\\\files\\\\url\\\\zip",
        L"update\\#text",
    };
    WideString value;
    for (const wchar_t* path : paths)
        document.GetValue(path, value, base);
    if (document.GetValue(L"update\\version", value, base))
    {
        // "1.14" gives 1 and 14; a text without leading digits leaves both at 0, which is why they
        // are set first.
        unsigned int major = 0, minor = 0;
        swscanf(value.Str(), L"%u.%u", &major, &minor);
    }
    document.GetInt64(L"update\\version", 0, base);
    document.Enumerate(L"update\\files", VisitFile, nullptr, base);
}

DWORD WINAPI Work(void*)
{
    // Both objects live for the whole run, so an input is usually loaded into a document that has
    // already held others.
    XmlDocument documents[2];
    for (unsigned long long n = 0; n < shared.count; ++n)
    {
        const unsigned long long index = shared.start + n;
        const std::wstring text = MakeInput(shared.seed, index);
        // The start time goes first. In the other order the main thread could see the new index
        // with the old input's time and blame the wrong input.
        InterlockedExchange64(&shared.startedTick, static_cast<LONG64>(GetTickCount64()));
        InterlockedExchange64(&shared.current, static_cast<LONG64>(index));

        // Every eighth input goes to the legacy object; a document is opened
        // afresh now and then.
        XmlDocument& document = documents[index % 8 == 7 ? 1 : 0];
        // The first use of each object opens it. Multiples of 500 leave 0 or 4 when divided by 8,
        // never 7, so the regular reopening falls on the first object.
        if (!document.IsOpen() || index % 500 == 0)
            document.Open(XmlNoValidation | XmlNoExternals,
                          &document == &documents[1] ? XmlDocument::LegacyOnly : XmlDocument::AnyBackend);
        if (document.LoadFromString(text.c_str()))
            InterlockedIncrement64(&shared.loaded);
        // Done whether or not the load succeeded: a rejected document must survive being read too.
        ReadAnswer(document, nullptr);
        XmlNode base = nullptr;
        if (index % 4 == 0)
        {
            // The long form works below Marvane\Updates\xml (created when missing).
            base = document.FindNode(L"Marvane\\Updates\\xml");
            ReadAnswer(document, base);
            XmlDocument::ReleaseNode(base);
        }
        // Only this thread writes slowestMs, so comparing first and storing afterwards loses
        // nothing. Building the input is not part of the time.
        const LONG64 took = static_cast<LONG64>(GetTickCount64()) - shared.startedTick;
        if (took > shared.slowestMs)
            InterlockedExchange64(&shared.slowestMs, took);
        InterlockedIncrement64(&shared.done);
    }
    InterlockedExchange(&shared.finished, 1);
    return 0;
}

// Reads decimal digits up to the first other character: "12x" gives 12, and a text without digits
// gives 0. A count of 0 runs no input and ends as ok.
unsigned long long NumberArgument(const wchar_t* text)
{
    return _wcstoui64(text, nullptr, 10);
}
}   // namespace

int wmain(int argc, wchar_t** argv)
{
    shared.seed = 20240611;
    shared.start = 0;
    shared.count = 1000;
    unsigned long long limitMs = 10000;
    // Options come in pairs. An unknown name is skipped together with its value, and a last name
    // without a value is ignored.
    for (int i = 1; i + 1 < argc; i += 2)
    {
        if (!wcscmp(argv[i], L"--count"))
            shared.count = NumberArgument(argv[i + 1]);
        else if (!wcscmp(argv[i], L"--start"))
            shared.start = NumberArgument(argv[i + 1]);
        else if (!wcscmp(argv[i], L"--seed"))
            shared.seed = NumberArgument(argv[i + 1]);
        else if (!wcscmp(argv[i], L"--limit-ms"))
            limitMs = NumberArgument(argv[i + 1]);
        else if (!wcscmp(argv[i], L"--report"))
        {
            wcsncpy(reportPath, argv[i + 1], MAX_PATH - 1);
            reportPath[MAX_PATH - 1] = 0;
        }
    }
    // Keeps Windows from showing error boxes, which would hold an unattended run until somebody
    // closed them. The filter is installed before any parser is loaded, so a crash in there is
    // reported as well.
    SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX);
    SetUnhandledExceptionFilter(OnCrash);
    runStart = GetTickCount64();
    // Gives the watchdog a valid start time before the worker has set its own. From 0, the time
    // since the system started would count as the first input's and could pass for a hang.
    shared.startedTick = static_cast<LONG64>(runStart);
    shared.current = static_cast<LONG64>(shared.start);

    // The parsers are loaded once on this thread first: under Wine the
    // first creation of a parser in the process hung now and then when it
    // happened on the worker.
    {
        XmlDocument first;
        first.Open(XmlNoValidation | XmlNoExternals);
        first.Close();
        first.Open(XmlNoValidation | XmlNoExternals, XmlDocument::LegacyOnly);
    }
    HANDLE worker = CreateThread(nullptr, 0, Work, nullptr, 0, nullptr);
    // Code 1 means that the worker could not be created and no input was tried.
    if (!worker)
        return 1;
    for (;;)
    {
        // Returns when the worker has ended, when a window message arrives, or after 100 ms. A
        // hang is therefore noticed about 100 ms after the limit at the latest.
        if (MsgWaitForMultipleObjects(1, &worker, FALSE, 100, QS_ALLINPUT) == WAIT_OBJECT_0)
            break;
        MSG message;
        while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE))
            DispatchMessageW(&message);
        const ULONGLONG now = GetTickCount64();
        if (now - static_cast<ULONGLONG>(shared.startedTick) > limitMs && !shared.finished)
        {
            // A stuck worker cannot report itself, so this thread does it and then ends the whole
            // process instead of waiting for the worker.
            const unsigned long long index = static_cast<unsigned long long>(shared.current);
            printf("hang at input %s (over %s ms)\n", Number(index).c_str(), Number(limitMs).c_str());
            KeepInput(index);
            WriteReport("hang", index, now - runStart);
            TerminateProcess(GetCurrentProcess(), 3);
        }
    }
    CloseHandle(worker);
    WriteReport("ok", 0, GetTickCount64() - runStart);
    return 0;
}
