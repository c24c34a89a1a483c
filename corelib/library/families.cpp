#include "corelib/library/families.h"

#include "corelib/capabilities.h"
#include "corelib/download/acceptance.h"
#include "corelib/download/firmware.h"
#include "corelib/health/healthcheck.h"
#include "corelib/identify/identify.h"
#include "corelib/info/reconstruction.h"
#include "corelib/lunops/lunops.h"
#include "corelib/modelswitch.h"
#include "corelib/pair/quiesce.h"
#include "corelib/planning/planning.h"

#include <algorithm>
#include <iterator>

namespace {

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
