// One exception record of the health check: the module it concerns, the exception code word
// and the sets naming what the exception concerns.
#pragma once
#include "corelib/info/components.h"
#include <cstdint>
struct HcrEntry {
    char name[32] = {};        // module name
    std::uint32_t code = 0;    // exception code word
    ComponentSets sets{};      // what the exception concerns
};
