// Reset, quiescence and LUN securing, and the lookup of a module's other controller.
#pragma once

#include "corelib/base/status.h"

// The name of the other controller of the module `name` belongs to (32 bytes), followed by
// ":" and the LUN when `name` carries one. 0; 8 when the module has no other controller; the
// status of the controller lookups.
Status GetAltController(const char* name, char* out);
