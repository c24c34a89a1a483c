// The shared ground of the maintenance operations: securing every LUN of a module against other
// processes (an exclusive open of each LUN plus an exclusive LUN lock), the force-quiescence
// option of a controller, the write cache of a module's LUNs switched off and back on around a
// maintenance operation, two checks made before one, and the reset of a module to its base
// configuration, which deletes every LUN and drive group by writing "CLEAR" into the
// redundant-controller page.
#pragma once

#include "corelib/base/status.h"
#include "solLib/controllerlist.h"

#include <array>
#include <cstdint>

// Seconds a controller needs after a reset to base configuration before it answers as reset.
inline constexpr unsigned kResetSettleSeconds = 60;

// The module whose maintenance operation runs (its name and LUN mask as found when it was
// validated; a later rebuild of the module list does not change it) and the LUNs whose write
// cache SaveWCEstate switched off.
struct MaintenanceState {
    bool moduleSet = false;
    ArrayListEntry pMlist;
    std::array<std::uint32_t, 32> WCEstate{};
    // Sense data of the last command of these operations, handed to LogIoError.
    std::array<std::uint8_t, 160> sense{};
};
MaintenanceState& Maintenance();
void ResetMaintenanceState();

// Deletes the module's whole configuration (every LUN and drive group) after securing its LUNs,
// and releases them again. ClearConfig's status; kNoSuchEntity module not registered;
// SecureAllLuns' codes.
Status T7_ResetToBaseConfig(const char* module);
// Writes "CLEAR" into page 0x2C through controller A (through B when A answers 0x91/0x38) and
// waits for the reset to settle. kOk; kFailure page unreadable; kResetRefused refused (0x91/0x50);
// the MODE SELECT status.
Status ClearConfig(const char* module);
// kOk with `enabled` set to 1 when the controller's force-quiescence option is on, else to 0; or
// the MODE SENSE status.
Status ForceQuiescenceEnabled(const char* name, std::uint32_t* enabled);
// Switches the controller's force-quiescence option on (nonzero) or off. kOk or the failing
// status.
Status ForceQuiescence(const char* name, std::uint32_t on);
// 1 when the module is registered and both of its controllers answer in good state, else 0.
int TwoGoodControllers(const char* module);
// kOk; kLunBeingModified when a LUN of the module is being modified; a UnitInfo failure.
Status CheckForReconfiguringLuns(const char* module);
// Turns off the write cache of every LUN of the module that has it on, remembering which. kOk;
// kNoSuchEntity not registered; kLunLocked a LUN is locked exclusively by another process;
// kLunLockHeld by this one; the failing status (after turning the write cache of the LUNs already
// switched back on).
Status SaveWCEstate(const char* module);
// Turns the write cache back on for every LUN SaveWCEstate switched off. kOk or the failing
// status.
Status RestoreWCEstate(const char* module);
// One INQUIRY of the device `name` (module:LUN); on = 1 leaves it open exclusively in this
// process, on = 0 closes it.
Status SecureArrayDevice(const char* name, std::uint32_t on);
// Secures (on = 1) or releases (on = 0) every LUN of the entry's mask. kOk; kReservationConflict a
// LUN is reserved by another initiator; kLunLocked a LUN is locked exclusively by another process;
// kSecuringFailed locking, opening or releasing failed; an IsLunLocked failure.
Status SecureAllLuns(const ArrayListEntry* entry, std::uint32_t on);
