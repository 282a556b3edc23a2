// The main of the Windows GoogleTest programs: it runs the tests, then returns only once no
// other thread of the process is still starting or ending.
//
// Under Wine, a process that ends while one of its threads is still in Wine's own start-up of
// that thread can die of SIGSEGV: the signal that ends the thread meets it before Wine has set
// up its data, and Wine's handler faults. GoogleTest starts such threads itself: on Windows,
// the first time a thread touches one of its thread-local objects (SCOPED_TRACE, a failure
// report, a fake result reporter), it starts a thread that waits for that thread's end, and a
// short test program may return a few milliseconds later.
//
// A new thread runs the program's TLS callbacks (DLL_THREAD_ATTACH) after Wine's start-up of
// it and before its own code; an ending one runs them (DLL_THREAD_DETACH) before Wine takes it
// down. So the callback below keeps the IDs of the threads that have attached and not yet
// detached, and before main returns it waits until every other thread the system lists for
// this process is one of them.
#include <windows.h>

#include <tlhelp32.h>

#include <atomic>
#include <cstdio>

#include <gtest/gtest.h>

namespace {

// How long main waits in all for threads still starting or ending. An honest start or end
// takes milliseconds; this only keeps a thread that never attaches from holding the program.
constexpr ULONGLONG kSettleLimitMs = 120000;

// The threads that have attached and not yet detached, 0 in a free slot (no thread has ID 0).
// Plain storage under an SRW lock, which needs no construction: a callback may run before
// main, and it must not allocate or throw. A thread that finds the table full is not kept:
// main then waits for it until kSettleLimitMs and says so.
constexpr int kMaxThreads = 4096;
SRWLOCK threadsLock = SRWLOCK_INIT;
DWORD attachedThreads[kMaxThreads];
// Set (auto-reset) each time a thread attaches; made by main before the tests start.
std::atomic<HANDLE> attachEvent{nullptr};

// Keeps or forgets the calling thread as it attaches or detaches.
void NTAPI onThreadEvent(PVOID, DWORD reason, PVOID)
{
    if (reason != DLL_THREAD_ATTACH && reason != DLL_THREAD_DETACH) return;
    const DWORD self = GetCurrentThreadId();
    AcquireSRWLockExclusive(&threadsLock);
    if (reason == DLL_THREAD_ATTACH) {
        int freeSlot = -1;
        bool kept = false;
        for (int i = 0; i < kMaxThreads && !kept; ++i) {
            if (attachedThreads[i] == self) kept = true;
            if (attachedThreads[i] == 0 && freeSlot < 0) freeSlot = i;
        }
        if (!kept && freeSlot >= 0) attachedThreads[freeSlot] = self;
    } else {
        for (DWORD &slot : attachedThreads) {
            if (slot == self) slot = 0;
        }
    }
    ReleaseSRWLockExclusive(&threadsLock);
    if (reason == DLL_THREAD_ATTACH) {
        if (HANDLE event = attachEvent.load()) SetEvent(event);
    }
}

// The loader calls every pointer in the .CRT$XL* sections, which the C runtime gathers into
// the program's TLS directory.
extern "C" __attribute__((section(".CRT$XLY"), used)) const PIMAGE_TLS_CALLBACK vantrelTestThreadCallback =
    onThreadEvent;

// Whether `thread` has attached and not yet detached.
bool isAttached(DWORD thread)
{
    AcquireSRWLockShared(&threadsLock);
    bool found = false;
    for (DWORD slot : attachedThreads) found = found || slot == thread;
    ReleaseSRWLockShared(&threadsLock);
    return found;
}

// The ID of a thread of this process, other than the calling one, that is still starting (not
// attached yet) or ending (detached, not yet gone); 0 when there is none, or when the system
// gives no list of threads.
DWORD unsettledThread()
{
    const HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
    if (snapshot == INVALID_HANDLE_VALUE) return 0;
    const DWORD process = GetCurrentProcessId();
    const DWORD self = GetCurrentThreadId();
    DWORD found = 0;
    THREADENTRY32 entry;
    entry.dwSize = sizeof entry;
    for (BOOL more = Thread32First(snapshot, &entry); more && found == 0; more = Thread32Next(snapshot, &entry)) {
        if (entry.th32OwnerProcessID == process && entry.th32ThreadID != self && !isAttached(entry.th32ThreadID))
            found = entry.th32ThreadID;
    }
    CloseHandle(snapshot);
    return found;
}

// Waits until no other thread of the process is starting or ending: for a starting thread
// until some thread attaches, for an ending one until it is gone, then looks again. Gives up
// at kSettleLimitMs, with a line on standard error.
void waitForSettledThreads()
{
    const ULONGLONG deadline = GetTickCount64() + kSettleLimitMs;
    for (;;) {
        const DWORD thread = unsettledThread();
        if (thread == 0) break;
        const ULONGLONG now = GetTickCount64();
        if (now >= deadline) {
            std::fprintf(stderr, "Thread %lu of this test program was still starting or ending %llu s after its tests\n",
                         static_cast<unsigned long>(thread), kSettleLimitMs / 1000);
            break;
        }
        const HANDLE handle = OpenThread(SYNCHRONIZE, FALSE, thread);
        if (handle == nullptr) {
            // Gone between the list and the open: look again.
            SwitchToThread();
            continue;
        }
        const HANDLE events[2] = {attachEvent.load(), handle};
        WaitForMultipleObjects(2, events, FALSE, static_cast<DWORD>(deadline - now));
        CloseHandle(handle);
    }
}

} // namespace

int main(int argc, char **argv)
{
    attachEvent.store(CreateEventW(nullptr, FALSE, FALSE, nullptr));
    if (attachEvent.load() == nullptr) {
        std::fprintf(stderr, "Cannot create the event of the test program's threads (error %lu)\n", GetLastError());
        return 1;
    }
    testing::InitGoogleTest(&argc, argv);
    const int result = RUN_ALL_TESTS();
    waitForSettledThreads();
    return result;
}
