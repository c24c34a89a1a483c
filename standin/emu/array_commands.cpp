/*
 * Answers SCSI requests for an emulated disk array from its model and writes status, data, sense
 * and residuals back into the request. ExecuteArrayCommand opens a transaction, brings timed
 * states up to date, takes at most one armed fault, then hands the CDB to Carry for the controller
 * or to CarryDrive for a drive behind it. Either returns a Reply, which becomes GOOD with data or
 * CHECK CONDITION with sense. The model is committed before the request is logged. CheckArrayOpen
 * stands apart from this path and uses up the faults meant for opens.
 */
#include "standin/emu/array_commands.h"
#include "standin/emu/array_firmware.h"

#include "standin/emu/array_pages.h"
#include "standin/emu/array_reconfig.h"
#include "standin/emu/array_state.h"
#include "standin/emu/byte_order.h"
#include "standin/emu/request_log.h"
#include "standin/emu/ses_pages.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>

namespace standin {
namespace {

// The clock of the host that asks (what runs on the array for a time ends on it); the real
// clock when the host gives none.
std::int64_t Now(const CommandSource& s) {
    return s.now != 0 ? s.now : static_cast<std::int64_t>(std::time(nullptr));
}

// FORMAT UNIT: the LUN is formatting until its format time has passed on the host's clock.
void StartFormat(LunModel& lun, std::int64_t now) {
    lun.progress = 0;
    // A format time of zero or less ends at once and leaves formatEnds at 0, which Carry takes to
    // mean that no format is running. Otherwise a start at 1000 with 60 seconds gives formatEnds
    // 1060.
    if (lun.formatSeconds <= 0) {
        lun.state = kLunOptimal;
        lun.formatEnds = 0;
        return;
    }
    lun.state = kLunFormatting;
    lun.formatEnds = now + lun.formatSeconds;
}

// A data phase in the wrong direction for the opcode: ABORTED COMMAND, data phase error.
constexpr Refusal kWrongDirection{0x0B, 0x4B, 0x00};
// NOT READY, format in progress.
constexpr Refusal kFormatInProgress{0x02, 0x04, 0x04};

// Opcodes in neither this table nor MovesDataOut, such as 0x00 or 0x2F, pass the table check with
// either direction, so a new opcode with a data phase needs an entry in one of them.
bool MovesDataIn(std::uint8_t opcode) {
    switch (opcode) {
        case 0x03: case 0x12: case 0x1C: case 0x25: case 0x28: case 0x3C: case 0x4D: case 0x5A:
            return true;
        default:
            return false;
    }
}

bool MovesDataOut(std::uint8_t opcode) {
    switch (opcode) {
        case 0x04: case 0x06: case 0x1D: case 0x2A: case 0x3B: case 0x4C: case 0x55:
            return true;
        default:
            return false;
    }
}

// The page a command addresses (for fault matching); -1 for commands without one.
int PageOf(const Bytes& cdb, const Bytes& dataOut) {
    switch (cdb[0]) {
        case 0x12: return (cdb[1] & 1) ? cdb[2] : -1;
        case 0x5A: case 0x4D: return cdb[2] & 0x3F;
        case 0x1C: case 0x3B: case 0x3C: return cdb[2];
        case 0x1D: return dataOut.empty() ? -1 : dataOut[0];
        case 0x55:
            if (dataOut.size() > kModeHeaderBytes) {
                // The page follows the mode header and the block descriptors, whose total length
                // stands in header bytes 6-7. With a descriptor length of 8 the page code is read
                // 8 bytes past the header; a length that points beyond the data gives -1.
                size_t at = kModeHeaderBytes + GetBE16(dataOut.data() + 6);
                if (at < dataOut.size()) return dataOut[at] & 0x3F;
            }
            return -1;
        default: return -1;
    }
}

// Whether a fault of this kind has anything to do with the command at all.
bool FaultApplies(const FaultModel& f, const Bytes& cdb, int page) {
    switch (f.kind) {
        case FaultKind::Header:
            return cdb[0] == 0x5A || (cdb[0] == 0x12 && (cdb[1] & 1)) || cdb[0] == 0x4D ||
                   cdb[0] == 0x1C;
        case FaultKind::NoPage:
            return cdb[0] == 0x5A && page == kAllModePages;
        case FaultKind::Length:
            return cdb[0] == 0x5A;
        case FaultKind::NoBuffer:
            // Here f.page is the buffer that is missing, so it is compared at this point and
            // FaultMatches leaves it out.
            return (cdb[0] == 0x3B || cdb[0] == 0x3C) && page == f.page;
        case FaultKind::Open:
            // An open fault waits for CheckArrayOpen; matching it here would let an ordinary
            // command use it up.
            return false;
        default:
            return true;
    }
}

// An empty host and a negative controller, LUN, opcode or page act as wildcards. For an open the
// caller passes -1 as opcode and page, so a fault that names a real opcode cannot match an open.
bool FaultMatches(const FaultModel& f, const CommandSource& s, int opcode, int page) {
    if (!f.host.empty() && f.host != s.host) return false;
    if (f.controller >= 0 && f.controller != s.controller) return false;
    if (f.lun >= 0 && f.lun != s.lun) return false;
    if (f.opcode >= 0 && f.opcode != opcode) return false;
    // The page of a nopage or nobuffer fault names what is missing, not what is asked.
    if (f.page >= 0 && f.kind != FaultKind::NoPage && f.kind != FaultKind::NoBuffer &&
        f.page != page)
        return false;
    return true;
}

// Takes the first armed fault that matches, counting it down; false when none does.
bool TakeFault(ArrayModel& m, const CommandSource& s, const Bytes& cdb, int page, bool open,
               FaultModel& taken) {
    for (auto it = m.faults.begin(); it != m.faults.end(); ++it) {
        const bool kindFits = open ? it->kind == FaultKind::Open
                                   : FaultApplies(*it, cdb, page);
        if (!kindFits || !FaultMatches(*it, s, open ? -1 : cdb[0], open ? -1 : page)) continue;
        // The copy comes first because the erase below destroys the entry. With times at 2 the
        // first match leaves 1 and the second removes the fault; at zero or less it stays armed.
        taken = *it;
        if (it->times > 0 && --it->times == 0) m.faults.erase(it);
        return true;
    }
    return false;
}

struct Reply {
    std::optional<Refusal> refusal;
    Bytes data;  // data-in bytes, already cut to the allocation length
};

Reply Refuse(Refusal r) { return Reply{r, {}}; }

// Shorter data is not padded, and length fields inside it keep their full value: a 36-byte reply
// with allocation 5 yields its first 5 bytes, from which a host can learn how much to ask for.
Bytes CutTo(Bytes data, size_t allocation) {
    if (data.size() > allocation) data.resize(allocation);
    return data;
}

// Checks the block range of a LUN command.
std::optional<Refusal> CheckBlocks(const LunModel& lun, std::uint32_t lba, std::uint32_t blocks) {
    if (!lun.exists) return kNoSuchLun;
    // The sum is taken in 64 bits so that an address near the 32-bit limit cannot wrap into range.
    // With 1000 blocks, address 998 and count 2 pass, while 999 and 2 are refused; a count of 0
    // passes up to address 1000.
    if (static_cast<std::uint64_t>(lba) + blocks > lun.blocks) return kBlockOutOfRange;
    return std::nullopt;
}

// The defaults leave a reply as it is; at most one member is changed, since a command takes one
// fault.
struct Modifiers {
    bool header = false;               // cut the reply to its header
    int length = -1;                   // the mode data length a MODE SENSE reply claims
    std::set<std::uint8_t> omitted;    // pages left out of the all-pages reply
};

// Serves commands for the controller or its LUNs. A refusal goes back as key and codes only;
// ExecuteArrayCommand turns it into sense bytes and discards the data.
Reply Carry(ArrayModel& m, const CommandSource& s, const Bytes& cdb, const Bytes& out,
            const Modifiers& mod) {
    const int c = s.controller;
    LunModel& lun = m.luns[s.lun];
    switch (cdb[0]) {
        case 0x00:  // TEST UNIT READY
            if (!lun.exists) return Refuse(kNoSuchLun);
            return {};
        case 0x04:  // FORMAT UNIT (normal or fast)
            if (!lun.exists) return Refuse(kNoSuchLun);
            // A nonzero formatEnds means an earlier format still runs. ExecuteArrayCommand has
            // called AdvanceFormats by now, so the test works on the state at the host's present
            // time.
            if (lun.formatEnds != 0) return Refuse(kFormatInProgress);
            StartFormat(lun, Now(s));
            return {};
        case 0x03: {  // REQUEST SENSE: no asynchronous event is pending
            const auto none = MakeSense(0, 0, 0);
            return {std::nullopt, CutTo(Bytes(none.begin(), none.end()), cdb[4])};
        }
        case 0x14: {  // SET PASS THROUGH: a direction below the LUN bits, a drive on channel 1-15
            // This case only validates; ArmedBy decodes the same bytes without range checks. Byte
            // 2 of 0x25 is channel 2, id 5, while 0x05 is refused for its channel 0.
            const int direction = cdb[1] & 0x1F;
            if (direction < 1 || direction > 3 || (cdb[2] >> 4) == 0) return Refuse(kInvalidField);
            return {};
        }
        case 0x1D: {  // SEND DIAGNOSTIC: the enclosure control page switches identify
                      // indicators, the drive-group page expands a group or migrates its RAID level
            if (!(cdb[1] & 0x10) || out.empty()) return {};
            const Bytes page(out.begin(),
                             out.begin() + std::min<size_t>(GetBE16(&cdb[3]), out.size()));
            std::optional<Refusal> refusal;
            if (out[0] == 0x02) refusal = ApplySesControl(m, c, page);
            else if (out[0] == 0x91) refusal = ApplyDriveGroupPage(m, page, Now(s));
            if (refusal) return Refuse(*refusal);
            return {};
        }
        case 0x06:  // parity repair
        case 0x4C:  // LOG SELECT
            return {};
        case 0x12: {  // INQUIRY
            if (!(cdb[1] & 1)) {
                if (cdb[2] != 0) return Refuse(kInvalidField);
                return {std::nullopt, CutTo(StandardInquiry(m, c, s.lun), cdb[4])};
            }
            auto page = VpdPage(m, c, cdb[2]);
            if (!page) return Refuse(kInvalidField);
            if (mod.header) {
                page->resize(4);
                (*page)[2] = (*page)[3] = 0;
            }
            return {std::nullopt, CutTo(*page, cdb[4])};
        }
        case 0x1C: {  // RECEIVE DIAGNOSTIC RESULTS: the list of pages, the drive-group page or
                      // the enclosure services pages
            if (cdb[2] == 0x91) {
                Bytes page = DriveGroupDiagnosticPage(m);
                // Cut to its header, the page still claims its descriptors.
                if (mod.header) page.resize(12);
                return {std::nullopt, CutTo(page, GetBE16(&cdb[3]))};
            }
            if (cdb[2] != 0x00) {
                auto page = SesPage(m, c, cdb[2]);
                if (!page) return Refuse(kInvalidField);
                if (mod.header) page->resize(8);
                return {std::nullopt, CutTo(*page, GetBE16(&cdb[3]))};
            }
            Bytes page = SesSupportedPages(m);
            if (mod.header) page = {0x00, 0x00, 0x00, 0x00};
            return {std::nullopt, CutTo(page, GetBE16(&cdb[3]))};
        }
        case 0x25:  // READ CAPACITY(10)
            if (!lun.exists) return Refuse(kNoSuchLun);
            return {std::nullopt, ReadCapacityData(lun)};
        case 0x28:  // READ(10)
            if (auto r = CheckBlocks(lun, GetBE32(&cdb[2]), GetBE16(&cdb[7]))) return Refuse(*r);
            // Block contents are not modelled: a read returns zeros whatever was written. Two
            // blocks of 512 bytes give 1024 zero bytes, of which ExecuteArrayCommand copies what
            // fits the caller's buffer.
            return {std::nullopt,
                    Bytes(static_cast<size_t>(GetBE16(&cdb[7])) * lun.blockLength, 0)};
        case 0x2A:  // WRITE(10)
        case 0x2F:  // VERIFY(10)
            if (auto r = CheckBlocks(lun, GetBE32(&cdb[2]), GetBE16(&cdb[7]))) return Refuse(*r);
            return {};
        case 0x3B: {  // WRITE BUFFER
            const int mode = cdb[1] & 7;
            // A download arrives in pieces that go to their own offsets in the controller's
            // staging area. A final request with offset 0 and length 0 then commits the whole
            // image.
            if (mode == 5) {  // download microcode and save, into the staging area
                ControllerModel& ctl = m.controllers[c];
                const std::uint32_t offset = GetBE24(&cdb[3]), length = GetBE24(&cdb[6]);
                if (cdb[2] != 0) return Refuse(kInvalidField);
                if (length == 0) {
                    if (offset != 0) return {};
                    // CommitFirmware empties the staging area whether or not the image is good, so
                    // after this refusal the host has to send every piece again.
                    if (!CommitFirmware(ctl, Now(s))) return Refuse(kInvalidParameter);
                    return {};
                }
                if (out.size() < length) return Refuse(kInvalidParameter);
                if (!StageFirmware(ctl, offset, out.data(), length)) return Refuse(kInvalidField);
                return {};
            }
            if (mode != 2) return {};  // other download modes: taken, no effect
            size_t size = 0;
            std::uint8_t* buffer = BufferBytes(m, c, cdb[2], &size);
            const std::uint32_t offset = GetBE24(&cdb[3]), length = GetBE24(&cdb[6]);
            // The end of the write is bounded before the copy below, with the sum widened to 64
            // bits. For a buffer of 1024 bytes, offset 1000 takes at most 24 bytes.
            if (buffer == nullptr || offset + static_cast<std::uint64_t>(length) > size)
                return Refuse(kInvalidField);
            if (out.size() < length) return Refuse(kInvalidParameter);
            std::memcpy(buffer + offset, out.data(), length);
            return {};
        }
        case 0x3C: {  // READ BUFFER
            const int mode = cdb[1] & 7;
            size_t size = 0;
            const std::uint8_t* buffer = BufferBytes(m, c, cdb[2], &size);
            if (buffer == nullptr || (mode != 2 && mode != 3)) return Refuse(kInvalidField);
            const std::uint32_t offset = GetBE24(&cdb[3]), length = GetBE24(&cdb[6]);
            if (mode == 3) {  // descriptor: offset boundary and capacity
                Bytes d{0x00, static_cast<std::uint8_t>(size >> 16),
                        static_cast<std::uint8_t>(size >> 8), static_cast<std::uint8_t>(size)};
                return {std::nullopt, CutTo(d, length)};
            }
            // This must precede the subtraction below, which is unsigned and would wrap. An offset
            // equal to the size is allowed and reads nothing; a read that runs past the end is
            // shortened, where WRITE BUFFER refuses it.
            if (offset > size) return Refuse(kInvalidField);
            const size_t n = std::min<size_t>(length, size - offset);
            return {std::nullopt, Bytes(buffer + offset, buffer + offset + n)};
        }
        case 0x4D: {  // LOG SENSE: the list of log pages
            if ((cdb[2] & 0x3F) != 0x00) return Refuse(kInvalidField);
            Bytes page{0x00, 0x00, 0x00, mod.header ? std::uint8_t{0} : std::uint8_t{1}};
            if (!mod.header) page.push_back(0x00);
            return {std::nullopt, CutTo(page, GetBE16(&cdb[7]))};
        }
        case 0x55: {  // MODE SELECT(10)
            const size_t length = std::min<size_t>(GetBE16(&cdb[7]), out.size());
            if (auto r = ApplyModeSelect(m, c, s.lun, Bytes(out.begin(), out.begin() + length),
                                         Now(s)))
                return Refuse(*r);
            return {};
        }
        case 0x5A: {  // MODE SENSE(10)
            auto data = ModeSenseData(m, c, s.lun, cdb[2] & 0x3F, mod.omitted);
            if (!data) return Refuse(kInvalidField);
            if (mod.header) {
                data->resize(kModeHeaderBytes);
                (*data)[0] = 0;
                (*data)[1] = kModeHeaderBytes - 2;
            }
            // Only the claimed length changes, not the bytes that follow, so the host can see a
            // length that disagrees with the data. A value of 300 is stored as 0x01 0x2C.
            if (mod.length >= 0) {
                (*data)[0] = static_cast<std::uint8_t>(mod.length >> 8);
                (*data)[1] = static_cast<std::uint8_t>(mod.length);
            }
            return {std::nullopt, CutTo(*data, GetBE16(&cdb[7]))};
        }
        default:
            return Refuse(kInvalidOpcode);
    }
}

// A drive that does not answer: an empty slot, or a drive of state class 1.
constexpr Refusal kNoDrive = kNoSuchLun;
// HARDWARE ERROR, internal target failure: a drive whose INQUIRY fails, a failed drive's VERIFY.
constexpr Refusal kDriveHardwareError{0x04, 0x44, 0x00};

// A command carried out by a drive behind the controller.
Reply CarryDrive(const ArrayModel& m, DriveLocation where, const Bytes& cdb) {
    const DriveModel* d = m.FindDrive(where);
    // The state's low four bits are its class, so 0x81 counts as class 1 just as 0x01 does. The
    // test precedes the switch so that even TEST UNIT READY is refused.
    if (d == nullptr || (d->state & 0x0F) == 0x01) return Refuse(kNoDrive);
    switch (cdb[0]) {
        case 0x00:  // TEST UNIT READY
            return {};
        case 0x12: {  // INQUIRY
            if (!d->answersInquiry) return Refuse(kDriveHardwareError);
            if (!(cdb[1] & 1)) {
                if (cdb[2] != 0) return Refuse(kInvalidField);
                return {std::nullopt, CutTo(DriveStandardInquiry(*d), cdb[4])};
            }
            auto page = DriveVpdPage(*d, cdb[2]);
            if (!page) return Refuse(kInvalidField);
            return {std::nullopt, CutTo(*page, cdb[4])};
        }
        case 0x25:  // READ CAPACITY(10)
            return {std::nullopt, DriveReadCapacityData(*d)};
        case 0x2F:  // VERIFY(10): a failed drive reads nothing back
            if ((d->state & 0x0F) == 0x03) return Refuse(kDriveHardwareError);
            if (static_cast<std::uint64_t>(GetBE32(&cdb[2])) + GetBE16(&cdb[7]) > d->blocks)
                return Refuse(kBlockOutOfRange);
            return {};
        case 0x5A: {  // MODE SENSE(10)
            auto data = DriveModeSenseData(cdb[2] & 0x3F);
            if (!data) return Refuse(kInvalidField);
            return {std::nullopt, CutTo(*data, GetBE16(&cdb[7]))};
        }
        default:
            return Refuse(kInvalidOpcode);
    }
}

// Whether a request moves data the way a SET PASS THROUGH announced it.
bool MatchesArm(const PassThroughArm& arm, const os::UscsiCommand& r) {
    const bool in = (r.flags & os::kUscsiRead) != 0;
    // Direction 1 demands an empty buffer and ignores the read flag; 2 and 3 look at the flag
    // alone, so an empty transfer passes them as well.
    switch (arm.direction) {
        case 1: return r.bufferLength == 0;
        case 2: return !in;
        case 3: return in;
        default: return false;
    }
}

std::string DirectionOf(const os::UscsiCommand& r) {
    if (r.flags & os::kUscsiRead) return "in";
    return r.bufferLength > 0 ? "out" : "none";
}

}  // namespace

std::optional<PassThroughArm> ArmedBy(const os::UscsiCommand& request) {
    if (request.cdb == nullptr || request.cdbLength < 6 || request.cdb[0] != 0x14)
        return std::nullopt;
    PassThroughArm arm;
    arm.direction = request.cdb[1] & 0x1F;
    arm.where = {request.cdb[2] >> 4, request.cdb[2] & 0x0F};
    arm.length = GetBE16(&request.cdb[3]);
    return arm;
}

int CheckArrayOpen(const std::string& arrayDir, const CommandSource& source) {
    ArrayTransaction t(arrayDir);
    if (!t.Ok() || !t.Model().controllers[source.controller].present) return ENXIO;
    FaultModel fault;
    if (!TakeFault(t.Model(), source, Bytes{0}, -1, true, fault)) return 0;
    // TakeFault may have counted the fault down or removed it, so this path commits; the returns
    // above changed nothing.
    t.Commit();
    return fault.openErrno;
}

int ExecuteArrayCommand(const std::string& arrayDir, const CommandSource& source,
                        os::UscsiCommand& request, int& err) {
    // Set before anything can fail: an early return then reports that no data and no sense were
    // moved.
    request.status = 0;
    request.residual = request.bufferLength;
    request.senseStatus = 0;
    request.senseResidual = request.senseLength;
    err = EIO;
    if (request.cdb == nullptr || request.cdbLength == 0 || request.cdbLength > 16) {
        err = EINVAL;
        return -1;
    }
    ArrayTransaction t(arrayDir);
    if (!t.Ok()) return -1;  // the array is gone: nothing answers
    ArrayModel& m = t.Model();
    // Timed states move on before the command looks at them, or a format that has run out could
    // still refuse it. Rebuilds need the host's clock; the others fall back on real time through
    // Now.
    if (source.now != 0) AdvanceRebuilds(m, source.now);
    AdvanceFormats(m, Now(source));
    AdvanceModifications(m, Now(source));
    AdvanceRevivals(m, Now(source));
    AdvanceResets(m, Now(source));

    const Bytes cdb(request.cdb, request.cdb + request.cdbLength);
    Bytes dataOut;
    if (!(request.flags & os::kUscsiRead) && request.buffer != nullptr)
        dataOut.assign(request.buffer, request.buffer + request.bufferLength);
    const int page = PageOf(cdb, dataOut);

    // The drive a command goes to, and the CDB the drive is given.
    std::optional<DriveLocation> drive;
    Bytes target = cdb;
    bool badWrapper = false;
    if (source.armed) {
        drive = source.armed->where;
    } else if (cdb[0] == 0xBE) {
        drive = DriveLocation{cdb[1] >> 4, cdb[1] & 0x0F};
        // Wrapped CDBs begin at byte 2. Opcodes below 0x20 are six-byte commands, so 0x12 takes
        // bytes 2-7 and 0x25 takes bytes 2-11. A wrapper shorter than 12 bytes leaves target as
        // the outer CDB and is refused further down.
        badWrapper = cdb.size() < 12;
        if (!badWrapper) target.assign(cdb.begin() + 2, cdb.begin() + (cdb[2] < 0x20 ? 8 : 12));
    }

    RequestRecord log;
    log.sequence = ++m.sequence;
    log.pid = static_cast<int>(::getpid());
    log.host = source.host;
    log.node = source.node;
    log.controller = source.controller;
    log.lun = source.lun;
    log.cdb = cdb;
    log.flags = static_cast<std::uint32_t>(request.flags);
    log.timeout = request.timeout;
    log.direction = DirectionOf(request);
    log.length = request.bufferLength;
    if (drive) log.drive = std::to_string(drive->channel) + ":" + std::to_string(drive->id);

    FaultModel fault;
    // The fault counts as used even if the controller then stays silent or the command is refused.
    // It matches on the outer CDB: a wrapped drive command is seen as opcode 0xBE.
    const bool faulted = TakeFault(m, source, cdb, page, false, fault);
    const ControllerModel& controller = m.controllers[source.controller];

    Reply reply;
    bool answered = true;
    std::uint8_t status = os::kScsiGood;
    std::array<std::uint8_t, kSenseBytes> sense{};
    // The order of these branches is the order of precedence: silence beats a status, a forced
    // status beats the checks on the request, and only a request that passes those reaches Carry
    // or CarryDrive.
    if (!controller.present || controller.failed || Resetting(controller, Now(source)) ||
        (faulted && fault.kind == FaultKind::Gone)) {
        answered = false;
    } else if (faulted && fault.kind == FaultKind::Conflict) {
        status = os::kScsiReservationConflict;
    } else if (faulted && fault.kind == FaultKind::NoSense) {
        status = os::kScsiBusy;
    } else if (faulted && fault.kind == FaultKind::Check) {
        status = os::kScsiCheckCondition;
        sense = FaultSense(fault);
    } else if (faulted && fault.kind == FaultKind::NoBuffer) {
        status = os::kScsiCheckCondition;
        sense = MakeSense(kInvalidField.key, kInvalidField.asc, kInvalidField.ascq);
    } else if (badWrapper) {
        status = os::kScsiCheckCondition;
        sense = MakeSense(kInvalidField.key, kInvalidField.asc, kInvalidField.ascq);
    } else if ((request.bufferLength > 0 &&
                ((MovesDataIn(target[0]) && !(request.flags & os::kUscsiRead)) ||
                 (MovesDataOut(target[0]) && (request.flags & os::kUscsiRead)))) ||
               (source.armed && !MatchesArm(*source.armed, request))) {
        // The table check uses target, so a wrapped command is judged by the drive's opcode, and
        // it is skipped for an empty buffer. The arm is checked even then, since directions 2 and
        // 3 depend on the read flag.
        status = os::kScsiCheckCondition;
        sense = MakeSense(kWrongDirection.key, kWrongDirection.asc, kWrongDirection.ascq);
    } else if (drive) {
        reply = CarryDrive(m, *drive, target);
        if (reply.refusal) {
            status = os::kScsiCheckCondition;
            sense = MakeSense(reply.refusal->key, reply.refusal->asc, reply.refusal->ascq);
        }
    } else {
        Modifiers mod;
        mod.header = faulted && fault.kind == FaultKind::Header;
        if (faulted && fault.kind == FaultKind::Length) mod.length = fault.length;
        if (faulted && fault.kind == FaultKind::NoPage)
            mod.omitted.insert(static_cast<std::uint8_t>(fault.page));
        reply = Carry(m, source, cdb, dataOut, mod);
        if (reply.refusal) {
            status = os::kScsiCheckCondition;
            sense = MakeSense(reply.refusal->key, reply.refusal->asc, reply.refusal->ascq);
        } else if (faulted && fault.kind == FaultKind::Recovered) {
            // The command has been carried out and its changes stand, but the host gets key 0x01,
            // recovered error. Data is copied only under GOOD, so a read answered this way
            // delivers none.
            status = os::kScsiCheckCondition;
            sense = MakeSense(0x01, fault.asc, fault.ascq);
        }
    }

    if (!answered) {
        // request.status still holds the 0 set at the start, which is also GOOD; the return value
        // of -1 and EIO are what tell silence from success.
        log.outcome = "eio";
    } else {
        request.status = status;
        if (status == os::kScsiGood) {
            log.outcome = "ok";
            if (request.flags & os::kUscsiRead) {
                // A buffer of 252 bytes and a reply of 36 give a residual of 216; a longer reply
                // is cut to the buffer, and an empty one copies nothing.
                const size_t n = std::min(reply.data.size(), request.bufferLength);
                if (n > 0) std::memcpy(request.buffer, reply.data.data(), n);
                request.residual = request.bufferLength - n;
                log.transferred = n;
            } else {
                request.residual = 0;
                log.transferred = request.bufferLength;
            }
        } else if (status == os::kScsiCheckCondition) {
            log.outcome = "check";
            log.key = sense[2];
            log.asc = sense[12];
            log.ascq = sense[13];
            if ((request.flags & os::kUscsiRequestSense) && request.senseBuffer != nullptr) {
                const size_t n = std::min<size_t>(request.senseLength, kSenseBytes);
                std::memcpy(request.senseBuffer, sense.data(), n);
                request.senseResidual = static_cast<std::uint8_t>(request.senseLength - n);
            }
        } else {
            log.outcome = "status";
        }
        log.status = status;
    }
    // Commit runs for refused and silent requests too, since the sequence number, the fault count
    // and the timed states may have changed.
    t.Commit();
    AppendRequest(arrayDir, log);
    if (answered && status == os::kScsiGood) {
        err = 0;
        return 0;
    }
    return -1;
}

}  // namespace standin
