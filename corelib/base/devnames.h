// Device names: how every library operation addresses a module, a controller, a LUN or a drive.
//
// A base name (a module name, or a controller name as the controller list gives it) may be
// followed by suffixes: "." and letters (the controller letter of a module, ".a" or ".b"), ":" and a
// decimal LUN number, "%" and a decimal drive location (SCSI id x 16 + channel). The usual orders
// are module, module.a, module:LUN, module.a:LUN, module%location and controller%location.
// A device name is at most 31 characters; the fields that hold names are 32 bytes.
#pragma once

#include "corelib/base/status.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

inline constexpr std::uint16_t kDeviceNameSize = 32;

// True when two names are the same within the 32 bytes a name field holds.
inline bool SameDeviceName(const char* a, const char* b) {
    return std::strncmp(a, b, kDeviceNameSize) == 0;
}

// Suffixes StripDeviceName drops.
inline constexpr std::uint16_t kStripLun = 1;     // ":" and the digits after it
inline constexpr std::uint16_t kStripLetter = 2;  // "." and the letters after it
inline constexpr std::uint16_t kStripDrive = 4;   // "%" and the digits after it
inline constexpr std::uint16_t kStripAll = 7;

// Copies `in` to `out` (at least kDeviceNameSize bytes) without the selected suffixes, wherever
// they stand in the name, and at most 31 characters of it. kOk, or kFailure when in or out is
// missing.
Status StripDeviceName(char* out, const char* in, std::uint16_t flags);
// StripDeviceName that always drops the drive suffix, and the controller letter and the LUN when
// asked.
Status StripDevName(char* out, const char* in, int dropLetter, int dropLun);

// 1 when an identifier a controller reports can name it: 1 to 16 printable characters, none of
// them a blank or one of ".", ":", "%", "~" and "/". The identifier comes from the array; one
// that is not a usable name could not be told apart from a name's suffixes and would break the
// master module file's fields, so it is never taken as a controller's name.
int IsUsableControllerId(const char* id, std::size_t length);
