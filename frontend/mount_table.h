// Linux mounts: which mount an open object lives on, and what each mount was mounted from, as
// the process's mount table (/proc/self/mountinfo) tells, read once per run.
#ifndef VANTREL_FRONTEND_MOUNT_TABLE_H
#define VANTREL_FRONTEND_MOUNT_TABLE_H

#include <cstdint>
#include <istream>
#include <optional>
#include <string>
#include <unordered_map>

// The source of each mount (what was mounted: a device's node for a file system on a block
// device), by mount ID.
using MountSources = std::unordered_map<uint64_t, std::string>;

// The mount sources that the mount table `table` (in the form of /proc/self/mountinfo) lists.
// Each line holds the mount ID, five more fields, optional fields ended by a lone "-", the file
// system's type and the source; fields are separated by one blank. The source is given as it
// was mounted: the kernel writes a blank, tab, newline and backslash of it as a backslash and
// three octal digits. A line that does not have this form is left out; of two lines with one ID
// the first counts. A failed allocation throws std::bad_alloc; a read error ends the table
// there. Pure.
MountSources parseMountSources(std::istream &table);

// The mount ID of the object open as `descriptor`: statx's, or else the one /proc/self/fdinfo
// shows; none when neither tells. A failed allocation throws std::bad_alloc. Thread-safe.
std::optional<uint64_t> mountIdOf(int descriptor);

// The source of the mount with the ID `id`, from the process's mount table as it was at the
// first call of the run (read then, once: a table of many mounts costs more than the rest of a
// file's walk); none when the table could not be read or lacks the ID, as it does for a mount
// made later. A failed allocation throws std::bad_alloc, and a later call reads the table
// again. Thread-safe.
std::optional<std::string> mountSourceOf(uint64_t id);

#endif
