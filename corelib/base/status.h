// Status codes: every operation of the library and the platform layer returns one of these, 0 for
// success. A failing callee's code is passed up unchanged unless the caller maps it.
#pragma once

#include <cstdint>

using Status = std::uint16_t;

inline constexpr Status kOk = 0;
// Not found, no such entry, bad or missing argument, end of an iteration, file not found or not
// readable, malformed record or line.
inline constexpr Status kFailure = 2;
// No memory; a full table; a field list longer than its maximum; the raw disk directory not
// openable by the scan.
inline constexpr Status kNoMemory = 3;
inline constexpr Status kReservationConflict = 4;
// An open refused with EBUSY, or the alternate path busy on an exclusive open.
inline constexpr Status kDeviceBusy = 5;
inline constexpr Status kCheckCondition = 6;
// The command failed without sense data, a node or file cannot be opened, an asked mode page is
// absent from the all-pages reply, a WRITE BUFFER failed, a process cannot be started.
inline constexpr Status kDeviceFailure = 7;
// A name, module, controller, index, handle or coordinates that the tables do not hold; the
// failover driver node not open for the requests that say so.
inline constexpr Status kNoSuchEntity = 8;
inline constexpr Status kTruncated = 9;
inline constexpr Status kNoMemoryOpenDevice = 15;
// A lock file, the LUN-lock table, a mode-select counting file or the application lock file
// cannot be opened.
inline constexpr Status kLockFileError = 16;
inline constexpr Status kLunLockHeld = 18;
inline constexpr Status kNoMemoryLunLock = 19;
inline constexpr Status kLunLockNotHeld = 20;
inline constexpr Status kLunLockTableIncomplete = 21;
inline constexpr Status kLunLockBadKind = 22;
// LUN locked by another process, a lock or mode-select slot wait gave up, no usable LUN, or a
// LUN exclusively locked while LUNs are to be secured.
inline constexpr Status kLunLocked = 23;
inline constexpr Status kStaleVirtualUnits = 24;
inline constexpr Status kFirmwareFileError = 26;
inline constexpr Status kNoAnswerAfterDownload = 28;
inline constexpr Status kModuleLocked = 30;
inline constexpr Status kApplicationLocked = 31;
inline constexpr Status kReviveFailed = 32;
inline constexpr Status kLunDistributionNotRestored = 33;
inline constexpr Status kNoSafePassThroughLun = 39;
inline constexpr Status kPassThroughOpenFailed = 40;
inline constexpr Status kParamFileError = 41;
inline constexpr Status kModeSenseHeaderOnly = 43;
inline constexpr Status kModuleNameTaken = 44;
inline constexpr Status kScsiFailureNoEvent = 50;
inline constexpr Status kModuleNameEmpty = 51;
inline constexpr Status kModuleNameBlank = 52;
inline constexpr Status kModuleNameBadCharacter = 53;
inline constexpr Status kModuleNameReserved = 54;
inline constexpr Status kModuleNameRegistered = 55;
inline constexpr Status kModuleNameIsController = 56;
inline constexpr Status kModuleNameTooLong = 57;
inline constexpr Status kDestructiveDowngrade = 64;
inline constexpr Status kFirmwareNotAccepted = 65;
inline constexpr Status kFirmwareAcceptedWithWarning = 66;
inline constexpr Status kResetRefused = 68;
inline constexpr Status kReconfigurationRefused = 69;
inline constexpr Status kReconfigurationRefused8A = 70;
inline constexpr Status kSegmentSizeNotOnLadder = 71;
inline constexpr Status kEventLogTooLarge = 72;
inline constexpr Status kNoEventLogBackup = 73;
inline constexpr Status kEventLogBackupExists = 74;
inline constexpr Status kRevivedWithoutAlternate = 75;
inline constexpr Status kSegmentSizeChangeRefused = 76;
inline constexpr Status kCapacityExpansionRefused = 77;
inline constexpr Status kSecuringFailed = 80;
inline constexpr Status kFirmwareImageRefused = 81;
inline constexpr Status kFirmwareImageRefused87 = 82;
inline constexpr Status kLunBeingModified = 83;
// The time-stamp path did not expand: this base plus the expansion's status.
inline constexpr Status kTimestampPathBase = 0x400;
inline constexpr Status kTimestampFileError = 0x402;
inline constexpr Status kNoHomeDirectory = 0x4000;
inline constexpr Status kDriverRequestFailed = 0xFFFF;
