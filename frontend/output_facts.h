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
// the open created the file; Windows open for writing and shared with readers only, which
// holds it. `createdNew` tells whether this open created the file. Returns the descriptor, or
// -1 with `failure` set (Held, or OpenFailed with the system's code).
int reachOutput(const std::string &name, bool &createdNew, OutputVerdict &failure);

// What the descriptor `reached` (from reachOutput, created by its open when `createdNew`) is.
OpenedOutput openedOutputOf(int reached, bool createdNew);

// A descriptor open for writing, neither at the end nor emptied, on the very object `reached`
// is, never reopened by name; takes `reached` over (closed when another descriptor is made). A
// FIFO without a reader fails at once with EPIPE. Returns -1 with errno set.
int openReachedForWriting(int reached, bool createdNew);

// Holds the output `fd` (which is `opened`) for this run alone until the process ends.
// Returns false when another run or program holds it.
bool holdForThisRun(int fd, const OpenedOutput &opened);

// The standard output or standard error stream when it writes to the file `opened`; null
// otherwise (always on Windows, where the shell's open of such a file denies the run's).
std::FILE *standardStreamWriting(const OpenedOutput &opened);

// A stream that writes `fd` as text, taking the descriptor over. Returns null with errno set.
std::FILE *outputStreamOf(int fd);

// Closes the descriptor `fd` from reachOutput or openReachedForWriting.
void closeOutputDescriptor(int fd);

// What the standard stream `fd` (1 or 2) writes to (`opened`, not created by the run) and, for
// a file, its size in bytes (`size`); false when the process has no such stream.
bool standardStreamOutput(int fd, OpenedOutput &opened, uint64_t &size);

#endif
