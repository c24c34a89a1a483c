#include "corelib/info/drive.h"

#include "corelib/base/devnames.h"
#include "corelib/base/text.h"
#include "corelib/cmdcache.h"
#include "corelib/events.h"
#include "corelib/info/groups.h"
#include "corelib/info/module.h"
#include "corelib/names.h"
#include "corelib/registry.h"
#include "corelib/scsiname.h"
#include "solLib/discovery.h"
#include "solLib/output.h"
#include "standin/seam/os.h"

#include <cstdio>

namespace {

constexpr int kRefreshRetries = 15;
constexpr unsigned kRefreshPauseSeconds = 3;

struct DriveStateRow {
    std::uint32_t code;
    int message;
    const char* text;
};

// The drive state code and text of a state byte: by its class (low nibble) and, for some classes,
// the whole byte.
DriveStateRow DecodeDriveState(std::uint8_t s) {
    switch (s & 0x0F) {
        case 0:
        case 2:
        case 5:
            return {kDriveOptimal, 1696, "Optimal"};
        case 1:
            return {kDriveUnresponsive, 1712, "Unresponsive"};
        case 3: {
            std::uint32_t code = 1;
            if (s == 0x13 || s == 0x23 || s == 0x33 || s == 0x43 || s == 0x53) code = 1 + (s >> 4);
            return {code, 1697, "Failed"};
        }
        case 4:
        case 8:
            return {kDriveReplaced, 1704, "Replaced"};
        case 6: {
            std::uint32_t code = 9;
            if (s == 0x16) code = 10;
            if (s == 0x26) code = 11;
            if (s == 0x56) code = 12;
            if (s == 0x66) code = 13;
            return {code, 1705, "Mismatch"};
        }
        case 9:
            return {14, 1710, "Wrong Drive"};
        case 11:
            if (s == 0x1B) return {18, 2433, "Uncertified"};
            return {17, 1713, "Offline"};
        default:
            return {19, 1714, "Unknown"};
    }
}

}  // namespace

Status SetDriveState(const char* /*module*/, ComponentRecord* record, std::uint16_t statusByte) {
    const DriveStateRow row = DecodeDriveState(static_cast<std::uint8_t>(statusByte));
    record->state = row.code;
    CopyField(record->stateText, CatalogText(row.message, row.text));
    return kOk;
}

Status DriveInfo(ComponentRecord* record, const char* module, std::uint16_t location,
                 int /*detail*/) {
    char name[kDeviceNameSize] = {};
    if (IsModuleBaseName(module)) {
        if (Status st = StripDevName(name, module, 1, 1); st != kOk) return st;
    } else if (Status st = ToModuleName(module, name); st != kOk) {
        return st;
    }
    ArrayListEntry* modules = nullptr;
    std::uint16_t moduleCount = 0;
    if (Status st = ModuleList(&modules, 0, &moduleCount); st != kOk) return st;
    ArrayListEntry* controllers = nullptr;
    std::uint16_t controllerCount = 0;
    if (Status st = ArrayList(&controllers, 0, &controllerCount); st != kOk) return st;
    const std::int16_t position = GetModuleNumber(name);
    if (position < 0) return kNoSuchEntity;

    std::uint16_t present[kDriveSetWords] = {};
    if (Status st = GetDriveList(name, present, kDrivesKnown, nullptr); st != kOk) return st;
    const unsigned id = location / 16, channel = location % 16;
    if (channel == 0 || id > 15 || ((present[id] >> channel) & 1u) == 0) return kNoSuchEntity;

    ClearComponentRecord(record);
    record->kind = kKindDrive;
    std::snprintf(record->location, sizeof record->location, "[%u,%u]", channel, id);
    record->number = location;
    SetBitsInSet(record->belongsTo.modules, 1, 1, static_cast<std::uint16_t>(position));

    std::uint8_t data[kDriveStatePageLength] = {};
    std::uint8_t sense[kSenseLength] = {};
    if (Status st = SCSI_ModeSense(name, 0, sense, data, sizeof data, 0, kDriveStatePage);
        st != kOk) {
        LogIoError("SCSI_ModeSense", name, 0, st, sense);
        return st;
    }
    return SetDriveState(name, record, data[DriveStateOffset(channel, id)]);
}

Status DriveRefresh(const char* module, std::uint16_t location, ComponentRecord* record) {
    if (record == nullptr) return kFailure;
    InvalidateCache(module);
    Status st = DriveInfo(record, module, location, 1);
    for (int tries = 0; st == kModeSenseHeaderOnly && tries < kRefreshRetries; ++tries) {
        os::Sleep(kRefreshPauseSeconds);
        st = DriveInfo(record, module, location, 1);
    }
    return st;
}
