// Linux block devices built on files: what loop devices show, asked of the loop devices
// themselves, the devices stacked on them (partitions, device-mapper volumes) and the loop
// devices that hold the file systems of the files found. Supplies the Linux inputReach
// (output_facts.h).
#ifndef VANTREL_FRONTEND_BLOCK_STACK_H
#define VANTREL_FRONTEND_BLOCK_STACK_H

#include <cstdint>
#include <string>
#include <sys/stat.h>
#include <sys/types.h>

#include "frontend/file_identity.h"
#include "frontend/output_facts.h"

// The identity of the file whose stat is `info`. Pure.
inline FileIdentity fileIdentityOf(const struct stat &info)
{
    return FileIdentity{uint64_t(info.st_dev), uint64_t(info.st_ino)};
}

// How many devices deep a stack is followed: by the output guard's walk and by wholeBackingOf
// alike. A deeper stack is not followed to its end (no real stack comes near it; the limit
// only guards against one that loops).
constexpr int kMaxStackDepth = 9;

// The files whose data the block device numbered `device` reads, each by its identity: the
// backing file of every loop device below it, and what each such file brings in as an input
// does (see inputReach). `descriptor` is the device open for reading, or -1 when its open
// failed with `openError`; `name` is what reasons call it. Where a step cannot be followed to
// its end, the result says so with the first such step's reason (a loop device that can be
// neither asked nor looked up, a device without sysfs to tell what it is built on, a backing
// name that was removed, a stack deeper than kMaxStackDepth). Thread-safe.
InputReach filesBehindBlockDevice(int descriptor, dev_t device, const std::string &name, int openError);

// What a block device shows whole: a loop device at offset 0 over a file shows the file from
// its start; one at offset 0 over a block device, whose size equals that device's, shows all
// of that device, and what that shows in turn, down the chain of loop devices.
struct WholeBacking {
    bool isFile;        // the chain ends at a file
    FileIdentity file;  // isFile: that file
    // isFile: how many bytes of the file, from its start, the device shows: its own size
    // (the loop driver's min(size limit, file size)), the same at every level of the chain.
    uint64_t shownBytes;
    dev_t device;       // !isFile: the lowest block device of the chain that is shown whole
};

// What the block device open as `descriptor` (number `device`) shows whole (see
// WholeBacking): for a plain disk, a partition, a device-mapper volume, a loop device over a
// part of its backing, or one whose size cannot be read, that device itself. At most
// kMaxStackDepth devices of a chain are asked. Thread-safe.
WholeBacking wholeBackingOf(int descriptor, dev_t device);

#endif
