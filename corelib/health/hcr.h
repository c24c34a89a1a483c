// The exception records of the health check: a record names the module it concerns and holds the
// exception code word and the sets naming what the exception concerns. Beside the record: its code
// words, and the helpers with which the checks fill the caller's array of records.
#pragma once

#include "corelib/base/status.h"
#include "corelib/info/components.h"
#include "corelib/info/ses.h"

#include <cstdint>

struct HcrEntry {
    char name[32] = {};        // module name
    std::uint32_t code = 0;    // exception code word
    ComponentSets sets{};      // what the exception concerns
};

// The caller's array of records holds this many; no check adds a record beyond them.
inline constexpr std::uint16_t kHcrMaxRecords = 128;

// ---- The exception code word ------------------------------------------------------------------
// Bits 31-28 the severity class, 23-16 the exception type, bit 6 an SES element reported critical,
// bit 1 not installed (both SES power supplies and fans only), bit 0 more than one component of
// the kind is affected.
inline constexpr std::uint32_t kHcrMore = 0x01;
inline constexpr std::uint32_t kHcrNotInstalled = 0x02;
inline constexpr std::uint32_t kHcrCritical = 0x40;

inline constexpr std::uint32_t kHcrClass1 = 1;
inline constexpr std::uint32_t kHcrClass2 = 2;
inline constexpr std::uint32_t kHcrClass4 = 4;
inline constexpr std::uint32_t kHcrClass8 = 8;

// Exception types.
inline constexpr std::uint32_t kHcrDataPathFailed = 0x01;
inline constexpr std::uint32_t kHcrComponentFailed = 0x02;
inline constexpr std::uint32_t kHcrBatteryAttention = 0x04;
inline constexpr std::uint32_t kHcrBatteryFailed = 0x05;
inline constexpr std::uint32_t kHcrUpsFailed = 0x06;
inline constexpr std::uint32_t kHcrHotSpareDrives = 0x07;
inline constexpr std::uint32_t kHcrEsm = 0x08;
inline constexpr std::uint32_t kHcrRpaMemoryFailed = 0x09;
inline constexpr std::uint32_t kHcrTemperature = 0x0A;
inline constexpr std::uint32_t kHcrFan = 0x0B;
inline constexpr std::uint32_t kHcrPowerSupply = 0x0C;
inline constexpr std::uint32_t kHcrWrongDrives = 0x0F;
inline constexpr std::uint32_t kHcrNvsramInvalid = 0x10;
inline constexpr std::uint32_t kHcrSoftwareInconsistent = 0x11;
inline constexpr std::uint32_t kHcrControllerFailed = 0x12;
inline constexpr std::uint32_t kHcrModuleFailed = 0x13;
inline constexpr std::uint32_t kHcrModuleLocked = 0x14;
inline constexpr std::uint32_t kHcrChannelFailed = 0x15;
inline constexpr std::uint32_t kHcrGroupDegraded = 0x16;
inline constexpr std::uint32_t kHcrGroupDead = 0x17;
inline constexpr std::uint32_t kHcrUnassignedDrives = 0x18;
inline constexpr std::uint32_t kHcrGroupFaultyDrives = 0x19;
inline constexpr std::uint32_t kHcrIncompatibleSoftware = 0x1A;
inline constexpr std::uint32_t kHcrUpsWarning = 0x1B;
inline constexpr std::uint32_t kHcrGroupReconstructing = 0x1C;
inline constexpr std::uint32_t kHcrGroupLunLocked = 0x1D;
inline constexpr std::uint32_t kHcrGroupUnresponsiveDrives = 0x1F;
inline constexpr std::uint32_t kHcrIndependentFlagMismatch = 0x21;
inline constexpr std::uint32_t kHcrGroupInaccessible = 0x22;
inline constexpr std::uint32_t kHcrModuleUnreadable = 0x23;
inline constexpr std::uint32_t kHcrGroupModifying = 0x24;
inline constexpr std::uint32_t kHcrGroupDeadModifying = 0x26;
inline constexpr std::uint32_t kHcrUncertifiedDrives = 0x28;
inline constexpr std::uint32_t kHcrOfflineDrives = 0x29;

// The code word of a class and a type, with the flag bits of `bits`.
constexpr std::uint32_t HcrCode(std::uint32_t severityClass, std::uint32_t type,
                                std::uint32_t bits = 0) {
    return severityClass << 28 | (type & 0xFF) << 16 | bits;
}
constexpr std::uint32_t HcrClassOf(std::uint32_t code) { return code >> 28; }
constexpr std::uint32_t HcrTypeOf(std::uint32_t code) { return (code >> 16) & 0xFF; }

// ---- Records ----------------------------------------------------------------------------------

// The record at index `*count`, or null when the array is full.
HcrEntry* NextHcrRecord(const std::uint16_t* count, HcrEntry* records);
// Counts the record just written; true when the array is now full.
bool CountHcrRecord(std::uint16_t* count);

// The module name (cut to the field) and the module's bit; with a controller record also that
// controller's bit and the groups, LUNs and controllers it contains. kFailure without a record.
Status SetHcrModuleEntry(const char* name, std::uint16_t moduleNumber,
                         const ComponentRecord* controllerRecord, HcrEntry* record);
// The module name and bit, the group record's LUNs and owning controllers and the group's bit.
// kFailure, and nothing written, without a group record.
Status SetHcrDriveEntry(const char* name, const ComponentRecord* groupRecord,
                        std::uint16_t moduleNumber, std::uint16_t groupNumber, HcrEntry* record);
// For each drive of the record's drives, the tray of the first element of the list at its
// channel and SCSI id: its bit in `trays`, or `noTray` when the element has no tray. Drives without
// an element, and an empty list, add nothing.
Status SetHcrTrayEntry(const SesComponent* components, HcrEntry* record);
// The tray of an SES element in a record: a tray number, 0 included, sets its bit; none
// (kSesNone) sets noTray.
void SetHcrElementTray(HcrEntry* record, unsigned tray);
