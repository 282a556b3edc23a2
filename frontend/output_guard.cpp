// The output guard: its rule, its messages and the order of its steps. The platforms supply
// only facts (output_facts.h): what a name reaches, what an opened output is, what each input
// reads, how a file is opened for writing and held.
#include "frontend/output_guard.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "frontend/output_facts.h"

std::string OutputVerdict::text() const
{
    switch (refusal) {
    case OutputRefusal::None: return std::string();
    case OutputRefusal::Device:
    case OutputRefusal::Input: return std::strerror(EPERM);
    case OutputRefusal::Held: return "Another vantrel run or program is using this file";
    case OutputRefusal::CannotTell: {
        std::string text = "The run cannot tell whether this file is what " + input + " reads";
        if (!why.empty()) text += " (" + why + ")";
        return text;
    }
    case OutputRefusal::OpenFailed: break;
    }
    return std::strerror(error);
}

OutputVerdict judgeOutput(const OpenedOutput &opened, const std::vector<std::string> &inputs)
{
    if (opened.kind == OutputKind::Device) return OutputVerdict::refusedFor(OutputRefusal::Device);
    OutputVerdict verdict;
    // The null device, a console, a pipe: nothing the run reads. A file the open created held
    // nothing before.
    if (opened.kind == OutputKind::StoresNothing || opened.createdByThisOpen) return verdict;
    // A file whose volume the system would not tell is matched by its index alone: that may
    // refuse a file that only shares an input's index, but never allows one an input reads.
    const auto isOpenedFile = [&opened](const FileIdentity &file) {
        return opened.volumeKnown ? file == opened.file : file.index == opened.file.index;
    };
    for (const std::string &input : inputs) {
        const InputReach reach = inputReach(input);
        if (std::any_of(reach.files.begin(), reach.files.end(), isOpenedFile)) {
            return OutputVerdict::refusedFor(OutputRefusal::Input);
        }
        // The first input that cannot be followed names the refusal; a later input that reads
        // the file still makes it a refusal for reading.
        if (!reach.followed && verdict.refusal == OutputRefusal::None) {
            verdict.refusal = OutputRefusal::CannotTell;
            verdict.input = input;
            verdict.why = reach.why;
        }
    }
    return verdict;
}

namespace {

// A descriptor of the guard's steps, closed unless handed on.
class OutputDescriptor {
public:
    explicit OutputDescriptor(int fd) : fd_(fd) {}
    ~OutputDescriptor()
    {
        if (fd_ >= 0) closeOutputDescriptor(fd_);
    }
    OutputDescriptor(const OutputDescriptor &) = delete;
    OutputDescriptor &operator=(const OutputDescriptor &) = delete;

    int get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }
    int release()
    {
        const int fd = fd_;
        fd_ = -1;
        return fd;
    }

private:
    int fd_;
};

}  // namespace

std::FILE *openOutputFile(const std::string &name, const std::vector<std::string> &inputs, OutputVerdict &verdict)
{
    // A device is refused before it is opened at all: closing a disk opened for writing makes
    // the system probe it again. What the name reaches is judged again once opened.
    if (outputNameIsDevice(name)) {
        verdict = OutputVerdict::refusedFor(OutputRefusal::Device);
        return nullptr;
    }
    bool createdNew = false;
    OutputDescriptor reached(reachOutput(name, createdNew, verdict));
    if (!reached) return nullptr;
    const OpenedOutput opened = openedOutputOf(reached.get(), createdNew);
    verdict = judgeOutput(opened, inputs);
    if (verdict.refused()) return nullptr;
    // Opened for writing only now, through what was judged, so that no other file, and never a
    // device, can take its place under the name.
    OutputDescriptor fd(openReachedForWriting(reached.release(), createdNew));
    if (!fd) {
        verdict = OutputVerdict::refusedFor(OutputRefusal::OpenFailed, errno);
        return nullptr;
    }
    if (!holdForThisRun(fd.get(), opened)) {
        verdict = OutputVerdict::refusedFor(OutputRefusal::Held);
        return nullptr;
    }
    // A standard stream's file is written through that stream, in order with the rest of it.
    // The hold stays with this run's own descriptor, left open until the process ends: a hold
    // taken through the stream's descriptor would stay with the open the shell keeps.
    if (std::FILE *stream = standardStreamWriting(opened)) {
        fd.release();
        return stream;
    }
    std::FILE *file = outputStreamOf(fd.get());
    if (file == nullptr) {
        verdict = OutputVerdict::refusedFor(OutputRefusal::OpenFailed, errno);
        return nullptr;
    }
    fd.release();
    return file;
}

OutputVerdict judgeStandardStream(int fd, const std::vector<std::string> &inputs)
{
    OpenedOutput opened{OutputKind::StoresNothing, {}, false};
    uint64_t size = 0;
    if (!standardStreamOutput(fd, opened, size)) return OutputVerdict();
    // The shell opened it, so the run cannot know who created it: an empty file counts as
    // created, since it holds nothing an input reads.
    opened.createdByThisOpen = opened.kind == OutputKind::File && size == 0;
    return judgeOutput(opened, inputs);
}
