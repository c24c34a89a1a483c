#include "corelib/modelswitch.h"

#include "corelib/download/acceptance.h"
#include "corelib/download/firmware.h"
#include "corelib/capabilities.h"
#include "corelib/base/vpd.h"
#include "corelib/events.h"
#include "corelib/info/reconstruction.h"
#include "corelib/health/healthcheck.h"
#include "corelib/identify/identify.h"
#include "corelib/lunops/lunops.h"
#include "corelib/pair/quiesce.h"
#include "corelib/planning/planning.h"
#include "corelib/scsiname.h"
#include "solLib/output.h"

#include <algorithm>
#include <cstring>
#include <iterator>

RaidSwitchRow RaidSwitch[2] = {};
ContModelCheck ContModelSwitch[kContModelChecks] = {};

namespace {

constexpr int kPageControllerInfo = 0xC0;

// The row both families share; the P family differs only in the identify slots 5 to 8.
RaidSwitchRow CommonRow() {
    RaidSwitchRow row{};
    row.characteristics = T7_Characteristics;
    row.validDrives = T7_ValidDrives;
    row.healthCheck = T7_HealthCheck;
    row.tunableLunParms = T7_TunableLunParms;
    row.getReconstructionTable = T7_GetReconstructionTable;
    row.pingIndividualDrives = T7_PingIndividualDrives;
    row.lunIdentify = T7_LunIdentify;
    row.groupIdentify = T7_GroupIdentify;
    row.moduleIdentify = T7_ModuleIdentify;
    row.reconstructProgress = T7_ReconstructProgress;
    row.downloadSoftware = T7_DownloadSoftware;
    row.resetToBaseConfig = T7_ResetToBaseConfig;
    row.lunDefaults = T7_LunDefaults;
    return row;
}

}  // namespace

void ResetModelSwitchState() {
    RaidSwitch[0] = RaidSwitchRow{};
    RaidSwitch[1] = RaidSwitchRow{};
    for (auto& check : ContModelSwitch) check = nullptr;
}

void SetVirtualServices() {
    // Row 1 (every controller but the P family) commands the drives to identify them; row 0 (the
    // P family) uses the enclosure services' identify bits.
    RaidSwitch[kRowOther] = CommonRow();
    RaidSwitch[kRowPFamily] = CommonRow();
    RaidSwitch[kRowPFamily].pingIndividualDrives = T8_PingIndividualDrives;
    RaidSwitch[kRowPFamily].lunIdentify = T8_LunIdentify;
    RaidSwitch[kRowPFamily].groupIdentify = T8_GroupIdentify;
    RaidSwitch[kRowPFamily].moduleIdentify = T8_ModuleIdentify;
    // One download acceptance check per model number of NameToModel.
    static constexpr ContModelCheck kChecks[kContModelChecks] = {
        Default_ContModelAcceptsDownload,      T7_ModelK512_ContModelAcceptsDownload,
        T7_ModelK514_ContModelAcceptsDownload, T7_ModelK516_ContModelAcceptsDownload,
        T7_ModelK538_ContModelAcceptsDownload, T7_ModelK240_ContModelAcceptsDownload,
        T7_ModelKR83_ContModelAcceptsDownload, T7_ModelKR8X_ContModelAcceptsDownload,
    };
    std::copy(std::begin(kChecks), std::end(kChecks), ContModelSwitch);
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
    for (const auto& m : kModels)
        if (std::memcmp(code, m.code, m.length) == 0) return m.number;
    return 0;
}
