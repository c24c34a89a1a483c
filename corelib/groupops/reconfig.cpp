/*
 * Turns a drive-group page read earlier into a request to the array. Both public operations go
 * through SendGroupPage, which picks one descriptor pair out of the caller's record, lays it out
 * afresh behind the page header and lets a small callback set the operation bytes. The record
 * itself is left unchanged. A refused command is logged and its status mapped according to the
 * kind of request, while a successful one is announced as a configuration change of the module.
 */
#include "corelib/groupops/reconfig.h"

#include "corelib/base/byteorder.h"
#include "corelib/base/devnames.h"
#include "corelib/base/refusals.h"
#include "corelib/base/scsi.h"
#include "corelib/base/text.h"
#include "corelib/changes.h"
#include "corelib/events.h"
#include "corelib/names.h"
#include "corelib/scsiname.h"

#include <cstdio>
#include <cstring>
#include <new>
#include <vector>

namespace {

// Sends descriptor pair `group` of the page back with the operation and the changes `fill`
// makes to it (in the send buffer, the descriptor's fixed part already copied): the drive
// entries are `entries` (count of them) when given, else those read.
template <typename Fill>
Status SendGroupPage(const char* module, const DriveGroupPageRecord* record, std::uint16_t group,
                     const std::uint16_t* entries, std::size_t count, ReconfigRequest request,
                     Fill fill) {
    // The group number is compared with the size of the pair array before it is used as an index,
    // so 0xFFFF ends here.
    if (module == nullptr || record == nullptr || group >= kDriveGroupPairs) return kFailure;
    const DescriptorPair& pair = record->pairs[group];
    if (pair.descriptor == nullptr || pair.segments == nullptr ||
        record->page.size() < kDriveGroupPageHeader)
        return kFailure;
    const std::uint8_t* d = pair.descriptor;
    const std::size_t drives = entries != nullptr ? count : d[kDescDriveCount];
    const std::size_t segments = d[kDescSegmentCount];
    if (drives > 0xFF) return kFailure;
    // Five drives and three segments give 36 + 2 * 5 + 32 * 3 = 142 bytes, 154 with the 12-byte
    // header.
    const std::size_t length = kDescDrives + 2 * drives + kDescSegmentBytes * segments;
    if (kDriveGroupPageHeader + length > kDriveGroupPageMax) return kFailure;

    std::vector<std::uint8_t> buffer;
    try {
        buffer.assign(kDriveGroupPageHeader + length, 0);
    } catch (const std::bad_alloc&) {
        return kNoMemory;
    }
    // The header as read, with one descriptor.
    std::memcpy(buffer.data(), record->page.data(), kDriveGroupPageHeader);
    buffer[5] = 1;
    // Both length fields leave out the bytes up to their own end: for that 154-byte page this one
    // holds 150, and the descriptor's holds 140.
    PutBE16(&buffer[2], static_cast<std::uint16_t>(kDriveGroupPageHeader + length - 4));
    std::uint8_t* out = buffer.data() + kDriveGroupPageHeader;
    std::memcpy(out, d, kDescDrives);
    PutBE16(out, static_cast<std::uint16_t>(length - 2));
    out[kDescDriveCount] = static_cast<std::uint8_t>(drives);
    if (entries != nullptr) {
        for (std::size_t i = 0; i < drives; ++i) PutBE16(out + kDescDrives + 2 * i, entries[i]);
    } else {
        std::memcpy(out + kDescDrives, d + kDescDrives, 2 * drives);
    }
    // The segments follow the drive list directly, so they move when it grows: five drives put
    // them at byte 46 of the descriptor.
    std::memcpy(out + kDescDrives + 2 * drives, pair.segments, kDescSegmentBytes * segments);
    fill(out);

    // The command goes to the first LUN of the group; a group without LUNs is reached through
    // the module (the array knows the group by its drives).
    char device[kDeviceNameSize] = {};
    CopyField(device, module);
    if (const int lun = FirstLunOfPair(pair);
        lun >= 0 && !LunDeviceName(module, static_cast<std::uint16_t>(lun), device))
        return kFailure;
    std::uint8_t sense[kSenseLength] = {};
    const Status st = SCSI_SendDiagnostic(device, 0, sense, buffer.data(),
                                          static_cast<std::uint32_t>(buffer.size()), 1, 0, 0);
    if (st != kOk) {
        LogIoError("SCSI_SendDiagnostic", device, 0xFFFF, st, sense);
        return MapReconfigRefusal(st, sense, request);
    }
    // Announced after success only, so that the host's other processes see the module as changed.
    ConfigChangeOnModule(module);
    return kOk;
}

}  // namespace

Status PerformCapacityExpansion(const char* module, const DriveGroupPageRecord* record,
                                std::uint16_t group, const std::uint16_t* entries,
                                std::uint16_t count) {
    if (entries == nullptr && count > 0) return kFailure;
    // A null list tells SendGroupPage to resend the drives it read, so an empty list needs a
    // non-null address to stay empty.
    static const std::uint16_t kNone = 0;
    return SendGroupPage(module, record, group, entries != nullptr ? entries : &kNone, count,
                         ReconfigRequest::CapacityExpansion,
                         [](std::uint8_t* d) { d[kDescOperation] = kOperationExpand; });
}

Status PerformRAIDMigration(const char* module, const DriveGroupPageRecord* record,
                            std::uint16_t group, std::uint16_t level) {
    // Tested before the cast to one byte, which would turn level 256 into 0.
    if (level > 0xFF) return kFailure;
    return SendGroupPage(module, record, group, nullptr, 0, ReconfigRequest::RaidMigration,
                         [level](std::uint8_t* d) {
                             d[kDescOperation] = kOperationMigrate;
                             d[kDescRaidLevel] = static_cast<std::uint8_t>(level);
                         });
}

std::uint32_t ConvertBlocksToMegabytes(const std::uint8_t* blocks) {
    if (blocks == nullptr) return 0;
    std::uint64_t count = 0;
    for (int i = 0; i < 8; ++i) count = count << 8 | blocks[i];
    // 2048 blocks make a megabyte: 0x100000 blocks give 512.
    return static_cast<std::uint32_t>(count >> 11);
}
