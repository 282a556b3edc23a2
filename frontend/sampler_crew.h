// The sampler threads of one device with the memory they use: started, then joined, or after a failure left behind.
#ifndef VANTREL_FRONTEND_SAMPLER_CREW_H
#define VANTREL_FRONTEND_SAMPLER_CREW_H

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "frontend/records.h"

// The sampler threads' records of one device, freed with it.
struct ThreadRecords {
    std::vector<threadWorkData *> list;
    ThreadRecords() = default;
    ThreadRecords(const ThreadRecords &) = delete;
    ThreadRecords &operator=(const ThreadRecords &) = delete;
    ~ThreadRecords();
};

// What the sampler threads of one device use besides the run's shared state: their records,
// their own copy of the device's name (devicePath changes with the next batch entry) and the
// engine's memory.
struct SamplingMemory {
    ThreadRecords records;
    std::string deviceName;
    std::unique_ptr<uint8_t[]> engineMemory;
};

// How long leaveAfterFailure waits for the threads to leave.
constexpr std::chrono::milliseconds kSamplerStopGrace{500};

// The sampler threads of one device and the memory they use. The owner ends it with join()
// on the normal road or leaveAfterFailure() on the failure road; not thread-safe (one owner).
class SamplerCrew {
public:
    // The body each thread runs, on its record and the crew's device name.
    using ThreadBody = void (*)(threadWorkData *record, const char *deviceName);

    // Takes over `memory`, whose records serve the threads in order; makes room for `count`
    // threads, which run `body`; leaveAfterFailure waits `grace` for them. Throws
    // std::bad_alloc.
    SamplerCrew(int count, std::unique_ptr<SamplingMemory> memory, ThreadBody body,
                std::chrono::milliseconds grace = kSamplerStopGrace);
    SamplerCrew(const SamplerCrew &) = delete;
    SamplerCrew &operator=(const SamplerCrew &) = delete;
    // A crew still running threads (neither join nor leaveAfterFailure was called) takes the
    // failure road.
    ~SamplerCrew();

    // Starts the thread of record `index`, at most as many as the crew has room for. Throws
    // std::system_error when the system cannot start a thread, and std::bad_alloc; no thread
    // is started then.
    void start(int index);

    // The normal road: stops the threads (stopSamplerThreads) and joins every one of them.
    void join() noexcept;

    // The failure road: stops the threads, joins those that leave within the grace and leaves
    // the others running; when it leaves any, the crew's memory is never freed. Returns how
    // many threads it left running.
    size_t leaveAfterFailure() noexcept;

private:
    void joinAll() noexcept;
    bool startedThreadsFinished() const;
    bool threadsLeaveInTime();
    size_t leaveUnfinishedThreads() noexcept;

    std::unique_ptr<SamplingMemory> memory_;
    ThreadBody body_;
    std::chrono::milliseconds grace_;
    std::vector<std::thread> threads_;  // threads_[i] serves memory_->records.list[i]
};

#endif
