// Fixed-format sense data as the arrays return it, read through one view: the sense key in byte
// 2, the additional sense code and qualifier in bytes 12 and 13, the field replaceable unit in
// byte 14, and the array's own bytes beyond them. Reads past the data give 0.
#pragma once

#include "corelib/base/scsi.h"

#include <cstddef>
#include <cstdint>

// Sense keys.
inline constexpr std::uint8_t kSenseNotReady = 0x02;
inline constexpr std::uint8_t kSenseIllegalRequest = 0x05;
inline constexpr std::uint8_t kSenseUnitAttention = 0x06;
inline constexpr std::uint8_t kSenseAbortedCommand = 0x0B;

// An additional sense code with its qualifier.
struct SenseCode {
    std::uint8_t asc;
    std::uint8_t ascq;
};
inline constexpr SenseCode kAscBecomingReady{0x04, 0x01};     // logical unit becoming ready
inline constexpr SenseCode kAscInvalidFieldInCdb{0x24, 0x00};

// The array's own bytes: the LUN the condition concerns, and the byte after it.
inline constexpr std::size_t kSenseArrayLunByte = 75;
inline constexpr std::size_t kSenseArrayByte76 = 76;

class SenseView {
public:
    SenseView(const std::uint8_t* bytes, std::size_t length = kSenseLength)
        : bytes_(bytes), length_(bytes != nullptr ? length : 0) {}

    // The whole of byte 2: a key with a flag bit (filemark, end of medium, incorrect length)
    // set matches none of the named keys.
    std::uint8_t key() const { return at(2); }
    std::uint8_t asc() const { return at(12); }
    std::uint8_t ascq() const { return at(13); }
    std::uint8_t fru() const { return at(14); }
    bool Is(SenseCode code) const { return asc() == code.asc && ascq() == code.ascq; }
    bool Is(std::uint8_t senseKey, SenseCode code) const { return key() == senseKey && Is(code); }
    std::uint8_t at(std::size_t index) const { return index < length_ ? bytes_[index] : 0; }

private:
    const std::uint8_t* bytes_;
    std::size_t length_;
};
