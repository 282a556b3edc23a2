// Console lines: whole lines on a standard stream, never merged with other threads' lines.
#ifndef VANTREL_FRONTEND_CONSOLE_H
#define VANTREL_FRONTEND_CONSOLE_H

#include <ostream>
#include <string>

// Writes `text` and a newline to `out` in one write and flushes, so that lines written by
// concurrent threads never merge. Throws std::bad_alloc when the line cannot be made.
// Thread-safe.
void consoleLine(std::ostream &out, const std::string &text);

// Records that start-up has judged the standard streams and let the run write them. Main
// thread, once.
void markStandardStreamsJudged() noexcept;

// Whether a failure line may be written to standard error now: always once the streams are
// judged; before that (a memory failure at the very start) only where it cannot land on data
// an input may hold: a terminal, a pipe, the null device, an empty file, or no stream at all.
// Allocates nothing. Thread-safe.
bool standardErrorMayTakeLines() noexcept;

#endif
