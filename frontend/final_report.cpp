// Final report: kept devices, their texts made ready once and again only when the name column
// widens, and their writing without memory.
#include "frontend/final_report.h"

#include <utility>

#include "frontend/summaries.h"

// Every text is made into locals first and moved in only when all of them were made (moves of
// strings take no memory), so that a std::bad_alloc on the way leaves the report whole: memory
// that runs out after a device finished never loses that device, and the console and the CSV
// file then still get the same rows.

FinalReport::Item FinalReport::makeDeviceItem(const Calculations &figures, const std::string &name,
                                              int width)
{
    ++rowsMade_;
    return {prepareReport(figures, name, REPORT_DEVICE, 0, width), "Summarize device " + name + ":",
            runEndLines(figures)};
}

FinalReport::Item FinalReport::makeTotalsItem(const Calculations &totals, int devices, int width)
{
    return {prepareReport(totals, std::string(), REPORT_TOTAL, devices, width),
            "Summarize total " + std::to_string(devices) + " devices", runEndLines(totals)};
}

void FinalReport::makeReady(int width)
{
    if (width == width_) return;
    // Only a table row holds the name column; a device's CSV line, paragraph and log lines stay.
    std::vector<std::string> consoleRows;
    if (consoleTextsUseWidth()) {
        consoleRows.reserve(devices_.size());
        for (const KeptDevice &device : devices_) {
            consoleRows.push_back(makeDeviceItem(device.figures, device.name, width).report.console);
        }
    }
    ReportHeaders headers = prepareReportHeaders(width);
    Item totals = makeTotalsItem(totals_, totalsCount_, width);

    for (size_t i = 0; i < consoleRows.size(); ++i) devices_[i].item.report.console.swap(consoleRows[i]);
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
    KeptDevice device{figures, name, makeDeviceItem(figures, name, width_)};
    // The count leaves out the devices that the report marks as left out of the totals; one
    // that it does not mark (the paragraph form without a CSV file) reads as any other device
    // analyzed, and is counted as one.
    const int count = totalsCount_ + (device.item.report.marked ? 0 : 1);
    Item totalsItem = makeTotalsItem(totals, count, width_);
    // Either the device is kept or the vector is left as it was.
    devices_.push_back(std::move(device));

    totals_ = totals;
    totalsCount_ = count;
    totalsItem_ = std::move(totalsItem);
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
        writePreparedReport(device.item.report, headers_);
        writeRunEnd(device.item.logHeading, device.item.logLines);
    }
    at_ = "the totals";
    atName_ = {};
    writeRunEnd(totalsItem_.logHeading, totalsItem_.logLines);
    writePreparedReport(totalsItem_.report, headers_);
    done_ = true;
}
