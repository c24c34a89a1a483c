#include "corelib/registry.h"

#include "corelib/devnames.h"

#include <cstring>
#include <new>

namespace {

RegistryState gState;

}  // namespace

RegistryState& Registry() { return gState; }

void ResetRegistryState() { gState = RegistryState{}; }

Status ModuleList(ArrayListEntry** list, std::int32_t rebuild, std::uint16_t* count) {
    if (!gState.MasterList || rebuild == 1) {
        Status status = BuildModuleList(rebuild);
        if (status != kOk) return status;
    }
    *list = gState.LocalModuleList.get();
    *count = gState.MasterCount;
    return kOk;
}

Status BuildModuleList(std::int32_t /*rescan*/) {
    std::uint16_t maxControllers = kDefaultMaxControllers;
    GetSysdepParameters(&maxControllers, nullptr, nullptr);
    Status status = AllocateModuleTables(maxControllers);
    if (status != kOk) return status;
    // Loading the master module file and matching the controllers found on the host are not
    // part of the library yet: the registry starts empty.
    return kOk;
}

Status AllocateModuleTables(std::uint16_t n) {
    if (gState.MasterList && n > gState.TableSize) {
        gState.MasterList.reset();
        gState.LocalModuleList.reset();
        gState.TableSize = 0;
    }
    if (!gState.MasterList) {
        gState.MasterList.reset(new (std::nothrow) MasterModuleEntry[n]);
        gState.LocalModuleList.reset(new (std::nothrow) ArrayListEntry[n]);
        if (!gState.MasterList || !gState.LocalModuleList) {
            gState.MasterList.reset();
            gState.LocalModuleList.reset();
            gState.TableSize = 0;
            gState.MasterCount = 0;
            return kNoMemory;
        }
        gState.TableSize = n;
    }
    // Emptied entries: zero bytes, and no special LUN in the module and its two slots.
    for (std::uint16_t i = 0; i < gState.TableSize; ++i) {
        gState.MasterList[i] = MasterModuleEntry{};
        gState.LocalModuleList[i] = ArrayListEntry{};
    }
    gState.MasterCount = 0;
    return kOk;
}

Status UpdateModuleList(const char* name, ArrayListEntry** out) {
    if (!gState.MasterList) {
        Status status = BuildModuleList(0);
        if (status != kOk) return status;
    }
    char base[kDeviceNameSize];
    if (name == nullptr || StripDeviceName(base, name, kStripAll) != kOk) return kNoSuchEntity;
    for (std::uint16_t i = 0; i < gState.MasterCount; ++i) {
        const MasterModuleEntry& e = gState.MasterList[i];
        if (std::strncmp(e.moduleName, base, kDeviceNameSize) == 0 ||
            (base[0] != '\0' && (std::strncmp(e.ctlA.name, base, kDeviceNameSize) == 0 ||
                                 std::strncmp(e.ctlB.name, base, kDeviceNameSize) == 0))) {
            // Rereading the module's LUN masks, label and file entry comes with the registry
            // build; until then the entry is handed out as it stands.
            if (out != nullptr) *out = &gState.LocalModuleList[i];
            return kOk;
        }
    }
    return kNoSuchEntity;
}
