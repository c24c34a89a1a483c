// The module checks of the health check: whether a module is locked or failed, has a failed
// controller or data path, holds the NVSRAM its definition file asks for, runs one firmware
// version on both controllers and has an independent-controller flag that fits its controllers;
// and a ping of both controllers.
//
// The module predicates report a finding through an out flag and return kOk; an error returns its
// status with the flag as the predicate set it first (0, or 1 for the valid and consistent flags).
#pragma once

#include "corelib/base/status.h"
#include "corelib/info/components.h"

#include <cstdint>

// Locked when a present controller has no usable LUN (ControllerInfo answers kModuleLocked). kOk
// when a present controller answered kOk or kModuleLocked; else kFailure. `scratch` receives the
// controller records.
Status ModuleIsLocked(const ComponentRecord* module, ComponentRecord* scratch,
                      std::uint32_t* locked);
// Failed when no present controller answers ControllerInfo with kOk and a working state; a
// ControllerInfo failure counts as such an answer missing, so it is a finding, not an error. Never
// for a module with independent controllers. Drops the module's cached results first.
// kNoSuchEntity when the module's attributes cannot be read; else kOk.
Status ModuleIsFailed(const ComponentRecord* module, std::uint32_t* failed);
// Out 1 as soon as controller A, then B, is off line by its record; else out 0 and the status of
// B's ControllerInfo (kNoSuchEntity for a module without controller B).
Status ModuleHasFailedController(const ComponentRecord* module, ComponentRecord* scratch,
                                 std::uint32_t* failed);
// Out 1 when a present controller, A first, is registered active, answers with a state other than
// working and is not off line; its record is left in `scratch`. Otherwise out 0 and the status of
// the last ControllerInfo made (kOk when none was).
Status ModuleIsDatapathFailed(const ComponentRecord* module, ComponentRecord* scratch,
                              std::uint32_t* failed);
// Each present controller's NVSRAM checked against the definition file "default.def": valid 0
// when the check found a difference. The status of the last check made (B's when B is present),
// kOk when none was; a failure of A's check is thus hidden by a successful check of B.
Status ModuleIsNvsramValid(const ComponentRecord* module, std::uint32_t* validA,
                           std::uint32_t* validB);
// Consistent unless both controllers work and their firmware versions differ; always consistent
// for a module with independent controllers. kNoSuchEntity when the module's attributes cannot be
// read; kFailure when either controller's record cannot be had.
Status ModuleIsSwConsistent(const char* module, std::uint32_t* consistent);
// Mismatch when the module has the independent-controller flag while both of its controllers are
// registered active. The status of reading the module's attributes.
Status ModuleIsIndCtlFlagMismatch(const ComponentRecord* module, std::uint32_t* mismatch);
// Reads page 0x2C of each present controller, uncached, up to five times, rescanning the
// controllers before each attempt, running the registration script before the fourth and waiting
// 3 seconds after an attempt that left a present controller silent. `answered` gets bit 0 for A,
// bit 1 for B. It stops early when a present controller's page reports its present partner
// failed; that partner's bit then stays 0, as for a partner that is silent. Always kOk.
Status PingBothControllers(const ComponentRecord* module, std::uint16_t* answered);
