// Output origin: the first line of every file a vantrel run writes, told from any other data.
#include "frontend/output_origin.h"

#include <cctype>
#include <string>

#include "frontend/reports.h"

namespace {

// Whether `line` begins with the timestamp of a log line ("%d/%m/%Y %H:%M:%S.%f") and a blank.
bool beginsWithTimestamp(std::string_view line)
{
    static constexpr std::string_view kShape = "00/00/0000 00:00:00.000000 ";
    if (line.size() < kShape.size()) return false;
    for (size_t i = 0; i < kShape.size(); ++i) {
        const bool digit = std::isdigit(static_cast<unsigned char>(line[i])) != 0;
        if (kShape[i] == '0' ? !digit : line[i] != kShape[i]) return false;
    }
    return true;
}

bool beginsWith(std::string_view text, std::string_view start)
{
    return text.substr(0, start.size()) == start;
}

}  // namespace

bool writtenByVantrel(std::string_view head)
{
    static constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
    // The untimed lines a log can begin with when its level leaves out the start line (levels
    // 0 and 1), and the error line of a command line that could not be parsed.
    static constexpr std::string_view kUntimedFirstLines[] = {
        kLogStartWords,
        "Summarize device ",
        "Summarize total ",
        "batch file syntax error (assuming inline comment): (line ",
        "Execution terminated",
        "Unable to parse command line: ",
    };
    const std::string_view line = head.substr(0, head.find('\n'));
    if (beginsWithTimestamp(line)) return true;
    for (std::string_view first : kUntimedFirstLines) {
        if (beginsWith(line, first)) return true;
    }
    std::string_view csv = line;
    if (beginsWith(csv, kByteOrderMark)) csv.remove_prefix(kByteOrderMark.size());
    const std::string header = csvHeader(",");
    return beginsWith(csv, std::string_view(header).substr(0, header.find('\n')));
}
