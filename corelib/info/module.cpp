#include "corelib/info/module.h"

#include "corelib/base/devnames.h"
#include "corelib/base/text.h"
#include "corelib/names.h"
#include "corelib/registry.h"

#include <cstring>

std::int16_t GetModuleNumber(const char* module) {
    if (module == nullptr) return -1;
    ArrayListEntry* list = nullptr;
    std::uint16_t count = 0;
    if (ModuleList(&list, 0, &count) != kOk) return -1;
    for (std::uint16_t i = 0; i < count; ++i)
        if (std::strncmp(list[i].name, module, sizeof list[i].name) == 0)
            return static_cast<std::int16_t>(i);
    return -1;
}

Status ModuleNameStrip(const char* name, char* out) {
    char controller[kDeviceNameSize] = {};
    if (IsModuleBaseName(name)) {
        if (Status st = ToControllerBaseName(name, controller); st != kOk) return st;
    } else {
        CopyField(controller, name);
    }
    return StripDevName(out, controller, 1, 1);
}
