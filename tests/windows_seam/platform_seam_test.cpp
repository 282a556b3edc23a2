// The front end's Windows seam against the fake Windows: the administrator check's wiring into
// the run, the batch's disk numbers resolved before the devices, UTF-8 names widened at the Win32 calls and narrowed for the reports, the reader's
// failures and codes, the output guard's facts (what an output's open reaches, its first bytes,
// a file a standard stream writes to), and the exit statuses.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <io.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <memory>
#include <optional>
#include <queue>
#include <regex>
#include <string>

#include "frontend/batch_file.h"
#include "frontend/log.h"
#include "frontend/output_facts.h"
#include "frontend/output_origin.h"
#include "frontend/platform.h"
#include "frontend/records.h"
#include "frontend/reports.h"
#include "frontend/run_exit.h"
#include "frontend/run_state.h"
#include "tests/windows/fake_win32.h"
#include "windows/win32_calls.h"
#include "tests/windows_seam/listed_entry.h"

namespace {

// "Z:\images\Ωд.img" as UTF-8, and the same name as the fake Windows sees it.
const std::string wideImage = "Z:\\images\\\xCE\xA9\xD0\xB4.img";
const std::wstring wideImageW = L"Z:\\images\\\u03A9\u0434.img";

std::string fileText(const std::filesystem::path &path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// What an earlier run's log holds: its start line and its last.
const std::string earlierLog = std::string(kLogStartWords) + "(1.0.1 w014) vantrel_Win32.exe -s VRT\r\nFinished vantrel\r\n";

// A run not elevated ends before the device is sized: status 433, the administrator line in
// the log (timestamped, at level 2), nothing on the console, no device opened.
TEST(PlatformSeamTest, UnelevatedRunEndsWith433BeforeAnyDeviceIsSized)
{
    // One name for the test and its death-test child, which is another process.
    const std::filesystem::path log = std::filesystem::temp_directory_path() / "vantrel_seam_433.log";
    std::filesystem::remove(log);
    FakeWin32 fake;
    fake.elevated = false;
    fake.files[wideImageW].data = std::string(4096, 'x');
    EXPECT_EXIT(
        {
            logQueue.setLimit(2);
            OutputVerdict verdict;
            useLogFile(openOutputFile(log.string(), {}, verdict), log.string());
            totalCalculations = new Calculations(0, 0, 0);
            totalCalculations->logLevel = 2;
            platformBeforeSizing();
            int error = 0;
            sizeDevice(wideImage, error);
            std::exit(0);
        },
        ::testing::ExitedWithCode(433), "^$");
    const std::string text = fileText(log);
    EXPECT_TRUE(std::regex_search(
        text, std::regex("(^|\n)[0-9/]+ [0-9:.]+ This program privilege level requires to run as administrator\r?\n")))
        << text;
    EXPECT_NE(text.find("Execution terminated"), std::string::npos) << text;
    std::filesystem::remove(log);

    // Elevated (Wine's case), the check asks the token and lets the run go on to the sizing.
    fake.elevated = true;
    platformBeforeSizing();
    EXPECT_TRUE(fake.tokenOpened);
    int error = -1;
    EXPECT_EQ(sizeDevice(wideImage, error), 4096);
    EXPECT_EQ(error, 0);
}

// A standard error stream that first moves the log lines queued so far into its transcript,
// then what is written to it: the transcript shows whether a line was logged before or after
// it was printed.
class LogThenConsoleTranscript : public std::streambuf {
public:
    std::string transcript;

protected:
    std::streamsize xsputn(const char *text, std::streamsize count) override
    {
        takeLogLines();
        transcript.append(text, size_t(count));
        return count;
    }

    int overflow(int c) override
    {
        if (c == traits_type::eof()) return traits_type::not_eof(c);
        const char one = char(c);
        xsputn(&one, 1);
        return c;
    }

private:
    void takeLogLines()
    {
        while (std::unique_ptr<std::string> line = logQueue.tryPop()) transcript += "log: " + *line + "\n";
    }
};

// A batch of [1], a path and [7] on a machine with disk 1 only: disk 1 becomes its path, the
// path stays (a wide name kept whole), 7 is dropped after its line is logged (timestamped) and
// then printed; the disk's path joins the run's inputs, which the outputs may never overwrite.
TEST(PlatformSeamTest, BatchDiskNumbersBecomePathsAndAMissingOneIsLoggedThenPrinted)
{
    FakeWin32 fake;
    const std::wstring disk = L"\\\\?\\scsi#disk&ven_fake#4&1a2b&0&000001#{53f56307-b6bf-11d0-94f2-00a0c91efb8b}";
    fake.interfaces.push_back(disk);
    fake.files[disk].deviceNumber = 1;
    std::queue<ListedEntry> batch;
    batch.push(listedEntry('N', 1, "1", 1, "[1]"));
    batch.push(listedEntry('D', -1, wideImage, 2, wideImage));
    batch.push(listedEntry('N', 7, "7", 3, "[7]"));

    const int logLimit = logQueue.limit();
    logQueue.setLimit(2);
    totalCalculations = new Calculations(0, 0, 0);
    totalCalculations->logLevel = 2;
    LogThenConsoleTranscript console;
    std::streambuf *const stderrBuffer = std::cerr.rdbuf(&console);
    platformBeforeDevices(true, batch);
    std::cerr.rdbuf(stderrBuffer);
    delete totalCalculations;
    totalCalculations = nullptr;
    logQueue.setLimit(logLimit);

    const std::string diskPath(disk.begin(), disk.end());
    ASSERT_EQ(batch.size(), 2u);
    EXPECT_EQ(batch.front().text, diskPath);
    EXPECT_EQ(batch.back().text, wideImage);
    EXPECT_TRUE(std::regex_match(console.transcript,
                                 std::regex("log: [0-9/]+ [0-9:.]+ Drive number \\(7\\) not found\nDrive number \\(7\\) not found\n")))
        << console.transcript;
    EXPECT_NE(std::find(runInputFiles.begin(), runInputFiles.end(), diskPath), runInputFiles.end());
}

TEST(PlatformSeamTest, NamesAreWidenedForWin32AndReportedAsTyped)
{
    FakeWin32 fake;
    fake.files[wideImageW].data = "abcdefgh";
    SamplerDevice device;
    ASSERT_TRUE(device.open(wideImage));
    ASSERT_EQ(fake.opens.size(), 1u);
    EXPECT_EQ(fake.opens[0].name, wideImageW);

    const struct {
        std::string path, report, warning;
    } cases[] = {
        {wideImage, wideImage, wideImage},
        {"\\\\?\\scsi#disk&ven_\xC3\xA9#4&1a2b&0&000000#{53f56307-b6bf-11d0-94f2-00a0c91efb8b}",
         "4&1a2b&0&000000", "\\\\?\\scsi#disk&ven_\xC3\xA9#4&1a2b&0&000000#{53f56307-b6bf-11d0-94f2-00a0c91efb8b}"},
        {"a#b#\xE6\x97\xA5\xE6\x9C\xAC#c", "\xE6\x97\xA5\xE6\x9C\xAC", "a#b#\xE6\x97\xA5\xE6\x9C\xAC#c"},
        {"a##b", "b", "a##b"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(reportName(c.path), c.report) << c.path;
        EXPECT_EQ(warningName(c.path), c.warning) << c.path;
    }
}

TEST(PlatformSeamTest, ReadFailuresGiveTheWin32CodeAndTheNextReadIsJudgedAlone)
{
    FakeWin32 fake;
    fake.files[wideImageW].data = "abcdefgh";
    SamplerDevice device;
    ASSERT_TRUE(device.open(wideImage));
    uint8_t buffer[16] = {};
    uint64_t bytesRead = 99;
    EXPECT_TRUE(device.readAt(buffer, 16, 4, bytesRead));
    EXPECT_EQ(bytesRead, 4u);  // the end of the file: a short read, no failure
    EXPECT_EQ(std::string(reinterpret_cast<char *>(buffer), 4), "efgh");

    fake.files[wideImageW].readError = ERROR_CRC;
    EXPECT_FALSE(device.readAt(buffer, 8, 0, bytesRead));
    EXPECT_EQ(bytesRead, 0u);
    EXPECT_EQ(device.error(), ERROR_CRC);
    fake.files[wideImageW].readError = 0;
    EXPECT_TRUE(device.readAt(buffer, 8, 0, bytesRead));
    EXPECT_EQ(bytesRead, 8u);

    SamplerDevice missing;
    EXPECT_FALSE(missing.open("Z:\\images\\none.img"));
    EXPECT_EQ(missing.error(), ERROR_FILE_NOT_FOUND);
    EXPECT_NE(deviceErrorText(ERROR_FILE_NOT_FOUND).find("(Win32 error 2)"), std::string::npos);
    EXPECT_EQ(deviceErrorText(0x2345678), "Win32 error 36984440");

    int error = -1;
    EXPECT_EQ(sizeDevice("Z:\\images\\none.img", error), -1);
    EXPECT_EQ(error, ERROR_FILE_NOT_FOUND);
    fake.files[L"Z:\\images\\empty.img"].data = "";
    EXPECT_EQ(sizeDevice("Z:\\images\\empty.img", error), 0);
    EXPECT_EQ(error, 0);  // empty, not the failed geometry request's code
    EXPECT_TRUE(fake.openHandles.size() == 1u);  // only `device`'s own handle
}

// An output file is held for writing by the one run that opened it, whose opening keeps what
// the file held until it is emptied; others may still read it. The null device is shared.
TEST(PlatformSeamTest, OutputFileIsHeldForWritingUntilClosed)
{
    const std::filesystem::path path = std::filesystem::temp_directory_path() / "vantrel_seam_held.csv";
    std::ofstream(path, std::ios::binary) << earlierLog;
    OutputVerdict verdict;
    std::FILE *held = openOutputFile(path.string(), {}, verdict);
    ASSERT_NE(held, nullptr) << verdict.text();
    EXPECT_EQ(fileText(path), earlierLog);  // readable, and not emptied by the opening

    EXPECT_EQ(openOutputFile(path.string(), {}, verdict), nullptr);
    EXPECT_EQ(verdict.refusal, OutputRefusal::Held);

    ASSERT_TRUE(emptyOutputFile(held));
    const std::string newLine = std::string(kLogStartWords) + "new";
    std::fputs((newLine + "\n").c_str(), held);
    std::fflush(held);
    EXPECT_EQ(fileText(path), newLine + "\r\n");
    std::fclose(held);
    std::FILE *again = openOutputFile(path.string(), {}, verdict);
    EXPECT_NE(again, nullptr);
    if (again != nullptr) std::fclose(again);
    std::filesystem::remove(path);

    std::FILE *first = openOutputFile("NUL", {}, verdict);
    std::FILE *second = openOutputFile("NUL", {}, verdict);
    EXPECT_NE(first, nullptr);
    EXPECT_NE(second, nullptr);
    for (std::FILE *file : {first, second}) {
        if (file != nullptr) {
            EXPECT_TRUE(emptyOutputFile(file));
            std::fclose(file);
        }
    }
}

// What an output's open reached is judged before anything is written: a run's input under
// another name and a disk are refused and kept whole; a file created new and an earlier run's
// log are written; an unrelated existing file is refused and kept whole.
TEST(PlatformSeamTest, OutputFilesThatAreInputsAreRefusedAfterTheirOpen)
{
    const std::filesystem::path folder = std::filesystem::temp_directory_path();
    const std::filesystem::path input = folder / "vantrel_seam_input.img";
    const std::filesystem::path other = folder / "vantrel_seam_other.csv";
    const std::filesystem::path fresh = folder / "vantrel_seam_fresh.csv";
    const std::filesystem::path earlier = folder / "vantrel_seam_earlier.log";
    std::ofstream(input, std::ios::binary) << "image";
    std::ofstream(other, std::ios::binary) << "other";
    std::ofstream(earlier, std::ios::binary) << earlierLog;
    std::filesystem::remove(fresh);
    const std::vector<std::string> inputs = {"", (folder / "missing.img").string(), input.string()};
    const struct {
        std::string output;
        OutputRefusal refusal;
    } cases[] = {
        {input.string(), OutputRefusal::Input},
        {(folder / "." / "VANTREL_SEAM_INPUT.IMG").string(), OutputRefusal::Input},
        {"\\\\.\\PhysicalDrive0", OutputRefusal::Device},
        {other.string(), OutputRefusal::NotVantrel},
        {earlier.string(), OutputRefusal::None},
        {fresh.string(), OutputRefusal::None},
    };
    for (const auto &c : cases) {
        OutputVerdict verdict;
        std::FILE *file = openOutputFile(c.output, inputs, verdict);
        EXPECT_EQ(file == nullptr, c.refusal != OutputRefusal::None) << c.output;
        EXPECT_EQ(verdict.refusal, c.refusal) << c.output;
        if (file != nullptr) closeOutputFile(file);
    }
    EXPECT_EQ(fileText(input), "image");
    EXPECT_EQ(fileText(other), "other");
    for (const auto &path : {input, other, fresh, earlier}) std::filesystem::remove(path);
}

// The type the system reports for every handle in OutputsOfAnUnknownTypeAreRefusedAfterTheirOpen.
DWORD reportedFileType = FILE_TYPE_UNKNOWN;

DWORD WINAPI reportFileType(HANDLE)
{
    return reportedFileType;
}

// Only a file of a file system, a character device and a pipe take an output: a handle of any
// other type (a disk under a name the system does not call one a disk) is refused after its
// open, and the file is left as it was.
TEST(PlatformSeamTest, OutputsOfAnUnknownTypeAreRefusedAfterTheirOpen)
{
    const std::filesystem::path path = std::filesystem::temp_directory_path() / "vantrel_seam_type.csv";
    Win32Calls calls = realWin32Calls();
    calls.getFileType = reportFileType;
    const ScopedWin32Override override(calls);
    const struct {
        DWORD type;
        OutputRefusal refusal;
    } cases[] = {
        {FILE_TYPE_UNKNOWN, OutputRefusal::Device}, {FILE_TYPE_REMOTE, OutputRefusal::Device},
        {FILE_TYPE_CHAR, OutputRefusal::None},      {FILE_TYPE_PIPE, OutputRefusal::None},
        {FILE_TYPE_DISK, OutputRefusal::None},
    };
    for (const auto &c : cases) {
        std::ofstream(path, std::ios::binary) << earlierLog;
        reportedFileType = c.type;
        OutputVerdict verdict;
        std::FILE *file = openOutputFile(path.string(), {}, verdict);
        EXPECT_EQ(file == nullptr, c.refusal != OutputRefusal::None) << c.type;
        EXPECT_EQ(verdict.refusal, c.refusal) << c.type;
        if (file != nullptr) closeOutputFile(file);
        EXPECT_EQ(fileText(path), earlierLog) << c.type;
    }
    std::filesystem::remove(path);
}

// An existing output file is taken only when it holds nothing or begins as a vantrel log or
// CSV file does, told by its raw first bytes (the descriptor is in text mode, which would turn
// line ends and end the file at a Ctrl-Z), and is written from its start, not from where that
// reading ended. Real files are read through the fake Windows too. Every file refused is left
// byte for byte as it was.
TEST(PlatformSeamTest, ExistingOutputFilesAreTakenOnlyWhenVantrelWroteThem)
{
    const std::filesystem::path path = std::filesystem::temp_directory_path() / "vantrel_seam_origin.log";
    const std::string longLog = earlierLog + std::string(3 * kOutputHeadBytes, 'x') + "\r\n";
    const struct {
        const char *what;
        std::string data;
        OutputRefusal refusal;
    } cases[] = {
        {"empty", "", OutputRefusal::None},
        {"a log", earlierLog, OutputRefusal::None},
        {"a log longer than the head read", longLog, OutputRefusal::None},
        {"a timestamped log line", "12/12/2026 22:30:35.464562 Device size (bytes) 8388608\r\n", OutputRefusal::None},
        {"a CSV file", csvHeader(",") + "20,Z:\\image.img,0.008\r\n", OutputRefusal::None},
        {"other data", "precious data\r\n", OutputRefusal::NotVantrel},
        {"other data after a Ctrl-Z", "\x1A" "precious data\r\n", OutputRefusal::NotVantrel},
        {"a log's words after a line end", "\r\n" + earlierLog, OutputRefusal::NotVantrel},
    };
    for (const bool faked : {false, true}) {
        std::optional<FakeWin32> fake;
        if (faked) fake.emplace();
        for (const auto &c : cases) {
            SCOPED_TRACE(std::string(c.what) + (faked ? ", fake Windows" : ""));
            std::ofstream(path, std::ios::binary) << c.data;
            OutputVerdict verdict;
            std::FILE *file = openOutputFile(path.string(), {}, verdict);
            EXPECT_EQ(verdict.refusal, c.refusal) << verdict.text();
            if (file != nullptr) {
                // Written where the file begins: what follows the new bytes is the old file's.
                std::fputs("new", file);
                EXPECT_TRUE(closeOutputFile(file));
            }
            const std::string expected = file != nullptr && c.data.size() > 3 ? "new" + c.data.substr(3)
                                         : file != nullptr                   ? "new"
                                                                              : c.data;
            EXPECT_EQ(fileText(path), expected);
        }
        if (fake) {
            EXPECT_EQ(fake->badRecords, 0);
            EXPECT_TRUE(fake->opens.empty());
        }
    }
    std::filesystem::remove(path);
}

// What each read of the file's first bytes answers, for ReadsOfTheHeadThatTheSystemCutShort.
DWORD readAtMost = 0;       // non-zero: a read gives at most this many bytes
DWORD readFailure = 0;      // non-zero: a read fails with this code

BOOL WINAPI cutShortReadFile(HANDLE handle, LPVOID buffer, DWORD size, LPDWORD got, LPOVERLAPPED at)
{
    if (readFailure != 0) {
        SetLastError(readFailure);
        return FALSE;
    }
    return ReadFile(handle, buffer, readAtMost != 0 ? std::min(size, readAtMost) : size, got, at);
}

// Wine answers every read of a local file whole: short reads (which the system may give) are
// read on to the head's end, and a failed read refuses the file with the reason in errno,
// never taking it for an empty one. The file is left as it was.
TEST(PlatformSeamTest, ReadsOfTheHeadThatTheSystemCutShort)
{
    const std::filesystem::path path = std::filesystem::temp_directory_path() / "vantrel_seam_short.log";
    Win32Calls calls = realWin32Calls();
    calls.readFile = cutShortReadFile;
    const ScopedWin32Override override(calls);
    const struct {
        const char *what;
        DWORD atMost, failure;
        std::string data;
        OutputRefusal refusal;
        int error;
    } cases[] = {
        {"a log read 5 bytes at a time", 5, 0, earlierLog, OutputRefusal::None, 0},
        {"other data read 1 byte at a time", 1, 0, "precious data\r\n", OutputRefusal::NotVantrel, 0},
        {"a locked range", 0, ERROR_LOCK_VIOLATION, "precious data\r\n", OutputRefusal::OpenFailed, EACCES},
        {"a failed read", 0, ERROR_CRC, earlierLog, OutputRefusal::OpenFailed, EIO},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        std::ofstream(path, std::ios::binary) << c.data;
        readAtMost = c.atMost;
        readFailure = c.failure;
        OutputVerdict verdict;
        std::FILE *file = openOutputFile(path.string(), {}, verdict);
        readAtMost = readFailure = 0;
        EXPECT_EQ(verdict.refusal, c.refusal) << verdict.text();
        EXPECT_EQ(verdict.error, c.error);
        if (file != nullptr) closeOutputFile(file);
        EXPECT_EQ(fileText(path), c.data);
    }
    std::filesystem::remove(path);
}

// A log or CSV file that standard output or standard error already writes to (the shell led
// the stream there, as cmd.exe's "2>> vantrel.log" does) is written through that stream: its
// open by the shell denies the run's own, whatever it shares. The stream only appends, keeping
// what the file held, even data vantrel did not write, and stays open after the file's close.
// While the stream goes elsewhere, the same open refuses the run as another program's.
TEST(PlatformSeamTest, AFileThatAStandardStreamWritesIsWrittenThroughThatStream)
{
    const std::filesystem::path path = std::filesystem::temp_directory_path() / "vantrel_seam_stream.txt";
    const struct {
        int fd;
        DWORD sharing;  // of the shell's open
    } cases[] = {
        {1, FILE_SHARE_READ},
        {2, FILE_SHARE_READ},
        {1, FILE_SHARE_READ | FILE_SHARE_WRITE},
        {2, FILE_SHARE_READ | FILE_SHARE_WRITE},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::to_string(c.fd) + " shared " + std::to_string(c.sharing));
        std::ofstream(path, std::ios::binary) << "earlier report\r\n";
        // The shell's redirection: the file opened for writing at its end.
        const HANDLE shell = CreateFileW(path.wstring().c_str(), GENERIC_WRITE, c.sharing, nullptr, OPEN_ALWAYS,
                                         FILE_ATTRIBUTE_NORMAL, nullptr);
        ASSERT_NE(shell, INVALID_HANDLE_VALUE);
        ASSERT_TRUE(SetFilePointerEx(shell, LARGE_INTEGER{}, nullptr, FILE_END));
        const int shellFd = _open_osfhandle(reinterpret_cast<intptr_t>(shell), _O_TEXT);
        ASSERT_GE(shellFd, 0);
        std::FILE *const stream = c.fd == 1 ? stdout : stderr;

        // Nothing is asserted while the stream is led away: a failure's message would go there.
        std::fflush(stream);
        const int saved = _dup(c.fd);
        _dup2(shellFd, c.fd);
        OutputVerdict verdict;
        std::FILE *file = openOutputFile(path.string(), {}, verdict);
        bool emptied = false, closed = false;
        if (file == stream) {
            emptied = emptyOutputFile(file);
            std::fputs("appended\n", file);
            closed = closeOutputFile(file);
            std::fputs("after the close\n", stream);
        }
        std::fflush(stream);
        _dup2(saved, c.fd);
        _close(saved);

        EXPECT_EQ(file, stream) << verdict.text();
        EXPECT_EQ(verdict.refusal, OutputRefusal::None);
        EXPECT_TRUE(emptied);
        EXPECT_TRUE(closed);
        // The shell's open alone is left: another program's, to a run whose streams go elsewhere.
        std::FILE *other = openOutputFile(path.string(), {}, verdict);
        EXPECT_EQ(other, nullptr);
        EXPECT_EQ(verdict.refusal, OutputRefusal::Held);
        if (other != nullptr) closeOutputFile(other);
        _close(shellFd);
        EXPECT_EQ(fileText(path), "earlier report\r\nappended\r\nafter the close\r\n");
    }
    std::filesystem::remove(path);
}

// Standard output and standard error are judged by what their handles are, as an output file
// is: a run's input under any name is refused; another file, empty or not, is allowed.
TEST(PlatformSeamTest, StandardStreamsAreJudgedByTheFileTheirHandlesReach)
{
    const std::filesystem::path folder = std::filesystem::temp_directory_path();
    const std::filesystem::path input = folder / "vantrel_seam_stream_input.img";
    const std::filesystem::path other = folder / "vantrel_seam_stream_other.txt";
    const std::filesystem::path empty = folder / "vantrel_seam_stream_empty.txt";
    std::ofstream(input, std::ios::binary) << "image";
    std::ofstream(other, std::ios::binary) << "earlier report";
    std::ofstream(empty, std::ios::binary);
    const std::vector<std::string> inputs = {"", input.string()};
    const struct {
        std::filesystem::path stream;
        OutputRefusal refusal;
    } cases[] = {
        {input, OutputRefusal::Input},
        {other, OutputRefusal::None},
        {empty, OutputRefusal::None},
    };
    std::fflush(stderr);
    const int saved = _dup(2);
    for (const auto &c : cases) {
        const int fd = _wopen(c.stream.wstring().c_str(), _O_WRONLY | _O_APPEND | _O_BINARY);
        ASSERT_GE(fd, 0) << c.stream;
        ASSERT_EQ(_dup2(fd, 2), 0);
        _close(fd);
        const OutputVerdict verdict = judgeStandardStream(2, inputs);
        _dup2(saved, 2);
        EXPECT_EQ(verdict.refusal, c.refusal) << c.stream;
    }
    _close(saved);
    EXPECT_EQ(fileText(input), "image");
    for (const auto &path : {input, other, empty}) std::filesystem::remove(path);
}

// A named pipe is never opened for a query: each open would be a connection to its server,
// which may take one client alone. It is no file, so neither the same file as the log nor
// anything an input reads.
TEST(PlatformSeamTest, PipeNamesAreNeverOpenedForQueries)
{
    FakeWin32 fake;
    fake.files[L"Z:\\run.log"].fileIndex = 7;
    const std::string pipes[] = {"\\\\.\\pipe\\vantrel", "//./PIPE/vantrel", "\\\\?\\pipe\\vantrel",
                                 "\\\\server\\pipe\\vantrel"};
    for (const std::string &pipe : pipes) {
        EXPECT_FALSE(sameRegularFile(pipe, "Z:\\run.log")) << pipe;
        EXPECT_FALSE(sameRegularFile("Z:\\run.log", pipe)) << pipe;
        EXPECT_TRUE(inputReach(pipe).files.empty()) << pipe;
        EXPECT_TRUE(inputReach(pipe).followed) << pipe;
    }
    for (const OpenCall &open : fake.opens) EXPECT_EQ(open.name, L"Z:\\run.log");
    EXPECT_TRUE(fake.openHandles.empty());
}

TEST(PlatformSeamTest, ExitStatusesAreTheCodePlus403)
{
    EXPECT_EQ(exitStatusFor(EXIT_CODE_OK), 0);
    EXPECT_EQ(exitStatusFor(EXIT_CODE_BAD_OPTION), 404);
    EXPECT_EQ(exitStatusFor(EXIT_CODE_DISK_NUMBER), 414);
    EXPECT_EQ(exitStatusFor(EXIT_CODE_BATCH_NO_DEVICE), 425);
    EXPECT_EQ(exitStatusFor(EXIT_CODE_NOT_ELEVATED), 433);
}

}  // namespace
