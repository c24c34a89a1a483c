// Firmware download into an emulated controller. WRITE BUFFER mode 5 (download microcode and
// save) to buffer 0 places its bytes at their offset into the controller's staging area; the
// closing empty WRITE BUFFER (offset 0, length 0) checks what was received. The staged bytes,
// laid out at their offsets, must form an image of the emulator's own format:
//   bytes 0-3    magic "TVFW"
//   bytes 4-7    the firmware version, four bytes (3.1.2.5 is 03 01 02 05)
//   bytes 8-11   length of the body that follows the header, big-endian
//   bytes 12-15  checksum: the sum of the body bytes, modulo 2^32, big-endian
//   bytes 16-    the body
// Bytes staged beyond the body are ignored. A good image becomes the controller's firmware and
// the controller resets: it answers nothing for its reset time on the host's clock and comes
// back with its pair state unchanged. Anything else, nothing staged included, is discarded, the
// old firmware stays and the closing command is refused. Either way the staging area is emptied.
#pragma once

#include "standin/emu/array_model.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace standin {

inline constexpr char kFirmwareMagic[4] = {'T', 'V', 'F', 'W'};
inline constexpr std::size_t kFirmwareHeaderBytes = 16;
// The most a staging area holds.
inline constexpr std::size_t kStagingLimit = 16u << 20;

// Places received bytes at `offset`. False when they would reach beyond the staging limit.
bool StageFirmware(ControllerModel& c, std::uint32_t offset, const std::uint8_t* data,
                   std::uint32_t length);
// Checks and activates the staged image (see above). True when the controller took it; false
// when it was no whole image, or when nothing was staged.
bool CommitFirmware(ControllerModel& c, std::int64_t now);
// Ends the resets that are over (TimedStateRuns): a controller once seen back stays back for
// every host.
void AdvanceResets(ArrayModel& m, std::int64_t now);
// The version of a good image, or nothing.
std::optional<std::array<std::uint8_t, 4>> FirmwareImageVersion(
    const std::vector<std::uint8_t>& image);
// An image of this format holding `body`, for tests and the demo.
std::vector<std::uint8_t> MakeFirmwareImage(const std::array<std::uint8_t, 4>& version,
                                            const std::vector<std::uint8_t>& body);

// How an image is written as S-record text.
struct SRecordLayout {
    std::string eol = "\r\n";
    std::size_t perRecord = 32;    // data bytes per S2 record
    bool skipZeroRecords = false;  // records of only zero bytes are left out (address gaps)
    bool blankLines = false;       // an empty line after every record
};
// The image as S2 records from address 0, closed by an S8 record.
std::string SRecordText(const std::vector<std::uint8_t>& image, const SRecordLayout& layout = {});

}  // namespace standin
