// Component records: the one shape in which every information query of the library (module,
// controller, LUN, drive group, drive) reports a component. A caller can keep records of
// different kinds side by side, test the kind byte, and relate components to each other through
// the two membership blocks: what a component belongs to, and what it contains.
//
// The records live in memory only; they have no stored form and cross no process boundary.
//
// Every filler takes the caller's record first, then the component's address, and returns a
// status. It resolves and checks the address before it touches the record (kNoSuchEntity for no
// such component, or the callee's status), then zeroes the whole record and writes kind, name and
// number, then fills the rest. A failure after that returns its status with the record filled as
// far as it got; callers use a record only when the filler returned kOk.
#pragma once

#include "corelib/base/bitset.h"

#include <array>
#include <cstdint>

inline constexpr std::uint8_t kKindModule = 1;
inline constexpr std::uint8_t kKindController = 2;
inline constexpr std::uint8_t kKindLun = 4;
inline constexpr std::uint8_t kKindGroup = 8;
inline constexpr std::uint8_t kKindDrive = 16;

// Membership bit sets (bit n in word n/32; the drive set in 16-bit words, word = SCSI id, bit =
// channel).
//
// Drive groups are numbered alike in every kind that sets `groups` bits: number 0 is the
// pseudo-group of unassigned drives when the module has an unassigned drive outside every virtual
// unit; the next number is the pseudo-group of hot spares when the module has any; then follow
// the assigned groups in the order of BuildAssignedGroupTable. A module without unassigned drives
// and hot spares thus numbers its first assigned group 0.
struct ComponentSets {
    std::uint32_t modules[32] = {};     // position in the module list
    std::uint32_t groups[2] = {};       // drive group number
    std::uint32_t luns = 0;             // LUN 0-31
    std::uint32_t controllers = 0;      // bit 0 controller A, bit 1 controller B
    std::uint32_t caches = 0;           // as controllers; module records only
    std::uint16_t drives[kDriveSetWords] = {};
    // Entry n of the component status page (module records), or the component or element index
    // of a health-check exception. Every entry number that page can carry (0-255) has its bit.
    std::uint32_t components[8] = {};
    std::uint32_t noTray = 0;           // the reported component has no tray number
    std::uint32_t trays[8] = {};        // tray number n
};

// Module part (kind 1).
struct ModuleParms {
    std::uint32_t dualActive = 0;
    std::uint16_t hotSparePageByte14 = 0;
};

// Controller part (kind 2).
struct HostIntfParms {
    std::uint32_t mode = 0;  // 0 active, 1 passive, 2 both active, 3 off line, 4 undetermined
    char vendor[9] = {};
    char product[17] = {};
    char revision[5] = {};
    char serialNumber[17] = {};
    char controllerId[17] = {};
    char boardField[9] = {};
    char bootVersion[12] = {};
    char firmwareVersion[12] = {};
    char fcVersion[12] = {};
    char modelCode[5] = {};
    char description[65] = {};
    std::uint8_t vpdC0Byte10 = 0;
    std::uint32_t active = 0;
    char modeText[32] = {};
    std::uint32_t portId = 0;
    std::uint8_t worldWideName[8] = {};  // no terminator of its own: linkSpeed follows
    std::uint16_t linkSpeed = 0;
    std::uint8_t fcDescByte30 = 0;
    std::uint8_t alpa = 0;
    std::uint8_t loopId = 0;
    std::uint8_t fcDescByte31 = 0;
    std::uint8_t mediaClass = 0;
};

// LUN part (kind 4).
struct LunParms {
    std::uint32_t capacityMB = 0;
    std::uint32_t segmentSize = 0;
    std::uint32_t blockLength = 0;
    std::uint16_t raidLevel = 0;
    std::uint16_t rebuildRate = 0;
    std::uint32_t writeCache = 0;
    std::uint32_t cacheFlagA = 0;
    std::uint32_t cacheFlagB = 0;
    std::uint32_t cacheFlagC = 0;
    std::uint32_t accessible = 0;
};

// The hot-spare table of a module: indexed by a hot spare's drive location (SCSI id * 16 +
// channel), the location of the drive it stands in for, 0 while it stands by.
using HotSpareTable = std::array<std::uint16_t, 256>;

inline constexpr std::uint32_t kGroupUnassigned = 0;
inline constexpr std::uint32_t kGroupHotSpares = 1;
inline constexpr std::uint32_t kGroupAssigned = 2;
inline constexpr std::size_t kMirrorOrderEntries = 257;

// Drive group part (kind 8).
struct GroupParms {
    std::uint32_t groupKind = 0;   // kGroupUnassigned, kGroupHotSpares or kGroupAssigned
    std::uint16_t driveCount = 0;
    std::uint32_t driveKB = 0;     // usable kilobytes per drive (the smallest of the group)
    std::uint32_t capacityMB = 0;
    std::uint32_t freeMB = 0;
    std::uint16_t raidLevel = 0;   // assigned groups: of the group's first LUN
    HotSpareTable hotSpares = {};  // the module's whole table, in every group kind
    std::uint16_t mirrorOrder[kMirrorOrderEntries] = {};  // RAID 1: drive bytes in pair order, 0 ends
};

// Drive part (kind 16).
inline constexpr std::uint32_t kDriveMember = 0;
inline constexpr std::uint32_t kDriveUnassigned = 1;
inline constexpr std::uint32_t kDriveHotSpare = 2;
struct DriveParms {
    std::uint32_t role = 0;  // kDriveMember, kDriveUnassigned or kDriveHotSpare
    std::uint32_t capacityMB = 0;
    std::uint32_t blockLength = 0;
    char vendor[9] = {};
    char product[17] = {};
    char revision[5] = {};
    char serialNumber[11] = {};
    std::uint8_t fill = 0;
    char driveId[9] = {};
};

// The part particular to a kind; bytes a kind does not use stay 0.
union ComponentParms {
    ModuleParms module;
    HostIntfParms controller;
    LunParms lun;
    GroupParms group;
    DriveParms drive;
    ComponentParms() : group() {}
};

inline constexpr std::size_t kComponentNameSize = 33;

struct ComponentRecord {
    std::uint8_t kind = 0;
    char name[kComponentNameSize] = {};
    std::uint16_t number = 0;
    char location[32] = {};
    char stateText[32] = {};
    ComponentSets belongsTo;
    ComponentSets contains;
    ComponentParms parms;
    // The kind's state code. LUNs and drives have 16-bit codes; the upper half stays 0.
    std::uint32_t state = 0;
};

// Sets the whole record to zero, the per-kind part included, so that no byte of an earlier kind
// survives.
void ClearComponentRecord(ComponentRecord* record);
