// Table, paragraph and CSV reports, character by character, and printReport's choices.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <unistd.h>
#include <vector>

#include "frontend/reports.h"
#include "frontend/settings.h"
#include "tests/frontend/example_device.h"

namespace {

constexpr uint64_t kGiB = uint64_t(1) << 30;

std::string blanks(int n) { return std::string(n, ' '); }

// The device of the worked example: 3400 samples, 100 GiB, 42.5 GiB compressed, 15 percent
// thin-provisioning and 50 percent compression savings, a 4.97 percent accuracy range.

const std::string kExampleNumbers = blanks(4) + "100.0 |" + blanks(7) + "42.5 |" + blanks(7) +
                                    "57.5 |" + blanks(6) + "57.5% |" + blanks(13) + "15.0% |" +
                                    blanks(7) + "50.0% |" + blanks(13) + "5.0%\n";

std::string readFile(const std::string &path)
{
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

TEST(Reports, TableHeaderAndRowsToTheCharacter)
{
    EXPECT_EQ(tableHeader(2),
              "\n"
              " Sample#     | Device  | Size(GB) | Compressed |   Total    |   Total    | Thin "
              "Provisioning | Compression |   Compression\n"
              "             |  Name   |          |  Size(GB)  | Savings(GB)| Savings(%) |    "
              "Savings(%)     | Savings(%)  | Accuracy Range(%)\n"
              "-------------+---------+----------+------------+------------+------------+------"
              "-------------+-------------+------------------\n");

    const Calculations device = exampleDevice();
    EXPECT_EQ(tableDeviceRow(device, "/dev/sdb", false, 2),
              "3400" + blanks(9) + "|/dev/sdb |" + kExampleNumbers);
    // Marked below the sample target: "**" after the count, the column still 14 wide.
    EXPECT_EQ(tableDeviceRow(device, "/dev/sdb", true, 2),
              "3400**" + blanks(7) + "|/dev/sdb |" + kExampleNumbers);
    EXPECT_EQ(tableDeviceRow(exampleDevice(100), "/dev/sdb", true, 2).substr(0, 14),
              "100**" + blanks(8) + "|");
    // A shorter name is padded to the column; a longer one pushes the row to the right.
    EXPECT_EQ(tableDeviceRow(device, "/dev/a", false, 2).substr(14, 10), "/dev/a   |");
    EXPECT_EQ(tableDeviceRow(device, "/dev/sdb12", false, 2).substr(14, 12), "/dev/sdb12 |");
}

TEST(Reports, NameColumnPaddedByCharacters)
{
    // name | the blanks after it in a name column of 2 (9 characters wide). The column holds
    // characters: UTF-8 names of 2-, 3- and 4-byte characters take the blanks an ASCII name of
    // as many characters takes; a byte that is no UTF-8 counts as one character.
    const struct {
        std::string name;
        int blanks;
    } cases[] = {
        {"/dev/a", 3},             // ASCII
        {"/dev/Ωμ", 2},            // 2-byte
        {"日本語", 6},             // 3-byte
        {"/d/💾", 5},              // 4-byte
        {"/dev/Дa", 2},            // mixed, 7 characters
        {"/dev/Дис", 1},           // fills the column
        {"/dev/日本語日本語", 1},  // longer than the column
        {"/dev/caf\xE9", 1},       // Latin-1: 9 characters
        {"/d/\xA9\xE6\x97", 3},    // stray and cut bytes
    };
    const Calculations device = exampleDevice();
    for (const auto &c : cases) {
        EXPECT_EQ(tableDeviceRow(device, c.name, false, 2),
                  "3400" + blanks(9) + "|" + c.name + blanks(c.blanks) + "|" + kExampleNumbers)
            << c.name;
    }
}

TEST(Reports, TotalRowCountsDevices)
{
    Calculations totals = exampleDevice();
    const std::string separator =
        "-------------+--" + std::string("-------+----------+------------+------------+--------"
                                         "----+-------------------+-------------+-------------"
                                         "-----\n");
    EXPECT_EQ(tableSeparator(2), separator);
    const std::string numbers = kExampleNumbers.substr(0, kExampleNumbers.size() - 18);
    EXPECT_EQ(tableTotalRow(totals, 1, 2),
              separator + "Total        |1 Device " + "|" + numbers + blanks(13) + "N/A\n");
    EXPECT_EQ(tableTotalRow(totals, 2, 2).substr(separator.size(), 24),
              "Total        |2 Devices|");
    // Ten devices and more: the word gets one character less, the column stays W + 7 wide.
    EXPECT_EQ(tableTotalRow(totals, 12, 3).substr(tableSeparator(3).size(), 25),
              "Total        |12 Devices|");
}

TEST(Reports, ConsoleShowsTinyCompressionSavingsAsZero)
{
    Calculations c = exampleDevice();
    c.compressionPct = -0.04;
    EXPECT_NE(tableDeviceRow(c, "/dev/sdb", false, 2).find("|        0.0% |"), std::string::npos);
    EXPECT_NE(paragraphDevice(c, "/dev/sdb").find("Compression Savings:\t\t0.0%\n"),
              std::string::npos);
    EXPECT_NE(csvDeviceLine(c, "/dev/sdb", false, ",").find(",-0.040,"), std::string::npos);
    c.compressionPct = -0.1;
    EXPECT_NE(tableDeviceRow(c, "/dev/sdb", false, 2).find("|       -0.1% |"), std::string::npos);
}

TEST(Reports, ParagraphsToTheCharacter)
{
    const std::string rule(70, '=');
    EXPECT_EQ(paragraphDevice(exampleDevice(), "/dev/sdb"),
              "\nDevice Name:\t\t\t/dev/sdb\nSample #:\t\t\t3400\nSize(GB):\t\t\t100.0 \n"
              "Compressed Size(GB):\t\t42.5  \nTotal Savings(GB):\t\t57.5  \n"
              "Total Savings:\t\t\t57.5%\nCompression Savings:\t\t50.0%\n"
              "Compression Accuracy Range:\t5.0%\nThin Provisioning Savings:\t15.0%\n" +
                  rule + "\n");
    EXPECT_EQ(paragraphTotal(exampleDevice(), 3),
              "\nTotal for analyzed devices:\n\nNumber of devices analyzed:\t3\n"
              "Total size(GB):\t\t\t100.0 \nTotal compressed size(GB):\t42.5  \n"
              "Total Savings(GB):\t\t57.5  \nTotal Savings:\t\t\t57.5%\n"
              "Compression Savings:\t\t50.0%\nThin Provisioning Savings:\t15.0%\n" + rule + "\n");
}

TEST(Reports, CsvLinesToTheCharacter)
{
    EXPECT_EQ(csvHeader(","),
              "Sample#,Device Name,Size(GB),Compressed Size(GB),Total Savings(GB),Total Savings %,"
              "Thin Provisioning Savings %,Compression Savings %,Accuracy Range %\n");
    EXPECT_EQ(csvDeviceLine(exampleDevice(), "/dev/sdb", false, ","),
              "3400,/dev/sdb,100.000,42.500,57.500,57.500,15.000,50.000,4.972\n");
    EXPECT_EQ(csvDeviceLine(exampleDevice(12), "/dev/a,b", true, ";"),
              "12**;/dev/a,b;100.000;42.500;57.500;57.500;15.000;50.000;4.972\n");
    // A line break in a name would split the row: such a name is quoted, whatever the separator.
    EXPECT_EQ(csvDeviceLine(exampleDevice(), "/dev/a\nb", false, ";"),
              "3400;\"/dev/a\nb\";100.000;42.500;57.500;57.500;15.000;50.000;4.972\n");
    EXPECT_EQ(csvDeviceLine(exampleDevice(), "/dev/a\r", false, ",").substr(0, 15), "3400,\"/dev/a\r\",");
    EXPECT_EQ(csvTotalLine(exampleDevice(), 1, ","),
              "Total,1 Device,100.000,42.500,57.500,57.500,15.000,50.000,N/A\n");
    EXPECT_EQ(csvTotalLine(exampleDevice(), 2, ",").substr(0, 15), "Total,2 Devices");
}

class PrintReport : public ::testing::Test {
protected:
    void SetUp() override
    {
        char pattern[] = "/tmp/vantrel_reports_XXXXXX";
        const int fd = mkstemp(pattern);
        ASSERT_GE(fd, 0);
        close(fd);
        csvPath = pattern;
        saved = settings;
        settings.maxNumSamples = 3400;
        nameColumnWidth = 0;
        reportHeaderShown = false;
        csvHeaderWritten = false;
    }
    void TearDown() override
    {
        closeCsvFile();
        std::remove(csvPath.c_str());
        settings = saved;
    }

    // -c names the test's file, created as start-up creates it.
    void useCsvFile()
    {
        settings.csvFileName = csvPath;
        setCsvFile(std::fopen(csvPath.c_str(), "w"));
    }

    // Runs printReport for each item and returns what it printed on the console.
    std::string print(std::initializer_list<std::pair<DeviceResult, ReportMode>> items)
    {
        ::testing::internal::CaptureStdout();
        for (const auto &item : items) printReport(&item.first, item.second);
        return ::testing::internal::GetCapturedStdout();
    }

    std::string csvPath;
    RunSettings saved;
};

TEST_F(PrintReport, RegisteredNamesSetTheNameColumn)
{
    Calculations c = exampleDevice();
    print({{{&c, "/dev/a"}, REPORT_REGISTER}});
    EXPECT_EQ(nameColumnWidth, 0);  // a name of 5 or 6 characters leaves the column 7 wide
    print({{{&c, "/dev/sdb12ab"}, REPORT_REGISTER}, {{&c, "/dev/sdb"}, REPORT_REGISTER}});
    EXPECT_EQ(nameColumnWidth, 6);  // 12 characters: a column of 13
}

// The characters of a UTF-8 text: its bytes less those that continue a character.
size_t utf8Characters(const std::string &text)
{
    size_t count = 0;
    for (char c : text) count += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    return count;
}

TEST_F(PrintReport, RowsOfUtf8NamesEndInOneColumn)
{
    Calculations c = exampleDevice();
    const std::vector<DeviceResult> rows = {{&c, "/dev/sdb"},  {&c, "/dev/Ωμέγα"}, {&c, "/data/日本語.img"},
                                            {&c, "/dev/Диск"}, {&c, "/d/💾"}};
    for (const DeviceResult &row : rows) printReport(&row, REPORT_REGISTER);
    EXPECT_EQ(nameColumnWidth, 7);  // "/data/日本語.img": 13 characters, 19 bytes
    ::testing::internal::CaptureStdout();
    for (const DeviceResult &row : rows) printReport(&row, REPORT_ROW);
    std::istringstream console(::testing::internal::GetCapturedStdout());

    std::vector<std::string> lines;
    for (std::string line; std::getline(console, line);) lines.push_back(line);
    ASSERT_EQ(lines.size(), 4 + rows.size());
    // The name column ends after 13 + 1 + 14 characters in the header and in every row, and
    // every row is as many characters long.
    for (size_t i = 1; i < lines.size(); ++i) {
        const std::string upToNameColumnEnd = lines[i].substr(0, lines[i].find_first_of("|+", 14));
        EXPECT_EQ(utf8Characters(upToNameColumnEnd), 28u) << lines[i];
        if (i > 4) {
            EXPECT_EQ(utf8Characters(lines[i]), utf8Characters(lines[4])) << lines[i];
        }
    }
}

TEST_F(PrintReport, SingleDeviceRunWritesEveryRowToTheCsvFile)
{
    useCsvFile();
    Calculations c = exampleDevice();
    DeviceResult row{&c, "/dev/sdb"};
    const std::string console = print({{row, REPORT_REGISTER}, {row, REPORT_ROW}, {row, REPORT_ROW}});
    EXPECT_EQ(console, tableHeader(2) + tableDeviceRow(c, "/dev/sdb", false, 2) +
                           tableDeviceRow(c, "/dev/sdb", false, 2));
    EXPECT_EQ(readFile(csvPath), csvHeader(",") + csvDeviceLine(c, "/dev/sdb", false, ",") +
                                     csvDeviceLine(c, "/dev/sdb", false, ","));
}

TEST_F(PrintReport, BatchRunWritesNoProgressRowsToTheCsvFile)
{
    useCsvFile();
    settings.config = "devices.txt";
    Calculations c = exampleDevice();
    DeviceResult sdb{&c, "/dev/sdb"};
    EXPECT_EQ(print({{sdb, REPORT_REGISTER}, {sdb, REPORT_ROW}}), tableHeader(2) + tableDeviceRow(c, "/dev/sdb", false, 2));
    EXPECT_EQ(readFile(csvPath), "");
}

TEST_F(PrintReport, RecordWithoutSamplesPrintsNothingAnywhere)
{
    useCsvFile();
    Calculations empty(0, 0, 0);
    empty.deviceBytes = kGiB;
    EXPECT_EQ(print({{{&empty, "/dev/sdb"}, REPORT_ROW}}), "");
    EXPECT_EQ(readFile(csvPath), "");
}

}  // namespace
