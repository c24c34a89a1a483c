// Filling this process's controller list and module registry as a scan and a registry build
// would, so that tests can address controllers and modules by name.
#pragma once

#include <cstdint>

namespace testsupport {

// Enters a controller at the next row of the controller list (allocating the tables with their
// default limits first when needed). Returns its row.
std::uint16_t ListController(const char* name, std::uint16_t adapter, std::uint16_t target,
                             std::uint32_t lunMask, std::uint8_t specialLun = 255,
                             std::uint16_t state = 0);

// Enters a module with controllers A and B (either may be empty) into the registry; a named
// controller counts as active. Returns its position.
std::uint16_t RegisterModule(const char* module, const char* ctlA, std::uint32_t maskA,
                             const char* ctlB, std::uint32_t maskB);

}  // namespace testsupport
