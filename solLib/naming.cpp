#include "solLib/naming.h"

#include "corelib/devnames.h"
#include "corelib/lunlock.h"
#include "corelib/params.h"
#include "corelib/text.h"
#include "solLib/controllerlist.h"
#include "standin/seam/os.h"

#include <sys/stat.h>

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
