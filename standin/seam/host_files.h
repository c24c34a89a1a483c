// Files of a stand-in host that belong to the stand-in itself, not to the system: its settings and
// the records that tests read back. Each is relative to the host root.
#pragma once

namespace standin_files {

inline constexpr const char* kPrivateDir = "/.standin";
// "key=value" lines: virtual_time=1, hostname=<name>, hostname_fails=1, sync_fails=1.
inline constexpr const char* kSettings = "/.standin/settings";
// One line per system-log record: identity, facility, priority, text (tab-separated, escaped).
inline constexpr const char* kSysLog = "/.standin/syslog";
// One line per virtual sleep: process id and seconds.
inline constexpr const char* kSleepLog = "/.standin/sleeps";
// The clock of a host with virtual time, shared by its processes: its time and the sum of their
// virtual sleeps, two 8-byte fields (see standin/seam/host_clock.h).
inline constexpr const char* kClock = "/.standin/clock";
// A number N, written by a test: while the file exists, a process's Nth and later virtual sleeps
// wait (in real time) for it to be removed, so that the test acts while the process is held at a
// known poll instead of racing the process's poll budget.
inline constexpr const char* kSleepGate = "/.standin/sleep-gate";
// One line per device node the system created: path, mode (octal), major, minor.
inline constexpr const char* kMknodLog = "/.standin/mknod";
// One line per ownership change: path, owner, group.
inline constexpr const char* kChownLog = "/.standin/chown";
// One line per run of a stand-in script: name, input, arguments (tab-separated, escaped).
inline constexpr const char* kScriptLog = "/.standin/scripts";
// One line per event the notification stand-in was handed: the event line as the library wrote it.
inline constexpr const char* kEventLog = "/.standin/events";
// Empty. Every process that uses the host holds a shared record lock on it for as long as it runs
// (see HoldHost in host_platform.h), and "host create --force" re-creates the host only under an
// exclusive one, which it takes only while no process holds the host. Re-creating the host keeps
// this file, so that a process that waited for it holds the new host.
inline constexpr const char* kHostLock = "/.standin/host-lock";
// Empty. The lock under which the host's attachments and the node files written from them change
// (see HostAttachmentsLock in standin/host/host.h).
inline constexpr const char* kAttachmentsLock = "/.standin/attachments-lock";

}  // namespace standin_files
