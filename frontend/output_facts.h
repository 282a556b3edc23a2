// What each platform tells the output guard (output_guard.cpp runs the steps and judges):
// Linux in platform_posix.cpp and block_stack.cpp, Windows in platform_win32.cpp. Outputs are
// C runtime descriptors on both. Every function here is thread-safe.
#ifndef VANTREL_FRONTEND_OUTPUT_FACTS_H
#define VANTREL_FRONTEND_OUTPUT_FACTS_H

#include <cstdint>
#include <cstdio>
#include <string>

#include "frontend/output_guard.h"

// What the input named `input` reads (Linux: block_stack.cpp follows loop devices, the devices
// stacked on them and the loop devices that hold file systems; Windows: the file itself). A
// name that leads nowhere the user can go reads nothing.
InputReach inputReach(const std::string &input);

// Whether the output name `name` names a device, told before anything is opened (Linux: a
// block device; Windows: any device-namespace spelling of a disk or volume).
bool outputNameIsDevice(const std::string &name);

// Opens what the output name `name` reaches, for judging: Linux without write access unless
// the open created the file; Windows a file open for reading and writing and shared with
// readers only, which holds it (where the shell's open of a standard stream's file denies that
// open, an open for queries only of that file). `createdNew` tells whether this open created
// the file. Returns the descriptor, or -1 with `failure` set (Held, or OpenFailed with the
// system's code).
int reachOutput(const std::string &name, bool &createdNew, OutputVerdict &failure);

// What the descriptor `reached` (from reachOutput, created by its open when `createdNew`) is.
OpenedOutput openedOutputOf(int reached, bool createdNew);

// A descriptor open for writing, neither at the end nor emptied, on the object `reached` is
// (from reachOutput, created by its open when `createdNew`); a regular file is open for reading
// too, so that readOutputHead can read it. Linux reopens `reached` through /proc/self/fd where
// that is procfs, and else opens the name `name` again without creating anything; the caller
// checks that the result is what it judged. A FIFO waits for its reader, as a shell's
// redirection does. Takes `reached` over (closed when another descriptor is made). Returns -1
// with `failure` set: Moved when the name reaches another object by now, else OpenFailed with
// the system's code.
int openReachedForWriting(int reached, const std::string &name, bool createdNew, OutputVerdict &failure);

// Reads up to `capacity` of the first bytes of the regular file open as `fd` (from
// openReachedForWriting) into `head`, `got` of them, leaving the descriptor's position at the
// file's start. Returns false with errno set when they cannot be read.
bool readOutputHead(int fd, char *head, size_t capacity, size_t &got);

// Holds the output `fd` (which is `opened`) for this run alone until the process ends.
// Returns false when another run or program holds it.
bool holdForThisRun(int fd, const OpenedOutput &opened);

// The standard output or standard error stream when it writes to the file `opened`; null
// otherwise.
std::FILE *standardStreamWriting(const OpenedOutput &opened);

// A stream that writes `fd` as text, taking the descriptor over. Returns null with errno set.
std::FILE *outputStreamOf(int fd);

// Closes the descriptor `fd` from reachOutput or openReachedForWriting.
void closeOutputDescriptor(int fd);

// What the standard stream `fd` (1 or 2) writes to (`opened`, not created by the run) and, for
// a file, its size in bytes (`size`); false when the process has no such stream.
bool standardStreamOutput(int fd, OpenedOutput &opened, uint64_t &size);

#endif
