// Drive information: the drive kind of the component record, read from the drive state page of
// the module and from the drive itself through its controller.
//
// Not part of the library yet: the drive's role, group, LUNs and owners, its capacity and
// identity, and the drive queries other than DriveRefresh. DriveInfo fills kind, number,
// location, the module bit and the state decoded from the drive's state byte.
#pragma once

#include "corelib/info/components.h"
#include "corelib/base/status.h"

#include <cstdint>

// Drive state codes.
inline constexpr std::uint32_t kDriveOptimal = 0;
inline constexpr std::uint32_t kDriveReplaced = 8;
inline constexpr std::uint32_t kDriveUnresponsive = 16;

// Fills the drive record of the drive at `location` (SCSI id * 16 + channel) of a module (any
// device name of it). 8 when the module is not in the module list, the location has channel 0 or
// an id above 15, or no drive is there (the record untouched); callee statuses otherwise.
Status DriveInfo(ComponentRecord* record, const char* module, std::uint16_t location, int detail);
// Sets `state` and `stateText` from the drive's state byte.
Status SetDriveState(const char* module, ComponentRecord* record, std::uint16_t statusByte);
// Drops the module's cached results and reads the drive afresh; while the state page answers with
// its header only, up to 15 more tries 3 seconds apart. 2 without a record; the last status.
Status DriveRefresh(const char* module, std::uint16_t location, ComponentRecord* record);
