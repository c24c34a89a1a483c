// What the emulated array does with a LUN definition page 0x2B sent back by MODE SELECT with an
// action in page byte 2:
// - 0x81 deletes the LUN: it is gone through both controllers (its ownership entries of page
//   0x2C read 0), and a drive group left without a LUN is dissolved, its drives unassigned.
// - 0x82 changes the LUN's parameters: the rebuild delay and amount (page bytes 30-32) are
//   taken, and a segment size (page bytes 19-22) other than the LUN's starts a segment-size
//   change, which the array runs on the host's clock while the LUN shows "Modifying". Every other
//   byte is as the page was read and changes nothing. The change runs as a modification of the
//   LUN's drive group (kind 4). The array refuses it while the group is being modified or has a
//   LUN that is not optimal (0x91/0x51), and for a size that is not the smallest size of the
//   controller's segment-size range times a power of two up to its largest (without a range: a
//   power of two) (0x91/0x53); nothing then changes.
// Any other action (0x84, the free-capacity trial) changes nothing.
#pragma once

#include "standin/emu/array_pages.h"

#include <optional>

namespace standin {

// ILLEGAL REQUEST 0x91/0x53: a segment size the controller does not take.
inline constexpr Refusal kSegmentSizeRefused{0x05, 0x91, 0x53};

// Takes a LUN definition page (from its page code byte) sent through LUN `lun` at the host's
// time `now`; the refusal when the array does not take it.
std::optional<Refusal> ApplyLunDefinitionSelect(ArrayModel& m, int controller, int lun,
                                                const std::uint8_t* page, std::int64_t now);

}  // namespace standin
