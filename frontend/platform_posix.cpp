// The Linux side of the platform seam: POSIX device access and the Linux program's usage text.
#include "frontend/platform.h"

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <linux/magic.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include "frontend/device_reader.h"
#include "frontend/options.h"
#include "frontend/block_stack.h"
#include "frontend/output_facts.h"
#include "frontend/sampleable.h"

const int kExitStatusOffset = 3;
const bool kNumberEntryTextIsPath = true;

std::vector<std::string> commandLineArguments(int argc, char **argv)
{
    return std::vector<std::string>(argv, argv + argc);
}

std::filesystem::path fileName(const std::string &name)
{
    return std::filesystem::path(name);
}

std::string batchFileUtf8(const std::string &bytes)
{
    static const std::string byteOrderMark = "\xEF\xBB\xBF";
    if (bytes.compare(0, byteOrderMark.size(), byteOrderMark) == 0) return bytes.substr(byteOrderMark.size());
    return bytes;
}

std::FILE *openBatchFile(const std::string &path, int &error)
{
    // A name that cannot be looked at is left to the open to report.
    std::error_code unknown;
    const std::filesystem::file_status type = std::filesystem::status(fileName(path), unknown);
    error = 0;
    if (std::filesystem::is_directory(type)) error = EISDIR;
    if (std::filesystem::is_block_file(type) || std::filesystem::is_character_file(type)) error = EPERM;
    if (error != 0) return nullptr;
    std::FILE *file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) error = errno;
    return file;
}

namespace {

bool isStandardStream(std::FILE *file)
{
    return file == stdout || file == stderr;
}

// What the object whose fstat is `info` is, for the guard.
OpenedOutput openedOutputOfStat(const struct stat &info, bool createdNew)
{
    if (S_ISBLK(info.st_mode)) return {OutputKind::Device, {}, false};
    if (!S_ISREG(info.st_mode)) return {OutputKind::StoresNothing, {}, false};
    return {OutputKind::File, fileIdentityOf(info), createdNew};
}

// The most symbolic links to nothing followed for one output name, as the system's own limit
// on links in a path.
constexpr int kMostLinksFollowed = 40;

// Where the symbolic link `link` points, a relative target read from the link's folder.
// Returns false with errno set (EINVAL: `link` is no symbolic link).
bool linkTarget(const std::string &link, std::string &target)
{
    char text[PATH_MAX];
    const ssize_t length = ::readlink(link.c_str(), text, sizeof text);
    if (length < 0) return false;
    if (size_t(length) == sizeof text) {
        errno = ENAMETOOLONG;
        return false;
    }
    target.assign(text, size_t(length));
    const size_t slash = link.rfind('/');
    if (target[0] != '/' && slash != std::string::npos) target = link.substr(0, slash + 1) + target;
    return true;
}

// What the output name `name` reaches, opened without write access: an O_PATH descriptor opens
// no device and waits for no reader of a FIFO. A missing file is created, by an open that
// never opens what is already there, and `createdNew` is set; its descriptor is open for
// writing. A symbolic link to nothing is followed to the file it names, as an open that
// creates would. Returns an invalid descriptor with errno set.
Descriptor reachOutputName(const std::string &name, bool &createdNew)
{
    std::string path = name;
    for (int link = 0; link <= kMostLinksFollowed; ++link) {
        Descriptor reached(::open(path.c_str(), O_PATH | O_CLOEXEC));
        if (reached || errno != ENOENT) return reached;
        Descriptor made(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
        if (made) {
            createdNew = true;
            return made;
        }
        if (errno != EEXIST) return made;
        // Something is there now: a link to nothing is followed; anything else (made there
        // since the first look) is looked at again.
        std::string target;
        if (linkTarget(path, target)) {
            path = target;
        } else if (errno != EINVAL) {
            return Descriptor();
        }
    }
    errno = ELOOP;
    return Descriptor();
}

// Whether /proc/self/fd is procfs's own view of this process's descriptors. Elsewhere (no
// /proc, or a folder of another file system mounted there) its names may lead anywhere.
bool procfsDescriptorsUsable()
{
    struct statfs info;
    return ::statfs("/proc/self/fd", &info) == 0 && info.f_type == PROC_SUPER_MAGIC;
}

// Opens the object that `reached` (from reachOutputName, by the name `name`) is, again, with
// `flags`: through its own descriptor in /proc/self/fd where that can be used, so that no other
// object can take its place; else (no /proc, or a /proc of another PID namespace, where this
// process has no entry) through the name, not creating anything, and only while the name still
// reaches that object. Returns an invalid descriptor with `failure` set (Moved when the name
// reaches another object by now).
Descriptor reopen(int reached, const std::string &name, int flags, OutputVerdict &failure)
{
    failure = OutputVerdict();
    if (procfsDescriptorsUsable()) {
        Descriptor fd(::open(("/proc/self/fd/" + std::to_string(reached)).c_str(), flags));
        if (fd || errno != ENOENT) {
            if (!fd) failure = OutputVerdict::refusedFor(OutputRefusal::OpenFailed, errno);
            return fd;
        }
    }
    // The caller checks what the open reached; looking first keeps a device that took the
    // name's place from being opened for writing at all (only a swap in between the look and
    // the open escapes it, and the caller's check still refuses that one).
    struct stat judged, named;
    if (::fstat(reached, &judged) != 0 || ::stat(name.c_str(), &named) != 0) {
        failure = OutputVerdict::refusedFor(OutputRefusal::OpenFailed, errno);
        return Descriptor();
    }
    if (named.st_dev != judged.st_dev || named.st_ino != judged.st_ino || named.st_mode != judged.st_mode) {
        failure = OutputVerdict::refusedFor(OutputRefusal::Moved);
        return Descriptor();
    }
    Descriptor fd(::open(name.c_str(), flags));
    if (!fd) failure = OutputVerdict::refusedFor(OutputRefusal::OpenFailed, errno);
    return fd;
}

// Opens for writing the object that `reached` (from reachOutputName, by the name `name`) is: a
// regular file for reading too (its first bytes tell who wrote it); a FIFO waiting for its
// reader, as a shell's redirection does; anything else (a terminal, the null device) without
// waiting, then written in the ordinary blocking way. Returns an invalid descriptor with
// `failure` set.
Descriptor openForWriting(int reached, const std::string &name, OutputVerdict &failure)
{
    struct stat info;
    if (::fstat(reached, &info) != 0) {
        failure = OutputVerdict::refusedFor(OutputRefusal::OpenFailed, errno);
        return Descriptor();
    }
    if (S_ISREG(info.st_mode)) return reopen(reached, name, O_RDWR | O_CLOEXEC, failure);
    if (S_ISFIFO(info.st_mode)) return reopen(reached, name, O_WRONLY | O_CLOEXEC, failure);
    Descriptor fd = reopen(reached, name, O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, failure);
    if (!fd) return fd;
    const int flags = ::fcntl(fd.get(), F_GETFL);
    if (flags == -1 || ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK) == -1) {
        failure = OutputVerdict::refusedFor(OutputRefusal::OpenFailed, errno);
        return Descriptor();
    }
    return fd;
}

}  // namespace

bool outputNameIsDevice(const std::string &name)
{
    struct stat named;
    return ::stat(name.c_str(), &named) == 0 && S_ISBLK(named.st_mode);
}

int reachOutput(const std::string &name, bool &createdNew, OutputVerdict &failure)
{
    Descriptor reached = reachOutputName(name, createdNew);
    if (!reached) failure = OutputVerdict::refusedFor(OutputRefusal::OpenFailed, errno);
    return reached.release();
}

OpenedOutput openedOutputOf(int reached, bool createdNew)
{
    // An object that cannot even be looked at counts as a device: never written.
    struct stat info;
    if (::fstat(reached, &info) != 0) return {OutputKind::Device, {}, false};
    return openedOutputOfStat(info, createdNew);
}

int openReachedForWriting(int reached, const std::string &name, bool createdNew, OutputVerdict &failure)
{
    // A file this open created is open for writing already.
    if (createdNew) return reached;
    Descriptor fd = openForWriting(reached, name, failure);
    ::close(reached);
    return fd.release();
}

bool readOutputHead(int fd, char *head, size_t capacity, size_t &got)
{
    got = 0;
    while (got < capacity) {
        const ssize_t n = ::pread(fd, head + got, capacity - got, off_t(got));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (n == 0) break;
        got += size_t(n);
    }
    return true;
}

bool holdForThisRun(int fd, const OpenedOutput &opened)
{
    // An exclusive advisory lock, which lasts while any descriptor of this open does. Only a
    // lock held elsewhere refuses the file: on a file system that cannot lock (flock failing
    // with another error) it is written unlocked.
    if (opened.kind != OutputKind::File) return true;
    return ::flock(fd, LOCK_EX | LOCK_NB) == 0 || errno != EWOULDBLOCK;
}

std::FILE *standardStreamWriting(const OpenedOutput &opened)
{
    if (opened.kind != OutputKind::File) return nullptr;
    for (const int fd : {STDOUT_FILENO, STDERR_FILENO}) {
        struct stat info;
        if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && fileIdentityOf(info) == opened.file) {
            return fd == STDOUT_FILENO ? stdout : stderr;
        }
    }
    return nullptr;
}

std::FILE *outputStreamOf(int fd)
{
    return ::fdopen(fd, "w");
}

void closeOutputDescriptor(int fd)
{
    ::close(fd);
}

bool standardStreamOutput(int fd, OpenedOutput &opened, uint64_t &size)
{
    struct stat info;
    if (::fstat(fd, &info) != 0) return false;
    opened = openedOutputOfStat(info, false);
    size = uint64_t(info.st_size);
    return true;
}

bool emptyOutputFile(std::FILE *file)
{
    if (std::fflush(file) != 0) return false;
    struct stat info;
    const int fd = ::fileno(file);
    if (::fstat(fd, &info) != 0) return false;
    if (!S_ISREG(info.st_mode) || isStandardStream(file)) return true;
    return ::ftruncate(fd, 0) == 0 && std::fseek(file, 0, SEEK_SET) == 0;
}

bool closeOutputFile(std::FILE *file)
{
    if (isStandardStream(file)) return std::fflush(file) == 0;
    return std::fclose(file) == 0;
}

void lockOutputStream(std::FILE *file)
{
    ::flockfile(file);
}

void unlockOutputStream(std::FILE *file)
{
    ::funlockfile(file);
}

int failedWriteError(int error)
{
    return error;
}

void ignoreBrokenPipeSignal()
{
    std::signal(SIGPIPE, SIG_IGN);
}

void useConsoleText() {}

bool fillClosedStandardStreams()
{
    bool outputClosed = false;
    for (int fd = 0; fd <= 2; ++fd) {
        if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
        if (fd == STDOUT_FILENO) outputClosed = true;
        // An open takes the lowest free number: this one, unless a lower one stayed closed.
        const int nullDevice = ::open("/dev/null", O_RDWR);
        if (nullDevice >= 0 && nullDevice != fd) {
            ::dup2(nullDevice, fd);
            ::close(nullDevice);
        }
    }
    return outputClosed;
}

bool sameRegularFile(const std::string &first, const std::string &second)
{
    struct stat a, b;
    return ::stat(first.c_str(), &a) == 0 && ::stat(second.c_str(), &b) == 0 && S_ISREG(a.st_mode) &&
           a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

std::optional<FileIdentity> regularFileIdentity(const std::string &path)
{
    struct stat info;
    if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
    return fileIdentityOf(info);
}

namespace {

// Whether nothing is there under the name `name`, not even a link.
bool reachesNothing(const std::string &name)
{
    struct stat info;
    return ::lstat(name.c_str(), &info) != 0 && errno == ENOENT;
}

// The name's folder (its text up to the last slash, or "."), into `folder`, and its last part.
std::string splitName(const std::string &name, std::string &folder)
{
    const size_t slash = name.rfind('/');
    folder = slash == std::string::npos ? std::string(".") : name.substr(0, slash + 1);
    return slash == std::string::npos ? name : name.substr(slash + 1);
}

}  // namespace

bool namesOneNewFile(const std::string &first, const std::string &second)
{
    if (!reachesNothing(first) || !reachesNothing(second)) return false;
    std::string firstFolder, secondFolder;
    const std::string last = splitName(first, firstFolder);
    if (last.empty() || last != splitName(second, secondFolder)) return false;
    struct stat a, b;
    return ::stat(firstFolder.c_str(), &a) == 0 && ::stat(secondFolder.c_str(), &b) == 0 &&
           a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

struct SamplerDevice::Reader {
    DeviceReader device;
};

SamplerDevice::SamplerDevice() : reader_(std::make_unique<Reader>()) {}

SamplerDevice::~SamplerDevice() = default;

bool SamplerDevice::open(const std::string &name)
{
    reader_->device.open(name);
    return reader_->device.ok;
}

bool SamplerDevice::readAt(uint8_t *buffer, int32_t length, uint64_t offset, uint64_t &bytesRead)
{
    reader_->device.readAt(buffer, length, offset, bytesRead);
    return reader_->device.ok;
}

int SamplerDevice::error() const
{
    return reader_->device.lastError;
}

std::string deviceErrorText(int code)
{
    return std::strerror(code);
}

int64_t sizeDevice(const std::string &path, int &error)
{
    const int64_t size = deviceSize(path);
    error = errno;
    return size;
}

std::optional<DeviceIdentity> identifyDevice(const std::string &path)
{
    return deviceIdentity(path);
}

std::string reportName(const std::string &devicePath)
{
    return devicePath;
}

std::string warningName(const std::string &devicePath)
{
    return devicePath;
}

std::string programUsageText()
{
    return usageText(std::ifstream("/etc/vmware/esx.conf").is_open());
}

void declarePlatformOptions(boost::program_options::options_description &) {}

void platformStartUpDone(bool) {}

void platformBeforeDevices(bool, std::queue<ListedEntry> &) {}

void platformBeforeSizing() {}
