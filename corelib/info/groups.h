// Drive groups. The arrays report no drive groups; the library derives them from a state byte per
// drive slot (mode page 0x2A), the hot spares and what they stand in for (mode page 0x3A) and
// each LUN's RAID level and drive list (mode page 0x2B). LUNs over equal drive sets form one
// assigned group; two pseudo-groups collect the unassigned drives and the hot spares.
//
// The table of assigned groups of the last module asked is kept in memory until the command
// cache is invalidated for that module (or for all) or another module's table is built; a caller
// that needs fresh groups invalidates the cache first.
#pragma once

#include "corelib/base/status.h"
#include "corelib/info/components.h"

#include <cstdint>
#include <memory>

// Mode page 0x2A, the drive state page: one state byte per drive slot, 15 channels (1-15) per
// SCSI id (0-15). Read as 250 bytes of MODE SENSE(10) data.
inline constexpr std::uint8_t kDriveStatePage = 0x2A;
inline constexpr std::uint32_t kDriveStatePageLength = 250;
// Data offset of the state byte of the drive at channel (1-15) and SCSI id (0-15).
constexpr std::size_t DriveStateOffset(unsigned channel, unsigned id) {
    return 8 + 2 + 15 * id + (channel - 1);
}
// Mode page 0x3A, the hot spare page. Read as 264 bytes of MODE SENSE(10) data.
inline constexpr std::uint8_t kHotSparePage = 0x3A;
inline constexpr std::uint32_t kHotSparePageLength = 264;
// Mode page 0x2B of a LUN, the LUN definition page: 140 bytes of MODE SENSE(10) data.
inline constexpr std::uint8_t kLunDefinitionPage = 0x2B;
inline constexpr std::uint32_t kLunDefinitionPageLength = 140;

// Drive selection categories of GetDriveList.
inline constexpr std::uint16_t kDrivesKnown = 0x01;       // every drive in a known state
inline constexpr std::uint16_t kDrivesUnassigned = 0x02;
inline constexpr std::uint16_t kDrivesClassZero = 0x08;
inline constexpr std::uint16_t kDrivesFailed = 0x10;
inline constexpr std::uint16_t kDrivesHotSpare = 0x20;
inline constexpr std::uint16_t kDrivesReplaced = 0x40;
inline constexpr std::uint16_t kDrivesCandidates = 0x80;  // optimal drives for a new group

// At most one assigned group per LUN.
inline constexpr std::uint16_t kMaxAssignedGroups = 32;
// Entries of the RAID 1 drive-byte list GetLUNDriveList hands out.
inline constexpr std::size_t kLunDriveListEntries = 100;

// The selection mask bits that choose a drive slot, from its state byte and whether it is a hot
// spare and a member of an assigned group.
std::uint16_t DriveSelectionBits(std::uint8_t state, bool hotSpare, bool member);

// The drives of a module (any module or controller name) of the categories in `mask`. kOk;
// kNoSuchEntity when neither controller of the module is present; kNoMemory; the status of a
// failing callee.
Status GetDriveList(const char* name, std::uint16_t* drives, std::uint16_t mask,
                    std::uint8_t* sense);
// The module's unassigned drives that no virtual unit holds: the drives of its group of
// unassigned drives. kOk or the status of GetDriveList or GetDrivesFromVirtUnits.
Status GetUnassignedDrives(const char* module, std::uint16_t* drives);
// The module's hot spares as a drive set, and its hot-spare table. kOk, with both empty, also when
// the module has no hot spare page or firmware older than 2.3.0; kNoSuchEntity; a failing callee's
// status.
Status GetHotSpareDriveList(const char* name, std::uint16_t* spares, HotSpareTable* table,
                            std::uint8_t* sense);
// The drive set, RAID level and (RAID 1 only) drive-byte list of a LUN, from its page 0x2B.
// kOk; kNoSuchEntity; the status of the page read.
Status GetLUNDriveList(const char* name, std::uint16_t lun, std::uint16_t* drives,
                       std::uint16_t* raidLevel, std::uint16_t* list);
// The module's assigned groups, in ascending order of each group's lowest LUN, into the caller's
// table of kMaxAssignedGroups records. kOk; kNoSuchEntity when the module is not in the module
// list; the status of a failing callee.
Status BuildAssignedGroupTable(const char* module, ComponentRecord* table, std::uint16_t* count);
// 1 when a group of the table holds the drive at channel and SCSI id, else 0.
int IsGroupMember(const ComponentRecord* table, std::uint16_t count, std::uint16_t channel,
                  std::uint16_t id);
// Told by the command cache when a module's cached results are dropped (null: all of them).
void grpTableNfyProc(const char* module);

// Fills the drive-group record of group number N of a module (any device name of it). Numbers:
// the unassigned drives first (when any lie outside every virtual unit), then the hot spares
// (when there are any), then the assigned groups in table order. kOk; kFailure for a missing
// record; kNoMemory; kNoSuchEntity for no such group; a failing callee's status. `detail` does not
// change the result.
Status GroupInfo(ComponentRecord* record, const char* name, std::uint16_t n, int detail);
// Completes an assigned group taken from the table: owner, number and capacities. The free
// capacity comes from the array's own answer to a trial of page 0x2B (flag 0x84, which changes
// nothing), else from the group's RAID level and drive sizes. kOk; kNoSuchEntity; a failing
// callee's status.
Status BuildAssignedGroup(ComponentRecord* record, const char* module, std::uint16_t n,
                          int detail);
// Fills the pseudo-group of unassigned drives (number 0). kOk; kNoSuchEntity; a failing callee's
// status.
Status BuildUnassignedGroup(ComponentRecord* record, const char* module, int detail,
                            const std::uint16_t* drives);
// Fills the pseudo-group of hot spares with number N; its capacities stay 0. kOk; kNoSuchEntity.
Status BuildGlobalHotSpareGroup(ComponentRecord* record, const char* module, std::uint16_t n,
                                int detail, const std::uint16_t* spares);
// Sizes the drives of a set: their number, the usable kilobytes of the smallest drive that could
// be sized (drives of state class 1 or 3, and drives whose capacity cannot be read, are left
// out), the megabytes the set holds at that size, and the sum of the sizes in megabytes. kOk; the
// status of the characteristics or the page read; kNoSafePassThroughLun or kPassThroughOpenFailed
// when drive commands cannot be passed.
Status EstimateFreeCapacity(const char* module, const std::uint16_t* drives,
                            std::uint16_t* count, std::uint32_t* kbPerDrive,
                            std::uint32_t* totalMB, std::uint32_t* sumMB);
// 1 for a pseudo-group, and for an assigned group of which a LUN is accessible; else 0.
int IsGroupAccessible(const ComponentRecord* record, const char* module);
// Copies the module's hot-spare table into the record; kOk.
Status grpSetBusyDrives(ComponentRecord* record, const std::uint16_t* spares,
                        const HotSpareTable& table);

// The process-wide state of this area: the saved assigned-group table of one module.
struct GroupsState {
    std::unique_ptr<ComponentRecord[]> assignedGroupSave;
    std::uint16_t numAssignedSave = 0;
    char assignedGroupModule[32] = {};
    bool nfyProcInitialized = false;
};
GroupsState& Groups();
void ResetGroupsState();
