// The distribution of LUN ownership over a module's two controllers, saved before a change of
// the pair and put back after it: from the module's distribution file in the home directory
// ("vtq%03d.slt", one per module), or from the LUN masks of the module label.
//
// The file holds the module name, the identifier of the controller whose page was saved, that
// controller's alternate mode and the ownership entries of LUNs 0-31 ("%s\n%s\n%d\n", then
// "%02x\n" per entry). The first saved distribution stays until a restore consumes it.
#pragma once

#include "corelib/base/status.h"

#include <cstdint>

// Flags of RestoreLunDistrib.
inline constexpr std::uint32_t kRestoreLabelFirst = 1;  // try the module label's masks first

// Seconds a restore waits before it writes the page.
inline constexpr unsigned kRestoreWaitSeconds = 15;

// The distribution file of a module: "vtq%03d.slt" with the module number / 64, in the home
// directory, into `out` of `size` bytes. The status of the module lookup or of the expansion.
Status GetUniqueFileName(const char* module, char* out, std::uint16_t size);
// Saves the page of the other controller (index xor 1) in the module's file, unless a file
// already exists. kFailure when the file cannot be written.
Status SaveLunDistrib(const char* module, std::uint16_t index);
// Puts the saved distribution back: the surviving controller re-claims its saved LUNs and asks
// for both controllers active. The file is deleted once read. kLunDistributionNotRestored when
// nothing was restored.
Status RestoreLunDistrib(const char* module, std::uint32_t flags);
// Puts the distribution of the module label's LUN masks back. kLunDistributionNotRestored when
// nothing was restored; the status of ControllerInfo when the survivor cannot be chosen.
Status RestoreFromHostStor(const char* module);
