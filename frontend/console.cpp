// Console lines: each written whole, in one write, and flushed.
#include "frontend/console.h"

#include <atomic>
#include <sys/stat.h>

namespace {

std::atomic<bool> streamsJudged{false};

}  // namespace

void consoleLine(std::ostream &out, const std::string &text)
{
    out << (text + '\n') << std::flush;
}

void markStandardStreamsJudged() noexcept
{
    streamsJudged.store(true);
}

bool standardErrorMayTakeLines() noexcept
{
    if (streamsJudged.load()) return true;
    // Judging a stream needs memory; its kind and size need none. A file that holds data may
    // be an image the run was pointed at, and a device stores data: neither gets a line unjudged.
    struct stat info;
    if (::fstat(2, &info) != 0) return true;
    if (S_ISREG(info.st_mode)) return info.st_size == 0;
#ifdef S_ISSOCK
    if (S_ISSOCK(info.st_mode)) return true;
#endif
    return S_ISCHR(info.st_mode) || S_ISFIFO(info.st_mode);
}
