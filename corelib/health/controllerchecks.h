// The controller tests of the health check: a controller's names, and TEST UNIT READY answers
// that tell a failed RPA memory (sense 40/81) or incompatible software (sense 04/81).
#pragma once

#include "corelib/base/status.h"
#include "corelib/info/components.h"

#include <cstdint>

// Additional sense codes and qualifiers the tests look for.
inline constexpr std::uint8_t kAscRpaMemoryFailed = 0x40;
inline constexpr std::uint8_t kAscqRpaMemoryFailed = 0x81;
inline constexpr std::uint8_t kAscIncompatibleSoftware = 0x04;
inline constexpr std::uint8_t kAscqIncompatibleSoftware = 0x81;

// Controller `index` (0 A, 1 B) of the module record: its name (the controller identifier the
// registry resolves "MODULE.a" or "MODULE.b" to) and its operating-system device name, each into
// 32 bytes that are zeroed first. kFailure when the controller is not among the record's
// controllers, a name does not resolve, or it has no device name.
Status ControllerGetNames(const ComponentRecord* moduleRecord, std::uint16_t index,
                          char* controllerName, char* systemName);
// Sends TEST UNIT READY to the controller with its recorded path state set to usable for the
// command only. kOk with `hit` 1 when it ends with CHECK CONDITION and sense `asc`/`ascq`; kOk
// with `hit` 0 when it succeeds; any other status of the command unchanged (not a hit); the status
// of reading the path state.
Status ControllerCheckSense(const char* controllerName, const char* systemName, std::uint8_t asc,
                            std::uint8_t ascq, std::uint32_t* hit);
// TEST UNIT READY of controller `index` answers sense 40/81. kFailure when the controller's names
// cannot be had; else the status of ControllerCheckSense.
Status ControllerIsRpaMemoryFailed(const ComponentRecord* moduleRecord, std::uint16_t index,
                                   std::uint32_t* hit);
// TEST UNIT READY of controller `index` answers sense 04/81. As ControllerIsRpaMemoryFailed.
Status ControllerIsIncompatibleSw(const ComponentRecord* moduleRecord, std::uint16_t index,
                                  std::uint32_t* hit);
// Both controllers tested for sense 40/81. Always kOk.
Status ModuleIsRpaMemoryFailed(const ComponentRecord* moduleRecord, std::uint32_t* hitA,
                               std::uint32_t* hitB);
// Both controllers tested for sense 04/81; when neither answers so, a controller of firmware
// generation 2 beside a partner of generation 3 (the second character of the firmware version
// texts) is flagged. kFailure, with neither flagged, when either controller's record cannot be
// read; else kOk.
Status ModuleIsIncompatibleSw(const ComponentRecord* moduleRecord, std::uint32_t* hitA,
                              std::uint32_t* hitB);
