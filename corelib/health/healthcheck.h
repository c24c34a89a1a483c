// The health check of a module: every problem found in the module and its controllers, the drive
// channels, the drive groups with their drives and first LUN, and the environmental components of
// the trays, as exception records (HcrEntry) sorted with the most severe first. This file holds
// the order of the whole check, the module and controller checks and the channel check; the
// record, its code words and the record fillers are in hcr.h, the module predicates in
// modulechecks.h, the controller tests in controllerchecks.h, the drive group checks in
// groupchecks.h and the component checks in componentchecks.h.
#pragma once

#include "corelib/base/status.h"
#include "corelib/health/hcr.h"
#include "corelib/info/components.h"

#include <cstdint>

// The health check of a module (slot 2 of both rows of RaidSwitch): `records` is the caller's
// array of kHcrMaxRecords, of which `count` are filled on return, largest code word first. kOk
// when the check ran (also when it stopped early with its one record), kNoSuchEntity when the
// module is not in the module list, or the status of refreshing the module.
Status T7_HealthCheck(const char* module, std::uint16_t* count, HcrEntry* records);
// The module and controller checks (locked, failed, a controller failed, NVSRAM, RPA memory,
// incompatible or inconsistent software, data path, independent-controller flag). kOk, or kFailure
// when the check must stop (the module is locked or failed; its one record is written).
Status HealthCheckModule(const ComponentRecord* moduleRecord, std::uint16_t* count,
                         HcrEntry* records);
// The failed drive channels of the module (bit = channel): a channel fails when it holds at least
// two drives of the module record and none of them reads as good. The drives of the failed
// channels are left in `scratch->contains.drives`.
std::uint16_t CheckForChannelFailure(ComponentRecord* scratch, const ComponentRecord* moduleRecord,
                                     const char* module);

// Negative when `a` has the larger code word, positive when `b` has, 0 when they are equal.
int ExceptionSortFunc(const HcrEntry* a, const HcrEntry* b);
