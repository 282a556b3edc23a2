// The elevation check, the console's text and the console enlargement against the fake Windows.
#include <gtest/gtest.h>

#include <iostream>
#include <string>

#include "tests/windows/fake_win32.h"
#include "windows/run_additions.h"
#include "windows/win32_calls.h"

namespace {

TEST(AdministratorCheckTest, OldWindowsPassesAndNewerNeedsAnElevatedToken)
{
    const struct {
        const char *what;
        DWORD major;
        bool versionFails, openFails, queryFails, elevated;
        bool expectedPass, expectedTokenOpened;
    } cases[] = {
        {"Windows 5, not elevated", 5, false, false, false, false, true, false},
        {"Windows 6, elevated", 6, false, false, false, true, true, true},
        {"Windows 10, elevated", 10, false, false, false, true, true, true},
        {"Windows 6, not elevated", 6, false, false, false, false, false, true},
        {"token cannot be opened", 10, false, true, false, true, false, false},
        {"elevation cannot be queried", 10, false, false, true, true, false, true},
        {"version unknown, elevated", 0, true, false, false, true, true, true},
        {"version unknown, not elevated", 0, true, false, false, false, false, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        FakeWin32 fake;
        fake.majorVersion = c.major;
        fake.versionFails = c.versionFails;
        fake.openTokenFails = c.openFails;
        fake.tokenQueryFails = c.queryFails;
        fake.elevated = c.elevated;
        EXPECT_EQ(administratorCheckPasses(), c.expectedPass);
        EXPECT_EQ(fake.tokenOpened, c.expectedTokenOpened);
        EXPECT_TRUE(fake.openHandles.empty());
        EXPECT_EQ(fake.badCloses, 0);
        EXPECT_EQ(fake.badRecords, 0);
    }
}

// A line of a name under a folder named 日本, with é and a character beyond 16 bits: UTF-8,
// and the UTF-16 the console must get.
const std::string nameLine = "W\\img\\\xE6\x97\xA5\xE6\x9C\xAC\\\xE6\x97\xA5\xE6\x9C\xAC.img caf\xC3\xA9 \xF0\x9F\x98\x80\n";
const std::wstring nameLineWide = L"W\\img\\\u65E5\u672C\\\u65E5\u672C.img caf\u00E9 \U0001F600\n";

TEST(ConsoleTextTest, Utf8ReachesTheConsoleAsUtf16InWholeCharacters)
{
    // Long enough for several pieces, whose ends fall inside characters of every length.
    std::string text;
    std::wstring wide;
    for (int i = 0; i < 100; ++i) {
        text += std::string(size_t(i % 4), 'x') + nameLine;
        wide += std::wstring(size_t(i % 4), L'x') + nameLineWide;
    }
    for (DWORD unitsAtMost : {0u, 7u}) {
        FakeWin32 fake;
        fake.consoleUnitsAtMost = unitsAtMost;  // 7: the console takes a piece in several calls
        EXPECT_TRUE(writeConsoleUtf8(win32().getStdHandle(STD_OUTPUT_HANDLE), text.data(), text.size())) << unitsAtMost;
        EXPECT_EQ(fake.consoleText, wide) << unitsAtMost;
        EXPECT_GT(fake.consoleWrites.size(), 3u) << unitsAtMost;
        EXPECT_EQ(fake.badRecords, 0) << unitsAtMost;
    }
    FakeWin32 fake;
    fake.consoleWriteFails = true;
    EXPECT_FALSE(writeConsoleUtf8(win32().getStdHandle(STD_OUTPUT_HANDLE), text.data(), text.size()));
    EXPECT_EQ(fake.consoleWrites.size(), 0u);
}

TEST(ConsoleTextTest, OnlyAStreamOnAConsoleWritesUtf16)
{
    FakeWin32 fake;  // standard output is the console, standard error is not
    EXPECT_TRUE(isConsoleHandle(win32().getStdHandle(STD_OUTPUT_HANDLE)));
    EXPECT_FALSE(isConsoleHandle(win32().getStdHandle(STD_ERROR_HANDLE)));
    EXPECT_FALSE(isConsoleHandle(INVALID_HANDLE_VALUE));
    std::streambuf *const out = std::cout.rdbuf();
    std::streambuf *const err = std::cerr.rdbuf();
    useConsoleForStandardStreams();
    std::cout << nameLine << std::flush;
    const bool consoleOut = std::cout.rdbuf() != out;
    std::cout.rdbuf(out);
    EXPECT_TRUE(consoleOut);
    EXPECT_EQ(std::cerr.rdbuf(), err);
    EXPECT_EQ(fake.consoleText, nameLineWide);
}

TEST(MaximizeConsoleTest, SetsTheLargestWindowAndIgnoresFailures)
{
    {
        FakeWin32 fake;
        fake.maximumWindow = {237, 91};
        maximizeConsole();
        ASSERT_EQ(fake.windowsSet.size(), 1u);
        const SMALL_RECT &window = fake.windowsSet[0];
        EXPECT_EQ(window.Left, 0);
        EXPECT_EQ(window.Top, 0);
        EXPECT_EQ(window.Right, 236);
        EXPECT_EQ(window.Bottom, 90);
        EXPECT_EQ(fake.badRecords, 0);
    }
    {
        FakeWin32 fake;  // standard output is no console: no window is set
        fake.consoleQueryFails = true;
        maximizeConsole();
        EXPECT_TRUE(fake.windowsSet.empty());
    }
    {
        FakeWin32 fake;  // a refused window is not tried again
        fake.consoleSetFails = true;
        maximizeConsole();
        EXPECT_EQ(fake.windowsSet.size(), 1u);
    }
}

}  // namespace
