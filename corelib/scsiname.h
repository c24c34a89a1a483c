// SCSI commands addressed by device name: every command the library sends to a module,
// controller, LUN or drive by name with the SCSI flag word (corelib/cmdcache.h), built as the
// handle family builds it (corelib/scsicmd.h) and handed to the command layer (CacheCommand).
//
// MODE SELECT is serialised per module between the processes of a host through a counting file in
// "/etc/raid/locks" that starts with one free slot.
#pragma once

#include "corelib/base/scsi.h"
#include "corelib/base/status.h"
#include "corelib/cmdcache.h"

#include <cstdint>

// ---- Name family ------------------------------------------------------------------------------

Status SCSI_Inquiry(const char* name, std::uint32_t flags, std::uint8_t* sense,
                    std::uint8_t* buffer, std::uint32_t length, int evpd, int page);
Status SCSI_ReadCapacity(const char* name, std::uint32_t flags, std::uint8_t* sense,
                         std::uint8_t* buffer);
Status SCSI_RequestAenSense(const char* name, std::uint32_t flags, std::uint8_t* buffer,
                            std::uint32_t length);
Status SCSI_ModeSense(const char* name, std::uint32_t flags, std::uint8_t* sense,
                      std::uint8_t* buffer, std::uint32_t length, int pageControl, int page);
Status SCSI_RepairParity(const char* name, std::uint32_t flags, std::uint8_t* sense,
                         std::uint8_t* buffer);
Status SCSI_Verify(const char* name, std::uint32_t flags, std::uint8_t* sense, std::uint32_t lba,
                   std::uint16_t blocks, int vendorFlag);
Status SCSI_ModeSelect(const char* name, std::uint32_t flags, std::uint8_t* sense,
                       std::uint8_t* buffer, std::uint32_t length, int pf, int sp);
Status SCSI_FormatUnit(const char* name, std::uint32_t flags, std::uint8_t* sense);
Status SCSI_FastFormatUnit(const char* name, std::uint32_t flags, std::uint8_t* sense);
Status SCSI_ReadBuffer(const char* name, std::uint32_t flags, std::uint8_t* sense,
                       std::uint8_t* buffer, std::uint32_t length, std::uint32_t offset, int mode,
                       int bufferId);
Status SCSI_WriteBuffer(const char* name, std::uint32_t flags, std::uint8_t* sense,
                        std::uint8_t* buffer, std::uint32_t length, std::uint32_t offset,
                        int vendorFlag, int mode, int bufferId);
Status SCSI_Read10(const char* name, std::uint32_t flags, std::uint8_t* sense,
                   std::uint8_t* buffer, std::uint32_t lba, std::uint16_t blocks);
Status SCSI_Write10(const char* name, std::uint32_t flags, std::uint8_t* sense,
                    std::uint8_t* buffer, std::uint32_t lba, std::uint16_t blocks);
Status SCSI_SetPassThrough(const char* name, std::uint32_t flags, std::uint8_t* sense,
                           std::uint16_t channel, std::uint16_t id, int direction,
                           std::uint16_t length);
Status SCSI_TestUnitReady(const char* name, std::uint32_t flags, std::uint8_t* sense);
Status SCSI_LogSense(const char* name, std::uint32_t flags, std::uint8_t* sense,
                     std::uint8_t* buffer, std::uint16_t length, int ppc, int sp, int pageControl,
                     int page, std::uint16_t parameterPointer);
Status SCSI_LogSelect(const char* name, std::uint32_t flags, std::uint8_t* sense,
                      std::uint8_t* buffer, std::uint16_t length, int pcr, int sp,
                      int pageControl);
Status SCSI_ReceiveDiagnostic(const char* name, std::uint32_t flags, std::uint8_t* sense,
                              std::uint8_t* buffer, std::uint32_t length, int page);
Status SCSI_SendDiagnostic(const char* name, std::uint32_t flags, std::uint8_t* sense,
                           std::uint8_t* buffer, std::uint32_t length, int pf, int ignored,
                           int selfTestCode);

// ---- Mode-select slots ------------------------------------------------------------------------

// Polls of one second a slot request makes before it gives up (message 1454, status kLunLocked).
inline constexpr unsigned kModeSelectSlotPolls = 251;

// Takes one MODE SELECT slot of the module `name` belongs to, waiting while none is free. Only the
// outermost request of a process takes a slot. kOk; kNoSuchEntity or kFailure when the module
// cannot be found; kLockFileError the counting file cannot be opened; kLunLocked no slot became
// free.
Status RequestOneModeSelTask(const char* name);
// Gives the slot back; only the release that ends the outermost request returns it.
Status ReleaseOneModeSelTask(const char* name);

// The nesting depth of slot requests of this process (for all modules together).
struct ModeSelectState {
    std::uint16_t requestDepth = 0;
};
ModeSelectState& ModeSelectSlots();
void ResetModeSelectState();

// The counting file of a module (at most `size` bytes with the terminator): "/etc/raid/locks/",
// the module name with blanks turned into "_", ".lock". kFailure for a name that could lead out of
// the lock directory (a "/", or a name that is "." or "..") or does not fit.
Status ModeSelectLockFile(const char* module, char* out, std::uint32_t size);
