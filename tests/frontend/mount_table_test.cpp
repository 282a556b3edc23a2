// The mount table: sources by mount ID as the kernel writes them, and the process's own table.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <optional>
#include <sstream>
#include <string>
#include <unistd.h>

#include "frontend/mount_table.h"

namespace {

// Well-formed lines before and after every case's: a malformed line must not cost the others.
const std::string kLineBefore = "20 1 0:5 / /before rw,relatime shared:7 - tmpfs before rw";
// Both neighbours follow the mountinfo layout: mount ID, parent ID, major:minor, root, mount
// point, options, optional fields, a lone "-", type, source and super options.
const std::string kLineAfter = "21 1 0:6 / /after rw,relatime - tmpfs after rw";

// Parses the whole table on every call and gives nullopt when no well-formed line carries `id`.
std::optional<std::string> sourceIn(const std::string &table, uint64_t id)
{
    std::istringstream in(table);
    const MountSources sources = parseMountSources(in);
    const auto found = sources.find(id);
    if (found == sources.end()) return std::nullopt;
    return found->second;
}

TEST(MountTable, SourcesByMountId)
{
    // A backslash with three octal digits decodes to one byte, as \040 gives a blank and \134 a
    // backslash; a backslash without three octal digits stays as written, and a decoded backslash
    // does not start another escape. A line without the separator, the source or a numeric ID
    // gives no entry.
    struct Case {
        const char *what;
        std::string line;
        std::optional<std::string> source;  // of mount ID 36
    } cases[] = {
        {"blank", "36 35 98:0 / /mnt rw - ext4 /dev/my\\040disk rw", "/dev/my disk"},
        {"tab", "36 35 98:0 / /mnt rw - ext4 /dev/a\\011b rw", "/dev/a\tb"},
        {"newline", "36 35 98:0 / /mnt rw - ext4 /dev/a\\012b rw", "/dev/a\nb"},
        {"backslash", "36 35 98:0 / /mnt rw - ext4 /dev/a\\134b rw", "/dev/a\\b"},
        {"backslash before the escape of one", "36 35 98:0 / /mnt rw - ext4 \\134040 rw", "\\040"},
        {"backslash without three octal digits", "36 35 98:0 / /mnt rw - ext4 /a\\08\\1 rw", "/a\\08\\1"},
        {"no optional field", "36 35 98:0 / /mnt rw,noatime - ext3 /dev/sda1 rw", "/dev/sda1"},
        {"one optional field", "36 35 98:0 / /mnt rw shared:1 - ext3 /dev/sda1 rw", "/dev/sda1"},
        {"several optional fields", "36 35 98:0 / /mnt rw shared:1 master:2 propagate_from:3 unbindable - ext3 /dev/sda1 rw",
         "/dev/sda1"},
        {"fields that merely contain a dash", "36 35 98:0 /a-b /mnt/-x rw,x-y x-1 - fuse.a-b my-source -rw", "my-source"},
        {"no super options", "36 35 98:0 / /mnt rw - tmpfs src", "src"},
        {"empty source", "36 35 98:0 / /mnt rw - tmpfs  rw", ""},
        {"no separator", "36 35 98:0 / /mnt rw shared:1 ext3 /dev/sda1 rw", std::nullopt},
        {"nothing after the type", "36 35 98:0 / /mnt rw - ext3", std::nullopt},
        {"a lone dash as the mount point, no separator after it", "36 35 98:0 / - rw", std::nullopt},
        {"no number for an ID", "3x6 35 98:0 / /mnt rw - ext3 /dev/sda1 rw", std::nullopt},
        {"an empty line", "", std::nullopt},
        {"an ID not in the table", "37 35 98:0 / /mnt rw - ext3 /dev/sda1 rw", std::nullopt},
    };
    // Each case sits between the two good lines, so a malformed line that swallowed or broke its
    // neighbours would fail the two checks after it.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const std::string table = kLineBefore + "\n" + c.line + "\n" + kLineAfter + "\n";
        EXPECT_EQ(sourceIn(table, 36), c.source);
        EXPECT_EQ(sourceIn(table, 20), "before");
        EXPECT_EQ(sourceIn(table, 21), "after");
    }
}

TEST(MountTable, TheFirstLineOfAnIdCounts)
{
    // Two lines with ID 5 map to the first source, not the last one read.
    EXPECT_EQ(sourceIn("5 1 0:1 / /a rw - tmpfs first rw\n5 1 0:1 / /b rw - tmpfs second rw\n", 5), "first");
    // A last line without its newline is a line all the same.
    EXPECT_EQ(sourceIn("5 1 0:1 / /a rw - tmpfs last rw", 5), "last");
}

// The process's own table: the mount of its root folder is in it, whatever the call.
TEST(MountTable, TheRootFolderHasAMountWithASource)
{
    // O_PATH gives a descriptor that names the root folder without opening it for reading;
    // mountIdOf needs only that descriptor, so it is closed at once.
    const int root = ::open("/", O_PATH | O_CLOEXEC);
    ASSERT_GE(root, 0);
    const std::optional<uint64_t> id = mountIdOf(root);
    ::close(root);
    ASSERT_TRUE(id.has_value());
    const std::optional<std::string> source = mountSourceOf(*id);
    ASSERT_TRUE(source.has_value());
    // A second lookup of the same ID must give the same source.
    EXPECT_EQ(mountSourceOf(*id), source);
    // The largest ID stands for a mount that is not in the table.
    EXPECT_FALSE(mountSourceOf(UINT64_MAX).has_value());
}

}  // namespace
