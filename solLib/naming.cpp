/*
 * Translates between controller names with an optional ":LUN" suffix and the system names of
 * device nodes, and builds LUN choice and unit registration on top of that. Lookups go through the
 * shared state returned by ControllerList(): a name is matched to a row, and that same row index
 * gives the LUN mask in DevList and the adapter and target in DevCoords. Choosing a LUN, counting
 * the room for new ones and searching for missing nodes also query the LUN locks, so their answers
 * can change from call to call. LookForUnregisteredLuns reports LUNs without a node, and
 * RegisterNewUnit runs the script that registers new units.
 */
#include "solLib/naming.h"

#include "corelib/base/bitset.h"
#include "corelib/base/devnames.h"
#include "corelib/base/paramkeys.h"
#include "corelib/base/text.h"
#include "corelib/lunlock.h"
#include "corelib/names.h"
#include "corelib/params.h"
#include "corelib/registry.h"
#include "corelib/scsiname.h"
#include "corelib/virtunits.h"
#include "platform/os.h"
#include "solLib/controllerlist.h"

#include <sys/stat.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

// The modulo keeps the shift below the mask's 32 bits, but it also means that LUN 33 reads bit 1.
// Loops that must not see such repeats stop at 32 themselves.
bool InMask(std::uint32_t mask, std::uint16_t lun) { return (mask >> (lun % 32)) & 1u; }

// A LUN can carry this process's commands when this process holds its lock, or no other process
// holds it exclusively (transient locks are waited for when the device is used).
// A lock this process holds is no failure: the last query's status counts only when it failed.
bool IsLunUsable(const char* controller, std::uint16_t lun, Status* lastStatus) {
    std::uint32_t kind = kLunLockNone;
    // Each call overwrites *lastStatus, so a query that succeeds wipes out the failure of an
    // earlier LUN.
    const Status status = IsLunLocked(controller, lun, &kind);
    *lastStatus = status == kLunLockHeld ? kOk : status;
    return status == kLunLockHeld || (status == kOk && kind != kLunLockExclusive);
}

// Directory and node name are joined as they stand, so the directory text has to bring its own
// trailing slash. A LUN for which no name can be generated counts as having no node.
bool NodeExists(const ControllerCoords& coords, std::uint16_t lun) {
    char directory[256];
    std::uint16_t length = 0;
    DeviceDirectory(directory, sizeof directory, &length);
    char systemName[kSysNameSize];
    if (GenerateSysName(systemName, &coords, lun) != kOk) return false;
    struct stat st {};
    return os::Stat(std::string(directory) + systemName, &st) == 0;
}

}  // namespace

// Parses a copy of the name, because the LUN suffix is cut off before the row lookup. The result
// reaches out only in the last step, so a null return leaves out untouched.
char* ToSystemName(char* out, const char* controllerName) {
    if (out == nullptr || controllerName == nullptr) return nullptr;
    char name[kDeviceNameSize];
    CopyField(name, controllerName);

    bool lunGiven = false;
    int lun = 0;
    if (char* colon = std::strrchr(name, ':'); colon != nullptr) {
        long long value = 0;
        // Stricter than DevSpecifiesLUN: anything but blanks after the number rejects the whole
        // name, so "x:3s0" gives null here while DevSpecifiesLUN reads 3 from it.
        const char* end = ScanDecimal(colon + 1, INT32_MIN, INT32_MAX, &value);
        if (end == nullptr || !OnlyBlanksFollow(end)) return nullptr;
        lun = static_cast<int>(value);
        lunGiven = true;
        *colon = '\0';
    }

    const ControllerListState& s = ControllerList();
    std::uint16_t row = 0;
    if (!FindControllerRow(name, &row)) return nullptr;
    std::uint16_t chosen = 0;
    if (lunGiven) {
        chosen = static_cast<std::uint16_t>(lun);
    } else {
        // The lowest set bit wins: a mask of binary 1100 gives LUN 2. With an empty mask chosen
        // keeps its initial 0.
        for (std::uint16_t l = 0; l < s.maxLUNs; ++l) {
            if (InMask(s.DevList[row].lunMask, l)) {
                chosen = l;
                break;
            }
        }
    }
    char systemName[kSysNameSize];
    if (GenerateSysName(systemName, &s.DevCoords[row], chosen) != kOk) return nullptr;
    // Cuts the two characters of the final "s0", so "c1t2d3s0" is handed back as "c1t2d3". Callers
    // that need a complete node name must put the slice back.
    systemName[std::strlen(systemName) - 2] = '\0';  // the caller appends the slice
    std::memcpy(out, systemName, std::strlen(systemName) + 1);
    return out;
}

// Works in two passes: first the LUNs in the mask of every row with this name, then any LUN that
// has a device node. *lun is written only together with kOk.
Status ReturnFirstAvailableLUN(const char* controllerName, std::uint16_t* lun) {
    char name[kDeviceNameSize];
    Status status = StripDevName(name, controllerName, 1, 1);
    if (status != kOk) return status;

    const ControllerListState& s = ControllerList();
    Status lastStatus = kOk;
    int lastRow = -1;
    // The scan does not stop at the first matching row. If several rows bear the name, each has
    // its owned LUNs tried, and the last one supplies the special LUN and coordinates for the
    // second pass.
    for (std::uint16_t row = 0; row < s.numDevEntries; ++row) {
        const ArrayListEntry& entry = s.DevList[row];
        if (!SameDeviceName(entry.name, name)) continue;
        lastRow = row;
        for (std::uint16_t l = 0; l < s.maxLUNs; ++l) {
            if (InMask(entry.lunMask, l) && l != entry.specialLun &&
                IsLunUsable(name, l, &lastStatus)) {
                *lun = l;
                return kOk;
            }
        }
    }
    if (lastRow < 0) return kNoSuchEntity;

    // A LUN outside the mask can carry commands to the controller when its node exists.
    const ArrayListEntry& entry = s.DevList[lastRow];
    for (std::uint16_t l = 0; l < s.maxLUNs; ++l) {
        // The mask is not consulted here, so owned LUNs refused in the first pass are queried
        // again and may have become free meanwhile. The lock query comes before the node check, so
        // lastStatus is refreshed even for LUNs without a node.
        if (l != entry.specialLun && IsLunUsable(name, l, &lastStatus) &&
            NodeExists(s.DevCoords[lastRow], l)) {
            *lun = l;
            return kOk;
        }
    }
    // lastStatus belongs to the very last lock query. If that one succeeded, the result is
    // kLunLocked, also when the LUNs were free but had no node.
    return lastStatus != kOk ? lastStatus : kLunLocked;
}

int DevSpecifiesLUN(const char* name, std::uint16_t* lun) {
    const char* colon = std::strrchr(name, ':');
    if (colon == nullptr) {
        *lun = 0xFFFF;
        return 0;
    }
    std::uint32_t value = 0;
    // Masking at each step keeps the value within 16 bits, so the multiplication cannot overflow:
    // "65537" becomes 6553 * 10 + 7, masked to 1. Reading stops at the first character that is no
    // digit, and the cast is needed because isdigit is undefined for negative char values.
    for (const char* p = colon + 1; std::isdigit(static_cast<unsigned char>(*p)); ++p)
        value = (value * 10 + static_cast<std::uint32_t>(*p - '0')) & 0xFFFF;
    *lun = static_cast<std::uint16_t>(value);
    return 1;
}

// Finds out which of the module's two controllers the name belongs to and returns the other one,
// moved to the wanted LUN. altCoords may already be changed when a later step returns 0.
int GetAltDevNameAndCoords(const char* name, std::uint16_t lun, char* altName,
                           ControllerCoords* altCoords) {
    char module[kDeviceNameSize] = {};
    if (IsModuleBaseName(name)) {
        if (StripDeviceName(module, name, kStripAll) != kOk) return 0;
    } else if (ToModuleName(name, module) != kOk) {
        return 0;
    }
    std::uint32_t activeA = 0, activeB = 0, independent = 0;
    char systemA[256] = {}, systemB[256] = {};
    if (GetModuleAttributes(module, &activeA, &activeB, &independent, nullptr, systemA,
                            systemB) != kOk)
        return 0;
    if (systemA[0] == '\0' || systemB[0] == '\0' || activeA == 0 || activeB == 0) return 0;

    char bare[kDeviceNameSize];
    char own[kSysNameSize + 8] = {};
    if (StripDevName(bare, name, 0, 1) != kOk || ToSystemName(own, bare) == nullptr ||
        own[0] == '\0')
        return 0;
    // ToSystemName leaves out the slice, so names without one are completed before they are
    // decoded or compared: "c1t2d0" becomes "c1t2d0s0".
    std::string ownName = own, nameA = systemA, nameB = systemB;
    for (std::string* n : {&ownName, &nameA, &nameB})
        if (n->find('s') == std::string::npos) *n += "s0";

    // Controller A is the device when it lies on the same adapter and target: its LUN digits
    // change whenever LUN ownership moves, its path does not.
    ControllerCoords ownCoords, coordsA;
    std::uint16_t ownLun = 0, lunA = 0;
    // The coordinates decide only when both names decode. Otherwise the complete names are
    // compared as text, and there a different LUN makes them differ.
    const bool isA = DecodeSysName(&ownCoords, &ownLun, ownName.c_str()) == kOk &&
                             DecodeSysName(&coordsA, &lunA, nameA.c_str()) == kOk
                         ? AreCoordsIdentical(&ownCoords, &coordsA) == 1
                         : ownName == nameA;
    // A device that is not controller A is taken to be B without a comparison with nameB. The
    // alternate must have an active value of exactly 1; any other value leaves the string empty.
    std::string alternate;
    if (!isA && activeA == 1) alternate = nameA;
    else if (isA && activeB == 1) alternate = nameB;
    if (alternate.empty()) return 0;

    std::uint16_t altLun = 0;
    if (DecodeSysName(altCoords, &altLun, alternate.c_str()) != kOk) return 0;
    // The module's name for the alternate may carry another LUN. For "c1t2d0s0" and LUN 3 the name
    // is generated anew from the same coordinates as "c1t2d3s0".
    if (altLun != lun) {
        char generated[kSysNameSize];
        if (GenerateSysName(generated, altCoords, lun) != kOk) return 0;
        alternate = generated;
    }
    // altName must have room for kSysNameSize bytes.
    CopyField(altName, kSysNameSize, alternate);
    return 1;
}

std::uint16_t ToLunNumber(const char* name) {
    std::uint16_t lun = 0;
    // The return value has to be tested, because without a ":" DevSpecifiesLUN sets lun to 0xFFFF,
    // not 0.
    return DevSpecifiesLUN(name, &lun) == 1 ? lun : 0;
}

namespace {

// A LUN name "controller:LUN"; LUN names of listed controllers always fit the name field.
char* WriteLunName(char* out, std::uint16_t row, std::uint16_t lun) {
    CopyField(out, kDeviceNameSize,
              std::string(ControllerList().DevList[row].name) + ":" + std::to_string(lun));
    return out;
}

// A limit of the registration headroom: a 16-bit decimal number followed by nothing but blanks.
bool ReadRegistrationLimit(const char* key, std::int16_t* value) {
    char text[32];
    if (GetParam(key, text, sizeof text, nullptr) != kOk) return false;
    return ParseShortNumber(text, value);
}

constexpr const char* kRegisterScript = "/etc/raid/bin/tvregister";

}  // namespace

// The LUN in the system name is decoded but plays no part in the result.
char* ToControllerName(char* out, const char* systemName) {
    std::uint16_t row = 0, lun = 0;
    if (out == nullptr || !FindControllerBySysName(systemName, &row, &lun)) return nullptr;
    CopyField(out, kDeviceNameSize, ControllerList().DevList[row].name);
    return out;
}

char* ToLunName(char* out, const char* systemName) {
    std::uint16_t row = 0, lun = 0;
    if (out == nullptr || !FindControllerBySysName(systemName, &row, &lun)) return nullptr;
    if (!InMask(ControllerList().DevList[row].lunMask, lun)) return nullptr;
    return WriteLunName(out, row, lun);
}

char* ToLunNameNoCheck(char* out, const char* systemName, std::uint32_t* inMask) {
    std::uint16_t row = 0, lun = 0;
    if (out == nullptr || !FindControllerBySysName(systemName, &row, &lun)) return nullptr;
    // Written only once a controller is found; on a null return *inMask keeps its old value.
    if (inMask != nullptr) *inMask = InMask(ControllerList().DevList[row].lunMask, lun) ? 1 : 0;
    return WriteLunName(out, row, lun);
}

Status ToControllerSCSI_ID(const char* name, std::uint16_t* target) {
    char stripped[kDeviceNameSize];
    if (Status st = StripDevName(stripped, name, 1, 1); st != kOk) return st;
    std::uint16_t row = 0;
    if (!FindControllerRow(stripped, &row)) return kNoSuchEntity;
    *target = ControllerList().DevCoords[row].target;
    return kOk;
}

// RegistrationAllowed divides by this result, so it must never be 0. A failed lookup gives 2,
// which leaves the smaller room, while a missing controller gives 1 because there is no second
// path that needs a node.
int CheckIfAltOnSameController(const char* module) {
    std::uint16_t a = kNoControllerRow, b = kNoControllerRow;
    if (FindControllerIndexes(module, &a, &b) != kOk) return 2;
    const ControllerListState& s = ControllerList();
    if (a >= s.numDevEntries || b >= s.numDevEntries) return 1;
    return s.DevCoords[a].adapter == s.DevCoords[b].adapter ? 2 : 1;
}

std::uint16_t RegistrationAllowed(const char* module) {
    ArrayListEntry* modules = nullptr;
    std::uint16_t count = 0;
    if (module == nullptr || ModuleList(&modules, 1, &count) != kOk) return 0;
    const ArrayListEntry* entry = nullptr;
    for (std::uint16_t i = 0; i < count && entry == nullptr; ++i)
        if (SameDeviceName(modules[i].name, module)) entry = &modules[i];
    if (entry == nullptr) return 0;

    // LUNs another process is creating count as used; so does one this process holds locked
    // while it creates it.
    std::uint32_t used = entry->lunMask;
    // Only LUNs outside the mask are queried. A lock held by this process counts as used here,
    // whereas IsLunUsable accepts it, since the question is which numbers are taken and not which
    // can carry commands.
    for (std::uint16_t lun = 0; lun < 32; ++lun) {
        if (InMask(entry->lunMask, lun)) continue;
        std::uint32_t kind = kLunLockNone;
        const Status status = IsLunLocked(module, lun, &kind);
        if (status == kLunLockHeld || (status == kOk && kind == kLunLockExclusive))
            used |= 1u << lun;
        else if (status != kOk)
            return 0;
    }
    const int n = CountBitsSet(&used, 1);

    std::int16_t perController = 0, perAdapter = 0;
    if (!ReadRegistrationLimit(kParamMaxLunsPerController, &perController) ||
        !ReadRegistrationLimit(kParamMaxLunsPerHostAdapter, &perAdapter))
        return 0;
    ControllerCoords coords;
    if (ConvertDevToCoords(module, &coords) != kOk) return 0;

    const ControllerListState& s = ControllerList();
    const NodeMapEntry* nodes =
        coords.adapter < s.nodeMapSize ? &s.NodeMap[coords.adapter] : nullptr;
    // Signed, because more nodes than the limit make the room negative. With a limit of 40 and 33
    // nodes the room is 7, and two paths on one adapter reduce it to 7 / 2 = 3.
    std::int16_t adapterRoom =
        static_cast<std::int16_t>(perAdapter - (nodes != nullptr ? nodes->nodeCount : 0));
    const std::int16_t controllerRoom = static_cast<std::int16_t>(perController - n);
    // A new LUN needs a node on each controller path: both paths on one adapter halve the room.
    adapterRoom = static_cast<std::int16_t>(adapterRoom / CheckIfAltOnSameController(module));
    // present is a flat table with maxLuns entries per target: with maxLuns 8, target 2 and LUN 3
    // is entry 19. The target check here and the LUN bound in the loop keep the index inside the
    // right row.
    if (adapterRoom < controllerRoom && nodes != nullptr && coords.adapter < s.maxHostAdapters &&
        coords.target < nodes->maxTargets && nodes->present) {
        // A LUN number whose node exists already needs no new node.
        for (std::uint16_t lun = 0; lun < 32 && lun < nodes->maxLuns; ++lun)
            if (!InMask(used, lun) && nodes->present[coords.target * nodes->maxLuns + lun] == 1)
                ++adapterRoom;
    }
    return adapterRoom < 0 ? 0 : static_cast<std::uint16_t>(adapterRoom);
}

Status LookForUnregisteredLuns(const char* name, std::uint32_t* mask, std::uint32_t* found) {
    char module[kDeviceNameSize] = {};
    char controller[kDeviceNameSize] = {};
    if (Status st = ToModuleAndController(name, module, controller); st != kOk) return st;

    std::uint8_t page[kPexaPageLength] = {};
    if (Status st = SCSI_ModeSense(controller, 0, nullptr, page, sizeof page, 0, kRedundantPage);
        st != kOk)
        return st;
    const ControllerListState& s = ControllerList();
    *mask = 0;
    // One page byte per LUN, where nonzero sets the LUN's bit. The mask is filled before the
    // lookups below, so it may hold this raw value when one of them fails, while *found is not yet
    // written.
    for (std::uint16_t lun = 0; lun < s.maxLUNs && lun < 32; ++lun)
        if (page[kPageOwnershipOffset + lun] != 0) *mask |= 1u << lun;

    std::uint16_t a = kNoControllerRow, b = kNoControllerRow;
    if (Status st = FindControllerIndexes(module, &a, &b); st != kOk) return st;
    const bool hasA = a < s.numDevEntries, hasB = b < s.numDevEntries;
    // The module can have two controllers, but nodes are checked only at the coordinates of the
    // one that name resolved to.
    std::uint16_t row = 0;
    if (hasA && SameDeviceName(s.DevList[a].name, controller)) row = a;
    else if (hasB && SameDeviceName(s.DevList[b].name, controller)) row = b;
    else return kNoSuchEntity;

    // Only a query that returns kOk with an exclusive lock counts. A missing controller, a failed
    // query or a lock held by this process does not make the LUN pass as being created.
    auto beingCreated = [&](bool has, std::uint16_t r, std::uint16_t lun) {
        std::uint32_t kind = kLunLockNone;
        return has && IsLunLocked(s.DevList[r].name, lun, &kind) == kOk &&
               kind == static_cast<std::uint32_t>(kLunLockExclusive);
    };
    *found = 0;
    // Example: mask binary 111, LUN 0 has its node, LUN 1 is locked exclusively elsewhere, LUN 2
    // has no node. The mask ends as 110 and *found as 1. If LUN 2 had a node, the mask would be
    // 010 with *found 0, so a set bit alone does not prove a missing node.
    for (std::uint16_t lun = 0; lun < 32; ++lun) {
        if (!InMask(*mask, lun)) continue;
        // A LUN another process is creating gets its node when that process registers it.
        if (beingCreated(hasA, a, lun) || beingCreated(hasB, b, lun)) continue;
        if (NodeExists(s.DevCoords[row], lun)) *mask &= ~(1u << lun);
        else *found = 1;
    }
    return kOk;
}

Status RegisterNewUnit(const char* name) {
    std::string command = os::ShellPath(kRegisterScript);
    if (name != nullptr) {
        // A name that resolves to no node registers every new unit, as the call without one.
        char systemName[kSysNameSize + 8] = {};
        // Only the generated node name enters the command, never the caller's text. The "s0" that
        // ToSystemName removed is added again.
        if (ToSystemName(systemName, name) != nullptr)
            command += std::string(" ") + systemName + "s0";
    }
    // The script's result is dropped, so the kOk below says nothing about whether nodes were
    // created.
    os::RunShell(command);
    return kOk;
}

int UnRegisterUnit(const char*) { return 1; }

Status RegisterNewController(const char*) { return kOk; }

void InitSigHandlers() {}
