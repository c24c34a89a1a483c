// The NVSRAM check: each controller keeps a 64-byte block of settings in non-volatile memory
// (buffer 0xEE, read and written by READ BUFFER and WRITE BUFFER in data mode), and a definition
// file says which bits of which bytes must hold which values. Each line of the file that scans as
// "%x %x %x" (offset 0x00-0x3F, mask, expected value of the masked bits) is a rule, and the rest
// of the line after the three numbers describes it; lines that do not scan so, and rules for
// offsets beyond the image, are ignored, so headers and comments may stand in the file.
//
// Only the first 255 characters of a line are read; the rest of a longer line is passed over. A
// line whose characters read hold a NUL byte, or scan as a rule that cannot be sound, is an error
// that names its line, and nothing is compared or written. A rule cannot be sound with a number
// that has a sign, is glued to further text or is wider than 32 bits, with a mask or value wider
// than a byte, or with a value that has bits outside its mask (no byte could ever match it).
//
// The minimum firmware check compares a controller's firmware version with the lowest one its
// model code supports (MinVersions).
//
// The file is looked up under the name as given first (a relative name in the current directory),
// then in the directory the parameter System_NvsramDefDirPath names (its value ends with "/").
#pragma once

#include "corelib/base/devnames.h"
#include "corelib/base/status.h"

#include <cstdint>

inline constexpr std::uint32_t kNvsramLength = 64;
inline constexpr int kNvsramBufferId = 0xEE;

// Flags of VerifyNvsram.
inline constexpr std::uint32_t kNvsramCorrect = 1;  // write the corrected image back
inline constexpr std::uint32_t kNvsramReport = 2;   // report differences as events
inline constexpr std::uint32_t kNvsramPrint = 4;    // print the findings
inline constexpr std::uint32_t kNvsramSetFlag = 8;  // set the out flag on a difference

// One rule of a definition file.
struct NvsramRule {
    std::uint32_t offset = 0;
    std::uint32_t mask = 0;
    std::uint32_t value = 0;
    char description[256] = {};
};
// The rule a definition line holds, of which only the first 255 characters are read: 1 and the
// rule, 0 for a line that is no rule (fewer than three numbers, or an offset beyond the image),
// -1 for a line that scans as a rule but is malformed.
int ParseNvsramRule(const char* line, NvsramRule* rule);

// Checks the NVSRAM image of each of `count` controllers (names of 32 bytes each) against the
// definition file, holding change notices for the whole run. `changed` is set to 0 first and to
// 1 on a difference when flags has kNvsramSetFlag; kNvsramPrint prints each difference, or that
// a controller has none. With kNvsramCorrect the differing bits are set as defined (rules in file
// order, each seeing the earlier corrections) and the image is written back; `changed` is then 1
// once the write succeeded, and every module counts as changed. kNvsramReport sends one event per
// controller with differences (0x90000043 corrected, 0x90000041 found, 0x90000042 the write
// failed). kOk after checking all; kFailure for a controller without a system device name, a
// definition file that cannot be opened or a malformed line; the status of a failing READ BUFFER
// or WRITE BUFFER (reported as an I/O error). A failure ends the check at that controller.
Status VerifyNvsram(const char (*names)[kDeviceNameSize], std::uint16_t count,
                    std::uint32_t flags, const char* definitionFile, std::uint32_t* changed);

// Flags of VerifyMinSwVersion.
inline constexpr std::uint32_t kMinVersionReport = 2;  // report problems as events
inline constexpr std::uint32_t kMinVersionPrint = 4;   // print problems as errors
inline constexpr std::uint32_t kMinVersionAll = 8;     // with kMinVersionPrint: the rest too

// Event codes of the two checks.
inline constexpr std::uint32_t kEventNvsramDiffers = 0x90000041;
inline constexpr std::uint32_t kEventNvsramWriteFailed = 0x90000042;
inline constexpr std::uint32_t kEventNvsramCorrected = 0x90000043;
inline constexpr std::uint32_t kEventModelNotListed = 0x90000045;
inline constexpr std::uint32_t kEventFirmwareTooOld = 0x90000046;

// One row of MinVersions: a model code of VPD page 0xC0 and the lowest firmware it supports
// ("d.dd.dd"); the table ends with a row without model.
struct MinVersion {
    const char* model;
    const char* version;
};
extern const MinVersion MinVersions[];

// Checks the firmware of a controller against the minimum of its model. The verdict goes out
// through messages and events only (0x90000046 firmware too old, 0x90000045 model not listed;
// the check is off when Fwutil_MinFWVersionCheckDisabled begins with "TRUE"). kOk; the status of a
// failing INQUIRY (reported as an I/O error); kFailure for a device without a system device name.
Status VerifyMinSwVersion(const char* device, std::uint32_t flags);
