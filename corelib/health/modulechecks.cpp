/*
 * Judges a module by its two controllers, index 0 for A and 1 for B, using controller records,
 * registered attributes, an NVSRAM comparison or a mode page. Presence is taken from the
 * controller bits of the caller's module record, not looked up afresh. The predicates set their
 * out flags to the default before a call that can fail, so a caller that ignores the status still
 * reads a defined answer. A scratch record passed in is overwritten by each read, and after a
 * finding it tells the caller which controller was meant.
 */
#include "corelib/health/modulechecks.h"

#include "corelib/cmdcache.h"
#include "corelib/download/nvsram.h"
#include "corelib/info/controller.h"
#include "corelib/names.h"
#include "corelib/registry.h"
#include "corelib/scsiname.h"
#include "platform/os.h"
#include "solLib/discovery.h"
#include "solLib/naming.h"

#include <cstring>
#include <memory>
#include <new>
#include <string>

namespace {


// Alternate mode 4 in page 0x2C says the partner failed.
constexpr std::uint8_t kAlternateFailed = 4;
constexpr int kPingAttempts = 5;
constexpr unsigned kPingWaitSeconds = 3;

constexpr const char* kNvsramDefinitionFile = "default.def";

bool Present(const ComponentRecord* module, int index) {
    return (module->contains.controllers >> index) & 1u;
}

bool Answers(const char* module, int index, std::uint8_t* page) {
    std::uint8_t sense[kSenseLength] = {};
    // PingBothControllers reuses one buffer for both controllers and all attempts, so it is
    // cleared to keep bytes of an earlier reply from being read as this one's.
    std::memset(page, 0, kPexaPageLength);
    return SCSI_ModeSense(ModuleControllerName(module, index).c_str(), kScsiNoCache, sense, page,
                          kPexaPageLength, 0, kRedundantPage) == kOk;
}

// Both bytes are needed: the alternate mode counts only while the pair mode byte is 1.
bool ReportsPartnerFailed(const std::uint8_t* page) {
    return page[kPagePairModeOffset] == 1 && page[kPageAlternateModeOffset] == kAlternateFailed;
}

// Out 1 and 0 as soon as the record of controller A, then B (only those present when asked),
// shows `finding`, the record left in `scratch`; else out 0 and the status of the last
// ControllerInfo made (kOk when none was).
template <typename Finding>
Status FirstControllerFound(const ComponentRecord* module, ComponentRecord* scratch,
                            bool presentOnly, std::uint32_t* out, Finding finding) {
    *out = 0;
    Status st = kOk;
    for (std::uint16_t index = 0; index < 2; ++index) {
        if (presentOnly && !Present(module, index)) continue;
        st = ControllerInfo(scratch, module->name, index, 1);
        // Returning at once keeps the matching record in `scratch`; reading B after a finding on A
        // would overwrite it.
        if (st == kOk && finding(*scratch)) {
            *out = 1;
            return kOk;
        }
    }
    // The last read decides: when A's read fails and B's succeeds without a finding, this is kOk.
    return st;
}

}  // namespace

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
        // One readable controller is enough: if A gives kOk and B then fails, the result stays
        // kOk. With no controller present it stays kFailure.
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
    // Dropped before the reads below, so that they do not rest on results cached while a
    // controller still worked.
    InvalidateCache(module->name);
    std::unique_ptr<ComponentRecord> scratch(new (std::nothrow) ComponentRecord);
    if (!scratch) return kNoMemory;
    // One working controller clears the module, and B is then not read if it was A. A module
    // record with no controller bits skips both turns and ends as failed.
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
    // With `presentOnly` false, a controller whose bit is missing from the module record is read
    // too.
    return FirstControllerFound(module, scratch, false, failed, [](const ComponentRecord& r) {
        return r.parms.controller.mode == kModeOffLine;
    });
}

Status ModuleIsDatapathFailed(const ComponentRecord* module, ComponentRecord* scratch,
                              std::uint32_t* failed) {
    // Off-line controllers are left out because that mode is what ModuleHasFailedController
    // reports.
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
        st = ToControllerBaseName(ModuleControllerName(module->name, index).c_str(), controller[0]);
        if (st != kOk) continue;
        std::uint32_t differs = 0;
        st = VerifyNvsram(controller, 1, kNvsramSetFlag, kNvsramDefinitionFile, &differs);
        // A comparison that failed leaves the flag at 1, so an unreadable controller is not taken
        // for one with invalid NVSRAM.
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
    // Same bits as `answered`: both present gives 3, B alone 2. With none present it is 0, so the
    // test after the first attempt already succeeds.
    const std::uint16_t wanted = (presentA ? 1 : 0) | (presentB ? 2 : 0);
    std::uint8_t page[kPexaPageLength] = {};
    for (int attempt = 1; attempt <= kPingAttempts; ++attempt) {
        // Placed ahead of ArrayList so that this attempt's rescan comes after the registration,
        // not before it.
        if (attempt == 4) RegisterNewUnit(nullptr);
        ArrayListEntry* list = nullptr;
        std::uint16_t count = 0;
        ArrayList(&list, 1, &count);
        for (int index = 0; index < 2; ++index) {
            // Bits persist across attempts: if A answered in the first, later attempts ask only B.
            if (!Present(module, index) || (*answered & (1u << index))) continue;
            if (!Answers(module->name, index, page)) continue;
            *answered = static_cast<std::uint16_t>(*answered | (1u << index));
            // A's page speaks for B only when B is present; B's for A only when A is.
            if (Present(module, index ^ 1) && ReportsPartnerFailed(page)) return kOk;
        }
        if ((*answered & wanted) == wanted) return kOk;
        // No wait follows the last attempt, so a silent controller costs at most four waits, 12
        // seconds, besides the calls themselves.
        if (attempt < kPingAttempts) os::Sleep(kPingWaitSeconds);
    }
    return kOk;
}
