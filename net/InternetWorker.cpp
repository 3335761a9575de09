#include "net/InternetWorker.h"

#include <stdlib.h>
#include <string.h>
#include <wchar.h>

namespace
{
// Header of a kept copy: the bytes follow it in the same allocation, so one free releases both.
struct KeptBlock
{
    KeptBlock* next;
};

const DWORD TimedOut = 12002;   // ERROR_INTERNET_TIMEOUT
}   // namespace

struct InternetWorker::Job
{
    Routine routine;
    ULONG_PTR arguments[MaxArguments];
    ULONG_PTR result;
    DWORD lastError;
    HMODULE pin;
    CloseFunction close;
    void* handles[MaxHandles];
    int handleCount;
    KeptBlock* kept;
    void* scratch;
    size_t scratchSize;
};

InternetWorker::InternetWorker() : job(nullptr) {}

InternetWorker::~InternetWorker()
{
    Finish();
}

int InternetWorker::Start(const void* pinAddress, CloseFunction close)
{
    Finish();
    Job* created = static_cast<Job*>(calloc(1, sizeof(Job)));
    if (!created)
        return 0;
    created->close = close;
    if (pinAddress
        && !GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS, static_cast<LPCWSTR>(pinAddress), &created->pin))
    {
        // calloc left the handle count, the lists and the pin zero, so EndJob can also end this
        // half-built job.
        EndJob(created);
        return 0;
    }
    // From here on the worker ends the job, also when Start fails.
    if (!worker.Start(created, EndJob))
        return 0;
    job = created;
    return 1;
}

void InternetWorker::RunCall(void* state)
{
    Job* running = static_cast<Job*>(state);
    running->result = running->routine(running->arguments);
    // Windows keeps the last error per thread, so it is stored here before anything else on this
    // thread can replace it.
    running->lastError = GetLastError();
}

void InternetWorker::CloseHandles(void* state)
{
    Job* owner = static_cast<Job*>(state);
    while (owner->handleCount > 0)
    {
        void* handle = owner->handles[--owner->handleCount];
        if (handle && owner->close)
            owner->close(handle);
    }
}

void InternetWorker::EndJob(void* state)
{
    Job* ended = static_cast<Job*>(state);
    CloseHandles(ended);
    while (ended->kept)
    {
        KeptBlock* next = ended->kept->next;
        free(ended->kept);
        ended->kept = next;
    }
    free(ended->scratch);
    HMODULE pin = ended->pin;
    free(ended);
    if (pin)
        FreeLibrary(pin);
}

int InternetWorker::Call(Routine routine, const ULONG_PTR* arguments, int count, DWORD limitMs, ULONG_PTR* result,
                         DWORD* lastError)
{
    if (!job || !routine || count < 0 || count > MaxArguments)
        return 0;
    if (limitMs == INFINITE)
        limitMs = DefaultLimitMs;
    job->routine = routine;
    memset(job->arguments, 0, sizeof(job->arguments));
    if (count > 0)
        memcpy(job->arguments, arguments, static_cast<size_t>(count) * sizeof(ULONG_PTR));
    if (!worker.Call(RunCall, limitMs, CloseHandles))
    {
        // The job now belongs to the thread, which ends it once the call returns.
        job = nullptr;
        SetLastError(TimedOut);
        return 0;
    }
    if (result)
        *result = job->result;
    if (lastError)
        *lastError = job->lastError;
    SetLastError(job->lastError);
    return 1;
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
    // The old block is freed after the new one exists, so a failure leaves it usable. Growing does
    // not carry the contents over and makes earlier pointers invalid.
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

void InternetWorker::CloseLastHandle()
{
    if (!job || job->handleCount == 0)
        return;
    void* handle = job->handles[--job->handleCount];
    if (handle && job->close)
        job->close(handle);
}

void InternetWorker::Finish()
{
    job = nullptr;
    worker.Finish();
}
