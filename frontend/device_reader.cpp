// POSIX device access: read-only opens, positioned reads, the device's size and what a name shows.
#include "frontend/device_reader.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "frontend/block_stack.h"
#include "frontend/sampleable.h"

DeviceReader::~DeviceReader()
{
    close();
}

void DeviceReader::open(const std::string &devicePath)
{
    path = devicePath;
    // An already open reader keeps its descriptor and only takes the new path; a failed open
    // clears ok and keeps errno in lastError.
    if (descriptor_ >= 0) return;
    struct stat info;
    descriptor_ = openSampleable(devicePath, info);
    if (descriptor_ < 0) {
        ok = false;
        lastError = errno;
    }
}

void DeviceReader::readAt(uint8_t *buffer, int32_t length, uint64_t offset, uint64_t &bytesRead)
{
    // Each call clears ok and bytesRead first, so a failed seek or read leaves bytesRead 0; a
    // short read, such as 0 bytes at the end, still counts as success with bytesRead below length.
    ok = true;
    bytesRead = 0;
    if (::lseek(descriptor_, off_t(offset), SEEK_SET) == off_t(-1)) {
        ok = false;
        lastError = errno;
        return;
    }
    const ssize_t got = ::read(descriptor_, buffer, size_t(length));
    if (got < 0) {
        ok = false;
        lastError = errno;
        return;
    }
    bytesRead = uint64_t(got);
}

void DeviceReader::close()
{
    if (descriptor_ >= 0) {
        ::close(descriptor_);
        // Marking the descriptor closed makes a second close, or the destructor after close, do
        // nothing.
        descriptor_ = -1;
    }
}

int64_t deviceSize(const std::string &devicePath)
{
    struct stat info;
    const int fd = openSampleable(devicePath, info);
    if (fd < 0) return -1;
    const off_t end = ::lseek(fd, 0, SEEK_END);
    // Saved before the ioctl, which may change errno itself.
    const int seekError = errno;
    int64_t size = end;
    unsigned long sectors = 0;
    // The sector count is used only when the seek failed: 2048 sectors of 512 bytes give 1048576
    // bytes.
    if (::ioctl(fd, BLKGETSIZE, &sectors) == 0 && end == off_t(-1)) {
        size = int64_t(sectors) * 512;
    }
    if (size > 0) {
        ::close(fd);
        return size;
    }
    // A seek that found the end at 0 failed at nothing: the device is empty (error 0).
    const int error = end == off_t(-1) ? seekError : 0;
    std::perror("lseek");
    ::close(fd);
    errno = error;
    return -1;
}

std::optional<DeviceIdentity> deviceIdentity(const std::string &path)
{
    struct stat info;
    const Descriptor device(openSampleable(path, info));
    if (!device) return std::nullopt;
    // A regular file is its own identity and shows all its st_size bytes; anything else is asked
    // what it shows whole.
    if (S_ISREG(info.st_mode)) {
        DeviceIdentity file{DeviceIdentity::File, fileIdentityOf(info)};
        file.shownBytes = uint64_t(info.st_size);
        return file;
    }
    // A loop device over a whole image reads what the image itself holds.
    const WholeBacking shown = wholeBackingOf(device.get(), info.st_rdev);
    // A device is known by its number, with 0 in the second half, as DeviceIdentity keeps Linux
    // devices.
    if (!shown.isFile) return DeviceIdentity{DeviceIdentity::Device, {uint64_t(shown.device), 0}};
    DeviceIdentity file{DeviceIdentity::File, shown.file};
    file.shownBytes = shown.shownBytes;
    return file;
}
