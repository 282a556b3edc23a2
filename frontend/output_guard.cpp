// The output guard: its rule, its messages and the order of its steps. The platforms supply
// only facts (output_facts.h): what a name reaches, what an opened output is, what each input
// reads, how a file is opened for writing and held.
#include "frontend/output_guard.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>

#include "frontend/output_facts.h"
#include "frontend/output_origin.h"

std::string OutputVerdict::text() const
{
    switch (refusal) {
    case OutputRefusal::None: return std::string();
    case OutputRefusal::Device:
    case OutputRefusal::Input: return std::strerror(EPERM);
    case OutputRefusal::Held: return "Another vantrel run or program is using this file";
    case OutputRefusal::NotVantrel: return "It holds data that vantrel did not write";
    case OutputRefusal::Moved: return "Another file took this name while the run opened it";
    case OutputRefusal::CannotTell: {
        std::string text = "The run cannot tell whether this file is what " + input + " reads";
        if (!why.empty()) text += " (" + why + ")";
        return text;
    }
    case OutputRefusal::OpenFailed: break;
    }
    return std::strerror(error);
}

namespace {

// Whether the file `opened` is one that `file` names: a file whose volume the system would not
// tell is matched by its index alone. That may refuse a file that only shares an input's
// index, but never allows one an input reads.
bool isFile(const OpenedOutput &opened, const FileIdentity &file)
{
    return opened.volumeKnown ? file == opened.file : file.index == opened.file.index;
}

// The judgement of judgeOutput, and, in `unfollowed`, the first input whose reading could not
// be followed to its end (a refusal for a standard stream only).
OutputVerdict judgeByInputs(const OpenedOutput &opened, const std::vector<std::string> &inputs,
                            OutputVerdict *unfollowed)
{
    if (opened.kind == OutputKind::Device) return OutputVerdict::refusedFor(OutputRefusal::Device);
    // The null device, a console, a pipe: nothing the run reads. A file the open created held
    // nothing before.
    if (opened.kind == OutputKind::StoresNothing || opened.createdByThisOpen) return OutputVerdict();
    for (const std::string &input : inputs) {
        const InputReach reach = inputReach(input);
        const auto readsOpened = [&opened](const FileIdentity &file) { return isFile(opened, file); };
        if (std::any_of(reach.files.begin(), reach.files.end(), readsOpened)) {
            return OutputVerdict::refusedFor(OutputRefusal::Input);
        }
        if (!reach.followed && unfollowed != nullptr && !unfollowed->refused()) {
            unfollowed->refusal = OutputRefusal::CannotTell;
            unfollowed->input = input;
            unfollowed->why = reach.why;
        }
    }
    return OutputVerdict();
}

// Whether the objects `judged` and `written`, both opened through one output name, are the
// same: of one kind, and for files the same file.
bool sameObject(const OpenedOutput &judged, const OpenedOutput &written)
{
    if (judged.kind != written.kind) return false;
    if (judged.kind != OutputKind::File) return true;
    return judged.volumeKnown && written.volumeKnown ? judged.file == written.file
                                                     : judged.file.index == written.file.index;
}

// The files openOutputFile has taken for this run.
std::mutex runOutputsLock;
std::vector<FileIdentity> runOutputs;

// Records the file `opened` as one of the run's outputs. Throws std::bad_alloc.
void noteRunOutput(const OpenedOutput &opened)
{
    if (opened.kind != OutputKind::File) return;
    const std::lock_guard<std::mutex> hold(runOutputsLock);
    runOutputs.push_back(opened.file);
}

}  // namespace

OutputVerdict judgeOutput(const OpenedOutput &opened, const std::vector<std::string> &inputs)
{
    return judgeByInputs(opened, inputs, nullptr);
}

bool isRunOutputFile(const FileIdentity &file)
{
    const std::lock_guard<std::mutex> hold(runOutputsLock);
    return std::find(runOutputs.begin(), runOutputs.end(), file) != runOutputs.end();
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

// Whether the file open as `fd` holds data that a vantrel run did not write, told by its
// first bytes; an empty file holds none. Sets `verdict` when its first bytes cannot be read.
bool holdsOthersData(int fd, OutputVerdict &verdict)
{
    char head[kOutputHeadBytes];
    size_t got = 0;
    if (!readOutputHead(fd, head, sizeof head, got)) {
        verdict = OutputVerdict::refusedFor(OutputRefusal::OpenFailed, errno);
        return true;
    }
    return got > 0 && !writtenByVantrel(std::string_view(head, got));
}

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
    // Opened for writing only now, through what was judged where the system allows it, and
    // checked to be that same object in every case: no other file, and never a device, takes
    // its place under the name.
    OutputDescriptor fd(openReachedForWriting(reached.release(), name, createdNew, verdict));
    if (!fd) return nullptr;
    if (!sameObject(opened, openedOutputOf(fd.get(), createdNew))) {
        verdict = OutputVerdict::refusedFor(OutputRefusal::Moved);
        return nullptr;
    }
    if (!holdForThisRun(fd.get(), opened)) {
        verdict = OutputVerdict::refusedFor(OutputRefusal::Held);
        return nullptr;
    }
    // A standard stream's file is written through that stream, in order with the rest of it,
    // and only appended to. The hold stays with this run's own descriptor, left open until the
    // process ends: a hold taken through the stream's descriptor would stay with the open the
    // shell keeps.
    std::FILE *stream = standardStreamWriting(opened);
    // Any other file is emptied before its first line: only a file that a vantrel run wrote,
    // or one that holds nothing. What the walk of the inputs cannot follow (a file system over
    // several devices, an image a FUSE driver mounted) is kept safe by this alone.
    if (stream == nullptr && opened.kind == OutputKind::File && !createdNew && holdsOthersData(fd.get(), verdict)) {
        if (!verdict.refused()) verdict = OutputVerdict::refusedFor(OutputRefusal::NotVantrel);
        return nullptr;
    }
    noteRunOutput(opened);
    if (stream == nullptr) stream = outputStreamOf(fd.get());
    if (stream == nullptr) {
        verdict = OutputVerdict::refusedFor(OutputRefusal::OpenFailed, errno);
        return nullptr;
    }
    fd.release();
    return stream;
}

OutputVerdict judgeStandardStream(int fd, const std::vector<std::string> &inputs)
{
    OpenedOutput opened{OutputKind::StoresNothing, {}, false};
    uint64_t size = 0;
    if (!standardStreamOutput(fd, opened, size)) return OutputVerdict();
    // The shell opened it, so the run cannot know who created it: an empty file counts as
    // created, since it holds nothing an input reads.
    opened.createdByThisOpen = opened.kind == OutputKind::File && size == 0;
    OutputVerdict unfollowed;
    const OutputVerdict verdict = judgeByInputs(opened, inputs, &unfollowed);
    return verdict.refused() ? verdict : unfollowed;
}
