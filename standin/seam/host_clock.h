// The clock file of a host with virtual time (standin_files::kClock): its layout and the limits of
// what it holds, as the stand-in platform reads and writes it and as tests write it by hand.
#pragma once

#include <climits>
#include <cstdint>

namespace standin_clock {

// The file holds exactly this, in the machine's byte order. Processes read and write it with
// pread and pwrite under the lock of the file, never through a mapping, so that a file cut short
// or rewritten by hand cannot fault them.
struct HostClock {
    std::int64_t now = 0;    // the host's time; 0 until a process first reads it
    std::int64_t slept = 0;  // every virtual sleep of the host's processes, in seconds
};
static_assert(sizeof(HostClock) == 16, "the host's clock file holds two 8-byte fields");

// The latest time a process's clock shows: the event lines carry 32-bit times.
inline constexpr std::int64_t kLatestProcessTime = INT32_MAX;
// The most virtual sleep the clock file counts: a file with more (or a negative field) is taken
// as absent.
inline constexpr std::int64_t kMostSleptSeconds = INT32_MAX;
// The clock keeps room below that limit for the waits of the processes that read it (a controller
// reset, a timed identify, a format, all far shorter).
inline constexpr std::int64_t kClockRoom = std::int64_t{1} << 24;
// The latest time a usable clock file holds (2130706431, in July 2037): a file holding a later
// one is taken as absent, and catching up with the real time brings the clock no further, so that
// every wait a process starts ends on the clock before kLatestProcessTime. Sleeps carry the file
// past it up to kLatestProcessTime; the next reading then starts the clock again from the real
// time.
inline constexpr std::int64_t kLatestClockFileTime = kLatestProcessTime - kClockRoom;

}  // namespace standin_clock
