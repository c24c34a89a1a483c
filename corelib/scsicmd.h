// SCSI command builders: every command the library sends to an array controller or, through a
// controller, to a drive, one function per command, in two families with the same CDBs.
//
// The handle family (`Inquiry`, `ModeSense`, ...) sends on a device handle that is already open
// (DevOpen) and hands the command straight to DevCommand. The name family (`SCSI_Inquiry`,
// `SCSI_ModeSense`, ...) addresses a module, controller, LUN or drive by device name with the
// SCSI flag word and hands the command to the command layer (CacheCommand).
//
// MODE SELECT is serialised per module between the processes of a host through a counting file in
// "/etc/raid/locks" that starts with one free slot.
#pragma once

#include "corelib/base/status.h"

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

// The SCSI flag word of every name-addressed command.
inline constexpr std::uint32_t kScsiLeaveOpen = 1;     // leave the device open after success
inline constexpr std::uint32_t kScsiNoCache = 2;       // do not answer from the result cache
inline constexpr std::uint32_t kScsiExclusive = 4;     // open the device exclusively
inline constexpr std::uint32_t kScsiKeepOpen = 8;      // keep the device open across commands
inline constexpr std::uint32_t kScsiAllowClose = 16;   // allow closing a device kept open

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

// ---- Handle family ----------------------------------------------------------------------------

Status Inquiry(std::int32_t handle, std::uint8_t* sense, std::uint8_t* buffer,
               std::uint32_t length, int evpd, int page);
Status ReadCapacity(std::int32_t handle, std::uint8_t* sense, std::uint8_t* buffer);
Status RequestAenSense(std::int32_t handle, std::uint8_t* buffer, std::uint32_t length);
Status ModeSense(std::int32_t handle, std::uint8_t* sense, std::uint8_t* buffer,
                 std::uint32_t length, int pageControl, int page);
Status RepairParity(std::int32_t handle, std::uint8_t* sense, std::uint8_t* buffer);
Status Verify(std::int32_t handle, std::uint8_t* sense, std::uint32_t lba, std::uint16_t blocks,
              int vendorFlag);
Status ModeSelect(std::int32_t handle, std::uint8_t* sense, std::uint8_t* buffer,
                  std::uint32_t length, int pf, int sp);
Status FormatUnit(std::int32_t handle, std::uint8_t* sense);
Status ReadBuffer(std::int32_t handle, std::uint8_t* sense, std::uint8_t* buffer,
                  std::uint32_t length, std::uint32_t offset, int mode, int bufferId);
Status WriteBuffer(std::int32_t handle, std::uint8_t* sense, std::uint8_t* buffer,
                   std::uint32_t length, std::uint32_t offset, int vendorFlag, int mode,
                   int bufferId);
Status Read10(std::int32_t handle, std::uint8_t* sense, std::uint8_t* buffer, std::uint32_t lba,
              std::uint16_t blocks);
Status Write10(std::int32_t handle, std::uint8_t* sense, std::uint8_t* buffer, std::uint32_t lba,
               std::uint16_t blocks);
Status SetPassThrough(std::int32_t handle, std::uint8_t* sense, std::uint16_t channel,
                      std::uint16_t id, int direction, std::uint16_t length);
Status TestUnitReady(std::int32_t handle, std::uint8_t* sense);
Status LogSense(std::int32_t handle, std::uint8_t* sense, std::uint8_t* buffer,
                std::uint16_t length, int ppc, int sp, int pageControl, int page,
                std::uint16_t parameterPointer);
Status LogSelect(std::int32_t handle, std::uint8_t* sense, std::uint8_t* buffer,
                 std::uint16_t length, int pcr, int sp, int pageControl);
Status ReceiveDiagnostic(std::int32_t handle, std::uint8_t* sense, std::uint8_t* buffer,
                         std::uint32_t length, int page);
Status SendDiagnostic(std::int32_t handle, std::uint8_t* sense, std::uint8_t* buffer,
                      std::uint32_t length, int pf, int ignored, int selfTestCode);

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

// Polls of one second a slot request makes before it gives up (message 1454, status 23).
inline constexpr unsigned kModeSelectSlotPolls = 251;

// Takes one MODE SELECT slot of the module `name` belongs to, waiting while none is free. Only the
// outermost request of a process takes a slot. 0; 8 or 2 when the module cannot be found; 16 the
// counting file cannot be opened; 23 no slot became free.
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
// the module name with blanks turned into "_", ".lock". 2 for a name that could lead out of the
// lock directory (a "/", or a name that is "." or "..") or does not fit.
Status ModeSelectLockFile(const char* module, char* out, std::uint32_t size);
