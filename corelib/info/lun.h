// LUN information: the LUN kind of the component record, read from the LUN definition page 0x2B
// of the array, and the small LUN operations around it (refresh, state and module getters,
// locking, unlocking and formatting a set of LUNs, the wait for a drive's reconstruction, and the
// text forms of LUN number lists).
//
// Mode page 0x2B, one per LUN, is exchanged as 140 bytes of MODE SENSE(10) / MODE SELECT(10)
// data: the 8-byte header, then the 132-byte page (page byte n is data byte n + 8), big-endian.
#pragma once

#include "corelib/base/status.h"
#include "corelib/info/components.h"

#include <cstdint>
#include <string>

// Page bytes of the LUN definition page.
inline constexpr std::size_t kLunPageStatus = 2;          // LUN status code (MODE SENSE)
inline constexpr std::size_t kLunPageRaidLevel = 3;
inline constexpr std::size_t kLunPageBlockLength = 5;     // 4 bytes
inline constexpr std::size_t kLunPageCapacity = 11;       // 4 bytes, in blocks
inline constexpr std::size_t kLunPageFreeBlocks = 15;     // 4 bytes, after a free-capacity trial
inline constexpr std::size_t kLunPageSegmentSize = 19;    // 4 bytes, in blocks
inline constexpr std::size_t kLunPageReconstructed = 26;  // 4 bytes, blocks reconstructed
inline constexpr std::size_t kLunPageRebuildDelay = 30;
inline constexpr std::size_t kLunPageRebuildAmount = 31;  // 2 bytes, in blocks
inline constexpr std::size_t kLunPageReconfiguration = 34;
inline constexpr std::size_t kLunPageDrives = 68;         // 64 drive bytes
inline constexpr std::uint8_t kLunPageLength = 0x82;

// LUN state codes of the record.
inline constexpr std::uint16_t kLunStateOptimal = 0;
inline constexpr std::uint16_t kLunStateFormatting = 1;
inline constexpr std::uint16_t kLunStateDegraded = 2;
inline constexpr std::uint16_t kLunStateReconstructing = 3;
inline constexpr std::uint16_t kLunStateDead = 4;
inline constexpr std::uint16_t kLunStateLocked = 5;  // another process holds it exclusively
inline constexpr std::uint16_t kLunStateUnknown = 6;
inline constexpr std::uint16_t kLunStateModifying = 7;

// The state code of a LUN status byte of page 0x2B.
std::uint16_t LunStateOfStatus(std::uint8_t status);
// The catalog text of a state code (the fixed text "Locked" for state 5).
const char* LunStateText(std::uint16_t state);
// Megabytes of a LUN of `blocks` blocks of `blockLength` bytes: blocks / (1048576 / block
// length), truncating; 0 for a block length of 0; above 1 MiB, blocks times the block length in
// megabytes.
std::uint32_t LunCapacityMB(std::uint32_t blocks, std::uint32_t blockLength);

// Fills the LUN record of LUN `lun` of a module (any device name of it). With detail 0 the state
// and its text are left out (unless the LUN is locked or inaccessible). kOk; kFailure for a
// missing record; kNoSuchEntity for a LUN above 31 (the record untouched), LUN not in the module's
// LUN mask, module not listed, or neither controller present; the status of a failing callee.
Status UnitInfo(ComponentRecord* record, const char* name, std::uint16_t lun, int detail);
// Forgets every cached command result, then UnitInfo with detail 1. kFailure without a record.
Status LunRefresh(const char* module, std::uint16_t lun, ComponentRecord* record);
// Copies the record's state to `out`: kOk for states 0-7, kFailure for any other or without a
// record.
Status LunGetState(const ComponentRecord* record, std::uint16_t* out);
// The lowest module position (0-1023) the record belongs to; kFailure when none or without a
// record.
Status LunGetModuleNumber(const ComponentRecord* record, std::uint16_t* out);

// Locks every LUN of the mask exclusively for this process, each under the controller that owns
// it (a controller name: under that controller). kFailure for an empty mask or an unresolvable
// name; else the status of the last LUN that failed, or kOk.
Status LunLock(const char* name, const std::uint32_t* mask);
// Releases every LUN of the mask under the controller that owns it, as LunLock took it. kFailure
// for an empty mask or an unresolvable name; else the status of the last LUN that failed, or kOk.
Status LunUnlock(const char* name, const std::uint32_t* mask);
// FORMAT UNIT of every LUN of the mask. A format that ends with RECOVERED ERROR is done. kFailure
// for an empty mask; else the status of the last LUN whose format failed, or kOk.
Status LunGroupFormat(const char* module, const std::uint32_t* mask);
// Polls of LunMonitorRecon, 10 seconds apart.
inline constexpr std::uint32_t kReconPolls = 65535;
inline constexpr unsigned kReconPollSeconds = 10;
// Waits while the drive at `location` is being replaced (reconstructed): kOk when it reaches state
// 0; kFailure when it cannot be read, reaches another state, or is still being replaced after the
// last poll.
Status LunMonitorRecon(const char* module, std::uint16_t location, ComponentRecord* record);

// The comma list of the mask's LUNs ("00,03,04") into `text`; the number of LUNs written. An
// empty mask leaves the text as it was and gives 0.
int BuildLunList(std::uint32_t mask, std::string* text);
// Rewrites a comma list into its display form: sorted, runs of three or more as "first - last",
// items separated by ", " ("0 - 2, 5, 7, 8"); lists of one or two items keep their order. kOk;
// kFailure without a text or when the number array cannot be allocated.
Status HyphenateLunString(std::string* text);
// The index of the last element of the run of consecutive numbers that starts at `start`.
std::uint16_t FindLastConsecutiveLun(const std::uint16_t* numbers, std::uint16_t start,
                                     std::uint16_t count);
// First minus second (ascending order).
int CompareLunNumbers(const std::uint16_t* a, const std::uint16_t* b);
