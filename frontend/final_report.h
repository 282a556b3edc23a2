// Final report: a batch's kept devices with their rows and totals, made ready as each device
// finishes, so that writing them at the run's end needs no memory.
#ifndef VANTREL_FRONTEND_FINAL_REPORT_H
#define VANTREL_FRONTEND_FINAL_REPORT_H

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "frontend/log.h"
#include "frontend/records.h"
#include "frontend/reports.h"

// A batch's final summaries: each kept device's row on the console and in the CSV file and its
// lines in the log, then the totals. Every text is made while memory is there, when what the
// report shows changes: a device's texts once, when it is kept; the table header and the totals
// again when the name column widens. A device's table row is kept without the blanks of its
// name column and padded as it is written, in room kept for the longest row; so writing the
// report takes no memory. Its texts follow the settings and whether a CSV file is open
// (prepareReport). Main thread only.
class FinalReport {
public:
    // An empty report, not yet made ready. Allocates nothing, so that the run's one report can
    // be a static made before main.
    FinalReport() = default;
    FinalReport(const FinalReport &) = delete;
    FinalReport &operator=(const FinalReport &) = delete;

    // Makes the report ready for a name column of `width` (as nameColumnWidth). Does nothing
    // when it is ready for that width; otherwise makes the texts that depend on the width again
    // (the table header and the totals) and the room to pad the rows in. Throws std::bad_alloc,
    // leaving the report as it was, whole for its earlier width.
    void makeReady(int width);

    // Keeps the device `name` with its `figures` (a result: hasMeasuredSamples) and makes the
    // report ready with it for `width`: the device's texts and log lines are made once, the
    // totals again. A device that reached the sample target (belowSampleTarget) joins the
    // totals; the totals' device count is that of the kept devices less those marked "**" (in
    // the table or the CSV file). Throws std::bad_alloc, leaving the kept devices and the totals
    // as they were.
    void keep(const Calculations &figures, const std::string &name, int width);

    // Writes what was made ready, under a fresh table header (clears reportHeaderShown): each
    // kept device's row on the console and in the CSV file (writePreparedReport) and its
    // "Summarize device" lines in the log (writeRunEnd), then the totals' lines and row. Asks for
    // no memory of its own; only an output failure's message may (std::bad_alloc). The logger
    // thread must be stopped. Writes once: called again after it stopped part-way, it writes no
    // row twice but says once, on the console and in the log, where it stopped
    // ("The final report stopped at device NAME", or "at the totals").
    void write();

    // How many device rows have been made so far. Pure.
    size_t rowsMade() const { return rowsMade_; }

private:
    // One item made ready: its console and CSV texts, and its log lines (a heading, then the
    // end-of-run lines).
    struct Item {
        PreparedReport report;
        std::string logHeading;
        RunEndLines logLines;
    };
    struct KeptDevice {
        Calculations figures;
        std::string name;
        Item item;
    };

    Item makeDeviceItem(const Calculations &figures, const std::string &name);
    static Item makeTotalsItem(const Calculations &totals, int devices, int width);
    // Makes the capacity of rowRoom_ hold every kept row padded for `width`, the longest of them
    // `longestRow` bytes before padding. Throws std::bad_alloc, leaving rowRoom_ as it was.
    void keepRowRoom(size_t longestRow, int width);

    std::vector<KeptDevice> devices_;
    Calculations totals_{0, 0, 0};
    int totalsCount_ = 0;  // the device count the totals show
    int width_ = -1;       // the name column the texts were made for; -1 before they were made
    ReportHeaders headers_;
    Item totalsItem_;
    size_t longestRow_ = 0;  // the longest console text of the kept devices, before padding
    std::string rowRoom_;    // where a device's console text is padded as it is written
    size_t rowsMade_ = 0;
    bool begun_ = false;
    bool done_ = false;
    // Where the writing is, for the line that says where a failed report stopped: "device " and
    // the name of the device being written, or "the totals".
    std::string_view at_;
    std::string_view atName_;
};

#endif
