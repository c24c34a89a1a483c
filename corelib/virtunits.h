// Virtual units: LUNs being created, which the controllers do not list yet but which the
// information records must already show and whose drives must not be offered for another group.
// A LUN-creating front end adds one while it holds the LUN locked; once the unit is old enough
// and its LUN unlocked, it is settled against the controller's redundant-controller page: kept as
// present on the controller, dropped once the module lists the LUN, or dropped and reported when
// the controller never got it. The table is private to the process.
//
// Also here: the lookup of a controller's row in the controller list.
#pragma once

#include "corelib/base/devnames.h"
#include "corelib/base/status.h"
#include "corelib/capabilities.h"
#include "solLib/controllerlist.h"

#include <cstdint>
#include <ctime>

// Row in the controller list that marks a controller as missing, unusable or not listed.
inline constexpr std::uint16_t kNoControllerRow = 0xFFFF;

inline constexpr std::uint16_t kMaxVirtualUnits = 32;
// Virtual units carry LUNs 0-63, the LUNs the redundant-controller page has an entry for.
inline constexpr std::uint16_t kMaxVirtualUnitLun = 63;
// A unit settles only once it is older than this many seconds.
inline constexpr std::time_t kVirtualUnitSettleSeconds = 45;

inline constexpr std::uint32_t kUnitBeingCreated = 0;
inline constexpr std::uint32_t kUnitOnController = 1;

// The row of the controller a name addresses (a module name stands for its usable controller),
// or -1 when it is not usable or not listed.
std::int16_t FindControllerIndex(const char* name);
// The rows of a module's controllers A and B, kNoControllerRow for one that is missing, unusable
// or not listed. kOk, or the status of stripping the name or of resolving controller A.
Status FindControllerIndexes(const char* module, std::uint16_t* a, std::uint16_t* b);

// Adds a unit in state kUnitBeingCreated with the current time. The owning controller is the one
// at row `definition->owner` of the controller list now; the unit remembers it by name too.
// kFailure for a duplicate LUN and owner, a LUN above kMaxVirtualUnitLun or an owner row the list
// does not hold; kNoMemory when the table is full; else kOk.
Status AddVirtualUnit(const LunDefinition* definition);
// 1 and a copy of the module's unit for the LUN; 0 when there is none; a failure status of
// FindControllerIndexes.
Status ReturnVirtualUnit(const char* module, std::uint16_t lun, LunDefinition* out);
// kOk and the state of the module's unit for the LUN; kFailure when there is none.
Status GetVirtualUnitState(const char* module, std::uint16_t lun, std::uint32_t* state);
// The union of the drive sets of the module's units; kOk or a failure of FindControllerIndexes.
Status GetDrivesFromVirtUnits(const char* module, std::uint16_t* drives);
// 1 when the table is not empty.
int VirtualUnitsExist();
// Rescans the controllers, marks in `unlocked` the units older than the settle time whose LUN no
// process holds locked, and flags the entries of `modules` (count of them) that own such a unit
// still being created.
Status GetUnlockedVirtualUnits(const ArrayListEntry* modules, std::uint16_t count,
                               std::uint32_t* unlocked, std::uint32_t* flagged);
// Settles the module's unlocked units against its redundant-controller page. kOk when nothing was
// dropped; kFailure when units were dropped silently; kStaleVirtualUnits when units the controller
// never got were dropped (their LUNs sorted in `luns`, lunCount of them); kNoSuchEntity when the
// module is not listed; a failure. `unlocked` (kMaxVirtualUnits entries) is compacted together
// with the table.
Status ClearStaleVirtualUnits(const char* module, std::uint16_t* luns, std::uint16_t* lunCount,
                              std::uint32_t* unlocked);
// Ascending order of LUN numbers, for sorting.
std::int32_t LunComparisonFunction(const std::uint16_t* a, const std::uint16_t* b);

// The process-wide table of virtual units, in order of addition. Beside each unit's definition
// the table keeps the owning controller's name, so that a rescan that moves the controller list's
// rows cannot hand the unit to another controller.
struct VirtualUnitsState {
    LunDefinition virtualUnits[kMaxVirtualUnits] = {};
    char ownerNames[kMaxVirtualUnits][kDeviceNameSize] = {};
    std::time_t CreationTime[kMaxVirtualUnits] = {};
    std::uint32_t virtUnitStates[kMaxVirtualUnits] = {};
    std::uint16_t numVirtualUnits = 0;
};
VirtualUnitsState& VirtualUnits();
void ResetVirtualUnitsState();
