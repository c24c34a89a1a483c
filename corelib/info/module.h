// Module information.
//
// Not part of the library yet: the module record and the module predicates; only the lookup of a
// module's position in the module list and the controller a name stands for are here.
#pragma once

#include "corelib/base/status.h"

#include <cstdint>

// The position of a module name (its first 32 characters) in the module list; -1 when it is not
// listed or the list cannot be had.
std::int16_t GetModuleNumber(const char* module);
// The controller a name stands for, without LUN and controller-letter suffixes, into `out` (32
// bytes): a module name's controller as ToControllerBaseName resolves it (its failure returned),
// else the name itself. The status of the stripping.
Status ModuleNameStrip(const char* name, char* out);
