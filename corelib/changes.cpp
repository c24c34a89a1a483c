#include "corelib/changes.h"

#include "corelib/devnames.h"
#include "corelib/names.h"

Status ConfigChangeOnModule(const char* name) {
    char module[kDeviceNameSize] = {};
    if (IsModuleBaseName(name)) return StripDeviceName(module, name, kStripAll);
    return ToModuleName(name, module);
}

Status SignalModuleNameChange(const char*) { return kOk; }
