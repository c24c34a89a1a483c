// Drive information: the drive kind of the component record (role, group, LUNs, owners, state,
// capacity and identity), read from the module's drive state, hot spare and LUN pages and from
// the drive itself through its controller; and the queries front ends ask of drive records and
// drive sets.
#pragma once

#include "corelib/base/status.h"
#include "corelib/info/components.h"
#include "solLib/controllerlist.h"

#include <cstdint>
#include <string>

// Drive state codes.
inline constexpr std::uint32_t kDriveOptimal = 0;
inline constexpr std::uint32_t kDriveFailed = 1;         // 1-7: failed
inline constexpr std::uint32_t kDriveLastFailed = 7;
inline constexpr std::uint32_t kDriveReplaced = 8;
inline constexpr std::uint32_t kDriveWrongCapacity = 11;
inline constexpr std::uint32_t kDriveWrongDrive = 14;
inline constexpr std::uint32_t kDriveUnresponsive = 16;
inline constexpr std::uint32_t kDriveUncertified = 18;

// Fills the drive record of the drive at `location` (SCSI id * 16 + channel) of a module (any
// device name of it); `detail` is not looked at. kNoSuchEntity when the module is not in the
// module list, the location has channel 0 or an id above 15, or no drive is there (the record
// untouched); kNoMemory without memory for the group table; callee statuses otherwise.
Status DriveInfo(ComponentRecord* record, const char* module, std::uint16_t location, int detail);
// Sets the owner bits of an unassigned drive or a hot spare standing by, from the own mode of
// page 0x2C and the module's registered active controllers. `indexA`, `indexB`: the rows of the
// controllers in the controller list, kNoControllerRow when absent.
Status DetermineOwningController(const char* module, ComponentRecord* record,
                                 std::uint16_t indexA, std::uint16_t indexB);
// Sets the owner bits of a hot spare: a spare standing in for a drive is owned as the groups of
// that drive are, one standing by as DetermineOwningController says.
Status GetHotSpareOwningController(const char* module, ComponentRecord* record,
                                   const ArrayListEntry* list, std::uint16_t indexA,
                                   std::uint16_t indexB);
// Sets `state` and `stateText` from the drive's state byte; a hot spare (role set before) shows
// whether it stands by or in for a drive. kOk, or the status of reading the hot-spare table (the
// text then stays "Optimal").
Status SetDriveState(const char* module, ComponentRecord* record, std::uint16_t statusByte);
// READ CAPACITY of the drive, left open (flag 1): `capacityMB` and `blockLength` (0 when it
// fails). The command's status. `sense` may be null.
Status ReadDriveCapacity(const char* module, ComponentRecord* record, std::uint16_t location,
                         std::uint8_t* sense);
// Vendor, product, revision, serial number and (for some makers) the drive identifier, from the
// drive's INQUIRY data. The status of the last failed command that is not excused.
Status ReadDriveVendorId(const char* module, ComponentRecord* record, std::uint16_t location);
// Drops the module's cached results and reads the drive afresh; while the state page answers with
// its header only, up to 15 more tries 3 seconds apart. kFailure without a record; the last
// status.
Status DriveRefresh(const char* module, std::uint16_t location, ComponentRecord* record);

// ---- Queries of drive records ----------------------------------------------------------------

// GroupInfo of the drive's group (its lowest group bit). kFailure without a drive record, without
// a group bit, or when GroupInfo fails.
Status DriveGetGroup(const char* module, const ComponentRecord* drive, ComponentRecord* group);
// 1 when a hot spare stands in for a drive of the drive's group; 0 without a record or when the
// group cannot be read.
int DriveCheckHotSpareInUse(const char* module, const ComponentRecord* record);
// The smallest capacity in megabytes among the other drives of the drive's group that read a
// capacity afresh; 0 without a record or when none does.
std::uint32_t DriveGetSmallestCapacity(const char* module, const ComponentRecord* record);
// The display status of a drive: its state text, or for an optimal hot spare "Spare[c,i]" (in
// for the drive at channel c, SCSI id i) or "Spare-Stdby". kFailure without a record or text; the
// status of reading the spare's group.
Status GetAltDriveComponentTextStatus(const ComponentRecord* record, const char* module,
                                      std::string* text);
// The lowest group bit of the record. kFailure without a record or a group bit.
Status DriveGetGroupNumber(const ComponentRecord* record, std::uint16_t* out);
// LunRefresh of the lowest LUN (0-31) the drive carries. kFailure without a record, without a LUN,
// or when that fails.
Status DriveGetFirstLun(const char* module, const ComponentRecord* drive, ComponentRecord* lun);
// The LUNs (0-31) of the drive whose LunRefresh succeeds, as display ranges ("00 - 02, 05").
// "No Luns" and kFailure when it carries none; kFailure (text empty) when every LUN fails;
// otherwise the status of making the ranges, also when some LUN failed.
Status DriveGetLunNumList(const char* module, const ComponentRecord* drive, std::string* text);
// kOk when the drive is failed (codes 1-7); kFailure otherwise or without a record.
Status DriveCheckFailed(const ComponentRecord* record);
// kOk when the drive is optimal or being replaced; kFailure otherwise or without a record.
Status DriveCheckReplaced(const ComponentRecord* record);
// 1 for an unassigned drive, a hot spare or a wrong drive; 0 otherwise or without a record.
int DriveIsWrongDriveReplaced(const ComponentRecord* record);
// kOk when the drive has the wrong capacity; kFailure otherwise or without a record.
Status DriveCheckWrongCapacity(const char* module, const ComponentRecord* record);
// "MODULE.a" when owner bit 0 (controller A) is set, else "MODULE.b"; ".a" and kFailure without a
// record.
Status DriveGetCtlName(const ComponentRecord* record, const char* module, std::string* text);

// ---- Queries of drive sets (16 words: word = SCSI id, bit = channel) -------------------------

// "[1,0], [2,0]": every drive of the set in ascending order of location. kFailure without a text
// or for an empty set (text empty).
Status DriveGetLocationList(const std::uint16_t* set, std::string* text);
// 1 when every drive of the set DriveInfo can read has the same group number (also when none
// can be read), else 0.
int DrivesInSameGroup(const char* module, const std::uint16_t* set);
// The failed drives of the set into `failed`, the first of them into the record. kOk when there is
// one; kFailure for an empty set or none.
Status DriveGetFirstFailed(const char* module, const std::uint16_t* set, std::uint16_t* failed,
                           ComponentRecord* record);
// The record of the first drive of the set DriveInfo reads. kFailure for an empty set or none.
Status DriveGetFirst(const char* module, const std::uint16_t* set, ComponentRecord* record);
// The union of the LUN sets of the drives of the set DriveInfo reads.
std::uint32_t DrivesGetLunMask(const char* module, const std::uint16_t* set);
// The channels in the set, ascending, "%2d" each, separated by ","; the number of channels.
int DriveGetChannelList(const std::uint16_t* set, std::string* text);
// The channel of the lowest location of the set; 65535 for an empty set.
std::uint16_t DriveGetChannelNumber(const std::uint16_t* set);
