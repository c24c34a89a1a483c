// Drive sets in tests: written as (channel, SCSI id) pairs and compared as whole sets.
#pragma once

#include "corelib/base/bitset.h"

#include <cstdint>
#include <utility>
#include <vector>

namespace testsupport {

using Locations = std::vector<std::pair<int, int>>;  // channel, SCSI id

inline std::vector<std::uint16_t> SetOf(const Locations& drives) {
    std::vector<std::uint16_t> set(kDriveSetWords, 0);
    for (auto [channel, id] : drives) set[id] |= static_cast<std::uint16_t>(1u << channel);
    return set;
}
inline std::vector<std::uint16_t> SetOf(const std::uint16_t* drives) {
    return std::vector<std::uint16_t>(drives, drives + kDriveSetWords);
}
// The drive location (SCSI id * 16 + channel).
inline std::uint16_t Location(int channel, int id) {
    return static_cast<std::uint16_t>(id * 16 + channel);
}

}  // namespace testsupport
