// The array's refusals of a reconfiguration: a segment-size change of a LUN, or a capacity
// expansion or RAID-level migration of a drive group. The array answers CHECK CONDITION and says
// why in the additional sense code and qualifier; each operation recognises its own set of
// refusals and turns it into a status of its own. The sense key is not looked at: arrays differ
// in the key they send with these codes.
#pragma once

#include "corelib/base/sense.h"
#include "corelib/base/status.h"

#include <cstdint>

// The reconfiguration whose refusal is being read.
enum class ReconfigRequest : std::uint8_t {
    SegmentSizeChange,
    CapacityExpansion,
    RaidMigration,
};

inline constexpr SenseCode kRefusalGroupBusy{0x91, 0x51};         // -> kReconfigurationRefused
inline constexpr SenseCode kRefusalResources{0x8A, 0x10};         // -> kReconfigurationRefused8A
inline constexpr SenseCode kRefusalSegmentSize{0x91, 0x53};       // -> kSegmentSizeChangeRefused
inline constexpr SenseCode kRefusalExpansionInvalid{0x26, 0x00};  // -> kCapacityExpansionRefused

// The status of a failed reconfiguration command: a CHECK CONDITION (kCheckCondition) whose sense
// data carries one of the refusals `request` recognises gives that refusal's status; everything
// else is returned unchanged.
inline Status MapReconfigRefusal(Status status, const std::uint8_t* sense,
                                 ReconfigRequest request) {
    if (status != kCheckCondition || sense == nullptr) return status;
    SenseView view(sense);
    if (view.Is(kRefusalGroupBusy)) return kReconfigurationRefused;
    if (view.Is(kRefusalResources)) return kReconfigurationRefused8A;
    if (request == ReconfigRequest::SegmentSizeChange && view.Is(kRefusalSegmentSize))
        return kSegmentSizeChangeRefused;
    if (request == ReconfigRequest::CapacityExpansion && view.Is(kRefusalExpansionInvalid))
        return kCapacityExpansionRefused;
    return status;
}
