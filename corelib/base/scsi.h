// What every layer knows of a SCSI command: the command record handed to device I/O, the size of
// the sense buffers, and the operation codes the system sends.
#pragma once

#include <cstdint>

// One SCSI command: 12 CDB bytes (those a command does not set are zero), the caller's data
// buffer (null when the command moves no data) and the number of bytes to move. Bits 5-7 of CDB
// byte 1 stay zero here: device I/O writes the LUN there when it sends the command. The data
// direction and the CDB length follow from the opcode in device I/O.
struct ScsiCommand {
    std::uint8_t cdb[12] = {};
    std::uint8_t* data = nullptr;
    std::uint32_t length = 0;
};

// Size of the sense buffers that callers supply (fixed-format sense data).
inline constexpr std::uint32_t kSenseLength = 160;

// Opcodes.
inline constexpr std::uint8_t kOpTestUnitReady = 0x00;
inline constexpr std::uint8_t kOpRequestSense = 0x03;
inline constexpr std::uint8_t kOpFormatUnit = 0x04;
inline constexpr std::uint8_t kOpRepairParity = 0x06;
inline constexpr std::uint8_t kOpInquiry = 0x12;
inline constexpr std::uint8_t kOpSetPassThrough = 0x14;
inline constexpr std::uint8_t kOpReceiveDiagnostic = 0x1C;
inline constexpr std::uint8_t kOpSendDiagnostic = 0x1D;
inline constexpr std::uint8_t kOpReadCapacity = 0x25;
inline constexpr std::uint8_t kOpRead10 = 0x28;
inline constexpr std::uint8_t kOpWrite10 = 0x2A;
inline constexpr std::uint8_t kOpVerify = 0x2F;
inline constexpr std::uint8_t kOpWriteBuffer = 0x3B;
inline constexpr std::uint8_t kOpReadBuffer = 0x3C;
inline constexpr std::uint8_t kOpLogSelect = 0x4C;
inline constexpr std::uint8_t kOpLogSense = 0x4D;
inline constexpr std::uint8_t kOpModeSelect = 0x55;
inline constexpr std::uint8_t kOpModeSense = 0x5A;
inline constexpr std::uint8_t kOpWrappedDriveCommand = 0xBE;

// The all-pages page code of MODE SENSE.
inline constexpr std::uint8_t kAllPages = 0x3F;
