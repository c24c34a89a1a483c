/*
 * Builds SCSI command blocks and sends them to an open device handle. A builder fills a
 * ScsiCommand with the opcode, flag bits and big-endian fields, and attaches the caller's buffer
 * where data moves. A handle function calls the matching builder and passes the result through
 * SendOnHandle to DevCommand, whose status comes back to the caller. The mode and log sense
 * functions also tidy the reply, so that stale buffer bytes do not pass for device data. No state
 * is kept between calls, and buffers stay the caller's and must last until the send returns.
 */
#include "corelib/scsicmd.h"

#include "corelib/base/byteorder.h"
#include "solLib/devio.h"

#include <cstring>

// ---- The CDBs ---------------------------------------------------------------------------------

ScsiCommand InquiryCommand(std::uint8_t* buffer, std::uint32_t length, int evpd, int page) {
    ScsiCommand c;
    c.cdb[0] = kOpInquiry;
    if (evpd == 1) c.cdb[1] = 0x01;
    c.cdb[2] = static_cast<std::uint8_t>(page);
    // The allocation length is a single byte here, so the CDB and the transfer length get the same
    // mask and agree: a length of 0x124 asks for 0x24 bytes and expects 0x24.
    c.cdb[4] = static_cast<std::uint8_t>(length & 0xFF);
    c.data = buffer;
    c.length = length & 0xFF;
    return c;
}

// The reply has a fixed size, the last block address and the block size at four bytes each, so the
// buffer must hold 8 bytes and no length is passed.
ScsiCommand ReadCapacityCommand(std::uint8_t* buffer) {
    ScsiCommand c;
    c.cdb[0] = kOpReadCapacity;
    c.data = buffer;
    c.length = 8;
    return c;
}

ScsiCommand RequestAenSenseCommand(std::uint8_t* buffer, std::uint32_t length) {
    ScsiCommand c;
    c.cdb[0] = kOpRequestSense;
    c.cdb[1] = 0x08;
    c.cdb[4] = static_cast<std::uint8_t>(length & 0xFF);
    c.data = buffer;
    c.length = length & 0xFF;
    return c;
}

ScsiCommand ModeSenseCommand(std::uint8_t* buffer, std::uint32_t length, int pageControl,
                             int page) {
    ScsiCommand c;
    c.cdb[0] = kOpModeSense;
    c.cdb[1] = 0x08;  // DBD: no block descriptors
    // Page control takes the top two bits and the page code the lower six: control 2 with page
    // 0x2C gives 0x80 | 0x2C = 0xAC. The masks keep an oversized argument from spilling into the
    // other field.
    c.cdb[2] = static_cast<std::uint8_t>((pageControl & 3) << 6 | (page & 0x3F));
    PutBE16(&c.cdb[7], length);
    c.data = buffer;
    c.length = length;
    return c;
}

// The buffer is read while the command is being built, so its header must be filled in beforehand.
// Bytes 2-3 count what follows the 4-byte header: 00 08 there gives a transfer of 8 + 4 = 12
// bytes. A null buffer gives a command with no data.
ScsiCommand RepairParityCommand(std::uint8_t* buffer) {
    ScsiCommand c;
    c.cdb[0] = kOpRepairParity;
    c.data = buffer;
    // The parameter list carries its own length.
    c.length = buffer != nullptr ? GetBE16(buffer + 2) + 4u : 0;
    return c;
}

// No buffer is attached: the device checks its own medium and only the status comes back. A
// vendorFlag of 1 puts 0x08 into byte 1.
ScsiCommand VerifyCommand(std::uint32_t lba, std::uint16_t blocks, int vendorFlag) {
    ScsiCommand c;
    c.cdb[0] = kOpVerify;
    c.cdb[1] = static_cast<std::uint8_t>((vendorFlag & 1) << 3);
    PutBE32(&c.cdb[2], lba);
    PutBE16(&c.cdb[7], blocks);
    return c;
}

ScsiCommand ModeSelectCommand(std::uint8_t* buffer, std::uint32_t length, int pf, int sp) {
    ScsiCommand c;
    c.cdb[0] = kOpModeSelect;
    // PF is bit 4 and SP, which asks the device to save the pages, is bit 0; both set give 0x11.
    c.cdb[1] = static_cast<std::uint8_t>((pf & 1) << 4 | (sp & 1));
    PutBE16(&c.cdb[7], length);
    c.data = buffer;
    c.length = length;
    return c;
}

// No defect list or other parameter data goes with the command. The flag changes byte 2 alone, and
// FormatUnit below passes false.
ScsiCommand FormatUnitCommand(bool fast) {
    ScsiCommand c;
    c.cdb[0] = kOpFormatUnit;
    if (fast) c.cdb[2] = 0xFF;
    return c;
}

namespace {

// READ BUFFER and WRITE BUFFER share their layout: byte 1 the mode (and flags), byte 2 the
// buffer, bytes 3-5 the offset, bytes 6-8 the length.
ScsiCommand BufferCommand(std::uint8_t opcode, std::uint8_t byte1, std::uint8_t* buffer,
                          std::uint32_t length, std::uint32_t offset, int bufferId) {
    ScsiCommand c;
    c.cdb[0] = opcode;
    c.cdb[1] = byte1;
    c.cdb[2] = static_cast<std::uint8_t>(bufferId);
    // Offset and length are three-byte fields, so neither can exceed 0xFFFFFF. An offset of
    // 0x012345 is stored as 01 23 45.
    PutBE24(&c.cdb[3], offset);
    PutBE24(&c.cdb[6], length);
    c.data = buffer;
    c.length = length;
    return c;
}

}  // namespace

ScsiCommand ReadBufferCommand(std::uint8_t* buffer, std::uint32_t length, std::uint32_t offset,
                              int mode, int bufferId) {
    return BufferCommand(kOpReadBuffer, static_cast<std::uint8_t>(mode & 7), buffer, length,
                         offset, bufferId);
}

ScsiCommand WriteBufferCommand(std::uint8_t* buffer, std::uint32_t length, std::uint32_t offset,
                               int vendorFlag, int mode, int bufferId) {
    // The flag sits at bit 3, just above the three mode bits: flag 1 with mode 5 gives 0x0D.
    const auto byte1 = static_cast<std::uint8_t>((vendorFlag & 1) << 3 | (mode & 7));
    return BufferCommand(kOpWriteBuffer, byte1, buffer, length, offset, bufferId);
}

// Serves both directions, which differ here by the opcode alone.
ScsiCommand ReadWrite10Command(std::uint8_t opcode, std::uint8_t* buffer, std::uint32_t lba,
                               std::uint16_t blocks) {
    ScsiCommand c;
    c.cdb[0] = opcode;
    PutBE32(&c.cdb[2], lba);
    PutBE16(&c.cdb[7], blocks);
    c.data = buffer;
    // The CDB counts blocks but the transfer counts bytes, at 512 per block. The buffer must hold
    // that many: 128 blocks need 65536 bytes.
    c.length = static_cast<std::uint32_t>(blocks) * 512;
    return c;
}

ScsiCommand SetPassThroughCommand(std::uint16_t channel, std::uint16_t id, int direction,
                                  std::uint16_t length) {
    ScsiCommand c;
    c.cdb[0] = kOpSetPassThrough;
    c.cdb[1] = static_cast<std::uint8_t>(direction);
    // Channel and id share one byte, so each must stay within 0-15: channel 2 with id 5 gives
    // 0x25, while a larger id would run into the channel bits.
    c.cdb[2] = static_cast<std::uint8_t>(channel << 4 | id);
    // This length travels only as a CDB field; the command itself carries no data, so c.length is
    // not set from it.
    PutBE16(&c.cdb[3], length);
    return c;
}

ScsiCommand TestUnitReadyCommand() {
    ScsiCommand c;
    c.cdb[0] = kOpTestUnitReady;
    return c;
}

ScsiCommand LogSenseCommand(std::uint8_t* buffer, std::uint16_t length, int ppc, int sp,
                            int pageControl, int page, std::uint16_t parameterPointer) {
    ScsiCommand c;
    c.cdb[0] = kOpLogSense;
    c.cdb[1] = static_cast<std::uint8_t>((ppc & 1) << 1 | (sp & 1));
    c.cdb[2] = static_cast<std::uint8_t>((pageControl & 3) << 6 | (page & 0x3F));
    // The parameter pointer names the log parameter at which the device starts its reply.
    PutBE16(&c.cdb[5], parameterPointer);
    PutBE16(&c.cdb[7], length);
    c.data = buffer;
    c.length = length;
    return c;
}

ScsiCommand LogSelectCommand(std::uint8_t* buffer, std::uint16_t length, int pcr, int sp,
                             int pageControl) {
    ScsiCommand c;
    c.cdb[0] = kOpLogSelect;
    c.cdb[1] = static_cast<std::uint8_t>((pcr & 1) << 1 | (sp & 1));
    // Only page control is sent; the page code bits stay zero because the pages in the parameter
    // list carry their own codes.
    c.cdb[2] = static_cast<std::uint8_t>((pageControl & 3) << 6);
    PutBE16(&c.cdb[7], length);
    c.data = buffer;
    c.length = length;
    return c;
}

ScsiCommand ReceiveDiagnosticCommand(std::uint8_t* buffer, std::uint32_t length, int page) {
    ScsiCommand c;
    c.cdb[0] = kOpReceiveDiagnostic;
    // Marks the page code in byte 2 as valid; without it the device would not take that byte as a
    // page selection.
    c.cdb[1] = 0x01;  // PCV
    c.cdb[2] = static_cast<std::uint8_t>(page);
    PutBE16(&c.cdb[3], length);
    c.data = buffer;
    c.length = length;
    return c;
}

ScsiCommand SendDiagnosticCommand(std::uint8_t* buffer, std::uint32_t length, int pf,
                                  int selfTestCode) {
    ScsiCommand c;
    c.cdb[0] = kOpSendDiagnostic;
    // The two forms exclude each other: with pf set the caller's diagnostic page is sent,
    // otherwise the device runs a self-test and buffer and length are ignored.
    if (pf != 0) {
        c.cdb[1] = 0x10;  // PF
        PutBE16(&c.cdb[3], length);
        c.data = buffer;
        c.length = length;
    } else {
        c.cdb[1] = 0x04;  // SelfTest
        // The code fills the top two bits of the byte, so code 2 becomes 0x80.
        c.cdb[5] = static_cast<std::uint8_t>((selfTestCode & 3) << 6);
    }
    return c;
}

// Finds where the reply ends and zeroes the rest of the buffer. The two-byte length field lies at
// `at`, and `extra` adds the bytes that field does not count. A field of 112 with extra 2 gives an
// end of 114, so a 200-byte buffer is cleared from 114 to 199. Returns that end, or 0 when the
// buffer is null or too short to hold the field.
std::uint32_t ClearAfterReply(std::uint8_t* buffer, std::uint32_t length, std::uint32_t at,
                              std::uint32_t extra) {
    if (buffer == nullptr || length < at + 2) return 0;
    const std::uint32_t end = GetBE16(buffer + at) + extra;
    // A reply cut short by the buffer reports an end beyond length; nothing is cleared then, and
    // the subtraction cannot wrap.
    if (length > end) std::memset(buffer + end, 0, length - end);
    return end;
}

namespace {

// Takes the command by value so that the temporary a builder returns becomes a local whose address
// DevCommand can use.
Status SendOnHandle(std::int32_t handle, ScsiCommand command, std::uint8_t* sense) {
    return DevCommand(handle, &command, sense);
}

}  // namespace

// ---- Handle family ----------------------------------------------------------------------------

Status Inquiry(std::int32_t handle, std::uint8_t* sense, std::uint8_t* buffer,
               std::uint32_t length, int evpd, int page) {
    return SendOnHandle(handle, InquiryCommand(buffer, length, evpd, page), sense);
}

Status ReadCapacity(std::int32_t handle, std::uint8_t* sense, std::uint8_t* buffer) {
    return SendOnHandle(handle, ReadCapacityCommand(buffer), sense);
}

Status RequestAenSense(std::int32_t handle, std::uint8_t* buffer, std::uint32_t length) {
    // The sense data is the reply itself and arrives in buffer, hence no separate sense area.
    return SendOnHandle(handle, RequestAenSenseCommand(buffer, length), nullptr);
}

Status ModeSense(std::int32_t handle, std::uint8_t* sense, std::uint8_t* buffer,
                 std::uint32_t length, int pageControl, int page) {
    Status st = SendOnHandle(handle, ModeSenseCommand(buffer, length, pageControl, page), sense);
    if (st != kOk) return st;
    // The mode data length does not count its own two bytes, hence extra 2. The header is 8 bytes,
    // so a length field of 6 gives 6 + 2 = 8: the device answered but sent no page. That gets its
    // own status, as the command itself succeeded.
    if (ClearAfterReply(buffer, length, 0, 2) == 8) return kModeSenseHeaderOnly;
    return kOk;
}

Status RepairParity(std::int32_t handle, std::uint8_t* sense, std::uint8_t* buffer) {
    return SendOnHandle(handle, RepairParityCommand(buffer), sense);
}

Status Verify(std::int32_t handle, std::uint8_t* sense, std::uint32_t lba, std::uint16_t blocks,
              int vendorFlag) {
    return SendOnHandle(handle, VerifyCommand(lba, blocks, vendorFlag), sense);
}

Status ModeSelect(std::int32_t handle, std::uint8_t* sense, std::uint8_t* buffer,
                  std::uint32_t length, int pf, int sp) {
    return SendOnHandle(handle, ModeSelectCommand(buffer, length, pf, sp), sense);
}

Status FormatUnit(std::int32_t handle, std::uint8_t* sense) {
    return SendOnHandle(handle, FormatUnitCommand(false), sense);
}

Status ReadBuffer(std::int32_t handle, std::uint8_t* sense, std::uint8_t* buffer,
                  std::uint32_t length, std::uint32_t offset, int mode, int bufferId) {
    return SendOnHandle(handle, ReadBufferCommand(buffer, length, offset, mode, bufferId), sense);
}

Status WriteBuffer(std::int32_t handle, std::uint8_t* sense, std::uint8_t* buffer,
                   std::uint32_t length, std::uint32_t offset, int vendorFlag, int mode,
                   int bufferId) {
    return SendOnHandle(handle,
                        WriteBufferCommand(buffer, length, offset, vendorFlag, mode, bufferId),
                        sense);
}

Status Read10(std::int32_t handle, std::uint8_t* sense, std::uint8_t* buffer, std::uint32_t lba,
              std::uint16_t blocks) {
    return SendOnHandle(handle, ReadWrite10Command(kOpRead10, buffer, lba, blocks), sense);
}

Status Write10(std::int32_t handle, std::uint8_t* sense, std::uint8_t* buffer, std::uint32_t lba,
               std::uint16_t blocks) {
    return SendOnHandle(handle, ReadWrite10Command(kOpWrite10, buffer, lba, blocks), sense);
}

Status SetPassThrough(std::int32_t handle, std::uint8_t* sense, std::uint16_t channel,
                      std::uint16_t id, int direction, std::uint16_t length) {
    return SendOnHandle(handle, SetPassThroughCommand(channel, id, direction, length), sense);
}

Status TestUnitReady(std::int32_t handle, std::uint8_t* sense) {
    return SendOnHandle(handle, TestUnitReadyCommand(), sense);
}

Status LogSense(std::int32_t handle, std::uint8_t* sense, std::uint8_t* buffer,
                std::uint16_t length, int ppc, int sp, int pageControl, int page,
                std::uint16_t parameterPointer) {
    Status st = SendOnHandle(
        handle, LogSenseCommand(buffer, length, ppc, sp, pageControl, page, parameterPointer),
        sense);
    // The page length sits at bytes 2-3 and leaves out the 4-byte page header. The returned end is
    // dropped, so a log page without parameters still counts as success. After a failed command
    // the buffer is not touched here.
    if (st == kOk) ClearAfterReply(buffer, length, 2, 4);
    return st;
}

Status LogSelect(std::int32_t handle, std::uint8_t* sense, std::uint8_t* buffer,
                 std::uint16_t length, int pcr, int sp, int pageControl) {
    return SendOnHandle(handle, LogSelectCommand(buffer, length, pcr, sp, pageControl), sense);
}

Status ReceiveDiagnostic(std::int32_t handle, std::uint8_t* sense, std::uint8_t* buffer,
                         std::uint32_t length, int page) {
    return SendOnHandle(handle, ReceiveDiagnosticCommand(buffer, length, page), sense);
}

Status SendDiagnostic(std::int32_t handle, std::uint8_t* sense, std::uint8_t* buffer,
                      std::uint32_t length, int pf, int, int selfTestCode) {
    return SendOnHandle(handle, SendDiagnosticCommand(buffer, length, pf, selfTestCode), sense);
}
