// The sampler crew's two ends: the normal join, and after a failure the grace that joins the
// threads that leave and leaves the others running on memory that stays.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <string>
#include <unistd.h>
#include <vector>

#include "frontend/log.h"
#include "frontend/run_state.h"
#include "frontend/sampler.h"
#include "frontend/sampler_crew.h"
#include "frontend/settings.h"

namespace {

// A hang guard only: far above any honest wait, whatever the build and the machine's load.
constexpr auto kHangGuard = std::chrono::minutes(5);
constexpr int kThreads = 3;

// Holds the test's threads that must not return within the grace until the crew has returned.
// Namespace scope, so that it outlives every thread the crew leaves behind.
struct Gate {
    std::mutex mutex;
    std::condition_variable changed;
    bool blocks[kThreads] = {};
    bool open = false;
    int blockedLeft = 0;  // blocked threads that have been let go and are done
};
Gate gate;

// The thread body of the grace cases: a blocked thread waits for the gate, then, like a sampler
// thread, sets its record's finished flag (on the crew's memory, which must still be there)
// and wakes the monitor.
void gatedThread(threadWorkData *record, const char *)
{
    const bool blocked = gate.blocks[record->index];
    if (blocked) {
        std::unique_lock<std::mutex> lock(gate.mutex);
        gate.changed.wait(lock, [] { return gate.open; });
    }
    record->finished.store(true);
    monitorWake.notify();
    if (blocked) {
        std::lock_guard<std::mutex> lock(gate.mutex);
        ++gate.blockedLeft;
        gate.changed.notify_all();
    }
}

std::unique_ptr<SamplingMemory> memoryFor(int threads, int64_t deviceBytes)
{
    auto memory = std::make_unique<SamplingMemory>();
    makeThreadRanges(deviceBytes, memory->records.list, threads, 4096, -1);
    return memory;
}

class SamplerCrewTest : public testing::Test {
protected:
    void SetUp() override
    {
        readQueue.setLimit(100);
        readQueue.open();
        runStatus.store(0);
    }
    void TearDown() override
    {
        while (readQueue.tryPop()) {
        }
        readQueue.open();
        runStatus.store(0);
        settings = RunSettings();
    }
};

// The normal road: sampler threads waiting for a read all end and are joined.
TEST_F(SamplerCrewTest, JoinStopsAndJoinsEverySamplerThread)
{
    char dir[] = "/tmp/vantrel_crew_test_XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string image = std::string(dir) + "/crew.img";
    std::ofstream(image, std::ios::binary) << std::string(8192, '\0');
    settings.inblockSize = 4096;
    deviceSizeBytes = 8192;

    auto memory = memoryFor(kThreads, 8192);
    memory->deviceName = image;
    const std::vector<threadWorkData *> records = memory->records.list;
    {
        SamplerCrew crew(kThreads, std::move(memory), samplerThread);
        for (int i = 0; i < kThreads; ++i) crew.start(i);
        crew.join();
        for (const threadWorkData *record : records) EXPECT_TRUE(record->finished.load());
    }
    std::remove(image.c_str());
    rmdir(dir);
}

// After a failure the crew gives its threads the grace: those that return are joined, the
// others are left running and the crew returns; a left thread still finds the crew's memory.
TEST_F(SamplerCrewTest, AfterAFailureThreadsThatReturnAreJoinedAndTheOthersLeft)
{
    const struct {
        bool blocks[kThreads];
        size_t left;
    } cases[] = {
        {{false, false, false}, 0},
        {{false, true, false}, 1},
        {{true, true, true}, 3},
    };
    for (const auto &c : cases) {
        {
            std::lock_guard<std::mutex> lock(gate.mutex);
            std::copy(std::begin(c.blocks), std::end(c.blocks), gate.blocks);
            gate.open = false;
            gate.blockedLeft = 0;
        }
        auto memory = memoryFor(kThreads, 3 * 4096);
        SamplingMemory *const kept = memory.get();
        size_t left = 0;
        {
            // The grace is short: the outcome does not hang on it, since a blocked thread
            // cannot return before the gate opens and the others have returned before it starts.
            SamplerCrew crew(kThreads, std::move(memory), gatedThread, std::chrono::milliseconds(10));
            for (int i = 0; i < kThreads; ++i) crew.start(i);
            const bool othersReturned = monitorWake.waitUntil(std::chrono::steady_clock::now() + kHangGuard, [&] {
                for (int i = 0; i < kThreads; ++i) {
                    if (!c.blocks[i] && !kept->records.list[size_t(i)]->finished.load()) return false;
                }
                return true;
            });
            ASSERT_TRUE(othersReturned);
            left = crew.leaveAfterFailure();
        }
        EXPECT_EQ(left, c.left);

        // Lets the left threads go and waits until they are done with the crew's memory,
        // which the crew has not freed: the test frees it.
        std::unique_lock<std::mutex> lock(gate.mutex);
        gate.open = true;
        gate.changed.notify_all();
        ASSERT_TRUE(gate.changed.wait_for(lock, kHangGuard, [&] { return size_t(gate.blockedLeft) == c.left; }));
        lock.unlock();
        if (left > 0) {
            for (const threadWorkData *record : kept->records.list) EXPECT_TRUE(record->finished.load());
            delete kept;
        }
    }
}

} // namespace
