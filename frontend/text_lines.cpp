// Text read line by line, where a failed allocation must end the run instead of the text.
#include "frontend/text_lines.h"

#include <ios>

namespace {

// Reads the next line of `lines` into `line`: false at the end of the text or at a read error
// (which the stream reports as std::ios_base::failure, its mask holding badbit).
bool nextLine(std::istream &lines, std::string &line)
{
    try {
        return bool(std::getline(lines, line));
    } catch (const std::ios_base::failure &) {
        return false;
    }
}

}  // namespace

void forEachLine(std::istream &in, const std::function<void(const std::string &line)> &take)
{
    if (in.rdbuf() == nullptr) return;
    // A stream of its own over the same buffer, whose exception mask holds badbit: getline then
    // throws again what it caught (a std::bad_alloc) instead of only setting badbit.
    std::istream lines(in.rdbuf());
    lines.exceptions(std::ios::badbit);
    for (std::string line; nextLine(lines, line);) take(line);
}

std::optional<std::string> valueAfterKey(std::istream &in, const std::string &key)
{
    std::optional<std::string> value;
    forEachLine(in, [&key, &value](const std::string &line) {
        if (!value && line.compare(0, key.size(), key) == 0) value = line.substr(key.size());
    });
    return value;
}
