#include "corelib/cmdcache.h"

#include "corelib/devnames.h"
#include "corelib/names.h"
#include "solLib/devio.h"
#include "solLib/naming.h"

#include <cstdio>
#include <cstring>

Status CacheCommand(const char* name, std::uint32_t flags, ScsiCommand* command,
                    std::uint8_t* sense) {
    char module[kDeviceNameSize] = {};
    char full[kDeviceNameSize] = {};
    if (IsModuleBaseName(name)) {
        if (Status st = StripDeviceName(module, name, kStripAll); st != kOk) return st;
        if (Status st = ToControllerBaseName(name, full); st != kOk) return st;
    } else {
        if (Status st = ToModuleName(name, module); st != kOk) return st;
        std::snprintf(full, sizeof full, "%s", name);
    }
    if (std::strchr(full, '%') != nullptr) return kNoSuchEntity;
    char controller[kDeviceNameSize] = {};
    if (Status st = StripDeviceName(controller, full, kStripAll); st != kOk) return st;

    char device[kDeviceNameSize + 8] = {};
    std::uint16_t lun = 0;
    if (DevSpecifiesLUN(full, &lun)) {
        std::snprintf(device, sizeof device, "%s", full);
    } else {
        if (Status st = ReturnFirstAvailableLUN(controller, &lun); st != kOk) return st;
        std::snprintf(device, sizeof device, "%s:%u", controller, lun);
    }

    std::int32_t handle = -1;
    if (Status st = DevOpen(device, (flags & kScsiExclusive) ? 1 : 0, &handle); st != kOk)
        return st;
    Status st = DevCommand(handle, command, sense);
    DevClose(handle);
    return st;
}

void InvalidateCache(const char*) {
    // No results are kept yet, so there is nothing to drop.
}
