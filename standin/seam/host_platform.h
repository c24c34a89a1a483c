// The stand-in platform under the OS layer (platform/standin_platform.h): on a stand-in host every
// absolute path is resolved under the host root at the moment it leaves the system, sleeps can be
// virtual on a clock the host's processes share, the system log, ownership changes and node
// creations are records of the host, the node name comes from the host's settings, and the
// emulated device nodes are answered by the emulation.
//
// It installs itself into the OS layer when the program starts: every program and test links it.
#pragma once

#include <cstdint>

namespace standin {

// Seconds this process has slept virtually (tests count polls with it).
std::uint64_t VirtualSecondsSlept();
// True when the host this process runs on has virtual time: its clock then moves only when a
// process of the host sleeps (or first reads it), never while a process works.
bool HostHasVirtualTime();
// Time this process spent inside the emulated devices (opens, closes and requests), so that a
// benchmark can tell the library's time from the emulation's.
std::uint64_t EmulationNanoseconds();
// The processor time of the same calls.
std::uint64_t EmulationCpuNanoseconds();

}  // namespace standin
