// Drive group reconfiguration while the group's LUNs stay on line: a capacity expansion by
// further drives or a migration to another RAID level, both asked of the array by sending its
// drive-group page 0x91 back with one descriptor (corelib/groupops/grouppage.h); and the progress
// reads: how far a LUN's reconstruction after a drive replacement has come, whether a drive of a
// LUN is being reconstructed, and how far a reconfiguration of a LUN's group has come.
//
// The progress reads bypass the command cache (SCSI flag word 2) so that every call sees the
// array as it stands.
#pragma once

#include "corelib/base/status.h"
#include "corelib/info/grouppage.h"
#include "corelib/info/components.h"

#include <cstdint>

// Operation byte of a descriptor sent back in page 0x91.
inline constexpr std::uint8_t kOperationExpand = 0x13;
inline constexpr std::uint8_t kOperationMigrate = 0x14;

// Percent of the LUN's blocks reconstructed (LUN definition page bytes 26-29 of bytes 11-14; both
// shifted right by 8 when the capacity is above 0x1000000 blocks) into `percent`. 0; the status
// of the page read; 2 when the page reports a capacity of 0 blocks or more blocks reconstructed
// than it has (no percent can be given; `percent` is left as it was).
Status GetReconPercent(const char* name, std::uint16_t lun, std::uint16_t* percent);
// 1 when a drive of the record's `contains.drives` on channels 1 to 5 is being reconstructed
// (state byte of page 0x2A with low nibble 4), or when page 0x2A cannot be read; else 0.
int IsGrpReconstructing(const char* name, const ComponentRecord* record);
// How far the reconfiguration of the LUN's group has come (LUN definition page byte 34: bit 7 set
// and kind 2, 3 or 4 in bits 4-6 while one runs; step n in bits 0-3 means (n - 1) * 10 percent,
// step 0 none). 0 with `percent` set while one runs; 2 when none runs; the status of the page read.
Status GetLunReconfigProgress(const char* module, std::uint16_t lun, std::uint16_t* percent);

// The two reads above on a LUN definition page already read (`page` at page byte 0): the
// reconstruction percent of bytes 11-14 and 26-29, and the reconfiguration progress of byte 34.
Status ReconPercentOfPage(const std::uint8_t* page, std::uint16_t* percent);
Status ReconfigPercentOfPage(const std::uint8_t* page, std::uint16_t* percent);

// Asks the array to expand drive group `group` (the pair of that number in `record`) to the
// drives of `entries` (the group's whole drive list afterwards, one u16 each with the drive byte,
// channel * 16 + SCSI id, in the low byte). 0; 2 without a record, for a group number whose pair
// is empty or outside the record, or a count that does not fit the descriptor's byte or the
// page; 3 no memory; 69, 70 or 77 when the array refuses; the status of the command.
Status PerformCapacityExpansion(const char* module, const DriveGroupPageRecord* record,
                                std::uint16_t group, const std::uint16_t* entries,
                                std::uint16_t count);
// Asks the array to migrate drive group `group` to RAID level `level`. 0; 2 without a record,
// for a group number whose pair is empty or outside the record, or a level above 255; 3 no
// memory; 69 or 70 when the array refuses; the status of the command.
Status PerformRAIDMigration(const char* module, const DriveGroupPageRecord* record,
                            std::uint16_t group, std::uint16_t level);

// Megabytes of an 8-byte big-endian count of 512-byte blocks: the count shifted right by 11, low
// 32 bits.
std::uint32_t ConvertBlocksToMegabytes(const std::uint8_t* blocks);
