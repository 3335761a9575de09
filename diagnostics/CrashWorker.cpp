#include "diagnostics/CrashWorker.h"

#include "foundation/DynamicLibrary.h"

CrashWorker::CrashWorker()
    : thread(), id(0), setUp(nullptr), setUpContext(nullptr), setUpBegins(), setUpDone(), go(), done(), task(nullptr),
      taskContext(nullptr), taskResult(0), taskGivenUpResult(0), busy(0), quit(0), givenUp(0)
{
}

CrashWorker::~CrashWorker() = default;

int CrashWorker::Start(Task setUpTask, void* context, int deferred)
{
    if (thread.Get())
        return 1;
    setUp = setUpTask;
    setUpContext = context;
    setUpBegins.CreateEvent(1, deferred ? 0 : 1, nullptr, 0);
    setUpDone.CreateEvent(1, 0, nullptr, 0);
    go.CreateEvent(0, 0, nullptr, 0);
    done.CreateEvent(1, 0, nullptr, 0);
    started.CreateEvent(1, 0, nullptr, 0);
    // Named for debuggers, dumps and tools (Windows 10 1607 and later). The
    // headers of this tool chain do not declare the function. It is looked
    // up before the thread exists: the new thread's start holds the loader's
    // lock while it waits for the heap's, and a crash before the program's
    // set-up may hold the heap's, so a lookup after it could wait for good.
    typedef HRESULT(WINAPI * SetThreadDescriptionFunction)(HANDLE, PCWSTR);
    SetThreadDescriptionFunction describe =
        DynamicLibrary::LoadedFunction<SetThreadDescriptionFunction>(L"kernel32.dll", "SetThreadDescription");
    // A reservation only: the stack grows as far as the task needs (the
    // whole report after a stack overflow), and the dump leaves it out.
    DWORD threadId = 0;
    thread.Attach(CreateThread(nullptr, 1024 * 1024, ThreadProc, this, STACK_SIZE_PARAM_IS_A_RESERVATION, &threadId));
    id = thread.Get() ? threadId : 0;
    if (!thread.Get())
        return 0;
    if (describe)
        describe(thread.Get(), ThreadName);
    if (WaitForSingleObject(started.Handle(), StartWaitMs) != WAIT_OBJECT_0)
    {
        InterlockedExchange(&givenUp, 1);
        return 0;
    }
    return 1;
}

DWORD WINAPI CrashWorker::ThreadProc(void* parameter)
{
    CrashWorker* worker = static_cast<CrashWorker*>(parameter);
    worker->started.Signal();
    if (WaitForSingleObject(worker->setUpBegins.Handle(), INFINITE) != WAIT_OBJECT_0 || worker->quit)
        return 0;
    if (worker->setUp)
        worker->setUp(worker->setUpContext);
    worker->setUpDone.Signal();
    for (;;)
    {
        if (WaitForSingleObject(worker->go.Handle(), INFINITE) != WAIT_OBJECT_0 || worker->quit)
            return 0;
        if (worker->task)
        {
            InterlockedExchange(&worker->busy, 1);
            worker->taskResult = worker->task(worker->taskContext);
            InterlockedExchange(&worker->busy, 0);
        }
        SetEvent(worker->done.Handle());
    }
}

void CrashWorker::BeginSetUp()
{
    if (setUpBegins.Handle())
        SetEvent(setUpBegins.Handle());
}

int CrashWorker::WaitUntilReady(DWORD timeoutMs)
{
    return setUpDone.Handle() && WaitForSingleObject(setUpDone.Handle(), timeoutMs) == WAIT_OBJECT_0 ? 1 : 0;
}

int CrashWorker::WaitForSetUp(DWORD timeoutMs)
{
    if (IsCurrent() || givenUp)
        return WaitUntilReady(0);
    BeginSetUp();
    if (WaitUntilReady(timeoutMs))
        return 1;
    InterlockedExchange(&givenUp, 1);
    return 0;
}

int CrashWorker::Run(Task handed, void* context, DWORD timeoutMs, int givenUpResult, int& result)
{
    result = 0;
    if (IsCurrent())
    {
        result = handed(context);
        return Done;
    }
    if (!thread.Get() || givenUp)
        return NotHanded;
    task = handed;
    taskContext = context;
    taskResult = 0;
    taskGivenUpResult = givenUpResult;
    BeginSetUp();
    ResetEvent(done.Handle());
    SetEvent(go.Handle());
    if (WaitForSingleObject(done.Handle(), timeoutMs) != WAIT_OBJECT_0)
    {
        InterlockedExchange(&givenUp, 1);
        return GivenUp;
    }
    result = taskResult;
    return Done;
}

void CrashWorker::GiveUpFromItself()
{
    InterlockedExchange(&givenUp, 1);
    if (busy)
    {
        taskResult = taskGivenUpResult;
        SetEvent(done.Handle());
    }
}

int CrashWorker::Quit(DWORD timeoutMs)
{
    if (!thread.Get())
        return 1;
    InterlockedExchange(&quit, 1);
    SetEvent(setUpBegins.Handle());
    SetEvent(go.Handle());
    return WaitForSingleObject(thread.Get(), timeoutMs) == WAIT_OBJECT_0 ? 1 : 0;
}
