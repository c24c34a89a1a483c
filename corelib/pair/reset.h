// The lookup of a module's other controller, which the name-addressed MODE SENSE uses to ask a
// LUN's page of the other controller. It is all this area holds so far: the controller reset,
// quiescence and LUN securing that belong here are not built yet.
#pragma once

#include "corelib/base/status.h"

// The name of the other controller of the module `name` belongs to (32 bytes), followed by
// ":" and the LUN when `name` carries one. 0; 8 when the module has no other controller; the
// status of the controller lookups.
Status GetAltController(const char* name, char* out);
