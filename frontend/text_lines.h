// Text read line by line, where a failed allocation must end the run instead of the text.
#ifndef VANTREL_FRONTEND_TEXT_LINES_H
#define VANTREL_FRONTEND_TEXT_LINES_H

#include <functional>
#include <istream>
#include <optional>
#include <string>

// Calls `take` with each line of `in` in order, each without its newline, up to the end of the
// text. std::getline alone takes a failed allocation for the end of the text (it sets badbit
// and returns); here it throws std::bad_alloc, as any other failed allocation does. A read
// error ends the lines as the end of the text does. `in` is read through its buffer: its own
// state and exception mask are left as they were. Thread-safe for distinct streams.
void forEachLine(std::istream &in, const std::function<void(const std::string &line)> &take);

// What follows `key` on the first line of `in` that starts with it (a file of "key value"
// lines, as the kernel writes many); none when no line does. Reads as forEachLine: a failed
// allocation throws std::bad_alloc, a read error ends the text. Thread-safe for distinct
// streams.
std::optional<std::string> valueAfterKey(std::istream &in, const std::string &key);

#endif
