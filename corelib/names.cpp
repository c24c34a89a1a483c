#include "corelib/names.h"

#include "corelib/devnames.h"
#include "corelib/registry.h"
#include "corelib/scsicmd.h"
#include "corelib/text.h"
#include "solLib/controllerlist.h"
#include "solLib/naming.h"

#include <cstring>
#include <string>

namespace {

bool SameName(const char* a, const char* b) { return std::strncmp(a, b, kDeviceNameSize) == 0; }

// Reads the decimal number at p; false when none stands there.
bool ReadNumber(const char* p, int* value) {
    long long v = 0;
    if (ScanDecimal(p, INT32_MIN, INT32_MAX, &v) == nullptr) return false;
    *value = static_cast<int>(v);
    return true;
}

// The own mode of a controller (redundant-controller page 0x2C, data byte 43).
Status ReadOwnMode(const char* controller, std::uint8_t* mode) {
    std::uint8_t page[114] = {};
    std::uint8_t sense[kSenseLength] = {};
    Status status = SCSI_ModeSense(controller, 0, sense, page, sizeof page, 0, 0x2C);
    if (status == kOk) *mode = page[43];
    return status;
}

// A controller slot counts as usable when it is named, active, has a device name and has not
// failed. A failing state lookup is passed up.
Status IsSlotUsable(const ArrayListEntry& slot, std::int16_t active, bool* usable) {
    *usable = false;
    if (slot.name[0] == '\0' || active != 1) return kOk;
    char systemName[kSysNameSize];
    if (ToSystemName(systemName, slot.name) == nullptr) return kOk;
    std::uint16_t state = kControllerUsable;
    Status status = GetControllerState(systemName, &state);
    if (status != kOk) return status;
    *usable = state != kControllerFailed;
    return kOk;
}

// The controller a bare module name stands for: the usable one, or when both are, the active
// one as controller A reports it.
Status ChooseUsableController(const MasterModuleEntry& e, std::string* out) {
    bool usableA = false;
    bool usableB = false;
    Status status = IsSlotUsable(e.ctlA, e.activeA, &usableA);
    if (status != kOk) return status;
    status = IsSlotUsable(e.ctlB, e.activeB, &usableB);
    if (status != kOk) return status;
    if (usableA && usableB) {
        std::uint8_t mode = 0;
        if (ReadOwnMode(e.ctlA.name, &mode) != kOk) {
            status = ReadOwnMode(e.ctlB.name, &mode);
            if (status != kOk) return status;
            *out = e.ctlB.name;
            return kOk;
        }
        *out = mode == 1 || mode == 2 ? e.ctlA.name : e.ctlB.name;
        return kOk;
    }
    if (usableA) *out = e.ctlA.name;
    else if (usableB) *out = e.ctlB.name;
    else return kNoSuchEntity;
    return kOk;
}

}  // namespace

int IsModuleBaseName(const char* name) {
    ArrayListEntry* list = nullptr;
    std::uint16_t count = 0;
    if (name == nullptr || ModuleList(&list, 0, &count) != kOk) return 0;
    char base[kDeviceNameSize];
    if (StripDeviceName(base, name, kStripAll) != kOk) return 0;
    for (std::uint16_t i = 0; i < count; ++i)
        if (SameName(list[i].name, base)) return 1;
    return 0;
}

int IsControllerBaseName(const char* name) {
    if (name == nullptr || IsModuleBaseName(name)) return 0;
    char base[kDeviceNameSize];
    if (StripDeviceName(base, name, kStripAll) != kOk) return 0;
    // An empty slot of a single-controller module must not make the empty name a controller's.
    if (base[0] == '\0') return 0;
    const RegistryState& r = Registry();
    for (std::uint16_t i = 0; i < r.MasterCount; ++i) {
        if (SameName(r.MasterList[i].ctlA.name, base) || SameName(r.MasterList[i].ctlB.name, base))
            return 1;
    }
    return 0;
}

Status ToControllerBaseName(const char* name, char* out) {
    ArrayListEntry* list = nullptr;
    std::uint16_t count = 0;
    Status status = ModuleList(&list, 0, &count);
    if (status != kOk) return status;

    std::string module = name;
    bool lunGiven = false, letterGiven = false, driveGiven = false;
    int lun = 0, drive = 0;
    char letter = '\0';
    if (auto colon = module.find(':'); colon != std::string::npos) {
        lunGiven = ReadNumber(module.c_str() + colon + 1, &lun);
        module.erase(colon);
    }
    if (auto dot = module.find('.'); dot != std::string::npos) {
        letterGiven = true;
        letter = dot + 1 < module.size() ? module[dot + 1] : '\0';
        module.erase(dot);
    }
    if (auto percent = module.find('%'); percent != std::string::npos) {
        driveGiven = ReadNumber(module.c_str() + percent + 1, &drive);
        module.erase(percent);
    }

    std::string controller;
    const RegistryState& r = Registry();
    for (std::uint16_t i = 0; i < r.MasterCount; ++i) {
        const MasterModuleEntry& e = r.MasterList[i];
        if (module != e.moduleName) continue;
        if (letterGiven && (letter == 'a' || letter == 'A')) {
            if (e.ctlA.name[0] == '\0') return kNoSuchEntity;
            controller = e.ctlA.name;
        } else if (letterGiven && (letter == 'b' || letter == 'B')) {
            if (e.ctlB.name[0] == '\0') return kNoSuchEntity;
            controller = e.ctlB.name;
        } else if (lunGiven) {
            const std::uint32_t bit = lun >= 0 && lun < 32 ? 1u << lun : 0;
            controller = (e.ctlB.lunMask & bit) != 0 ? e.ctlB.name : e.ctlA.name;
        } else {
            status = ChooseUsableController(e, &controller);
            if (status != kOk) return status;
        }
    }
    if (lunGiven) controller += ":" + std::to_string(lun);
    if (driveGiven) controller += "%" + std::to_string(drive);
    CopyField(out, kDeviceNameSize, controller);
    return kOk;
}

Status ToModuleAndController(const char* name, char* module, char* controller) {
    if (IsModuleBaseName(name)) {
        if (Status st = StripDeviceName(module, name, kStripAll); st != kOk) return st;
        char resolved[kDeviceNameSize] = {};
        if (Status st = ToControllerBaseName(name, resolved); st != kOk) return st;
        return StripDeviceName(controller, resolved, kStripAll);
    }
    if (Status st = StripDeviceName(controller, name, kStripAll); st != kOk) return st;
    return ToModuleName(name, module);
}

Status ToModuleName(const char* name, char* module) {
    module[0] = '\0';
    ArrayListEntry* list = nullptr;
    std::uint16_t count = 0;
    if (name == nullptr || ModuleList(&list, 0, &count) != kOk) return kNoSuchEntity;
    char base[kDeviceNameSize];
    if (StripDeviceName(base, name, kStripAll) != kOk || base[0] == '\0') return kNoSuchEntity;
    const RegistryState& r = Registry();
    for (std::uint16_t i = 0; i < r.MasterCount; ++i) {
        const MasterModuleEntry& e = r.MasterList[i];
        if (SameName(e.ctlA.name, base) || SameName(e.ctlB.name, base)) {
            CopyField(module, kDeviceNameSize, e.moduleName);
            return kOk;
        }
    }
    return kNoSuchEntity;
}

Status GetModuleAttributes(const char* module, std::uint32_t* activeA, std::uint32_t* activeB,
                           std::uint32_t* independent, char* comment, char* deviceA,
                           char* deviceB) {
    const RegistryState& r = Registry();
    for (std::uint16_t i = 0; i < r.MasterCount; ++i) {
        const MasterModuleEntry& e = r.MasterList[i];
        if (std::strcmp(e.moduleName, module) != 0) continue;
        *activeA = static_cast<std::uint32_t>(e.activeA);
        *activeB = static_cast<std::uint32_t>(e.activeB);
        *independent = e.indCtlFlag;
        if (comment != nullptr) CopyField(comment, sizeof e.comment, e.comment);
        if (deviceA != nullptr) CopyField(deviceA, sizeof e.sysNameA, e.sysNameA);
        if (deviceB != nullptr) CopyField(deviceB, sizeof e.sysNameB, e.sysNameB);
        return kOk;
    }
    return kFailure;
}
