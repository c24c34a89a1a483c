// Virtual units and the lookup of a controller's row in the controller list.
#pragma once

#include "corelib/base/status.h"

#include <cstdint>

// Row in the controller list that marks a controller as missing, unusable or not listed.
inline constexpr std::uint16_t kNoControllerRow = 0xFFFF;

// The row of the controller a name addresses (a module name stands for its usable controller),
// or -1 when it is not usable or not listed.
std::int16_t FindControllerIndex(const char* name);
// The rows of a module's controllers A and B, kNoControllerRow for one that is missing, unusable
// or not listed. 0, or the status of stripping the name or of resolving controller A.
Status FindControllerIndexes(const char* module, std::uint16_t* a, std::uint16_t* b);
