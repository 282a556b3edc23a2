// The run's outputs at start-up: the standard streams judged, the log opened and started, the
// CSV file taken, each through the output guard (output_guard.h).
#ifndef VANTREL_FRONTEND_RUN_OUTPUTS_H
#define VANTREL_FRONTEND_RUN_OUTPUTS_H

#include <optional>
#include <ostream>
#include <string>
#include <vector>

// A start-up fault that ends the run once the log is open: its message, the stream it is said on
// (null: said already, before the log was opened) and the run's failure code.
struct StartUpFault {
    std::ostream *console;
    std::string text;
    int code;
};

// The names the run reads, from the applied settings: the -d device, or every device the batch
// file names (a disk-number entry too, where its text is read as a path) and the batch file
// itself. Throws std::bad_alloc. Main thread, start-up only.
std::vector<std::string> inputFilesOfRun();

// Ends the run with code 15 when standard output or standard error is a device or a file that
// one of `inputs` reads, or a file that holds data while what an input reads cannot be followed
// (judgeStandardStream): the shell opened it, but the run never writes into what it reads. Each
// refusal is said on the other stream, unless that one is refused too. From then on failure
// lines may go to standard error (markStandardStreamsJudged). Main thread, start-up only.
void refuseStandardStreamsOnInputs(const std::vector<std::string> &inputs);

// Opens the run's outputs from the applied settings, in order: the CSV file of -c and the log
// refused when they are one file (said on standard error, before either is created or
// emptied); the log taken and emptied, with its start line (`commandLineText`, every argument
// followed by a blank); then `fault`, when there is one, said on its stream and in the log,
// ends the run; else the run's totals record is made and the CSV file is taken. Every failure
// ends the process through exitWith: the log 9 or 10, the CSV file 7, one file for both 1.
// Main thread, start-up only.
void openOutputs(const std::string &commandLineText, const std::optional<StartUpFault> &fault);

#endif
