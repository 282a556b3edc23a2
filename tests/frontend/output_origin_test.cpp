// Which first bytes make a file one that a vantrel run wrote: the only existing files with data
// that a run may empty as its log or CSV file.
#include <gtest/gtest.h>

#include <string>

#include "frontend/output_origin.h"
#include "frontend/reports.h"

namespace {

TEST(OutputOrigin, OnlyTheFirstLinesOfVantrelFilesCount)
{
    const std::string header = csvHeader(",");
    const struct {
        std::string head;
        bool vantrel;
    } cases[] = {
        // What a run writes first, at every log level and in the CSV file.
        {"starting Orvane Tessaline 6170 Vantrel: (1.0.1 w014) vantrel -s VRT -d /dev/sdb \n", true},
        {"12/12/2026 22:22:23.900619 Number of non-zeroblocks: 20\n", true},
        {"Summarize device /dev/sdb:\n12/12/2026 22:22:23.900619 Number", true},
        {"Summarize total 2 devices\n", true},
        {"batch file syntax error (assuming inline comment): (line 3) \"/dev/sdb x\"\n", true},
        {"Execution terminated\n", true},
        {"Unable to parse command line: unrecognised option  --bogus \n", true},
        {header + "3400,/dev/sdb,0.500\n", true},
        {"\xEF\xBB\xBF" + header, true},
        {header.substr(0, header.size() - 1) + "\r\n", true},
        // Anything else, and vantrel's words that are not at the very start or are cut short.
        {"data", false},
        {"\n" + header, false},
        {"Sample#,Device Name\n3400,/dev/sdb\n", false},
        {"starting Orvane Tessaline", false},
        {"12/12/2026 22:22:23 Number of non-zeroblocks\n", false},
        {"1x/12/2026 22:22:23.900619 text\n", false},
        {"\xEF\xBB\xBFstarting Orvane Tessaline 6170 Vantrel: (1.0.1 w014)\n", false},
        {std::string("\0\0\0\0", 4), false},
        {"#!/bin/sh\nstarting Orvane Tessaline 6170 Vantrel: (\n", false},
    };
    for (const auto &c : cases) EXPECT_EQ(writtenByVantrel(c.head), c.vantrel) << c.head;
}

}  // namespace
