/*
 * Steers a redundant controller pair by reading a controller's mode page, editing a local copy and
 * sending the whole page back. Plain mode requests go through ChangeMode, which announces nothing,
 * so its callers report the configuration change once their sequence has succeeded. Failing a
 * controller first saves the LUN distribution, and reviving one can put it back at the end. State
 * lives in the controllers and the saved file, not in this code, so pages are read again before a
 * further edit instead of being kept between requests.
 */
#include "corelib/pair/pairops.h"

#include "corelib/base/devnames.h"
#include "corelib/base/text.h"
#include "corelib/changes.h"
#include "corelib/events.h"
#include "corelib/info/components.h"
#include "corelib/info/controller.h"
#include "corelib/info/groups.h"
#include "corelib/info/module.h"
#include "corelib/names.h"
#include "corelib/pair/lundistrib.h"
#include "corelib/scsiname.h"
#include "platform/os.h"
#include "solLib/naming.h"
#include "solLib/pexa.h"

#include <array>
#include <string>

namespace {

constexpr std::uint16_t kNoLun = 0xFFFF;
constexpr std::uint8_t kPageCodeOffset = 8;

using Page = std::array<std::uint8_t, kPexaPageLength>;

// The fields every ordinary request of a page sets: force quiescence cleared, the request flag.
void MarkRequest(Page& page) {
    // The page was read from the controller and goes back whole, so a force quiescence bit that
    // was set there would otherwise be sent again with an ordinary request.
    page[kPageOptionsOffset] &= static_cast<std::uint8_t>(~kForceQuiescenceBit);
    page[kPageRequestOffset] = kPageRequestFlag;
}

// Whether a controller record qualifies as the one to ask: registered active and working.
bool Qualifies(const ComponentRecord& r) {
    // Both conditions count: a working controller that is not registered active is passed over,
    // and so is an active one in another state.
    return r.parms.controller.active == 1 && r.state == kControllerWorks;
}

}  // namespace

Status GetPexaPage(const char* name, std::uint8_t* page) {
    std::uint8_t sense[kSenseLength] = {};
    const Status st =
        SCSI_ModeSense(name, kScsiNoCache, sense, page, kPexaPageLength, 0, kRedundantPage);
    if (st != kOk) LogIoError("SCSI_ModeSense", name, kNoLun, st, sense);
    return st;
}

// Changes the caller's buffer as well: bytes 0, 1 and the page code are overwritten before
// sending, so the array no longer equals what was read.
Status PutPexaPage(const char* controller, std::uint8_t* page) {
    page[0] = 0;
    page[1] = 0;
    page[kPageCodeOffset] = kRedundantPage;
    std::uint8_t sense[kSenseLength] = {};
    const Status st =
        SCSI_ModeSelect(controller, kScsiNoCache, sense, page, kPexaPageLength, 0, 0);
    if (st != kOk) LogIoError("SCSI_ModeSelect", controller, kNoLun, st, sense);
    return st;
}

Status ChangeMode(const char* module, std::uint16_t index, std::uint8_t mode, int own) {
    char controller[kDeviceNameSize] = {};
    if (PairControllerName(module, index, controller) != kOk) return kFailure;
    Page page{};
    if (GetPexaPage(controller, page.data()) != kOk) return kFailure;
    MarkRequest(page);
    page[own == 1 ? kPageOwnModeOffset : kPageAlternateModeOffset] = mode;
    // Going to both active, the controller claims again the LUNs it owns now, while other entries
    // go back as read. With entries 0 and 1 kOwnedHere and entry 2 kOwnedByAlternate, only 0 and 1
    // become kClaimLun.
    if (mode == kBothActive)
        for (int n = 0; n < kPageOwnershipEntries; ++n)
            if (page[kPageOwnershipOffset + n] == kOwnedHere)
                page[kPageOwnershipOffset + n] = kClaimLun;
    return PutPexaPage(controller, page.data());
}

Status MakeActive(const char* module, std::uint16_t index) {
    const Status st = ChangeMode(module, index, kTakeAllLuns, 1);
    if (st == kOk) ConfigChangeOnModule(module);
    return st;
}

// Makes the partner take over instead of changing the named controller: index 0 sends the request
// to controller 1. An index above 1 stays above 1 after the xor, so the name lookup refuses it.
Status MakePassive(const char* module, std::uint16_t index) {
    const Status st = ChangeMode(module, index ^ 1, kTakeAllLuns, 1);
    if (st == kOk) ConfigChangeOnModule(module);
    return st;
}

Status MakeDualActive(const char* module) {
    ComponentRecord record;
    std::uint16_t chosen = 0;
    // An error reading A's record ends the call without trying B; B is consulted only when A's
    // record was read and does not qualify.
    if (Status st = ControllerInfo(&record, module, 0, 1); st != kOk) return st;
    if (!Qualifies(record)) {
        if (Status st = ControllerInfo(&record, module, 1, 1); st != kOk) return st;
        if (!Qualifies(record)) return kNoSuchEntity;
        chosen = 1;
    }
    const Status st = ChangeMode(module, chosen, kBothActive, 1);
    if (st == kOk) ConfigChangeOnModule(module);
    return st;
}

Status FailController(const char* module, std::uint16_t index) {
    if (index > 1) return kFailure;
    const std::uint16_t survivor = index ^ 1;
    // Must come before the takeover, which changes the ownership entries being saved. The page
    // saved is the survivor's, since SaveLunDistrib flips the index itself. A file that already
    // exists also counts as success, so a repeated fail does not stop here.
    if (Status st = SaveLunDistrib(module, index); st != kOk) return st;
    if (Status st = ChangeMode(module, survivor, kTakeAllLuns, 1); st != kOk) return st;
    char controller[kDeviceNameSize] = {};
    if (PairControllerName(module, survivor, controller) != kOk) return kFailure;
    Page page{};
    // The takeover was a separate write, so the page is read anew; reusing an older copy would
    // send back mode and ownership bytes from before it.
    if (GetPexaPage(controller, page.data()) != kOk) return kFailure;
    MarkRequest(page);
    page[kPageAlternateModeOffset] = kFailAlternate;
    if (Status st = PutPexaPage(controller, page.data()); st != kOk) return st;
    ConfigChangeOnModule(module);
    return kOk;
}

Status ForceFailController(const char* module, std::uint16_t index) {
    char controller[kDeviceNameSize] = {};
    if (PairControllerName(module, index, controller) != kOk) return kFailure;
    // The saved distribution helps a later restore; without it the forced fail still goes on.
    SaveLunDistrib(module, index);
    Page page{};
    if (Status st = GetPexaPage(controller, page.data()); st != kOk) return st;
    page[kPageOwnModeOffset] = kTakeAllLuns;
    page[kPageAlternateModeOffset] = kFailAlternate;
    // MarkRequest is not used here because it would clear this bit.
    page[kPageOptionsOffset] |= kForceQuiescenceBit;
    page[kPageRequestOffset] = kPageRequestFlag;
    if (Status st = PutPexaPage(controller, page.data()); st != kOk) return st;
    ConfigChangeOnModule(module);
    return kOk;
}

// Sends the revive request through the partner, then either waits once or polls until the revived
// controller answers. Blocks the caller for up to 4 x 20 = 80 seconds of polling, and a restore
// adds its own wait.
Status UnFailController(const char* module, std::uint16_t index, std::uint32_t flags) {
    if (index > 1) return kFailure;
    const std::uint16_t survivor = index ^ 1;
    if (Status st = ChangeMode(module, survivor, kReviveAlternate, 0); st != kOk) return st;
    const bool driver = PexaInstalled() == 1;
    char revived[kDeviceNameSize] = {};
    if (PairControllerName(module, index, revived) != kOk) return kFailure;

    Page page{};
    bool pageRead = false;
    Status status = kOk;
    if (flags & kUnfailNoPoll) {
        os::Sleep(kRevivePollSeconds);
        status = RegisterNewUnit(nullptr);
    } else {
        bool back = false;
        for (int poll = 0; poll < kRevivePolls && !back; ++poll) {
            os::Sleep(kRevivePollSeconds);
            ArrayListEntry* list = nullptr;
            std::uint16_t count = 0;
            ModuleList(&list, 1, &count);
            page.fill(0);
            pageRead = GetPexaPage(revived, page.data()) == kOk;
            if (pageRead) {
                int firstOwned = -1;
                // Finds the lowest LUN that either controller owns, to serve as the probe for the
                // path check. If entries 0 to 2 hold neither value and entry 3 is
                // kOwnedByAlternate, LUN 3 is probed.
                for (int n = 0; n < kSavedLuns && firstOwned < 0; ++n) {
                    const std::uint8_t entry = page[kPageOwnershipOffset + n];
                    if (entry == kOwnedHere || entry == kOwnedByAlternate) firstOwned = n;
                }
                // A readable page is enough when the driver is not installed or no LUN is owned,
                // as there is then no path to check.
                back = !driver || firstOwned < 0 ||
                       PexaCheckDualPath(module, static_cast<std::uint32_t>(firstOwned)) == 0;
            }
            if (!back) RegisterNewUnit(nullptr);
        }
        if (!back) {
            // Gives up by failing the controller again through the survivor. Apart from
            // kDeviceFailure the result of that request is dropped, so kReviveFailed does not tell
            // whether it succeeded.
            const Status refail = ChangeMode(module, survivor, kFailAlternate, 0);
            return refail == kDeviceFailure ? kDeviceFailure : kReviveFailed;
        }
    }
    // The check for a pair without an alternate identifier needs a page of the revived
    // controller; without polls none was read and the check is not made.
    if (pageRead && page[kPagePairModeOffset] == 1 && page[kPageAlternateIdOffset] == 0) {
        ConfigChangeOnModule(module);
        return kRevivedWithoutAlternate;
    }
    if (!(flags & kUnfailRestore)) {
        ConfigChangeOnModule(module);
        return status;
    }
    const Status st = RestoreLunDistrib(module, 1);
    // A successful restore has already announced the change itself, so only the failed one is
    // announced here; the controller was revived either way.
    if (st != kOk) ConfigChangeOnModule(module);
    return st;
}

// The LUN list is checked in full before any transfer, so one bad number leaves the pair
// untouched. A LUN listed twice just sets the same entry again.
Status AssignLuns(const char* module, std::uint16_t index, std::uint16_t count,
                  const std::uint16_t* luns) {
    // The page holds 64 entries: a LUN beyond them would be written past its end.
    for (std::uint16_t i = 0; i < count; ++i)
        if (luns[i] >= kPageOwnershipEntries) return kFailure;
    char controller[kDeviceNameSize] = {};
    if (PairControllerName(module, index, controller) != kOk) return kFailure;
    Page page{};
    if (Status st = GetPexaPage(controller, page.data()); st != kOk) return st;
    MarkRequest(page);
    for (std::uint16_t i = 0; i < count; ++i) page[kPageOwnershipOffset + luns[i]] = kClaimLun;
    if (Status st = PutPexaPage(controller, page.data()); st != kOk) return st;
    ConfigChangeOnModule(controller);
    return kOk;
}

Status BalanceLuns(const char* module) {
    const std::int16_t position = GetModuleNumber(module);
    if (position < 0) return kNoSuchEntity;
    ComponentRecord record;
    if (Status st = ModuleInfo(&record, static_cast<std::uint16_t>(position), 1); st != kOk)
        return st;
    // Bits 0 and 1 stand for the two controllers; with either missing there is nothing to balance
    // between.
    if (record.contains.controllers != 0b11) return kNoSuchEntity;
    Page page{};
    if (Status st = GetPexaPage(module, page.data()); st != kOk) return st;
    if (page[kPageOwnModeOffset] != kBothActive)
        if (Status st = MakeDualActive(module); st != kOk) return st;

    int groups = 0;
    // The group mask is split into 32-bit words: group 33 is bit 1 of word 1.
    for (int g = 0; g < 64; ++g)
        if (record.contains.groups[g / 32] & (1u << (g % 32))) ++groups;
    // A lone group cannot be spread, as its LUNs stay together. The pair has still been made both
    // active by now.
    if (groups == 1) return kOk;

    std::uint16_t next = 0;
    for (std::uint16_t g = 0; g <= 33; ++g) {
        if (!(record.contains.groups[g / 32] & (1u << (g % 32)))) continue;
        ComponentRecord group;
        if (Status st = GroupInfo(&group, module, g, 1); st != kOk) return st;
        if (group.parms.group.groupKind != kGroupAssigned) continue;
        char controller[kDeviceNameSize] = {};
        if (PairControllerName(module, next, controller) != kOk) return kFailure;
        // Read again for each group, because a controller's turn comes round and its page must
        // include the claims sent earlier. A failure here leaves the groups already moved where
        // they are.
        if (Status st = GetPexaPage(controller, page.data()); st != kOk) return st;
        for (int n = 0; n < kSavedLuns; ++n)
            if (group.contains.luns & (1u << n)) page[kPageOwnershipOffset + n] = kClaimLun;
        MarkRequest(page);
        if (Status st = PutPexaPage(controller, page.data()); st != kOk) return st;
        // Turns only after an assigned group was sent. With groups 0, 2 and 5, of which 2 is not
        // assigned, 0 goes to A and 5 to B.
        next ^= 1;
    }
    ConfigChangeOnModule(module);
    return kOk;
}

// B is the fallback without a look at its own record, so kOk does not prove that the chosen
// controller works. On an error the output is left unset.
Status ChooseSurvivor(const char* module, std::uint16_t* index) {
    ComponentRecord record;
    if (Status st = ControllerInfo(&record, module, 0, 1); st != kOk) return st;
    *index = Qualifies(record) ? 0 : 1;
    return kOk;
}
