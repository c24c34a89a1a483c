// The command layer: the one entry for every name-addressed SCSI command. It turns a device name
// into a controller and a LUN, opens the device, sends the command and closes the device.
//
// Not part of the library yet: the result cache (every command goes to the device, a MODE SENSE
// as it was built rather than as an all-pages read), the open-device list (flags 1, 8 and 16 keep
// nothing open: every command closes its device) and the drive roads (a drive name is refused
// with 8).
#pragma once

#include "corelib/scsicmd.h"
#include "corelib/status.h"

#include <cstdint>

// Carries out one command for a module, controller or LUN name with the SCSI flag word (flag 4
// opens the device exclusively). The status of the name resolution, the LUN choice, the open or
// the command.
Status CacheCommand(const char* name, std::uint32_t flags, ScsiCommand* command,
                    std::uint8_t* sense);
// Drops the cached results of the module `name` belongs to (all of them for a null name).
void InvalidateCache(const char* name);
