// The NVSRAM check: each controller keeps a 64-byte block of settings in non-volatile memory
// (buffer 0xEE, read by READ BUFFER in data mode), and a definition file says which bits of which
// bytes must hold which values. Each line of the file that scans as "%x %x %x" (offset 0x00-0x3F,
// mask, expected value of the masked bits) is a rule, and the rest of the line after the three
// numbers describes it; every other line is ignored, so headers and comments may stand in the
// file.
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
// The rule a definition line holds: 1 and the rule, or 0 for a line that is no rule.
int ParseNvsramRule(const char* line, NvsramRule* rule);

// Checks the NVSRAM image of each of `count` controllers (names of 32 bytes each) against the
// definition file, holding change notices for the whole run. `changed` is set to 0 first and to
// 1 on a difference when flags has kNvsramSetFlag; kNvsramPrint prints each difference, or that
// a controller has none. 0 after checking all; 2 for a controller without a system device name
// or a definition file that cannot be opened; the status of a failing READ BUFFER (reported as
// an I/O error). A failure ends the check at that controller.
// Correcting the image and reporting events are not built yet: flags with kNvsramCorrect or
// kNvsramReport answer 2 and nothing is read.
Status VerifyNvsram(const char (*names)[kDeviceNameSize], std::uint16_t count,
                    std::uint32_t flags, const char* definitionFile, std::uint32_t* changed);
