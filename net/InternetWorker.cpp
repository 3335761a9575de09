#include "net/InternetWorker.h"

#include <stdlib.h>
#include <string.h>
#include <wchar.h>

namespace
{
struct KeptBlock
{
    KeptBlock* next;
};

struct HandOverRecord
{
    InternetWorker::ReleaseFunction release;
    void* data;
};

const int MaxHandOvers = 4;
const DWORD TimedOut = 12002;   // ERROR_INTERNET_TIMEOUT
} // namespace

struct InternetWorker::Job
{
    LONG references;        // the caller's and the thread's
    HANDLE wake;            // auto-reset: a call waits, or the job ends
    HANDLE done;            // auto-reset: the call returned
    volatile LONG stop;
    volatile LONG abandoned;
    Routine routine;
    ULONG_PTR arguments[MaxArguments];
    ULONG_PTR result;
    DWORD lastError;
    HMODULE pin;
    CloseFunction close;
    void* handles[MaxHandles];
    int handleCount;
    HandOverRecord handOvers[MaxHandOvers];
    int handOverCount;
    KeptBlock* kept;
    void* scratch;
    size_t scratchSize;
};

InternetWorker::InternetWorker() : job(nullptr), thread(nullptr), abandoned(0)
{
}

InternetWorker::~InternetWorker()
{
    Finish();
}

int InternetWorker::Start(const void* pinAddress, CloseFunction close)
{
    Finish();
    abandoned = 0;
    Job* created = static_cast<Job*>(calloc(1, sizeof(Job)));
    if (!created)
        return 0;
    created->references = 2;
    created->close = close;
    created->wake = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    created->done = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    if (pinAddress)
        GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS, static_cast<LPCWSTR>(pinAddress),
                           &created->pin);
    if (created->wake && created->done && (!pinAddress || created->pin))
        thread = CreateThread(nullptr, 0, ThreadProc, created, 0, nullptr);
    if (!thread)
    {
        created->references = 1;
        ReleaseJob(created);
        return 0;
    }
    job = created;
    return 1;
}

DWORD WINAPI InternetWorker::ThreadProc(void* parameter)
{
    Job* job = static_cast<Job*>(parameter);
    for (;;)
    {
        WaitForSingleObject(job->wake, INFINITE);
        if (job->stop)
            break;
        job->result = job->routine(job->arguments);
        job->lastError = GetLastError();
        SetEvent(job->done);
    }
    // The caller gave up on this job: what it left behind is ours to end.
    if (job->abandoned)
        EndJob(job);
    ReleaseJob(job);
    return 0;
}

void InternetWorker::EndJob(Job* job)
{
    while (job->handleCount > 0)
    {
        void* handle = job->handles[--job->handleCount];
        if (handle && job->close)
            job->close(handle);
    }
    while (job->handOverCount > 0)
    {
        HandOverRecord& record = job->handOvers[--job->handOverCount];
        if (record.release)
            record.release(record.data);
    }
}

void InternetWorker::ReleaseJob(Job* job)
{
    if (InterlockedDecrement(&job->references) != 0)
        return;
    EndJob(job);
    while (job->kept)
    {
        KeptBlock* next = job->kept->next;
        free(job->kept);
        job->kept = next;
    }
    free(job->scratch);
    if (job->wake)
        CloseHandle(job->wake);
    if (job->done)
        CloseHandle(job->done);
    HMODULE pin = job->pin;
    free(job);
    if (pin)
        FreeLibrary(pin);
}

int InternetWorker::Call(Routine routine, const ULONG_PTR* arguments, int count, DWORD limitMs,
                         ULONG_PTR* result, DWORD* lastError)
{
    if (!job || !routine || count < 0 || count > MaxArguments)
        return 0;
    if (limitMs == INFINITE)
        limitMs = DefaultLimitMs;
    job->routine = routine;
    memset(job->arguments, 0, sizeof(job->arguments));
    if (count > 0)
        memcpy(job->arguments, arguments, static_cast<size_t>(count) * sizeof(ULONG_PTR));
    SetEvent(job->wake);
    if (WaitForSingleObject(job->done, limitMs) == WAIT_OBJECT_0)
    {
        if (result)
            *result = job->result;
        if (lastError)
            *lastError = job->lastError;
        SetLastError(job->lastError);
        return 1;
    }
    // Overran: leave the call to finish on its own. The thread ends the job
    // once it returns; nothing of the caller's is touched after this point.
    InterlockedExchange(&job->abandoned, 1);
    InterlockedExchange(&job->stop, 1);
    SetEvent(job->wake);
    Job* left = job;
    job = nullptr;
    CloseHandle(thread);
    thread = nullptr;
    abandoned = 1;
    ReleaseJob(left);
    SetLastError(TimedOut);
    return 0;
}

void* InternetWorker::Keep(const void* data, size_t size)
{
    if (!job)
        return nullptr;
    KeptBlock* block = static_cast<KeptBlock*>(malloc(sizeof(KeptBlock) + size + sizeof(wchar_t)));
    if (!block)
        return nullptr;
    char* bytes = reinterpret_cast<char*>(block + 1);
    if (data)
        memcpy(bytes, data, size);
    else
        memset(bytes, 0, size);
    memset(bytes + size, 0, sizeof(wchar_t));
    block->next = job->kept;
    job->kept = block;
    return bytes;
}

const wchar_t* InternetWorker::KeepText(const wchar_t* text, int* failed)
{
    if (!text)
        return nullptr;
    const wchar_t* copy = static_cast<const wchar_t*>(Keep(text, (wcslen(text) + 1) * sizeof(wchar_t)));
    if (!copy && failed)
        *failed = 1;
    return copy;
}

void* InternetWorker::Scratch(size_t size)
{
    if (!job)
        return nullptr;
    if (job->scratch && job->scratchSize >= size)
        return job->scratch;
    void* block = malloc(size);
    if (!block)
        return nullptr;
    free(job->scratch);
    job->scratch = block;
    job->scratchSize = size;
    return block;
}

int InternetWorker::KeepHandle(void* handle)
{
    if (!job || !handle || job->handleCount >= MaxHandles)
        return 0;
    job->handles[job->handleCount++] = handle;
    return 1;
}

void InternetWorker::CloseHandles()
{
    if (!job)
        return;
    while (job->handleCount > 0)
    {
        void* handle = job->handles[--job->handleCount];
        if (handle && job->close)
            job->close(handle);
    }
}

void InternetWorker::CloseLastHandle()
{
    if (!job || job->handleCount == 0)
        return;
    void* handle = job->handles[--job->handleCount];
    if (handle && job->close)
        job->close(handle);
}

int InternetWorker::HandOver(ReleaseFunction release, void* data)
{
    if (!job || !release || job->handOverCount >= MaxHandOvers)
        return 0;
    job->handOvers[job->handOverCount].release = release;
    job->handOvers[job->handOverCount].data = data;
    ++job->handOverCount;
    return 1;
}

void InternetWorker::Finish()
{
    if (!job)
        return;
    EndJob(job);
    InterlockedExchange(&job->stop, 1);
    SetEvent(job->wake);
    // The thread is idle between calls, so it ends at once; waiting for it
    // means its reference on the library is gone when Finish returns.
    if (thread)
    {
        WaitForSingleObject(thread, 10000);
        CloseHandle(thread);
        thread = nullptr;
    }
    Job* left = job;
    job = nullptr;
    ReleaseJob(left);
}
