#include "corelib/info/module.h"

#include "corelib/base/bitset.h"
#include "corelib/base/devnames.h"
#include "corelib/base/scsi.h"
#include "corelib/base/text.h"
#include "corelib/cmdcache.h"
#include "corelib/download/nvsram.h"
#include "corelib/events.h"
#include "corelib/info/capabilities.h"
#include "corelib/info/controller.h"
#include "corelib/info/groups.h"
#include "corelib/modelswitch.h"
#include "corelib/names.h"
#include "corelib/registry.h"
#include "corelib/scsiname.h"
#include "corelib/virtunits.h"
#include "solLib/discovery.h"
#include "solLib/naming.h"
#include "standin/seam/os.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <string>

namespace {

constexpr std::uint16_t kNoLun = 0xFFFF;
constexpr const char* kLetters[2] = {".a", ".b"};

// Where the all-pages image holds the pages the module record reads (each after its 8-byte
// header), and the bytes read from them.
constexpr std::size_t kRedundantStart = AllPagesPageStart(0x2C);
constexpr std::size_t kHotSpareStart = AllPagesPageStart(0x3A);
constexpr std::size_t kComponentStart = AllPagesPageStart(0x2D);
static_assert(kRedundantStart == 432 && kHotSpareStart == 620 && kComponentStart == 884);
constexpr std::size_t kComponentBits = sizeof(ComponentSets::components) * 8;

// Alternate mode 4 in page 0x2C says the partner failed.
constexpr std::uint8_t kAlternateFailed = 4;
constexpr int kPingAttempts = 5;
constexpr unsigned kPingWaitSeconds = 3;

constexpr const char* kNvsramDefinitionFile = "default.def";

std::string ControllerOf(const char* module, int index) {
    return std::string(module) + kLetters[index];
}

bool Present(const ComponentRecord* module, int index) {
    return (module->contains.controllers >> index) & 1u;
}

// The number of pseudo-groups of the module: one for unassigned drives outside every virtual
// unit, one for hot spares. Virtual units are found through controller A; a module without it
// has none that could be found (the lookup would answer 8), so its unassigned drives all count.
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
        const std::string name = ControllerOf(module, index);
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

bool Answers(const char* module, int index, std::uint8_t* page) {
    std::uint8_t sense[kSenseLength] = {};
    std::memset(page, 0, kPexaPageLength);
    return SCSI_ModeSense(ControllerOf(module, index).c_str(), kScsiNoCache, sense, page,
                          kPexaPageLength, 0, kRedundantPage) == kOk;
}

bool ReportsPartnerFailed(const std::uint8_t* page) {
    return page[kPagePairModeOffset] == 1 && page[kPageAlternateModeOffset] == kAlternateFailed;
}

// Out 1 and 0 as soon as the record of controller A, then B (only those present when asked),
// shows `finding`, the record left in `scratch`; else out 0 and the status of the last
// ControllerInfo made (0 when none was).
template <typename Finding>
Status FirstControllerFound(const ComponentRecord* module, ComponentRecord* scratch,
                            bool presentOnly, std::uint32_t* out, Finding finding) {
    *out = 0;
    Status st = kOk;
    for (std::uint16_t index = 0; index < 2; ++index) {
        if (presentOnly && !Present(module, index)) continue;
        st = ControllerInfo(scratch, module->name, index, 1);
        if (st == kOk && finding(*scratch)) {
            *out = 1;
            return kOk;
        }
    }
    return st;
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
        const std::string name = ControllerOf(module, index);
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

std::int16_t GetModuleNumber(const char* module) {
    if (module == nullptr) return -1;
    ArrayListEntry* list = nullptr;
    std::uint16_t count = 0;
    if (ModuleList(&list, 0, &count) != kOk) return -1;
    for (std::uint16_t i = 0; i < count; ++i)
        if (std::strncmp(list[i].name, module, sizeof list[i].name) == 0)
            return static_cast<std::int16_t>(i);
    return -1;
}

Status ModuleNameStrip(const char* name, char* out) {
    char controller[kDeviceNameSize] = {};
    if (Status st = ModuleGetBaseName(name, controller); st != kOk) return st;
    return StripDevName(out, controller, 1, 1);
}

Status ModuleGetBaseName(const char* name, char* out) {
    if (IsModuleBaseName(name)) return ToControllerBaseName(name, out);
    CopyField(out, kDeviceNameSize, std::string_view(name, strnlen(name, kDeviceNameSize)));
    return kOk;
}

Status ModuleAddCtlLetter(const char* name, std::uint8_t index, char* out) {
    char base[kDeviceNameSize] = {};
    if (Status st = StripDeviceName(base, name, kStripAll); st != kOk) return st;
    if (index > 1) return kFailure;
    CopyField(out, kDeviceNameSize, std::string(base) + kLetters[index]);
    return kOk;
}

Status ModuleIsLocked(const ComponentRecord* module, ComponentRecord* scratch,
                      std::uint32_t* locked) {
    *locked = 0;
    Status result = kFailure;
    for (std::uint16_t index = 0; index < 2; ++index) {
        if (!Present(module, index)) continue;
        const Status st = ControllerInfo(scratch, module->name, index, 1);
        if (st == kModuleLocked) {
            *locked = 1;
            return kOk;
        }
        if (st == kOk) result = kOk;
    }
    return result;
}

Status ModuleIsFailed(const ComponentRecord* module, std::uint32_t* failed) {
    *failed = 0;
    std::uint32_t activeA = 0, activeB = 0, independent = 0;
    if (GetModuleAttributes(module->name, &activeA, &activeB, &independent, nullptr, nullptr,
                            nullptr) != kOk)
        return kNoSuchEntity;
    if (independent) return kOk;
    InvalidateCache(module->name);
    std::unique_ptr<ComponentRecord> scratch(new (std::nothrow) ComponentRecord);
    if (!scratch) return kNoMemory;
    for (std::uint16_t index = 0; index < 2; ++index) {
        if (!Present(module, index)) continue;
        if (ControllerInfo(scratch.get(), module->name, index, 1) == kOk &&
            scratch->state == kControllerWorks)
            return kOk;
    }
    *failed = 1;
    return kOk;
}

Status ModuleHasFailedController(const ComponentRecord* module, ComponentRecord* scratch,
                                 std::uint32_t* failed) {
    return FirstControllerFound(module, scratch, false, failed, [](const ComponentRecord& r) {
        return r.parms.controller.mode == kModeOffLine;
    });
}

Status ModuleIsDatapathFailed(const ComponentRecord* module, ComponentRecord* scratch,
                              std::uint32_t* failed) {
    return FirstControllerFound(module, scratch, true, failed, [](const ComponentRecord& r) {
        return r.parms.controller.active == 1 && r.state != kControllerWorks &&
               r.parms.controller.mode != kModeOffLine;
    });
}

Status ModuleIsNvsramValid(const ComponentRecord* module, std::uint32_t* validA,
                           std::uint32_t* validB) {
    std::uint32_t* valid[2] = {validA, validB};
    Status st = kOk;
    for (int index = 0; index < 2; ++index) {
        *valid[index] = 1;
        if (!Present(module, index)) continue;
        char controller[1][kDeviceNameSize] = {};
        st = ToControllerBaseName(ControllerOf(module->name, index).c_str(), controller[0]);
        if (st != kOk) continue;
        std::uint32_t differs = 0;
        st = VerifyNvsram(controller, 1, kNvsramSetFlag, kNvsramDefinitionFile, &differs);
        if (st == kOk && differs) *valid[index] = 0;
    }
    return st;
}

Status ModuleIsSwConsistent(const char* module, std::uint32_t* consistent) {
    *consistent = 1;
    std::uint32_t activeA = 0, activeB = 0, independent = 0;
    if (GetModuleAttributes(module, &activeA, &activeB, &independent, nullptr, nullptr,
                            nullptr) != kOk)
        return kNoSuchEntity;
    if (independent) return kOk;
    std::unique_ptr<ComponentRecord[]> records(new (std::nothrow) ComponentRecord[2]);
    if (!records) return kNoMemory;
    for (std::uint16_t index = 0; index < 2; ++index)
        if (ControllerInfo(&records[index], module, index, 1) != kOk) return kFailure;
    if (records[0].state == kControllerWorks && records[1].state == kControllerWorks)
        *consistent = std::strcmp(records[0].parms.controller.firmwareVersion,
                                  records[1].parms.controller.firmwareVersion) == 0
                          ? 1
                          : 0;
    return kOk;
}

Status ModuleIsIndCtlFlagMismatch(const ComponentRecord* module, std::uint32_t* mismatch) {
    *mismatch = 0;
    std::uint32_t activeA = 0, activeB = 0, independent = 0;
    const Status st = GetModuleAttributes(module->name, &activeA, &activeB, &independent, nullptr,
                                          nullptr, nullptr);
    if (st == kOk && independent && activeA && activeB) *mismatch = 1;
    return st;
}

Status PingBothControllers(const ComponentRecord* module, std::uint16_t* answered) {
    InvalidateCache(module->name);
    *answered = 0;
    const bool presentA = Present(module, 0), presentB = Present(module, 1);
    const std::uint16_t wanted = (presentA ? 1 : 0) | (presentB ? 2 : 0);
    std::uint8_t page[kPexaPageLength] = {};
    for (int attempt = 1; attempt <= kPingAttempts; ++attempt) {
        if (attempt == 4) RegisterNewUnit(nullptr);
        ArrayListEntry* list = nullptr;
        std::uint16_t count = 0;
        ArrayList(&list, 1, &count);
        for (int index = 0; index < 2; ++index) {
            if (!Present(module, index) || (*answered & (1u << index))) continue;
            if (!Answers(module->name, index, page)) continue;
            *answered = static_cast<std::uint16_t>(*answered | (1u << index));
            // A's page speaks for B only when B is present; B's for A only when A is.
            if (Present(module, index ^ 1) && ReportsPartnerFailed(page)) return kOk;
        }
        if ((*answered & wanted) == wanted) return kOk;
        if (attempt < kPingAttempts) os::Sleep(kPingWaitSeconds);
    }
    return kOk;
}
