// The drive group step of the health check: each drive group of a module with the states of its
// drives, each assigned group judged by the state of its first LUN, and at the end the LUNs that
// belong to no group but are held locked.
#pragma once

#include "corelib/base/status.h"
#include "corelib/health/hcr.h"
#include "corelib/info/components.h"
#include "corelib/info/ses.h"

#include <cstdint>

// Adds the records of the module's drive groups at index `*count` of the check's records.
// `components` is the check's SES element list (may be null) for the trays of the drives;
// drives in `channelRecord->contains.drives` (those of failed channels) are not looked at. kOk, or
// the failing status of GroupInfo or DriveInfo (other than kNoSuchEntity) that ended the step
// early.
Status HealthCheckDriveGroups(const ComponentRecord* moduleRecord, std::uint16_t* count,
                              HcrEntry* records, const SesComponent* components,
                              const ComponentRecord* channelRecord);
// The record of the lowest LUN (0-31) of the group that UnitInfo reads. kFailure when there is
// none.
Status GroupGetFirstLun(const char* module, const ComponentRecord* groupRecord,
                        ComponentRecord* lunRecord);

// Drive categories of the group checks, by drive state code.
enum class DriveCategory {
    None,          // 0 and above 19: no problem
    Faulty,        // 1-7, 9-13, 15 and 19
    Replaced,      // 8
    Wrong,         // 14
    Unresponsive,  // 16
    Offline,       // 17
    Uncertified,   // 18
};
DriveCategory DriveCategoryOf(std::uint32_t state);
