/*
 * Fetches the drive-group page of a module and arranges its descriptors so that a pair's index
 * equals the drive group number. The raw bytes are first split into pairs in page order, with each
 * descriptor's lengths checked on the way. GetDriveGroupPage then moves the pairs to their final
 * places: unassigned drives and hot spares by type, assigned groups by comparing drive sets with
 * the assigned-group table. Pairs are bare pointers into the record's own bytes, so they must not
 * be used once the record is deleted.
 */
#include "corelib/info/grouppage.h"

#include "corelib/base/byteorder.h"
#include "corelib/base/devnames.h"
#include "corelib/base/scsi.h"
#include "corelib/info/groups.h"
#include "corelib/names.h"
#include "corelib/scsiname.h"

#include <algorithm>
#include <memory>
#include <new>

namespace {

// The drive set of a descriptor's drive entries (word = SCSI id, bit = channel).
void DescriptorDrives(const std::uint8_t* descriptor, std::uint16_t* set) {
    std::fill_n(set, kDriveSetWords, std::uint16_t{0});
    const unsigned n = descriptor[kDescDriveCount];
    for (unsigned i = 0; i < n; ++i) {
        const std::uint8_t b = descriptor[kDescDrives + 2 * i + 1];
        // Drive byte 0x25 is channel 2, id 5, so it sets bit 2 in word 5.
        set[b & 0x0F] = static_cast<std::uint16_t>(set[b & 0x0F] | (1u << (b >> 4)));
    }
}

bool Within(const std::uint16_t* inner, const std::uint16_t* outer) {
    // A subset test, not equality: the outer set may hold more drives, and an empty inner set
    // passes.
    for (std::size_t w = 0; w < kDriveSetWords; ++w)
        if ((inner[w] & ~outer[w]) != 0) return false;
    return true;
}

}  // namespace

Status DetermineDescriptorOffsets(const DriveGroupPageRecord& record,
                                  DriveGroupPageRecord* ordered) {
    ordered->pairs.fill(DescriptorPair{});
    const std::vector<std::uint8_t>& page = record.page;
    // The header must be present before bytes 2, 3 and 5 are read.
    if (page.size() < kDriveGroupPageHeader) return kFailure;
    // Descriptors lie within the bytes the page length claims and the bytes that were read.
    const std::size_t end = std::min<std::size_t>(page.size(), GetBE16(&page[2]) + 4u);
    const unsigned count = page[5];
    if (count > kDriveGroupPairs) return kFailure;
    std::size_t at = kDriveGroupPageHeader;
    for (unsigned i = 0; i < count; ++i) {
        // The fixed 36 bytes must lie inside the page before the counts at offsets 19 and 20 are
        // read.
        if (at + kDescDrives > end) return kFailure;
        const std::uint8_t* d = &page[at];
        const std::size_t length = GetBE16(d) + 2u;
        const std::size_t segments = at + kDescDrives + 2u * d[kDescDriveCount];
        const std::size_t next = segments + kDescSegmentBytes * d[kDescSegmentCount];
        // With 5 drive entries and 2 segments a descriptor spans 36 + 10 + 64 = 110 bytes, so its
        // length field must say 108.
        if (next - at != length || next > end) return kFailure;
        // Pointer arithmetic instead of indexing, because without segment entries the offset may
        // be one past the last byte.
        ordered->pairs[i] = DescriptorPair{d, &page[0] + segments};
        at = next;
    }
    return kOk;
}

void LocateGroupType(DriveGroupPageRecord* record, const DriveGroupPageRecord& ordered,
                     std::uint8_t type, std::uint16_t* next) {
    for (const DescriptorPair& pair : ordered.pairs) {
        if (pair.descriptor == nullptr || (pair.descriptor[kDescType] & 0x0F) != type) continue;
        if (*next < kDriveGroupPairs) record->pairs[*next] = pair;
        ++*next;
        return;
    }
}

Status GetDriveGroupPage(const char* name, DriveGroupPageRecord** out, std::uint32_t flags) {
    if (out == nullptr) return kFailure;
    std::unique_ptr<DriveGroupPageRecord> record(new (std::nothrow) DriveGroupPageRecord);
    std::unique_ptr<ComponentRecord[]> table(new (std::nothrow)
                                                 ComponentRecord[kMaxAssignedGroups]);
    if (record == nullptr || table == nullptr) return kNoMemory;
    try {
        // The buffer is zeroed at full size, so its size says nothing about how much was received;
        // the page length in the header bounds the walk.
        record->page.assign(kDriveGroupPageMax, 0);
    } catch (const std::bad_alloc&) {
        return kNoMemory;
    }

    std::uint8_t sense[kSenseLength] = {};
    if (Status st = SCSI_ReceiveDiagnostic(name, flags, sense, record->page.data(),
                                           kDriveGroupPageMax, kDriveGroupDiagPage);
        st != kOk)
        return st;
    DriveGroupPageRecord ordered;
    if (Status st = DetermineDescriptorOffsets(*record, &ordered); st != kOk) return st;
    // The module without its suffixes, so that a controller or LUN name finds the same groups.
    char module[kDeviceNameSize] = {};
    if (Status st = ModuleOfName(name, module); st != kOk) return st;
    std::uint16_t count = 0;
    if (Status st = BuildAssignedGroupTable(module, table.get(), &count); st != kOk) return st;

    // Counts the places taken ahead of the assigned groups. With both unassigned drives and hot
    // spares it ends at 2, and table row 0 goes to pair 2.
    std::uint16_t next = 0;
    LocateGroupType(record.get(), ordered, kDescUnassigned, &next);
    LocateGroupType(record.get(), ordered, kDescHotSpares, &next);
    for (const DescriptorPair& pair : ordered.pairs) {
        if (pair.descriptor == nullptr || (pair.descriptor[kDescType] & 0x0F) != kDescAssigned)
            continue;
        std::uint16_t drives[kDriveSetWords];
        DescriptorDrives(pair.descriptor, drives);
        // The page may list the groups in another order than the table, so each descriptor is
        // matched to the first row whose drives it contains.
        std::uint16_t j = 0;
        while (j < count && !Within(table[j].contains.drives, drives)) ++j;
        if (j == count) return kFailure;
        if (j + next < kDriveGroupPairs) record->pairs[j + next] = pair;
    }
    *out = record.release();
    return kOk;
}

Status DisposeDriveGroupPage(DriveGroupPageRecord* record) {
    delete record;
    return kOk;
}

int FirstLunOfPair(const DescriptorPair& pair) {
    // The pair must not be empty: its descriptor is read without a check.
    for (unsigned i = 0; i < pair.descriptor[kDescSegmentCount]; ++i) {
        const std::uint8_t* segment = pair.segments + kDescSegmentBytes * i;
        if ((segment[0] & 0x40) == 0) return GetBE16(segment + 2);
    }
    return -1;
}

int GroupIsHotSpareInUse(const ComponentRecord* record) {
    if (record == nullptr) return 0;
    for (std::uint16_t v : record->parms.group.hotSpares) {
        if (v == 0) continue;
        // Table values are id * 16 + channel, the reverse of a drive byte: 0x52 is id 5, channel
        // 2. The value names the replaced drive; the spare is given by the index.
        const unsigned id = (v >> 4) & 0x0F, channel = v & 0x0F;
        if ((record->contains.drives[id] >> channel) & 1u) return 1;
    }
    return 0;
}
