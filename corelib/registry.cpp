/*
 * Maintains the process-wide list of array modules by pairing the controllers this host sees, from
 * each controller's redundant-controller page and the saved master file. BuildModuleList empties
 * the tables, loads the file, lists the controllers and runs MatchControllers twice, first to
 * refresh known modules and then to add the rest. MasterList and LocalModuleList run in parallel:
 * one index means one module, with both slots in the former and the merged entry handed to callers
 * in the latter. UpdateModuleList refreshes a single module afterwards. The state's page buffer is
 * filled by AddControllerToList and read by FindPreviousAltEntry, so that order matters.
 */
#include "corelib/registry.h"

#include "corelib/base/bitset.h"
#include "corelib/base/devnames.h"
#include "corelib/base/text.h"
#include "corelib/base/vpd.h"
#include "corelib/events.h"
#include "corelib/label.h"
#include "corelib/masterfile.h"
#include "corelib/names.h"
#include "corelib/scsicmd.h"
#include "corelib/scsiname.h"
#include "solLib/devio.h"
#include "solLib/discovery.h"
#include "solLib/naming.h"
#include "solLib/output.h"

#include <cstdio>
#include <cstring>
#include <new>
#include <string>

namespace {

// Compares the identifier part alone, so an identifier matches a longer name that begins with it.
bool SameId(const char* a, const char* b) { return std::strncmp(a, b, kControllerIdLength) == 0; }

// The identifier at `offset` of the page image, terminated after at most 16 characters.
std::string PageId(const std::uint8_t* page, std::size_t offset) {
    // An identifier that fills its field has no terminator, hence the bounded length.
    const char* id = reinterpret_cast<const char*>(page + offset);
    return std::string(id, strnlen(id, kControllerIdLength));
}

// A controller that does not report its alternate's identifier, or reports one that cannot name
// a controller, gets the placeholder instead.
void FillUnknownAlternate(std::uint8_t* page) {
    if (IsUsableControllerId(reinterpret_cast<const char*>(page + kPageAlternateIdOffset),
                             kControllerIdLength))
        return;
    // The field is zeroed first because the placeholder is copied without a terminator and must
    // not be followed by leftover bytes.
    std::memset(page + kPageAlternateIdOffset, 0, kControllerIdLength);
    std::memcpy(page + kPageAlternateIdOffset, kUnknownController, std::strlen(kUnknownController));
}

// LUNs owned by either controller, and the mask (bit n mod 32) of those owned by the alternate.
std::uint16_t OwnedLuns(const std::uint8_t* page) {
    // Counts entries, not mask bits, so LUN numbers 32 apart would still count separately here,
    // though they share a bit in AlternateMask.
    std::uint16_t n = 0;
    for (int i = 0; i < kPageOwnershipEntries; ++i) {
        const std::uint8_t v = page[kPageOwnershipOffset + i];
        if (v == kOwnedHere || v == kOwnedByAlternate) ++n;
    }
    return n;
}
std::uint32_t AlternateMask(const std::uint8_t* page) {
    std::uint32_t mask = 0;
    for (int i = 0; i < kPageOwnershipEntries; ++i)
        if (page[kPageOwnershipOffset + i] == kOwnedByAlternate) mask |= 1u << (i % 32);
    return mask;
}

// Reads the controller's redundant-controller page through a handle of its own.
Status ReadPexaPage(const char* controller, std::uint8_t* page, std::uint8_t* sense) {
    std::int32_t handle = -1;
    if (Status st = DevOpen(controller, 0, &handle); st != kOk) return st;
    // The status is kept until the handle is closed, so success and failure both release it.
    const Status st = ModeSense(handle, sense, page, kPexaPageLength, 0, kRedundantPage);
    DevClose(handle);
    return st;
}

bool IsListed(const ArrayListEntry* list, std::uint16_t count, const char* name, bool prefix) {
    // An empty name marks an unused slot and must not match a blank list entry.
    if (list == nullptr || name[0] == '\0') return false;
    for (std::uint16_t i = 0; i < count; ++i) {
        if (prefix ? SameId(list[i].name, name) : std::strcmp(list[i].name, name) == 0)
            return true;
    }
    return false;
}

// Hands the list out again without forcing a rescan. It may replace arrayList and ArrayCount, so
// no reference into the old list should be held across the call.
Status RefreshArrayList() {
    RegistryState& r = Registry();
    return ArrayList(&r.arrayList, 0, &r.ArrayCount);
}

// A module's special LUN: controller A's when it has one, else controller B's.
std::uint8_t ModuleSpecialLun(const MasterModuleEntry& e) {
    // When neither slot has a special LUN, the result is controller B's value, which is still not
    // below kNoSpecialLun.
    return e.ctlA.specialLun < kNoSpecialLun ? e.ctlA.specialLun : e.ctlB.specialLun;
}

// The module entry at `position` refreshed from a controller the list names in one of its slots.
void RefreshSlot(const ArrayListEntry& c, std::uint16_t position, bool slotA) {
    RegistryState& r = Registry();
    MasterModuleEntry& e = r.MasterList[position];
    ArrayListEntry& slot = slotA ? e.ctlA : e.ctlB;
    slot.lunMask = c.lunMask;
    slot.specialLun = c.specialLun;
    slot.release4 = c.release4;
    // Must come before the merge below, since it may rewrite the other slot's mask. With 0x15 in
    // this slot and 0x2A reported for an unseen alternate, the module's mask becomes 0x3F.
    CheckForAlternateController(&c, position);
    ArrayListEntry& local = r.LocalModuleList[position];
    local.lunMask = e.ctlA.lunMask | e.ctlB.lunMask;
    local.specialLun = ModuleSpecialLun(e);
    local.release4 = (e.ctlA.release4 != 0 || e.ctlB.release4 != 0) ? 1 : 0;
    (slotA ? e.activeA : e.activeB) = 1;
    CheckNetworkName(&c, slotA ? e.sysNameA : e.sysNameB);
}

// The module that already holds the alternate of the controller being added. For an alternate
// without identifier the module labels decide, and a module whose slot at `position` holds
// another controller of this host is no candidate: two controllers cannot both sit in one slot.
Status FindPreviousAltEntry(const char* controller, int position, MasterModuleEntry** entry) {
    // Works on the page left in the shared state, which must belong to `controller` and already
    // have its alternate identifier filled in.
    RegistryState& r = Registry();
    const std::string alternate = PageId(r.page, kPageAlternateIdOffset);
    for (std::uint16_t i = 0; i < r.MasterCount; ++i) {
        MasterModuleEntry& e = r.MasterList[i];
        // `other` is the partner of the slot that matched the alternate. For a placeholder match
        // it is the module's known controller, whose label is compared with the new one's.
        const char* other = nullptr;
        if (SameId(alternate.c_str(), e.ctlA.name)) other = e.ctlB.name;
        else if (SameId(alternate.c_str(), e.ctlB.name)) other = e.ctlA.name;
        else continue;
        // A real identifier settles the match at once; the checks below serve the placeholder,
        // which several modules may carry.
        if (!SameId(alternate.c_str(), kUnknownController)) {
            *entry = &e;
            return kOk;
        }
        // Position 1 stands for slot A and 0 for slot B; a negative position skips the occupancy
        // test.
        if (position >= 0) {
            const char* occupant = position == 1 ? e.ctlA.name : e.ctlB.name;
            if (occupant[0] != '\0' && !SameId(occupant, kUnknownController) &&
                std::strcmp(occupant, controller) != 0 &&
                IsListed(r.arrayList, r.ArrayCount, occupant, false))
                continue;
        }
        // Labels that cannot be read do not keep the two controllers apart.
        std::uint32_t paired = 0;
        if (CheckHostStorePairing(controller, other, &paired) != kOk || paired != 0) {
            *entry = &e;
            return kOk;
        }
    }
    // Not an error: the caller takes it to mean that the controller needs a module of its own.
    return 1;
}

}  // namespace

RegistryState& Registry() {
    static RegistryState state;
    return state;
}

void ResetRegistryState() {
    RegistryState& r = Registry();
    r.MasterList.reset();
    r.LocalModuleList.reset();
    r = RegistryState{};
}

// Builds when no tables exist or when rebuild is 1; otherwise it returns what is already held. The
// list stays owned by the registry, and a later build empties or replaces it, so callers must not
// free it or keep pointers into it.
Status ModuleList(ArrayListEntry** list, std::int32_t rebuild, std::uint16_t* count) {
    RegistryState& r = Registry();
    if (!r.MasterList || rebuild == 1) {
        Status status = BuildModuleList(rebuild);
        if (status != kOk) return status;
    }
    *list = r.LocalModuleList.get();
    *count = r.MasterCount;
    return kOk;
}

Status BuildModuleList(std::int32_t rescan) {
    RegistryState& r = Registry();
    std::uint16_t maxControllers = kDefaultMaxControllers;
    GetSysdepParameters(&maxControllers, nullptr, nullptr);
    // Goes before reading the master file, because it empties every entry and sets MasterCount to
    // 0.
    if (Status st = AllocateModuleTables(maxControllers); st != kOk) return st;
    // Without a readable file the registry starts empty.
    ReadMasterFile();
    if (Status st = ArrayList(&r.arrayList, rescan, &r.ArrayCount); st != kOk)
        return st;
    // With no controllers found, the modules from the file are kept as loaded and the file is not
    // rewritten.
    if (r.ArrayCount == 0) return kOk;
    // Known modules are refreshed first so that their alternate names are current when the second
    // pass decides whether an unmatched controller joins one of them or starts a new module.
    MatchControllers(0);
    MatchControllers(1);
    CheckHostStorAllModules();
    WriteMasterFile();
    SaveLunDistAllModules(0);
    return kOk;
}

// The tables grow but do not shrink: a request for fewer entries than TableSize reuses the present
// ones. Both tables exist or neither does, since code elsewhere indexes them with the same
// position.
Status AllocateModuleTables(std::uint16_t n) {
    RegistryState& r = Registry();
    if (r.MasterList && n > r.TableSize) {
        r.MasterList.reset();
        r.LocalModuleList.reset();
        r.TableSize = 0;
    }
    if (!r.MasterList) {
        // Allocation failure gives a null pointer here instead of an exception, and is turned into
        // kNoMemory below.
        r.MasterList.reset(new (std::nothrow) MasterModuleEntry[n]);
        r.LocalModuleList.reset(new (std::nothrow) ArrayListEntry[n]);
        if (!r.MasterList || !r.LocalModuleList) {
            r.MasterList.reset();
            r.LocalModuleList.reset();
            r.TableSize = 0;
            r.MasterCount = 0;
            return kNoMemory;
        }
        r.TableSize = n;
    }
    // Every entry is emptied, also those beyond n when the tables are larger: a module added
    // later at such a position must not inherit an earlier build's fields.
    for (std::uint16_t i = 0; i < r.TableSize; ++i) {
        r.MasterList[i] = MasterModuleEntry{};
        r.LocalModuleList[i] = ArrayListEntry{};
    }
    r.MasterCount = 0;
    return kOk;
}

// Refreshes each module slot that names a listed controller and, when add is 1, places the
// controllers that no slot names.
Status MatchControllers(std::int32_t add) {
    RegistryState& r = Registry();
    for (std::uint16_t k = 0; k < r.ArrayCount; ++k) {
        // A copy: the examination below hands the list out again.
        const ArrayListEntry c = r.arrayList[k];
        if (c.name[0] == '\0') continue;
        bool matched = false;
        // The search does not stop at the first match, so a controller named in more than one
        // entry refreshes each of them.
        for (std::uint16_t i = 0; i < r.MasterCount; ++i) {
            if (std::strcmp(c.name, r.MasterList[i].ctlA.name) == 0) {
                RefreshSlot(c, i, true);
                matched = true;
            }
            if (std::strcmp(c.name, r.MasterList[i].ctlB.name) == 0) {
                RefreshSlot(c, i, false);
                matched = true;
            }
        }
        // The room check protects AddControllerToList, which writes to the entry at MasterCount
        // before it is counted.
        if (add != 1 || matched || r.MasterCount >= r.TableSize) continue;
        // Just a result of 1 means a new entry was filled; a controller that joined a module or
        // whose page could not be read adds none.
        if (AddControllerToList(&c) != 1) continue;
        // Counted after the entry is complete, so the searches for a unique number and name did
        // not look at the entry being filled.
        const std::uint16_t added = r.MasterCount++;
        char name[kDeviceNameSize];
        CopyField(name, r.MasterList[added].moduleName);
        CheckHostStor(name);
        r.MasterList[added].createdInBuild = 1;
    }
    return kOk;
}

// Brings the pair mode, LUN count and alternate slot of a known module up to date from the
// controller's own page. If the page cannot be read, the module stays as it was.
void CheckForAlternateController(const ArrayListEntry* controller, std::uint16_t position) {
    RegistryState& r = Registry();
    std::uint8_t page[kPexaPageLength] = {};
    std::uint8_t sense[kSenseLength] = {};
    if (ReadPexaPage(controller->name, page, sense) != kOk) return;
    MasterModuleEntry& e = r.MasterList[position];
    // The slot that does not hold this controller is the alternate's.
    ArrayListEntry& other = std::strcmp(controller->name, e.ctlA.name) == 0 ? e.ctlB : e.ctlA;
    e.pairMode = page[kPagePairModeOffset];

    // Any pair mode but 0 names an alternate here.
    bool listed = false;
    if (e.pairMode != 0 && RefreshArrayList() == kOk) {
        FillUnknownAlternate(page);
        const std::string alternate = PageId(page, kPageAlternateIdOffset);
        // The page gives a bare identifier of at most 16 characters, so the list is searched by
        // prefix.
        listed = IsListed(r.arrayList, r.ArrayCount, alternate.c_str(), true);
        // The placeholder says nothing about the real alternate, so the name already in the slot
        // is looked up instead; if it is listed, it is kept.
        if (!listed && alternate == kUnknownController)
            listed = IsListed(r.arrayList, r.ArrayCount, other.name, true);
        if (!listed) CopyField(other.name, alternate);
    }
    // An alternate this host sees keeps the mask its list entry gives it; one it does not see
    // gets the LUNs this controller reports as its alternate's.
    e.lunCount = OwnedLuns(page);
    if (!listed) other.lunMask = AlternateMask(page);
}

// Returns 1 when it filled a new entry, 0 when the controller joined an existing module, and
// kFailure when its page could not be read. The caller raises MasterCount after a 1.
Status AddControllerToList(const ArrayListEntry* controller) {
    RegistryState& r = Registry();
    std::uint16_t position = r.MasterCount;
    // Starts with the first unused entry; p is redirected below if a module already holds the
    // alternate.
    MasterModuleEntry* p = &r.MasterList[position];
    bool isNew = true;

    if (ReadPexaPage(controller->name, r.page, r.sense) != kOk) return kFailure;
    p->lunCount = OwnedLuns(r.page);
    p->pairMode = r.page[kPagePairModeOffset];

    if (p->pairMode == 1) {
        FillUnknownAlternate(r.page);
        const std::string alternate = PageId(r.page, kPageAlternateIdOffset);
        std::uint32_t slot = 0;
        // slot is 1 for controller A and 0 for controller B from here on.
        if (GetControllerPosition(controller->name, &slot) != kOk) {
            // Without the slot report the lower identifier is controller A.
            slot = std::memcmp(r.page + kPageOwnIdOffset, r.page + kPageAlternateIdOffset,
                               kControllerIdLength) < 0
                       ? 1
                       : 0;
        }
        // Brings the list up to date for the occupancy test in FindPreviousAltEntry and the lookup
        // of the alternate below.
        RefreshArrayList();
        MasterModuleEntry* found = nullptr;
        if (FindPreviousAltEntry(controller->name, static_cast<int>(slot), &found) == kOk) {
            isNew = false;
            p = found;
            position = static_cast<std::uint16_t>(found - r.MasterList.get());
        }
        ArrayListEntry& mine = slot == 1 ? p->ctlA : p->ctlB;
        ArrayListEntry& theirs = slot == 1 ? p->ctlB : p->ctlA;
        CopyField(mine.name, controller->name);
        // A joined module already has its other controller's name, possibly longer than the
        // identifier on the page, so it is left alone.
        if (isNew) CopyField(theirs.name, alternate);
        mine.lunMask = controller->lunMask;
        const bool seen = IsListed(r.arrayList, r.ArrayCount, theirs.name, false);
        // An alternate on the list is given its mask from its own entry; for one this host does
        // not see, this page is the source.
        if (isNew && !seen) theirs.lunMask = AlternateMask(r.page);
        (slot == 1 ? p->activeA : p->activeB) = 1;
        CheckNetworkName(controller, slot == 1 ? p->sysNameA : p->sysNameB);
    } else {
        // Any other pair mode: a single controller.
        CopyField(p->ctlA.name, controller->name);
        // The LUNs all belong to slot A, and slot B gets an empty mask.
        p->ctlA.lunMask = controller->lunMask;
        p->ctlB.lunMask = 0;
        p->activeA = 1;
        CheckNetworkName(controller, p->sysNameA);
    }

    ArrayListEntry& local = r.LocalModuleList[position];
    if (isNew) {
        p->moduleNumber = GetUniqueNumber();
        GetUniqueName(p->moduleName);
        // GetUniqueName searches LocalModuleList, so the name must be stored here for the next
        // module to avoid it.
        CopyField(local.name, p->moduleName);
        local.lunMask = p->ctlA.lunMask | p->ctlB.lunMask;
        return 1;
    }
    // The joined module's list entry gains the controller's LUNs.
    local.lunMask |= controller->lunMask;
    // Tells MatchControllers not to count another entry.
    return 0;
}

// Searches without a known slot, so the occupancy test is skipped. The shared page must already
// hold the controller's data.
Status CheckForPreviousAltEntry(const char* controller, MasterModuleEntry** entry) {
    return FindPreviousAltEntry(controller, -1, entry);
}

// Asks for vital product data page 0xC0 and takes bit 0 of byte 9: 1 for slot A, 0 for slot B. On
// failure `position` keeps its value, which lets the caller choose another way.
Status GetControllerPosition(const char* controller, std::uint32_t* position) {
    std::int32_t handle = -1;
    if (Status st = DevOpen(controller, 0, &handle); st != kOk) return st;
    std::uint8_t page[kC0Length] = {};
    std::uint8_t sense[kSenseLength] = {};
    const Status st = Inquiry(handle, sense, page, sizeof page, 1, 0xC0);
    DevClose(handle);
    if (st != kOk) return st;
    *position = (page[9] & 1) != 0 ? 1 : 0;
    return kOk;
}

// Finds the lowest multiple of 64 that no module uses. Entries are in no particular order, so the
// scan restarts after each hit: with 64 and 0 taken, k goes from 0 to 1 to 2 and the result is
// 128.
std::int16_t GetUniqueNumber() {
    const RegistryState& r = Registry();
    int k = 0;
    for (std::uint16_t i = 0; i < r.MasterCount;) {
        if (r.MasterList[i].moduleNumber == k * 64) {
            ++k;
            i = 0;
        } else {
            ++i;
        }
    }
    return static_cast<std::int16_t>(k * 64);
}

// Builds the host name plus a three-digit number, raising the number until no listed module has
// that name.
void GetUniqueName(char* out) {
    char host[kHostNameSize] = {};
    std::string base;
    if (GetHostName(host) != kOk || host[0] == '\0') {
        base = "RAID Module ";
    } else {
        base = host;
        // A name of 12 characters stays whole, while one of 13 or more is cut to 11.
        if (base.size() > 12) base.resize(11);
        // The suffix separators of device names never appear in a generated name.
        for (char separator : {'.', '%', ':'}) {
            // A trailing separator is dropped instead of replaced, so "host." gives "host_001"
            // while "my.host" gives "my_host_001".
            if (!base.empty() && base.back() == separator) base.pop_back();
            for (char& ch : base)
                if (ch == separator) ch = '_';
        }
        base += '_';
    }
    const RegistryState& r = Registry();
    char name[kDeviceNameSize];
    int n = 1;
    std::snprintf(name, sizeof name, "%s%03d", base.c_str(), n);
    // Names are not sorted by number, so each new candidate is compared with the list from the
    // start. The three digits are a minimum width; numbers above 999 take more.
    for (std::uint16_t i = 0; i < r.MasterCount;) {
        if (std::strcmp(r.LocalModuleList[i].name, name) == 0) {
            std::snprintf(name, sizeof name, "%s%03d", base.c_str(), ++n);
            i = 0;
        } else {
            ++i;
        }
    }
    CopyField(out, kDeviceNameSize, name);
}

// A controller without a system name leaves the field as it was, so a name stored earlier
// survives.
void CheckNetworkName(const ArrayListEntry* controller, char* field) {
    char systemName[kSysNameSize];
    if (ToSystemName(systemName, controller->name) != nullptr)
        CopyField(field, sizeof MasterModuleEntry::sysNameA, systemName);
}

// Refreshes one module, given its own name or that of something belonging to it, without
// rebuilding the whole registry unless no tables exist yet.
Status UpdateModuleList(const char* name, ArrayListEntry** out) {
    RegistryState& r = Registry();
    if (r.MasterList) {
        // Another process may have renamed a module or changed its comment.
        ReadMasterFile();
    } else if (Status st = BuildModuleList(1); st != kOk) {
        return st;
    }
    // Tested after the tables are built or the file is reread, so that work is done even for a
    // null name.
    if (name == nullptr) return kNoSuchEntity;
    char module[kDeviceNameSize] = {};
    if (IsModuleBaseName(name)) StripDeviceName(module, name, kStripAll);
    else ToModuleName(name, module);

    std::uint16_t position = 0;
    bool found = false;
    for (std::uint16_t i = 0; i < r.MasterCount && !found; ++i) {
        if (std::strcmp(r.MasterList[i].moduleName, module) == 0) {
            position = i;
            found = true;
        }
    }
    if (!found) return kNoSuchEntity;
    // Set before the refreshes, because a module that is found yields its entry even when they
    // fail.
    if (out != nullptr) *out = &r.LocalModuleList[position];

    const Status comment = UpdateModuleComment(position);
    const Status masks = UpdateLunMasks(position);
    // A failed refresh still returns kOk, but nothing is saved, so incomplete data does not reach
    // the file.
    if (comment != kOk || masks != kOk) return kOk;
    CheckHostStor(module);
    WriteMasterFile();
    SaveLunDistToHostStor(module);
    return kOk;
}

// Relists both controllers of a module and rebuilds its masks. If just one can be listed, that
// one's page supplies the other's LUNs; if neither can speak for the module, the result is
// kNoSuchEntity.
Status UpdateLunMasks(std::uint16_t position) {
    RegistryState& r = Registry();
    MasterModuleEntry& e = r.MasterList[position];
    ArrayListEntry* entry = nullptr;
    // Copies: each refresh rescans the host and may move the list's rows.
    ArrayListEntry listA, listB;
    const bool refreshedA = UpdateArrayList(e.ctlA.name, &entry) == kOk;
    if (refreshedA) listA = *entry;
    const bool refreshedB = UpdateArrayList(e.ctlB.name, &entry) == kOk;
    if (refreshedB) listB = *entry;
    if (!refreshedA && !refreshedB) return kNoSuchEntity;
    // The list's spelling of a name replaces the stored one, which may be a bare identifier taken
    // from a page.
    if (refreshedA && std::strcmp(e.ctlA.name, listA.name) != 0) CopyField(e.ctlA.name, listA.name);
    if (refreshedB && std::strcmp(e.ctlB.name, listB.name) != 0) CopyField(e.ctlB.name, listB.name);

    auto take = [](ArrayListEntry& slot, const ArrayListEntry& listed) {
        slot.lunMask = listed.lunMask;
        slot.specialLun = listed.specialLun;
    };
    if (refreshedA && refreshedB) {
        take(e.ctlA, listA);
        take(e.ctlB, listB);
    } else {
        // One controller did not answer: its LUNs are those the other reports as its
        // alternate's. A controller without a refresh, a device name or a usable state cannot
        // speak for the module.
        auto usable = [](bool refreshed, const ArrayListEntry& slot) {
            // At most one side was refreshed on this path, so the other is ruled out here without
            // being queried.
            if (!refreshed) return false;
            char systemName[kSysNameSize];
            std::uint16_t state = kControllerUsable;
            return ToSystemName(systemName, slot.name) != nullptr &&
                   GetControllerState(systemName, &state) == kOk && state == kControllerUsable;
        };
        // Controller A speaks for the module when it can, and B is tried when A cannot.
        const bool fromB = !usable(refreshedA, e.ctlA);
        if (fromB && !usable(refreshedB, e.ctlB)) return kNoSuchEntity;
        ArrayListEntry& reader = fromB ? e.ctlB : e.ctlA;
        ArrayListEntry& derived = fromB ? e.ctlA : e.ctlB;
        // The reader's mask comes from its list entry; the other slot's follows from the page read
        // below.
        take(reader, fromB ? listB : listA);

        std::uint8_t page[kPexaPageLength] = {};
        std::uint8_t sense[kSenseLength] = {};
        char controller[kDeviceNameSize];
        CopyField(controller, reader.name);
        // Bypasses the cache so that the ownership read is the controller's present one.
        const Status st = SCSI_ModeSense(controller, kScsiNoCache, sense, page, kPexaPageLength,
                                         0, kRedundantPage);
        if (st != kOk) {
            LogIoError("ModeSense", controller, 0xFFFF, st, sense);
            return st;
        }
        e.pairMode = page[kPagePairModeOffset];
        e.lunCount = OwnedLuns(page);
        derived.lunMask = AlternateMask(page);
    }
    ArrayListEntry& local = r.LocalModuleList[position];
    // Merged last, once both slots hold their new masks, so that callers see the LUNs of both
    // controllers in one entry.
    local.lunMask = e.ctlA.lunMask | e.ctlB.lunMask;
    local.specialLun = ModuleSpecialLun(e);
    return kOk;
}

// Counts from the merged masks already held and starts no build, giving 0 when there are no
// tables. A LUN number set under both controllers of a module counts once.
std::uint32_t NbrOfLunsOnSystem() {
    const RegistryState& r = Registry();
    std::uint32_t total = 0;
    for (std::uint16_t i = 0; r.LocalModuleList && i < r.MasterCount; ++i)
        total += CountBitsSet(&r.LocalModuleList[i].lunMask, 1);
    return total;
}
