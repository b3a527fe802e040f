// CPU and heap profiles of the whole run, in the profiler's own formats.
//
// The CPU profile samples from StartCPUProfile to StopCPUProfile into the named
// file. The heap profile records allocations from StartHeapRecording (at
// program start) on, and WriteHeapProfile writes what is in use at that moment.
// Without the profiler built in, starting and writing fail with an error that
// says so.
#pragma once

#include <string>

#include "util/error.h"

namespace simulator {

// Lets the heap grow in 2 MB runs of address space that the kernel may back
// with huge pages (util/huge_region.h), so that a run's memory costs a few
// hundred page faults rather than tens of thousands. Only with the profiler's
// heap built in; otherwise it does nothing. Call it first thing in main.
void UseHugePageHeap();

// True when the program was built with the profiler.
bool ProfilerBuiltIn();

// Creates the file, or empties an existing one.
util::Error CreateProfileFile(const std::string& path);

// Starts sampling into the file (made by CreateProfileFile).
util::Error StartCPUProfile(const std::string& path);
// Stops sampling and completes the file; nothing to do when none was started.
void StopCPUProfile();

// Starts recording heap allocations; nothing to do without the profiler. The
// recorder's scratch directory in the system's temporary directory goes with
// the profile, or with any earlier end through util::ExitNow.
void StartHeapRecording();
// Writes the heap profile into the file (made by CreateProfileFile) and stops
// the recording.
util::Error WriteHeapProfile(const std::string& path);

}  // namespace simulator
