/*
 * Keeps the process's tables of array controllers and of the device nodes per host adapter, and
 * converts between system names and adapter, target and LUN numbers. The limits come from the
 * parameter file, AllocateDeviceTables sizes the tables from them, and the directory scan then
 * fills the rows. A lookup decodes a name to coordinates, finds the row in DevCoords and uses that
 * row number in the parallel arrays. The lookups trust numDevEntries, so it has to drop to zero
 * whenever the arrays are freed.
 */
#include "solLib/controllerlist.h"

#include "corelib/base/devnames.h"
#include "corelib/base/paramkeys.h"
#include "corelib/base/text.h"
#include "corelib/names.h"
#include "corelib/params.h"
#include "solLib/discovery.h"
#include "solLib/output.h"

#include <cstdio>
#include <cstring>
#include <new>
#include <string>

namespace {


// Values of the limits are read with room for 31 characters.
constexpr std::uint16_t kLimitValueSize = 32;

// Message 5 has two texts: a limit missing or unusable, and a LUN limit present but malformed.
void PrintMissingOrCorrupt(const char* key) {
    VtPrintf(kMsgError,
             CatalogText(5, "The parameter %s in parameter file is corrupt or missing.  Using "
                            "default.\n"),
             key);
}

void PrintCorrupt(const char* key) {
    VtPrintf(kMsgError,
             CatalogText(5, "The parameter %s in parameter file is corrupt.  Using default.\n"),
             key);
}

// Missing and Malformed are kept apart because ReadLimit picks a different message for each;
// ReadCount treats them alike.
enum class Reading { Number, Missing, Malformed };

// Reads one numeric parameter; `value` is set only for a number.
Reading ReadNumber(const char* key, std::int16_t* value) {
    char text[kLimitValueSize];
    // Whatever the reason GetParam gives for not delivering the value, it counts as missing.
    if (GetParam(key, text, sizeof text, nullptr) != kOk) return Reading::Missing;
    return ParseShortNumber(text, value) ? Reading::Number : Reading::Malformed;
}

// A limit that sizes tables: a number within [1, max], else its default with message 5.
std::uint16_t ReadLimit(const char* key, std::uint16_t max, std::uint16_t fallback,
                        void (*printMalformed)(const char*)) {
    std::int16_t value = 0;
    switch (ReadNumber(key, &value)) {
        case Reading::Number:
            // The range check is what lets callers size arrays without a check of their own. With
            // a maximum of 64, "64" is accepted, while "0", "-1" and "65" are reported like
            // malformed text and give the fallback.
            if (value >= 1 && value <= max) return static_cast<std::uint16_t>(value);
            printMalformed(key);
            break;
        case Reading::Missing:
            PrintMissingOrCorrupt(key);
            break;
        case Reading::Malformed:
            printMalformed(key);
            break;
    }
    return fallback;
}

// A count of the node map; no range applies beyond the 16-bit number.
std::uint16_t ReadCount(const char* key, int offset, std::uint16_t fallback) {
    std::int16_t value = 0;
    // The offset turns a highest number into a count: a highest SCSI ID of 15 with offset 1 gives
    // 16 target rows, since IDs start at 0.
    if (ReadNumber(key, &value) == Reading::Number)
        return static_cast<std::uint16_t>(value + offset);
    PrintMissingOrCorrupt(key);
    return fallback;
}

// Frees the three parallel arrays together and clears both counters, so that a loop over
// numDevEntries ends at once instead of indexing a null array.
void FreeControllerTables(ControllerListState& s) {
    s.DevList.reset();
    s.DevCoords.reset();
    s.ContType.reset();
    s.tableSize = 0;
    s.numDevEntries = 0;
}

void FreeNodeMap(ControllerListState& s) {
    s.NodeMap.reset();  // the presence maps go with their entries
    s.nodeMapSize = 0;
}

// Tells whether the present map must be rebuilt: too few adapters, or too few targets or LUNs for
// each adapter.
bool NodeMapTooSmall(const ControllerListState& s, std::uint16_t adapters, std::uint16_t targets,
                     std::uint16_t luns) {
    if (s.nodeMapSize < adapters) return true;
    // A map made for zero adapters has no entry 0 to look at, and at this point zero adapters are
    // wanted again.
    if (s.nodeMapSize == 0) return false;
    // Entry 0 speaks for the whole map because AllocateDeviceTables gives each entry the same
    // dimensions.
    return s.NodeMap[0].maxTargets < targets || s.NodeMap[0].maxLuns < luns;
}

}  // namespace

ControllerListState& ControllerList() {
    static ControllerListState state;
    return state;
}

// Searches in table order, so the lowest row wins when a name occurs twice; `row` is left
// untouched when nothing matches.
bool FindControllerRow(const char* name, std::uint16_t* row) {
    const ControllerListState& s = ControllerList();
    for (std::uint16_t i = 0; i < s.numDevEntries; ++i) {
        if (SameDeviceName(s.DevList[i].name, name)) {
            *row = i;
            return true;
        }
    }
    return false;
}

// Decodes the name, then searches by its coordinates. `lun` is already written when the name
// decodes but no listed controller has those coordinates; `row` is written only on a match.
bool FindControllerBySysName(const char* systemName, std::uint16_t* row, std::uint16_t* lun) {
    ControllerCoords coords;
    if (systemName == nullptr || DecodeSysName(&coords, lun, systemName) != kOk) return false;
    return LookForController(&coords, row) == kOk;
}

// The assignment releases the old arrays through their owners, so pointers to rows or node map
// entries are dead afterwards.
void ResetControllerListState() { ControllerList() = ControllerListState{}; }

bool ParseShortNumber(const char* text, std::int16_t* value) {
    long long v = 0;
    // The bounds passed to the scan make the narrowing cast below lossless. "12" followed by
    // blanks gives 12, "12x" fails, and `value` keeps its old content on failure.
    const char* end = ScanDecimal(text, INT16_MIN, INT16_MAX, &v);
    if (end == nullptr || !OnlyBlanksFollow(end)) return false;
    *value = static_cast<std::int16_t>(v);
    return true;
}

Status GetSysdepParameters(std::uint16_t* maxControllers, std::uint16_t* maxLunsPerController,
                           char*** productIds) {
    if (maxControllers != nullptr)
        *maxControllers = ReadLimit(kParamMaxControllers, kMaxControllersLimit,
                                    kDefaultMaxControllers, PrintMissingOrCorrupt);
    if (maxLunsPerController != nullptr)
        *maxLunsPerController = ReadLimit(kParamMaxLunsPerController, kMaxLunsLimit, kDefaultMaxLuns, PrintCorrupt);
    // The only status that can be other than kOk comes from the product IDs; a caller that passes
    // null here may ignore the result.
    if (productIds != nullptr) return ReadControllerProductIds(productIds);
    return kOk;
}

Status AllocateDeviceTables(std::uint16_t maxControllers, std::uint16_t maxLuns) {
    ControllerListState& s = ControllerList();
    const std::uint16_t targets = ReadCount(kParamMaxSCSIid, 1, kDefaultTargetRows);
    const std::uint16_t adapters = ReadCount(kParamMaxHostAdapters, 0, kDefaultHostAdapters);
    s.maxHostAdapters = adapters;

    // Growing discards the rows instead of copying them, so the list is empty until the next scan.
    // With 7 rows present, a limit of 7 or less keeps table and rows, and a limit of 8 frees both.
    if (s.DevList && s.tableSize < maxControllers) FreeControllerTables(s);
    if (s.NodeMap && NodeMapTooSmall(s, adapters, targets, maxLuns)) FreeNodeMap(s);

    bool failed = false;
    if (!s.DevList) {
        s.DevList.reset(new (std::nothrow) ArrayListEntry[maxControllers]);
        s.DevCoords.reset(new (std::nothrow) ControllerCoords[maxControllers]);
        s.ContType.reset(new (std::nothrow) ContTypeEntry[maxControllers]);
        failed = !s.DevList || !s.DevCoords || !s.ContType;
        // The size is recorded only once the three arrays exist.
        if (!failed) s.tableSize = maxControllers;
    }
    if (!failed && !s.NodeMap) {
        // The map is zeroed here, not only by the scan, so that a reader never sees stale
        // counts when the scan stops before it clears the map.
        s.NodeMap.reset(new (std::nothrow) NodeMapEntry[adapters]);
        failed = !s.NodeMap;
        // Widened before multiplying, because two 16-bit values are multiplied as int and could
        // overflow it. The defaults of 16 targets and 32 LUNs give 512 cells per adapter.
        const std::size_t cells = static_cast<std::size_t>(targets) * maxLuns;
        for (std::uint16_t a = 0; !failed && a < adapters; ++a) {
            NodeMapEntry& entry = s.NodeMap[a];
            entry.maxTargets = targets;
            entry.maxLuns = maxLuns;
            entry.present.reset(new (std::nothrow) std::uint16_t[cells]());
            failed = !entry.present;
        }
        if (!failed) s.nodeMapSize = adapters;
    }
    if (failed) {
        VtPrintf(kMsgError, CatalogText(4, "Unable to allocate memory\n"));
        // A partial set must not survive: the next call tests only DevList and NodeMap, and would
        // take a half-built group for a complete one.
        FreeControllerTables(s);
        FreeNodeMap(s);
        return kNoMemory;
    }
    return kOk;
}

// Clears counts and presence cells but keeps the dimensions and the storage, so the map can be
// filled again without allocating. `count` must not exceed the number of entries in `map`.
void ZeroNodeMap(NodeMapEntry* map, std::uint16_t count) {
    if (map == nullptr) return;
    for (std::uint16_t a = 0; a < count; ++a) {
        map[a].nodeCount = 0;
        if (map[a].present) {
            const std::size_t cells = static_cast<std::size_t>(map[a].maxTargets) * map[a].maxLuns;
            std::memset(map[a].present.get(), 0, cells * sizeof(std::uint16_t));
        }
    }
}

// `out` must have room for kSysNameSize bytes. The longest result, "c65535t65535d65535s0", takes
// 20 characters.
Status GenerateCandidateName(char* out, const CandidateDev* dev) {
    std::snprintf(out, kSysNameSize, "c%dt%dd%ds0", dev->adapter, dev->target, dev->lun);
    return kOk;
}

Status GenerateSysName(char* out, const ControllerCoords* coords, std::uint16_t lun) {
    if (coords->marker != kCoordsValid) return kNoSuchEntity;
    if (lun == 0xFFFF) lun = 0;
    std::snprintf(out, kSysNameSize, "c%dt%dd%ds0", coords->adapter, coords->target,
                  static_cast<std::int16_t>(lun));
    return kOk;
}

Status DecodeSysName(ControllerCoords* coords, std::uint16_t* lun, const char* name) {
    if (name == nullptr) return kFailure;
    std::string copy = name;
    // A bare "c1t5d0" names slice 0. Only a name without any "s" gets the suffix, so a name
    // under a directory whose path holds an "s" must carry its slice.
    if (copy.find('s') == std::string::npos) copy += "s0";

    char directory[256];
    std::uint16_t length = 0;
    const char* p = copy.c_str();
    if (DeviceDirectory(directory, sizeof directory, &length) == kOk) {
        // A name without the directory in front is parsed from its first character, so both forms
        // end up in the same loop.
        const std::size_t dirLength = std::strlen(directory);
        if (copy.compare(0, dirLength, directory) == 0) p += dirLength;
    }

    long long numbers[4];
    for (int i = 0; i < 4; ++i) {
        // Each letter must stand directly before its number. "c1t5d0" has become "c1t5d0s0" and
        // yields 1, 5, 0 and 0: adapter 1, target 5, LUN 0. The slice is required here but not
        // returned, and the outputs are written only after the four numbers have parsed.
        if (*p != "ctds"[i]) return kFailure;
        p = ScanDecimal(p + 1, INT32_MIN, INT32_MAX, &numbers[i]);
        if (p == nullptr) return kFailure;
    }
    *coords = {kCoordsValid, static_cast<std::uint16_t>(numbers[0]),
               static_cast<std::uint16_t>(numbers[1])};
    *lun = static_cast<std::uint16_t>(numbers[2]);
    return kOk;
}

void CopyControllerCoords(ControllerCoords* out, const CandidateDev* dev) {
    *out = {kCoordsValid, dev->adapter, dev->target};
}

// The LUN is ignored on purpose of the comparison: c1t5d0 and c1t5d3 lie on the same controller.
int IsOnSameController(const CandidateDev* a, const CandidateDev* b) {
    return a->adapter == b->adapter && a->target == b->target ? 1 : 0;
}

int AreCoordsIdentical(const ControllerCoords* a, const ControllerCoords* b) {
    return a->adapter == b->adapter && a->target == b->target ? 1 : 0;
}

Status LookForController(const ControllerCoords* coords, std::uint16_t* index) {
    const ControllerListState& s = ControllerList();
    for (std::uint16_t i = 0; i < s.numDevEntries; ++i) {
        if (AreCoordsIdentical(&s.DevCoords[i], coords)) {
            *index = i;
            return kOk;
        }
    }
    return kFailure;
}

// Works in three steps: a module name is replaced by a controller name, StripDevName reduces it,
// and the result is looked up in the list. The caller receives a copy of the coordinates, which
// stays usable after the tables are rebuilt.
Status ConvertDevToCoords(const char* name, ControllerCoords* coords) {
    char copy[kDeviceNameSize];
    CopyField(copy, name);
    if (IsModuleBaseName(name)) {
        Status status = ToControllerBaseName(name, copy);
        if (status != kOk) return status;
    }
    char stripped[kDeviceNameSize];
    Status status = StripDevName(stripped, copy, 1, 1);
    if (status != kOk) return status;
    std::uint16_t row = 0;
    if (!FindControllerRow(stripped, &row)) return kNoSuchEntity;
    *coords = ControllerList().DevCoords[row];
    return kOk;
}

// The LUN in the name must parse but plays no part, so names of different LUNs on one controller
// read the same state.
Status GetControllerState(const char* systemName, std::uint16_t* state) {
    std::uint16_t row = 0, lun = 0;
    if (!FindControllerBySysName(systemName, &row, &lun)) return kNoSuchEntity;
    *state = ControllerList().ContType[row].state;
    return kOk;
}

// Stores the value as given, in this process's table only; it is lost when the tables are freed to
// grow.
Status SetControllerState(const char* systemName, std::uint16_t state) {
    std::uint16_t row = 0, lun = 0;
    if (!FindControllerBySysName(systemName, &row, &lun)) return kNoSuchEntity;
    ControllerList().ContType[row].state = state;
    return kOk;
}
