#include "solLib/naming.h"

#include "corelib/devnames.h"
#include "corelib/lunlock.h"
#include "corelib/names.h"
#include "corelib/params.h"
#include "corelib/text.h"
#include "solLib/controllerlist.h"
#include "standin/seam/os.h"

#include <sys/stat.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

bool SameName(const char* a, const char* b) { return std::strncmp(a, b, kDeviceNameSize) == 0; }

bool InMask(std::uint32_t mask, std::uint16_t lun) { return (mask >> (lun % 32)) & 1u; }

// A LUN can carry this process's commands when this process holds its lock, or no other process
// holds it exclusively (transient locks are waited for when the device is used).
bool IsLunUsable(const char* controller, std::uint16_t lun, Status* lastStatus) {
    std::uint32_t kind = kLunLockNone;
    const Status status = IsLunLocked(controller, lun, &kind);
    *lastStatus = status;
    return status == kLunLockHeld || (status == kOk && kind != kLunLockExclusive);
}

bool NodeExists(const ControllerCoords& coords, std::uint16_t lun) {
    char directory[256];
    std::uint16_t length = 0;
    DeviceDirectory(directory, sizeof directory, &length);
    char systemName[kSysNameSize];
    if (GenerateSysName(systemName, &coords, lun) != kOk) return false;
    struct stat st {};
    return os::Stat(std::string(directory) + systemName, &st) == 0;
}

}  // namespace

char* ToSystemName(char* out, const char* controllerName) {
    if (out == nullptr || controllerName == nullptr) return nullptr;
    char name[kDeviceNameSize];
    CopyField(name, controllerName);

    bool lunGiven = false;
    int lun = 0;
    if (char* colon = std::strrchr(name, ':'); colon != nullptr) {
        long long value = 0;
        const char* end = ScanDecimal(colon + 1, INT32_MIN, INT32_MAX, &value);
        if (end == nullptr || !OnlyBlanksFollow(end)) return nullptr;
        lun = static_cast<int>(value);
        lunGiven = true;
        *colon = '\0';
    }

    const ControllerListState& s = ControllerList();
    for (std::uint16_t row = 0; row < s.numDevEntries; ++row) {
        if (!SameName(s.DevList[row].name, name)) continue;
        std::uint16_t chosen = 0;
        if (lunGiven) {
            chosen = static_cast<std::uint16_t>(lun);
        } else {
            for (std::uint16_t l = 0; l < s.maxLUNs; ++l) {
                if (InMask(s.DevList[row].lunMask, l)) {
                    chosen = l;
                    break;
                }
            }
        }
        char systemName[kSysNameSize];
        if (GenerateSysName(systemName, &s.DevCoords[row], chosen) != kOk) return nullptr;
        systemName[std::strlen(systemName) - 2] = '\0';  // the caller appends the slice
        std::memcpy(out, systemName, std::strlen(systemName) + 1);
        return out;
    }
    return nullptr;
}

Status ReturnFirstAvailableLUN(const char* controllerName, std::uint16_t* lun) {
    char name[kDeviceNameSize];
    Status status = StripDevName(name, controllerName, 1, 1);
    if (status != kOk) return status;

    const ControllerListState& s = ControllerList();
    Status lastStatus = kOk;
    int lastRow = -1;
    for (std::uint16_t row = 0; row < s.numDevEntries; ++row) {
        const ArrayListEntry& entry = s.DevList[row];
        if (!SameName(entry.name, name)) continue;
        lastRow = row;
        for (std::uint16_t l = 0; l < s.maxLUNs; ++l) {
            if (InMask(entry.lunMask, l) && l != entry.specialLun &&
                IsLunUsable(name, l, &lastStatus)) {
                *lun = l;
                return kOk;
            }
        }
    }
    if (lastRow < 0) return kNoSuchEntity;

    // A LUN outside the mask can carry commands to the controller when its node exists.
    const ArrayListEntry& entry = s.DevList[lastRow];
    for (std::uint16_t l = 0; l < s.maxLUNs; ++l) {
        if (l != entry.specialLun && IsLunUsable(name, l, &lastStatus) &&
            NodeExists(s.DevCoords[lastRow], l)) {
            *lun = l;
            return kOk;
        }
    }
    return lastStatus != kOk ? lastStatus : kLunLocked;
}

int DevSpecifiesLUN(const char* name, std::uint16_t* lun) {
    const char* colon = std::strrchr(name, ':');
    if (colon == nullptr) {
        *lun = 0xFFFF;
        return 0;
    }
    std::uint32_t value = 0;
    for (const char* p = colon + 1; std::isdigit(static_cast<unsigned char>(*p)); ++p)
        value = (value * 10 + static_cast<std::uint32_t>(*p - '0')) & 0xFFFF;
    *lun = static_cast<std::uint16_t>(value);
    return 1;
}

int GetAltDevNameAndCoords(const char* name, std::uint16_t lun, char* altName,
                           ControllerCoords* altCoords) {
    char module[kDeviceNameSize] = {};
    if (IsModuleBaseName(name)) {
        if (StripDeviceName(module, name, kStripAll) != kOk) return 0;
    } else if (ToModuleName(name, module) != kOk) {
        return 0;
    }
    std::uint32_t activeA = 0, activeB = 0, independent = 0;
    char systemA[256] = {}, systemB[256] = {};
    if (GetModuleAttributes(module, &activeA, &activeB, &independent, nullptr, systemA,
                            systemB) != kOk)
        return 0;
    if (systemA[0] == '\0' || systemB[0] == '\0' || activeA == 0 || activeB == 0) return 0;

    char bare[kDeviceNameSize];
    char own[kSysNameSize + 8] = {};
    if (StripDevName(bare, name, 0, 1) != kOk || ToSystemName(own, bare) == nullptr ||
        own[0] == '\0')
        return 0;
    std::string ownName = own, nameA = systemA, nameB = systemB;
    for (std::string* n : {&ownName, &nameA, &nameB})
        if (n->find('s') == std::string::npos) *n += "s0";

    // Controller A is the device when it lies on the same adapter and target: its LUN digits
    // change whenever LUN ownership moves, its path does not.
    ControllerCoords ownCoords, coordsA;
    std::uint16_t ownLun = 0, lunA = 0;
    const bool isA = DecodeSysName(&ownCoords, &ownLun, ownName.c_str()) == kOk &&
                             DecodeSysName(&coordsA, &lunA, nameA.c_str()) == kOk
                         ? AreCoordsIdentical(&ownCoords, &coordsA) == 1
                         : ownName == nameA;
    std::string alternate;
    if (!isA && activeA == 1) alternate = nameA;
    else if (isA && activeB == 1) alternate = nameB;
    if (alternate.empty()) return 0;

    std::uint16_t altLun = 0;
    if (DecodeSysName(altCoords, &altLun, alternate.c_str()) != kOk) return 0;
    if (altLun != lun) {
        char generated[kSysNameSize];
        if (GenerateSysName(generated, altCoords, lun) != kOk) return 0;
        alternate = generated;
    }
    CopyField(altName, kSysNameSize, alternate);
    return 1;
}

std::uint16_t ToLunNumber(const char* name) {
    std::uint16_t lun = 0;
    return DevSpecifiesLUN(name, &lun) == 1 ? lun : 0;
}
