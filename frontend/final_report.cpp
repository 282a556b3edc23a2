// Final report: kept devices with their texts made once, the header and the totals made again
// when the name column widens, and their writing without memory.
#include "frontend/final_report.h"

#include <algorithm>
#include <utility>

#include "frontend/summaries.h"

// Every text is made into locals first and moved in only when all of them were made (moves of
// strings take no memory), so that a std::bad_alloc on the way leaves the report whole: memory
// that runs out after a device finished never loses that device, and the console and the CSV
// file then still get the same rows.

FinalReport::Item FinalReport::makeDeviceItem(const Calculations &figures, const std::string &name)
{
    ++rowsMade_;
    // A device row is made for no width: it is padded as it is written.
    return {prepareReport(figures, name, REPORT_DEVICE, 0, 0), "Summarize device " + name + ":",
            runEndLines(figures)};
}

FinalReport::Item FinalReport::makeTotalsItem(const Calculations &totals, int devices, int width)
{
    return {prepareReport(totals, std::string(), REPORT_TOTAL, devices, width),
            "Summarize total " + std::to_string(devices) + " devices", runEndLines(totals)};
}

void FinalReport::keepRowRoom(size_t longestRow, int width)
{
    // A padded row holds at most the column's width + 7 blanks (padConsoleText).
    const size_t needed = longestRow + static_cast<size_t>(std::max(width, 0)) + 7;
    if (rowRoom_.capacity() < needed) rowRoom_.reserve(needed);
}

void FinalReport::makeReady(int width)
{
    if (width == width_) return;
    ReportHeaders headers = prepareReportHeaders(width);
    Item totals = makeTotalsItem(totals_, totalsCount_, width);
    keepRowRoom(longestRow_, width);

    headers_ = std::move(headers);
    totalsItem_ = std::move(totals);
    width_ = width;
}

void FinalReport::keep(const Calculations &figures, const std::string &name, int width)
{
    makeReady(width);
    Calculations totals = totals_;
    if (!belowSampleTarget(figures)) {
        totals += figures;
        finaliseTotals(&totals);
    }
    KeptDevice device{figures, name, makeDeviceItem(figures, name)};
    // The count leaves out the devices that the report marks as left out of the totals; one
    // that it does not mark (the paragraph form without a CSV file) reads as any other device
    // analyzed, and is counted as one.
    const int count = totalsCount_ + (device.item.report.marked ? 0 : 1);
    Item totalsItem = makeTotalsItem(totals, count, width_);
    const size_t longestRow = std::max(longestRow_, device.item.report.console.size());
    keepRowRoom(longestRow, width_);
    // Either the device is kept or the vector is left as it was.
    devices_.push_back(std::move(device));

    totals_ = totals;
    totalsCount_ = count;
    totalsItem_ = std::move(totalsItem);
    longestRow_ = longestRow;
}

void FinalReport::write()
{
    if (begun_) {
        if (!done_) {
            failureLine({"The final report stopped at ", at_, atName_});
            done_ = true;
        }
        return;
    }
    begun_ = true;
    reportHeaderShown = false;
    for (const KeptDevice &device : devices_) {
        at_ = "device ";
        atName_ = device.name;
        writePreparedReport(device.item.report, headers_, width_, rowRoom_);
        writeRunEnd(device.item.logHeading, device.item.logLines);
    }
    at_ = "the totals";
    atName_ = {};
    writeRunEnd(totalsItem_.logHeading, totalsItem_.logLines);
    writePreparedReport(totalsItem_.report, headers_, width_, rowRoom_);
    done_ = true;
}
