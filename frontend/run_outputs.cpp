// The run's outputs at start-up: which streams and files the run may write, opened in order.
#include "frontend/run_outputs.h"

#include <iostream>

#include "frontend/batch_file.h"
#include "frontend/console.h"
#include "frontend/log.h"
#include "frontend/output_guard.h"
#include "frontend/output_origin.h"
#include "frontend/platform.h"
#include "frontend/reports.h"
#include "frontend/run_exit.h"
#include "frontend/run_state.h"
#include "frontend/settings.h"

namespace {

// A start-up refusal: the text on `out`, queued at level 2, then exitWith(code).
[[noreturn]] void refuse(std::ostream &out, const std::string &text, int code)
{
    consoleAndLog(out, text);
    exitWith(code);
}

// Whether the names `first` and `second` lead to one file: one regular file by identity when
// both exist, or the one new file that the first open would create.
bool nameOneFile(const std::string &first, const std::string &second)
{
    return sameRegularFile(first, second) || namesOneNewFile(first, second);
}

// Ends the run with code 1 when the CSV file `csvName` and the log file `logName` are one file
// by any names, said on standard error; nothing happens when either is not given.
void refuseCsvOnLog(const std::string &csvName, const std::string &logName)
{
    if (csvName.empty() || logName.empty() || !nameOneFile(csvName, logName)) return;
    refuse(std::cerr, "CSV file (-c) and logfile (--logfile) must not be the same file", EXIT_CODE_BAD_OPTION);
}

// Takes the log file `name` for this run and empties it, before any line is queued for it.
void openRunLog(const std::string &name)
{
    OutputVerdict verdict;
    std::FILE *file = openOutputFile(name, runInputFiles, verdict);
    if (file == nullptr) {
        consoleLine(std::cerr, "Cannot create logfile " + name + " - " + verdict.text());
        exitWith(EXIT_CODE_LOG_CREATE);
    }
    if (!emptyOutputFile(file)) {
        consoleLine(std::cerr, "Error opening logfile: " + name);
        exitWith(EXIT_CODE_LOG_OPEN);
    }
    useLogFile(file, name);
}

// Takes the CSV file of -c for this run and hands it to the reports, so that a CSV file that
// cannot be created ends the run before any device is read. What the file holds stays until
// the run writes its first line to it. The log file, when there is one, exists by now: any
// other name of it (a link, another spelling) reaches the same file.
void createCsvFile(const std::string &name, const std::string &logName)
{
    // Again now that the log exists: a CSV name that reaches the file the log has just created.
    refuseCsvOnLog(name, logName);
    OutputVerdict verdict;
    std::FILE *file = openOutputFile(name, runInputFiles, verdict);
    if (file == nullptr) {
        const std::string text = "cannot create csv file" + name;
        const std::string reason = text + " - " + verdict.text();
        consoleLine(std::cerr, text);
        consoleLine(std::cerr, reason);
        queueLogLine(2, reason);
        exitWith(EXIT_CODE_CSV_FILE);
    }
    setCsvFile(file);
}

}  // namespace

std::vector<std::string> inputFilesOfRun()
{
    if (settings.config.empty()) return {settings.devicePath};
    std::vector<std::string> files = batchDevicePaths(settings.config);
    files.push_back(settings.config);
    return files;
}

void refuseStandardStreamsOnInputs(const std::vector<std::string> &inputs)
{
    const struct {
        int fd;
        const char *name;
    } streams[] = {{1, "standard output"}, {2, "standard error"}};
    OutputVerdict verdicts[2];
    for (int i = 0; i < 2; ++i) verdicts[i] = judgeStandardStream(streams[i].fd, inputs);
    if (!verdicts[0].refused() && !verdicts[1].refused()) {
        markStandardStreamsJudged();
        return;
    }
    for (int i = 0; i < 2; ++i) {
        const OutputVerdict &verdict = verdicts[i];
        if (!verdict.refused() || verdicts[1 - i].refused()) continue;
        const std::string reason = verdict.refusal == OutputRefusal::CannotTell
                                       ? verdict.text()
                                       : "It is a device or a file that the run reads";
        consoleLine(i == 0 ? std::cerr : std::cout, std::string("Cannot write ") + streams[i].name + " - " + reason);
    }
    exitWith(EXIT_CODE_REPORT_OUTPUT);
}

void openOutputs(const std::string &commandLineText, const std::optional<StartUpFault> &fault)
{
    const std::string &logName = settings.logfile;
    // Before the log file is opened, emptied or written: the CSV file named by -c may be an
    // earlier report that the log would replace.
    refuseCsvOnLog(settings.csvFileName, logName);
    if (!logName.empty()) {
        openRunLog(logName);
        logQueue.setLimit(settings.loglevel);
        queueLogLine(2, std::string(kLogStartWords) + "(" + kVersionText + " " + kBuildText + ") " + commandLineText);
    } else {
        settings.loglevel = -1;
        logQueue.setLimit(-1);
    }
    if (fault) {
        if (fault->console != nullptr) consoleLine(*fault->console, fault->text);
        queueLogLine(2, fault->text);
        exitWith(fault->code);
    }

    totalCalculations = new Calculations(0, 0, 0);
    totalCalculations->logLevel = settings.loglevel;
    // After every option check: a command line that is refused never touches the CSV file.
    if (!settings.csvFileName.empty()) createCsvFile(settings.csvFileName, logName);
}
