// What a run may write: the rule that keeps its log, its CSV file and its standard streams off
// every device, every file the run reads and every file that holds data vantrel did not write.
#ifndef VANTREL_FRONTEND_OUTPUT_GUARD_H
#define VANTREL_FRONTEND_OUTPUT_GUARD_H

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "frontend/file_identity.h"

// Why an output may not be written: the guard's one vocabulary of refusals.
enum class OutputRefusal {
    None,        // it may be written
    Device,      // a device (Linux: a block device; Windows: a disk, a volume, a device name)
    Input,       // a file that one of the run's inputs reads, by any name
    CannotTell,  // a standard stream's file that held data, while what some input reads cannot
                 // be followed
    NotVantrel,  // an existing file whose data does not begin as a vantrel log or CSV file does
    Moved,       // the open for writing reached another file than the one judged
    Held,        // another vantrel run or another program holds it
    OpenFailed   // the system would not open it
};

// The guard's answer for one output, with what its message needs.
struct OutputVerdict {
    OutputRefusal refusal = OutputRefusal::None;
    int error = 0;      // OpenFailed: the system's code (errno)
    std::string input;  // CannotTell: the input whose reading could not be followed
    std::string why;    // CannotTell: why it could not be (may be empty)

    // A verdict of `refusal` (with the system's code `error` for OpenFailed). Pure.
    static OutputVerdict refusedFor(OutputRefusal refusal, int error = 0)
    {
        OutputVerdict verdict;
        verdict.refusal = refusal;
        verdict.error = error;
        return verdict;
    }

    bool refused() const { return refusal != OutputRefusal::None; }

    // The reason as messages give it after " - ": the system's text for a device, an input
    // and a failed open ("Operation not permitted" for the first two), the run's own text for
    // the others. Thread-safe.
    std::string text() const;
};

// What an output that has just been opened is, as the platform sees it.
enum class OutputKind {
    File,          // a file of a file system
    Device,        // a device that stores data (Linux: a block device; Windows: a disk or volume)
    StoresNothing  // nothing that stores data: the null device, a terminal or console, a pipe
};

struct OpenedOutput {
    OutputKind kind;
    FileIdentity file;         // File: which file
    bool createdByThisOpen;    // File: the open created it, so nothing any input reads can be in it
    bool volumeKnown = true;   // File: false when only file.index is known; it then matches any
                               // file with that index, on any volume
};

// What one of the run's inputs reads, as far as the platform can follow it.
struct InputReach {
    std::vector<FileIdentity> files;  // every file whose bytes the input reads (itself included)
    bool followed = true;             // false: there may be more that could not be learnt
    std::string why;                  // !followed: why, for the message ("/dev/loop7: Permission denied")
};

// Whether the output `opened` may be written while the run reads `inputs` (its devices and
// batch file), by what the run's inputs read: a device is refused; a stream is allowed; a file
// that an input reads is refused (Input). Thread-safe.
OutputVerdict judgeOutput(const OpenedOutput &opened, const std::vector<std::string> &inputs);

// Opens the output file `name` (the log or the CSV file) for writing at its start, keeping what
// it holds (emptyOutputFile empties it): a device name is refused unopened; what the name
// reaches is judged by judgeOutput against `inputs` before it is opened for writing; the open
// for writing must reach that same object (else Moved); a file is then held for this run alone
// until the process ends; an existing file that holds data is taken only when it begins as a
// vantrel log or CSV file does (writtenByVantrel, else NotVantrel). A FIFO waits for its
// reader. A file behind the standard output or standard error is handed out as that stream,
// which only appends to it. Returns null with `verdict` telling why (Device, Input, Moved,
// Held, NotVantrel, OpenFailed). A file taken is one of the run's outputs from then on
// (isRunOutputFile). Thread-safe.
std::FILE *openOutputFile(const std::string &name, const std::vector<std::string> &inputs, OutputVerdict &verdict);

// Whether `file` is a file that openOutputFile has taken for this run (its log, its CSV
// file), so that a batch never samples the run's own output. Thread-safe.
bool isRunOutputFile(const FileIdentity &file);

// Whether the standard stream `fd` (1 or 2) may be written while the run reads `inputs`:
// judged like an output file, unless it is an empty file; where what some input reads cannot
// be followed to its end, a file that holds data is refused (CannotTell, with that input and
// why), since the shell appends to it whatever it held. Thread-safe.
OutputVerdict judgeStandardStream(int fd, const std::vector<std::string> &inputs);

#endif
