#include "corelib/label.h"

#include "corelib/base/bitset.h"
#include "corelib/base/byteorder.h"
#include "corelib/base/devnames.h"
#include "corelib/base/sense.h"
#include "corelib/base/text.h"
#include "corelib/names.h"
#include "corelib/registry.h"
#include "corelib/scsicmd.h"
#include "corelib/scsiname.h"
#include "solLib/controllerlist.h"
#include "solLib/devio.h"
#include "solLib/discovery.h"
#include "solLib/naming.h"

#include <cstring>
#include <new>
#include <string>

namespace {

struct LabelState {
    std::unique_ptr<LabelCacheEntry> head;
};

LabelState& Labels() {
    static LabelState state;
    return state;
}

constexpr std::size_t kWord = 4;
constexpr std::size_t kWords = kLabelLength / kWord;
constexpr std::size_t kNameOffset = 8;
constexpr std::size_t kNameLength = 32;
constexpr std::size_t kRestOffset = 60;

bool HasMagic(const std::uint8_t* label) { return GetBE32(label) == kLabelMagic; }

// CHECK CONDITION with invalid field in CDB: the controller has no buffer 0xEF.
bool NoSuchBuffer(Status status, const std::uint8_t* sense) {
    return status == kCheckCondition && SenseView(sense).Is(kAscInvalidFieldInCdb);
}

// The module name a device name belongs to (32 bytes); a missing name is a failure.
Status ResolveModule(const char* name, char* module) {
    if (name == nullptr) return kFailure;
    return ModuleOfName(name, module);
}

// The name a label carries, when it is one a module may bear. A label is written by every host
// attached to the array, so its name is checked like a new name before the registry, the master
// module file or any path uses it; a name that a registered module bears passes (it is normally
// this module's own).
bool LabelNameUsable(const ModuleLabel& label, std::string* name) {
    const void* end = std::memchr(label.name, '\0', sizeof label.name);
    if (end == nullptr) return false;
    *name = label.name;
    const Status st = ValidateModuleName(name->c_str());
    return st == kOk || st == kModuleNameRegistered;
}

// The registry position of the module named exactly `module`.
bool FindModule(const char* module, std::uint16_t* position) {
    const RegistryState& r = Registry();
    for (std::uint16_t i = 0; i < r.MasterCount; ++i) {
        if (SameDeviceName(r.MasterList[i].moduleName, module)) {
            *position = i;
            return true;
        }
    }
    return false;
}

// In independent mode a controller stays active only while this host can reach it: it has a
// device name, it has not failed, and it is listed whenever its partner is.
void CheckIndependentController(const ArrayListEntry& slot, bool listed, bool otherListed,
                                std::int16_t* active) {
    if (*active != 1) return;
    char systemName[kSysNameSize];
    if (slot.name[0] == '\0' || ToSystemName(systemName, slot.name) == nullptr) {
        *active = 0;
        return;
    }
    std::uint16_t state = kControllerUsable;
    // A state that cannot be read is taken as usable: the controller is listed with a device
    // name, so only an inconsistent list fails here.
    if (GetControllerState(systemName, &state) != kOk) state = kControllerUsable;
    if ((!listed && otherListed) || state == kControllerFailed) *active = 0;
}

}  // namespace

void ResetLabelState() {
    // The list is unlinked node by node so that a long list does not recurse on destruction.
    std::unique_ptr<LabelCacheEntry> node = std::move(Labels().head);
    while (node) node = std::move(node->next);
}

void EncodeLabel(const ModuleLabel& label, std::uint8_t* bytes) {
    PutBE32(bytes, label.magic);
    PutBE16(bytes + 4, label.version);
    PutBE16(bytes + 6, label.headerLength);
    std::memcpy(bytes + kNameOffset, label.name, kNameLength);
    PutBE32(bytes + 40, label.flags);
    PutBE32(bytes + 44, label.configChangeTime);
    PutBE32(bytes + 48, label.lunAddTime);
    PutBE32(bytes + 52, label.lunMaskA);
    PutBE32(bytes + 56, label.lunMaskB);
    std::memcpy(bytes + kRestOffset, label.rest, sizeof label.rest);
}

void DecodeLabel(const std::uint8_t* bytes, ModuleLabel* label) {
    label->magic = GetBE32(bytes);
    label->version = GetBE16(bytes + 4);
    label->headerLength = GetBE16(bytes + 6);
    std::memcpy(label->name, bytes + kNameOffset, kNameLength);
    label->flags = GetBE32(bytes + 40);
    label->configChangeTime = GetBE32(bytes + 44);
    label->lunAddTime = GetBE32(bytes + 48);
    label->lunMaskA = GetBE32(bytes + 52);
    label->lunMaskB = GetBE32(bytes + 56);
    std::memcpy(label->rest, bytes + kRestOffset, sizeof label->rest);
}

LabelCacheEntry* LookForModule(const char* module) {
    LabelState& s = Labels();
    for (LabelCacheEntry* e = s.head.get(); e != nullptr; e = e->next.get())
        if (SameDeviceName(e->moduleName, module)) return e;
    std::unique_ptr<LabelCacheEntry> entry(new (std::nothrow) LabelCacheEntry);
    if (!entry) return nullptr;
    CopyField(entry->moduleName, module);
    entry->next = std::move(s.head);
    s.head = std::move(entry);
    return s.head.get();
}

void ForgetModuleLabel(const char* module) {
    std::unique_ptr<LabelCacheEntry>* link = &Labels().head;
    while (*link) {
        if (SameDeviceName((*link)->moduleName, module)) {
            *link = std::move((*link)->next);
            return;
        }
        link = &(*link)->next;
    }
}

std::uint32_t CheckBufferState(std::uint8_t* label) {
    if (!HasMagic(label)) {
        PutBE32(label, kLabelMagic);
        PutBE16(label + 4, kLabelVersion);
        PutBE16(label + 6, kLabelHeaderLength);
        label[kNameOffset] = 0;
        std::memset(label + 40, 0, 20);
        return kLabelAbsent;
    }
    const std::uint16_t version = GetBE16(label + 4);
    if (version == 0) return kLabelOld;
    return version == 1 ? kLabelCurrent : kLabelNewer;
}

Status GetModuleLabel(const char* name, std::uint32_t flags, ModuleLabel* out,
                      std::uint32_t* state) {
    char module[kDeviceNameSize] = {};
    if (Status st = ResolveModule(name, module); st != kOk) return st;
    LabelCacheEntry* entry = LookForModule(module);
    if (entry == nullptr) return kNoMemory;

    const bool read = !HasMagic(entry->label) || (flags & kLabelReadController) != 0;
    if (read) {
        std::uint8_t bytes[kLabelLength] = {};
        std::uint8_t sense[kSenseLength] = {};
        const Status st = SCSI_ReadBuffer(module, 0, sense, bytes, kLabelLength, 0,
                                          kLabelBufferMode, kLabelBufferId);
        if (st == kOk) {
            std::memcpy(entry->label, bytes, kLabelLength);
        } else if (NoSuchBuffer(st, sense)) {
            std::memset(entry->label, 0, 4);
        } else {
            return st;
        }
        entry->labelState = CheckBufferState(entry->label);
    } else if (entry->labelState != kLabelAbsent) {
        // A cached fresh header is not on the controller yet: the state stays "absent" until a
        // whole label has been written.
        entry->labelState = CheckBufferState(entry->label);
    }
    if (state != nullptr) *state = entry->labelState;
    if (out != nullptr) DecodeLabel(entry->label, out);
    return kOk;
}

Status UpdateBuffer(const char* module, LabelCacheEntry* entry, const std::uint8_t* label) {
    std::uint8_t data[kLabelLength];
    std::memcpy(data, label, kLabelLength);
    std::uint8_t sense[kSenseLength] = {};

    if (entry->labelState == kLabelAbsent || entry->labelState == kLabelOld) {
        const Status st = SCSI_WriteBuffer(module, 0, sense, data, kLabelLength, 0, 0,
                                           kLabelBufferMode, kLabelBufferId);
        // A controller without the buffer takes nothing: it still holds no label.
        if (NoSuchBuffer(st, sense)) return kOk;
        // A failed write leaves the cache as it was, so the whole label is sent again next time.
        if (st != kOk) return st;
        entry->labelState = kLabelCurrent;
        std::memcpy(entry->label, data, kLabelLength);
        return kOk;
    }

    // Only the runs of changed words go out, so the words other hosts and processes wrote since
    // this process read the label stay as the controller holds them. The cache takes each run
    // that was written; a run that failed is sent again by the next write.
    std::size_t i = 0;
    while (i < kWords) {
        if (std::memcmp(entry->label + i * kWord, data + i * kWord, kWord) == 0) {
            ++i;
            continue;
        }
        std::size_t j = i + 1;
        while (j < kWords && std::memcmp(entry->label + j * kWord, data + j * kWord, kWord) != 0)
            ++j;
        const auto offset = static_cast<std::uint32_t>(i * kWord);
        const auto length = static_cast<std::uint32_t>((j - i) * kWord);
        const Status st = SCSI_WriteBuffer(module, 0, sense, data + offset, length, offset, 0,
                                           kLabelBufferMode, kLabelBufferId);
        if (st != kOk) return NoSuchBuffer(st, sense) ? kOk : st;
        std::memcpy(entry->label + offset, data + offset, length);
        i = j;
    }
    return kOk;
}

int EntireBufferBlank(const std::uint8_t* label) {
    for (std::size_t i = 0; i < kLabelLength; ++i)
        if (label[i] != 0) return 0;
    return 1;
}

Status SetModuleLabel(const char* name, ModuleLabel* label) {
    char module[kDeviceNameSize] = {};
    if (Status st = ResolveModule(name, module); st != kOk) return st;
    LabelCacheEntry* entry = LookForModule(module);
    if (entry == nullptr) return kNoMemory;

    std::uint8_t bytes[kLabelLength];
    EncodeLabel(*label, bytes);
    // An all-zero label is how a label is removed: it is written without any check.
    if (!EntireBufferBlank(bytes)) {
        // A label that comes into being here (its first whole write) is named after its module
        // when the caller left the name empty, as the registry names the labels it creates.
        if (entry->labelState == kLabelAbsent && label->name[0] == '\0') {
            std::memset(label->name, 0, sizeof label->name);
            CopyField(label->name, module);
        }
        std::string labelName;
        if (!LabelNameUsable(*label, &labelName)) {
            std::memset(label->name, 0, sizeof label->name);
            GetUniqueName(label->name);
        }
        EncodeLabel(*label, bytes);
    }
    return UpdateBuffer(module, entry, bytes);
}

Status CheckHostStorePairing(const char* controller1, const char* controller2,
                             std::uint32_t* paired) {
    bool labelled[2] = {};
    char names[2][kControllerIdLength + 1] = {};
    const char* controllers[2] = {controller1, controller2};
    for (int k = 0; k < 2; ++k) {
        std::int32_t handle = -1;
        if (Status st = DevOpen(controllers[k], 0, &handle); st != kOk) return st;
        std::uint8_t bytes[kLabelLength] = {};
        std::uint8_t sense[kSenseLength] = {};
        const Status st = ReadBuffer(handle, sense, bytes, kLabelLength, 0, kLabelBufferMode,
                                     kLabelBufferId);
        DevClose(handle);
        if (st != kOk) return st;
        labelled[k] = HasMagic(bytes);
        if (labelled[k]) std::memcpy(names[k], bytes + kNameOffset, kControllerIdLength);
    }
    *paired = (!labelled[0] && !labelled[1]) ||
              (labelled[0] && labelled[1] &&
               std::strncmp(names[0], names[1], kControllerIdLength) == 0);
    return kOk;
}

void CheckHostStor(const char* module, std::int32_t /*unused*/) {
    RegistryState& r = Registry();
    std::uint16_t p = 0;
    if (module == nullptr || !FindModule(module, &p)) return;
    // The name is copied: the entry may take the label's name below.
    char name[kDeviceNameSize] = {};
    CopyField(name, module);

    ModuleLabel label;
    std::uint32_t state = 0;
    if (GetModuleLabel(name, kLabelReadController, &label, &state) != kOk) return;
    MasterModuleEntry& e = r.MasterList[p];

    if (state == kLabelAbsent) {
        label.flags = 0;
        if (e.indCtlFlag == 1) {
            label.flags |= kLabelIndependent;
        } else {
            e.activeA = 1;
            e.activeB = 1;
        }
        std::memset(label.name, 0, sizeof label.name);
        CopyField(label.name, e.moduleName);
        SetModuleLabel(name, &label);
        return;
    }

    if (!SameDeviceName(label.name, e.moduleName)) {
        std::string labelName;
        if (LabelNameUsable(label, &labelName)) {
            std::uint32_t conflict = 0;
            if (CheckForModuleConflicts(r.MasterList.get(), r.MasterCount, p, labelName.c_str(),
                                        &conflict) == kOk &&
                conflict == 0) {
                CopyField(e.moduleName, labelName);
                CopyField(r.LocalModuleList[p].name, labelName);
                ForgetModuleLabel(name);
            }
        } else {
            // A label name no module may bear is no name at all: the module keeps its own, and
            // it conflicts with no other module.
            DropConflictingNode(e.moduleName);
        }
    }

    if ((label.flags & kLabelIndependent) != 0) {
        e.indCtlFlag = 1;
        ArrayListEntry* list = nullptr;
        std::uint16_t count = 0;
        bool listedA = false, listedB = false;
        if (ArrayList(&list, 0, &count) == kOk) {
            for (std::uint16_t i = 0; i < count; ++i) {
                listedA = listedA || (e.ctlA.name[0] != '\0' &&
                                      std::strcmp(list[i].name, e.ctlA.name) == 0);
                listedB = listedB || (e.ctlB.name[0] != '\0' &&
                                      std::strcmp(list[i].name, e.ctlB.name) == 0);
            }
        }
        CheckIndependentController(e.ctlA, listedA, listedB, &e.activeA);
        CheckIndependentController(e.ctlB, listedB, listedA, &e.activeB);
    } else {
        e.indCtlFlag = 0;
        e.activeA = 1;
        e.activeB = 1;
    }
}

void CheckHostStorAllModules() {
    const RegistryState& r = Registry();
    for (std::uint16_t i = 0; i < r.MasterCount; ++i) {
        if (r.MasterList[i].createdInBuild != 0) continue;
        char name[kDeviceNameSize];
        CopyField(name, r.MasterList[i].moduleName);
        CheckHostStor(name);
    }
}

void SaveLunDistToHostStor(const char* module) {
    std::uint16_t p = 0;
    if (module == nullptr || !FindModule(module, &p)) return;
    char name[kDeviceNameSize];
    CopyField(name, module);
    const MasterModuleEntry& e = Registry().MasterList[p];
    // Only a redundant pair has a distribution to save; one with every LUN on one controller
    // saves none, unless it has exactly one LUN.
    if (e.pairMode != 1) return;
    const std::uint32_t maskA = e.ctlA.lunMask, maskB = e.ctlB.lunMask;
    const unsigned total = CountBitsSet(&maskA, 1) + CountBitsSet(&maskB, 1);
    if ((maskA == 0 || maskB == 0) && total != 1) return;

    ModuleLabel label;
    std::uint32_t state = 0;
    if (GetModuleLabel(name, 0, &label, &state) != kOk) return;
    if (state == kLabelAbsent || (label.flags & kLabelProtected) != 0) return;
    label.lunMaskA = maskA;
    label.lunMaskB = maskB;
    SetModuleLabel(name, &label);
}

void SaveLunDistAllModules(std::int32_t /*unused*/) {
    const RegistryState& r = Registry();
    for (std::uint16_t i = 0; i < r.MasterCount; ++i) {
        char name[kDeviceNameSize];
        CopyField(name, r.MasterList[i].moduleName);
        SaveLunDistToHostStor(name);
    }
}

Status ClearHostStor(const char* module) {
    ModuleLabel label;
    std::uint32_t state = 0;
    if (Status st = GetModuleLabel(module, 0, &label, &state); st != kOk) return st;
    if (state == kLabelAbsent || (label.flags & kLabelProtected) != 0) return kOk;
    ModuleLabel blank;
    return SetModuleLabel(module, &blank);
}
