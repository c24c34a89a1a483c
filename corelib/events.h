// Events and notification: every event leaves the library as one text line in a new temporary
// file, handed to the configured notification script started in the background. Failed SCSI
// commands become events through LogIoError.
#pragma once

#include "corelib/base/status.h"

#include <cstdint>
#include <cstddef>
#include <string>

// Detail types of an event.
inline constexpr std::uint16_t kDetailSense = 0x00;
inline constexpr std::uint16_t kDetailModePage = 0x10;
inline constexpr std::uint16_t kDetailParity = 0x20;
inline constexpr std::uint16_t kDetailSenseAen = 0x30;
inline constexpr std::uint16_t kDetailText = 0x90;

// Event codes.
inline constexpr std::uint32_t kEventLunsDeleted = 0x90000023;
inline constexpr std::uint32_t kEventReservationConflict = 0x90000044;
inline constexpr std::uint32_t kEventModuleRenamed = 0x90000080;

struct EventDetail {
    std::uint32_t present = 0;  // 1 when a detail is attached
    std::uint16_t type = 0;
    std::uint16_t length = 0;   // detail bytes (a text's length without its terminator)
    const void* data = nullptr; // the producer's bytes, read during the call only
};

struct StatusEvent {
    std::int32_t time = 0;        // seconds since the epoch
    char deviceName[32] = {};     // rewritten in place by StatusChange
    std::int16_t lun = -1;        // -1 for none
    EventDetail detail;
    std::uint32_t eventCode = 0;
};

// Writes the event into a new temporary file and starts the notification script on it. Ends the
// process with status 1 when the home directory is needed and missing.
void StatusChange(StatusEvent* event);

// Reports a failed SCSI command: kOk when it became an event (or logging is disabled),
// kScsiFailureNoEvent when it is not an event, the status itself when reports are nested too deep,
// or the status of the device name's resolution.
Status LogIoError(const char* caller, const char* device, std::uint16_t lun, Status status,
                  const std::uint8_t* sense);

Status DisableIoErrorLogging();
Status EnableErrorLoggin();

// The event line StatusChange writes for an event whose device name is already rewritten; the
// node name and system device name are given.
std::string EventLine(const StatusEvent& event, const char* nodeName, const char* systemName);
// Escapes a text detail for the event line (and cuts it when it is too long).
std::string EscapeEventText(const char* text, std::size_t length);

void ResetEventsState();
