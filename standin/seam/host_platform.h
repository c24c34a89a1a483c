// The stand-in platform under the OS layer (platform/standin_platform.h): on a stand-in host every
// absolute path is resolved under the host root at the moment it leaves the system, sleeps can be
// virtual on a clock the host's processes share, the system log, ownership changes and node
// creations are records of the host, the node name comes from the host's settings, and the
// emulated device nodes are answered by the emulation.
//
// It installs itself into the OS layer when the program starts: every program and test links it.
#pragma once

#include <cstdint>
#include <string>

namespace standin {

// A process that uses a stand-in host holds it: a shared record lock on the host's lock file
// (standin_files::kHostLock) for as long as it runs, which the kernel gives back when the process
// ends, however it ends. "host create --force" re-creates a host only while no process holds it.
// The seam holds the host it takes up (TV_HOST_ROOT), and gives it back when it takes up another
// or none; HoldHost holds the host at `root` for the rest of the process (the stand-in tool's
// commands hold the host they name). A host being re-created is waited for. False, with errno,
// when the lock file cannot be opened or locked.
bool HoldHost(const std::string& root);
// Holds the host at `root` alone for the rest of the process, to re-create it: an exclusive lock
// on its lock file, taken without waiting. False, with errno EAGAIN or EACCES, while another
// process holds the host; with another errno when the lock file cannot be used.
bool HoldHostAlone(const std::string& root);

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
