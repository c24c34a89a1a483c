// Drive group reconfiguration while the group's LUNs stay on line: a capacity expansion by
// further drives or a migration to another RAID level, both asked of the array by sending its
// drive-group page 0x91 back with one descriptor (corelib/info/grouppage.h). How far a
// reconfiguration has come is read with the progress reads of corelib/info/reconstruction.h.
#pragma once

#include "corelib/base/status.h"
#include "corelib/info/components.h"
#include "corelib/info/grouppage.h"

#include <cstdint>

// Operation byte of a descriptor sent back in page 0x91.
inline constexpr std::uint8_t kOperationExpand = 0x13;
inline constexpr std::uint8_t kOperationMigrate = 0x14;

// Asks the array to expand drive group `group` (the pair of that number in `record`) to the
// drives of `entries` (the group's whole drive list afterwards, one u16 each with the drive byte,
// channel * 16 + SCSI id, in the low byte). kOk; kFailure without a record, for a group number
// whose pair is empty or outside the record, or a count that does not fit the descriptor's byte or
// the page; kNoMemory; kReconfigurationRefused, kReconfigurationRefused8A or
// kCapacityExpansionRefused when the array refuses; the status of the command.
Status PerformCapacityExpansion(const char* module, const DriveGroupPageRecord* record,
                                std::uint16_t group, const std::uint16_t* entries,
                                std::uint16_t count);
// Asks the array to migrate drive group `group` to RAID level `level`. kOk; kFailure without a
// record, for a group number whose pair is empty or outside the record, or a level above 255;
// kNoMemory; kReconfigurationRefused or kReconfigurationRefused8A when the array refuses; the
// status of the command.
Status PerformRAIDMigration(const char* module, const DriveGroupPageRecord* record,
                            std::uint16_t group, std::uint16_t level);

// Megabytes of an 8-byte big-endian count of 512-byte blocks: the count shifted right by 11, low
// 32 bits.
std::uint32_t ConvertBlocksToMegabytes(const std::uint8_t* blocks);
