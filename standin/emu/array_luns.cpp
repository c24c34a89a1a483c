#include "standin/emu/array_luns.h"

#include "standin/emu/byte_order.h"

#include <algorithm>

namespace standin {
namespace {

constexpr std::uint8_t kActionDelete = 0x81;
constexpr std::uint8_t kActionChange = 0x82;
// The most a segment size may be without a range from the controller.
constexpr std::uint32_t kLargestSegment = 0x8000;

void DeleteLun(ArrayModel& m, int n) {
    const int group = m.luns[n].group;
    m.luns[n] = LunModel{};
    for (auto& c : m.controllers)
        if (c.specialLun == n) c.specialLun = -1;
    if (group == 0) return;
    const bool used = std::any_of(m.luns.begin(), m.luns.end(), [group](const LunModel& l) {
        return l.exists && l.group == group;
    });
    if (!used)
        m.groups.erase(std::remove_if(m.groups.begin(), m.groups.end(),
                                      [group](const GroupModel& g) { return g.number == group; }),
                       m.groups.end());
}

bool GroupBeingModified(const ArrayModel& m, const LunModel& lun) {
    auto modifying = [](const LunModel& l) {
        return l.state == kLunModifying || l.state == kLunModifying + 1;
    };
    if (modifying(lun)) return true;
    const GroupModel* group = m.FindGroup(lun.group);
    if (group == nullptr) return false;
    return !CanModifyGroup(m, *group);
}

// Whether the controller takes a segment size: the smallest size of its range (capability
// words of VPD 0xC6 with bit 31 set and kind 1 in bits 24-27: smallest in bits 16-23, largest in
// bits 0-15) times a power of two up to the largest; without a range, a power of two.
bool LegalSegmentSize(const ControllerModel& c, std::uint32_t size) {
    std::uint32_t lo = 1, hi = kLargestSegment;
    if (c.capability.offered)
        for (std::uint32_t word : c.capability.words)
            if ((word & 0x80000000u) && ((word >> 24) & 0x0F) == 1) {
                lo = (word >> 16) & 0xFF;
                hi = word & 0xFFFF;
                break;
            }
    if (lo == 0) return false;
    for (std::uint32_t s = lo; s <= hi; s *= 2)
        if (s == size) return true;
    return false;
}

// The segment-size change of a LUN runs as a modification of its drive group, on the host's
// clock; a LUN outside every group takes it at once.
void StartSegmentSizeChange(ArrayModel& m, int lun, std::uint32_t size, std::int64_t now) {
    GroupModel* group = m.FindGroup(m.luns[lun].group);
    if (group == nullptr) {
        m.luns[lun].segmentBlocks = size;
        return;
    }
    ModificationModel change;
    change.kind = kModifySegmentSize;
    change.lun = lun;
    change.segmentBlocks = size;
    StartModification(m, *group, change, now);
}

}  // namespace

std::optional<Refusal> ApplyLunDefinitionSelect(ArrayModel& m, int controller, int lun,
                                                const std::uint8_t* page, std::int64_t now) {
    LunModel& unit = m.luns[lun];
    if (page[2] == kActionDelete) {
        DeleteLun(m, lun);
        return std::nullopt;
    }
    if (page[2] != kActionChange) return std::nullopt;
    const std::uint32_t segment = GetBE32(page + 19);
    const bool resize = segment != unit.segmentBlocks;
    if (resize) {
        if (GroupBeingModified(m, unit)) return kGroupBusy;
        if (!LegalSegmentSize(m.controllers[controller], segment)) return kSegmentSizeRefused;
    }
    unit.rebuildDelay = page[30];
    unit.rebuildAmount = static_cast<int>(GetBE16(page + 31));
    if (resize) StartSegmentSizeChange(m, lun, segment, now);
    return std::nullopt;
}

}  // namespace standin
