// Module information.
//
// Not part of the library yet: the module record and the module predicates; only the lookup of a
// module's position in the module list is here.
#pragma once

#include <cstdint>

// The position of a module name (its first 32 characters) in the module list; -1 when it is not
// listed or the list cannot be had.
std::int16_t GetModuleNumber(const char* module);
