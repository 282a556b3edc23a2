// The console's text, the console enlargement and the elevation check, through the Win32 call
// table.
#include "windows/run_additions.h"

#include <iostream>
#include <streambuf>

#include "windows/text_encoding.h"
#include "windows/win32_calls.h"

static_assert(sizeof(OSVERSIONINFOW) == 276, "the version record's size field is 276");
static_assert(sizeof(TOKEN_ELEVATION) == 4, "the elevation answer is 4 bytes");

namespace {

// The most UTF-8 bytes converted at once: each gives at most one UTF-16 unit.
constexpr size_t kConsolePieceBytes = 1024;

// A stream buffer without a buffer of its own: each write goes to the console as it comes, so
// that a line written whole stays whole.
class ConsoleBuffer : public std::streambuf {
public:
    explicit ConsoleBuffer(HANDLE console) : console_(console) {}

protected:
    std::streamsize xsputn(const char *text, std::streamsize count) override
    {
        return writeConsoleUtf8(console_, text, size_t(count)) ? count : 0;
    }

    int_type overflow(int_type c) override
    {
        if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
        const char byte = traits_type::to_char_type(c);
        return writeConsoleUtf8(console_, &byte, 1) ? c : traits_type::eof();
    }

private:
    HANDLE console_;
};

// Points `stream` at a console buffer when the standard handle `which` is a console. The
// buffer is never freed: the stream may be flushed until the process ends.
void writeToConsoleWhenOne(std::ostream &stream, DWORD which)
{
    const HANDLE handle = win32().getStdHandle(which);
    if (isConsoleHandle(handle)) stream.rdbuf(new ConsoleBuffer(handle));
}

}  // namespace

bool isConsoleHandle(HANDLE handle)
{
    DWORD mode = 0;
    return handle != nullptr && handle != INVALID_HANDLE_VALUE && win32().getConsoleMode(handle, &mode) != 0;
}

bool writeConsoleUtf8(HANDLE console, const char *text, size_t length)
{
    const Win32Calls &w = win32();
    wchar_t wide[kConsolePieceBytes];
    while (length > 0) {
        const size_t piece = utf8PieceLength(text, length, kConsolePieceBytes);
        const int units = w.multiByteToWideChar(CP_UTF8, 0, text, int(piece), wide, int(kConsolePieceBytes));
        for (int done = 0; done < units;) {
            DWORD written = 0;
            if (!w.writeConsoleW(console, wide + done, DWORD(units - done), &written, nullptr) || written == 0) {
                return false;
            }
            done += int(written);
        }
        if (units <= 0) return false;
        text += piece;
        length -= piece;
    }
    return true;
}

void useConsoleForStandardStreams()
{
    writeToConsoleWhenOne(std::cout, STD_OUTPUT_HANDLE);
    writeToConsoleWhenOne(std::cerr, STD_ERROR_HANDLE);
}

void maximizeConsole()
{
    const Win32Calls &w = win32();
    const HANDLE out = w.getStdHandle(STD_OUTPUT_HANDLE);
    CONSOLE_SCREEN_BUFFER_INFO info = {};
    if (!w.getConsoleScreenBufferInfo(out, &info)) return;
    const SMALL_RECT window = {0, 0, SHORT(info.dwMaximumWindowSize.X - 1), SHORT(info.dwMaximumWindowSize.Y - 1)};
    w.setConsoleWindowInfo(out, TRUE, &window);
}

bool administratorCheckPasses()
{
    const Win32Calls &w = win32();
    OSVERSIONINFOW version = {};
    version.dwOSVersionInfoSize = sizeof version;
    // Without a known version the token decides.
    if (w.getVersionExW(&version) && version.dwMajorVersion < 6) return true;
    HANDLE token = nullptr;
    if (!w.openProcessToken(w.getCurrentProcess(), TOKEN_QUERY, &token)) return false;
    TOKEN_ELEVATION elevation = {};
    DWORD length = sizeof elevation;
    const BOOL answered = w.getTokenInformation(token, TokenElevation, &elevation, length, &length);
    w.closeHandle(token);
    return answered && elevation.TokenIsElevated != 0;
}
