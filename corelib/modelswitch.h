// Model-family dispatch: the operations that differ between controller model families are
// reached through RaidSwitch, one row per family, chosen per call from the model code at byte 154
// of the addressed controller's vital product data page 0xC0. ContModelSwitch holds one firmware
// acceptance check per controller model. The areas' operations are placed in both tables by
// SetVirtualServices (corelib/library/families.h), which stands above every area.
#pragma once

#include "corelib/base/status.h"

#include <cstdint>

// Records of the dispatched operations; each is defined by the area that fills it.
struct Characteristics;
struct LunDefinition;
struct HcrEntry;
struct ReconstructionTable;

// The identify operations' stop callback: a return of 1 ends the identify.
using IdentifyStopCallback = std::int32_t (*)();
// Firmware download progress: percentage 0-100 and controller index (0 = A, 1 = B).
using DownloadProgressCallback = void (*)(std::uint16_t percent, std::uint16_t controller);

// One row of RaidSwitch: the thirteen slots in their order.
struct RaidSwitchRow {
    Status (*characteristics)(const char* device, Characteristics* out);                    // 0
    Status (*validDrives)(const char* module, LunDefinition* proposed, std::uint32_t* valid,
                          std::uint16_t* reason);                                           // 1
    Status (*healthCheck)(const char* module, std::uint16_t* count, HcrEntry* records);      // 2
    Status (*tunableLunParms)(const char* device, LunDefinition* tunable);                  // 3
    Status (*getReconstructionTable)(const char* device, ReconstructionTable* out);         // 4
    Status (*pingIndividualDrives)(const char* module, std::uint16_t* driveSet,
                                   IdentifyStopCallback stop);                               // 5
    Status (*lunIdentify)(const char* module, std::uint16_t lun, IdentifyStopCallback stop);  // 6
    Status (*groupIdentify)(const char* module, std::uint16_t group,
                            IdentifyStopCallback stop);                                      // 7
    Status (*moduleIdentify)(const char* module, IdentifyStopCallback stop);                 // 8
    Status (*reconstructProgress)(const char* module, std::uint32_t* luns,
                                  std::uint16_t* progress);                                 // 9
    Status (*downloadSoftware)(const char* module, const char* file, std::uint32_t mode,
                               DownloadProgressCallback progress);                                // 10
    Status (*resetToBaseConfig)(const char* module);                                        // 11
    Status (*lunDefaults)(const char* device, std::uint16_t raidLevel, std::uint32_t unused,
                          LunDefinition* out);                                              // 12
};

// Row 0 serves the P family (model codes beginning with "P"), row 1 every other controller.
inline constexpr std::uint32_t kRowPFamily = 0;
inline constexpr std::uint32_t kRowOther = 1;
extern RaidSwitchRow RaidSwitch[2];

// A firmware download acceptance check: kOk accepted, kDestructiveDowngrade destructive downgrade,
// kFirmwareNotAccepted not accepted, kFirmwareAcceptedWithWarning accepted with a warning.
using ContModelCheck = Status (*)(const char* module, const char* file, std::int32_t selection,
                                  std::int32_t mode, std::int32_t controllerMask);
inline constexpr int kContModelChecks = 8;
extern ContModelCheck ContModelSwitch[kContModelChecks];

// The RaidSwitch row of the controller a device or module name addresses. Never fails: a
// controller that does not answer is reported and served by row 1.
std::uint32_t NameToType(const char* name);
// The model number 0-8 of the addressed controller (0 for any other code or no answer).
std::int32_t NameToModel(const char* name);

// The slot `member` of the row that serves the controller `name` addresses, in `*slot`: kOk, or
// kFailure while the table is still empty (a program that calls the library before its start-up).
// Every dispatch of the library goes through here, so such a program gets a status, not a call
// through an empty slot.
template <typename Slot>
Status FamilySlot(const char* name, Slot RaidSwitchRow::*member, Slot* slot) {
    *slot = RaidSwitch[NameToType(name)].*member;
    return *slot != nullptr ? kOk : kFailure;
}

// Calls the slot `member` of the row that serves `name` with `args`: the slot's status, or
// kFailure while the table is empty.
template <typename Slot, typename... Args>
Status CallFamilySlot(const char* name, Slot RaidSwitchRow::*member, Args... args) {
    Slot slot = nullptr;
    if (Status st = FamilySlot(name, member, &slot); st != kOk) return st;
    return slot(args...);
}

// Empties both tables (a new process's state).
void ResetModelSwitchState();
