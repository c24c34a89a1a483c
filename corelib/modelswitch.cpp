/*
 * Tells controller models apart by the model code in their product data page and holds the two
 * tables that dispatch on the answer. NameToType yields a row of RaidSwitch and NameToModel a
 * model number; the table slots stay null until start-up fills them.
 */
#include "corelib/modelswitch.h"

#include "corelib/base/vpd.h"
#include "corelib/events.h"
#include "corelib/scsiname.h"

#include <cstring>

RaidSwitchRow RaidSwitch[2] = {};
ContModelCheck ContModelSwitch[kContModelChecks] = {};

namespace {

constexpr int kPageControllerInfo = 0xC0;

}  // namespace

void ResetModelSwitchState() {
    RaidSwitch[0] = RaidSwitchRow{};
    RaidSwitch[1] = RaidSwitchRow{};
    for (auto& check : ContModelSwitch) check = nullptr;
}

std::uint32_t NameToType(const char* name) {
    std::uint8_t sense[kSenseLength] = {};
    std::uint8_t page[kC0Length] = {};
    Status st = SCSI_Inquiry(name, 0, sense, page, kC0Length, 1, kPageControllerInfo);
    if (st != kOk) {
        LogIoError("SCSI_Inquiry", name, 0xFFFF, st, sense);
        return kRowOther;
    }
    return page[kModelCodeOffset] == 'P' ? kRowPFamily : kRowOther;
}

std::int32_t NameToModel(const char* name) {
    std::uint8_t sense[kSenseLength] = {};
    std::uint8_t page[kC0Length] = {};
    // A failed inquiry ends here as 0 without a log entry, unlike in NameToType, so callers cannot
    // tell it from an unlisted code.
    if (SCSI_Inquiry(name, kScsiNoCache, sense, page, kC0Length, 1, kPageControllerInfo) != kOk)
        return 0;
    const char* code = reinterpret_cast<const char*>(page + kModelCodeOffset);
    struct Model {
        const char* code;
        std::size_t length;
        std::int32_t number;
    };
    // "KR83" stands before the three-character "KR8" so that it keeps its own number.
    static constexpr Model kModels[] = {
        {"K512", 4, 1}, {"K514", 4, 2}, {"K516", 4, 3}, {"K538", 4, 4}, {"K240", 4, 5},
        {"KR83", 4, 6}, {"KR8", 3, 7},  {"T457", 4, 8},
    };
    // The first matching prefix wins: "KR83" gives 6, while "KR85" fails that entry and gives 7
    // through "KR8".
    for (const auto& m : kModels)
        if (std::memcmp(code, m.code, m.length) == 0) return m.number;
    return 0;
}
