/*
 * Turns a controller's answer to TEST UNIT READY into a yes or no for one particular sense code.
 * The checks of a single controller resolve its names from the module record, then send the
 * command with those names and compare the sense bytes. The checks of a whole module run this for
 * controllers 0 and 1 and drop the statuses, so a controller that cannot be asked counts as not
 * hit. The software check also falls back on comparing firmware generations.
 */
#include "corelib/health/controllerchecks.h"

#include "corelib/base/devnames.h"
#include "corelib/base/scsi.h"
#include "corelib/info/controller.h"
#include "corelib/names.h"
#include "corelib/scsiname.h"
#include "solLib/controllerlist.h"
#include "solLib/naming.h"

#include <cstring>
#include <memory>
#include <new>

namespace {

// Usable, as the command layer needs a controller's path state to send to it.
constexpr std::uint16_t kPathUsable = 0;

Status CheckController(const ComponentRecord* moduleRecord, std::uint16_t index,
                       std::uint8_t asc, std::uint8_t ascq, std::uint32_t* hit) {
    *hit = 0;
    char controller[kDeviceNameSize], system[kDeviceNameSize];
    if (Status st = ControllerGetNames(moduleRecord, index, controller, system); st != kOk)
        return st;
    return ControllerCheckSense(controller, system, asc, ascq, hit);
}

// The second character of a firmware version text ("03.01.02.05": '3'), the generation.
char Generation(const ComponentRecord& controller) {
    return controller.parms.controller.firmwareVersion[1];
}

}  // namespace

Status ControllerGetNames(const ComponentRecord* moduleRecord, std::uint16_t index,
                          char* controllerName, char* systemName) {
    std::memset(controllerName, 0, kDeviceNameSize);
    std::memset(systemName, 0, kDeviceNameSize);
    // The range test comes first, so the shift only sees 0 or 1.
    if (index > 1 || ((moduleRecord->contains.controllers >> index) & 1u) == 0) return kFailure;
    char lettered[kDeviceNameSize] = {};
    if (ModuleAddCtlLetter(moduleRecord->name, static_cast<std::uint8_t>(index), lettered) != kOk)
        return kFailure;
    // An empty name counts as unresolved even when the call succeeds; the field is zeroed again so
    // that no partial name is left.
    if (ToControllerBaseName(lettered, controllerName) != kOk || controllerName[0] == '\0') {
        std::memset(controllerName, 0, kDeviceNameSize);
        return kFailure;
    }
    // On this failure only the device name is cleared; controllerName keeps the name resolved
    // above.
    if (ToSystemName(systemName, controllerName) == nullptr || systemName[0] == '\0') {
        std::memset(systemName, 0, kDeviceNameSize);
        return kFailure;
    }
    return kOk;
}

Status ControllerCheckSense(const char* controllerName, const char* systemName, std::uint8_t asc,
                            std::uint8_t ascq, std::uint32_t* hit) {
    *hit = 0;
    std::uint16_t saved = 0;
    if (Status st = GetControllerState(systemName, &saved); st != kOk) return st;
    // A controller the list marks unusable would not be sent the command at all; the test must
    // reach it whatever its recorded state.
    SetControllerState(systemName, kPathUsable);
    std::uint8_t sense[kSenseLength] = {};
    const Status st = SCSI_TestUnitReady(controllerName, kScsiNoCache, sense);
    // Restored before the result is looked at, so each way out below leaves the recorded state as
    // it was.
    SetControllerState(systemName, saved);
    // In fixed-format sense data byte 12 is the additional sense code and byte 13 its qualifier. A
    // CHECK CONDITION with another pair falls through and is returned as kCheckCondition.
    if (st == kCheckCondition && sense[12] == asc && sense[13] == ascq) {
        *hit = 1;
        return kOk;
    }
    return st;
}

Status ControllerIsRpaMemoryFailed(const ComponentRecord* moduleRecord, std::uint16_t index,
                                   std::uint32_t* hit) {
    return CheckController(moduleRecord, index, kAscRpaMemoryFailed, kAscqRpaMemoryFailed, hit);
}

Status ControllerIsIncompatibleSw(const ComponentRecord* moduleRecord, std::uint16_t index,
                                  std::uint32_t* hit) {
    return CheckController(moduleRecord, index, kAscIncompatibleSoftware,
                           kAscqIncompatibleSoftware, hit);
}

Status ModuleIsRpaMemoryFailed(const ComponentRecord* moduleRecord, std::uint32_t* hitA,
                               std::uint32_t* hitB) {
    ControllerIsRpaMemoryFailed(moduleRecord, 0, hitA);
    ControllerIsRpaMemoryFailed(moduleRecord, 1, hitB);
    return kOk;
}

Status ModuleIsIncompatibleSw(const ComponentRecord* moduleRecord, std::uint32_t* hitA,
                              std::uint32_t* hitB) {
    *hitA = 0;
    *hitB = 0;
    std::unique_ptr<ComponentRecord[]> records(new (std::nothrow) ComponentRecord[2]);
    if (!records) return kNoMemory;
    // Both records are read before either controller is tested, so a failure here leaves both
    // flags at 0.
    for (std::uint16_t index = 0; index < 2; ++index)
        if (ControllerInfo(&records[index], moduleRecord->name, index, 0) != kOk) return kFailure;
    ControllerIsIncompatibleSw(moduleRecord, 0, hitA);
    ControllerIsIncompatibleSw(moduleRecord, 1, hitB);
    // A sense answer outranks the firmware comparison, which is then skipped.
    if (*hitA || *hitB) return kOk;
    const char a = Generation(records[0]), b = Generation(records[1]);
    // The older side is flagged: "02..." in A beside "03..." in B sets hitA. Equal generations, or
    // a pair such as '3' and '4', flag neither.
    if (a == '2' && b == '3') *hitA = 1;
    if (a == '3' && b == '2') *hitB = 1;
    return kOk;
}
