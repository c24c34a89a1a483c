/*
 * Works out how the drives of a module are grouped and fills group records with drives, LUNs,
 * owners, state and capacity. GroupInfo is the entry for one numbered group: unassigned drives
 * come first, then hot spares, then the rows of the assigned-group table, and a matching Build
 * function completes the record. The drive sets come from GetDriveList, which combines the drive
 * state page, the hot-spare page and that table; the table itself is derived from the drive lists
 * of the LUNs. One module's table is kept in GroupsState until a cache invalidation or a request
 * for another module drops it.
 */
#include "corelib/info/groups.h"

#include "corelib/base/bitset.h"
#include "corelib/base/byteorder.h"
#include "corelib/base/devnames.h"
#include "corelib/base/text.h"
#include "corelib/capabilities.h"
#include "corelib/cmdcache.h"
#include "corelib/events.h"
#include "corelib/info/grouppage.h"
#include "corelib/info/lun.h"
#include "corelib/modelswitch.h"
#include "corelib/names.h"
#include "corelib/registry.h"
#include "corelib/scsiname.h"
#include "corelib/virtunits.h"
#include "solLib/discovery.h"
#include "solLib/output.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>

GroupsState& Groups() {
    // A function-local static is built on first use, whatever the order in which other statics are
    // initialised.
    static GroupsState state;
    return state;
}

void ResetGroupsState() { Groups() = GroupsState{}; }

namespace {

// Marks a page read that concerns the module and no particular LUN.
constexpr std::uint16_t kNoLun = 0xFFFF;
// The 8 is the length of what precedes the page in the mode data; the second number is the offset
// within the page.
constexpr std::size_t kLunDriveListOffset = 8 + 68;
constexpr std::size_t kLunDriveListBytes = 64;
constexpr std::size_t kHotSpareCountOffset = 8 + 15;
constexpr std::size_t kHotSpareEntriesOffset = 8 + 16;

void SetDrive(std::uint16_t* set, unsigned channel, unsigned id) {
    set[id] = static_cast<std::uint16_t>(set[id] | (1u << channel));
}
bool HasDrive(const std::uint16_t* set, unsigned channel, unsigned id) {
    return (set[id] >> channel) & 1u;
}

// A page read of this area: the name the first read goes to, and the module it belongs to.
struct PageTarget {
    char name[kDeviceNameSize] = {};
    char module[kDeviceNameSize] = {};
    std::uint16_t lun = kNoLun;  // a LUN page: the LUN
};

Status ResolveTarget(const char* name, std::uint16_t lun, PageTarget* t) {
    t->lun = lun;
    // A module name does not say which controller to use, so ToControllerBaseName chooses; the LUN
    // is appended first so that the choice can depend on it. Any other name is read as given, less
    // what StripDevName removes, and the module is derived from it.
    if (IsModuleBaseName(name)) {
        char base[kDeviceNameSize];
        if (Status st = StripDevName(base, name, 1, 1); st != kOk) return st;
        CopyField(t->module, base);
        std::string asked = base;
        if (lun != kNoLun) asked.append(":").append(std::to_string(lun));
        return ToControllerBaseName(asked.c_str(), t->name);
    }
    char stripped[kDeviceNameSize];
    if (Status st = StripDevName(stripped, name, 0, 1); st != kOk) return st;
    std::string asked = stripped;
    if (lun != kNoLun) asked.append(":").append(std::to_string(lun));
    CopyField(t->name, asked.c_str());
    return ToModuleName(stripped, t->module);
}

// The controller a name resolves to (its base name), for telling which one a read went to.
void ControllerOf(const char* name, char* out) {
    char stripped[kDeviceNameSize];
    out[0] = '\0';
    if (StripDevName(stripped, name, 0, 1) != kOk) return;
    // When no controller can be resolved, the stripped name stands in, so that the comparison in
    // ReadPageWithRetry still has something to work with.
    if (ToControllerBaseName(stripped, out) != kOk || out[0] == '\0') CopyField(out, kDeviceNameSize, stripped);
}

// Reads a page of a module (or of a LUN of it) and, when that fails, once more through controller
// A, or B when A is absent, unless the failed read already went to that controller. `answered`
// gets the name that answered. A failed repeat is reported. `logAlways`: a failure without a
// repeat is reported too (under the name the caller gave).
Status ReadPageWithRetry(const char* given, const PageTarget& t, std::uint8_t* buffer,
                         std::uint32_t length, std::uint8_t page, std::uint8_t* sense,
                         char* answered, bool (*accept)(Status, const std::uint8_t*),
                         bool logAlways) {
    Status st = SCSI_ModeSense(t.name, 0, sense, buffer, length, 0, page);
    CopyField(answered, kDeviceNameSize, t.name);
    // `accept` lets a caller take a certain failure as the answer, which spares a repeat that
    // would end the same way.
    if (st == kOk || (accept != nullptr && accept(st, sense))) return st;
    // Kept because it is what the caller gets when no repeat is made; a failing list lookup below
    // replaces it.
    const Status first = st;
    auto unrepeated = [&](Status s) {
        if (logAlways) LogIoError("SCSI_ModeSense", given, t.lun == kNoLun ? 0 : t.lun, s, sense);
        return s;
    };
    ArrayListEntry* list = nullptr;
    std::uint16_t count = 0;
    if (Status s = ArrayList(&list, 0, &count); s != kOk) return s;
    std::uint16_t a = kNoControllerRow, b = kNoControllerRow;
    if (Status s = FindControllerIndexes(t.module, &a, &b); s != kOk) return s;
    char failed[kDeviceNameSize];
    ControllerOf(t.name, failed);
    std::uint16_t row;
    const char* letter;
    // Controller A is preferred whenever it is listed. With both present, a read that failed on B
    // is repeated on A, but one that failed on A is not repeated on B.
    if (a != kNoControllerRow) {
        row = a;
        letter = ".a";
    } else if (b != kNoControllerRow) {
        row = b;
        letter = ".b";
    } else {
        return kNoSuchEntity;
    }
    // The row is checked against the list before it is used as an index.
    if (row < count && SameDeviceName(failed, list[row].name)) return unrepeated(first);
    std::string repeat = std::string(t.module) + letter;
    if (t.lun != kNoLun) repeat.append(":").append(std::to_string(t.lun));
    st = SCSI_ModeSense(repeat.c_str(), 0, sense, buffer, length, 0, page);
    // Names the repeat's target even when the repeat fails too.
    CopyField(answered, kDeviceNameSize, repeat);
    if (st != kOk) LogIoError("SCSI_ModeSense", repeat.c_str(), t.lun == kNoLun ? 0 : t.lun, st,
                              sense);
    return st;
}

// The characteristics of a module's controllers, through the family's slot 0.
Status ModuleCharacteristics(const char* module, Characteristics* c) {
    return CallFamilySlot(module, &RaidSwitchRow::characteristics, module, c);
}

bool NoHotSparePage(Status st, const std::uint8_t* sense) {
    // In fixed-format sense data byte 12 is the additional sense code, and 0x24 means an invalid
    // field in the command. Here it is taken to mean that the module does not offer the page.
    return st == kCheckCondition && sense[12] == 0x24;
}

}  // namespace

// Turns a drive state byte into selection flags, which GetDriveList compares with the caller's
// mask. The low four bits choose the case; for 1 and 11 the whole byte matters too. State 0x03
// gives 0x15 for a group member, 0x31 for a hot spare and 0x13 for other drives; membership is
// looked at before the spare role.
std::uint16_t DriveSelectionBits(std::uint8_t state, bool hotSpare, bool member) {
    switch (state & 0x0F) {
        case 0:
            return hotSpare ? 0x89 : 0x8D;
        case 1:
            // Of the states ending in 1 only exactly 0x01 selects anything, and only for a group
            // member.
            return state == 0x01 && member ? 0x05 : 0;
        case 2:
            return 0x83;
        case 3:
            return member ? 0x15 : hotSpare ? 0x31 : 0x13;
        case 4:
            return member ? 0x45 : hotSpare ? 0x61 : 0x43;
        case 5:
        case 6:
        case 9:
            return 0x05;
        case 8:
            return 0x45;
        case 11:
            // 0x1B is singled out; the other states ending in 11 give 0x07 whatever the drive's
            // role.
            if (state != 0x1B) return 0x07;
            return member ? 0x05 : hotSpare ? 0x21 : 0x03;
        default:
            return 0;
    }
}

Status GetHotSpareDriveList(const char* name, std::uint16_t* spares, HotSpareTable* table,
                            std::uint8_t* sense) {
    // Cleared before anything can fail, because GroupInfo ignores the status and uses the table
    // regardless.
    table->fill(0);
    std::uint8_t local[kSenseLength] = {};
    // The check for an absent page reads the sense bytes, so a buffer is needed even when the
    // caller wants none.
    if (sense == nullptr) sense = local;
    PageTarget t;
    if (Status st = ResolveTarget(name, kNoLun, &t); st != kOk) return st;
    std::fill_n(spares, kDriveSetWords, std::uint16_t{0});
    Characteristics c;
    if (Status st = ModuleCharacteristics(t.module, &c); st != kOk) return st;
    // Below this firmware level the page is not asked for, and the result is an empty set with
    // kOk.
    if (c.fwAtLeast230 == 0) return kOk;

    std::uint8_t data[kHotSparePageLength] = {};
    char answered[kDeviceNameSize];
    Status st = ReadPageWithRetry(name, t, data, sizeof data, kHotSparePage, sense, answered,
                                  NoHotSparePage, true);
    // A module without the page has no hot spares to report, which is no error.
    if (NoHotSparePage(st, sense)) return kOk;
    if (st != kOk) return st;

    // Entries: the spare's drive byte (1 ends the list), then, when the next byte is 1, the drive
    // byte of the drive it stands in for; then further non-zero bytes and a zero byte.
    const unsigned entries = data[kHotSpareCountOffset];
    std::size_t p = kHotSpareEntriesOffset;
    // Both the entry count and the buffer end stop the walk, so a wrong count cannot lead past the
    // data.
    for (unsigned n = 0; n < entries && p < sizeof data; ++n) {
        const std::uint8_t spare = data[p];
        if (spare == 1) break;
        const unsigned channel = spare >> 4, id = spare & 0x0F;
        SetDrive(spares, channel, id);
        // Bytes 23 01 15 00 (hex) describe the spare at channel 2, id 3, in for channel 1, id 5:
        // table[3 * 16 + 2 = 50] becomes 5 * 16 + 1 = 81, and the next entry starts after the 00.
        std::size_t next = p + 2;
        if (p + 2 < sizeof data && data[p + 1] == 1) {
            const std::uint8_t replaced = data[p + 2];
            (*table)[id * 16 + channel] =
                static_cast<std::uint16_t>((replaced & 0x0F) * 16 + (replaced >> 4));
            next = p + 3;
        }
        while (next < sizeof data && data[next] != 0) ++next;
        p = next + 1;
    }
    return kOk;
}

// `list` is written for RAID level 1 only and keeps the page order, from which
// BuildAssignedGroupTable forms the mirror pairs. The outputs stay untouched when the read fails.
Status GetLUNDriveList(const char* name, std::uint16_t lun, std::uint16_t* drives,
                       std::uint16_t* raidLevel, std::uint16_t* list) {
    PageTarget t;
    if (Status st = ResolveTarget(name, lun, &t); st != kOk) return st;
    std::uint8_t data[kLunDefinitionPageLength] = {};
    std::uint8_t sense[kSenseLength] = {};
    char answered[kDeviceNameSize];
    if (Status st = ReadPageWithRetry(name, t, data, sizeof data, kLunDefinitionPage, sense,
                                      answered, nullptr, false);
        st != kOk)
        return st;
    std::fill_n(drives, kDriveSetWords, std::uint16_t{0});
    *raidLevel = data[8 + 3];
    const bool mirrored = *raidLevel == 1;
    if (mirrored) std::fill_n(list, kLunDriveListEntries, std::uint16_t{0});
    std::size_t appended = 0;
    for (std::size_t i = 0; i < kLunDriveListBytes; ++i) {
        const std::uint8_t b = data[kLunDriveListOffset + i];
        // A single zero is a gap and two in a row end the list: 11 00 12 00 00 (hex) yields drives
        // 0x11 and 0x12.
        if (b == 0) {
            if (i + 1 == kLunDriveListBytes || data[kLunDriveListOffset + i + 1] == 0) break;
            continue;
        }
        SetDrive(drives, b >> 4, b & 0x0F);
        if (mirrored) list[appended++] = b;
    }
    return kOk;
}

// Cache-invalidation callback, also called directly to drop the saved table. Null stands for every
// module; a name that differs from the saved one changes nothing.
void grpTableNfyProc(const char* module) {
    GroupsState& g = Groups();
    if (module == nullptr ||
        std::strncmp(module, g.assignedGroupModule, sizeof g.assignedGroupModule) == 0) {
        g.assignedGroupSave.reset();
        g.numAssignedSave = 0;
        g.assignedGroupModule[0] = '\0';
    }
}

// LUNs with exactly the same drive set form one group. Rows appear in the order of each group's
// lowest LUN, which fixes the group numbers: if LUNs 0 and 2 share drives and LUN 1 has others,
// row 0 holds LUNs 0 and 2 and row 1 holds LUN 1. `table` needs room for kMaxAssignedGroups
// records.
Status BuildAssignedGroupTable(const char* module, ComponentRecord* table, std::uint16_t* count) {
    GroupsState& g = Groups();
    // Registered once, before a table is first saved, so that no saved table can miss an
    // invalidation.
    if (!g.nfyProcInitialized) {
        RegisterCachInvNotifyProc(grpTableNfyProc);
        g.nfyProcInitialized = true;
    }
    if (g.assignedGroupSave != nullptr) {
        if (std::strncmp(module, g.assignedGroupModule, sizeof g.assignedGroupModule) == 0) {
            std::copy_n(g.assignedGroupSave.get(), g.numAssignedSave, table);
            *count = g.numAssignedSave;
            return kOk;
        }
        // Only one module's table is kept; asking for another one discards it.
        grpTableNfyProc(nullptr);
    }

    ArrayListEntry* modules = nullptr;
    std::uint16_t moduleCount = 0;
    if (Status st = ModuleList(&modules, 0, &moduleCount); st != kOk) return st;
    const std::int16_t position = GetModuleNumber(module);
    if (position < 0) return kNoSuchEntity;
    // The module number serves as the row in the module list, and further down as the bit in
    // `belongsTo.modules`.
    const ArrayListEntry& entry = modules[position];
    *count = 0;

    for (std::uint16_t lun = 0; lun < 32; ++lun) {
        if (entry.specialLun != kNoSpecialLun && lun == entry.specialLun) continue;
        std::uint16_t drives[kDriveSetWords] = {};
        std::uint16_t raidLevel = 0;
        std::uint16_t list[kLunDriveListEntries] = {};
        LunDefinition unit;
        // Asked before the LUN mask is tested, so a virtual unit counts even when the module's
        // mask lacks its LUN.
        const bool virtualUnit = ReturnVirtualUnit(module, lun, &unit) == 1;
        if (virtualUnit) {
            std::copy_n(unit.drives, kDriveSetWords, drives);
            raidLevel = unit.raidLevel;
        } else {
            if (((entry.lunMask >> lun) & 1u) == 0) continue;
            const Status st = GetLUNDriveList(module, lun, drives, &raidLevel, list);
            // A locked LUN is left out instead of failing the whole table; a group with no other
            // LUN is then missing.
            if (st == kLunLocked) continue;
            if (st != kOk) return st;
        }
        ComponentRecord* group = nullptr;
        for (std::uint16_t i = 0; i < *count && group == nullptr; ++i)
            if (std::equal(drives, drives + kDriveSetWords, table[i].contains.drives))
                group = &table[i];
        if (group != nullptr) {
            group->contains.luns |= 1u << lun;
            // One virtual unit is enough to mark the whole group, also when an ordinary LUN
            // created the row.
            if (virtualUnit) group->state = 1;
            continue;
        }
        // With the table full, LUNs on new drive sets are skipped, while later LUNs can still join
        // existing rows.
        if (*count >= kMaxAssignedGroups) continue;
        group = &table[(*count)++];
        ClearComponentRecord(group);
        group->kind = kKindGroup;
        GroupParms& parms = group->parms.group;
        parms.groupKind = kGroupAssigned;
        SetBitsInSet(group->belongsTo.modules, 1, 1, static_cast<std::uint16_t>(position));
        std::copy_n(drives, kDriveSetWords, group->contains.drives);
        group->contains.luns = 1u << lun;
        parms.driveCount = wCountBitsSet(drives, kDriveSetWords);
        // RAID level and mirror order come from the group's first LUN; later LUNs add only their
        // bit and, for a virtual unit, the state.
        parms.raidLevel = raidLevel;
        group->state = virtualUnit ? 1 : 0;
        if (!virtualUnit && raidLevel == 1) {
            // Mirror pairs: the first half of the list paired with the second half.
            const std::size_t n = std::min<std::size_t>(parms.driveCount, kLunDriveListEntries);
            // The list 11 12 21 22 (hex) has half = 2 and becomes 11 21 12 22, so that each drive
            // is followed by its mirror partner.
            const std::size_t half = n / 2;
            for (std::size_t i = 0; i < n; ++i)
                parms.mirrorOrder[i] = list[(i % 2 == 0) ? i / 2 : half + i / 2];
            parms.mirrorOrder[n] = 0;
        }
    }

    // Saving is optional: without memory the caller still gets its table, and the next call builds
    // it again. Errors return earlier, so a partly built table is never saved.
    std::unique_ptr<ComponentRecord[]> save(new (std::nothrow) ComponentRecord[kMaxAssignedGroups]);
    if (save != nullptr) {
        std::copy_n(table, *count, save.get());
        g.assignedGroupSave = std::move(save);
        g.numAssignedSave = *count;
        CopyField(g.assignedGroupModule, module);
    }
    return kOk;
}

int IsGroupMember(const ComponentRecord* table, std::uint16_t count, std::uint16_t channel,
                  std::uint16_t id) {
    // The table includes the groups of virtual units, so their drives count as members too.
    for (std::uint16_t i = 0; i < count; ++i)
        if (HasDrive(table[i].contains.drives, channel, id)) return 1;
    return 0;
}

// Selects the drives whose flags from DriveSelectionBits share at least one bit with `mask`.
// `drives` is replaced, not added to.
Status GetDriveList(const char* name, std::uint16_t* drives, std::uint16_t mask,
                    std::uint8_t* sense) {
    std::uint8_t local[kSenseLength] = {};
    if (sense == nullptr) sense = local;
    PageTarget t;
    if (Status st = ResolveTarget(name, kNoLun, &t); st != kOk) return st;
    std::uint8_t data[kDriveStatePageLength] = {};
    char answered[kDeviceNameSize];
    if (Status st = ReadPageWithRetry(name, t, data, sizeof data, kDriveStatePage, sense,
                                      answered, nullptr, false);
        st != kOk)
        return st;
    std::uint16_t spares[kDriveSetWords] = {};
    HotSpareTable table;
    // The hot-spare page is asked of the name that answered the first read, so a controller that
    // just failed is not tried first again.
    if (Status st = GetHotSpareDriveList(answered, spares, &table, sense); st != kOk) return st;

    // With the hot-spare bit in the mask the spares are included whatever their state; the loop
    // below can only add drives.
    if (mask & kDrivesHotSpare)
        std::copy_n(spares, kDriveSetWords, drives);
    else
        std::fill_n(drives, kDriveSetWords, std::uint16_t{0});
    std::unique_ptr<ComponentRecord[]> groups(
        new (std::nothrow) ComponentRecord[kMaxAssignedGroups]);
    if (groups == nullptr) return kNoMemory;
    std::uint16_t count = 0;
    if (Status st = BuildAssignedGroupTable(t.module, groups.get(), &count); st != kOk) return st;

    for (unsigned id = 0; id < 16; ++id) {
        // Channel 0 is not a drive channel here, so bit 0 of the words is not set by this loop.
        for (unsigned channel = 1; channel < 16; ++channel) {
            const std::uint8_t state = data[DriveStateOffset(channel, id)];
            const bool spare = HasDrive(spares, channel, id);
            const bool member = IsGroupMember(groups.get(), count, static_cast<std::uint16_t>(channel),
                                              static_cast<std::uint16_t>(id)) != 0;
            // State 0 gives 0x8D for an ordinary drive and 0x89 for a spare, so a mask of 0x04
            // picks the first and not the second.
            if (DriveSelectionBits(state, spare, member) & mask) SetDrive(drives, channel, id);
        }
    }
    return kOk;
}

Status GetUnassignedDrives(const char* module, std::uint16_t* drives) {
    if (Status st = GetDriveList(module, drives, kDrivesUnassigned, nullptr); st != kOk) return st;
    std::uint16_t inUnits[kDriveSetWords] = {};
    if (Status st = GetDrivesFromVirtUnits(module, inUnits); st != kOk) return st;
    // Drives used by virtual units are taken out afterwards: 0x000E less 0x0004 leaves 0x000A.
    for (std::uint16_t w = 0; w < kDriveSetWords; ++w)
        drives[w] = static_cast<std::uint16_t>(drives[w] & ~inUnits[w]);
    return kOk;
}

// ---- Drive group records ----------------------------------------------------------------------

namespace {

// Data offsets of the LUN definition page's fields.
constexpr std::size_t kBlockLengthAt = 8 + kLunPageBlockLength;
constexpr std::size_t kBlocksAt = 8 + kLunPageCapacity;
constexpr std::size_t kFreeBlocksAt = 8 + kLunPageFreeBlocks;

// Capacities are added up in 64 bits; a megabyte figure of a record keeps its 32-bit field.
std::uint32_t ClampMB(std::uint64_t mb) {
    // A larger sum stops at the field's maximum; a plain cast would wrap 0x100000000 to 0.
    return static_cast<std::uint32_t>(std::min<std::uint64_t>(mb, 0xFFFFFFFFu));
}

// The module's bit in `belongsTo.modules`; false when the module is not listed.
bool SetModuleBit(ComponentRecord* record, const char* module) {
    const std::int16_t position = GetModuleNumber(module);
    if (position < 0) return false;
    SetBitsInSet(record->belongsTo.modules, 1, 1, static_cast<std::uint16_t>(position));
    return true;
}

// Asks the array how much of a group is still free: the page of one of its LUNs goes back with
// the trial flag 0x84, which changes nothing, and the next read of the page reports the free
// blocks at page bytes 15-18. The select and its read-back hold one mode-select slot of the
// module. True with the page read afresh into `data`.
bool FreeCapacityTrial(const char* module, const char* lunName, std::uint8_t* data) {
    // `data` must hold the definition page of this LUN as read before, since it is sent back with
    // a few fields changed. The mode data length and the PS bit are reserved in a MODE SELECT and
    // are cleared.
    data[0] = data[1] = 0;
    data[8] &= 0x7F;  // PS
    data[8 + 2] = 0x84;
    data[8 + 4] = 1;
    // This wipes the LUN's block count, so the caller has to take the used capacity from the page
    // beforehand.
    std::fill_n(data + kBlocksAt, 4, std::uint8_t{0});
    data[8 + 33] = 0;
    char owner[kDeviceNameSize] = {};
    if (ToControllerBaseName(lunName, owner) != kOk || owner[0] == '\0') return false;
    // From here to the release there must be no early return, or the module's mode-select slot
    // would stay taken.
    if (RequestOneModeSelTask(module) != kOk) return false;
    std::uint8_t sense[kSenseLength] = {};
    Status st = SCSI_ModeSelect(owner, kScsiLeaveOpen | kScsiNoCache, sense, data,
                                kLunDefinitionPageLength, 1, 0);
    if (st == kOk)
        st = SCSI_ModeSense(owner, kScsiNoCache, sense, data, kLunDefinitionPageLength, 0,
                            kLunDefinitionPage);
    ReleaseOneModeSelTask(module);
    return st == kOk;
}

}  // namespace

Status grpSetBusyDrives(ComponentRecord* record, const std::uint16_t*, const HotSpareTable& table) {
    record->parms.group.hotSpares = table;
    return kOk;
}

// Estimates from the drives themselves. `kbPerDrive` is what the smallest readable drive offers
// after the reserve, `totalMB` that amount times the drive count, and `sumMB` the plain sum
// without the reserve taken off. If one drive leaves 2097152 KB and another 1048576 KB, the total
// is 2 * 1048576 KB = 2048 MB.
Status EstimateFreeCapacity(const char* module, const std::uint16_t* drives,
                            std::uint16_t* count, std::uint32_t* kbPerDrive,
                            std::uint32_t* totalMB, std::uint32_t* sumMB) {
    *count = wCountBitsSet(drives, kDriveSetWords);
    Characteristics c;
    if (Status st = ModuleCharacteristics(module, &c); st != kOk) return st;
    std::uint8_t states[kDriveStatePageLength] = {};
    std::uint8_t sense[kSenseLength] = {};
    if (Status st = SCSI_ModeSense(module, 0, sense, states, sizeof states, 0, kDriveStatePage);
        st != kOk) {
        LogIoError("SCSI_ModeSense", module, 0, st, sense);
        return st;
    }
    // The controllers reserve capacityCorrection megabytes and 18 kilobytes of every drive.
    const std::uint64_t reserved = (static_cast<std::uint64_t>(c.capacityCorrection) << 10) + 18;
    std::uint64_t sum = 0, smallest = UINT64_MAX;
    for (unsigned id = 0; id < 16; ++id) {
        for (unsigned channel = 1; channel < 16; ++channel) {
            if (!HasDrive(drives, channel, id)) continue;
            const unsigned cls = states[DriveStateOffset(channel, id)] & 0x0F;
            // Drives in these states are not asked for their capacity, though they remain part of
            // `count`.
            if (cls == 3 || cls == 1) continue;
            // A drive is addressed as module, percent sign and location: channel 2, id 5 becomes
            // "%82".
            const std::string drive = std::string(module) + "%" + std::to_string(id * 16 + channel);
            std::uint8_t capacity[8] = {};
            const Status st = SCSI_ReadCapacity(drive.c_str(), 0, sense, capacity);
            // These two statuses end the estimate; any other failure only leaves out the drive
            // concerned.
            if (st == kNoSafePassThroughLun || st == kPassThroughOpenFailed) return st;
            const std::uint32_t length = GetBE32(capacity + 4);
            if (st != kOk || length == 0) continue;
            // READ CAPACITY returns the address of the last block, hence the 1; in 64 bits the sum
            // cannot wrap.
            const std::uint64_t blocks = static_cast<std::uint64_t>(GetBE32(capacity)) + 1;
            // For 512-byte blocks the block count is halved; for 4096-byte blocks it is multiplied
            // by 4.
            std::uint64_t kb = length <= 1024 ? blocks / (1024 / length) : blocks * length / 1024;
            sum += kb >> 10;
            // A drive smaller than the reserve has nothing left to give.
            kb = kb > reserved ? kb - reserved : 0;
            smallest = std::min(smallest, kb);
        }
    }
    *sumMB = ClampMB(sum);
    // No drive gave a capacity: the results are zero, and the status is still kOk.
    if (smallest == UINT64_MAX) {
        *kbPerDrive = 0;
        *totalMB = 0;
        return kOk;
    }
    *kbPerDrive = static_cast<std::uint32_t>(std::min<std::uint64_t>(smallest, 0xFFFFFFFFu));
    *totalMB = ClampMB((static_cast<std::uint64_t>(*kbPerDrive) * *count) >> 10);
    return kOk;
}

Status BuildUnassignedGroup(ComponentRecord* record, const char* module, int,
                            const std::uint16_t* drives) {
    record->kind = kKindGroup;
    // Unassigned drives, when there are any, are group 0 at all times; GroupInfo relies on it.
    record->number = 0;
    if (!SetModuleBit(record, module)) return kNoSuchEntity;
    std::copy_n(drives, kDriveSetWords, record->contains.drives);
    GroupParms& p = record->parms.group;
    p.groupKind = kGroupUnassigned;
    std::uint32_t total = 0, sum = 0;
    if (Status st = EstimateFreeCapacity(module, drives, &p.driveCount, &p.driveKB, &total, &sum);
        st != kOk)
        return st;
    // Free is the usable estimate based on the smallest drive, while capacity is the raw sum, so
    // the two differ even though nothing is in use.
    p.freeMB = total;
    p.capacityMB = sum;
    return kOk;
}

Status BuildGlobalHotSpareGroup(ComponentRecord* record, const char* module, std::uint16_t n,
                                int, const std::uint16_t* spares) {
    record->kind = kKindGroup;
    record->number = n;
    if (!SetModuleBit(record, module)) return kNoSuchEntity;
    std::copy_n(spares, kDriveSetWords, record->contains.drives);
    record->parms.group.groupKind = kGroupHotSpares;
    // Capacity fields are not set and keep what GroupInfo's clearing left in them.
    record->parms.group.driveCount = wCountBitsSet(spares, kDriveSetWords);
    return kOk;
}

// Completes a record that already holds its row of the assigned-group table: drives, LUNs, RAID
// level and state are inputs here.
Status BuildAssignedGroup(ComponentRecord* record, const char* module, std::uint16_t n, int) {
    ArrayListEntry* controllers = nullptr;
    std::uint16_t controllerCount = 0;
    if (Status st = ArrayList(&controllers, 0, &controllerCount); st != kOk) return st;
    std::uint16_t a = kNoControllerRow, b = kNoControllerRow;
    if (Status st = FindControllerIndexes(module, &a, &b); st != kOk) return st;
    ArrayListEntry* modules = nullptr;
    std::uint16_t moduleCount = 0;
    if (Status st = ModuleList(&modules, 0, &moduleCount); st != kOk) return st;
    const std::int16_t position = GetModuleNumber(module);
    if (position < 0) return kNoSuchEntity;
    const bool hasA = a != kNoControllerRow && a < controllerCount;
    const bool hasB = b != kNoControllerRow && b < controllerCount;

    const std::uint32_t luns = record->contains.luns;
    // Controller A's mask decides alone when A is listed: with LUNs 0x5 and A's mask 0x1 the group
    // gets A's bit, and without any overlap B's. A group of LUNs outside the module's mask gets
    // its owners from the virtual units below.
    if ((modules[position].lunMask & luns) != 0) {
        if (hasA)
            record->belongsTo.controllers |= (controllers[a].lunMask & luns) ? 0x1u : 0x2u;
        else if (hasB)
            record->belongsTo.controllers |= (controllers[b].lunMask & luns) ? 0x2u : 0x1u;
    }
    record->number = n;
    GroupParms& p = record->parms.group;
    // Zeroed first, because the return for virtual units further down leaves these fields as they
    // are.
    p.driveKB = p.capacityMB = p.freeMB = 0;

    // Used capacity: what the group's LUNs hold.
    std::uint64_t used = 0;
    std::uint8_t page[kLunDefinitionPageLength] = {};
    std::string lastLun;
    for (std::uint16_t lun = 0; lun < 32; ++lun) {
        if (((luns >> lun) & 1u) == 0) continue;
        LunDefinition unit;
        if (ReturnVirtualUnit(module, lun, &unit) == 1) {
            used += unit.capacityMB;
            // A virtual unit's owner is a row of the controller list; one that matches neither
            // controller of the module fails the whole call.
            const std::uint16_t owner = static_cast<std::uint16_t>(unit.owner);
            if (hasA && owner == a)
                record->belongsTo.controllers |= 0x1u;
            else if (hasB && owner == b)
                record->belongsTo.controllers |= 0x2u;
            else
                return kNoSuchEntity;
            continue;
        }
        const std::string name = std::string(module) + ":" + std::to_string(lun);
        std::uint8_t sense[kSenseLength] = {};
        const Status st = SCSI_ModeSense(name.c_str(), 0, sense, page, sizeof page, 0,
                                         kLunDefinitionPage);
        // A locked LUN is passed over, so its capacity is missing from the used figure.
        if (st == kLunLocked) continue;
        if (st != kOk) {
            LogIoError("SCSI_ModeSense", name.c_str(), lun, st, sense);
            return st;
        }
        used += LunCapacityMB(GetBE32(page + kBlocksAt), GetBE32(page + kBlockLengthAt));
        // Remembers an ordinary LUN that could be read, for the free-capacity trial; it stays
        // empty when there was none.
        lastLun = name;
    }
    // A group marked as holding a virtual unit ends here, without drive or capacity figures.
    if (record->state == 1) return kOk;

    std::uint16_t count = 0;
    std::uint32_t kb = 0, total = 0, sum = 0;
    if (Status st = EstimateFreeCapacity(module, record->contains.drives, &count, &kb, &total,
                                         &sum);
        st != kOk)
        return st;
    p.driveKB = kb;
    // The array's own answer is preferred, as the estimate knows only drive sizes. The total is
    // then what the LUNs use plus what is free.
    if (!lastLun.empty() && FreeCapacityTrial(module, lastLun.c_str(), page)) {
        const std::uint64_t free =
            LunCapacityMB(GetBE32(page + kFreeBlocksAt), GetBE32(page + kBlockLengthAt));
        p.freeMB = ClampMB(free);
        p.capacityMB = ClampMB(used + free);
        return kOk;
    }
    // The array cannot tell: the estimate by RAID level.
    std::uint64_t capacity = 0;
    if (count == 0) {
        p.driveKB = 0;
    } else {
        // With 1048576 KB per drive, five drives at level 5 give 4 * 1024 = 4096 MB, one drive's
        // worth going to parity; four drives at level 1 give half of 4096, 2048 MB. Levels not
        // listed leave the capacity at 0.
        switch (p.raidLevel) {
            case 0: capacity = (static_cast<std::uint64_t>(kb) * count) >> 10; break;
            case 1: capacity = (static_cast<std::uint64_t>(kb >> 1) * count) >> 10; break;
            case 3:
            case 5: capacity = (static_cast<std::uint64_t>(kb) * (count - 1u)) >> 10; break;
            default: break;
        }
    }
    p.capacityMB = ClampMB(capacity);
    // The comparison keeps the unsigned subtraction from wrapping when the LUNs hold more than the
    // estimate.
    p.freeMB = capacity > used ? ClampMB(capacity - used) : 0;
    return kOk;
}

// Group numbers have no gaps, so they depend on what exists: with unassigned drives and hot spares
// the assigned groups start at 2, without either at 0. A number can therefore mean another group
// after drives change their role.
Status GroupInfo(ComponentRecord* record, const char* name, std::uint16_t n, int detail) {
    char module[kDeviceNameSize] = {};
    if (Status st = ModuleOfName(name, module); st != kOk) return st;
    if (record == nullptr) return kFailure;
    ClearComponentRecord(record);

    std::uint16_t spares[kDriveSetWords] = {};
    HotSpareTable table{};
    (void)GetHotSpareDriveList(name, spares, &table, nullptr);
    // Set before the branches because the unassigned and hot-spare records return early and keep
    // this table.
    grpSetBusyDrives(record, spares, table);

    std::uint16_t unassigned[kDriveSetWords] = {};
    if (Status st = GetUnassignedDrives(module, unassigned); st != kOk) return st;
    std::uint16_t next = 0;
    if (wIsAnyBitSet(unassigned, kDriveSetWords)) {
        if (n == 0) return BuildUnassignedGroup(record, module, detail, unassigned);
        // `next` counts the numbers already taken and later turns `n` into a table row.
        next = 1;
    }
    std::uint16_t hotSpares[kDriveSetWords] = {};
    if (Status st = GetDriveList(module, hotSpares, kDrivesHotSpare, nullptr); st != kOk)
        return st;
    if (wIsAnyBitSet(hotSpares, kDriveSetWords)) {
        if (n == next) return BuildGlobalHotSpareGroup(record, module, n, detail, hotSpares);
        ++next;
    }

    std::unique_ptr<ComponentRecord[]> groups(
        new (std::nothrow) ComponentRecord[kMaxAssignedGroups]);
    if (groups == nullptr) return kNoMemory;
    std::uint16_t count = 0;
    if (Status st = BuildAssignedGroupTable(module, groups.get(), &count); st != kOk) return st;
    if (n >= next + count) return kNoSuchEntity;
    *record = groups[n - next];
    // The rows are no longer needed once one is copied, so their memory goes back before the page
    // reads that follow.
    groups.reset();
    (void)GetHotSpareDriveList(name, spares, &table, nullptr);
    // Copying the table row replaced the whole record, including the hot-spare table set above, so
    // it is filled in again.
    grpSetBusyDrives(record, spares, table);

    // A reconfiguration of the group shows in its descriptor of the drive-group page.
    Characteristics c;
    // The page only adds the reconfiguration state. When it cannot be read, the group is still
    // reported, with the state from the table.
    if (ModuleCharacteristics(module, &c) == kOk && c.capabilityPageRead == 1) {
        DriveGroupPageRecord* page = nullptr;
        if (GetDriveGroupPage(module, &page, 0) == kOk) {
            // Works because the page record numbers its pairs as this function numbers groups; a
            // number beyond the array counts as having no descriptor.
            const std::uint8_t* d = n < kDriveGroupPairs ? page->pairs[n].descriptor : nullptr;
            const unsigned operation = d != nullptr ? (d[kDescOperation] & 0x1F) : 0;
            if (n < page->page[5] && (operation == 1 || operation == 2)) {
                record->state = 3;
                CopyField(record->stateText, CatalogText(1695, "Modifying"));
            }
            // The descriptor pointer refers to memory inside the page, so the page is freed only
            // after its last use.
            DisposeDriveGroupPage(page);
        }
    }
    return BuildAssignedGroup(record, module, n, detail);
}

int IsGroupAccessible(const ComponentRecord* record, const char* module) {
    if (record == nullptr) return 0;
    const std::uint32_t kind = record->parms.group.groupKind;
    // Unassigned drives and hot spares carry no LUNs that could be out of reach, so they always
    // count as accessible.
    if (kind == kGroupUnassigned || kind == kGroupHotSpares) return 1;
    for (std::uint16_t lun = 0; lun < 32; ++lun) {
        if (((record->contains.luns >> lun) & 1u) == 0) continue;
        ComponentRecord unit;
        // One accessible LUN is enough. A LUN whose UnitInfo fails counts as not accessible, and
        // an assigned group without LUNs gives 0.
        if (UnitInfo(&unit, module, lun, 1) == kOk && unit.parms.lun.accessible == 1) return 1;
    }
    return 0;
}
