// Module information: the record of a module (its controllers and whether one is missing or
// unusable, its LUNs, drives and drive groups, whether both controllers are active, and the
// components of its component status page).
#pragma once

#include "corelib/base/status.h"
#include "corelib/info/components.h"

#include <cstdint>

// Fills the record of the module at `position` in the module list. kNoSuchEntity for a position
// beyond the list; kNoMemory without memory for the group table; a failing callee's status. A
// controller that does not resolve or is not usable does not fail the record: it sets `state` 1,
// and a module without a usable controller gets only its controllers and LUNs. `detail` is not
// looked at.
Status ModuleInfo(ComponentRecord* record, std::uint16_t position, std::uint32_t detail);
