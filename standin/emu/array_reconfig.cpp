#include "standin/emu/array_reconfig.h"

#include "standin/emu/byte_order.h"

#include <algorithm>

namespace standin {
namespace {

constexpr std::size_t kHeaderBytes = 12;
constexpr std::size_t kDescriptorFixedBytes = 36;
constexpr std::size_t kSegmentBytes = 32;
constexpr std::uint8_t kOperationExpand = 0x13;
constexpr std::uint8_t kOperationMigrate = 0x14;

bool Contains(const std::vector<DriveLocation>& list, DriveLocation where) {
    return std::find(list.begin(), list.end(), where) != list.end();
}

// The group whose drives the descriptor's entries hold: for a migration exactly its drives, for
// an expansion every drive of it (and more).
GroupModel* GroupOfEntries(ArrayModel& m, const std::vector<DriveLocation>& entries,
                           bool exact) {
    for (auto& g : m.groups) {
        if (exact && g.drives.size() != entries.size()) continue;
        if (std::all_of(g.drives.begin(), g.drives.end(),
                        [&](DriveLocation where) { return Contains(entries, where); }))
            return &g;
    }
    return nullptr;
}

// A drive an expansion may add: an optimal drive outside every group, no hot spare, and not
// already taken by another expansion.
bool Unassigned(const ArrayModel& m, DriveLocation where) {
    const DriveModel* d = m.FindDrive(where);
    return d != nullptr && d->state == 0x00 && m.GroupOfDrive(where) == nullptr &&
           m.FindSpare(where) == nullptr && !ReservedByModification(m, where);
}

// Whether a group of n drives can be laid out at this RAID level.
bool LevelTakes(int raidLevel, std::size_t n) {
    switch (raidLevel) {
        case 0: return n >= 1;
        case 1: return n >= 2 && n % 2 == 0;
        case 3: case 5: return n >= 3;
        default: return false;
    }
}

}  // namespace

std::optional<Refusal> ApplyDriveGroupPage(ArrayModel& m, const Bytes& data, std::int64_t now) {
    // One descriptor after the header, its lengths agreeing with each other and with the page.
    if (data.size() < kHeaderBytes + kDescriptorFixedBytes || data[5] != 1 ||
        GetBE16(&data[2]) + 4 != data.size())
        return kInvalidParameter;
    const std::uint8_t* d = data.data() + kHeaderBytes;
    const std::size_t n = d[19], s = d[20];
    const std::size_t length = kDescriptorFixedBytes + 2 * n + kSegmentBytes * s;
    if (GetBE16(d) + 2 != length || kHeaderBytes + length != data.size() || (d[21] & 0x0F) != 0)
        return kInvalidParameter;
    const std::uint8_t operation = d[18];
    if (operation != kOperationExpand && operation != kOperationMigrate) return kInvalidParameter;

    std::vector<DriveLocation> entries;
    for (std::size_t i = 0; i < n; ++i) {
        const std::uint8_t b = d[kDescriptorFixedBytes + 2 * i + 1];
        const DriveLocation where{b >> 4, b & 0x0F};
        if (Contains(entries, where)) return kInvalidParameter;
        entries.push_back(where);
    }
    GroupModel* g = GroupOfEntries(m, entries, operation == kOperationMigrate);
    if (g == nullptr) return kInvalidParameter;
    // The segments of LUNs are those of the group's LUNs.
    const std::uint8_t* segment = d + kDescriptorFixedBytes + 2 * n;
    for (std::size_t i = 0; i < s; ++i, segment += kSegmentBytes) {
        if (segment[0] & 0x40) continue;
        const std::size_t lun = GetBE16(segment + 2);
        if (lun >= kArrayLuns || !m.luns[lun].exists || m.luns[lun].group != g->number)
            return kInvalidParameter;
    }

    ModificationModel change;
    int level = g->raidLevel;
    if (operation == kOperationExpand) {
        change.kind = kModifyExpansion;
        if (entries.size() <= g->drives.size()) return kInvalidParameter;
        for (const auto& where : entries)
            if (!Contains(g->drives, where) && !Unassigned(m, where)) return kInvalidParameter;
        // The group's drives keep their order; the added ones follow in the order sent.
        change.drives = g->drives;
        for (const auto& where : entries)
            if (!Contains(g->drives, where)) change.drives.push_back(where);
    } else {
        change.kind = kModifyRaidMigration;
        level = d[30];
        if (level == g->raidLevel) return kInvalidParameter;
        change.raidLevel = level;
    }
    const std::vector<DriveLocation>& after =
        change.kind == kModifyExpansion ? change.drives : g->drives;
    if (!LevelTakes(level, after.size())) return kInvalidParameter;
    if (!CanModifyGroup(m, *g)) return kGroupBusy;
    if (GroupCapacityBytes(m, after, level) < GroupUsedBytes(m, *g)) return kGroupTooSmall;
    StartModification(m, *g, std::move(change), now);
    return std::nullopt;
}

}  // namespace standin
