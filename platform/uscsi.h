// The user SCSI pass-through request: one SCSI command handed to a raw disk node with the
// device-control call os::Ioctl(fd, kUscsiCommand, &request).
//
// The record is this platform's own. The device layer fills it; the node's device (on a stand-in
// host the emulated array) carries the command out and sets the SCSI status, the residual counts
// and the request-sense bytes. The call returns 0 when the command completed with GOOD status and
// -1 with errno set otherwise (EIO for a command that ended in another status or did not reach
// the device at all).
#pragma once

#include <cstddef>
#include <cstdint>

namespace os {

// The device-control request number of a pass-through command.
inline constexpr unsigned long kUscsiCommand = 0x7501;

// Flag bits of UscsiCommand::flags.
inline constexpr std::int32_t kUscsiSilent = 0x00001;        // no driver error messages
inline constexpr std::int32_t kUscsiDiagnose = 0x00002;      // no driver retries
inline constexpr std::int32_t kUscsiRead = 0x00008;          // data moves from the device
inline constexpr std::int32_t kUscsiRequestSense = 0x10000;  // fetch sense data on CHECK CONDITION

// SCSI status bytes the system looks at.
inline constexpr std::uint8_t kScsiGood = 0x00;
inline constexpr std::uint8_t kScsiCheckCondition = 0x02;
inline constexpr std::uint8_t kScsiBusy = 0x08;
inline constexpr std::uint8_t kScsiReservationConflict = 0x18;

struct UscsiCommand {
    std::int32_t flags = 0;
    std::uint8_t status = 0;        // set by the device: the SCSI status byte
    std::uint16_t timeout = 0;      // seconds
    std::uint8_t* cdb = nullptr;
    std::uint8_t cdbLength = 0;
    std::uint8_t* buffer = nullptr;
    std::size_t bufferLength = 0;
    std::size_t residual = 0;       // set by the device: bytes of the buffer not transferred
    std::uint8_t* senseBuffer = nullptr;
    std::uint8_t senseLength = 0;
    std::uint8_t senseStatus = 0;   // set by the device: status of the request sense
    std::uint8_t senseResidual = 0; // set by the device: sense bytes not transferred
};

}  // namespace os
