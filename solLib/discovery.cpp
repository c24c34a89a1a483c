#include "solLib/discovery.h"

#include "corelib/devnames.h"
#include "corelib/scsicmd.h"
#include "solLib/devio.h"

#include <cstring>

Status ArrayList(ArrayListEntry** list, std::int32_t, std::uint16_t* count) {
    ControllerListState& s = ControllerList();
    *list = s.DevList.get();
    *count = s.numDevEntries;
    return kOk;
}

Status UpdateArrayList(const char* name, ArrayListEntry** entry) {
    char stripped[kDeviceNameSize] = {};
    if (Status st = StripDeviceName(stripped, name, kStripAll); st != kOk) return st;
    ControllerListState& s = ControllerList();
    std::uint16_t row = 0;
    while (row < s.numDevEntries && std::strcmp(s.DevList[row].name, stripped) != 0) ++row;
    if (stripped[0] == '\0' || row == s.numDevEntries) return kNoSuchEntity;
    if (entry != nullptr) *entry = &s.DevList[row];

    bool lockedLun = false;
    for (std::uint16_t lun = 0; lun < s.maxLUNs; ++lun) {
        char systemName[kSysNameSize];
        if (GenerateSysName(systemName, &s.DevCoords[row], lun) != kOk) break;
        std::int32_t handle = -1;
        const Status open = SysDevOpen(systemName, 0, &handle, &s.DevCoords[row], lun);
        if (open != kOk) {
            lockedLun = lockedLun || open == kLunLocked;
            continue;
        }
        std::uint8_t page[114] = {};
        const Status st = ModeSense(handle, nullptr, page, sizeof page, 0, 0x2C);
        DevClose(handle);
        if (st == kOk) {
            ArrayListEntry& e = s.DevList[row];
            s.ContType[row].state = kControllerUsable;
            e.lunMask = 0;
            e.specialLun = kNoSpecialLun;
            for (int n = 0; n < 64; ++n) {
                const std::uint8_t v = page[48 + n];
                if (v == 1 || v == 3) e.lunMask |= 1u << (n % 32);
                if (v == 3) e.specialLun = static_cast<std::uint8_t>(n);
            }
            return kOk;
        }
        if (st == kDeviceFailure || st == kNoSuchEntity) {
            s.ContType[row].state = kControllerFailed;
            break;
        }
    }
    return lockedLun ? kOk : kDeviceFailure;
}
