// What the emulated array does with the two requests of the redundant-controller page 0x2C that
// concern the whole array or a controller's own option, beside the ownership requests:
// - "CLEAR" over the first five ownership entries (page bytes 40-44) resets the array to its base
//   configuration: every LUN, drive group and hot spare is deleted and the drives stay,
//   unassigned. The label, the controllers and their settings stay as they are, so that the hosts
//   still know the module. The two refusals of a reset (0x91/0x38: the alternate must do it,
//   0x91/0x50: refused) are armed as faults of MODE SELECT of page 0x2C.
// - Page byte 39 bit 1 is the controller's force-quiescence option, kept per controller and
//   reported back. A controller set to answer so (quiesce-check=yes) takes the option on and then
//   answers CHECK CONDITION, NOT READY 0x04/0x81, as a controller does that is quiescing.
#pragma once

#include "standin/emu/array_pages.h"

#include <optional>

namespace standin {

// Page byte 39 of page 0x2C and its force-quiescence bit.
inline constexpr std::size_t kQuiescencePageByte = 39;
inline constexpr std::uint8_t kQuiescenceBit = 0x02;
// NOT READY 0x04/0x81: the controller is quiescing.
inline constexpr Refusal kQuiescing{0x02, 0x04, 0x81};

// True when the page (from its page code byte) asks for a reset to base configuration.
bool IsResetRequest(const std::uint8_t* page);
// Deletes every LUN, drive group and hot spare of the array.
void ResetToBaseConfiguration(ArrayModel& m);
// Takes the force-quiescence option of a page 0x2C sent to `controller`; the answer of a
// controller set to report that it is quiescing.
std::optional<Refusal> TakeForceQuiescence(ArrayModel& m, int controller,
                                           const std::uint8_t* page);

}  // namespace standin
