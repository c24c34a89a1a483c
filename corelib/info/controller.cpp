/*
 * Fills the record of one controller and answers smaller questions about controllers, such as
 * presence, printable name and host interface. ControllerInfo runs the main path: it forms the
 * controller name from module and index, collects the LUNs, asks the controller for its redundant
 * page and, when that brings no answer, asks the partner, then adds drives, groups, identity and
 * host interface data. The steps build on each other: drive groups are picked by the LUN set
 * gathered before them, and the Fibre Channel step compares the firmware version that the identity
 * step stored. The INQUIRY helper logs its own failures, so its callers do not log them again.
 */
#include "corelib/info/controller.h"

#include "corelib/base/bitset.h"
#include "corelib/base/byteorder.h"
#include "corelib/base/devnames.h"
#include "corelib/base/sense.h"
#include "corelib/base/text.h"
#include "corelib/base/vpd.h"
#include "corelib/capabilities.h"
#include "corelib/events.h"
#include "corelib/info/groups.h"
#include "corelib/lunlock.h"
#include "corelib/modelswitch.h"
#include "corelib/names.h"
#include "corelib/registry.h"
#include "corelib/scsiname.h"
#include "corelib/virtunits.h"
#include "platform/os.h"
#include "solLib/discovery.h"
#include "solLib/naming.h"
#include "solLib/output.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>

namespace {

// Goes to LogIoError in place of a LUN, since the commands logged here address a controller.
constexpr std::uint16_t kNoLun = 0xFFFF;
constexpr std::uint32_t kStandardInquiryLength = 36;
constexpr std::uint32_t kC1Length = 16;
constexpr std::uint32_t kC3Length = 48;
constexpr std::uint32_t kC4Length = 32;
constexpr std::uint32_t kSerialPageLength = 36;
constexpr std::uint8_t kNoSpecialLun = 255;
constexpr int kPingAttempts = 5;
constexpr unsigned kPingWaitSeconds = 6;

// The valid arbitrated loop physical addresses in loop-ID order (loop ID 0 first).
constexpr std::uint8_t alpaToLoopIdTable[127] = {
    0xEF, 0xE8, 0xE4, 0xE2, 0xE1, 0xE0, 0xDC, 0xDA, 0xD9, 0xD6, 0xD5, 0xD4, 0xD3, 0xD2, 0xD1,
    0xCE, 0xCD, 0xCC, 0xCB, 0xCA, 0xC9, 0xC7, 0xC6, 0xC5, 0xC3, 0xBC, 0xBA, 0xB9, 0xB6, 0xB5,
    0xB4, 0xB3, 0xB2, 0xB1, 0xAE, 0xAD, 0xAC, 0xAB, 0xAA, 0xA9, 0xA7, 0xA6, 0xA5, 0xA3, 0x9F,
    0x9E, 0x9D, 0x9B, 0x98, 0x97, 0x90, 0x8F, 0x88, 0x84, 0x82, 0x81, 0x80, 0x7C, 0x7A, 0x79,
    0x76, 0x75, 0x74, 0x73, 0x72, 0x71, 0x6E, 0x6D, 0x6C, 0x6B, 0x6A, 0x69, 0x67, 0x66, 0x65,
    0x63, 0x5C, 0x5A, 0x59, 0x56, 0x55, 0x54, 0x53, 0x52, 0x51, 0x4E, 0x4D, 0x4C, 0x4B, 0x4A,
    0x49, 0x47, 0x46, 0x45, 0x43, 0x3C, 0x3A, 0x39, 0x36, 0x35, 0x34, 0x33, 0x32, 0x31, 0x2E,
    0x2D, 0x2C, 0x2B, 0x2A, 0x29, 0x27, 0x26, 0x25, 0x23, 0x1F, 0x1E, 0x1D, 0x1B, 0x18, 0x17,
    0x10, 0x0F, 0x08, 0x04, 0x02, 0x01, 0x00,
};

// Media codes of the Fibre Channel variant text: electrical links, then optical ones.
constexpr const char* kElectricalMedia[] = {"LV", "TV", "MI", "TP", "TW"};
constexpr const char* kOpticalMedia[] = {"SM", "M5", "M6"};

const char* ModeText(std::uint32_t mode) {
    switch (mode) {
        case kModeActive: case kModeBothActive: return CatalogText(575, "Active");
        case kModePassive: return CatalogText(576, "Passive");
        case kModeOffLine: return CatalogText(577, "Off Line");
        default: return CatalogText(578, "Unknown");
    }
}

// Mode from a controller's own-mode byte, and from the alternate-mode byte its partner reports.
std::uint32_t ModeFromOwnByte(std::uint8_t own) {
    switch (own) {
        case 0: return kModePassive;
        case 1: return kModeActive;
        case 2: return kModeBothActive;
        default: return kModeUndetermined;
    }
}
// The coding differs from the own-mode byte: 4 stands for off line, and a value not listed, 2
// among them, counts as both active instead of undetermined.
std::uint32_t ModeFromAlternateByte(std::uint8_t alternate) {
    switch (alternate) {
        case 4: return kModeOffLine;
        case 1: return kModeActive;
        case 0: return kModePassive;
        default: return kModeBothActive;
    }
}

// Writes code and text together so that the two cannot disagree; change the mode through here.
void SetMode(HostIntfParms& part, std::uint32_t mode) {
    part.mode = mode;
    CopyField(part.modeText, ModeText(mode));
}

void SetState(ComponentRecord* record, std::uint32_t state, int message, const char* text) {
    record->state = state;
    CopyField(record->stateText, CatalogText(message, text));
}

// A text field of SCSI data: at most `n` bytes from `at`, terminated.
template <std::size_t N>
void CopyScsiText(char (&field)[N], const std::uint8_t* at, std::size_t n) {
    CopyField(field, N, std::string_view(reinterpret_cast<const char*>(at), strnlen(
                                             reinterpret_cast<const char*>(at), n)));
}

// The sense code of a controller that is held off line.
constexpr SenseCode kHeldOffLine{0x40, 0x81};

// A controller does not answer: its node is gone, the command failed without sense data, or the
// controller reports that it is held off line.
bool NoAnswer(Status st, const std::uint8_t* sense) {
    // The sense bytes are consulted only after kCheckCondition; with another status they may hold
    // nothing that belongs to this command.
    return st == kNoSuchEntity || st == kDeviceFailure ||
           (st == kCheckCondition && SenseView(sense).Is(kHeldOffLine));
}

// The flags go straight to the command: ControllerInfo passes 0, while the presence check and the
// ping pass kScsiNoCache.
Status ReadRedundantPage(const std::string& name, std::uint32_t flags, std::uint8_t* page,
                         std::uint8_t* sense) {
    return SCSI_ModeSense(name.c_str(), flags, sense, page, kPexaPageLength, 0, kRedundantPage);
}

// An INQUIRY of the controller, reported when it fails.
Status ReadPage(const char* name, int evpd, int page, std::uint8_t* data, std::uint32_t length) {
    // Logging here lets callers simply return the status. A caller that must tolerate a certain
    // failure silently has to call SCSI_Inquiry itself, as GetFcHostIntfParms does for its second
    // page.
    std::uint8_t sense[kSenseLength] = {};
    const Status st = SCSI_Inquiry(name, 0, sense, data, length, evpd, page);
    if (st != kOk) LogIoError("SCSI_Inquiry", name, kNoLun, st, sense);
    return st;
}

// The LUN set of a controller record: its LUN mask in the controller list, or, when it has none,
// the first LUN it may use and its share of the module's LUNs.
Status ControllerLuns(const char* module, const char* controller, std::uint32_t* luns) {
    // The result has three sources: the controller's own row if its mask is not empty, an
    // unchanged empty mask if the row exists but some LUN is usable, and otherwise the module's
    // mask combined with the listed controller's. The caller passes a zeroed set, because some
    // paths return kOk without writing to it.
    ArrayListEntry* list = nullptr;
    std::uint16_t count = 0;
    if (Status st = ArrayList(&list, 0, &count); st != kOk) return st;
    const ArrayListEntry* own = nullptr;
    for (std::uint16_t row = 0; row < count; ++row)
        if (SameDeviceName(list[row].name, controller)) own = &list[row];
    if (own != nullptr) {
        *luns = own->lunMask;
        // The special LUN is taken out of the set. The bound of 32 keeps the shift defined. With
        // mask 0x8000000F and special LUN 31, 0x0000000F remains; if the special LUN was the sole
        // bit, the mask becomes 0 and the search below decides.
        if (own->specialLun != kNoSpecialLun && own->specialLun < 32)
            *luns &= ~(1u << own->specialLun);
    }
    if (own != nullptr && *luns != 0) return kOk;

    // The search only establishes that some LUN can be used and adds none to the set. A LUN
    // qualifies when the query succeeds with kind 0 or returns kLunLockHeld; if none of the 32
    // does, the result is kModuleLocked.
    bool usable = false;
    for (std::uint16_t lun = 0; lun < 32 && !usable; ++lun) {
        std::uint32_t kind = 0;
        const Status st = IsLunLocked(controller, lun, &kind);
        usable = (st == kOk && kind == 0) || st == kLunLockHeld;
    }
    if (!usable) return kModuleLocked;
    if (own != nullptr) return kOk;

    // The controller has no row of its own here, so its share is worked out from a listed row of
    // the module, A's if there is one, else B's. Without a usable row the set stays as it was and
    // the result is still kOk.
    std::uint16_t a = kNoControllerRow, b = kNoControllerRow;
    if (Status st = FindControllerIndexes(module, &a, &b); st != kOk) return st;
    const std::uint16_t row = a != kNoControllerRow ? a : b;
    if (row == kNoControllerRow || row >= count) return kOk;
    ArrayListEntry* moduleEntry = nullptr;
    // The exclusive or leaves the LUNs on which the two masks differ. With module mask 0x0F and
    // listed mask 0x05 the result is 0x0A. This is the remainder of the module only as long as the
    // listed mask lies within the module's.
    const std::uint32_t moduleMask =
        IsModuleNameValid(module, &moduleEntry) == kOk ? moduleEntry->lunMask : 0;
    *luns = moduleMask ^ list[row].lunMask;
    if (list[row].specialLun != kNoSpecialLun && list[row].specialLun < 32)
        *luns &= ~(1u << list[row].specialLun);
    return kOk;
}

// The LUNs of virtual units this controller owns.
void AddVirtualUnitLuns(const char* module, std::uint16_t index, std::uint32_t* luns) {
    // Adds to the set and never removes from it. A failed lookup of the controller rows leaves the
    // set as it is and is not reported to the caller.
    if (!VirtualUnitsExist()) return;
    std::uint16_t a = kNoControllerRow, b = kNoControllerRow;
    if (FindControllerIndexes(module, &a, &b) != kOk) return;
    // Ownership is recorded as a row number of the controller list, not as 0 or 1, so the index
    // must first be turned into the row of A or B.
    const std::uint16_t own = index == 0 ? a : b;
    if (own == kNoControllerRow) return;
    for (std::uint16_t lun = 0; lun < 32; ++lun) {
        LunDefinition unit;
        if (ReturnVirtualUnit(module, lun, &unit) == 1 &&
            static_cast<std::uint16_t>(unit.owner) == own)
            *luns |= 1u << lun;
    }
}

void AddDrives(std::uint16_t* set, const std::uint16_t* more) {
    wOrBitsInSet(set, set, more, kDriveSetWords);
}

// Splits the number into word and bit: group 40 sets bit 8 of word 1. The set has room for 64
// groups, and a higher number is dropped rather than written past the array.
void SetGroupBit(ComponentSets& sets, std::uint16_t g) {
    if (g < 64) sets.groups[g / 32] |= 1u << (g % 32);
}

// Drives and drive groups the controller serves, numbered as every record numbers groups.
Status FillDrivesAndGroups(ComponentRecord* record, const char* module) {
    ComponentSets& sets = record->contains;
    std::uint16_t g = 0;
    std::uint16_t unassigned[kDriveSetWords] = {};
    if (Status st = GetUnassignedDrives(module, unassigned); st != kOk) return st;
    AddDrives(sets.drives, unassigned);
    // The counter advances only if the pseudo-group exists. With unassigned drives but no hot
    // spares, unassigned drives get number 0 and the first assigned group gets number 1.
    if (wIsAnyBitSet(unassigned, kDriveSetWords)) SetGroupBit(sets, g++);

    std::uint16_t spares[kDriveSetWords] = {};
    if (Status st = GetDriveList(module, spares, kDrivesHotSpare, nullptr); st != kOk) return st;
    AddDrives(sets.drives, spares);
    if (wIsAnyBitSet(spares, kDriveSetWords)) SetGroupBit(sets, g++);

    // The table lives on the heap since a single record exceeds a kilobyte: the two tables of its
    // group part alone take 512 and 514 bytes. A failed allocation shows as a null pointer and
    // becomes kNoMemory.
    std::unique_ptr<ComponentRecord[]> table(new (std::nothrow)
                                                 ComponentRecord[kMaxAssignedGroups]);
    if (!table) return kNoMemory;
    std::uint16_t count = 0;
    if (Status st = BuildAssignedGroupTable(module, table.get(), &count); st != kOk) return st;
    // The group number advances in the loop header, so a group that is skipped below still uses up
    // its number. Counting only matching groups would break the numbering shared with the other
    // records.
    for (std::uint16_t i = 0; i < count && i < kMaxAssignedGroups; ++i, ++g) {
        if ((table[i].contains.luns & sets.luns) == 0) continue;
        SetGroupBit(sets, g);
        AddDrives(sets.drives, table[i].contains.drives);
    }
    return kOk;
}

// Firmware levels whose page 0xC4 keeps the serial number at byte 8 (compared as text).
bool SerialAtByte8(const char* firmware) {
    return (std::strcmp(firmware, "03.01.00.00") >= 0 &&
            std::strcmp(firmware, "10.00.00.00") <= 0) ||
           std::strcmp(firmware, "93.01.00.21") >= 0;
}

void FormatVersion(char (&field)[12], const std::uint8_t* v, int parts) {
    if (parts == 4)
        std::snprintf(field, sizeof field, "%02x.%02x.%02x.%02x", v[0], v[1], v[2], v[3]);
    else
        std::snprintf(field, sizeof field, "%02x.%02x.%02x", v[0], v[1], v[2]);
}

// Identity, versions and serial number of an active controller: vendor, product and revision
// from the standard INQUIRY, identity and model from page 0xC0, the software versions from page
// 0xC2 (0xC1 for a boot level it lacks), the serial number from page 0x80 or a filled page 0xC4.
Status FillIdentity(HostIntfParms& part, const char* controller, const char* givenName) {
    std::uint8_t data[kC2Length] = {};
    if (Status st = ReadPage(controller, 0, 0, data, kStandardInquiryLength); st != kOk) return st;
    CopyScsiText(part.vendor, data + 8, 8);
    CopyScsiText(part.product, data + 16, 16);
    CopyScsiText(part.revision, data + 32, 4);

    // The buffer is reused for the next page; clearing it keeps bytes of the previous reply from
    // being taken for fields if the new one is shorter.
    std::memset(data, 0, sizeof data);
    if (Status st = ReadPage(controller, 1, 0xC0, data, kC0Length); st != kOk) return st;
    CopyScsiText(part.controllerId, data + 112, 16);
    CopyScsiText(part.boardField, data + 144, 8);
    CopyScsiText(part.modelCode, data + kModelCodeOffset, 4);
    CopyScsiText(part.description, data + 16, 64);
    part.vpdC0Byte10 = data[10];

    std::memset(data, 0, sizeof data);
    if (Status st = ReadPage(controller, 1, 0xC2, data, kC2Length); st != kOk) return st;
    // Stands as the text for a controller without a Fibre Channel entry; the loop overwrites it
    // when it finds one.
    CopyField(part.fcVersion, "    -    ");
    bool boot = false, application = false, fc = false;
    // The length byte does not count the 4-byte header, and 12 further bytes precede the 16-byte
    // entries, which start at offset 16. A length of 60 gives (60 - 12) / 16 = 3 entries, at
    // offsets 16, 32 and 48. A length below 12 gives none.
    const int entries = data[3] >= 12 ? (data[3] - 12) / 16 : 0;
    for (int i = 0; i < entries; ++i) {
        const std::uint8_t* e = data + 16 + 16 * i;
        // The length byte comes from the device and may claim more entries than the buffer holds,
        // so an entry that would end beyond it stops the loop.
        if (16 + 16 * (i + 1) > static_cast<int>(kC2Length)) break;
        if (std::memcmp(e, ".BW", 3) == 0) {
            FormatVersion(part.bootVersion, e + 4, 4);
            boot = true;
        } else if (std::memcmp(e, ".AP", 3) == 0) {
            FormatVersion(part.firmwareVersion, e + 4, 4);
            application = true;
        } else if (std::memcmp(e, ".FC", 3) == 0) {
            FormatVersion(part.fcVersion, e + 4, 4);
            fc = true;
        } else if (std::memcmp(e, "FCSI", 4) == 0 && !fc) {
            FormatVersion(part.fcVersion, e + 4, 3);
        }
    }
    // Pages without an ".AP" entry supply a three-part version from the fixed bytes at offset 8.
    // It must be in place before the serial number step, which chooses an offset by it.
    if (!application) FormatVersion(part.firmwareVersion, data + 8, 3);
    if (!boot) {
        std::uint8_t c1[kC1Length] = {};
        if (Status st = ReadPage(controller, 1, 0xC1, c1, kC1Length); st != kOk) return st;
        FormatVersion(part.bootVersion, c1 + 8, 3);
    }

    std::uint8_t serial[kSerialPageLength] = {};
    if (Status st = ReadPage(controller, 1, 0x80, serial, kSerialPageLength); st != kOk) return st;
    CopyScsiText(part.serialNumber, serial + 4, 16);
    // The serial number of page 0x80 is already stored and stays unless page 0xC4 is listed and
    // holds a non-blank one. A failed support query counts as not listed, but a failed read of a
    // listed page ends the function with its status.
    std::uint32_t listed = 0;
    if (IsVpdPageSupported(givenName, 0xC4, &listed) != kOk) listed = 0;
    if (!listed) return kOk;
    std::uint8_t c4[kC4Length] = {};
    if (Status st = ReadPage(controller, 1, 0xC4, c4, kC4Length); st != kOk) return st;
    char candidate[17] = {};
    CopyScsiText(candidate, c4 + (SerialAtByte8(part.firmwareVersion) ? 8 : 4), 16);
    if (candidate[0] != '\0' && std::strcmp(candidate, "                ") != 0)
        CopyField(part.serialNumber, candidate);
    return kOk;
}

// The characteristics of the module a controller belongs to, through the family table.
Status ModuleCharacteristics(const char* module, Characteristics* out) {
    return CallFamilySlot(module, &RaidSwitchRow::characteristics, module, out);
}

}  // namespace

// Index 0 means controller A and 1 means B; the name serves to find the module, so a letter in it
// does not choose the controller. A controller that does not answer still yields kOk, with the
// finding in state and mode.
Status ControllerInfo(ComponentRecord* record, const char* name, std::uint16_t index,
                      std::uint32_t) {
    char module[kDeviceNameSize] = {};
    if (Status st = ModuleOfName(name, module); st != kOk) return st;
    if (index > 1) return kNoSuchEntity;
    const std::string base = module;
    char controller[kDeviceNameSize] = {};
    if (Status st = ToControllerBaseName((base + (index == 0 ? ".a" : ".b")).c_str(), controller);
        st != kOk)
        return st;

    ClearComponentRecord(record);
    CopyField(record->name, controller);
    record->kind = kKindController;
    record->number = index;
    HostIntfParms& part = record->parms.controller;

    const std::int16_t position = GetModuleNumber(module);
    if (position < 0) return kNoSuchEntity;
    // Position 37 in the module list sets bit 5 of word 1.
    record->belongsTo.modules[position / 32] |= 1u << (position % 32);

    // If the attributes cannot be read, the controller is handled as neither active nor
    // independent, and the query goes on instead of failing.
    std::uint32_t activeA = 0, activeB = 0, independent = 0;
    if (GetModuleAttributes(module, &activeA, &activeB, &independent, nullptr, nullptr,
                            nullptr) == kOk)
        part.active = (index == 0 ? activeA : activeB) != 0 ? 1 : 0;
    else
        independent = 0;

    if (Status st = ControllerLuns(module, controller, &record->contains.luns); st != kOk)
        return st;
    // Must run before the drives and groups are filled in, since a group that serves only virtual
    // unit LUNs would otherwise be missed.
    AddVirtualUnitLuns(module, index, &record->contains.luns);

    const std::string letter = index == 0 ? ".a" : ".b";
    const std::string otherLetter = index == 0 ? ".b" : ".a";
    std::uint8_t sense[kSenseLength] = {};
    std::uint8_t page[kPexaPageLength] = {};
    Status st = ReadRedundantPage(controller, 0, page, sense);
    // Of the three forms of no answer, only the held-off-line report is logged.
    if (st == kCheckCondition && NoAnswer(st, sense))
        LogIoError("SCSI_ModeSense", (base + letter).c_str(), kNoLun, st, sense);
    if (NoAnswer(st, sense)) {
        // The sense data of the first controller must not be mistaken for that of its partner if
        // the second command fails.
        std::memset(sense, 0, sizeof sense);
        const std::string other = base + otherLetter;
        st = ReadRedundantPage(other, 0, page, sense);
        // Neither controller can be reached, so no page is available and the record ends here. A
        // check condition from the partner does not count as silence: it is logged and returned.
        if (st == kNoSuchEntity || st == kDeviceFailure) {
            SetMode(part, kModeActive);
            SetState(record, kControllerDead, 1039, "Dead");
            return kOk;
        }
        if (st != kOk) {
            LogIoError("SCSI_ModeSense", other.c_str(), kNoLun, st, sense);
            return st;
        }
        if (part.active)
            SetState(record, kControllerDead, 1039, "Dead");
        else if (independent)
            SetState(record, kControllerWorks, 1394, "Inaccessible");
        else
            SetState(record, kControllerWorks, 1038, "Optimal");
        // The page was read from the partner, so its alternate-mode byte describes the controller
        // being reported. A 4 gives kModeOffLine, which ControllerIsFailed looks for.
        SetMode(part, ModeFromAlternateByte(page[kPageAlternateModeOffset]));
        // Page 0xC0 of a silent controller is not read, so the first 16 characters of its device
        // name take the place of the identifier.
        CopyField(part.controllerId, std::string_view(controller, strnlen(controller, 16)));
        // An active controller that is silent is left without drives and groups; an inactive one
        // goes on to receive them.
        if (part.active) return kOk;
    } else if (st != kOk) {
        LogIoError("SCSI_ModeSense", controller, kNoLun, st, sense);
        return st;
    } else {
        if (independent && !part.active)
            SetState(record, kControllerWorks, 1394, "Inaccessible");
        else
            SetState(record, kControllerWorks, 1038, "Optimal");
        if (part.active) SetMode(part, ModeFromOwnByte(page[kPageOwnModeOffset]));
    }

    if (Status fill = FillDrivesAndGroups(record, module); fill != kOk) return fill;
    if (!part.active) return kOk;
    // Identity must precede the host interface step, which reads part.firmwareVersion to decide
    // whether a missing page is worth reporting.
    if (Status fill = FillIdentity(part, controller, name); fill != kOk) return fill;
    return GetHostIntfParms(controller, &part);
}

// The module's characteristics choose the handler. Parallel SCSI and unknown types add nothing and
// succeed, so their fields keep the values the caller put there.
Status GetHostIntfParms(const char* controller, HostIntfParms* part) {
    char module[kDeviceNameSize] = {};
    if (Status st = ModuleOfName(controller, module); st != kOk) return st;
    Characteristics c;
    if (Status st = ModuleCharacteristics(module, &c); st != kOk) return st;
    switch (c.hostIntfType) {
        case kHostIntfParallelScsi: return GetParScsiHostIntfParms();
        case kHostIntfFc: return GetFcHostIntfParms(controller, part);
        default: return GetUnknownHostIntfParms();
    }
}

Status GetParScsiHostIntfParms() { return kOk; }
Status GetUnknownHostIntfParms() { return kOk; }

Status GetFcHostIntfParms(const char* controller, HostIntfParms* part) {
    char module[kDeviceNameSize] = {};
    if (Status st = ModuleOfName(controller, module); st != kOk) return st;
    std::uint8_t c5[kHostInterfacePageLength] = {};
    if (Status st = ReadPage(controller, 1, kVpdHostInterface, c5, kHostInterfacePageLength);
        st != kOk)
        return st;
    const std::uint8_t* d = FindHostIntfDefn(c5, kHostInterfacePageLength, kHostIntfFibreChannel);
    if (d == nullptr) {
        part->fcDescByte30 = 0;
        part->mediaClass = 0;
        return kOk;
    }
    // Only the descriptor's own bytes, within what was read, count; what lies beyond reads 0.
    const std::size_t size = std::min<std::size_t>(4u + d[3], c5 + sizeof c5 - d);
    // Reads through this accessor cannot leave the descriptor: the size is 4 header bytes plus the
    // length in byte 3, cut to the rest of the buffer. A length of 20 makes index 23 the last real
    // byte, and byte 30 reads 0.
    auto at = [&](std::size_t i) -> std::uint8_t { return i < size ? d[i] : 0; };
    part->fcDescByte30 = at(30);
    // The variant text starts at byte 4 with the speed in digits, then a hyphen and a two-letter
    // media code. "100-M5" gives link speed 100 and media class 2; "100-TW" gives class 1. Without
    // a hyphen, speed and class are left alone.
    std::size_t hyphen = 4;
    while (hyphen < size && d[hyphen] != '-') ++hyphen;
    if (hyphen < size) {
        unsigned speed = 0;
        // The bound on speed ends the loop once the value passes 16 bits, which keeps a long run
        // of digits from overflowing the sum.
        for (std::size_t i = 4; i < hyphen && d[i] >= '0' && d[i] <= '9' && speed < 0x10000; ++i)
            speed = speed * 10 + (d[i] - '0');
        part->linkSpeed = static_cast<std::uint16_t>(speed);
        const char media[2] = {static_cast<char>(at(hyphen + 1)), static_cast<char>(at(hyphen + 2))};
        part->mediaClass = 0;
        for (const char* code : kElectricalMedia)
            if (std::memcmp(media, code, 2) == 0) part->mediaClass = 1;
        for (const char* code : kOpticalMedia)
            if (std::memcmp(media, code, 2) == 0) part->mediaClass = 2;
    }

    Characteristics c;
    if (Status st = ModuleCharacteristics(module, &c); st != kOk) return st;
    if (c.hostIntf2Supported != 1) return kOk;
    part->fcDescByte31 = at(31);

    std::uint8_t sense[kSenseLength] = {};
    std::uint8_t c7[kHostInterfacePageLength] = {};
    const Status st = SCSI_Inquiry(controller, 0, sense, c7, kHostInterfacePageLength, 1,
                                   kVpdHostInterface2);
    if (st != kOk) {
        const bool quiet = std::strncmp(part->firmwareVersion + 1, "2.05.05", 7) >= 0 &&
                           st == kCheckCondition && SenseView(sense).Is(kAscInvalidFieldInCdb);
        if (quiet) return kOk;
        LogIoError("SCSI_Inquiry", controller, kNoLun, st, sense);
        return st;
    }
    const std::uint8_t* w = FindHostIntfDefn(c7, kHostInterfacePageLength, kHostIntfFibreChannel);
    // Having accepted the page request, the controller is expected to supply the descriptor; its
    // absence is a failure here, unlike in the first page, where it means kOk.
    if (w == nullptr) return kFailure;
    const std::size_t wsize = std::min<std::size_t>(4u + w[3], c7 + sizeof c7 - w);
    auto wat = [&](std::size_t i) -> std::uint8_t { return i < wsize ? w[i] : 0; };
    for (std::size_t i = 0; i < sizeof part->worldWideName; ++i) part->worldWideName[i] = wat(4 + i);
    part->alpa = wat(20);
    part->loopId = ConvertALPAtoLoopId(part->alpa);
    // The port identifier is 24 bits, high byte first: 0x01, 0x02, 0x03 gives 0x010203.
    part->portId = static_cast<std::uint32_t>(wat(21)) << 16 | wat(22) << 8 | wat(23);
    return kOk;
}

// Binary search in a table that falls from 0xEF to 0x00, which is why a larger probe moves the
// lower bound up. The position found is the loop ID: 0xEF gives 0, 0xE8 gives 1, 0x00 gives 126.
// An address not in the table gives 127, which is no position in it.
std::uint8_t ConvertALPAtoLoopId(std::uint8_t alpa) {
    int low = 0, high = 126, probe = 0;
    for (;;) {
        probe = (low + high) / 2;
        if (alpaToLoopIdTable[probe] == alpa || low >= high) break;
        if (alpaToLoopIdTable[probe] > alpa)
            low = probe + 1;
        else
            high = probe - 1;
    }
    return alpaToLoopIdTable[probe] == alpa ? static_cast<std::uint8_t>(probe) : 127;
}

// Answers 1 only if the page is listed, readable and holds a PCI RAID descriptor. A failure gives
// 0, the same as a definite no.
int IsPCIRaid(const char* controller) {
    std::uint32_t listed = 0;
    if (IsVpdPageSupported(controller, kVpdHostInterface, &listed) != kOk || !listed) return 0;
    std::uint8_t c5[kHostInterfacePageLength] = {};
    if (ReadPage(controller, 1, kVpdHostInterface, c5, kHostInterfacePageLength) != kOk) return 0;
    return FindHostIntfDefn(c5, kHostInterfacePageLength, kHostIntfPciRaid) != nullptr ? 1 : 0;
}

// Download counts as supported unless a PCI RAID controller denies it: bit 0 of byte 10 in page
// 0xC3 must be set. A value of 0x03 gives 0, and 0x02 gives 1. A failure along the way leaves the
// answer at 1.
int CtlrSupportsFwDownload(const char* controller) {
    if (!IsPCIRaid(controller)) return 1;
    std::uint32_t listed = 0;
    if (IsVpdPageSupported(controller, 0xC3, &listed) != kOk || !listed) return 1;
    std::uint8_t c3[kC3Length] = {};
    if (ReadPage(controller, 1, 0xC3, c3, kC3Length) != kOk) return 1;
    return (c3[10] & 0x01) ? 0 : 1;
}

// Asks controller A and turns to B only if A cannot be reached. The result kOk means that neither
// could be reached; a controller that answers leads to one of the kPresence codes or to the status
// of a failed command.
Status CheckControllerPresence(const char* name) {
    char module[kDeviceNameSize] = {};
    if (Status st = ModuleOfName(name, module); st != kOk) return st;
    const std::string base = module;
    char controllerA[kDeviceNameSize] = {};
    if (Status st = ToControllerBaseName((base + ".a").c_str(), controllerA); st != kOk) return st;
    if (GetModuleNumber(module) < 0) return kNoSuchEntity;

    std::uint8_t sense[kSenseLength] = {};
    std::uint8_t page[kPexaPageLength] = {};
    std::uint32_t state = kControllerWorks;
    Status st = ReadRedundantPage(controllerA, kScsiNoCache, page, sense);
    if (st == kNoSuchEntity || st == kDeviceFailure) {
        const std::string b = base + ".b";
        std::memset(sense, 0, sizeof sense);
        st = ReadRedundantPage(b, kScsiNoCache, page, sense);
        if (st == kNoSuchEntity || st == kDeviceFailure) return kOk;
        if (st != kOk) {
            LogIoError("SCSI_ModeSense", b.c_str(), kNoLun, st, sense);
            return st;
        }
        // The state refers to A, yet the page now comes from B. In the tests below the own-mode
        // byte therefore describes the controller that answered, and the alternate byte describes
        // A.
        state = kControllerDead;
    } else if (st != kOk) {
        LogIoError("SCSI_ModeSense", controllerA, kNoLun, st, sense);
        return st;
    }
    const std::uint8_t pair = page[kPagePairModeOffset], own = page[kPageOwnModeOffset],
                       alternate = page[kPageAlternateModeOffset];
    if (state == kControllerWorks && pair == 1 && own == 2) return kPresenceOther;
    if (state == kControllerDead && (alternate == 0 || alternate == 2))
        return kPresenceAlternateSeen;
    if (state == kControllerWorks && pair == 0 && (own == 0 || own == 2))
        return kPresenceBothActive;
    return kPresenceOther;
}

// Returns kOk whether or not controller A ever answers, so the result says nothing about success.
// The work lies in refreshing the list and retrying.
Status PingController(const char* module) {
    const std::string a = std::string(module) + ".a";
    for (int attempt = 1; attempt <= kPingAttempts; ++attempt) {
        // From the fourth attempt on, waiting alone has not helped, so units are registered anew
        // once before the list is fetched again.
        if (attempt == 4) RegisterNewUnit(nullptr);
        ArrayListEntry* list = nullptr;
        std::uint16_t count = 0;
        ArrayList(&list, 1, &count);
        std::uint8_t sense[kSenseLength] = {};
        std::uint8_t page[kPexaPageLength] = {};
        if (ReadRedundantPage(a, kScsiNoCache, page, sense) == kOk) break;
        // There is no wait after the last attempt, so a silent controller costs four waits, not
        // five.
        if (attempt < kPingAttempts) os::Sleep(kPingWaitSeconds);
    }
    return kOk;
}

// Needs a controller record, since the mode sits in a union shared with other kinds. It tests the
// mode and not the state code, which is a separate field.
int ControllerIsFailed(const ComponentRecord* record) {
    return record->parms.controller.mode == kModeOffLine ? 1 : 0;
}

Status ControllerBuildName(const char* name, char* out, std::size_t size) {
    char given[kDeviceNameSize] = {};
    CopyField(given, name);
    char controller[kDeviceNameSize] = {};
    if (Status st = ToControllerBaseName(given, controller); st != kOk) return st;
    char module[kDeviceNameSize] = {};
    std::uint32_t activeA = 0, activeB = 0, independent = 0;
    if (StripDevName(module, given, 1, 1) != kOk ||
        GetModuleAttributes(module, &activeA, &activeB, &independent, nullptr, nullptr,
                            nullptr) != kOk)
        return kNoSuchEntity;
    // The letter is looked for in the name as given. A name with neither suffix still gets a text
    // in the output, but the status is kFailure.
    const bool isA = std::strstr(given, ".a") != nullptr;
    if (!isA && std::strstr(given, ".b") == nullptr) {
        std::snprintf(out, size, "%s", "Controller C:");
        return kFailure;
    }
    const bool active = (isA ? activeA : activeB) != 0;
    char system[kSysNameSize + 8] = {};
    // A system name is looked up only for an active controller; without one the shorter form is
    // printed.
    const bool named = active && ToSystemName(system, controller) != nullptr;
    // Catalog texts serve as format strings, so their placeholders must match the arguments: two
    // strings in 1631 and 1633, one in 1632 and 1634. Output that exceeds the given size is cut
    // off.
    if (named)
        std::snprintf(out, size,
                      isA ? CatalogText(1631, "Controller A:  %s ( %s )\n")
                          : CatalogText(1633, "Controller B:  %s ( %s )\n"),
                      controller, system);
    else
        std::snprintf(out, size,
                      isA ? CatalogText(1632, "Controller A:  %s\n")
                          : CatalogText(1634, "Controller B:  %s\n"),
                      controller);
    return kOk;
}

// Splits at the first '@' of the stripped name: "abc@12" leaves "abc" and port 12. Without an '@'
// the port stays 0xFFFF, and a part that does not begin with a number gives 0. The port is set
// before the name is checked, so it is defined even on failure.
Status SplitHostFromPort(const char* name, char* out, std::uint16_t* port) {
    *port = 0xFFFF;
    if (name == nullptr) return kFailure;
    if (Status st = StripDeviceName(out, name, kStripAll); st != kOk) return st;
    if (char* at = std::strchr(out, '@'); at != nullptr) {
        *port = static_cast<std::uint16_t>(std::atoi(at + 1));
        *at = '\0';
    }
    return kOk;
}
