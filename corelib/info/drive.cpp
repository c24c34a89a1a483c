/*
 * Builds the record of one drive of a module and answers questions from such records and from sets
 * of drives. DriveInfo is the centre: it checks that the drive is known, finds its role, groups,
 * LUNs and owners, decodes its state byte, and then reads as much capacity and identity as that
 * state allows. A location is SCSI id * 16 + channel, and a drive set has one 16-bit word per id
 * with one bit per channel. The set queries walk that layout through ForEachDrive, and those that
 * need more than the bits call DriveInfo for each drive they visit.
 */
#include "corelib/info/drive.h"

#include "corelib/base/bitset.h"
#include "corelib/base/byteorder.h"
#include "corelib/base/devnames.h"
#include "corelib/base/text.h"
#include "corelib/cmdcache.h"
#include "corelib/events.h"
#include "corelib/info/grouppage.h"
#include "corelib/info/groups.h"
#include "corelib/info/lun.h"
#include "corelib/names.h"
#include "corelib/registry.h"
#include "corelib/scsiname.h"
#include "corelib/virtunits.h"
#include "platform/os.h"
#include "solLib/discovery.h"
#include "solLib/output.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string_view>

namespace {

// Retry budget of DriveRefresh: 15 pauses of 3 seconds, so up to 45 seconds of sleep on top of the
// commands themselves.
constexpr int kRefreshRetries = 15;
constexpr unsigned kRefreshPauseSeconds = 3;
constexpr std::uint32_t kDriveInquiryLength = 112;
constexpr std::uint32_t kDriveVpdLength = 36;
// Bits of belongsTo.controllers. A drive can carry both, since owners are ORed in.
constexpr std::uint32_t kOwnerA = 1u, kOwnerB = 2u;

// What one state byte turns into: the code stored in the record, and the message number with its
// English text, both handed to CatalogText.
struct DriveStateRow {
    std::uint32_t code;
    int message;
    const char* text;
};

// The drive state code and text of a state byte: by its class (low nibble) and, for some classes,
// the whole byte.
DriveStateRow DecodeDriveState(std::uint8_t s) {
    switch (s & 0x0F) {
        case 0:
        case 2:
        case 5:
            return {kDriveOptimal, 1696, "Optimal"};
        case 1:
            return {kDriveUnresponsive, 1712, "Unresponsive"};
        case 3: {
            std::uint32_t code = kDriveFailed;
            // For these five bytes the high nibble picks the code: 0x13 gives 1 + 1 = 2 and 0x53
            // gives 1 + 5 = 6. Another byte of this class, such as 0x63, keeps the general
            // kDriveFailed. DriveInfo relies on 6 being the highest failed code produced here.
            if (s == 0x13 || s == 0x23 || s == 0x33 || s == 0x43 || s == 0x53) code = 1 + (s >> 4);
            return {code, 1697, "Failed"};
        }
        case 4:
        case 8:
            return {kDriveReplaced, 1704, "Replaced"};
        case 6: {
            // 9 is the general mismatch code; the four whole-byte values below narrow it. The text
            // is "Mismatch" in each case, so only the code tells them apart.
            std::uint32_t code = 9;
            if (s == 0x16) code = 10;
            if (s == 0x26) code = kDriveWrongCapacity;
            if (s == 0x56) code = 12;
            if (s == 0x66) code = 13;
            return {code, 1705, "Mismatch"};
        }
        case 9:
            return {kDriveWrongDrive, 1710, "Wrong Drive"};
        case 11:
            // Only the exact byte 0x1B is uncertified; the other bytes of class 11 count as
            // offline.
            if (s == 0x1B) return {kDriveUncertified, 2433, "Uncertified"};
            return {17, 1713, "Offline"};
        default:
            return {19, 1714, "Unknown"};
    }
}

// The word is chosen by SCSI id and the bit by channel. Both must be below 16.
bool HasDrive(const std::uint16_t* set, unsigned channel, unsigned id) {
    return (set[id] >> channel) & 1u;
}
// Splits a location into its parts: 35 is channel 3 (35 % 16) of id 2 (35 / 16).
bool HasDrive(const std::uint16_t* set, std::uint16_t location) {
    return HasDrive(set, location % 16, location / 16);
}
bool EmptySet(const std::uint16_t* set) { return wIsAnyBitSet(set, kDriveSetWords) == 0; }

// Calls `visit(location)` for every drive of the set in ascending order of location (SCSI id,
// then channel); stops when it returns false.
template <typename Visit>
void ForEachDrive(const std::uint16_t* set, Visit visit) {
    // The id is the outer loop, so channel 5 of id 0 (location 5) comes before channel 1 of id 1
    // (location 17). The "first drive" queries depend on this order.
    for (unsigned id = 0; id < 16; ++id)
        for (unsigned channel = 0; channel < 16; ++channel)
            if (HasDrive(set, channel, id) && !visit(static_cast<std::uint16_t>(id * 16 + channel)))
                return;
}

// Groups are kept as 64 bits in two words: group 37 is bit 5 of word 1. A number of 64 or more is
// dropped without a sign, so such a group does not appear in the record.
void SetGroupBit(ComponentRecord* record, unsigned group) {
    if (group < 64) record->belongsTo.groups[group / 32] |= 1u << (group % 32);
}

// The drive name the controllers pass drive commands through for: "MODULE%LOCATION".
std::string DriveName(const char* module, std::uint16_t location) {
    return std::string(module) + "%" + std::to_string(location);
}

// The owner of LUNs: controller A when it is listed and its LUN mask shares one of them, else B;
// with A not listed, B when its mask shares one, else A.
std::uint32_t OwnerOfLuns(std::uint32_t luns, const ArrayListEntry* list, std::uint16_t a,
                          std::uint16_t b) {
    // `a` and `b` are rows of `list`, so they must belong to the same list as the pointer. One
    // shared LUN is enough for a match.
    if (a != kNoControllerRow) return (list[a].lunMask & luns) ? kOwnerA : kOwnerB;
    if (b != kNoControllerRow) return (list[b].lunMask & luns) ? kOwnerB : kOwnerA;
    // With neither controller listed no owner bit is set, and a caller that ORs the result in
    // leaves its mask unchanged.
    return 0;
}

// SCSI text fields have a fixed width and need not end in a NUL, so the length is bounded by `n`
// and cut at the first NUL if there is one.
template <std::size_t N>
void CopyScsiText(char (&field)[N], const std::uint8_t* at, std::size_t n) {
    CopyField(field, N, std::string_view(reinterpret_cast<const char*>(at),
                                         strnlen(reinterpret_cast<const char*>(at), n)));
}

// The module name of any device name of a module.
Status ModuleNameOf(const char* module, char* name) {
    if (IsModuleBaseName(module)) return StripDevName(name, module, 1, 1);
    return ToModuleName(module, name);
}

// Gives null rather than throwing when memory runs out; the callers test for it and return
// kNoMemory.
std::unique_ptr<ComponentRecord[]> NewGroupTable() {
    return std::unique_ptr<ComponentRecord[]>(new (std::nothrow)
                                                  ComponentRecord[kMaxAssignedGroups]);
}

}  // namespace

// Sets the code and text of a state byte. The record's role and number must already be filled in,
// because an optimal hot spare gets a text that says whether it is standing in for another drive.
// Only the low eight bits of `statusByte` count.
Status SetDriveState(const char* module, ComponentRecord* record, std::uint16_t statusByte) {
    const DriveStateRow row = DecodeDriveState(static_cast<std::uint8_t>(statusByte));
    record->state = row.code;
    CopyField(record->stateText, CatalogText(row.message, row.text));
    // Only a hot spare in optimal state needs the spare table; for the others the decoded text is
    // final and no further read is made.
    if (row.code != kDriveOptimal || record->parms.drive.role != kDriveHotSpare) return kOk;
    std::uint16_t spares[kDriveSetWords] = {};
    HotSpareTable table;
    if (Status st = GetHotSpareDriveList(module, spares, &table, nullptr); st != kOk) return st;
    // The table is indexed by the spare's own location and holds the location of the drive it
    // replaces. Zero can mean "none" because DriveInfo refuses drives on channel 0, and location 0
    // would be one.
    const std::uint16_t replaced = table[record->number & 0xFF];
    if (replaced == 0) {
        CopyField(record->stateText, CatalogText(612, "Standby"));
    } else {
        // Shown as channel, then id: a replaced location of 50 gives "In Use [2, 3]" with the
        // English text.
        std::snprintf(record->stateText, sizeof record->stateText, "%s [%d, %d]",
                      CatalogText(613, "In Use"), replaced % 16, replaced / 16);
    }
    return kOk;
}

// Finds the owner of a drive that no LUN ties to a controller, from the mode byte of the redundant
// controller page. It asks controller A when A is listed and B otherwise. The bits are ORed in, so
// the record must start with a cleared owner mask.
Status DetermineOwningController(const char* module, ComponentRecord* record,
                                 std::uint16_t indexA, std::uint16_t indexB) {
    const bool readA = indexA != kNoControllerRow;
    const std::string controller = std::string(module) + (readA ? ".a" : ".b");
    std::uint8_t data[kPexaPageLength] = {};
    std::uint8_t sense[kSenseLength] = {};
    if (Status st = SCSI_ModeSense(controller.c_str(), 0, sense, data, sizeof data, 0,
                                   kRedundantPage);
        st != kOk) {
        LogIoError("SCSI_ModeSense", controller.c_str(), 0, st, sense);
        return st;
    }
    std::uint32_t activeA = 0, activeB = 0, independent = 0;
    if (Status st = GetModuleAttributes(module, &activeA, &activeB, &independent, nullptr,
                                        nullptr, nullptr);
        st != kOk)
        return st;
    std::uint32_t& owners = record->belongsTo.controllers;
    switch (data[kPageOwnModeOffset]) {
        case 2:  // both active
            if (activeA) owners |= kOwnerA;
            if (activeB) owners |= kOwnerB;
            break;
        case 1:
            // Here the controller that answered the page is taken as the owner.
            owners |= readA ? kOwnerA : kOwnerB;
            break;
        default:
            // B owns the drive when A is not listed, or when B is both active and listed; in the
            // remaining cases A does.
            if (!readA || (activeB && indexB != kNoControllerRow))
                owners |= kOwnerB;
            else
                owners |= kOwnerA;
            break;
    }
    return kOk;
}

// A standby spare is owned as an unassigned drive would be. A spare in use follows the drive it
// replaces: it gets the owners of the LUNs in each assigned group that contains that drive.
Status GetHotSpareOwningController(const char* module, ComponentRecord* record,
                                   const ArrayListEntry* list, std::uint16_t indexA,
                                   std::uint16_t indexB) {
    std::uint16_t spares[kDriveSetWords] = {};
    HotSpareTable table;
    if (Status st = GetHotSpareDriveList(module, spares, &table, nullptr); st != kOk) return st;
    // Needs record->number to be set, as the table is looked up by the spare's location.
    const std::uint16_t replaced = table[record->number & 0xFF];
    if (replaced == 0) return DetermineOwningController(module, record, indexA, indexB);
    auto groups = NewGroupTable();
    if (groups == nullptr) return kNoMemory;
    std::uint16_t count = 0;
    if (Status st = BuildAssignedGroupTable(module, groups.get(), &count); st != kOk) return st;
    for (std::uint16_t i = 0; i < count; ++i)
        if (HasDrive(groups[i].contains.drives, replaced))
            record->belongsTo.controllers |=
                OwnerOfLuns(groups[i].contains.luns, list, indexA, indexB);
    return kOk;
}

Status ReadDriveCapacity(const char* module, ComponentRecord* record, std::uint16_t location,
                         std::uint8_t* sense) {
    DriveParms& p = record->parms.drive;
    // Cleared before the command so that a failed read leaves 0, which DriveGetSmallestCapacity
    // takes as "no capacity known".
    p.capacityMB = 0;
    p.blockLength = 0;
    std::uint8_t data[8] = {};
    const std::string drive = DriveName(module, location);
    if (Status st = SCSI_ReadCapacity(drive.c_str(), 1, sense, data); st != kOk) return st;
    // READ CAPACITY returns the address of the last block, not the number of blocks, hence the + 1
    // below. With a last block of 2097151 and a block length of 512 the result is 2097152 /
    // 1048576 * 512 = 1024 MB; a fraction is cut off.
    const std::uint32_t last = GetBE32(data);
    const std::uint32_t length = GetBE32(data + 4);
    p.blockLength = length;
    // Single precision, as the record's figure has always been computed.
    const float megabytes = static_cast<float>(static_cast<std::uint32_t>(last + 1u)) / 1048576.0f *
                            static_cast<float>(length);
    p.capacityMB = static_cast<std::uint32_t>(megabytes);
    return kOk;
}

// Fills vendor, product, revision, serial number and, for some vendors, a drive identifier. The
// vendor text must be read first, since it decides where the serial number is found and whether
// the identifier page is asked for. On a failure the fields read up to then stay in the record.
Status ReadDriveVendorId(const char* module, ComponentRecord* record, std::uint16_t location) {
    const std::string drive = DriveName(module, location);
    std::uint8_t data[kDriveInquiryLength] = {};
    std::uint8_t sense[kSenseLength] = {};
    if (Status st = SCSI_Inquiry(drive.c_str(), 0, sense, data, sizeof data, 0, 0); st != kOk)
        return st;
    DriveParms& p = record->parms.drive;
    // Offsets of the standard INQUIRY data: vendor at 8, product at 16, revision at 32.
    CopyScsiText(p.vendor, data + 8, 8);
    CopyScsiText(p.product, data + 16, 16);
    CopyScsiText(p.revision, data + 32, 4);
    // Emptied first because several paths below return without an identifier.
    p.driveId[0] = '\0';
    // The searches below are case-sensitive and match anywhere in the vendor field.
    const std::string_view vendor = p.vendor;
    const bool ibm = vendor.find("IBM") != std::string_view::npos;
    if (vendor.find("DEC") != std::string_view::npos) {
        CopyScsiText(p.serialNumber, data + 38, 10);
    } else if (ibm || vendor.find("Quantum") != std::string_view::npos) {
        CopyScsiText(p.serialNumber, data + 36, 10);
    } else {
        // For the other vendors the serial number comes from vital product data page 0x80, whose
        // text starts after a four-byte header. This costs a second command, and its failure ends
        // the whole read.
        std::uint8_t page[kDriveVpdLength] = {};
        if (Status st = SCSI_Inquiry(drive.c_str(), 0, sense, page, sizeof page, 1, 0x80);
            st != kOk) {
            LogIoError("SCSI_Inquiry", drive.c_str(), 0, st, sense);
            return st;
        }
        CopyScsiText(p.serialNumber, page + 4, 10);
    }
    if (!ibm && vendor.find("SEAGATE") == std::string_view::npos &&
        vendor.find("FUJITSU") == std::string_view::npos)
        return kOk;
    std::uint8_t page[kDriveVpdLength] = {};
    const Status st = SCSI_Inquiry(drive.c_str(), 0, sense, page, sizeof page, 1, 0xC1);
    // A check condition still counts as success, with driveId left empty.
    if (st == kCheckCondition) return kOk;  // the drive has no identifier page
    if (st != kOk) {
        LogIoError("SCSI_Inquiry", drive.c_str(), 0, st, sense);
        return st;
    }
    // Byte 3 is the page length and decides the form. Length 3 is binary and printed as hex, so
    // bytes 0A 1B 2C become "0a1b2c"; lengths 12 and 16 are text, of which the first 6 or 8
    // characters are kept. With another length driveId stays empty.
    switch (page[3]) {
        case 3:
            std::snprintf(p.driveId, sizeof p.driveId, "%02x%02x%02x", page[4], page[5], page[6]);
            break;
        case 12:
            CopyScsiText(p.driveId, page + 4, 6);
            break;
        case 16:
            CopyScsiText(p.driveId, page + 4, 8);
            break;
        default:
            break;
    }
    return kOk;
}

// Builds the whole record in a fixed order: name, existence, role with groups and owners, state,
// then capacity and identity. Later steps read fields set by earlier ones, so the order matters.
// Capacity and identity problems do not make the call fail; they show in the record instead.
Status DriveInfo(ComponentRecord* record, const char* module, std::uint16_t location,
                 int /*detail*/) {
    char name[kDeviceNameSize] = {};
    if (Status st = ModuleNameOf(module, name); st != kOk) return st;
    ArrayListEntry* modules = nullptr;
    std::uint16_t moduleCount = 0;
    if (Status st = ModuleList(&modules, 0, &moduleCount); st != kOk) return st;
    ArrayListEntry* controllers = nullptr;
    std::uint16_t controllerCount = 0;
    if (Status st = ArrayList(&controllers, 0, &controllerCount); st != kOk) return st;
    const std::int16_t position = GetModuleNumber(name);
    if (position < 0) return kNoSuchEntity;

    std::uint16_t present[kDriveSetWords] = {};
    if (Status st = GetDriveList(name, present, kDrivesKnown, nullptr); st != kOk) return st;
    const unsigned id = location / 16, channel = location % 16;
    // Tested before the record is cleared, so a drive that does not exist leaves the caller's
    // record as it was. A failure further down leaves it partly filled.
    if (channel == 0 || id > 15 || !HasDrive(present, channel, id)) return kNoSuchEntity;

    ClearComponentRecord(record);
    record->kind = kKindDrive;
    std::snprintf(record->location, sizeof record->location, "[%u,%u]", channel, id);
    record->number = location;
    SetBitsInSet(record->belongsTo.modules, 1, 1, static_cast<std::uint16_t>(position));
    // Rows of the controller list, with kNoControllerRow for a controller that is not listed. They
    // are used together with the `controllers` pointer fetched again just below.
    std::uint16_t a = kNoControllerRow, b = kNoControllerRow;
    if (Status st = FindControllerIndexes(name, &a, &b); st != kOk) return st;
    // The list may have been rebuilt by the reads above.
    if (Status st = ArrayList(&controllers, 0, &controllerCount); st != kOk) return st;
    // Group numbers run in this order: the unassigned drives if there are any, the hot spares if
    // there are any, then the assigned groups. `group` is the number of the kind being looked at,
    // and it moves on only past a kind that has drives.
    unsigned group = 0;
    DriveParms& parms = record->parms.drive;
    bool placed = false;

    std::uint16_t unassigned[kDriveSetWords] = {};
    if (Status st = GetUnassignedDrives(name, unassigned); st != kOk) return st;
    if (HasDrive(unassigned, channel, id)) {
        parms.role = kDriveUnassigned;
        if (Status st = DetermineOwningController(name, record, a, b); st != kOk) return st;
        SetGroupBit(record, group);
        placed = true;
    } else if (!EmptySet(unassigned)) {
        // The unassigned drives take up group 0, so the next kind starts at 1.
        ++group;
    }

    if (!placed) {
        std::uint16_t spares[kDriveSetWords] = {};
        if (Status st = GetDriveList(name, spares, kDrivesHotSpare, nullptr); st != kOk) return st;
        if (HasDrive(spares, channel, id)) {
            // The role has to be set here, before SetDriveState tests it for the spare text.
            parms.role = kDriveHotSpare;
            if (Status st = GetHotSpareOwningController(name, record, controllers, a, b);
                st != kOk)
                return st;
            SetGroupBit(record, group);
            placed = true;
        } else if (!EmptySet(spares)) {
            ++group;
        }
    }

    if (!placed) {
        parms.role = kDriveMember;
        auto groups = NewGroupTable();
        if (groups == nullptr) return kNoMemory;
        std::uint16_t count = 0;
        if (Status st = BuildAssignedGroupTable(name, groups.get(), &count); st != kOk) return st;
        // Groups may share drives without being equal: the drive then carries the LUNs and the
        // owners of each of them.
        for (std::uint16_t i = 0; i < count; ++i) {
            if (!HasDrive(groups[i].contains.drives, channel, id)) continue;
            record->belongsTo.luns |= groups[i].contains.luns;
            record->belongsTo.controllers |=
                OwnerOfLuns(groups[i].contains.luns, controllers, a, b);
            // With both unassigned drives and hot spares present `group` is 2, so row 0 of the
            // table is group 2; with neither it is group 0.
            SetGroupBit(record, group + i);
        }
    }

    std::uint8_t data[kDriveStatePageLength] = {};
    std::uint8_t sense[kSenseLength] = {};
    // One page read from the module holds the state bytes of its drives; DriveStateOffset picks
    // this drive's byte. A status such as kModeSenseHeaderOnly is passed up, and DriveRefresh
    // retries on that one.
    if (Status st = SCSI_ModeSense(name, 0, sense, data, sizeof data, 0, kDriveStatePage);
        st != kOk) {
        LogIoError("SCSI_ModeSense", name, 0, st, sense);
        return st;
    }
    if (Status st = SetDriveState(name, record, data[DriveStateOffset(channel, id)]); st != kOk)
        return st;

    // The state decides which commands are sent to the drive; one already unresponsive gets none.
    const std::uint32_t code = record->state;
    if (code >= kDriveFailed && code <= 6) {
        // The status is dropped on purpose: a failed drive that does not answer must keep its
        // failed state.
        ReadDriveVendorId(name, record, location);  // failed drives: identity only, as it comes
    } else if (code == kDriveWrongDrive || code == kDriveUncertified) {
        // A capacity that cannot be read is only logged, and capacityMB stays 0.
        if (Status st = ReadDriveCapacity(name, record, location, nullptr); st != kOk)
            LogIoError("SCSI_ReadCapacity", DriveName(name, location).c_str(), 0, st, nullptr);
        ReadDriveVendorId(name, record, location);
    } else if (code != kDriveUnresponsive) {
        if (Status st = ReadDriveCapacity(name, record, location, sense); st != kOk)
            LogIoError("SCSI_ReadCapacity", DriveName(name, location).c_str(), 0, st, sense);
        // A drive in one of the remaining states is expected to identify itself. If it does not,
        // its state and text, including a spare's "In Use", are replaced by unresponsive.
        if (ReadDriveVendorId(name, record, location) != kOk) {
            record->state = kDriveUnresponsive;
            CopyField(record->stateText, CatalogText(1712, "Unresponsive"));
        }
    }
    return kOk;
}

// Reads the record anew after dropping the module's cached data. Only kModeSenseHeaderOnly is
// worth waiting for; success or another status ends the loop at once. DriveInfo runs at most 16
// times, and the call can block for the whole pause budget.
Status DriveRefresh(const char* module, std::uint16_t location, ComponentRecord* record) {
    if (record == nullptr) return kFailure;
    InvalidateCache(module);
    Status st = DriveInfo(record, module, location, 1);
    for (int tries = 0; st == kModeSenseHeaderOnly && tries < kRefreshRetries; ++tries) {
        os::Sleep(kRefreshPauseSeconds);
        st = DriveInfo(record, module, location, 1);
    }
    return st;
}

// ---- Queries of drive records ----------------------------------------------------------------

Status DriveGetGroupNumber(const ComponentRecord* record, std::uint16_t* out) {
    if (record == nullptr) return kFailure;
    for (unsigned n = 0; n < 64; ++n)
        if ((record->belongsTo.groups[n / 32] >> (n % 32)) & 1u) {
            *out = static_cast<std::uint16_t>(n);
            return kOk;
        }
    return kFailure;
}

// Folds each failure, from a drive without a group to an unreadable group, into kFailure.
Status DriveGetGroup(const char* module, const ComponentRecord* drive, ComponentRecord* group) {
    std::uint16_t n = 0;
    if (drive == nullptr || DriveGetGroupNumber(drive, &n) != kOk) return kFailure;
    return GroupInfo(group, module, n, 1) == kOk ? kOk : kFailure;
}

// 0 means "not in use" and also "could not be found out"; a caller cannot tell the two apart.
int DriveCheckHotSpareInUse(const char* module, const ComponentRecord* record) {
    if (record == nullptr) return 0;
    ComponentRecord group;
    if (DriveGetGroup(module, record, &group) != kOk) return 0;
    // Read once more by its number, as the group's own record.
    if (GroupInfo(&group, module, group.number, 1) != kOk) return 0;
    return GroupIsHotSpareInUse(&group);
}

// The smallest known capacity among the other drives of the drive's lowest-numbered group, or 0
// when there is none. Each of them is read through DriveRefresh, which drops the cache and may
// wait, so a large group can take long.
std::uint32_t DriveGetSmallestCapacity(const char* module, const ComponentRecord* record) {
    if (record == nullptr) return 0;
    ComponentRecord group;
    if (DriveGetGroup(module, record, &group) != kOk) return 0;
    std::uint32_t smallest = 0;
    ForEachDrive(group.contains.drives, [&](std::uint16_t location) {
        // The drive itself is left out; returning true goes on to the next one.
        if (location == record->number) return true;
        ComponentRecord other;
        // A drive whose capacity was not read (a failed one) has none to compare.
        if (DriveRefresh(module, location, &other) != kOk || other.parms.drive.capacityMB == 0)
            return true;
        // 0 stands for "none yet", which works because drives with a capacity of 0 were skipped
        // above.
        if (smallest == 0 || other.parms.drive.capacityMB < smallest)
            smallest = other.parms.drive.capacityMB;
        return true;
    });
    return smallest;
}

// A shorter state text for a hot spare in optimal state; other drives get the record's own text.
// It takes the replaced drive from the spare's group record, not from GetHotSpareDriveList.
Status GetAltDriveComponentTextStatus(const ComponentRecord* record, const char* module,
                                      std::string* text) {
    if (record == nullptr || text == nullptr) return kFailure;
    if (record->parms.drive.role != kDriveHotSpare || record->state != kDriveOptimal) {
        *text = record->stateText;
        return kOk;
    }
    std::uint16_t n = 0;
    for (n = 0; n < 32 && ((record->belongsTo.groups[0] >> n) & 1u) == 0; ++n) {
    }
    ComponentRecord group;
    if (Status st = GroupInfo(&group, module, n, 1); st != kOk) return st;
    const std::uint16_t replaced = group.parms.group.hotSpares[record->number & 0xFF];
    if (replaced == 0) {
        *text = CatalogText(1328, "Spare-Stdby");
        return kOk;
    }
    char where[16];
    // Channel, then id: location 50 gives "[2,3]", and so "Spare[2,3]" with the English format.
    std::snprintf(where, sizeof where, "[%d,%d]", replaced % 16, replaced / 16);
    char line[64];
    std::snprintf(line, sizeof line, CatalogText(1327, "Spare%s"), where);
    *text = line;
    return kOk;
}

// Tries only the lowest-numbered LUN of the drive: if that one cannot be read, the answer is
// kFailure and no higher LUN is tried.
Status DriveGetFirstLun(const char* module, const ComponentRecord* drive, ComponentRecord* lun) {
    if (drive == nullptr) return kFailure;
    for (std::uint16_t n = 0; n < 32; ++n)
        if ((drive->belongsTo.luns >> n) & 1u)
            return LunRefresh(module, n, lun) == kOk ? kOk : kFailure;
    return kFailure;
}

// Lists the LUNs that can be read as two-digit numbers, such as "03,04,05", and hands that text to
// HyphenateLunString. A drive without LUNs gets the text "No Luns" together with kFailure, so the
// text can be of use even when the status is not kOk.
Status DriveGetLunNumList(const char* module, const ComponentRecord* drive, std::string* text) {
    if (drive == nullptr || text == nullptr) return kFailure;
    text->clear();
    bool failed = false;
    for (std::uint16_t n = 0; n < 32; ++n) {
        if (((drive->belongsTo.luns >> n) & 1u) == 0) continue;
        ComponentRecord lun;
        if (LunRefresh(module, n, &lun) != kOk) {
            failed = true;
            continue;
        }
        char item[8];
        std::snprintf(item, sizeof item, text->empty() ? "%02d" : ",%02d", n);
        *text += item;
    }
    if (text->empty()) {
        // Every LUN failed: an empty list is no success.
        if (failed) return kFailure;
        *text = "No Luns";
        return kFailure;
    }
    // A LUN that failed while others were listed still gives the status of the ranges.
    return HyphenateLunString(text);
}

// The status is a yes or no: kOk means the drive is in the failed range, kFailure that it is not
// or that there is no record.
Status DriveCheckFailed(const ComponentRecord* record) {
    if (record == nullptr) return kFailure;
    return record->state >= kDriveFailed && record->state <= kDriveLastFailed ? kOk : kFailure;
}

// An optimal drive passes as well as one in the replaced state.
Status DriveCheckReplaced(const ComponentRecord* record) {
    if (record == nullptr || DriveCheckFailed(record) == kOk) return kFailure;
    return record->state == kDriveOptimal || record->state == kDriveReplaced ? kOk : kFailure;
}

// A drive that is not a group member answers 1 whatever its state; only for a member does the
// state decide.
int DriveIsWrongDriveReplaced(const ComponentRecord* record) {
    if (record == nullptr) return 0;
    if (record->parms.drive.role != kDriveMember) return 1;
    return record->state == kDriveWrongDrive ? 1 : 0;
}

Status DriveCheckWrongCapacity(const char* /*module*/, const ComponentRecord* record) {
    if (record == nullptr) return kFailure;
    return record->state == kDriveWrongCapacity ? kOk : kFailure;
}

// A wins when both owner bits are set, and B is named when A's bit is missing, even if no owner is
// known.
Status DriveGetCtlName(const ComponentRecord* record, const char* module, std::string* text) {
    if (record == nullptr) {
        *text = ".a";
        return kFailure;
    }
    *text = std::string(module) + "." + ((record->belongsTo.controllers & kOwnerA) ? "a" : "b");
    return kOk;
}

// ---- Queries of drive sets -------------------------------------------------------------------

Status DriveGetLocationList(const std::uint16_t* set, std::string* text) {
    if (text == nullptr) return kFailure;
    text->clear();
    ForEachDrive(set, [&](std::uint16_t location) {
        char item[16];
        std::snprintf(item, sizeof item, "%s[%d,%d]", text->empty() ? "" : ", ", location % 16,
                      location / 16);
        *text += item;
        return true;
    });
    return text->empty() ? kFailure : kOk;
}

// Compares the lowest group number of each drive and stops at the first difference. Drives that
// cannot be read are passed over, so a set with no readable drive, or an empty one, answers 1.
int DrivesInSameGroup(const char* module, const std::uint16_t* set) {
    constexpr std::uint16_t kNoGroup = 0xFFFF;
    bool first = true;
    std::uint16_t common = kNoGroup;
    bool same = true;
    ForEachDrive(set, [&](std::uint16_t location) {
        ComponentRecord record;
        if (DriveInfo(&record, module, location, 0) != kOk) return true;
        std::uint16_t group = kNoGroup;
        // A drive in no group takes part with the marker value, so it differs from a grouped drive
        // but matches another ungrouped one.
        if (DriveGetGroupNumber(&record, &group) != kOk) group = kNoGroup;
        if (first) {
            common = group;
            first = false;
        } else if (group != common) {
            same = false;
        }
        return same;
    });
    return same ? 1 : 0;
}

// Despite stopping at nothing, it keeps two results apart: `failed` collects each failed drive of
// the set, `record` describes the first. When none has failed, `record` may hold data of a healthy
// drive, so it counts only with kOk. An empty set returns before `failed` is cleared.
Status DriveGetFirstFailed(const char* module, const std::uint16_t* set, std::uint16_t* failed,
                           ComponentRecord* record) {
    if (EmptySet(set)) return kFailure;
    std::fill_n(failed, kDriveSetWords, std::uint16_t{0});
    ComponentRecord scratch;
    ComponentRecord* target = record;
    int found = 0;
    ForEachDrive(set, [&](std::uint16_t location) {
        if (DriveInfo(target, module, location, 0) != kOk) return true;
        if (DriveCheckFailed(target) != kOk) return true;
        failed[location / 16] = static_cast<std::uint16_t>(failed[location / 16] |
                                                           (1u << (location % 16)));
        if (found++ == 0) target = &scratch;  // the caller's record keeps the first failed drive
        return true;
    });
    return found > 0 ? kOk : kFailure;
}

// Fills the record from the first drive that can be read, going on to the next after a failure.
// With kFailure the record's content means nothing.
Status DriveGetFirst(const char* module, const std::uint16_t* set, ComponentRecord* record) {
    Status result = kFailure;
    ForEachDrive(set, [&](std::uint16_t location) {
        if (DriveInfo(record, module, location, 0) != kOk) return true;
        result = kOk;
        return false;
    });
    return result;
}

// ORs together the LUN masks of the drives; one that cannot be read adds nothing, so the mask may
// be incomplete without a sign.
std::uint32_t DrivesGetLunMask(const char* module, const std::uint16_t* set) {
    std::uint32_t mask = 0;
    ForEachDrive(set, [&](std::uint16_t location) {
        ComponentRecord record;
        if (DriveInfo(&record, module, location, 0) == kOk) mask |= record.belongsTo.luns;
        return true;
    });
    return mask;
}

int DriveGetChannelList(const std::uint16_t* set, std::string* text) {
    std::uint16_t channels = 0;
    // Merging the words of all ids leaves one bit per channel in use, so a channel shared by
    // several drives is listed once.
    for (unsigned id = 0; id < 16; ++id) channels = static_cast<std::uint16_t>(channels | set[id]);
    int count = 0;
    text->clear();
    for (int channel = 0; channel < 16; ++channel) {
        if (((channels >> channel) & 1u) == 0) continue;
        char item[8];
        // Numbers are padded to two places: channels 1 and 12 give " 1,12".
        std::snprintf(item, sizeof item, count == 0 ? "%2d" : ",%2d", channel);
        *text += item;
        ++count;
    }
    return count;
}

// The channel of the first drive in location order, which need not be the lowest channel: with
// locations 5 and 17 it is 5, not 1. An empty set gives 0xFFFF.
std::uint16_t DriveGetChannelNumber(const std::uint16_t* set) {
    std::uint16_t channel = 0xFFFF;
    ForEachDrive(set, [&](std::uint16_t location) {
        channel = location % 16;
        return false;
    });
    return channel;
}
