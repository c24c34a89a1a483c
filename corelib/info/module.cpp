#include "corelib/info/module.h"

#include "corelib/base/bitset.h"
#include "corelib/base/devnames.h"
#include "corelib/base/scsi.h"
#include "corelib/base/text.h"
#include "corelib/capabilities.h"
#include "corelib/events.h"
#include "corelib/info/groups.h"
#include "corelib/modelswitch.h"
#include "corelib/names.h"
#include "corelib/registry.h"
#include "corelib/scsiname.h"
#include "corelib/virtunits.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <string>

namespace {

constexpr std::uint16_t kNoLun = 0xFFFF;

// Where the all-pages image holds the pages the module record reads (each after its 8-byte
// header), and the bytes read from them.
constexpr std::size_t kRedundantStart = AllPagesPageStart(0x2C);
constexpr std::size_t kHotSpareStart = AllPagesPageStart(0x3A);
constexpr std::size_t kComponentStart = AllPagesPageStart(0x2D);
static_assert(kRedundantStart == 432 && kHotSpareStart == 620 && kComponentStart == 884);
constexpr std::size_t kComponentBits = sizeof(ComponentSets::components) * 8;

// The number of pseudo-groups of the module: one for unassigned drives outside every virtual
// unit, one for hot spares. Virtual units are found through controller A; a module without it
// has none that could be found (the lookup would answer kNoSuchEntity), so its unassigned drives
// all count.
Status CountPseudoGroups(const char* module, bool hasA, std::uint16_t* count) {
    std::uint16_t unassigned[kDriveSetWords] = {};
    if (Status st = hasA ? GetUnassignedDrives(module, unassigned)
                         : GetDriveList(module, unassigned, kDrivesUnassigned, nullptr);
        st != kOk)
        return st;
    std::uint16_t spares[kDriveSetWords] = {};
    if (Status st = GetDriveList(module, spares, kDrivesHotSpare, nullptr); st != kOk) return st;
    *count = static_cast<std::uint16_t>(wIsAnyBitSet(unassigned, kDriveSetWords) +
                                        wIsAnyBitSet(spares, kDriveSetWords));
    return kOk;
}

// The all-pages image of the module through controller A, else B; each failure is reported.
Status ReadAllPages(const char* module, std::uint8_t* image) {
    Status st = kOk;
    for (int index = 0; index < 2; ++index) {
        std::uint8_t sense[kSenseLength] = {};
        std::memset(image, 0, kAllPagesImageSize);
        const std::string name = ModuleControllerName(module, index);
        st = SCSI_ModeSense(name.c_str(), 0, sense, image, kAllPagesImageSize, 0, 0x3F);
        if (st == kOk) return kOk;
        LogIoError("SCSI_ModeSense", name.c_str(), kNoLun, st, sense);
    }
    return st;
}

// Components: one bit per entry of page 0x2D. The page length byte counts the entries and the
// byte before them; a last entry of type 0 is padding.
void SetComponentBits(ComponentSets& sets, const std::uint8_t* page) {
    const unsigned length = page[1];
    unsigned n = length > 2 ? length - 1 : 0;
    if (n != 0 && (page[2 + n] >> 4) == 0) --n;
    n = std::min<unsigned>(n, kComponentBits);
    for (unsigned i = 0; i < n; ++i) sets.components[i / 32] |= 1u << (i % 32);
}

}  // namespace

Status ModuleInfo(ComponentRecord* record, std::uint16_t position, std::uint32_t) {
    ArrayListEntry* list = nullptr;
    std::uint16_t count = 0;
    if (Status st = ModuleList(&list, 0, &count); st != kOk) return st;
    if (position >= count) return kNoSuchEntity;

    ClearComponentRecord(record);
    record->kind = kKindModule;
    record->number = position;
    CopyField(record->name, std::string_view(list[position].name,
                                             strnlen(list[position].name, kDeviceNameSize)));
    const std::uint32_t lunMask = list[position].lunMask;
    ComponentSets& sets = record->contains;

    char module[kDeviceNameSize] = {};
    if (Status st = StripDeviceName(module, record->name, kStripAll); st != kOk) return st;
    bool anyUsable = false;
    for (int index = 0; index < 2; ++index) {
        const std::string name = ModuleControllerName(module, index);
        char controller[kDeviceNameSize] = {};
        if (ToControllerBaseName(name.c_str(), controller) != kOk || controller[0] == '\0')
            continue;
        sets.controllers |= 1u << index;
        if (FindControllerIndex(name.c_str()) == -1)
            record->state = 1;
        else
            anyUsable = true;
    }

    Characteristics characteristics;
    if (Status st =
            CallFamilySlot(module, &RaidSwitchRow::characteristics, module, &characteristics);
        st != kOk)
        return st;
    if (characteristics.cacheInfoSupported == 1) sets.caches = sets.controllers;

    sets.luns = lunMask;
    for (std::uint16_t lun = 0; lun < 32; ++lun) {
        LunDefinition unit;
        if (ReturnVirtualUnit(module, lun, &unit) == 1) sets.luns |= 1u << lun;
    }

    if (!anyUsable) {
        record->parms.module.dualActive = 0;
        record->state = 1;
        return kOk;
    }

    std::uint8_t sense[kSenseLength] = {};
    if (Status st = GetDriveList(module, sets.drives, kDrivesKnown, sense); st != kOk) return st;
    std::uint16_t groups = 0;
    if (Status st = CountPseudoGroups(module, (sets.controllers & 1u) != 0, &groups); st != kOk) return st;
    std::unique_ptr<ComponentRecord[]> table(new (std::nothrow)
                                                 ComponentRecord[kMaxAssignedGroups]);
    if (!table) return kNoMemory;
    std::uint16_t assigned = 0;
    if (Status st = BuildAssignedGroupTable(module, table.get(), &assigned); st != kOk) return st;
    groups = static_cast<std::uint16_t>(groups + std::min(assigned, kMaxAssignedGroups));
    for (std::uint16_t g = 0; g < groups; ++g) sets.groups[g / 32] |= 1u << (g % 32);

    std::unique_ptr<std::uint8_t[]> image(new (std::nothrow) std::uint8_t[kAllPagesImageSize]());
    if (!image) return kNoMemory;
    if (Status st = ReadAllPages(module, image.get()); st != kOk) return st;
    if (characteristics.fwAtLeast230)
        record->parms.module.hotSparePageByte14 = image[kHotSpareStart + 14];
    record->parms.module.dualActive = image[kRedundantStart + 35] == 2 ? 1 : 0;
    SetComponentBits(sets, image.get() + kComponentStart);
    return kOk;
}
