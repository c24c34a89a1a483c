// The environmental step of the health check: failed or missing fans, power supplies,
// temperature sensors, enclosure services modules, cache batteries and uninterruptible power
// supplies, from the SES element lists of the controllers or, without enclosure services, from
// the component status mode page 0x2D.
//
// Page 0x2D (MODE SENSE(10) data; the page starts at byte 8): byte 9 the page length n, byte 10
// unused, from byte 11 one byte per component, its type in bits 7-4 and its status in bits 3-0.
// The page holds n - 1 entries, none when that is 1 or less; a last entry of type 0 is a pad.
// An entry is known by its position, counted from 0.
#pragma once

#include "corelib/base/status.h"
#include "corelib/health/hcr.h"
#include "corelib/info/components.h"
#include "corelib/info/ses.h"

#include <cstdint>
#include <span>

inline constexpr std::uint8_t kComponentStatusPage = 0x2D;
// Component types of page 0x2D.
inline constexpr std::uint8_t kComponentUps = 0;
inline constexpr std::uint8_t kComponentFan = 1;
inline constexpr std::uint8_t kComponentPowerSupply = 2;
inline constexpr std::uint8_t kComponentBattery = 3;
inline constexpr std::uint8_t kComponentTemperature = 4;
inline constexpr std::uint8_t kComponentEsm = 5;
// Its presence anywhere in the page makes failed fans and power supplies types 0B and 0C
// instead of 02; it is never reported.
inline constexpr std::uint8_t kComponentMarker = 15;

// The problem code of a page 0x2D entry's type and status; 0 is no problem.
std::uint16_t Convert2DStatus(std::uint8_t type, std::uint8_t status);
// The entries of a page 0x2D reply of `size` bytes (pad dropped; none beyond the bytes given).
std::span<const std::uint8_t> ComponentPageEntries(std::span<const std::uint8_t> reply);

// Page 0x2D of the module (the command layer picks the controller): a record per run of failing
// entries of a kind; cache batteries are left to HealthCheckBatteryComponent. kFailure when
// `count` is null; the status of a failed MODE SENSE; kNoMemory when the buffer cannot be had;
// else kOk.
Status HealthCheckComponents(const char* module, std::uint16_t moduleNumber, std::uint16_t* count,
                             HcrEntry* records);
// The records of the entries of one page 0x2D reply, as HealthCheckComponents writes them.
void CheckComponentEntries(std::span<const std::uint8_t> entries, const char* module,
                           std::uint16_t moduleNumber, std::uint16_t* count, HcrEntry* records);
// Page 0x2D of one controller: its first cache battery entry alone decides. Statuses as
// HealthCheckComponents.
Status HealthCheckBatteryComponent(const ComponentRecord* moduleRecord, const char* controllerName,
                                   std::uint16_t* count, std::uint16_t controllerIndex,
                                   HcrEntry* records);
// The record of the first cache battery entry of one page 0x2D reply, if it has a problem.
void CheckBatteryEntries(std::span<const std::uint8_t> entries,
                         const ComponentRecord* moduleRecord, std::uint16_t controllerIndex,
                         std::uint16_t* count, HcrEntry* records);
// The SES elements of one list: a record per run of failing elements of one type and tray, then
// one per run of missing power supplies or fans. kFailure when `count` or the list is null; else
// kOk.
Status HealthCheckSesComponents(const char* module, std::uint16_t moduleNumber,
                                const SesComponent* components, std::uint16_t* count,
                                HcrEntry* records);
// The first nonvolatile cache (battery) element of one controller's list decides alone. kFailure
// when `count` or the list is null; else kOk.
Status HealthCheckSesBatteryComponent(const ComponentRecord* moduleRecord,
                                      std::uint16_t controllerIndex,
                                      const SesComponent* components, std::uint16_t* count,
                                      HcrEntry* records);
