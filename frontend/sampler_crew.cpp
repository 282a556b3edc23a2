// The sampler threads of one device: their normal join and their grace-and-leave road after a failure.
#include "frontend/sampler_crew.h"

#include "frontend/run_state.h"
#include "frontend/sampler.h"

ThreadRecords::~ThreadRecords()
{
    for (threadWorkData *record : list) delete record;
}

// Room for every thread is made here, before any runs: once a thread runs, owning it must not
// need memory, since a thread destroyed unjoined ends the process.
SamplerCrew::SamplerCrew(int count, std::unique_ptr<SamplingMemory> memory, ThreadBody body,
                         std::chrono::milliseconds grace)
    : memory_(std::move(memory)), body_(body), grace_(grace)
{
    threads_.reserve(size_t(count));
}

// Only an owner that forgot both ends gets here; the failure road is the one that cannot hang
// and cannot end the process (a joinable std::thread destroyed would).
SamplerCrew::~SamplerCrew()
{
    leaveAfterFailure();
}

void SamplerCrew::start(int index)
{
    if (threads_.size() == threads_.capacity()) return;
    threads_.emplace_back(body_, memory_->records.list[size_t(index)], memory_->deviceName.c_str());
}

// The normal road comes once the device is done (the engine ended it or every thread
// finished), so no thread has work left that the stop would cut short, and none waits in a read
// that does not end.
void SamplerCrew::join() noexcept
{
    if (threads_.empty()) return;
    stopSamplerThreads();
    joinAll();
}

// After a failure a thread may sit in a read that never ends (a dying disk's retries), and the
// run's end must not wait for it: it is left running. Its memory, the crew's, is never freed, so
// that no thread left behind touches freed memory before the process ends (exitWith's _Exit
// does not wait for them).
size_t SamplerCrew::leaveAfterFailure() noexcept
{
    if (threads_.empty()) return 0;
    stopSamplerThreads();
    if (!threadsLeaveInTime()) return leaveUnfinishedThreads();
    joinAll();
    return 0;
}

void SamplerCrew::joinAll() noexcept
{
    for (std::thread &thread : threads_) thread.join();
    threads_.clear();
}

bool SamplerCrew::startedThreadsFinished() const
{
    for (size_t i = 0; i < threads_.size(); ++i) {
        if (!memory_->records.list[i]->finished.load()) return false;
    }
    return true;
}

// Waits up to the grace for every started thread to set its finished flag; whether all did.
bool SamplerCrew::threadsLeaveInTime()
{
    const auto deadline = std::chrono::steady_clock::now() + grace_;
    return monitorWake.waitUntil(deadline, [this] { return startedThreadsFinished(); });
}

// Joins the threads that have finished, lets the others run on and leaks the memory they use.
// Returns how many it left.
size_t SamplerCrew::leaveUnfinishedThreads() noexcept
{
    size_t left = 0;
    for (size_t i = 0; i < threads_.size(); ++i) {
        if (memory_->records.list[i]->finished.load()) {
            threads_[i].join();
        } else {
            threads_[i].detach();
            ++left;
        }
    }
    threads_.clear();
    static_cast<void>(memory_.release());
    return left;
}
