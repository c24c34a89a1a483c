#include "corelib/pair/quiesce.h"

#include "corelib/base/sense.h"
#include "corelib/base/text.h"
#include "corelib/changes.h"
#include "corelib/cmdcache.h"
#include "corelib/events.h"
#include "corelib/info/controller.h"
#include "corelib/info/lun.h"
#include "corelib/info/module.h"
#include "corelib/lunlock.h"
#include "corelib/names.h"
#include "corelib/pair/pairops.h"
#include "corelib/scsiname.h"
#include "platform/os.h"
#include "solLib/naming.h"

#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr std::uint16_t kNoLun = 0xFFFF;
constexpr std::uint32_t kCachingBytes = 20;   // page 0x08 with its header
constexpr std::size_t kCachingFlags = 10;     // bit 2: write cache enabled
constexpr std::uint8_t kWce = 0x04;
constexpr std::uint16_t kMaskLuns = 32;
// Refusals of the reset to base configuration.
constexpr SenseCode kResetOtherController{0x91, 0x38};
constexpr SenseCode kResetRefusedSense{0x91, 0x50};
// The answer of a controller that takes the force-quiescence option while it quiesces.
constexpr SenseCode kQuiescing{0x04, 0x81};

std::string LunName(const char* device, std::uint16_t lun) {
    return std::string(device) + ":" + std::to_string(lun);
}

bool InMask(std::uint32_t mask, std::uint16_t lun) { return (mask >> lun) & 1U; }

// Data bytes 0-1 and the PS bit are cleared in a page sent back; the page code is set.
void PrepareForSelect(std::uint8_t* data, std::uint8_t page) {
    data[0] = data[1] = 0;
    data[8] = static_cast<std::uint8_t>((data[8] & 0x40) | page);
}

// A failing quiescence command gives the secured LUNs of the current module back before it is
// reported, so that a maintenance operation that stops here leaves nothing opened exclusively.
Status QuiescenceFailed(const char* caller, const char* name, Status st) {
    MaintenanceState& s = Maintenance();
    if (s.moduleSet) {
        const ArrayListEntry entry = s.pMlist;
        SecureAllLuns(&entry, 0);
    }
    LogIoError(caller, name, kNoLun, st, s.sense.data());
    return st;
}

// Reads page 0x2C of controller A, else of B, without a message; the controller that answered.
Status ReadOwnershipPage(const char* module, std::uint8_t* page, int* controller) {
    MaintenanceState& s = Maintenance();
    Status st = kOk;
    for (int c = 0; c < 2; ++c) {
        const std::string name = std::string(module) + (c == 0 ? ".a" : ".b");
        st = SCSI_ModeSense(name.c_str(), kScsiNoCache, s.sense.data(), page, kPexaPageLength, 0,
                            kRedundantPage);
        if (st == kOk) {
            *controller = c;
            return kOk;
        }
    }
    return st;
}

// The name a LUN's caching page is written through: its owner as the page's controller reports
// it, or the module name when the entry names neither.
std::string CachingPageName(const char* module, const std::uint8_t* page, int pageController,
                            std::uint16_t lun) {
    const std::uint8_t entry = page[kPageOwnershipOffset + lun];
    int owner = -1;
    if (entry == kOwnedHere) owner = pageController;
    if (entry == kOwnedByAlternate) owner = pageController ^ 1;
    if (owner < 0) return LunName(module, lun);
    return LunName((std::string(module) + (owner == 0 ? ".a" : ".b")).c_str(), lun);
}

// Reads a LUN's caching page through `readName` and sends it back to `writeName` with the write
// cache as `on` says. With `onlyWhenOther`, a LUN whose write cache already is as asked is left
// alone and `written` tells whether it was written.
Status SwitchWriteCache(const std::string& readName, const std::string& writeName, bool on,
                        bool onlyWhenOther, bool* written) {
    MaintenanceState& s = Maintenance();
    std::uint8_t data[kCachingBytes] = {};
    *written = false;
    Status st = SCSI_ModeSense(readName.c_str(), kScsiNoCache, s.sense.data(), data,
                               kCachingBytes, 0, 0x08);
    if (st != kOk) {
        LogIoError("SCSI_ModeSense", readName.c_str(), kNoLun, st, s.sense.data());
        return st;
    }
    if (onlyWhenOther && ((data[kCachingFlags] & kWce) != 0) == on) return kOk;
    if (on) data[kCachingFlags] |= kWce;
    else data[kCachingFlags] &= static_cast<std::uint8_t>(~kWce);
    PrepareForSelect(data, 0x08);
    st = SCSI_ModeSelect(writeName.c_str(), 0, s.sense.data(), data, kCachingBytes, 1, 1);
    if (st != kOk) {
        LogIoError("SCSI_ModeSelect", writeName.c_str(), kNoLun, st, s.sense.data());
        return st;
    }
    *written = true;
    return kOk;
}

// kLunLocked when another process holds the LUN exclusively; kLunLockHeld when this one holds it.
// The LUN is named by module and LUN, so that the lock is looked for on the controller that owns
// it.
Status CheckNotLockedElsewhere(const char* module, std::uint16_t lun) {
    std::uint32_t kind = 0;
    if (Status st = IsLunLocked(LunName(module, lun).c_str(), lun, &kind); st != kOk) return st;
    return kind == static_cast<std::uint32_t>(kLunLockExclusive) ? kLunLocked : kOk;
}

// Looks the module up and makes it the current one.
Status TakeModule(const char* module, ArrayListEntry* out) {
    MaintenanceState& s = Maintenance();
    ArrayListEntry* entry = nullptr;
    if (module == nullptr || IsModuleNameValid(module, &entry) != kOk || entry == nullptr)
        return kNoSuchEntity;
    s.pMlist = *entry;
    s.moduleSet = true;
    *out = *entry;
    return kOk;
}

// One MODE SENSE and MODE SELECT of page 0x2C with "CLEAR" over the first ownership entries.
// kOk or the MODE SELECT status; `unreadable` is set when the page could not be read.
Status WriteClear(const std::string& controller, bool* unreadable) {
    MaintenanceState& s = Maintenance();
    std::uint8_t page[kPexaPageLength] = {};
    const std::uint32_t flags = kScsiNoCache | kScsiExclusive;
    Status st = SCSI_ModeSense(controller.c_str(), flags, s.sense.data(), page, kPexaPageLength,
                               0, kRedundantPage);
    if (st != kOk) {
        LogIoError("SCSI_ModeSense", controller.c_str(), kNoLun, st, s.sense.data());
        *unreadable = true;
        return kFailure;
    }
    std::memcpy(page + kPageOwnershipOffset, "CLEAR", 5);
    page[0] = page[1] = 0;
    page[8] = kRedundantPage;
    return SCSI_ModeSelect(controller.c_str(), flags, s.sense.data(), page, kPexaPageLength, 0, 0);
}

}  // namespace

MaintenanceState& Maintenance() {
    static MaintenanceState state;
    return state;
}
void ResetMaintenanceState() { Maintenance() = MaintenanceState{}; }

Status SecureArrayDevice(const char* name, std::uint32_t on) {
    MaintenanceState& s = Maintenance();
    std::uint8_t inquiry[36] = {};
    const std::uint32_t flags =
        on == 1 ? kScsiLeaveOpen | kScsiNoCache | kScsiExclusive : kScsiNoCache;
    return SCSI_Inquiry(name, flags, s.sense.data(), inquiry, sizeof inquiry, 0, 0);
}

Status SecureAllLuns(const ArrayListEntry* entry, std::uint32_t on) {
    MaintenanceState& s = Maintenance();
    if (entry == nullptr) return kNoSuchEntity;
    const char* module = entry->name;
    std::vector<std::uint16_t> luns;
    for (std::uint16_t lun = 0; lun < kMaskLuns; ++lun)
        if (InMask(entry->lunMask, lun)) luns.push_back(lun);

    if (on == 1) {
        for (std::uint16_t lun : luns)
            if (Status st = CheckNotLockedElsewhere(module, lun); st != kOk) return st;
    }
    // A LUN reserved by another initiator cannot be secured, nor released by this host's means.
    for (std::uint16_t lun : luns) {
        const std::string name = LunName(module, lun);
        if (SCSI_TestUnitReady(name.c_str(), kScsiNoCache, s.sense.data()) == kReservationConflict)
            return kReservationConflict;
    }
    if (luns.empty()) return kOk;

    bool failed = false;
    std::vector<std::string> secured;
    for (std::uint16_t lun : luns) {
        const std::string name = LunName(module, lun);
        Status st = kOk;
        if (on == 1) {
            char controller[kDeviceNameSize] = {};
            st = ToControllerBaseName(name.c_str(), controller);
            if (st == kOk) st = LockLun(controller, lun, kLunLockExclusive);
        }
        if (st == kOk) st = SecureArrayDevice(name.c_str(), on);
        if (st != kOk) {
            failed = true;
            // Releasing goes on past a failure, so that no LUN stays opened exclusively.
            if (on == 1) break;
            continue;
        }
        secured.push_back(name);
    }
    if (on == 1 && failed) {
        UnlockAllLuns();
        for (const std::string& name : secured) SecureArrayDevice(name.c_str(), 0);
    }
    if (on != 1) UnlockAllLuns();
    return failed ? kSecuringFailed : kOk;
}

Status T7_ResetToBaseConfig(const char* module) {
    ArrayListEntry entry;
    if (Status st = TakeModule(module, &entry); st != kOk) return st;
    if (Status st = SecureAllLuns(&entry, 1); st != kOk) return st;
    const Status cleared = ClearConfig(module);
    SecureAllLuns(&entry, 0);
    ConfigChangeOnModule(module);
    return cleared;
}

Status ClearConfig(const char* module) {
    MaintenanceState& s = Maintenance();
    bool unreadable = false;
    std::string controller = std::string(module) + ".a";
    Status st = WriteClear(controller, &unreadable);
    if (unreadable) return kFailure;
    if (st == kOk) {
        os::Sleep(kResetSettleSeconds);
        return kOk;
    }
    if (st != kCheckCondition) {
        LogIoError("SCSI_ModeSelect", controller.c_str(), kNoLun, st, s.sense.data());
        return st;
    }
    if (SenseView(s.sense.data()).Is(kResetOtherController)) {
        // Controller A leaves the reset to its alternate.
        controller = std::string(module) + ".b";
        st = WriteClear(controller, &unreadable);
        if (unreadable) return kFailure;
    }
    if (st != kOk) {
        LogIoError("SCSI_ModeSelect", controller.c_str(), kNoLun, st, s.sense.data());
        if (st == kCheckCondition && SenseView(s.sense.data()).Is(kResetRefusedSense))
            st = kResetRefused;
    } else {
        os::Sleep(kResetSettleSeconds);
    }
    UnRegisterUnit(module);
    return st;
}

Status ForceQuiescenceEnabled(const char* name, std::uint32_t* enabled) {
    MaintenanceState& s = Maintenance();
    std::uint8_t page[kPexaPageLength] = {};
    Status st =
        SCSI_ModeSense(name, kScsiNoCache, s.sense.data(), page, kPexaPageLength, 0, kRedundantPage);
    if (st != kOk) return QuiescenceFailed("SCSI_ModeSense", name, st);
    if (enabled != nullptr) *enabled = (page[kPageOptionsOffset] & kForceQuiescenceBit) ? 1 : 0;
    return kOk;
}

Status ForceQuiescence(const char* name, std::uint32_t on) {
    MaintenanceState& s = Maintenance();
    std::uint8_t page[kPexaPageLength] = {};
    Status st =
        SCSI_ModeSense(name, kScsiNoCache, s.sense.data(), page, kPexaPageLength, 0, kRedundantPage);
    if (st != kOk) return QuiescenceFailed("SCSI_ModeSense", name, st);
    if (on != 0) page[kPageOptionsOffset] |= kForceQuiescenceBit;
    else page[kPageOptionsOffset] &= static_cast<std::uint8_t>(~kForceQuiescenceBit);
    page[8] = kRedundantPage;
    page[0] = page[1] = 0;
    st = SCSI_ModeSelect(name, kScsiNoCache, s.sense.data(), page, kPexaPageLength, 0, 1);
    if (st == kOk) return kOk;
    if (st == kCheckCondition && SenseView(s.sense.data()).Is(kQuiescing)) return kOk;
    return QuiescenceFailed("SCSI_ModeSelect", name, st);
}

int TwoGoodControllers(const char* module) {
    if (module == nullptr) return 0;
    const std::int16_t position = GetModuleNumber(module);
    if (position < 0) return 0;
    ComponentRecord record;
    if (ModuleInfo(&record, static_cast<std::uint16_t>(position), 1) != kOk) return 0;
    if (record.contains.controllers != 0x3) return 0;
    for (std::uint16_t index = 0; index < 2; ++index) {
        ComponentRecord controller;
        if (ControllerInfo(&controller, module, index, 1) != kOk || controller.state != 0)
            return 0;
    }
    return 1;
}

Status CheckForReconfiguringLuns(const char* module) {
    for (std::uint16_t lun = 0; lun < kMaskLuns; ++lun) {
        ComponentRecord record;
        // The detail fills the LUN's state, which tells a LUN being modified.
        const Status st = UnitInfo(&record, module, lun, 1);
        if (st == kNoSuchEntity) continue;
        if (st != kOk) return st;
        if (record.state == kLunStateModifying) return kLunBeingModified;
    }
    return kOk;
}

Status SaveWCEstate(const char* module) {
    MaintenanceState& s = Maintenance();
    ArrayListEntry entry;
    if (Status st = TakeModule(module, &entry); st != kOk) return st;
    s.WCEstate.fill(0);
    for (std::uint16_t lun = 0; lun < kMaskLuns; ++lun)
        if (Status st = CheckNotLockedElsewhere(module, lun); st != kOk) return st;
    if (entry.lunMask == 0) return kOk;
    std::uint8_t page[kPexaPageLength] = {};
    int pageController = 0;
    if (Status st = ReadOwnershipPage(module, page, &pageController); st != kOk) return st;

    for (std::uint16_t lun = 0; lun < kMaskLuns; ++lun) {
        if (!InMask(entry.lunMask, lun)) continue;
        bool written = false;
        const Status st =
            SwitchWriteCache(LunName(module, lun), CachingPageName(module, page, pageController, lun),
                             false, true, &written);
        if (written) s.WCEstate[lun] = 1;
        if (st != kOk) {
            // The LUNs already switched get their write cache back before the failure is
            // returned: nothing else would turn it on again.
            RestoreWCEstate(module);
            return st;
        }
    }
    return kOk;
}

Status RestoreWCEstate(const char* module) {
    MaintenanceState& s = Maintenance();
    std::uint8_t page[kPexaPageLength] = {};
    int pageController = 0;
    if (Status st = ReadOwnershipPage(module, page, &pageController); st != kOk) return st;
    for (std::uint16_t lun = 0; lun < kMaskLuns; ++lun) {
        if (s.WCEstate[lun] == 0) continue;
        const std::string owner = CachingPageName(module, page, pageController, lun);
        bool written = false;
        if (Status st = SwitchWriteCache(owner, owner, true, false, &written); st != kOk)
            return st;
    }
    return kOk;
}
