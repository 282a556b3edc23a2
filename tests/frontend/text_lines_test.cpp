// Text read line by line: a failed allocation is passed on, never taken for the end of the text;
// a read error ends the text. Checked on forEachLine and on each reader built on it.
#include <gtest/gtest.h>

#include <functional>
#include <ios>
#include <new>
#include <optional>
#include <sstream>
#include <streambuf>
#include <string>
#include <vector>

#include "frontend/batch_file.h"
#include "frontend/mount_table.h"
#include "frontend/text_lines.h"

namespace {

// A stream buffer that gives `text` and, where more is asked for, calls `fail` (which throws, as
// a read of a file or the growth of a line may).
class FailingBuffer : public std::streambuf {
public:
    FailingBuffer(std::string text, std::function<void()> fail) : text_(std::move(text)), fail_(std::move(fail)) {}

protected:
    int_type underflow() override
    {
        if (!given_) {
            given_ = true;
            setg(text_.data(), text_.data(), text_.data() + text_.size());
            return traits_type::to_int_type(text_[0]);
        }
        fail_();
        return traits_type::eof();
    }

private:
    std::string text_;
    std::function<void()> fail_;
    bool given_ = false;
};

void failedAllocation() { throw std::bad_alloc(); }
void readError() { throw std::ios_base::failure("read error"); }

std::vector<std::string> linesOf(std::istream &in)
{
    std::vector<std::string> lines;
    forEachLine(in, [&lines](const std::string &line) { lines.push_back(line); });
    return lines;
}

TEST(TextLines, EachLineThenTheEnd)
{
    std::istringstream in("one\n\nthree without a newline");
    EXPECT_EQ(linesOf(in), (std::vector<std::string>{"one", "", "three without a newline"}));
}

// The line that the error cut is not given as a line.
TEST(TextLines, AReadErrorEndsTheTextAndLeavesTheStreamAsItWas)
{
    FailingBuffer buffer("one\ntwo, cut", readError);
    std::istream in(&buffer);
    EXPECT_EQ(linesOf(in), (std::vector<std::string>{"one"}));
    EXPECT_EQ(in.exceptions(), std::ios::goodbit);
    EXPECT_TRUE(in.good());
}

TEST(TextLines, ValueAfterKeyOnTheFirstLineThatStartsWithIt)
{
    struct Case {
        const char *text;
        std::optional<std::string> value;  // after "mnt_id:"
    } cases[] = {
        {"pos:\t0\nmnt_id:\t25\nmnt_id:\t26\n", "\t25"},
        {"mnt_id:", ""},
        {"pos:\t0\n xmnt_id:\t25\nmnt_id", std::nullopt},
        {"", std::nullopt},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        std::istringstream in(c.text);
        EXPECT_EQ(valueAfterKey(in, "mnt_id:"), c.value);
    }
}

// Every reader, fed a stream whose second line fails to grow: each throws std::bad_alloc.
TEST(TextLines, AFailedAllocationReachesTheCaller)
{
    const std::function<void(std::istream &)> readers[] = {
        [](std::istream &in) { linesOf(in); },
        [](std::istream &in) {
            std::vector<BatchWarning> warnings;
            parseBatchLines(in, &warnings);
        },
        [](std::istream &in) { parseMountSources(in); },
        [](std::istream &in) { valueAfterKey(in, "mnt_id:"); },
    };
    for (size_t reader = 0; reader < std::size(readers); ++reader) {
        SCOPED_TRACE("reader " + std::to_string(reader));
        FailingBuffer buffer("20 1 0:5 / /a rw - tmpfs /a rw\n21 1 0:6 / /b", failedAllocation);
        std::istream in(&buffer);
        EXPECT_THROW(readers[reader](in), std::bad_alloc);
    }
}

}  // namespace
