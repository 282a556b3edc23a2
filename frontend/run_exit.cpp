// The run's exit road: the sampler threads stopped, the log ended, the process exited.
#include "frontend/run_exit.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <iostream>
#include <thread>

#include "frontend/log.h"
#include "frontend/output_failures.h"
#include "frontend/platform.h"
#include "frontend/run_state.h"
#include "frontend/sampler.h"

namespace {

// The thread that performs the exit, once one has begun it.
std::atomic<std::thread::id> exitingThread{};

// The last steps of the exit: the outputs flushed, then the process ended with the status of
// `code`, or with that of outputFailureCode() when `code` is 0. Other threads may still be
// running: no static destructor runs (the CSV file is flushed line by line already).
[[noreturn]] void endProcess(int code) noexcept
{
    try {
        checkStandardOutput();
    } catch (const std::exception &) {
        // Its message could not be written; the status below still tells the failure.
    }
    std::cerr.flush();
    std::fflush(nullptr);
    std::_Exit(exitStatusFor(code != 0 ? code : outputFailureCode()));
}

} // namespace

int exitStatusFor(int code)
{
    return code == 0 ? 0 : code + kExitStatusOffset;
}

void exitWith(int code) noexcept
{
    const std::thread::id self = std::this_thread::get_id();
    std::thread::id none;
    if (!exitingThread.compare_exchange_strong(none, self)) {
        // Another thread performs the exit: wait for the process to end.
        if (none != self) {
            for (;;) std::this_thread::sleep_for(std::chrono::seconds(1));
        }
        // This thread began the exit and came back here from one of its steps: end now.
        endProcess(code);
    }
    runStatus.store(code);
    // Every sampler thread stops at its next request; nothing on this road allocates, so that
    // it also ends a run whose memory has run out.
    stopSamplerThreads();
    while (readQueue.tryPop()) {
    }
    // Gives the sampler threads time to take the stop and queue their last lines before the log ends.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    try {
        // A failure of the standard output found here still gets its line in the log.
        checkStandardOutput();
    } catch (const std::exception &) {
    }
    try {
        stopLoggerThread();
        writeRunEnd(nullptr);
    } catch (const std::exception &) {
        // The log's end is lost; the process still ends with the failure's status.
    }
    endProcess(code);
}
