/*
 * Resolves module, controller, LUN and drive names against the registry, and checks and changes
 * module names. Suffixes are stripped or parsed first, and the remaining base name is looked up in
 * the module list or in the registry's MasterList. ModuleList builds the registry when needed, so
 * several functions call it before they read MasterList, some of them just for that effect.
 * SetModuleAttributes carries a rename through validation, label, registry, driver and master file
 * in that order. A separate linked list, shared by the conflict functions, records modules whose
 * label bears another module's name.
 */
#include "corelib/names.h"

#include "corelib/base/devnames.h"
#include "corelib/base/paramkeys.h"
#include "corelib/base/text.h"
#include "corelib/changes.h"
#include "corelib/events.h"
#include "corelib/label.h"
#include "corelib/masterfile.h"
#include "corelib/params.h"
#include "corelib/registry.h"
#include "corelib/scsiname.h"
#include "corelib/virtunits.h"
#include "platform/os.h"
#include "solLib/controllerlist.h"
#include "solLib/discovery.h"
#include "solLib/naming.h"
#include "solLib/output.h"
#include "solLib/pexa.h"

#include <cstring>
#include <new>
#include <string>

namespace {

struct NamesState {
    std::unique_ptr<ConflictNode> ConflictingModHead;  // newest first, one node per module
};

// The state is constructed on the first call, so the list exists whichever function needs it
// first.
NamesState& Names() {
    static NamesState state;
    return state;
}

// The controller letters of a module's controllers A and B.
constexpr const char* kLetters[2] = {".a", ".b"};

// The range from tab to carriage return also takes in line feed, vertical tab and form feed. Plain
// comparisons keep the result independent of the locale and defined for negative char values,
// which isspace does not promise.
bool IsWhite(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
bool IsAsciiLetterOrDigit(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}
char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool EqualIgnoringCase(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (Lower(a[i]) != Lower(b[i])) return false;
    return true;
}

// The last path component of a path parameter, or its default.
std::string LastComponentOfParam(const char* key, const char* fallback) {
    char value[256] = {};
    std::uint16_t length = 0;
    // An unset or unreadable parameter falls back to the default, so the check still has a name to
    // compare. A path such as "/x/y/mnf" yields "mnf"; a value without a slash is taken whole.
    std::string path = GetParam(key, value, sizeof value, &length) == kOk ? value : fallback;
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// True when the module's mode-select counting file ("/etc/raid/locks/<name>.lock", blanks turned
// into "_") would be one of the lock files the library keeps there for other purposes: a module
// of such a name would block the registration lock or share a file lock.
bool CountingFileIsLockFile(const char* name) {
    // Works on a copy with the same blank replacement as the counting file's name, so the
    // comparison is between the names as they would stand on disk. It is case-sensitive:
    // "register" is refused, "Register" is not.
    std::string counting = name;
    for (char& c : counting)
        if (c == ' ') c = '_';
    const std::string own[] = {
        "register",
        "vtparams",
        LastComponentOfParam(kParamNamefileDirPath, "mnf"),
        LastComponentOfParam(kParamLunlocksDirPath, "lunlocks"),
    };
    for (const auto& lockName : own)
        if (counting == lockName) return true;
    return false;
}

// A text the master module file can hold as a field: no field separator, no line break.
bool FitsMasterFileField(const char* text) {
    // Null passes because SetModuleAttributes stores a null text as an empty field.
    return text == nullptr || std::strpbrk(text, "~\n\r") == nullptr;
}

// The catalog text of the rename notice with its two name arguments put in. The text comes from
// the catalog, so it is not used as a format: only "%s" and "%%" are taken.
std::string FormatRenameText(const char* text, const char* oldName, const char* newName) {
    std::string out;
    int argument = 0;
    for (const char* p = text; *p != '\0'; ++p) {
        // The first "%s" takes the old name and the second the new one; a third is copied through
        // as it stands. With "m1" and "m2", "%s is now %s" becomes "m1 is now m2". Looking at p[1]
        // is within bounds even for a final "%", since it then reads the terminator.
        if (p[0] == '%' && p[1] == 's' && argument < 2) {
            out += argument++ == 0 ? oldName : newName;
            ++p;
        } else if (p[0] == '%' && p[1] == '%') {
            out += '%';
            ++p;
        } else {
            out += *p;
        }
    }
    return out;
}

// Reads the decimal number at p; false when none stands there.
bool ReadNumber(const char* p, int* value) {
    long long v = 0;
    // The value is written only on success, so the caller's preset number survives a suffix
    // without digits. The limits keep the later cast to int from losing anything.
    if (ScanDecimal(p, INT32_MIN, INT32_MAX, &v) == nullptr) return false;
    *value = static_cast<int>(v);
    return true;
}

// The own mode of a controller, from its redundant-controller page.
Status ReadOwnMode(const char* controller, std::uint8_t* mode) {
    std::uint8_t page[kPexaPageLength] = {};
    std::uint8_t sense[kSenseLength] = {};
    // The mode is stored only when the page was read; on failure the caller's variable keeps its
    // old value and the status says so.
    Status status = SCSI_ModeSense(controller, 0, sense, page, sizeof page, 0, kRedundantPage);
    if (status == kOk) *mode = page[kPageOwnModeOffset];
    return status;
}

// A controller slot counts as usable when it is named, active, has a device name and has not
// failed. A failing state lookup is passed up.
Status IsSlotUsable(const ArrayListEntry& slot, std::int16_t active, bool* usable) {
    *usable = false;
    // An empty or inactive slot, or one without a device name, is an ordinary "not usable" with
    // kOk. Only a failing state lookup counts as an error, and it ends the whole choice in
    // ChooseUsableController.
    if (slot.name[0] == '\0' || active != 1) return kOk;
    char systemName[kSysNameSize];
    if (ToSystemName(systemName, slot.name) == nullptr) return kOk;
    std::uint16_t state = kControllerUsable;
    Status status = GetControllerState(systemName, &state);
    if (status != kOk) return status;
    *usable = state != kControllerFailed;
    return kOk;
}

// The controller a bare module name stands for: the usable one, or when both are, the active
// one as controller A reports it.
Status ChooseUsableController(const MasterModuleEntry& e, std::string* out) {
    bool usableA = false;
    bool usableB = false;
    Status status = IsSlotUsable(e.ctlA, e.activeA, &usableA);
    if (status != kOk) return status;
    status = IsSlotUsable(e.ctlB, e.activeB, &usableB);
    if (status != kOk) return status;
    // With both usable, controller A is asked first: mode 1 or 2 selects A, any other value B. If
    // A's page cannot be read, B is chosen as soon as its own page can be, whatever mode it holds;
    // if neither answers, B's status is returned.
    if (usableA && usableB) {
        std::uint8_t mode = 0;
        if (ReadOwnMode(e.ctlA.name, &mode) != kOk) {
            status = ReadOwnMode(e.ctlB.name, &mode);
            if (status != kOk) return status;
            *out = e.ctlB.name;
            return kOk;
        }
        *out = mode == 1 || mode == 2 ? e.ctlA.name : e.ctlB.name;
        return kOk;
    }
    if (usableA) *out = e.ctlA.name;
    else if (usableB) *out = e.ctlB.name;
    else return kNoSuchEntity;
    return kOk;
}

}  // namespace

int IsModuleBaseName(const char* name) {
    ArrayListEntry* list = nullptr;
    std::uint16_t count = 0;
    // A list that cannot be had looks the same to the caller as a name that is no module's: both
    // give 0.
    if (name == nullptr || ModuleList(&list, 0, &count) != kOk) return 0;
    char base[kDeviceNameSize];
    if (StripDeviceName(base, name, kStripAll) != kOk) return 0;
    for (std::uint16_t i = 0; i < count; ++i)
        if (SameDeviceName(list[i].name, base)) return 1;
    return 0;
}

int IsControllerBaseName(const char* name) {
    // A module name takes precedence over an equal controller identifier. The call also goes
    // through ModuleList, so the registry has been asked for before MasterList is read below.
    if (name == nullptr || IsModuleBaseName(name)) return 0;
    char base[kDeviceNameSize];
    if (StripDeviceName(base, name, kStripAll) != kOk) return 0;
    // An empty slot of a single-controller module must not make the empty name a controller's.
    if (base[0] == '\0') return 0;
    const RegistryState& r = Registry();
    for (std::uint16_t i = 0; i < r.MasterCount; ++i) {
        const MasterModuleEntry& e = r.MasterList[i];
        if (SameDeviceName(e.ctlA.name, base) || SameDeviceName(e.ctlB.name, base)) return 1;
    }
    return 0;
}

Status ToControllerBaseName(const char* name, char* out) {
    ArrayListEntry* list = nullptr;
    std::uint16_t count = 0;
    // The list itself is not used here; the call is made so that the registry exists before the
    // loop over MasterList, and its failure ends the resolution.
    Status status = ModuleList(&list, 0, &count);
    if (status != kOk) return status;

    std::string module = name;
    bool lunGiven = false, letterGiven = false, driveGiven = false;
    int lun = 0, drive = 0;
    char letter = '\0';
    // Each step cuts the text from its mark to the end, so the LUN suffix has to be the last one.
    // "m1.b:3" gives LUN 3, then letter 'b', then module "m1"; "m1%12:3" gives LUN 3, drive 12 and
    // "m1".
    if (auto colon = module.find(':'); colon != std::string::npos) {
        lunGiven = ReadNumber(module.c_str() + colon + 1, &lun);
        module.erase(colon);
    }
    if (auto dot = module.find('.'); dot != std::string::npos) {
        letterGiven = true;
        letter = dot + 1 < module.size() ? module[dot + 1] : '\0';
        module.erase(dot);
    }
    if (auto percent = module.find('%'); percent != std::string::npos) {
        driveGiven = ReadNumber(module.c_str() + percent + 1, &drive);
        module.erase(percent);
    }

    std::string controller;
    const RegistryState& r = Registry();
    for (std::uint16_t i = 0; i < r.MasterCount; ++i) {
        const MasterModuleEntry& e = r.MasterList[i];
        if (module != e.moduleName) continue;
        // A controller letter outranks the LUN, and the LUN outranks the search for a usable
        // controller. A named slot is taken without looking at its state, so only a bare name or a
        // drive name costs controller requests. Any other letter is treated as if none were given.
        if (letterGiven && (letter == 'a' || letter == 'A')) {
            if (e.ctlA.name[0] == '\0') return kNoSuchEntity;
            controller = e.ctlA.name;
        } else if (letterGiven && (letter == 'b' || letter == 'B')) {
            if (e.ctlB.name[0] == '\0') return kNoSuchEntity;
            controller = e.ctlB.name;
        } else if (lunGiven) {
            // B is chosen only when its mask holds the LUN's bit; for LUN 3 that is 0x8. A LUN
            // outside 0 to 31 has no bit in the mask, so it gets 0 and falls to A, which also
            // avoids an undefined shift.
            const std::uint32_t bit = lun >= 0 && lun < 32 ? 1u << lun : 0;
            controller = (e.ctlB.lunMask & bit) != 0 ? e.ctlB.name : e.ctlA.name;
        } else {
            status = ChooseUsableController(e, &controller);
            if (status != kOk) return status;
        }
    }
    if (lunGiven) controller.append(":").append(std::to_string(lun));
    if (driveGiven) controller.append("%").append(std::to_string(drive));
    CopyField(out, kDeviceNameSize, controller);
    return kOk;
}

Status ToModuleAndController(const char* name, char* module, char* controller) {
    // The full name goes into ToControllerBaseName because its letter or LUN decides which
    // controller is meant; the suffixes are stripped from the result afterwards. The controller
    // branch needs no choice and only looks up the owner.
    if (IsModuleBaseName(name)) {
        if (Status st = StripDeviceName(module, name, kStripAll); st != kOk) return st;
        char resolved[kDeviceNameSize] = {};
        if (Status st = ToControllerBaseName(name, resolved); st != kOk) return st;
        return StripDeviceName(controller, resolved, kStripAll);
    }
    if (Status st = StripDeviceName(controller, name, kStripAll); st != kOk) return st;
    return ToModuleName(name, module);
}

Status ToModuleName(const char* name, char* module) {
    // Cleared before any check, so each failure leaves an empty name rather than old text.
    module[0] = '\0';
    ArrayListEntry* list = nullptr;
    std::uint16_t count = 0;
    if (name == nullptr || ModuleList(&list, 0, &count) != kOk) return kNoSuchEntity;
    char base[kDeviceNameSize];
    // An empty base name is refused because it would match the empty slot of a single-controller
    // module. A failed strip or list is reported as kNoSuchEntity as well.
    if (StripDeviceName(base, name, kStripAll) != kOk || base[0] == '\0') return kNoSuchEntity;
    const RegistryState& r = Registry();
    for (std::uint16_t i = 0; i < r.MasterCount; ++i) {
        const MasterModuleEntry& e = r.MasterList[i];
        if (SameDeviceName(e.ctlA.name, base) || SameDeviceName(e.ctlB.name, base)) {
            CopyField(module, kDeviceNameSize, e.moduleName);
            return kOk;
        }
    }
    return kNoSuchEntity;
}

Status ModuleOfName(const char* name, char* module) {
    // Only the module branch can strip directly; a controller's identifier has to be searched for
    // in the registry.
    if (IsModuleBaseName(name)) return StripDeviceName(module, name, kStripAll);
    return ToModuleName(name, module);
}

// First finds the controller that the name resolves to, then takes the module's other row. For
// "m1:3" with LUN 3 in B's mask the resolved controller is B, so the answer is A's identifier
// followed by ":3".
Status GetAltController(const char* name, char* out) {
    std::uint16_t lun = 0;
    const bool lunGiven = DevSpecifiesLUN(name, &lun) == 1;
    char module[kDeviceNameSize] = {};
    char controller[kDeviceNameSize] = {};
    if (Status st = ToModuleAndController(name, module, controller); st != kOk) return st;
    ArrayListEntry* list = nullptr;
    std::uint16_t count = 0;
    if (Status st = ArrayList(&list, 0, &count); st != kOk) return st;
    std::uint16_t a = kNoControllerRow, b = kNoControllerRow;
    if (Status st = FindControllerIndexes(module, &a, &b); st != kOk) return st;

    std::string answer;
    for (std::uint16_t row : {a, b})
        if (row < count && !SameDeviceName(list[row].name, controller))
            answer = list[row].name;
    if (answer.empty()) return kNoSuchEntity;
    if (lunGiven) answer.append(":").append(std::to_string(lun));
    CopyField(out, kDeviceNameSize, answer);
    return kOk;
}

Status GetModuleAttributes(const char* module, std::uint32_t* activeA, std::uint32_t* activeB,
                           std::uint32_t* independent, char* comment, char* deviceA,
                           char* deviceB) {
    const RegistryState& r = Registry();
    for (std::uint16_t i = 0; i < r.MasterCount; ++i) {
        const MasterModuleEntry& e = r.MasterList[i];
        if (std::strcmp(e.moduleName, module) != 0) continue;
        *activeA = static_cast<std::uint32_t>(e.activeA);
        *activeB = static_cast<std::uint32_t>(e.activeB);
        *independent = e.indCtlFlag;
        // The sizes come from the registry entry, not from the caller, so each non-null buffer
        // must be at least as large as its field. The three flag outputs are written
        // unconditionally and must not be null.
        if (comment != nullptr) CopyField(comment, sizeof e.comment, e.comment);
        if (deviceA != nullptr) CopyField(deviceA, sizeof e.sysNameA, e.sysNameA);
        if (deviceB != nullptr) CopyField(deviceB, sizeof e.sysNameB, e.sysNameB);
        return kOk;
    }
    return kFailure;
}

Status ToModuleNumber(const char* module, std::uint16_t* number) {
    ArrayListEntry* list = nullptr;
    std::uint16_t count = 0;
    // Called for the registry it builds; the number returned is the one stored in the entry,
    // whereas GetModuleNumber returns a position in the list.
    if (Status st = ModuleList(&list, 0, &count); st != kOk) return st;
    const RegistryState& r = Registry();
    for (std::uint16_t i = 0; module != nullptr && i < r.MasterCount; ++i) {
        if (std::strcmp(r.MasterList[i].moduleName, module) == 0) {
            *number = static_cast<std::uint16_t>(r.MasterList[i].moduleNumber);
            return kOk;
        }
    }
    return kNoSuchEntity;
}

// The result points into the module list itself and is not a copy, so a write through it changes
// the list. On failure `*entry` is left as it was.
Status IsModuleNameValid(const char* module, ArrayListEntry** entry) {
    ArrayListEntry* list = nullptr;
    std::uint16_t count = 0;
    if (Status st = ModuleList(&list, 0, &count); st != kOk) return st;
    for (std::uint16_t i = 0; module != nullptr && i < count; ++i) {
        if (std::strcmp(list[i].name, module) == 0) {
            *entry = &list[i];
            return kOk;
        }
    }
    return kNoSuchEntity;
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

// Resolves first and strips second: the letter of a module name is needed to pick the controller,
// and what then remains to be removed belongs to the controller's name.
Status ModuleNameStrip(const char* name, char* out) {
    char controller[kDeviceNameSize] = {};
    if (Status st = ModuleGetBaseName(name, controller); st != kOk) return st;
    return StripDevName(out, controller, 1, 1);
}

Status ModuleGetBaseName(const char* name, char* out) {
    if (IsModuleBaseName(name)) return ToControllerBaseName(name, out);
    // The bounded length keeps the read within the first 32 bytes when the name has no terminator
    // there.
    CopyField(out, kDeviceNameSize, std::string_view(name, strnlen(name, kDeviceNameSize)));
    return kOk;
}

std::string ModuleControllerName(const char* module, int index) {
    // The index is not checked here and must be 0 or 1; ModuleAddCtlLetter rejects larger values
    // before it calls this.
    return std::string(module) + kLetters[index];
}

bool LunDeviceName(const char* name, std::uint16_t lun, char (&out)[kDeviceNameSize]) {
    const int n = std::snprintf(out, sizeof out, "%s:%hu", name, lun);
    // snprintf returns the length the whole text would need, so a result equal to the buffer size
    // already means truncation. A 29-character name with ":12" needs 32 characters and fails,
    // because the terminator no longer fits; `out` then holds the shortened text.
    return n > 0 && static_cast<std::size_t>(n) < sizeof out;
}

Status ModuleAddCtlLetter(const char* name, std::uint8_t index, char* out) {
    char base[kDeviceNameSize] = {};
    if (Status st = StripDeviceName(base, name, kStripAll); st != kOk) return st;
    if (index > 1) return kFailure;
    CopyField(out, kDeviceNameSize, ModuleControllerName(base, index));
    return kOk;
}

Status SetModuleAttributes(const char* current, const char* name, std::uint32_t independent,
                           const char* comment, const char* deviceA, const char* deviceB) {
    if (current == nullptr || name == nullptr) return kNoSuchEntity;
    // Nothing changes for a name or a text the registry and the master module file cannot hold:
    // the label, the driver, the scripts, the registry and the file stay as they are.
    const Status valid = ValidateModuleName(name);
    // A registered name is let through because it may be the module's own, as when only the
    // comment changes; the loop below tells the two cases apart. Reaching this point also means
    // DuplicateNames has asked for the module list, so the registry has been built if it could be.
    if (valid != kOk && valid != kModuleNameRegistered) return valid;
    if (!FitsMasterFileField(comment) || !FitsMasterFileField(deviceA) ||
        !FitsMasterFileField(deviceB))
        return kModuleNameBadCharacter;

    RegistryState& r = Registry();
    int position = -1;
    bool taken = false;
    for (std::uint16_t i = 0; i < r.MasterCount; ++i) {
        // The current name is tested first, so the module itself never counts as the one that has
        // taken the name. With current and new both "m1", `position` is set and `taken` stays
        // false.
        if (std::strcmp(r.MasterList[i].moduleName, current) == 0) {
            if (position < 0) position = i;
        } else if (std::strcmp(r.MasterList[i].moduleName, name) == 0) {
            taken = true;
            break;
        }
    }
    char oldName[kDeviceNameSize];
    // A copy is kept because `current` may point into the very entry that is overwritten below,
    // while the later calls still need the old name.
    CopyField(oldName, current);
    DropConflictingNode(oldName);
    if (taken) return kModuleNameTaken;
    if (position < 0) return kNoSuchEntity;

    ModuleLabel label;
    std::uint32_t state = 0;
    // The existing label is read first and only its name and one flag are altered, so its other
    // contents go back unchanged.
    if (Status st = GetModuleLabel(oldName, kLabelReadController, &label, &state); st != kOk)
        return st;
    // Clearing the whole field leaves no tail of a longer old name behind a shorter new one.
    std::memset(label.name, 0, sizeof label.name);
    CopyField(label.name, name);
    if (independent != 0) label.flags |= kLabelIndependent;
    else label.flags &= ~kLabelIndependent;
    // The label is written before anything in memory, so a failure here leaves the registry and
    // the master file with the old values.
    if (Status st = SetModuleLabel(oldName, &label); st != kOk) return st;
    // The name the label now carries; the cached label of the old name belongs to no module.
    char newName[kDeviceNameSize];
    // The name is taken back from the label field, with a bounded length since the field may be
    // filled without a terminator. Registry, driver and event thus use exactly what was put into
    // the label.
    CopyField(newName, std::string_view(label.name, strnlen(label.name, sizeof label.name)));
    ForgetModuleLabel(oldName);

    MasterModuleEntry& e = r.MasterList[position];
    CopyField(e.comment, comment != nullptr ? comment : "");
    CopyField(e.moduleName, newName);
    // One position indexes both lists, so LocalModuleList must keep the same order as MasterList.
    CopyField(r.LocalModuleList[position].name, newName);
    CopyField(e.sysNameA, deviceA != nullptr ? deviceA : "");
    CopyField(e.sysNameB, deviceB != nullptr ? deviceB : "");

    // These steps follow the registry update, and their outcome is not looked at: once the label
    // is written and the entry changed, the function returns kOk.
    SignalModuleNameChange(oldName);
    PexaNameChange(oldName, newName);
    CheckHostStor(newName);
    WriteMasterFile();
    ModuleStatusChange(oldName, newName);
    ConfigChangeOnModule(newName);
    return kOk;
}

void ModuleStatusChange(const char* oldName, const char* newName) {
    if (std::strcmp(oldName, newName) == 0) return;
    const std::string text =
        FormatRenameText(CatalogText(2378, "The message definition file was not found", "%s%s"),
                         oldName, newName);
    StatusEvent event;
    event.time = static_cast<std::int32_t>(os::Time());
    CopyField(event.deviceName, newName);
    event.lun = -1;
    event.detail.present = 1;
    event.detail.type = kDetailText;
    event.detail.length = static_cast<std::uint16_t>(text.size());
    // The event points into the local `text`, which ends with this function, so StatusChange must
    // be done with the pointer when it returns. The length excludes the terminator.
    event.detail.data = text.c_str();
    event.eventCode = kEventModuleRenamed;
    StatusChange(&event);
}

Status ValidateModuleName(const char* name) {
    // The null and empty test has to come first, since the checks after it read the text.
    if (name == nullptr || name[0] == '\0') return kModuleNameEmpty;
    // Tested before the characters because blanks are allowed there: a name of three blanks would
    // otherwise pass ValidateString.
    if (AllSpaces(name)) return kModuleNameBlank;
    if (ValidateString(name) != kOk) return kModuleNameBadCharacter;
    if (std::strlen(name) > kModuleNameMax) return kModuleNameTooLong;
    // The catalog supplies the reserved word; the built-in text reserves none.
    const std::string reserved = CatalogText(490, "");
    if (EqualIgnoringCase(reserved, name) || CountingFileIsLockFile(name))
        return kModuleNameReserved;
    // This result must come before the controller check, as SetModuleAttributes accepts
    // kModuleNameRegistered and sorts out whose name it is.
    if (DuplicateNames(name)) return kModuleNameRegistered;
    ArrayListEntry* list = nullptr;
    std::uint16_t count = 0;
    // When the controller list cannot be had, the name is accepted without this check.
    if (ArrayList(&list, 0, &count) == kOk) {
        for (std::uint16_t i = 0; i < count; ++i)
            if (std::strcmp(list[i].name, name) == 0) return kModuleNameIsController;
    }
    return kOk;
}

int AllSpaces(const char* text) {
    for (; *text != '\0'; ++text)
        if (!IsWhite(*text)) return 0;
    return 1;
}

Status ValidateString(const char* text) {
    // An empty text passes, so a caller that needs a name must test for that itself, as
    // ValidateModuleName does.
    for (; *text != '\0'; ++text) {
        const char c = *text;
        if (!IsAsciiLetterOrDigit(c) && c != ' ' && c != '-' && c != '_') return kFailure;
    }
    return kOk;
}

int DuplicateNames(const char* name) {
    ArrayListEntry* list = nullptr;
    std::uint16_t count = 0;
    if (name == nullptr || ModuleList(&list, 0, &count) != kOk) return 0;
    for (std::uint16_t i = 0; i < count; ++i)
        if (std::strcmp(list[i].name, name) == 0) return 1;
    return 0;
}

void ResetNamesState() {
    // Nodes are released one at a time. Dropping the head alone would destroy each successor from
    // within its predecessor's destructor, with a stack depth that grows with the list. The
    // assignment detaches the successor before it deletes the old node.
    std::unique_ptr<ConflictNode> node = std::move(Names().ConflictingModHead);
    while (node) node = std::move(node->next);
}

ConflictNode* AllocateConflictingNode(const char* labelName, const char* moduleName) {
    NamesState& s = Names();
    // Returning the existing node keeps the list at one per module; its label name stays the one
    // first recorded. The list owns the node, so the pointer is good only until the node is
    // dropped or the list reset.
    for (ConflictNode* n = s.ConflictingModHead.get(); n != nullptr; n = n->next.get())
        if (SameDeviceName(n->moduleName, moduleName)) return n;
    // The non-throwing form turns lack of memory into a null result, which CheckForModuleConflicts
    // reports as kNoMemory.
    std::unique_ptr<ConflictNode> node(new (std::nothrow) ConflictNode);
    if (!node) return nullptr;
    CopyField(node->labelName, labelName);
    CopyField(node->moduleName, moduleName);
    node->next = std::move(s.ConflictingModHead);
    s.ConflictingModHead = std::move(node);
    return s.ConflictingModHead.get();
}

void DropConflictingNode(const char* moduleName) {
    // `link` is the owning pointer that leads to the current node, either the head or some node's
    // `next`, so unlinking works the same at each place. Dropping B from A, B, C makes A's `next`
    // own C. One removal is enough because a module has one node.
    std::unique_ptr<ConflictNode>* link = &Names().ConflictingModHead;
    while (*link) {
        if (SameDeviceName((*link)->moduleName, moduleName)) {
            *link = std::move((*link)->next);
            return;
        }
        link = &(*link)->next;
    }
}

Status CheckForModuleConflicts(const MasterModuleEntry* table, std::uint16_t count,
                               std::uint16_t position, const char* labelName,
                               std::uint32_t* conflict) {
    *conflict = 0;
    for (std::uint16_t j = 0; j < count; ++j) {
        // The module's own entry is skipped, since a label that matches its own name is the normal
        // case. With "m1" and "m2" in the table and position 1, label "m1" is a conflict recorded
        // for "m2", and label "m2" is none.
        if (j == position || std::strcmp(table[j].moduleName, labelName) != 0) continue;
        *conflict = 1;
        return AllocateConflictingNode(labelName, table[position].moduleName) != nullptr
                   ? kOk
                   : kNoMemory;
    }
    // Reached only when no other entry bears the label name, so a node from an earlier check is
    // out of date.
    DropConflictingNode(table[position].moduleName);
    return kOk;
}

Status DoesModuleConflict(const char* name, std::uint32_t* conflict, char* labelName) {
    char module[kDeviceNameSize] = {};
    if (name == nullptr) return kNoSuchEntity;
    // The conflict list is keyed by module name, so a controller or LUN name is first turned into
    // its module. If that fails, neither output is written.
    if (IsModuleBaseName(name)) {
        if (Status st = StripDeviceName(module, name, kStripAll); st != kOk) return st;
    } else if (Status st = ToModuleName(name, module); st != kOk) {
        return st;
    }
    *conflict = 0;
    for (const ConflictNode* n = Names().ConflictingModHead.get(); n != nullptr;
         n = n->next.get()) {
        if (SameDeviceName(n->moduleName, module)) {
            *conflict = 1;
            // The label name is written only on a conflict; otherwise the buffer keeps its
            // contents, and `*conflict` must be read first.
            if (labelName != nullptr) CopyField(labelName, kDeviceNameSize, n->labelName);
            break;
        }
    }
    return kOk;
}
