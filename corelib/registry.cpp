#include "corelib/registry.h"

#include "corelib/devnames.h"
#include "corelib/masterfile.h"
#include "corelib/text.h"
#include "solLib/discovery.h"
#include "solLib/naming.h"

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

Status BuildModuleList(std::int32_t rescan) {
    std::uint16_t maxControllers = kDefaultMaxControllers;
    GetSysdepParameters(&maxControllers, nullptr, nullptr);
    Status status = AllocateModuleTables(maxControllers);
    if (status != kOk) return status;
    // Without a readable master module file the registry starts empty.
    ReadMasterFile();
    ArrayListEntry* controllers = nullptr;
    std::uint16_t count = 0;
    status = ArrayList(&controllers, rescan, &count);
    if (status != kOk || count == 0) return status;
    MatchControllers(0);
    // Adding the controllers that no module holds, reconciling the modules with their labels
    // and rewriting the master module file are not part of the library yet.
    return kOk;
}

Status MatchControllers(std::int32_t /*add*/) {
    ArrayListEntry* controllers = nullptr;
    std::uint16_t count = 0;
    if (ArrayList(&controllers, 0, &count) != kOk) return kOk;
    for (std::uint16_t c = 0; c < count; ++c) {
        const ArrayListEntry& controller = controllers[c];
        for (std::uint16_t i = 0; i < gState.MasterCount; ++i) {
            MasterModuleEntry& e = gState.MasterList[i];
            const bool isA = std::strncmp(controller.name, e.ctlA.name, kDeviceNameSize) == 0;
            const bool isB = std::strncmp(controller.name, e.ctlB.name, kDeviceNameSize) == 0;
            if (!isA && !isB) continue;
            for (bool slotA : {true, false}) {
                if (slotA ? !isA : !isB) continue;
                ArrayListEntry& slot = slotA ? e.ctlA : e.ctlB;
                slot.lunMask = controller.lunMask;
                slot.specialLun = controller.specialLun;
                slot.release4 = controller.release4;
                ArrayListEntry& local = gState.LocalModuleList[i];
                local.lunMask = e.ctlA.lunMask | e.ctlB.lunMask;
                // A slot holding 255 leaves the other slot's special LUN.
                local.specialLun = static_cast<std::uint8_t>(e.ctlA.specialLun & e.ctlB.specialLun);
                local.release4 = e.ctlA.release4 != 0 || e.ctlB.release4 != 0 ? 1 : 0;
                (slotA ? e.activeA : e.activeB) = 1;
                CheckNetworkName(&controller, slotA ? e.sysNameA : e.sysNameB);
            }
        }
    }
    return kOk;
}

void CheckNetworkName(const ArrayListEntry* controller, char* field) {
    char systemName[kSysNameSize + 8] = {};
    if (ToSystemName(systemName, controller->name) != nullptr)
        CopyField(field, sizeof(MasterModuleEntry::sysNameA), systemName);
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
