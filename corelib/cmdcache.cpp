#include "corelib/cmdcache.h"

#include "corelib/base/byteorder.h"
#include "corelib/base/devnames.h"
#include "corelib/base/paramkeys.h"
#include "corelib/base/text.h"
#include "corelib/capabilities.h"
#include "corelib/events.h"
#include "corelib/lunlock.h"
#include "corelib/modelswitch.h"
#include "corelib/names.h"
#include "corelib/params.h"
#include "corelib/scsicmd.h"
#include "solLib/devio.h"
#include "solLib/naming.h"
#include "solLib/output.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string>

namespace {

// One stored result. Its key is read from its bytes: MODE SENSE data by byte 8 & 0x3F, vital
// product data by byte 1, diagnostic pages by byte 0. An entry without bytes is taken by the next
// key looked up in its list.
struct CacheEntry {
    std::unique_ptr<std::uint8_t[]> bytes;
    std::uint32_t count = 0;
    std::unique_ptr<CacheEntry> next;
};

// A LUN (id = LUN number) or a drive (id = location) of a controller.
struct UnitCacheNode {
    std::uint16_t id = 0;
    std::unique_ptr<CacheEntry> modePages;  // a LUN's pages 0x08, 0x2B, 0x2E and its image
    std::unique_ptr<CacheEntry> vpdPages;
    std::unique_ptr<CacheEntry> standardInquiry;
    std::unique_ptr<CacheEntry> readCapacity;
    std::unique_ptr<UnitCacheNode> next;
};

struct ControllerCacheNode {
    char name[kDeviceNameSize] = {};
    std::unique_ptr<UnitCacheNode> lunLists[kCachedLuns];
    std::unique_ptr<UnitCacheNode> driveList;
    std::unique_ptr<CacheEntry> modePages;
    std::unique_ptr<CacheEntry> vpdPages;
    std::unique_ptr<CacheEntry> diagPages;
    std::unique_ptr<ControllerCacheNode> next;
};

// A device an earlier command left open, found by controller name and LUN.
struct OpenDeviceNode {
    std::int32_t keepOpen = 0;  // opened by a command with flag 8
    std::uint16_t lun = 0;
    std::int32_t handle = -1;
    char name[kDeviceNameSize] = {};
    std::unique_ptr<OpenDeviceNode> next;
};

// The command layer's process-wide state: the open-device list, the result cache (both newest
// first) and the notify table.
struct CommandCacheState {
    std::unique_ptr<OpenDeviceNode> openDevices;
    std::unique_ptr<ControllerCacheNode> cache;
    CachInvNotifyProc CachInvNotifyProcs[kMaxNotifyProcs] = {};
    std::uint16_t numNotifyProcs = 0;
};

CommandCacheState& CommandCache() {
    static CommandCacheState state;
    return state;
}

constexpr std::uint32_t kAllPagesReplySize = 4096;
constexpr std::uint32_t kModeHeaderSize = 8;

bool IsControllerModePage(std::uint8_t page) {
    return page == 0x2A || page == 0x2C || page == 0x2D || page == 0x3A;
}

bool IsLunModePage(std::uint8_t page) { return page == 0x08 || page == 0x2B || page == 0x2E; }

bool HasEvpd(const ScsiCommand& c) { return (c.cdb[1] & 0x01) != 0; }

// Results the controller shares among all its LUNs.
bool ControllerPage(const ScsiCommand& c) {
    const std::uint8_t page = c.cdb[2];
    switch (c.cdb[0]) {
        case kOpInquiry: return HasEvpd(c) && (page == 0x00 || page == 0x80 ||
                                               (page >= 0xC0 && page <= 0xC7));
        case kOpModeSense: return IsControllerModePage(page & 0x3F);
        case kOpReceiveDiagnostic: return true;
        default: return false;
    }
}

// Where the key of a stored result lies in its bytes.
struct KeyPlace {
    std::uint32_t offset;
    std::uint8_t mask;
};
constexpr KeyPlace kModeKey{8, 0x3F};
constexpr KeyPlace kVpdKey{1, 0xFF};
constexpr KeyPlace kDiagKey{0, 0xFF};

// The first entry of a list that holds nothing or holds the key; a new empty entry at the head
// when there is none. Null when no memory is left.
CacheEntry* GetEntry(std::unique_ptr<CacheEntry>& head, KeyPlace place, std::uint8_t key) {
    for (CacheEntry* e = head.get(); e != nullptr; e = e->next.get()) {
        if (!e->bytes) return e;
        if (e->count > place.offset && (e->bytes[place.offset] & place.mask) == key) return e;
    }
    std::unique_ptr<CacheEntry> fresh(new (std::nothrow) CacheEntry);
    if (!fresh) return nullptr;
    fresh->next = std::move(head);
    head = std::move(fresh);
    return head.get();
}

// An entry of its own (standard INQUIRY, READ CAPACITY), made empty on first use.
CacheEntry* SingleEntry(std::unique_ptr<CacheEntry>& slot) {
    if (!slot) slot.reset(new (std::nothrow) CacheEntry);
    return slot.get();
}

// Replaces what an entry holds. When no memory is left the entry is emptied rather than left
// with an older answer.
void StoreBytes(CacheEntry* entry, const std::uint8_t* header, std::uint32_t headerCount,
                const std::uint8_t* bytes, std::uint32_t count) {
    if (entry == nullptr) return;
    entry->bytes.reset();
    entry->count = 0;
    if (headerCount + count == 0) return;
    entry->bytes.reset(new (std::nothrow) std::uint8_t[headerCount + count]);
    if (!entry->bytes) return;
    if (headerCount > 0) std::memcpy(entry->bytes.get(), header, headerCount);
    if (count > 0) std::memcpy(entry->bytes.get() + headerCount, bytes, count);
    entry->count = headerCount + count;
}

ControllerCacheNode* FindController(const char* controller) {
    for (ControllerCacheNode* n = CommandCache().cache.get(); n != nullptr; n = n->next.get())
        if (SameDeviceName(n->name, controller)) return n;
    return nullptr;
}

ControllerCacheNode* GetController(const char* controller) {
    CommandCacheState& s = CommandCache();
    if (ControllerCacheNode* n = FindController(controller)) return n;
    std::unique_ptr<ControllerCacheNode> fresh(new (std::nothrow) ControllerCacheNode);
    if (!fresh) return nullptr;
    CopyField(fresh->name, controller);
    fresh->next = std::move(s.cache);
    s.cache = std::move(fresh);
    return s.cache.get();
}

UnitCacheNode* FindLunDrive(std::unique_ptr<UnitCacheNode>& head, std::uint16_t id) {
    for (UnitCacheNode* n = head.get(); n != nullptr; n = n->next.get())
        if (n->id == id) return n;
    return nullptr;
}

UnitCacheNode* GetLunDrive(std::unique_ptr<UnitCacheNode>& head, std::uint16_t id) {
    if (UnitCacheNode* n = FindLunDrive(head, id)) return n;
    std::unique_ptr<UnitCacheNode> fresh(new (std::nothrow) UnitCacheNode);
    if (!fresh) return nullptr;
    fresh->id = id;
    fresh->next = std::move(head);
    head = std::move(fresh);
    return head.get();
}

// The node of a LUN; null for LUN numbers beyond the per-LUN lists or when no memory is left.
UnitCacheNode* GetLun(ControllerCacheNode* controller, std::uint16_t lun) {
    if (controller == nullptr || lun >= kCachedLuns) return nullptr;
    return GetLunDrive(controller->lunLists[lun], lun);
}

// The entry that answers or stores a command: id is the LUN, or the drive location for a drive
// command. Null when the command's result is not kept.
CacheEntry* GetCacheEntry(const char* controller, const ScsiCommand& c, std::uint16_t id,
                          bool isDrive) {
    ControllerCacheNode* ctl = GetController(controller);
    if (ctl == nullptr) return nullptr;
    const std::uint8_t page = c.cdb[2];
    if (!isDrive && ControllerPage(c)) {
        switch (c.cdb[0]) {
            case kOpInquiry: return GetEntry(ctl->vpdPages, kVpdKey, page);
            case kOpModeSense: return GetEntry(ctl->modePages, kModeKey, page & 0x3F);
            default: return GetEntry(ctl->diagPages, kDiagKey, page);
        }
    }
    UnitCacheNode* unit = isDrive ? GetLunDrive(ctl->driveList, id) : GetLun(ctl, id);
    if (unit == nullptr) return nullptr;
    switch (c.cdb[0]) {
        case kOpReadCapacity: return SingleEntry(unit->readCapacity);
        // A drive's mode pages are never kept.
        case kOpModeSense:
            return isDrive ? nullptr : GetEntry(unit->modePages, kModeKey, page & 0x3F);
        case kOpInquiry:
            return HasEvpd(c) ? GetEntry(unit->vpdPages, kVpdKey, page)
                              : SingleEntry(unit->standardInquiry);
        default: return nullptr;
    }
}

// ---- The all-pages read -----------------------------------------------------------------------

const AllPagesSlot* SlotOf(std::uint8_t page) {
    for (const auto& slot : kAllPagesSlots)
        if (slot.page == page) return &slot;
    return nullptr;
}

// Splits an all-pages reply into the cache and the image, and gives the caller the page it asked
// for (or the image for page 0x3F). kDeviceFailure when the asked page is not in the reply.
Status StoreModePages(const char* controller, std::uint16_t lun, const std::uint8_t* reply,
                      ScsiCommand* command) {
    Status status = kDeviceFailure;
    const std::uint8_t asked = command->cdb[2] & 0x3F;
    ControllerCacheNode* ctl = GetController(controller);
    UnitCacheNode* unit = GetLun(ctl, lun);
    std::uint8_t image[kAllPagesImageSize] = {};
    std::memcpy(image, reply, kModeHeaderSize);
    image[kModeHeaderSize] = kAllPages;

    // The walk never leaves the reply: it ends where the header says or where the buffer does,
    // whichever comes first, and a page running past that end is not taken.
    const std::uint32_t end = std::min<std::uint32_t>(GetBE16(reply) + 2u, kAllPagesReplySize);
    for (std::uint32_t at = kModeHeaderSize; at + 2 <= end;) {
        const std::uint32_t length = reply[at + 1] + 2u;
        if (at + length > end) break;
        const std::uint8_t code = reply[at] & 0x3F;
        if (code == asked && asked != kAllPages && command->data != nullptr) {
            const std::uint32_t want = command->length;
            std::memcpy(command->data, reply, std::min(want, kModeHeaderSize));
            if (want > kModeHeaderSize) {
                const std::uint32_t n = std::min(want - kModeHeaderSize, kAllPagesReplySize - at);
                std::memcpy(command->data + kModeHeaderSize, reply + at, n);
                std::memset(command->data + kModeHeaderSize + n, 0, want - kModeHeaderSize - n);
            }
            status = kOk;
        }
        if (IsControllerModePage(code) && ctl != nullptr)
            StoreBytes(GetEntry(ctl->modePages, kModeKey, code), reply, kModeHeaderSize,
                       reply + at, length);
        else if (IsLunModePage(code) && unit != nullptr)
            StoreBytes(GetEntry(unit->modePages, kModeKey, code), reply, kModeHeaderSize,
                       reply + at, length);
        if (const AllPagesSlot* slot = SlotOf(code)) {
            std::memcpy(image + slot->offset, reply, kModeHeaderSize);
            std::memcpy(image + slot->offset + kModeHeaderSize, reply + at,
                        std::min<std::uint32_t>(length, slot->room));
        }
        at += length;
    }
    if (asked == kAllPages && command->data != nullptr) {
        std::memcpy(command->data, image, std::min(command->length, kAllPagesImageSize));
        status = kOk;
    }
    if (unit != nullptr)
        StoreBytes(GetEntry(unit->modePages, kModeKey, kAllPages), nullptr, 0, image,
                   kAllPagesImageSize);
    return status;
}

// Every MODE SENSE to a controller or LUN reads all pages of the LUN in one command.
Status ModeSenseAllPages(std::int32_t handle, ScsiCommand* command, std::uint8_t* sense,
                         const char* controller, std::uint16_t lun) {
    std::unique_ptr<std::uint8_t[]> buffer(new (std::nothrow) std::uint8_t[kAllPagesReplySize]());
    if (!buffer) {
        if ((command->cdb[2] & 0x3F) == kAllPages) return kDeviceFailure;
        return DevCommand(handle, command, sense);
    }
    ScsiCommand all = *command;
    all.cdb[2] = kAllPages;  // current values, whatever the caller asked
    all.cdb[7] = static_cast<std::uint8_t>(kAllPagesReplySize >> 8);
    all.cdb[8] = static_cast<std::uint8_t>(kAllPagesReplySize);
    all.data = buffer.get();
    all.length = kAllPagesReplySize;
    Status status = DevCommand(handle, &all, sense);
    if (status == kOk) status = StoreModePages(controller, lun, buffer.get(), command);
    return status;
}

// ---- Open devices -----------------------------------------------------------------------------

Status OpenDevice(const char* device, const char* controller, std::uint16_t lun,
                  std::uint32_t flags, std::int32_t* handle) {
    CommandCacheState& s = CommandCache();
    if (LookForOpenDevice(controller, lun, handle) == kOk) return kOk;
    const Status status = DevOpen(device, (flags & kScsiExclusive) ? 1 : 0, handle);
    if (status != kOk) {
        *handle = -1;
        return status;
    }
    std::unique_ptr<OpenDeviceNode> node(new (std::nothrow) OpenDeviceNode);
    if (!node) {
        DevClose(*handle);
        *handle = -1;
        return kNoMemoryOpenDevice;
    }
    node->keepOpen = (flags & kScsiKeepOpen) ? 1 : 0;
    node->lun = lun;
    node->handle = *handle;
    CopyField(node->name, controller);
    node->next = std::move(s.openDevices);
    s.openDevices = std::move(node);
    return kOk;
}

// Closes a listed device unless the flags keep it: kLunLocked when it stays open, kNoSuchEntity
// when it is not listed, else DevClose's status.
Status CloseDevice(std::int32_t handle, std::uint32_t flags, Status status) {
    std::unique_ptr<OpenDeviceNode>* link = &CommandCache().openDevices;
    while (*link && (*link)->handle != handle) link = &(*link)->next;
    if (!*link) return kNoSuchEntity;
    const bool leave = (flags & kScsiLeaveOpen) != 0 && status == kOk;
    if ((*link)->keepOpen != 0) {
        if (!((flags & kScsiAllowClose) != 0 && !leave)) return kLunLocked;
    } else if (leave) {
        return kLunLocked;
    }
    *link = std::move((*link)->next);
    return DevClose(handle);
}

// ---- Names ------------------------------------------------------------------------------------

// What a command is addressed to, once its name is resolved.
struct Target {
    char module[kDeviceNameSize] = {};
    char full[kDeviceNameSize] = {};        // controller-based, with the name's suffixes
    char controller[kDeviceNameSize] = {};  // bare controller name
    char device[kDeviceNameSize + 8] = {};  // "controller:lun" or full, as opened
    bool isDrive = false;
    std::uint16_t location = 0;
    bool safePassThrough = false;
    std::uint16_t lun = 0;
    bool lockHeld = false;  // the transient lock of the safe pass-through LUN is ours
};

Status ResolveNames(const char* name, Target* t) {
    if (IsModuleBaseName(name)) {
        if (Status st = StripDeviceName(t->module, name, kStripAll); st != kOk) return st;
        if (Status st = ToControllerBaseName(name, t->full); st != kOk) return st;
    } else {
        if (Status st = ToModuleName(name, t->module); st != kOk) return st;
        CopyField(t->full, name);
    }
    return StripDeviceName(t->controller, t->full, kStripAll);
}

// The module's safe pass-through capability, asked by the module's name: a drive name here would
// lead the question back into the drive road.
Status AskSafePassThrough(Target* t) {
    Characteristics c;
    if (Status st = CallFamilySlot(t->module, &RaidSwitchRow::characteristics, t->module, &c);
        st != kOk)
        return st;
    t->safePassThrough = c.safePassThrough != 0;
    return kOk;
}

// The safe pass-through LUN from the parameter file; false when it is missing, unreadable or -1.
bool SafePassThroughLun(std::uint16_t* lun) {
    char value[32] = {};
    std::uint16_t length = 0;
    if (GetParam(kParamSafePassThroughLun, value, sizeof value, &length) != kOk) return false;
    short number = -1;
    if (std::sscanf(value, "%hd", &number) != 1 || number == -1) return false;
    *lun = static_cast<std::uint16_t>(number);
    return true;
}

// The device to open: the bare controller and the chosen LUN.
void NameLunDevice(Target* t) {
    std::snprintf(t->device, sizeof t->device, "%s:%hu", t->controller, t->lun);
}

// Chooses the LUN and the device to open; for a drive command without safe pass-through, takes
// the transient lock of the safe pass-through LUN and asks for an exclusive open.
Status ChooseDevice(Target* t, std::uint32_t* flags) {
    if (DevSpecifiesLUN(t->full, &t->lun)) {
        // A drive suffix after the LUN would make the name unopenable: the drive is reached
        // through the LUN's device.
        if (t->isDrive)
            NameLunDevice(t);
        else
            CopyField(t->device, sizeof t->device, t->full);
        return kOk;
    }
    if (t->isDrive && !t->safePassThrough) {
        if (!SafePassThroughLun(&t->lun)) {
            VtPrintf(kMsgError,
                     CatalogText(16, "Safe Pass Through LUN not defined or corrupt - cannot "
                                     "perform\noperation.  Please add a %s definition to\n"
                                     "parameter file.\n"),
                     kParamSafePassThroughLun);
            return kNoSafePassThroughLun;
        }
        *flags |= kScsiExclusive;
        NameLunDevice(t);
        // An exclusive lock this process already holds on the LUN is its caller's: LockLun
        // answers kOk for it, but the command must not release it at its end. (A transient lock
        // held here is the one an earlier drive command left with its device open; the command
        // that closes the device releases it.)
        ControllerCoords coords;
        const LunLockRecord* own = ConvertDevToCoords(t->controller, &coords) == kOk
                                       ? FindRecord(&coords, t->lun, t->controller)
                                       : nullptr;
        const bool callersLock =
            own != nullptr && own->held != 0 && own->kind == kLunLockExclusive;
        const Status st = LockLun(t->device, t->lun, kLunLockTransient);
        // Another process's exclusive lock lets the command go on: the open or the command then
        // meets that lock and fails with kLunLocked.
        if (st != kOk && st != kLunLockHeld) return st;
        t->lockHeld = st == kOk && !callersLock;
        return kOk;
    }
    if (Status st = ReturnFirstAvailableLUN(t->controller, &t->lun); st != kOk) return st;
    NameLunDevice(t);
    return kOk;
}

// Ends a command that did not leave its device open: the transient lock goes with it.
Status ReleaseLock(Target* t) {
    if (!t->lockHeld) return kOk;
    t->lockHeld = false;
    return UnlockLun(t->device, t->lun);
}

// The data direction SET PASS THROUGH announces for a drive command. An opcode beyond the table
// moves data in when it has any, as device I/O assumes.
int DriveDirection(const ScsiCommand& c) {
    if (c.cdb[0] < kDirectionEntries) return IO_Direction[c.cdb[0]];
    return c.length > 0 ? kDirIn : kDirNone;
}

// Sends a drive command on the open device of its controller. Without safe pass-through a SET
// PASS THROUGH first arms the next command on the handle for the drive (its failure is logged and
// returned); with it, the command goes wrapped in the vendor command 0xBE, which carries the
// drive (channel << 4 | SCSI id) in byte 1 and the drive's CDB in bytes 2-11.
Status SendToDrive(const Target& t, std::int32_t handle, ScsiCommand* command,
                   std::uint8_t* sense) {
    const std::uint16_t id = t.location / 16, channel = t.location % 16;
    if (!t.safePassThrough) {
        const Status st = SetPassThrough(handle, sense, channel, id, DriveDirection(*command),
                                         static_cast<std::uint16_t>(command->length));
        if (st != kOk) {
            LogIoError("SCSI_SetPassThrough", t.controller, t.lun, st, sense);
            return st;
        }
        return DevCommand(handle, command, sense);
    }
    ScsiCommand wrapped;
    wrapped.cdb[0] = kOpWrappedDriveCommand;
    wrapped.cdb[1] = static_cast<std::uint8_t>(channel << 4 | (id & 0x0F));
    std::memcpy(wrapped.cdb + 2, command->cdb, 10);
    wrapped.data = command->data;
    wrapped.length = command->length;
    return DevCommand(handle, &wrapped, sense);
}

// Answers a read from the cache: true when a stored result covers the command's length. A result
// shorter than the asked length does not answer it.
bool AnswerFromCache(const Target& t, ScsiCommand* command) {
    CacheEntry* e =
        GetCacheEntry(t.controller, *command, t.isDrive ? t.location : t.lun, t.isDrive);
    if (e == nullptr || !e->bytes || e->count < command->length) return false;
    if (command->length > 0 && command->data != nullptr)
        std::memcpy(command->data, e->bytes.get(), command->length);
    return true;
}

bool IsCachedRead(std::uint8_t opcode) {
    return opcode == kOpInquiry || opcode == kOpReceiveDiagnostic ||
           opcode == kOpReadCapacity || opcode == kOpModeSense;
}

}  // namespace

void ResetCommandCacheState() {
    // Devices of the list are forgotten, not closed, as at a new start.
    CommandCache() = CommandCacheState{};
}

Status LookForOpenDevice(const char* controller, std::uint16_t lun, std::int32_t* handle) {
    for (OpenDeviceNode* n = CommandCache().openDevices.get(); n != nullptr; n = n->next.get())
        if (SameDeviceName(n->name, controller) && n->lun == lun) {
            *handle = n->handle;
            return kOk;
        }
    return kFailure;
}

Status RegisterCachInvNotifyProc(CachInvNotifyProc procedure) {
    CommandCacheState& s = CommandCache();
    if (procedure == nullptr) return kFailure;
    if (s.numNotifyProcs >= kMaxNotifyProcs) return kNoMemory;
    s.CachInvNotifyProcs[s.numNotifyProcs++] = procedure;
    return kOk;
}

void InvalidateCache(const char* name) {
    CommandCacheState& s = CommandCache();
    if (name == nullptr) {
        for (std::uint16_t i = 0; i < s.numNotifyProcs; ++i)
            s.CachInvNotifyProcs[i](nullptr);
        s.cache.reset();
        return;
    }
    char module[kDeviceNameSize] = {};
    if (IsModuleBaseName(name)) {
        if (StripDeviceName(module, name, kStripAll) != kOk) module[0] = '\0';
    } else if (ToModuleName(name, module) != kOk) {
        module[0] = '\0';
    }
    for (std::uint16_t i = 0; i < s.numNotifyProcs; ++i) s.CachInvNotifyProcs[i](module);

    char controllers[2][kDeviceNameSize] = {};
    const std::string base = module;
    if (ToControllerBaseName((base + ".a").c_str(), controllers[0]) != kOk)
        controllers[0][0] = '\0';
    if (ToControllerBaseName((base + ".b").c_str(), controllers[1]) != kOk)
        controllers[1][0] = '\0';
    std::unique_ptr<ControllerCacheNode>* link = &s.cache;
    while (*link) {
        ControllerCacheNode& n = **link;
        if ((controllers[0][0] != '\0' && SameDeviceName(n.name, controllers[0])) ||
            (controllers[1][0] != '\0' && SameDeviceName(n.name, controllers[1])))
            *link = std::move(n.next);
        else
            link = &n.next;
    }
}

void InitializeCache() {
    CommandCacheState& s = CommandCache();
    // Release the nodes one by one, without closing their devices.
    while (s.openDevices) s.openDevices = std::move(s.openDevices->next);
    InvalidateCache(nullptr);
}

Status CacheCommand(const char* name, std::uint32_t flags, ScsiCommand* command,
                    std::uint8_t* sense) {
    if (command == nullptr) return kFailure;
    Target t;
    if (Status st = ResolveNames(name, &t); st != kOk) return st;

    if (const char* percent = std::strchr(t.full, '%')) {
        t.isDrive = true;
        short location = 0;
        std::sscanf(percent + 1, "%hd", &location);
        t.location = static_cast<std::uint16_t>(location);
        if (Status st = AskSafePassThrough(&t); st != kOk) return st;
    }
    if (Status st = ChooseDevice(&t, &flags); st != kOk) return st;

    const std::uint8_t opcode = command->cdb[0];
    if (IsCachedRead(opcode) && (flags & kScsiNoCache) == 0 && AnswerFromCache(t, command)) {
        if (flags & kScsiLeaveOpen) return kOk;
        std::int32_t open = -1;
        if (LookForOpenDevice(t.controller, t.lun, &open) == kOk &&
            CloseDevice(open, flags, kOk) == kLunLocked)
            return kOk;
        return ReleaseLock(&t);
    }
    if ((opcode == kOpModeSelect && (flags & kScsiNoCache) == 0) || opcode == kOpSendDiagnostic)
        InvalidateCache(t.module);

    std::int32_t handle = -1;
    Status status = OpenDevice(t.device, t.controller, t.lun, flags, &handle);
    if (status != kOk && t.isDrive && !t.safePassThrough && status != kLunLocked)
        status = kPassThroughOpenFailed;

    if (status == kOk) {
        if (t.isDrive)
            status = SendToDrive(t, handle, command, sense);
        else if (opcode == kOpModeSense)
            status = ModeSenseAllPages(handle, command, sense, t.controller, t.lun);
        else
            status = DevCommand(handle, command, sense);
        if (status == kOk && opcode != kOpModeSense && IsCachedRead(opcode) &&
            command->length > 0 && command->data != nullptr)
            StoreBytes(GetCacheEntry(t.controller, *command, t.isDrive ? t.location : t.lun,
                                     t.isDrive),
                       nullptr, 0, command->data, command->length);
    }

    if (handle != -1 && CloseDevice(handle, flags, status) == kLunLocked) return status;
    ReleaseLock(&t);
    return status;
}
