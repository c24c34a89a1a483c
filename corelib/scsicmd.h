// SCSI command builders addressed by device handle: one function per command the library sends
// to an array controller or, through a controller, to a drive, on a handle that is already open
// (DevOpen), handed straight to DevCommand. The CDBs are built here once; the name-addressed
// family (corelib/scsiname.h) sends the same CDBs through the command layer.
#pragma once

#include "corelib/base/scsi.h"
#include "corelib/base/status.h"

#include <cstdint>

// ---- The CDBs ---------------------------------------------------------------------------------

ScsiCommand InquiryCommand(std::uint8_t* buffer, std::uint32_t length, int evpd, int page);
ScsiCommand ReadCapacityCommand(std::uint8_t* buffer);
ScsiCommand RequestAenSenseCommand(std::uint8_t* buffer, std::uint32_t length);
ScsiCommand ModeSenseCommand(std::uint8_t* buffer, std::uint32_t length, int pageControl,
                             int page);
ScsiCommand RepairParityCommand(std::uint8_t* buffer);
ScsiCommand VerifyCommand(std::uint32_t lba, std::uint16_t blocks, int vendorFlag);
ScsiCommand ModeSelectCommand(std::uint8_t* buffer, std::uint32_t length, int pf, int sp);
ScsiCommand FormatUnitCommand(bool fast);
ScsiCommand ReadBufferCommand(std::uint8_t* buffer, std::uint32_t length, std::uint32_t offset,
                              int mode, int bufferId);
ScsiCommand WriteBufferCommand(std::uint8_t* buffer, std::uint32_t length, std::uint32_t offset,
                               int vendorFlag, int mode, int bufferId);
// READ(10) or WRITE(10) by `opcode`.
ScsiCommand ReadWrite10Command(std::uint8_t opcode, std::uint8_t* buffer, std::uint32_t lba,
                               std::uint16_t blocks);
ScsiCommand SetPassThroughCommand(std::uint16_t channel, std::uint16_t id, int direction,
                                  std::uint16_t length);
ScsiCommand TestUnitReadyCommand();
ScsiCommand LogSenseCommand(std::uint8_t* buffer, std::uint16_t length, int ppc, int sp,
                            int pageControl, int page, std::uint16_t parameterPointer);
ScsiCommand LogSelectCommand(std::uint8_t* buffer, std::uint16_t length, int pcr, int sp,
                             int pageControl);
ScsiCommand ReceiveDiagnosticCommand(std::uint8_t* buffer, std::uint32_t length, int page);
ScsiCommand SendDiagnosticCommand(std::uint8_t* buffer, std::uint32_t length, int pf,
                                  int selfTestCode);

// Clears what follows the reply in the caller's buffer; the reply's end is its length field
// (at `at`, big-endian) plus `extra`. Returns that end, or 0 when the buffer cannot hold the
// field.
std::uint32_t ClearAfterReply(std::uint8_t* buffer, std::uint32_t length, std::uint32_t at,
                              std::uint32_t extra);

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
