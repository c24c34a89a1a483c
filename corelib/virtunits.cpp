#include "corelib/virtunits.h"

#include "corelib/base/devnames.h"
#include "corelib/names.h"
#include "corelib/base/text.h"
#include "solLib/controllerlist.h"
#include "solLib/discovery.h"
#include "solLib/naming.h"

#include <cstring>
#include <string>

std::int16_t FindControllerIndex(const char* name) {
    char stripped[kDeviceNameSize];
    if (StripDevName(stripped, name, 0, 1) != kOk) return -1;
    char controller[kDeviceNameSize];
    if (IsModuleBaseName(stripped)) {
        if (ToControllerBaseName(stripped, controller) != kOk) return -1;
    } else {
        CopyField(controller, stripped);
    }
    char systemName[kSysNameSize + 8];
    if (ToSystemName(systemName, controller) == nullptr) return -1;
    std::uint16_t state = kControllerUsable;
    if (GetControllerState(systemName, &state) != kOk || state != kControllerUsable) return -1;
    ArrayListEntry* list = nullptr;
    std::uint16_t count = 0;
    if (ArrayList(&list, 0, &count) != kOk) return -1;
    for (std::uint16_t row = 0; row < count; ++row)
        if (SameDeviceName(list[row].name, controller))
            return static_cast<std::int16_t>(row);
    return -1;
}

Status FindControllerIndexes(const char* module, std::uint16_t* a, std::uint16_t* b) {
    char stripped[kDeviceNameSize];
    if (Status st = StripDevName(stripped, module, 1, 1); st != kOk) return st;
    char resolved[kDeviceNameSize] = {};
    const std::string base = stripped;
    if (Status st = ToControllerBaseName((base + ".a").c_str(), resolved); st != kOk) return st;
    *a = resolved[0] != '\0' ? static_cast<std::uint16_t>(FindControllerIndex(resolved))
                             : kNoControllerRow;
    if (ToControllerBaseName((base + ".b").c_str(), resolved) != kOk) resolved[0] = '\0';
    *b = resolved[0] != '\0' ? static_cast<std::uint16_t>(FindControllerIndex(resolved))
                             : kNoControllerRow;
    return kOk;
}
