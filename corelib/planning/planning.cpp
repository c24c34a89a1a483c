/*
 * Works out which drive groups could be formed from a module's drives, whether a drive list suits
 * its RAID level, and how many more LUNs a module can take. GroupingOptions runs the first job: it
 * gathers candidate drives into the shared Planning() state, fills the caller's table one RAID
 * level at a time, then rearranges RAID 3 and 5 rows and counts the options. Its helpers read
 * Drives and DrivesInGroup from that state instead of taking them as arguments, so
 * GetDrivesAvailable has to run before them. T7_ValidDrives and NbrOfLunsCreatable do not use the
 * state and stand on their own.
 */
#include "corelib/planning/planning.h"

#include "corelib/base/devnames.h"
#include "corelib/capabilities.h"
#include "corelib/info/groups.h"
#include "corelib/lunlock.h"
#include "corelib/modelswitch.h"
#include "corelib/registry.h"
#include "corelib/virtunits.h"
#include "solLib/naming.h"

#include <algorithm>
#include <iterator>
#include <string>

// Constructed on the first call and shared by the whole process; each planning run overwrites the
// candidates the previous one left.
PlanningState& Planning() {
    static PlanningState state;
    return state;
}

void ResetPlanningState() {
    PlanningState& s = Planning();
    ClearComponentRecord(&s.DrivesInGroup);
    std::fill_n(s.Drives, kDriveSetWords, std::uint16_t{0});
}

namespace {

constexpr std::uint16_t kEndOfDriveOrder = 255;
// New groups are planned on channels 1 to 6 only.
constexpr unsigned kLastPlannedChannel = 6;

// A set has one word per SCSI id with the channel as bit number, so channel 3 at id 1 is bit 3 of
// set[1].
bool HasDrive(const std::uint16_t* set, unsigned channel, unsigned id) {
    return (set[id] >> channel) & 1u;
}

// The level doubles as the column index of the options table, so this test also keeps the index
// within its six columns.
bool IsPlannedLevel(std::uint16_t level) {
    return level == 0 || level == 1 || level == 3 || level == 5;
}

Status ModuleCharacteristics(const char* module, Characteristics* c) {
    return CallFamilySlot(module, &RaidSwitchRow::characteristics, module, c);
}

// Usable megabytes of a group of n drives of `kb` usable kilobytes each at a RAID level. Worked
// out in 64 bits (drives of a few hundred gigabytes overflow 32 bits at 20 drives) and held in the
// option's 32-bit field.
std::uint32_t OptionCapacityMB(std::uint16_t level, std::uint32_t kb, std::uint16_t n) {
    std::uint64_t mb = 0;
    switch (level) {
        case 0: mb = (static_cast<std::uint64_t>(kb) * n) >> 10; break;
        // Each drive is halved before multiplying: four drives of 1,000,000 KB give 500,000 * 4 >>
        // 10 = 1953 MB.
        case 1: mb = (static_cast<std::uint64_t>(kb >> 1) * n) >> 10; break;
        // One drive's worth goes to parity: four drives of 1,000,000 KB give 3,000,000 >> 10 =
        // 2929 MB. n must be at least 1.
        default: mb = (static_cast<std::uint64_t>(kb) * (n - 1u)) >> 10; break;
    }
    // A result too large for the field is held at its maximum instead of wrapping to a small
    // capacity.
    return static_cast<std::uint32_t>(std::min<std::uint64_t>(mb, 0xFFFFFFFFu));
}

}  // namespace

// Drives is emptied once and then accumulates over both groups, while DrivesInGroup ends up
// holding the group read last. CheckDriveOptions falls back on that record for a drive size.
void GetDrivesAvailable(const char* module, std::uint16_t a, std::uint16_t b) {
    PlanningState& s = Planning();
    ClearComponentRecord(&s.DrivesInGroup);
    std::fill_n(s.Drives, kDriveSetWords, std::uint16_t{0});
    // A group that cannot be read offers no drives; the other one may still.
    (void)GroupInfo(&s.DrivesInGroup, module, a, 0);
    CopyDriveData(module);
    if (b != kNoSecondGroup) {
        // Cleared again so that a failed second read cannot pass off the first group's drives as
        // the second's.
        ClearComponentRecord(&s.DrivesInGroup);
        (void)GroupInfo(&s.DrivesInGroup, module, b, 0);
        CopyDriveData(module);
    }
}

void CopyDriveData(const char* module) {
    PlanningState& s = Planning();
    // The union comes before the filter below, so on a second call the drives kept from the first
    // group are filtered again too.
    for (std::size_t w = 0; w < kDriveSetWords; ++w) s.Drives[w] |= s.DrivesInGroup.contains.drives[w];
    Characteristics c;
    if (ModuleCharacteristics(module, &c) != kOk || c.unrestrictedDriveChoice == 1) return;
    std::uint16_t candidates[kDriveSetWords] = {};
    if (GetDriveList(module, candidates, kDrivesCandidates, nullptr) != kOk) return;
    // Drives of 0x3E at one id with candidates of 0x0E leave 0x0E, channels 1 to 3.
    for (std::size_t w = 0; w < kDriveSetWords; ++w) s.Drives[w] &= candidates[w];
}

// Searches afresh from SCSI id 0 for each drive count, so a larger option contains the drives of
// the smaller ones. Bits are OR-ed into the caller's table, which must therefore be zeroed
// beforehand.
void CheckDriveOptions(const char* module, GroupingOptionRow* options, std::uint16_t level) {
    if (!IsPlannedLevel(level)) return;
    const PlanningState& s = Planning();
    const std::uint16_t first = level == 0 ? 1 : level == 1 ? 2 : 3;
    const std::uint16_t step = level == 1 ? 2 : 1;
    const std::uint16_t last = level == 1 ? 30 : 20;
    for (std::uint16_t n = first; n <= last; n = static_cast<std::uint16_t>(n + step)) {
        GroupingOption& option = options[n][level];
        std::uint16_t taken = 0;
        for (unsigned id = 0; id < 16 && taken < n; ++id)
            for (unsigned channel = 0; channel <= kLastPlannedChannel && taken < n; ++channel)
                if (HasDrive(s.Drives, channel, id)) {
                    // With channels 1, 2, 4 and 5 filled at id 0 and channel 1 at id 1, five
                    // drives give word 0 = 0x36 and word 1 = 0x02.
                    option.drives[id] = static_cast<std::uint16_t>(option.drives[id] | (1u << channel));
                    ++taken;
                }
        // Too few drives: the option keeps the drives found but is none.
        if (taken < n) continue;
        std::uint16_t count = 0;
        std::uint32_t kb = 0, total = 0, sum = 0;
        if (EstimateFreeCapacity(module, option.drives, &count, &kb, &total, &sum) != kOk)
            kb = s.DrivesInGroup.parms.group.driveKB;
        option.capacityMB = OptionCapacityMB(level, kb, n);
    }
}

void FitDrivesInRank(std::uint16_t n, GroupingOptionRow* options, std::uint16_t level) {
    if ((level != 3 && level != 5) || n == 0 || n >= kOptionRows) return;
    GroupingOption& option = options[n][level];
    // Rows that found too few drives have capacity 0 and keep their partial set.
    if (option.capacityMB == 0) return;
    const PlanningState& s = Planning();
    // A rank reaching past the planned channels would bring in drives no option may take.
    for (unsigned id = 0; id < 16; ++id) {
        for (unsigned start = 1; start <= 3; ++start) {
            // Four drives may start on channel 1, 2 or 3, five on 1 or 2, six on 1 alone. Larger
            // counts fail here, which also keeps the shift below in range.
            if (start + n - 1 > kLastPlannedChannel) continue;
            // n = 4 from channel 2 gives 0x0F << 2 = 0x3C, channels 2 to 5.
            const auto window = static_cast<std::uint16_t>(((1u << n) - 1) << start);
            if ((s.Drives[id] & window) != window) continue;
            // The first choice may span several ids, so all words are emptied before the rank is
            // stored.
            std::fill_n(option.drives, kDriveSetWords, std::uint16_t{0});
            option.drives[id] = window;
            return;
        }
    }
}

Status GroupingOptions(const char* module, std::uint16_t a, std::uint16_t b,
                       std::uint16_t* optionCount, std::uint16_t* maxDrives,
                       GroupingOptionRow* options) {
    GetDrivesAvailable(module, a, b);
    for (std::size_t n = 0; n < kOptionRows; ++n)
        for (std::size_t level = 0; level < kOptionColumns; ++level) options[n][level] = GroupingOption{};
    // Has to precede the rank fit, which skips options whose capacity is still 0.
    for (std::uint16_t level : {0, 1, 3, 5}) CheckDriveOptions(module, options, level);
    for (std::uint16_t n = 3; n <= 6; ++n) {
        FitDrivesInRank(n, options, 3);
        FitDrivesInRank(n, options, 5);
    }
    *optionCount = 0;
    *maxDrives = 0;
    // Rows are visited in ascending order, so the last hit leaves the largest count in maxDrives.
    // Ten free drives give 10 + 5 + 8 + 8 = 31 options.
    for (std::uint16_t n = 0; n < kOptionRows; ++n)
        for (std::size_t level = 0; level < kOptionColumns; ++level)
            if (options[n][level].capacityMB != 0) {
                ++*optionCount;
                *maxDrives = n;
            }
    return kOk;
}

Status T7_ValidDrives(const char*, LunDefinition* definition, std::uint32_t* flag,
                      std::uint16_t* reason) {
    *flag = 1;
    const std::uint16_t* order = definition->driveOrder;
    // A list without its end mark ends with the field.
    const std::size_t n = static_cast<std::size_t>(
        std::find(order, order + std::size(definition->driveOrder), kEndOfDriveOrder) - order);
    // The low four bits of a location are its channel: 17 and 33 both lie on channel 1.
    auto channel = [order](std::size_t i) { return order[i] % 16; };
    switch (definition->raidLevel) {
        case 0:
            *flag = 0;
            return 1;
        case 3:
        case 5:
            if (n < 3 || n > 20) {
                *reason = kValidDrivesCount;
                return 0;
            }
            for (std::size_t i = 0; i < n; ++i)
                for (std::size_t j = i + 1; j < n; ++j)
                    if (channel(i) == channel(j)) {
                        *flag = 0;
                        *reason = kValidDrivesChannel;
                        return 0;
                    }
            return 1;
        case 1:
            // Parity is tested before the range, so 31 drives are reported as odd, while an empty
            // list is even and fails on its count.
            if (n % 2 != 0) {
                *reason = kValidDrivesOddMirror;
                return 0;
            }
            if (n < 2 || n > 30) {
                *reason = kValidDrivesCount;
                return 0;
            }
            // Neighbouring entries form the mirror pairs: channels 1, 2, 1, 2 pass, since sharing
            // between pairs is allowed, but 1, 2, 3, 3 fail on the second pair.
            for (std::size_t k = 0; k + 1 < n; k += 2)
                if (channel(k) == channel(k + 1)) {
                    *flag = 0;
                    *reason = kValidDrivesChannel;
                    return 0;
                }
            return 1;
        default:
            return 1;
    }
}

std::uint16_t NbrOfLunsCreatable(const char* module, std::uint16_t* reason) {
    ArrayListEntry* modules = nullptr;
    std::uint16_t count = 0;
    const ArrayListEntry* entry = nullptr;
    if (ModuleList(&modules, 1, &count) == kOk)
        for (std::uint16_t i = 0; i < count && entry == nullptr; ++i)
            if (SameDeviceName(modules[i].name, module)) entry = &modules[i];
    if (entry == nullptr) {
        *reason = kCreatableNoAnswer;
        return 0;
    }
    // Copied out because entry points into the registry's own table, which another rebuild
    // empties.
    const std::uint32_t mask = entry->lunMask;

    // A LUN number is taken when the module has it, this process is creating it, or another
    // process holds it locked for creation under either controller. A lock query on a LUN this
    // process holds fails (kLunLockHeld): the number is in use here and nothing can be promised
    // for it. A module without one of its controllers has no lock under that controller
    // (kNoSuchEntity).
    const std::string a = std::string(module) + ".a", b = std::string(module) + ".b";
    // Returns whether the question was answered; the lock itself comes back in `locked`, and just
    // an exclusive one counts.
    auto lockedElsewhere = [](const std::string& controller, std::uint16_t lun, bool* locked) {
        std::uint32_t kind = kLunLockNone;
        const Status st = IsLunLocked(controller.c_str(), lun, &kind);
        *locked = st == kOk && kind == static_cast<std::uint32_t>(kLunLockExclusive);
        return st == kOk || st == kNoSuchEntity;
    };
    std::uint16_t used = 0;
    for (std::uint16_t lun = 0; lun < 32; ++lun) {
        bool taken = ((mask >> lun) & 1u) != 0;
        std::uint32_t state = 0;
        if (!taken)
            taken = GetVirtualUnitState(module, lun, &state) == kOk && state == kUnitBeingCreated;
        if (!taken && (!lockedElsewhere(a, lun, &taken) ||
                       (!taken && !lockedElsewhere(b, lun, &taken)))) {
            *reason = kCreatableNoAnswer;
            return 0;
        }
        if (taken) ++used;
    }

    Characteristics c;
    if (ModuleCharacteristics(module, &c) != kOk) {
        *reason = kCreatableNoAnswer;
        return 0;
    }
    // Tested before subtracting, as the unsigned difference would otherwise wrap.
    if (used >= c.maxLuns) {
        *reason = kCreatableLunLimit;
        return 0;
    }
    const auto free = static_cast<std::uint16_t>(c.maxLuns - used);
    const std::uint16_t allowed = RegistrationAllowed(module);
    if (allowed == 0) {
        *reason = kCreatableNoRegister;
        return 0;
    }
    // With a limit of 32 and six LUNs used, 26 are free; a host with room for 14 brings the answer
    // down to 14.
    return std::min(free, allowed);
}
