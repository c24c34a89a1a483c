/*
 * Walks a module's drive groups and turns the states of their drives and LUNs into health records.
 * For each group it sorts the drives into categories, then picks the record types by the kind of
 * group; an assigned group is judged further by its first readable LUN. One step object carries
 * the record array, its count and the once-only inaccessible flag through the walk. The helpers
 * that write records return false once the array is full, which ends the step with kOk. LUNs not
 * claimed by a group along the way are tested for exclusive locks at the end.
 */
#include "corelib/health/groupchecks.h"

#include "corelib/base/bitset.h"
#include "corelib/info/drive.h"
#include "corelib/info/groups.h"
#include "corelib/info/lun.h"
#include "corelib/lunlock.h"

#include <cstring>
#include <memory>
#include <new>
#include <string>

namespace {

// Groups the check walks: every number a module record can name.
constexpr std::uint16_t kCheckedGroups = 34;
// Group states: built from a LUN still being created; being modified.
constexpr std::uint32_t kGroupBeingCreated = 1;
constexpr std::uint32_t kGroupBeingModified = 3;

// One category's drives as a drive set, and their number.
struct DriveList {
    std::uint16_t set[kDriveSetWords] = {};
    unsigned count = 0;

    // Counts calls, not distinct bits, so a location must be added only once per list; the drive
    // loop visits each location once.
    void Add(unsigned location) {
        wSetBitsInSet(set, 1, 1, location);
        ++count;
    }
    bool Any() const { return count != 0; }
};

struct GroupDrives {
    DriveList faulty, replaced, wrong, unresponsive, offline, uncertified;
    DriveList problems;  // the drives of every category

    // Null for None, which lets the caller skip a drive without a problem.
    DriveList* Of(DriveCategory c) {
        switch (c) {
            case DriveCategory::Faulty: return &faulty;
            case DriveCategory::Replaced: return &replaced;
            case DriveCategory::Wrong: return &wrong;
            case DriveCategory::Unresponsive: return &unresponsive;
            case DriveCategory::Offline: return &offline;
            case DriveCategory::Uncertified: return &uncertified;
            case DriveCategory::None: break;
        }
        return nullptr;
    }
};

// What one check of the step keeps across the groups.
struct GroupStep {
    const ComponentRecord* module;
    std::uint16_t* count;
    HcrEntry* records;
    const SesComponent* components;
    // Shared by all groups of one check: after the first inaccessible group is recorded, later
    // ones add nothing through AddOrInaccessible.
    bool inaccessibleReported = false;

    // Writes a record about group `number` listing `drives`; bit 0 when `counted` (the number
    // the case counts) is above one. False once the records are full.
    bool Add(const ComponentRecord& group, std::uint16_t number, std::uint32_t type,
             std::uint32_t severityClass, const DriveList& drives, unsigned counted) {
        HcrEntry* r = NextHcrRecord(count, records);
        if (r == nullptr) return false;
        SetHcrDriveEntry(module->name, &group, module->number, number, r);
        // Has to precede SetHcrTrayEntry, which finds the trays from the drives already in the
        // record.
        std::memcpy(r->sets.drives, drives.set, sizeof r->sets.drives);
        SetHcrTrayEntry(components, r);
        r->code = HcrCode(severityClass, type, counted > 1 ? kHcrMore : 0);
        // CountHcrRecord answers true when full, hence the negation. The record that takes the
        // last place is still written, and false then stops the walk.
        return !CountHcrRecord(count);
    }
    bool Add(const ComponentRecord& group, std::uint16_t number, std::uint32_t type,
             std::uint32_t severityClass, const DriveList& drives) {
        return Add(group, number, type, severityClass, drives, drives.count);
    }
    // The record of an accessible group; for an inaccessible one the group-inaccessible record
    // (0x22), once per check.
    bool AddOrInaccessible(const ComponentRecord& group, std::uint16_t number, bool accessible,
                           std::uint32_t type, const DriveList& drives) {
        if (accessible) return Add(group, number, type, kHcrClass2, drives);
        // True although nothing is written, because there is still room and the walk must go on.
        if (inaccessibleReported) return true;
        inaccessibleReported = true;
        return Add(group, number, kHcrGroupInaccessible, kHcrClass2, drives);
    }
};

// The records of an assigned group by the state of its first LUN. False once the records are
// full.
bool JudgeAssignedGroup(GroupStep& step, const ComponentRecord& group, std::uint16_t number,
                        bool accessible, const GroupDrives& d, std::uint16_t lunState) {
    switch (lunState) {
        case kLunStateOptimal:
            // An accessible group with both faulty and unresponsive drives gets two records here.
            // For an inaccessible one the first call uses up the single inaccessible record, so it
            // lists the faulty drives and the second call writes nothing.
            if (d.faulty.Any() &&
                !step.AddOrInaccessible(group, number, accessible, kHcrGroupFaultyDrives,
                                        d.faulty))
                return false;
            if (d.unresponsive.Any())
                return step.AddOrInaccessible(group, number, accessible,
                                              kHcrGroupUnresponsiveDrives, d.unresponsive);
            return true;
        case kLunStateFormatting:
            return true;
        case kLunStateDegraded:
            // Without a problem drive there is nothing to list, so a degraded LUN alone gives no
            // record.
            if (!d.problems.Any()) return true;
            return step.AddOrInaccessible(group, number, accessible, kHcrGroupDegraded, d.problems);
        case kLunStateReconstructing:
            if (!d.faulty.Any()) return true;
            return step.AddOrInaccessible(group, number, accessible, kHcrGroupReconstructing,
                                          d.faulty);
        case kLunStateDead:
            // Tested before the check for problem drives, so this record is written even with an
            // empty drive list and whether or not the group is accessible. It lists the faulty
            // drives but counts every category: one faulty and one offline drive list one drive
            // and set kHcrMore.
            if (group.state == kGroupBeingModified)
                return step.Add(group, number, kHcrGroupDeadModifying, kHcrClass2, d.faulty,
                                d.problems.count);
            if (!d.problems.Any()) return true;
            return step.AddOrInaccessible(group, number, accessible, kHcrGroupDead, d.problems);
        case kLunStateModifying:
            // Written for the LUN state itself; the drive list may be empty.
            return step.Add(group, number, kHcrGroupModifying, kHcrClass2, d.faulty);
        default:
            // Every LUN state without a case of its own ends here, again with or without faulty
            // drives.
            return step.Add(group, number, kHcrGroupLunLocked, kHcrClass2, d.faulty);
    }
}

}  // namespace

DriveCategory DriveCategoryOf(std::uint32_t state) {
    switch (state) {
        case 8: return DriveCategory::Replaced;
        case 14: return DriveCategory::Wrong;
        case 16: return DriveCategory::Unresponsive;
        case 17: return DriveCategory::Offline;
        case 18: return DriveCategory::Uncertified;
        default: break;
    }
    // State 8 and the other single codes have returned above, so the gaps between these ranges are
    // already settled.
    if ((state >= 1 && state <= 7) || (state >= 9 && state <= 13) || state == 15 || state == 19)
        return DriveCategory::Faulty;
    return DriveCategory::None;
}

Status GroupGetFirstLun(const char* module, const ComponentRecord* groupRecord,
                        ComponentRecord* lunRecord) {
    // Goes upwards, so the lowest number wins; a LUN that UnitInfo cannot read is passed over for
    // the next one. With LUNs 2 and 5 in the group and 2 unreadable, the record is that of LUN 5.
    for (std::uint16_t lun = 0; lun < 32; ++lun)
        if (((groupRecord->contains.luns >> lun) & 1u) &&
            UnitInfo(lunRecord, module, lun, 1) == kOk)
            return kOk;
    return kFailure;
}

Status HealthCheckDriveGroups(const ComponentRecord* moduleRecord, std::uint16_t* count,
                              HcrEntry* records, const SesComponent* components,
                              const ComponentRecord* channelRecord) {
    // With no room left nothing could be recorded, so the devices are not queried at all.
    if (*count >= kHcrMaxRecords) return kOk;
    const char* module = moduleRecord->name;
    GroupStep step{moduleRecord, count, records, components};
    // Starts as all LUNs of the module; each group read below takes its own out, and what remains
    // is tested for locks at the end.
    std::uint32_t outsideGroups = moduleRecord->contains.luns;
    // Group, drive and LUN records, kept off the stack.
    std::unique_ptr<ComponentRecord[]> held(new (std::nothrow) ComponentRecord[3]);
    if (!held) return kNoMemory;
    ComponentRecord &group = held[0], &drive = held[1], &lun = held[2];

    for (std::uint16_t number = 0; number < kCheckedGroups; ++number) {
        if (!GetBitsInSet(moduleRecord->contains.groups, 1, number)) continue;
        Status st = GroupInfo(&group, module, number, 1);
        // A group that no longer exists is skipped without clearing LUN bits; another failure ends
        // the whole step, leaving the records written so far in place.
        if (st == kNoSuchEntity) continue;
        if (st != kOk) return st;
        // Done before the skip below, so that the LUNs of a group still being created are not
        // taken for LUNs outside the groups.
        outsideGroups &= ~group.contains.luns;
        if (group.state == kGroupBeingCreated) continue;
        const bool accessible = IsGroupAccessible(&group, module) != 0;

        // Fresh for each group, so no drive carries over into the next group's records.
        GroupDrives d;
        for (unsigned location = 0; location < 256; ++location) {
            // Drives on failed channels are left out before they are read, so they enter neither a
            // category nor the problem count.
            if (!wGetBitsInSet(group.contains.drives, 1, location) ||
                (channelRecord != nullptr &&
                 wGetBitsInSet(channelRecord->contains.drives, 1, location)))
                continue;
            st = DriveInfo(&drive, module, static_cast<std::uint16_t>(location), 1);
            if (st == kNoSuchEntity) continue;
            if (st != kOk) return st;
            if (DriveList* list = d.Of(DriveCategoryOf(drive.state))) {
                list->Add(location);
                // Every categorised drive goes in here too, so this count is the sum of the
                // category counts.
                d.problems.Add(location);
            }
        }

        // Comes before the split by kind, so it applies to every group that gets this far. An
        // unassigned or hot spare group with such a drive gets a further record below.
        if (d.uncertified.Any() &&
            !step.Add(group, number, kHcrUncertifiedDrives, kHcrClass2, d.uncertified))
            return kOk;
        const std::uint32_t kind = group.parms.group.groupKind;
        if (kind == kGroupUnassigned) {
            // Replaced, wrong or offline drives alone do not bring this record about, but they are
            // listed in it once another category does.
            if ((d.faulty.Any() || d.unresponsive.Any() || d.uncertified.Any()) &&
                !step.Add(group, number, kHcrUnassignedDrives, kHcrClass2, d.problems))
                return kOk;
            if (d.offline.Any() &&
                !step.Add(group, number, kHcrOfflineDrives, kHcrClass2, d.offline))
                return kOk;
            if (d.replaced.Any() &&
                !step.Add(group, number, kHcrOfflineDrives, kHcrClass2, d.replaced))
                return kOk;
        } else if (kind == kGroupHotSpares) {
            // Wrong and replaced drives do not trigger the hot spare record, though d.problems
            // lists them when it is written.
            if ((d.faulty.Any() || d.unresponsive.Any() || d.uncertified.Any() ||
                 d.offline.Any()) &&
                !step.Add(group, number, kHcrHotSpareDrives, kHcrClass1, d.problems))
                return kOk;
        } else {
            if (d.wrong.Any() && !step.Add(group, number, kHcrWrongDrives, kHcrClass2, d.wrong))
                return kOk;
            // With no readable LUN there is no state to judge by, so the group gets no more than
            // the records written above.
            if (GroupGetFirstLun(module, &group, &lun) != kOk) continue;
            if (!JudgeAssignedGroup(step, group, number, accessible, d,
                                    static_cast<std::uint16_t>(lun.state)))
                return kOk;
        }
    }

    // LUNs that no group holds but another process holds exclusively, asked as the LUN
    // information asks: under the LUN's name, so that its owning controller answers.
    HcrEntry locked;
    // Locked LUNs are gathered first so that all of them share one record; with none, no record is
    // started.
    bool any = false;
    for (std::uint16_t n = 0; n < 32; ++n) {
        if (((outsideGroups >> n) & 1u) == 0) continue;
        std::uint32_t kind = 0;
        // For LUN 5 of module "M" this gives "M:5".
        const std::string name = std::string(module) + ":" + std::to_string(n);
        // A failed query counts as not locked, and so does a lock of another kind.
        if (IsLunLocked(name.c_str(), n, &kind) == kOk && kind == kLunLockExclusive) {
            locked.sets.luns |= 1u << n;
            any = true;
        }
    }
    if (any) {
        if (HcrEntry* r = NextHcrRecord(count, records)) {
            SetHcrModuleEntry(module, moduleRecord->number, nullptr, r);
            r->sets.luns = locked.sets.luns;
            r->code = HcrCode(kHcrClass2, kHcrGroupLunLocked);
            CountHcrRecord(count);
        }
    }
    return kOk;
}
