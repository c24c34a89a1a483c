/*
 * Handles controller firmware images: collects download pieces, checks a finished image and starts
 * the reset that follows it, and also builds images and writes them as S-records. StageFirmware
 * must have filled the staging area before CommitFirmware, which accepts it only if
 * FirmwareImageVersion does. A commit sets resetUntil; Resetting reads it, and AdvanceResets
 * clears it once the time is over.
 */
#include "standin/emu/array_firmware.h"

#include "standin/emu/byte_order.h"

#include <algorithm>
#include <cstring>

namespace standin {

namespace {

std::uint32_t Sum(const std::uint8_t* p, std::size_t n) {
    std::uint32_t sum = 0;
    for (std::size_t i = 0; i < n; ++i) sum += p[i];
    return sum;
}

}  // namespace

bool StageFirmware(ControllerModel& c, std::uint32_t offset, const std::uint8_t* data,
                   std::uint32_t length) {
    const std::uint64_t end = static_cast<std::uint64_t>(offset) + length;
    if (end > kStagingLimit) return false;
    if (length == 0) return true;
    // Pieces may come in any order. Offset 16 with 4 bytes on an empty area gives 20 bytes, the
    // first 16 zero until their piece arrives.
    if (c.staging.size() < end) c.staging.resize(end, 0);
    std::memcpy(c.staging.data() + offset, data, length);
    return true;
}

std::optional<std::array<std::uint8_t, 4>> FirmwareImageVersion(
    const std::vector<std::uint8_t>& image) {
    if (image.size() < kFirmwareHeaderBytes ||
        std::memcmp(image.data(), kFirmwareMagic, sizeof kFirmwareMagic) != 0)
        return std::nullopt;
    const std::uint32_t length = GetBE32(image.data() + 8);
    // The header is known to fit, so the subtraction cannot wrap; bytes beyond the stated length
    // are allowed and stay out of the sum.
    if (image.size() - kFirmwareHeaderBytes < length) return std::nullopt;
    if (Sum(image.data() + kFirmwareHeaderBytes, length) != GetBE32(image.data() + 12))
        return std::nullopt;
    std::array<std::uint8_t, 4> version{};
    std::memcpy(version.data(), image.data() + 4, 4);
    return version;
}

bool CommitFirmware(ControllerModel& c, std::int64_t now) {
    const auto version = FirmwareImageVersion(c.staging);
    // Cleared before the verdict, so a rejected image leaves nothing behind for the next download
    // to mix with.
    c.staging.clear();
    if (!version) return false;
    c.firmware = *version;
    c.resetUntil = now + c.resetSeconds;
    return true;
}

bool Resetting(const ControllerModel& c, std::int64_t now) {
    // Zero means no reset. The start is worked back from the end, so resetSeconds must not change
    // while a reset runs.
    return c.resetUntil != 0 && TimedStateRuns(c.resetUntil - c.resetSeconds, c.resetSeconds, now);
}

void AdvanceResets(ArrayModel& m, std::int64_t now) {
    for (auto& c : m.controllers)
        if (c.resetUntil != 0 && !Resetting(c, now)) c.resetUntil = 0;
}

std::vector<std::uint8_t> MakeFirmwareImage(const std::array<std::uint8_t, 4>& version,
                                            const std::vector<std::uint8_t>& body) {
    std::vector<std::uint8_t> image(kFirmwareHeaderBytes + body.size());
    std::memcpy(image.data(), kFirmwareMagic, sizeof kFirmwareMagic);
    std::memcpy(image.data() + 4, version.data(), 4);
    PutBE32(image.data() + 8, static_cast<std::uint32_t>(body.size()));
    PutBE32(image.data() + 12, Sum(body.data(), body.size()));
    std::copy(body.begin(), body.end(), image.begin() + kFirmwareHeaderBytes);
    return image;
}

std::string SRecordText(const std::vector<std::uint8_t>& image, const SRecordLayout& layout) {
    const auto hex2 = [](std::size_t v) {
        static const char digits[] = "0123456789ABCDEF";
        return std::string{digits[v >> 4 & 0xF], digits[v & 0xF]};
    };
    std::string text;
    for (std::size_t at = 0; at < image.size(); at += layout.perRecord) {
        const std::size_t n = std::min(layout.perRecord, image.size() - at);
        const bool zero = std::all_of(image.begin() + static_cast<std::ptrdiff_t>(at),
                                      image.begin() + static_cast<std::ptrdiff_t>(at + n),
                                      [](std::uint8_t b) { return b == 0; });
        if (layout.skipZeroRecords && zero) continue;
        // The count n + 4 covers three address bytes, the data and the checksum. One byte 0x01 at
        // address 0 sums to 6 and ends in F9, which gives S20500000001F9.
        std::size_t sum = (n + 4) + (at >> 16 & 0xFF) + (at >> 8 & 0xFF) + (at & 0xFF);
        text += "S2" + hex2(n + 4) + hex2(at >> 16) + hex2(at >> 8) + hex2(at);
        for (std::size_t i = 0; i < n; ++i) {
            text += hex2(image[at + i]);
            sum += image[at + i];
        }
        text += hex2(~sum & 0xFF) + layout.eol;
        if (layout.blankLines) text += layout.eol;
    }
    return text + "S804000000FB" + layout.eol;
}

}  // namespace standin
