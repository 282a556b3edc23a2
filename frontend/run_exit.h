// The run's exit road: ends the process from any thread, in order, with a failure code's status.
#ifndef VANTREL_FRONTEND_RUN_EXIT_H
#define VANTREL_FRONTEND_RUN_EXIT_H

#include "frontend/exit_codes.h"

// Process exit status for a failure code: 0 for 0, otherwise code + kExitStatusOffset. Pure.
int exitStatusFor(int code);

// Ends the process in order: sets runStatus, stops the sampler threads (closing the read
// queue) and empties it, checks the standard output, stops the logger thread, flushes and
// closes the log, exits with exitStatusFor(code), or with that of outputFailureCode() when
// `code` is 0 and an output could not be written. Allocates nothing of its own and throws
// nothing: a step that fails (the log's end, for want of memory) is passed over and the
// process still ends with that status. Safe from any thread; when several threads enter, the
// first one performs the exit and the others wait for the process to end; the thread that
// began the exit, entering again from one of its steps, ends the process at once.
[[noreturn]] void exitWith(int code) noexcept;

#endif
