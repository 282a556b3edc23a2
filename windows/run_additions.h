// Windows run steps: text on the console, enlarging the console window (-x) and the elevation
// check before a device is sized.
#ifndef VANTREL_WINDOWS_RUN_ADDITIONS_H
#define VANTREL_WINDOWS_RUN_ADDITIONS_H

#include <cstddef>

#include <windows.h>

// Whether `handle` is a console (its console mode can be read). Thread-safe.
bool isConsoleHandle(HANDLE handle);

// Writes the `length` bytes of UTF-8 `text` to the console `console` as UTF-16 (WriteConsoleW),
// so that it shows as typed whatever the console's code page. Converted on the stack in pieces
// that end between two characters, so that it needs no memory; an invalid sequence shows as
// U+FFFD. Returns false when a piece could not be written (the rest is not tried). Thread-safe:
// each piece is one call, so lines written whole by concurrent threads never merge.
bool writeConsoleUtf8(HANDLE console, const char *text, size_t length);

// Makes std::cout and std::cerr write through writeConsoleUtf8 when the standard output or the
// standard error handle is a console; a stream on a file or pipe keeps writing the UTF-8 bytes.
// Main thread, before anything is written to either stream.
void useConsoleForStandardStreams();

// Sets the standard output's console window to the largest size its screen buffer allows.
// Any failure (standard output redirected, no console) is ignored and leaves the window as it
// was. Main thread.
void maximizeConsole();

// Whether the process may go on to size and read devices: always on Windows versions before
// 6 (Vista); from 6 on, or when the version cannot be read, only when the process token is
// elevated. A token query that fails counts as not elevated. The token handle is closed again. When this returns
// false the caller logs "This program privilege level requires to run as administrator" and
// ends the run with code 30. Thread-safe.
bool administratorCheckPasses();

#endif
