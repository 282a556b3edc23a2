// Output origin: whether the bytes a file begins with are those of a vantrel log or CSV file.
#ifndef VANTREL_FRONTEND_OUTPUT_ORIGIN_H
#define VANTREL_FRONTEND_OUTPUT_ORIGIN_H

#include <cstddef>
#include <string_view>

// The words the start line of a run's log begins with; the version, the build and the command
// line follow them.
constexpr std::string_view kLogStartWords = "starting Orvane Tessaline 6170 Vantrel: ";

// How many of a file's first bytes writtenByVantrel needs to see.
constexpr size_t kOutputHeadBytes = 512;

// Whether `head`, the first bytes of a file (up to kOutputHeadBytes), begins as a file that a
// vantrel run writes: the CSV file's header line (after a UTF-8 byte-order mark, if one is
// there), or any line a log can begin with: the start line, a timestamped line, or one of the
// untimed lines that open a log at the levels that leave out the start line (a summary
// heading, an inline-comment warning of the batch file, "Execution terminated"), or the error
// line of a command line that could not be parsed. Only the first line is looked at, and the
// whole of its distinctive beginning must be there. Throws std::bad_alloc. Thread-safe.
bool writtenByVantrel(std::string_view head);

#endif
