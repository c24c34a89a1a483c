/*
 * Keeps a process-wide table of LUNs still being created and reconciles it with what the
 * controllers and the module list show. Adding a unit records its definition, owner name and
 * creation time; lookups by module first resolve the module to its two controller rows, then match
 * units by the row their owner has at that moment. Settling takes two calls in order:
 * GetUnlockedVirtualUnits fills the `unlocked` array, which ClearStaleVirtualUnits then uses to
 * keep or drop units. Both arrays are indexed by table position, so the table must not be
 * reordered between the two calls.
 */
#include "corelib/virtunits.h"

#include "corelib/base/bitset.h"
#include "corelib/base/devnames.h"
#include "corelib/base/text.h"
#include "corelib/lunlock.h"
#include "corelib/names.h"
#include "corelib/registry.h"
#include "corelib/scsiname.h"
#include "platform/os.h"
#include "solLib/controllerlist.h"
#include "solLib/discovery.h"
#include "solLib/naming.h"

#include <algorithm>
#include <cstring>
#include <string>

// The function-local static is built on first use, and callers get a reference to that single
// table, so a change through it is seen by all the functions here.
VirtualUnitsState& VirtualUnits() {
    static VirtualUnitsState state;
    return state;
}

void ResetVirtualUnitsState() { VirtualUnits() = VirtualUnitsState{}; }

// Strips the name, turns a module base name into a controller name, asks for the controller's
// state and only then searches the list. An unusable controller therefore gives -1 even when the
// list has a row for it.
std::int16_t FindControllerIndex(const char* name) {
    char stripped[kDeviceNameSize];
    if (StripDevName(stripped, name, 0, 1) != kOk) return -1;
    char controller[kDeviceNameSize];
    if (IsModuleBaseName(stripped)) {
        if (ToControllerBaseName(stripped, controller) != kOk) return -1;
    } else {
        CopyField(controller, stripped);
    }
    char systemName[kSysNameSize + 8];
    if (ToSystemName(systemName, controller) == nullptr) return -1;
    std::uint16_t state = kControllerUsable;
    if (GetControllerState(systemName, &state) != kOk || state != kControllerUsable) return -1;
    ArrayListEntry* list = nullptr;
    std::uint16_t count = 0;
    if (ArrayList(&list, 0, &count) != kOk) return -1;
    for (std::uint16_t row = 0; row < count; ++row)
        if (SameDeviceName(list[row].name, controller))
            return static_cast<std::int16_t>(row);
    return -1;
}

// A -1 from FindControllerIndex becomes 0xFFFF in the cast to 16 bits, which is exactly
// kNoControllerRow, so one marker covers a name that does not resolve and a controller without a
// usable row.
Status FindControllerIndexes(const char* module, std::uint16_t* a, std::uint16_t* b) {
    char stripped[kDeviceNameSize];
    if (Status st = StripDevName(stripped, module, 1, 1); st != kOk) return st;
    char resolved[kDeviceNameSize] = {};
    const std::string base = stripped;
    if (Status st = ToControllerBaseName((base + ".a").c_str(), resolved); st != kOk) return st;
    *a = resolved[0] != '\0' ? static_cast<std::uint16_t>(FindControllerIndex(resolved))
                             : kNoControllerRow;
    // Failure to resolve B is not an error, unlike A above. Clearing `resolved` matters because it
    // still holds A's name, which would otherwise be looked up as B.
    if (ToControllerBaseName((base + ".b").c_str(), resolved) != kOk) resolved[0] = '\0';
    *b = resolved[0] != '\0' ? static_cast<std::uint16_t>(FindControllerIndex(resolved))
                             : kNoControllerRow;
    return kOk;
}

namespace {

// The row the owner of unit k has in the controller list now: the row it was added with while
// that row still bears its name, else the row that bears its name, else none. A rescan may have
// moved the rows since the unit was added.
std::uint16_t OwnerRow(std::uint16_t k) {
    const VirtualUnitsState& units = VirtualUnits();
    ArrayListEntry* list = nullptr;
    std::uint16_t count = 0;
    if (ArrayList(&list, 0, &count) != kOk) return kNoControllerRow;
    const auto row = static_cast<std::uint16_t>(units.virtualUnits[k].owner);
    // The stored row is only a hint and counts only while the name there still matches. If A was
    // added at row 0 and a rescan puts B there, the search below finds A at its new row.
    if (row < count && SameDeviceName(list[row].name, units.ownerNames[k])) return row;
    for (std::uint16_t r = 0; r < count; ++r)
        if (SameDeviceName(list[r].name, units.ownerNames[k])) return r;
    return kNoControllerRow;
}

// The module's unit for a LUN, or -1; its owner's current row in `row`.
int FindUnit(std::uint16_t a, std::uint16_t b, std::uint16_t lun, std::uint16_t* row) {
    const VirtualUnitsState& units = VirtualUnits();
    for (std::uint16_t k = 0; k < units.numVirtualUnits; ++k) {
        if (units.virtualUnits[k].lun != lun) continue;
        const std::uint16_t owner = OwnerRow(k);
        // The test for kNoControllerRow is needed because `a` or `b` may hold the same marker;
        // without it, a unit whose owner has left the list would match a module that lacks a
        // controller.
        if (owner != kNoControllerRow && (owner == a || owner == b)) {
            *row = owner;
            return k;
        }
    }
    return -1;
}

bool OwnedBy(std::uint16_t k, std::uint16_t a, std::uint16_t b) {
    const std::uint16_t owner = OwnerRow(k);
    return owner != kNoControllerRow && (owner == a || owner == b);
}

}  // namespace

Status AddVirtualUnit(const LunDefinition* definition) {
    if (definition == nullptr || definition->lun > kMaxVirtualUnitLun) return kFailure;
    VirtualUnitsState& units = VirtualUnits();
    ArrayListEntry* list = nullptr;
    std::uint16_t count = 0;
    if (ArrayList(&list, 0, &count) != kOk) return kFailure;
    // A negative owner turns into a large unsigned row, for example -1 into 65535, so the single
    // comparison below rejects it as well.
    const auto row = static_cast<std::uint16_t>(definition->owner);
    if (row >= count) return kFailure;
    // Duplicates are looked for before the space check, so adding an existing unit again to a full
    // table gives kFailure, not kNoMemory. The same LUN under the other controller is accepted.
    for (std::uint16_t k = 0; k < units.numVirtualUnits; ++k)
        if (units.virtualUnits[k].lun == definition->lun && OwnerRow(k) == row) return kFailure;
    if (units.numVirtualUnits >= kMaxVirtualUnits) return kNoMemory;
    const std::uint16_t k = units.numVirtualUnits++;
    units.virtualUnits[k] = *definition;
    CopyField(units.ownerNames[k], list[row].name);
    units.CreationTime[k] = os::Time();
    units.virtUnitStates[k] = kUnitBeingCreated;
    return kOk;
}

Status ReturnVirtualUnit(const char* module, std::uint16_t lun, LunDefinition* out) {
    std::uint16_t a = kNoControllerRow, b = kNoControllerRow;
    if (Status st = FindControllerIndexes(module, &a, &b); st != kOk) return st;
    std::uint16_t row = kNoControllerRow;
    const int k = FindUnit(a, b, lun, &row);
    if (k < 0) return 0;
    *out = VirtualUnits().virtualUnits[k];
    // The copy gets the owner's current row, while the table keeps the row from the time of
    // adding.
    out->owner = static_cast<std::int16_t>(row);
    return 1;
}

Status GetVirtualUnitState(const char* module, std::uint16_t lun, std::uint32_t* state) {
    std::uint16_t a = kNoControllerRow, b = kNoControllerRow;
    if (Status st = FindControllerIndexes(module, &a, &b); st != kOk) return st;
    std::uint16_t row = kNoControllerRow;
    const int k = FindUnit(a, b, lun, &row);
    if (k < 0) return kFailure;
    *state = VirtualUnits().virtUnitStates[k];
    return kOk;
}

Status GetDrivesFromVirtUnits(const char* module, std::uint16_t* drives) {
    // Cleared before anything can fail, so the caller has an empty set on error too. Units with
    // drive words 0b10 and 0b100 combine to 0b110.
    std::fill_n(drives, kDriveSetWords, std::uint16_t{0});
    std::uint16_t a = kNoControllerRow, b = kNoControllerRow;
    if (Status st = FindControllerIndexes(module, &a, &b); st != kOk) return st;
    const VirtualUnitsState& units = VirtualUnits();
    for (std::uint16_t k = 0; k < units.numVirtualUnits; ++k)
        if (OwnedBy(k, a, b))
            for (std::uint16_t w = 0; w < kDriveSetWords; ++w)
                drives[w] |= units.virtualUnits[k].drives[w];
    return kOk;
}

int VirtualUnitsExist() { return VirtualUnits().numVirtualUnits > 0 ? 1 : 0; }

Status GetUnlockedVirtualUnits(const ArrayListEntry* modules, std::uint16_t count,
                               std::uint32_t* unlocked, std::uint32_t* flagged) {
    ArrayListEntry* list = nullptr;
    std::uint16_t listed = 0;
    if (Status st = ArrayList(&list, 1, &listed); st != kOk) return st;
    // Taken once, so that the units are all measured against the same moment.
    const std::time_t now = os::Time();
    std::fill_n(flagged, count, std::uint32_t{0});
    const VirtualUnitsState& units = VirtualUnits();
    for (std::uint16_t k = 0; k < units.numVirtualUnits; ++k) {
        unlocked[k] = 0;
        const std::uint16_t row = OwnerRow(k);
        if (row == kNoControllerRow) continue;
        std::uint32_t kind = 0;
        const Status st = IsLunLocked(list[row].name, units.virtualUnits[k].lun, &kind);
        // The age must exceed the settle time: a unit created at second 100 still waits at 145 and
        // passes at 146. A failed lock query counts as locked, which postpones settling.
        if (now <= units.CreationTime[k] + kVirtualUnitSettleSeconds || st != kOk || kind != 0)
            continue;
        unlocked[k] = 1;
        // A unit already seen on the controller stays marked as unlocked, so it can still be
        // dropped once listed, but it does not flag its module.
        if (units.virtUnitStates[k] != kUnitBeingCreated) continue;
        char module[kDeviceNameSize] = {};
        if (ToModuleName(list[row].name, module) != kOk) continue;
        for (std::uint16_t m = 0; m < count; ++m)
            if (SameDeviceName(modules[m].name, module)) flagged[m] = 1;
    }
    return kOk;
}

Status ClearStaleVirtualUnits(const char* module, std::uint16_t* luns, std::uint16_t* lunCount,
                              std::uint32_t* unlocked) {
    ArrayListEntry* moduleList = nullptr;
    std::uint16_t moduleCount = 0;
    if (Status st = ModuleList(&moduleList, 0, &moduleCount); st != kOk) return st;
    const std::int16_t position = GetModuleNumber(module);
    if (position < 0) return kNoSuchEntity;
    const std::uint32_t lunMask = moduleList[position].lunMask;
    std::uint16_t a = kNoControllerRow, b = kNoControllerRow;
    if (Status st = FindControllerIndexes(module, &a, &b); st != kOk) return st;

    VirtualUnitsState& units = VirtualUnits();
    bool keep[kMaxVirtualUnits] = {};
    std::uint32_t newStates[kMaxVirtualUnits] = {};
    std::uint8_t page[kPexaPageLength] = {};
    bool pageRead = false;
    bool dropped = false;
    *lunCount = 0;
    for (std::uint16_t k = 0; k < units.numVirtualUnits; ++k) {
        keep[k] = true;
        newStates[k] = units.virtUnitStates[k];
        // Units of other modules and units not marked as unlocked keep their place and state.
        if (!OwnedBy(k, a, b) || unlocked[k] != 1) continue;
        const std::uint16_t lun = units.virtualUnits[k].lun;
        if ((lunMask >> (lun % 32)) & 1u) {
            keep[k] = false;  // the module lists the LUN now
            dropped = true;
            continue;
        }
        // The page is read at most once, and only when some unit is missing from the module's
        // mask. A failed read returns before the table or `luns` has been changed.
        if (!pageRead) {
            std::uint8_t sense[kSenseLength] = {};
            if (Status st = SCSI_ModeSense(module, 2, sense, page, kPexaPageLength, 0,
                                           kRedundantPage);
                st != kOk)
                return st;
            pageRead = true;
        }
        if (page[kPageOwnershipOffset + lun] != 0) {
            newStates[k] = kUnitOnController;
        } else {
            keep[k] = false;  // the controller never got the LUN
            dropped = true;
            luns[(*lunCount)++] = lun;
        }
    }
    // New states are written only after the loop has finished, so an early return leaves the table
    // as it was.
    for (std::uint16_t k = 0; k < units.numVirtualUnits; ++k) units.virtUnitStates[k] = newStates[k];
    if (!dropped) return kOk;

    std::uint16_t kept = 0;
    for (std::uint16_t k = 0; k < units.numVirtualUnits; ++k) {
        if (!keep[k]) continue;
        // Survivors move down in order, and `unlocked` moves with them to keep matching the table.
        // With LUNs 6, 0, 5, 4 marked 1, 1, 1, 0, where 0 is listed and only 5 is on the
        // controller, 5 and 4 remain with marks 1, 0, and `luns` holds 6.
        if (kept != k) {
            units.virtualUnits[kept] = units.virtualUnits[k];
            std::memcpy(units.ownerNames[kept], units.ownerNames[k], kDeviceNameSize);
            units.CreationTime[kept] = units.CreationTime[k];
            units.virtUnitStates[kept] = units.virtUnitStates[k];
            unlocked[kept] = unlocked[k];
        }
        ++kept;
    }
    units.numVirtualUnits = kept;
    // Here kFailure tells the caller that the table shrank with nothing to report, because the
    // dropped units are all listed by now.
    if (*lunCount == 0) return kFailure;
    std::sort(luns, luns + *lunCount,
              [](std::uint16_t x, std::uint16_t y) { return LunComparisonFunction(&x, &y) < 0; });
    return kStaleVirtualUnits;
}

// Widening before subtracting keeps the sign: 5 against 7 gives -2 rather than a wrapped 16-bit
// value.
std::int32_t LunComparisonFunction(const std::uint16_t* a, const std::uint16_t* b) {
    return static_cast<std::int32_t>(*a) - static_cast<std::int32_t>(*b);
}
