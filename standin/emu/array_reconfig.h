// The emulated array's reconfiguration of a drive group through the drive-group diagnostic page
// 0x91, sent back by SEND DIAGNOSTIC (PF 1) with one descriptor whose operation byte asks for a
// capacity expansion (0x13: byte 19 the number of drive entries, which list the group's whole
// drive set afterwards) or a RAID-level migration (0x14: byte 30 the new level, the drive entries
// as read). The group is the one whose drives the descriptor lists (for an expansion: every drive
// of it is among the entries).
//
// A request the array takes starts a timed modification of the group (array_model.h). Refusals,
// CHECK CONDITION with ILLEGAL REQUEST and:
//   0x26/0x00  the request is malformed or names what cannot be: a page or descriptor whose
//              lengths disagree, an unknown operation, no group with these drives, a segment of
//              a LUN outside the group, an expansion by a drive that is not an unassigned optimal
//              drive (in a group, a hot spare, failed, missing, or already taken by another
//              expansion), a RAID level other than 0, 1, 3 or 5 or the one the group has, or a
//              drive count the level cannot take (RAID 1 odd, RAID 3 and 5 fewer than three);
//   0x91/0x51  the group cannot be modified now: a modification runs on it or a LUN of it is
//              not optimal;
//   0x8A/0x10  the group would not hold its LUNs afterwards.
#pragma once

#include "standin/emu/array_pages.h"

#include <optional>

namespace standin {

// ILLEGAL REQUEST 0x8A/0x10: not room enough for the group's LUNs.
inline constexpr Refusal kGroupTooSmall{0x05, 0x8A, 0x10};

// Carries out a drive-group page 0x91 sent at the host's time `now`; the refusal when the array
// does not take it.
std::optional<Refusal> ApplyDriveGroupPage(ArrayModel& m, const Bytes& data, std::int64_t now);

}  // namespace standin
