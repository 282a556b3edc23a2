// Linux mounts: mount IDs from statx or /proc/self/fdinfo, mount sources from
// /proc/self/mountinfo, read once per run.
#include "frontend/mount_table.h"

#include <algorithm>
#include <charconv>
#include <fcntl.h>
#include <fstream>
#include <sys/stat.h>
#include <vector>

#include "frontend/text_lines.h"

namespace {

// A field of the mount table as it was given: the kernel writes a blank, tab, newline and
// backslash of it as a backslash and three octal digits.
std::string unescapedField(const std::string &field)
{
    const auto isOctal = [&field](size_t at) { return at < field.size() && field[at] >= '0' && field[at] <= '7'; };
    std::string text;
    for (size_t i = 0; i < field.size(); ++i) {
        if (field[i] == '\\' && isOctal(i + 1) && isOctal(i + 2) && isOctal(i + 3)) {
            text += char((field[i + 1] - '0') * 64 + (field[i + 2] - '0') * 8 + (field[i + 3] - '0'));
            i += 3;
        } else {
            text += field[i];
        }
    }
    return text;
}

// The fields of a line, split at each blank (an empty field stays one: the kernel writes an
// empty source so).
std::vector<std::string> fieldsOf(const std::string &line)
{
    std::vector<std::string> fields;
    size_t start = 0;
    for (size_t blank; (blank = line.find(' ', start)) != std::string::npos; start = blank + 1) {
        fields.push_back(line.substr(start, blank - start));
    }
    fields.push_back(line.substr(start));
    return fields;
}

// A number written in decimal digits alone; none for anything else.
std::optional<uint64_t> decimalNumber(const std::string &text)
{
    uint64_t number = 0;
    const char *end = text.data() + text.size();
    const auto [stop, error] = std::from_chars(text.data(), end, number);
    if (text.empty() || error != std::errc() || stop != end) return std::nullopt;
    return number;
}

// Adds the mount that `line` of the mount table lists to `sources`, unless the line does not
// have the table's form or the ID is there already.
void addMount(const std::string &line, MountSources &sources)
{
    const std::vector<std::string> fields = fieldsOf(line);
    // The ID, the parent's ID, major:minor, the root, the mount point and the options come
    // first; then the optional fields, ended by a lone "-", then the type and the source.
    constexpr size_t kFixedFields = 6;
    if (fields.size() < kFixedFields) return;
    const auto separator = std::find(fields.begin() + kFixedFields, fields.end(), "-");
    if (fields.end() - separator < 3) return;
    const std::optional<uint64_t> id = decimalNumber(fields[0]);
    if (id) sources.emplace(*id, unescapedField(*(separator + 2)));
}

MountSources readMountTable()
{
    std::ifstream table("/proc/self/mountinfo");
    return parseMountSources(table);
}

}  // namespace

MountSources parseMountSources(std::istream &table)
{
    MountSources sources;
    forEachLine(table, [&sources](const std::string &line) { addMount(line, sources); });
    return sources;
}

std::optional<uint64_t> mountIdOf(int descriptor)
{
    struct statx info;
    if (::statx(descriptor, "", AT_EMPTY_PATH, STATX_MNT_ID, &info) == 0 && (info.stx_mask & STATX_MNT_ID) != 0) {
        return info.stx_mnt_id;
    }
    std::ifstream fdinfo("/proc/self/fdinfo/" + std::to_string(descriptor));
    const std::optional<std::string> value = valueAfterKey(fdinfo, "mnt_id:");
    const size_t digits = value ? value->find_first_not_of(" \t") : std::string::npos;
    return digits == std::string::npos ? std::nullopt : decimalNumber(value->substr(digits));
}

std::optional<std::string> mountSourceOf(uint64_t id)
{
    // Made at the first call, by one thread while the others wait; a throw leaves it unmade.
    static const MountSources sources = readMountTable();
    const auto found = sources.find(id);
    if (found == sources.end()) return std::nullopt;
    return found->second;
}
