// The final report: rows made once and padded for the name column as it is when they are
// written, a keep that runs out of memory leaves the report whole, and writing it takes no
// memory.
//
// This program replaces the global operator new, so that a test can make every allocation from
// some point on fail with std::bad_alloc, as when memory has run out.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <new>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "frontend/final_report.h"
#include "frontend/log.h"
#include "frontend/reports.h"
#include "frontend/settings.h"
#include "frontend/summaries.h"
#include "tests/frontend/example_device.h"

namespace {

// How many allocations still succeed; below 0, every one does.
std::atomic<long> allocationsLeft{-1};

}  // namespace

void *operator new(std::size_t size)
{
    const long left = allocationsLeft.load();
    if (left == 0) throw std::bad_alloc();
    if (left > 0) allocationsLeft.store(left - 1);
    if (void *block = std::malloc(size != 0 ? size : 1)) return block;
    throw std::bad_alloc();
}

// Blocks of this operator new come from malloc: freeing them is no mismatch, whatever GCC
// infers where it inlines a new and a delete of the library into one function.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void operator delete(void *block) noexcept { std::free(block); }
void operator delete(void *block, std::size_t) noexcept { std::free(block); }
#pragma GCC diagnostic pop

namespace {

// While it lives, the next `count` allocations succeed and every later one fails.
class AllocationLimit {
public:
    explicit AllocationLimit(long count) { allocationsLeft.store(count); }
    AllocationLimit(const AllocationLimit &) = delete;
    AllocationLimit &operator=(const AllocationLimit &) = delete;
    ~AllocationLimit() { allocationsLeft.store(-1); }
};

// A device of 100 GiB with `samples` samples.
Calculations device(int64_t samples)
{
    Calculations c = exampleDevice(samples);
    c.inputBytes = uint64_t(samples) * 65536;
    return c;
}

// The totals of the devices `covered`, as the run adds them up.
Calculations totalsOf(std::initializer_list<Calculations> covered)
{
    Calculations totals(0, 0, 0);
    for (const Calculations &c : covered) totals += c;
    finaliseTotals(&totals);
    return totals;
}

std::string readFile(const std::string &path)
{
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

class FinalReportTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        char dir[] = "/tmp/vantrel_final_report_XXXXXX";
        ASSERT_NE(mkdtemp(dir), nullptr);
        folder = dir;
        saved = settings;
        settings.config = "devices.txt";
        settings.maxNumSamples = 3400;
        reportHeaderShown = false;
        csvHeaderWritten = false;
    }
    void TearDown() override
    {
        closeCsvFile();
        std::remove(csvPath().c_str());
        std::remove(logPath().c_str());
        rmdir(folder.c_str());
        settings = saved;
    }

    std::string csvPath() const { return folder + "/out.csv"; }
    std::string logPath() const { return folder + "/run.log"; }

    // -c names the test's file, created as start-up creates it.
    void useCsvFile()
    {
        settings.csvFileName = csvPath();
        setCsvFile(std::fopen(csvPath().c_str(), "w"));
        csvHeaderWritten = false;
    }

    // Writes `report` with `allocations` allowed (below 0: any) and returns what it wrote on
    // the console. No allocation is asked for between the capture's start and its end but the
    // report's own.
    static std::string written(FinalReport &report, long allocations = -1)
    {
        ::testing::internal::CaptureStdout();
        bool outOfMemory = false;
        try {
            const AllocationLimit limit(allocations);
            report.write();
        } catch (const std::bad_alloc &) {
            outOfMemory = true;
        }
        const std::string console = ::testing::internal::GetCapturedStdout();
        EXPECT_FALSE(outOfMemory) << "the report asked for memory";
        return console;
    }

    std::string folder;
    RunSettings saved;
};

TEST_F(FinalReportTest, RowsAreMadeOnceAndPaddedForTheColumnAsWritten)
{
    // In either form a device's texts are made once, when it is kept, also when a later name
    // widens the column; written without memory, the report is that of a report made for the
    // wider column from its start.
    const Calculations full = device(3400);
    const std::string longName = "/dev/disk/by-id/long";  // a name column of 14
    for (bool paragraph : {false, true}) {
        settings.paragraphFormat = paragraph;
        FinalReport report;
        report.makeReady(0);
        for (int i = 0; i < 40; ++i) report.keep(full, "/dev/d" + std::to_string(i % 10), 0);
        EXPECT_EQ(report.rowsMade(), 40u);
        report.makeReady(0);
        report.keep(full, longName, 14);
        report.makeReady(14);
        EXPECT_EQ(report.rowsMade(), 41u) << "paragraph form " << paragraph;

        FinalReport wide;
        for (int i = 0; i < 40; ++i) wide.keep(full, "/dev/d" + std::to_string(i % 10), 14);
        wide.keep(full, longName, 14);
        EXPECT_EQ(written(report, 0), written(wide)) << "paragraph form " << paragraph;
    }
}

TEST_F(FinalReportTest, NamesThatWidenTheColumnOneByOne)
{
    // Each name is one character longer than the one before, in ASCII or in UTF-8 of two to
    // four bytes, and widens the column as the run registers it; the last two are below the
    // sample target. Written without memory, every row is padded for the widest name.
    const Calculations full = device(3400), partial = device(100);
    const std::vector<std::string> names = {"/dev/sd",      "/dev/Ωμέ",        "/dev/s日本語",
                                            "/dev/Диск1",   "/dev/ab💾💾💾💾", "/data/日本.img",
                                            "/dev/Ωμέγα/Ди"};
    FinalReport report;
    report.makeReady(0);
    std::string rows;
    for (size_t i = 0; i < names.size(); ++i) {
        const int width = static_cast<int>(i) + 1;  // names[i] has 7 + i characters
        const bool below = i + 2 >= names.size();
        report.makeReady(width);
        report.keep(below ? partial : full, names[i], width);
        rows += tableDeviceRow(below ? partial : full, names[i], below, 7);
    }
    EXPECT_EQ(report.rowsMade(), names.size());
    const Calculations totals = totalsOf({full, full, full, full, full});
    EXPECT_EQ(written(report, 0), tableHeader(7) + rows + tableTotalRow(totals, 5, 7));
}

TEST_F(FinalReportTest, WritingTakesNoMemory)
{
    useCsvFile();
    logQueue.setLimit(2);
    useLogFile(std::fopen(logPath().c_str(), "w"), logPath());
    const Calculations full = device(3400), partial = device(100);
    FinalReport report;
    report.makeReady(0);
    report.keep(full, "/dev/sdb", 2);
    report.keep(partial, "/dev/sdc", 2);

    const std::string console = written(report, 0);
    writeRunEnd(nullptr);

    // The device below the sample target is marked and left out of the totals.
    const Calculations totals = totalsOf({full});
    EXPECT_EQ(console, tableHeader(2) + tableDeviceRow(full, "/dev/sdb", false, 2) +
                           tableDeviceRow(partial, "/dev/sdc", true, 2) + tableTotalRow(totals, 1, 2));
    EXPECT_EQ(readFile(csvPath()),
              csvHeader(",") + csvDeviceLine(full, "/dev/sdb", false, ",") +
                  "100**,/dev/sdc,100.000,42.500,57.500,57.500,15.000,50.000,4.972\n"
                  "\n\nSummary:\n" + csvTotalLine(totals, 1, ","));
    std::vector<std::string> headings;
    std::istringstream log(readFile(logPath()));
    for (std::string line; std::getline(log, line);) {
        if (line.rfind("Summarize", 0) == 0) headings.push_back(line);
    }
    EXPECT_EQ(headings, (std::vector<std::string>{"Summarize device /dev/sdb:", "Summarize device /dev/sdc:",
                                                  "Summarize total 1 devices"}));
}

TEST_F(FinalReportTest, KeepWithoutMemoryLeavesTheReportWhole)
{
    const Calculations full = device(3400);
    std::vector<std::string> before;  // the report of /dev/sdb alone, for either width
    for (int width : {2, 14}) {
        FinalReport report;
        report.keep(full, "/dev/sdb", width);
        before.push_back(written(report));
    }
    FinalReport whole;
    whole.keep(full, "/dev/sdb", 2);
    whole.keep(full, "/dev/disk/by-id/long", 14);
    const std::string after = written(whole);

    // The n-th allocation of the keep fails, from the first on, until the keep succeeds.
    long n = 0;
    for (;; ++n) {
        FinalReport report;
        report.keep(full, "/dev/sdb", 2);
        bool kept = true;
        try {
            const AllocationLimit limit(n);
            report.keep(full, "/dev/disk/by-id/long", 14);
        } catch (const std::bad_alloc &) {
            kept = false;
        }
        const std::string console = written(report);
        if (kept) {
            EXPECT_EQ(console, after);
            break;
        }
        EXPECT_TRUE(console == before[0] || console == before[1]) << "allocation " << n << ":\n" << console;
    }
    EXPECT_GT(n, 0);
}

TEST_F(FinalReportTest, TotalsCountTheDevicesNotMarked)
{
    // options | the totals' device count for a device at the target and one below it, which
    // the totals leave out (it is counted where no output marks it) | the console shows the
    // device paragraphs (with -v the progress paragraphs stand for them)
    const struct {
        const char *options;
        bool paragraph, verbose, csv;
        int count;
        bool deviceParagraphs;
    } cases[] = {
        {"", false, false, false, 1, false},
        {"-c", false, false, true, 1, false},
        {"-P", true, false, false, 2, true},
        {"-P -v", true, true, false, 2, false},
        {"-P -c", true, false, true, 1, true},
        {"-P -v -c", true, true, true, 1, false},
    };
    const Calculations full = device(3400), partial = device(100);
    const Calculations totals = totalsOf({full});
    for (const auto &c : cases) {
        settings.paragraphFormat = c.paragraph;
        settings.verbose = c.verbose;
        if (c.csv) useCsvFile();
        FinalReport report;
        report.keep(full, "/dev/sdb", 2);
        report.keep(partial, "/dev/sdc", 2);
        const std::string console = written(report);
        closeCsvFile();

        const std::string devices = paragraphDevice(full, "/dev/sdb") + paragraphDevice(partial, "/dev/sdc");
        const std::string expected =
            !c.paragraph ? tableHeader(2) + tableDeviceRow(full, "/dev/sdb", false, 2) +
                               tableDeviceRow(partial, "/dev/sdc", true, 2) + tableTotalRow(totals, c.count, 2)
                         : (c.deviceParagraphs ? devices : "") + paragraphTotal(totals, c.count);
        EXPECT_EQ(console, expected) << c.options;
        if (c.csv) {
            EXPECT_EQ(readFile(csvPath()),
                      csvHeader(",") + csvDeviceLine(full, "/dev/sdb", false, ",") +
                          csvDeviceLine(partial, "/dev/sdc", true, ",") + "\n\nSummary:\n" +
                          csvTotalLine(totals, c.count, ","))
                << c.options;
        }
    }
}

TEST_F(FinalReportTest, BatchWithoutResultsWritesNothing)
{
    useCsvFile();
    FinalReport report;
    report.makeReady(0);
    EXPECT_EQ(written(report), "");
    EXPECT_EQ(readFile(csvPath()), "");
}

}  // namespace
