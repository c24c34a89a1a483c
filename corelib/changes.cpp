/*
 * Marks changes to modules in a per-process list of stamp entries, writes them out to the modules'
 * labels and the ring file, and later compares both with what this process last saw. The
 * signalling functions only set flags on an entry; UpdateTimeStamps does the writing, at once or
 * when the last hold is released. LookForConfigChanges consumes what it reports, so its flags must
 * be passed on to SynchronizeCacheAndModuleLists or they are lost. InitConfigStamp has to run
 * first: until the ring file is open, changes travel through labels alone. Reader and writer share
 * one ring cursor in ChangesState.
 */
#include "corelib/changes.h"

#include "corelib/base/byteorder.h"
#include "corelib/base/devnames.h"
#include "corelib/base/paramkeys.h"
#include "corelib/base/text.h"
#include "corelib/cmdcache.h"
#include "corelib/label.h"
#include "corelib/names.h"
#include "corelib/params.h"
#include "corelib/registry.h"
#include "platform/os.h"
#include "solLib/naming.h"

#include <fcntl.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr const char* kRegisterLock = "/etc/raid/locks/register.lock";
// How many 2-second polls a unit registration waits for another one to finish. A lock file left
// by a process that ended during its registration would otherwise hold every later one forever.
constexpr int kRegistrationPolls = 150;
// One look reads at most 32 ring records, so it can never yield more than 32 names.
constexpr std::size_t kAddedNamesRoom = 1024;

// A ring record, byte by byte: name (32), time (i32), flags (u32), in the host's byte order.
struct RingRecord {
    // One byte longer than the stored field, so a name filling all 32 bytes still ends in a zero.
    char name[33] = {};
    std::int32_t time = 0;
    std::uint32_t flags = 0;
};

// Copies at most 31 name bytes over a zeroed record, so names written here are always terminated.
// The layout is 32 + 4 + 4 = 40 bytes.
void EncodeRecord(const StampEntry& entry, std::int32_t time, std::uint8_t* out) {
    std::memset(out, 0, kTimeStampRecordSize);
    std::memcpy(out, entry.name, strnlen(entry.name, 31));
    PutHost32(out + 32, static_cast<std::uint32_t>(time));
    PutHost32(out + 36, entry.flags);
}

RingRecord DecodeRecord(const std::uint8_t* in) {
    RingRecord r;
    std::memcpy(r.name, in, 32);  // another process's name may fill all 32 bytes
    r.time = static_cast<std::int32_t>(GetHost32(in + 32));
    r.flags = GetHost32(in + 36);
    return r;
}

// The ring position after a record that starts at `offset`.
std::int32_t NextPosition(std::int32_t offset) {
    // The last record starts at 1240; 1240 + 40 = 1280 is the ring size, so the cursor returns to
    // 0.
    std::int32_t next = offset + static_cast<std::int32_t>(kTimeStampRecordSize);
    return next >= static_cast<std::int32_t>(kTimeStampRingSize) ? 0 : next;
}

// Holds a whole-file lock on the ring file for the length of one operation.
class RingLock {
public:
    // A negative descriptor makes the lock do nothing, which lets callers work with labels alone
    // while no ring file is open.
    RingLock(int fd, short type) : fd_(fd) {
        if (fd_ >= 0) os::LockWhole(fd_, type, true);
    }
    ~RingLock() {
        if (fd_ >= 0) os::LockWhole(fd_, F_UNLCK, false);
    }
    RingLock(const RingLock&) = delete;
    RingLock& operator=(const RingLock&) = delete;

private:
    int fd_;
};

// Flags accumulate in the entry, so several signals under one hold end up in a single write. While
// a hold is active kOk only means the change was noted.
Status Signal(const char* module, std::uint32_t bits) {
    StampEntry* entry = nullptr;
    Status st = LookForStampEntry(module, &entry);
    if (st != kOk) return st;
    entry->flags |= bits;
    entry->pending = 1;
    entry->changedHere = 1;
    return Changes().HoldChangeNoticeCount != 0 ? kOk : UpdateTimeStamps();
}

// Takes any device name and reduces it to its module first, because stamp entries are kept per
// module.
Status SignalByDeviceName(const char* name, std::uint32_t bits) {
    char module[kDeviceNameSize] = {};
    Status st = ModuleOfName(name, module);
    if (st != kOk) return st;
    return Signal(module, bits);
}

// Carries a signal in the module's label: false when the label cannot be read or written.
bool WriteLabelStamps(const StampEntry& entry, std::int32_t now) {
    ModuleLabel label;
    std::uint32_t state = 0;
    // The label is read, altered and written back whole, so its other fields survive. A LUN
    // addition moves both times, a plain configuration change only the first.
    if (GetModuleLabel(entry.name, 0, &label, &state) != kOk) return false;
    if (entry.flags & (kChangeConfig | kChangeLunAdded))
        label.configChangeTime = static_cast<std::uint32_t>(now);
    if (entry.flags & kChangeLunAdded) label.lunAddTime = static_cast<std::uint32_t>(now);
    return SetModuleLabel(entry.name, &label) == kOk;
}

bool FileExists(const char* path) {
    // Any failure of the call counts as absent; the exclusive create in StartUnitRegistration
    // gives the final answer.
    struct stat sb {};
    return os::Stat(path, &sb) == 0;
}

bool ControllerHasUnregisteredLuns(const std::string& controller) {
    // A question that fails counts as no LUNs found.
    std::uint32_t mask = 0, found = 0;
    return LookForUnregisteredLuns(controller.c_str(), &mask, &found) == kOk && found != 0;
}

}  // namespace

ChangesState& Changes() {
    static ChangesState state;
    return state;
}

void ResetChangesState() {
    ChangesState& s = Changes();
    // Closed before the state is overwritten, since the fresh state holds -1 and the descriptor
    // would be lost.
    if (s.TimeStampFile >= 0) os::Close(s.TimeStampFile);
    s = ChangesState{};
}

// Returned pointers stay valid while other entries are added, as list nodes do not move.
// UpdateTimeStamps removes entries of deleted modules, so no pointer may be kept across it.
Status LookForStampEntry(const char* name, StampEntry** entry) {
    ChangesState& s = Changes();
    for (auto& e : s.StampListHead) {
        if (SameDeviceName(e.name, name)) {
            *entry = &e;
            return kOk;
        }
    }
    try {
        s.StampListHead.emplace_front();
    } catch (const std::bad_alloc&) {
        return kNoMemory;
    }
    CopyField(s.StampListHead.front().name, std::string_view(name, strnlen(name, 32)));
    *entry = &s.StampListHead.front();
    return kOk;
}

Status UpdateTimeStamps() {
    ChangesState& s = Changes();
    // Held over the whole pass, so that records of several modules go out under one lock.
    RingLock lock(s.TimeStampFile, F_WRLCK);
    const auto now = static_cast<std::int32_t>(os::Time());
    for (auto& entry : s.StampListHead) {
        if (entry.pending != 1) continue;
        // Cleared before the writing, so an entry is tried once per signal whatever the outcome.
        entry.pending = 0;
        bool labelFailed = false;
        if (entry.flags & (kChangeConfig | kChangeLunAdded | kChangeName))
            labelFailed = !WriteLabelStamps(entry, now);
        // Flags 3 (configuration and LUN added) need no record when the label took them. Flags 5
        // (configuration and name) go to both places, and 8 or 16 only to the ring. A failed label
        // write sends any of the label's changes here instead.
        if (s.TimeStampFile >= 0 &&
            ((entry.flags & (kChangeName | kChangeDeleted | kChangeAdded)) || labelFailed)) {
            std::uint8_t record[kTimeStampRecordSize];
            EncodeRecord(entry, now, record);
            // The cursor advances only after a complete write. Having passed its own record, this
            // process does not start its next look there; changedHere tells it of its own changes.
            if (os::Seek(s.TimeStampFile, s.CurSeekLocation, SEEK_SET) >= 0 &&
                os::Write(s.TimeStampFile, record, sizeof record) ==
                    static_cast<ssize_t>(sizeof record))
                s.CurSeekLocation = NextPosition(s.CurSeekLocation);
        }
    }
    // Entries of deleted modules go; the others start afresh.
    s.StampListHead.remove_if([](const StampEntry& e) { return (e.flags & kChangeDeleted) != 0; });
    for (auto& entry : s.StampListHead) entry.flags = 0;
    return kOk;
}

Status ConfigChangeOnModule(const char* name) { return SignalByDeviceName(name, kChangeConfig); }

// Sets both bits so that readers which only test for configuration changes react as well.
Status SignalLunAddition(const char* name) {
    return SignalByDeviceName(name, kChangeConfig | kChangeLunAdded);
}

Status SignalModuleNameChange(const char* module) { return Signal(module, kChangeConfig | kChangeName); }

// Uses the name as given, without resolving it through ModuleOfName.
Status SignalModuleDeletion(const char* module) { return Signal(module, kChangeDeleted); }

Status SignalModuleAddition(const char* name) { return SignalByDeviceName(name, kChangeAdded); }

Status ConfigChange() {
    ArrayListEntry* list = nullptr;
    std::uint16_t count = 0;
    Status st = ModuleList(&list, 0, &count);
    if (st != kOk) return st;
    // Marks every module first and writes once afterwards. If an entry cannot be made, those
    // already marked stay pending for the next write.
    for (std::uint16_t i = 0; i < count; ++i) {
        StampEntry* entry = nullptr;
        st = LookForStampEntry(list[i].name, &entry);
        if (st != kOk) return st;
        entry->flags |= kChangeConfig;
        entry->pending = 1;
        entry->changedHere = 1;
    }
    return Changes().HoldChangeNoticeCount != 0 ? kOk : UpdateTimeStamps();
}

// Holds nest: each one needs its own ReleaseChangeNotice before anything is written.
Status HoldChangeNotice() {
    ++Changes().HoldChangeNoticeCount;
    return kOk;
}

Status ReleaseChangeNotice(std::int32_t skip) {
    ChangesState& s = Changes();
    --s.HoldChangeNoticeCount;
    // With a nonzero skip the pending entries stay unwritten until some later UpdateTimeStamps.
    if (s.HoldChangeNoticeCount == 0 && skip == 0) return UpdateTimeStamps();
    return kOk;
}

// Mode 1 narrows only the label reads; this process's own changes and the ring records are still
// reported for every listed module.
Status LookForConfigChanges(ArrayListEntry* modules, std::uint16_t count, std::uint32_t* flags,
                            char (*addedNames)[32], std::uint16_t* addedCount, std::uint16_t mode,
                            const char* module) {
    if (mode == 1 && module == nullptr) return kFailure;
    ChangesState& s = Changes();
    RingLock lock(s.TimeStampFile, F_RDLCK);
    if (addedCount != nullptr) *addedCount = 0;
    for (std::uint16_t i = 0; i < count; ++i) flags[i] = 0;

    for (std::uint16_t i = 0; i < count; ++i) {
        StampEntry* entry = nullptr;
        Status st = LookForStampEntry(modules[i].name, &entry);
        if (st != kOk) return st;
        if (entry->changedHere == 1) {
            // Assigns rather than adds bits, so this loop must run before the label and ring
            // steps.
            flags[i] = kChangeConfig;
            entry->changedHere = 0;
        }
    }

    char only[kDeviceNameSize] = {};
    if (mode == 1) StripDeviceName(only, module, kStripAll);
    for (std::uint16_t i = 0; i < count; ++i) {
        if (mode == 1 && !SameDeviceName(modules[i].name, only)) continue;
        StampEntry* entry = nullptr;
        Status st = LookForStampEntry(modules[i].name, &entry);
        if (st != kOk) return st;
        ModuleLabel label;
        std::uint32_t state = 0;
        if (GetModuleLabel(modules[i].name, kLabelReadController, &label, &state) == kOk) {
            const auto lunAdd = static_cast<std::int32_t>(label.lunAddTime);
            const auto config = static_cast<std::int32_t>(label.configChangeTime);
            // Tests for difference, not for a later time: the stamp may come from another host
            // whose clock runs behind.
            if (lunAdd != entry->lunAddSeen) {
                flags[i] |= kChangeLunAdded;
                entry->lunAddSeen = lunAdd;
            }
            if (config != entry->configSeen) {
                flags[i] |= kChangeConfig;
                entry->configSeen = config;
            }
        }
        // The first look at a module always reports a change: this process knows nothing of it.
        if (entry->firstLookDone == 0) {
            flags[i] |= kChangeConfig;
            entry->firstLookDone = 1;
        }
    }

    if (s.TimeStampFile < 0) return kOk;
    os::Seek(s.TimeStampFile, s.CurSeekLocation, SEEK_SET);
    // Bounded to one turn of the ring, so the loop ends even if every record looks new.
    for (std::size_t n = 0; n < kTimeStampRecords; ++n) {
        std::uint8_t bytes[kTimeStampRecordSize];
        const ssize_t got = os::Read(s.TimeStampFile, bytes, sizeof bytes);
        const RingRecord record = got == static_cast<ssize_t>(sizeof bytes) ? DecodeRecord(bytes)
                                                                            : RingRecord{};
        // A short read is the end of a ring not yet filled; a time before the last one seen is a
        // leftover of the previous turn. With times 900 to 940 in slots 0 to 4 and 600 in slot 5,
        // reading stops with the cursor at 5 * 40 = 200. Equal times are accepted, since several
        // changes can fall in one second.
        if (got != static_cast<ssize_t>(sizeof bytes) || record.time < s.LastTimeStamp) {
            os::Seek(s.TimeStampFile, s.CurSeekLocation, SEEK_SET);
            break;
        }
        s.LastTimeStamp = record.time;
        for (std::uint16_t i = 0; i < count; ++i) {
            if (SameDeviceName(modules[i].name, record.name)) {
                flags[i] |= record.flags;
                break;
            }
        }
        // An added module is usually not in the caller's list, so its name is handed back
        // separately.
        if ((record.flags & kChangeAdded) && addedNames != nullptr && addedCount != nullptr) {
            CopyField(addedNames[*addedCount], record.name);
            ++*addedCount;
        }
        s.CurSeekLocation = NextPosition(s.CurSeekLocation);
        if (s.CurSeekLocation == 0) os::Seek(s.TimeStampFile, 0, SEEK_SET);
    }
    return kOk;
}

Status InitConfigStamp() {
    ArrayListEntry* list = nullptr;
    std::uint16_t count = 0;
    Status st = ModuleList(&list, 0, &count);
    if (st != kOk) return st;
    char path[1024] = {};
    std::uint16_t len = 0;
    st = ExpandPath(kParamTimestampDirPath, "timestamps", path, sizeof path, &len);
    // The expansion status is combined with a base code, so callers can tell a path problem from
    // other failures.
    if (st != kOk) return static_cast<Status>(kTimestampPathBase | st);
    ChangesState& s = Changes();
    if (s.TimeStampFile >= 0) os::Close(s.TimeStampFile);
    s.TimeStampFile = os::Open(path, O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (s.TimeStampFile < 0) return kTimestampFileError;
    // Priming: every module is looked at once and the ring is read past what it holds.
    std::vector<std::uint32_t> flags(count);
    // The flags are thrown away; only the updated entries, cursor and last time matter.
    LookForConfigChanges(list, count, flags.data(), nullptr, nullptr, 0, nullptr);
    return kOk;
}

// Asking consumes the changes: a following LookForConfigChanges does not report them again.
Status ConfigChangeOccurred(std::uint32_t* changed) {
    *changed = 0;
    ArrayListEntry* list = nullptr;
    std::uint16_t count = 0;
    Status st = ModuleList(&list, 0, &count);
    if (st != kOk) return st;
    std::vector<std::uint32_t> flags(count);
    std::vector<char[32]> added(kAddedNamesRoom);
    std::uint16_t addedCount = 0;
    st = LookForConfigChanges(list, count, flags.data(), added.data(), &addedCount, 2, nullptr);
    if (st != kOk) return st;
    // The top four bits of a flag word do not count as a change.
    for (std::uint32_t f : flags)
        if (f & 0x0FFFFFFF) *changed = 1;
    if (addedCount > 0) *changed = 1;
    return kOk;
}

int CheckForUnregisteredLUNs(ArrayListEntry* modules, const std::uint32_t* flags,
                             std::uint16_t count) {
    int result = 0;
    for (std::uint16_t i = 0; i < count; ++i) {
        if (!(flags[i] & kChangeLunAdded)) continue;
        // Dropped before the controllers are asked, so the search does not rely on results cached
        // before the LUNs were added.
        InvalidateCache(modules[i].name);
        const std::string module = modules[i].name;
        if (ControllerHasUnregisteredLuns(module + ".a")) result = 1;
        if (ControllerHasUnregisteredLuns(module + ".b")) result = 1;
    }
    return result;
}

// Returns at once when no flagged module has LUNs to register. Otherwise the lock file lets one
// process register while the others wait, up to 150 * 2 = 300 seconds per round of waiting.
Status StartUnitRegistration(ArrayListEntry* modules, const std::uint32_t* flags,
                             std::uint16_t count) {
    if (!CheckForUnregisteredLUNs(modules, flags, count)) return kOk;
    for (;;) {
        for (int polls = 0; FileExists(kRegisterLock); ++polls) {
            if (polls == kRegistrationPolls) return kFailure;
            os::Sleep(2);
        }
        // Another process may have registered them while this one waited.
        if (!CheckForUnregisteredLUNs(modules, flags, count)) return kOk;
        // O_EXCL makes creation the deciding step: of several processes that saw no file, one
        // succeeds and the rest get EEXIST and wait again.
        int fd = os::Open(kRegisterLock, O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd >= 0) {
            os::Close(fd);
            break;
        }
        if (errno != EEXIST) return kFailure;
    }
    Status st = RegisterNewUnit(nullptr);
    // The lock file is removed even after a failed registration, whose status then takes
    // precedence over that of the removal.
    if (os::Unlink(kRegisterLock) != 0 && st == kOk) st = kFailure;
    return st;
}

// Refreshes modules one by one while the set of modules is unchanged; a deletion or addition
// rebuilds the whole list, and flags is rearranged to match it.
Status SynchronizeCacheAndModuleLists(ArrayListEntry** modules, std::uint16_t* count,
                                      std::uint32_t* flags, const char* current,
                                      std::uint32_t* currentAffected, char (*addedNames)[32],
                                      std::uint16_t addedCount) {
    *currentAffected = 0;
    bool deleted = false;
    for (std::uint16_t i = 0; i < *count; ++i) {
        if (!(flags[i] & kChangeDeleted)) continue;
        if (current != nullptr && SameDeviceName(current, (*modules)[i].name)) *currentAffected = 1;
        deleted = true;
    }
    // The status is not used: the lists are brought up to date even when registration fails or
    // times out.
    StartUnitRegistration(*modules, flags, *count);

    if (!deleted && addedCount == 0) {
        for (std::uint16_t i = 0; i < *count; ++i) {
            if (!(flags[i] & (kChangeConfig | kChangeName))) continue;
            ArrayListEntry& m = (*modules)[i];
            if (current != nullptr && SameDeviceName(current, m.name)) *currentAffected = 1;
            // The name is copied because the update can change it in place; comparing old and new
            // afterwards reveals a rename.
            char before[kDeviceNameSize];
            CopyField(before, std::string_view(m.name, strnlen(m.name, 32)));
            InvalidateCache(before);
            UpdateModuleList(before, nullptr);
            if (!SameDeviceName(before, m.name)) flags[i] |= kChangeName;
        }
        return kOk;
    }

    InvalidateCache(nullptr);
    struct OldModule {
        std::string name;
        std::uint32_t flags;
    };
    std::vector<OldModule> old;
    // Names and flags are copied out because the rebuild replaces the list and flags is rewritten
    // by new position. If the second of three modules was deleted, the third one's flags move from
    // index 2 to index 1.
    for (std::uint16_t i = 0; i < *count; ++i) old.push_back({(*modules)[i].name, flags[i]});
    Status st = ModuleList(modules, 1, count);
    if (st != kOk) return st;
    const std::uint16_t room = Registry().TableSize;
    // Bounded by the table size, which is the room callers must provide in flags.
    for (std::uint16_t i = 0; i < *count && i < room; ++i) {
        const char* name = (*modules)[i].name;
        flags[i] = 0;
        for (const auto& o : old)
            if (SameDeviceName(o.name.c_str(), name)) flags[i] = o.flags;
        // A newly added module gets the configuration flag alone, replacing anything carried over
        // under the same name.
        for (std::uint16_t a = 0; a < addedCount; ++a)
            if (SameDeviceName(addedNames[a], name)) flags[i] = kChangeConfig;
    }
    return kOk;
}
