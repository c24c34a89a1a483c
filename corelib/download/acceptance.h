// Firmware download acceptance checks: before a download a front end can ask whether a firmware
// file suits a module's controllers. The answer comes from the version written into the file's
// name and the firmware versions the controllers report; one check per controller model stands
// in ContModelSwitch.
//
// Every check takes the module name, the file name (a bare name, no directory), a selection (0:
// the whole module), a mode (2: online download) and a controller mask (bit 0 A, bit 1 B). A
// controller is concerned when its mask bit is set, the mode is 2 or the selection is 0; it is
// usable when its record can be had and its state is 0. The checks report no errors: a query
// that fails makes them answer kOk or pass over that controller, and a file name without a version
// gives kOk.
#pragma once

#include "corelib/base/status.h"

#include <cstdint>

inline constexpr std::int32_t kOnlineDownload = 2;

// The version in a firmware file name, as a pointer into the name; null for none. An old-style
// name begins with "ap", "bw" or "fc" (either case) and carries its version from the fourth
// character on (a name too short for one has none); a new-style name ends in an extension
// beginning with "apd", "bwd" or "fcd" (either case) and carries it from its second character.
const char* GetContDownloadFileVersion(const char* file);
const char* GetOldCtlDownloadFileVersion(const char* file);
const char* GetNewContDownloadFileVersion(const char* file);

// kFirmwareAcceptedWithWarning when a targeted controller runs firmware below 2.05.03 and the
// file's version begins with "3" or higher; else kOk.
Status CheckWarningUpgrades(const char* module, const char* file, std::int32_t selection,
                            std::int32_t mode, std::int32_t mask);
// kDestructiveDowngrade when a concerned controller runs 2.04 and the file's version begins with
// "203", or runs major version 3 or higher and the file's begins with "2" or lower; else kOk.
Status CheckDestructiveDowngrades(const char* module, const char* file, std::int32_t selection,
                                  std::int32_t mode, std::int32_t mask);
// kFirmwareNotAccepted when the file's version begins above "204"; else kOk.
Status CheckK240_K538Upgrades(const char* module, const char* file);

// The members of ContModelSwitch, by model number.
Status Default_ContModelAcceptsDownload(const char* module, const char* file,
                                        std::int32_t selection, std::int32_t mode,
                                        std::int32_t mask);
Status T7_ModelK512_ContModelAcceptsDownload(const char* module, const char* file,
                                             std::int32_t selection, std::int32_t mode,
                                             std::int32_t mask);
Status T7_ModelK514_ContModelAcceptsDownload(const char* module, const char* file,
                                             std::int32_t selection, std::int32_t mode,
                                             std::int32_t mask);
Status T7_ModelK516_ContModelAcceptsDownload(const char* module, const char* file,
                                             std::int32_t selection, std::int32_t mode,
                                             std::int32_t mask);
Status T7_ModelK538_ContModelAcceptsDownload(const char* module, const char* file,
                                             std::int32_t selection, std::int32_t mode,
                                             std::int32_t mask);
Status T7_ModelK240_ContModelAcceptsDownload(const char* module, const char* file,
                                             std::int32_t selection, std::int32_t mode,
                                             std::int32_t mask);
Status T7_ModelKR83_ContModelAcceptsDownload(const char* module, const char* file,
                                             std::int32_t selection, std::int32_t mode,
                                             std::int32_t mask);
Status T7_ModelKR8X_ContModelAcceptsDownload(const char* module, const char* file,
                                             std::int32_t selection, std::int32_t mode,
                                             std::int32_t mask);
