// New drive group planning: before a front end creates a LUN on new drives it asks which drives
// to take for a RAID level and drive count and what a group over them would hold
// (GroupingOptions, usually over the unassigned drives), whether a chosen drive list suits its
// RAID level (T7_ValidDrives, family slot 1) and how many more LUNs the module can take
// (NbrOfLunsCreatable).
#pragma once

#include "corelib/base/bitset.h"
#include "corelib/base/status.h"
#include "corelib/info/components.h"

#include <cstdint>

struct LunDefinition;

// One candidate group: its drive set (word = SCSI id, bit = channel) and the usable capacity of a
// group over these drives; capacityMB 0 means no option.
struct GroupingOption {
    std::uint16_t drives[kDriveSetWords] = {};
    std::uint32_t capacityMB = 0;
};
// The options table is the front end's: rows by drive count, columns by RAID level.
static_assert(sizeof(GroupingOption) == 36);
inline constexpr std::size_t kOptionRows = 40;
inline constexpr std::size_t kOptionColumns = 6;
using GroupingOptionRow = GroupingOption[kOptionColumns];
static_assert(sizeof(GroupingOptionRow) * kOptionRows == 8640);

// No second group for GroupingOptions.
inline constexpr std::uint16_t kNoSecondGroup = 0xFFFF;

// Reasons T7_ValidDrives gives for a drive list it refuses.
inline constexpr std::uint16_t kValidDrivesCount = 1;     // drive count outside the level's range
inline constexpr std::uint16_t kValidDrivesOddMirror = 2; // odd drive count for RAID 1
inline constexpr std::uint16_t kValidDrivesChannel = 4;   // two drives share a channel
// Reasons NbrOfLunsCreatable gives for 0.
inline constexpr std::uint16_t kCreatableLunLimit = 1;    // the controller's LUN limit is reached
inline constexpr std::uint16_t kCreatableNoRegister = 2;  // the host cannot register more LUNs
inline constexpr std::uint16_t kCreatableNoAnswer = 3;    // a question about the module failed

// Fills the options table from the drives of group a of a module (and of group b unless it is
// kNoSecondGroup): for RAID 0 one to 20 drives, RAID 1 two to 30 in steps of two, RAID 3 and 5
// three to 20, each with the first drives in SCSI id and channel order, RAID 3 and 5 of three to
// six drives moved onto one SCSI id across adjacent channels where such a rank is free.
// optionCount gets the number of options, maxDrives the largest drive count of one (0: none).
// Always kOk.
Status GroupingOptions(const char* module, std::uint16_t a, std::uint16_t b,
                       std::uint16_t* optionCount, std::uint16_t* maxDrives,
                       GroupingOptionRow* options);
// The candidate drives of groups a and b (b: unless kNoSecondGroup) into Drives.
void GetDrivesAvailable(const char* module, std::uint16_t a, std::uint16_t b);
// Adds the drives of DrivesInGroup to Drives and keeps only those the module offers for a new
// group (optimal and unassigned drives), unless its controllers leave the choice free or the
// list cannot be read.
void CopyDriveData(const char* module);
// Fills the column of RAID level 0, 1, 3 or 5 (any other level is left alone).
void CheckDriveOptions(const char* module, GroupingOptionRow* options, std::uint16_t level);
// Replaces the drives of option n at RAID level 3 or 5 by the first rank of n drives (one SCSI id,
// adjacent channels from channel 1, 2 or 3, none beyond channel 6) that Drives holds whole, when
// the option exists. Its capacity stays.
void FitDrivesInRank(std::uint16_t n, GroupingOptionRow* options, std::uint16_t level);

// 1 when the definition's drive list (driveOrder, ended by 255) suits its RAID level, 0 with the
// reason when not. `flag` is cleared for RAID 0 and for drives sharing a channel, else set.
Status T7_ValidDrives(const char* module, LunDefinition* definition, std::uint32_t* flag,
                      std::uint16_t* reason);

// The number of LUNs the module can still take: the controllers' LUN limit less the LUNs it has,
// is creating (virtual units) or another process holds locked for creation, and no more than the
// host can register. 0 with the reason when none.
std::uint16_t NbrOfLunsCreatable(const char* module, std::uint16_t* reason);

// The process-wide state of this area: the group record read last and the candidate drive set.
struct PlanningState {
    ComponentRecord DrivesInGroup;
    std::uint16_t Drives[kDriveSetWords] = {};
};
PlanningState& Planning();
void ResetPlanningState();
