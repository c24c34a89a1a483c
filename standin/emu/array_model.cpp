/*
 * Completes the model of the emulated array, looks things up in it and moves its timed states
 * along a host's clock. CompleteArrayModel makes the defaults first, then runs the checks that
 * rely on them, and stops at the first failure. Nothing here runs in the background: an Advance
 * function is handed `now`, asks TimedStateRuns whether a state is over, and if so writes the
 * result and clears the timer. Stored states are therefore only as fresh as the last Advance call.
 * A group's modification goes from StartModification through AdvanceModifications to
 * FinishModification, carrying in itself what the group will become.
 */
#include "standin/emu/array_model.h"

#include <algorithm>

#include <cstdio>
#include <cstring>

namespace standin {
namespace {

// A stable number from the array's name, so each array's controllers get their own identifiers.
std::uint32_t NameHash(const std::string& name) {
    // FNV-1a over the name's bytes; the unsigned wraparound is part of the hash. Changing it would
    // change the identifiers and drive serial numbers made by default for an array of the same
    // name.
    std::uint32_t h = 2166136261u;
    for (unsigned char c : name) h = (h ^ c) * 16777619u;
    return h;
}

// Control characters and bytes from 0x7F up are refused as well, which the caller's error text
// does not spell out.
bool ValidControllerId(const std::string& id) {
    if (id.empty() || id.size() > 16) return false;
    for (unsigned char c : id)
        if (c <= ' ' || c >= 0x7F || c == '.' || c == ':' || c == '%') return false;
    return true;
}

// Only the space separates words, so a tab would stay inside one. Text that is empty or all blanks
// gives an empty word, which can't equal a valid identifier.
std::string FirstWord(const std::string& text) {
    size_t start = text.find_first_not_of(' ');
    if (start == std::string::npos) return "";
    size_t end = text.find(' ', start);
    return text.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

}  // namespace

// The pointer leads into the vector itself, so adding or removing drives may invalidate it. The
// same holds for the other Find functions and their vectors.
const DriveModel* ArrayModel::FindDrive(DriveLocation where) const {
    for (const auto& d : drives)
        if (d.where == where) return &d;
    return nullptr;
}

const SpareModel* ArrayModel::FindSpare(DriveLocation where) const {
    for (const auto& s : spares)
        if (s.where == where) return &s;
    return nullptr;
}

const GroupModel* ArrayModel::FindGroup(int number) const {
    for (const auto& g : groups)
        if (g.number == number) return &g;
    return nullptr;
}

GroupModel* ArrayModel::FindGroup(int number) {
    for (auto& g : groups)
        if (g.number == number) return &g;
    return nullptr;
}

std::array<std::uint8_t, kSenseBytes> MakeSense(std::uint8_t key, std::uint8_t asc,
                                                std::uint8_t ascq) {
    std::array<std::uint8_t, kSenseBytes> sense{};
    sense[0] = 0x70;  // current error, fixed format
    sense[2] = key;
    // Additional sense length: the number of bytes after byte 7, here 160 - 8 = 152.
    sense[7] = static_cast<std::uint8_t>(kSenseBytes - 8);
    sense[12] = asc;
    sense[13] = ascq;
    return sense;
}

// Sense bytes that were given win over key, ASC and ASCQ; a list shorter than the buffer leaves
// the rest zero.
std::array<std::uint8_t, kSenseBytes> FaultSense(const FaultModel& fault) {
    if (fault.sense.empty()) return MakeSense(fault.key, fault.asc, fault.ascq);
    std::array<std::uint8_t, kSenseBytes> sense{};
    std::memcpy(sense.data(), fault.sense.data(), fault.sense.size());
    return sense;
}

std::vector<std::uint8_t> DefaultNvsram() {
    std::vector<std::uint8_t> image(kNvsramBytes, 0);
    image[43] = 0x02;
    return image;
}

// Looks only at the group's present drive list. A drive that an expansion is adding is not found
// until FinishModification has replaced that list.
const GroupModel* ArrayModel::GroupOfDrive(DriveLocation where) const {
    for (const auto& g : groups)
        if (std::find(g.drives.begin(), g.drives.end(), where) != g.drives.end()) return &g;
    return nullptr;
}

// Defaults are written straight into `m`, so after a failure the model may be partly filled in.
bool CompleteArrayModel(ArrayModel& m, const std::string& arrayName,
                        const GivenControllerSettings& given, std::string* error) {
    auto fail = [&](const std::string& why) {
        if (error) *error = why;
        return false;
    };
    const bool both = m.controllers[0].present && m.controllers[1].present;
    // Eight decimal digits at most, to fit the identifier: a value of 42 gives controller a
    // "1T00000042A" and controller b "1T00000042B", 11 characters of the 16 allowed.
    std::uint32_t hash = NameHash(arrayName) % 100000000u;
    for (int c = 0; c < 2; ++c) {
        ControllerModel& ctl = m.controllers[c];
        if (!ctl.present) continue;
        const char letter = static_cast<char>('a' + c);
        if (!given[c].count("id")) {
            char id[17];
            std::snprintf(id, sizeof id, "1T%08u%c", hash, 'A' + c);
            ctl.id = id;
        }
        // Must follow the identifier's default, since the serial number copies it and is checked
        // against it below. A given serial number without a given identifier passes only if it
        // begins with the generated one.
        if (!given[c].count("serial")) ctl.serial = ctl.id;
        if (!given[c].count("nvsram")) ctl.nvsram = DefaultNvsram();
        if (ctl.capability.words.size() > 10)
            return fail(std::string("controller ") + letter + ": at most ten capability words");
        // A lone controller has no partner, so unless the description says otherwise it is
        // unpaired and active.
        if (!both && !given[c].count("pair")) ctl.pairMode = 0;
        if (!both && !given[c].count("mode")) ctl.mode = 1;
        if (!ValidControllerId(ctl.id))
            return fail(std::string("controller ") + letter + ": identifier \"" + ctl.id +
                        "\" must have 1 to 16 characters and no blank, \".\", \":\" or \"%\"");
        if (FirstWord(ctl.serial) != ctl.id)
            return fail(std::string("controller ") + letter +
                        ": the serial number must begin with the identifier");
        if (ctl.specialLun >= 0 && !m.luns[ctl.specialLun].exists)
            return fail(std::string("controller ") + letter + ": special LUN " +
                        std::to_string(ctl.specialLun) + " does not exist");
    }
    if (!m.controllers[0].present && !m.controllers[1].present)
        return fail("an array needs at least one controller");
    // Generated identifiers differ in their last letter, so a clash needs at least one that was
    // given.
    if (both && m.controllers[0].id == m.controllers[1].id)
        return fail("controllers a and b have the same identifier");
    for (int n = 0; n < kArrayLuns; ++n) {
        LunModel& lun = m.luns[n];
        if (!lun.exists) continue;
        if (!m.controllers[lun.owner].present)
            return fail("lun " + std::to_string(n) + ": its owner controller does not exist");
        if (lun.group != 0) {
            bool found = false;
            for (const auto& g : m.groups) found = found || g.number == lun.group;
            if (!found)
                return fail("lun " + std::to_string(n) + ": drive group " +
                            std::to_string(lun.group) + " does not exist");
        }
    }
    // `drives` holds the locations that exist, `used` those already claimed. A location can be
    // claimed once, be it by a group, a spare or an expansion.
    std::set<std::pair<int, int>> drives, used;
    for (auto& d : m.drives) {
        if (!drives.insert({d.where.channel, d.where.id}).second)
            return fail("drive " + std::to_string(d.where.channel) + ":" +
                        std::to_string(d.where.id) + " is given twice");
        if (d.serial.empty()) {
            char serial[24];
            // With a hash of 12345678, the drive at channel 1, id 3 gets "SN56780103". Channel and
            // id keep the numbers apart within the array.
            std::snprintf(serial, sizeof serial, "SN%04u%02d%02d", hash % 10000, d.where.channel,
                          d.where.id);
            d.serial = serial;
        }
    }
    // Claims a drive for `what`. Existence is tested first, so a location that was not described
    // is reported as missing and is not claimed.
    auto useDrive = [&](DriveLocation where, const std::string& what) {
        if (!drives.count({where.channel, where.id}))
            return fail(what + ": drive " + std::to_string(where.channel) + ":" +
                        std::to_string(where.id) + " does not exist");
        if (!used.insert({where.channel, where.id}).second)
            return fail(what + ": drive " + std::to_string(where.channel) + ":" +
                        std::to_string(where.id) + " is already in use");
        return true;
    };
    std::set<int> groupNumbers;
    for (const auto& g : m.groups) {
        if (!groupNumbers.insert(g.number).second)
            return fail("group " + std::to_string(g.number) + " is given twice");
        for (const auto& where : g.drives)
            if (!useDrive(where, "group " + std::to_string(g.number))) return false;
    }
    for (const auto& spare : m.spares) {
        if (!useDrive(spare.where, "spare")) return false;
        // The replaced drive only has to exist. It is not claimed here, because it may still be
        // listed in its group, which has claimed it already.
        if (spare.inUse && !drives.count({spare.replacing.channel, spare.replacing.id}))
            return fail("spare: the drive it stands in for does not exist");
    }
    for (const auto& c : m.components)
        if (c.controller >= 0 && !m.controllers[c.controller].present)
            return fail("component: its controller does not exist");
    // Runs after all groups and spares have claimed their drives, so an expansion can't take a
    // drive that any of them holds.
    for (const auto& g : m.groups) {
        const ModificationModel& change = g.modification;
        const std::string what = "group " + std::to_string(g.number);
        if (change.kind == kModifyNone) continue;
        if (change.kind == kModifyExpansion) {
            for (const auto& where : change.drives) {
                // An expansion lists the whole group as it will be, and present members are
                // already claimed. For a group of 1:0 and 1:1 growing to 1:0, 1:1 and 1:2, only
                // 1:2 is claimed here.
                if (std::find(g.drives.begin(), g.drives.end(), where) != g.drives.end())
                    continue;
                if (!useDrive(where, what + ": expansion")) return false;
            }
        } else if (change.kind == kModifySegmentSize) {
            if (change.lun < 0 || change.lun >= kArrayLuns || !m.luns[change.lun].exists ||
                m.luns[change.lun].group != g.number)
                return fail(what + ": the segment-size change needs a LUN of the group");
        } else if (change.kind != kModifyRaidMigration) {
            return fail(what + ": unknown modification");
        }
    }
    for (const auto& d : m.drives)
        if (d.rebuildSeconds > 0 && m.GroupOfDrive(d.where) == nullptr)
            return fail("drive " + std::to_string(d.where.channel) + ":" +
                        std::to_string(d.where.id) + ": only a drive of a group is rebuilt");
    return true;
}

// The end is exclusive: started at 100 for 30 seconds, a state runs from 100 to 129 and is over at
// 130, and also at 99. With 0 seconds it doesn't run at all.
bool TimedStateRuns(std::int64_t started, std::int64_t seconds, std::int64_t now) {
    return started <= now && now < started + seconds;
}

void AdvanceRevivals(ArrayModel& m, std::int64_t now) {
    for (int c = 0; c < 2; ++c) {
        ControllerModel& ctl = m.controllers[c];
        // reviveAt is when the revive ends (0: none is pending); a controller whose revive
        // seconds are `never` stays failed, whatever a description gave.
        if (!ctl.failed || ctl.reviveAt <= 0 || ctl.reviveSeconds < 0 ||
            TimedStateRuns(ctl.reviveAt - ctl.reviveSeconds, ctl.reviveSeconds, now))
            continue;
        // Only the end of a revive is stored, so its start was worked out above: an end of 1030
        // with 30 seconds means 1000. Clearing `failed` and `reviveAt` makes this happen once. The
        // pair then becomes active/passive, with the other controller active whatever its mode
        // was.
        ctl.failed = false;
        ctl.reviveAt = 0;
        ctl.mode = 0;
        ctl.reportsAlternate = ctl.revivedReportsAlternate;
        m.controllers[m.OtherController(c)].mode = 1;
    }
}

void AdvanceRebuilds(ArrayModel& m, std::int64_t now) {
    for (auto& d : m.drives) {
        if (d.rebuildSeconds <= 0) continue;
        // 0 means not yet seen, so a described rebuild gets its full time from the first call.
        if (d.rebuildStarted == 0) d.rebuildStarted = now;
        const GroupModel* group = m.GroupOfDrive(d.where);
        const bool done = !TimedStateRuns(d.rebuildStarted, d.rebuildSeconds, now);
        // Started at 1000 for 60 seconds, the rebuild shows 45 * 100 / 60 = 75 percent at 1045.
        // While it runs, the elapsed time is below the total, so the result stays under 100.
        const int progress =
            done ? 0 : static_cast<int>((now - d.rebuildStarted) * 100 / d.rebuildSeconds);
        for (auto& lun : m.luns) {
            if (!lun.exists || group == nullptr || lun.group != group->number) continue;
            lun.state = done ? 0x00 : 0x02;
            lun.progress = progress;
        }
        // Zero seconds makes later calls skip this drive, so the rebuild stays finished even for a
        // host whose clock is behind.
        if (done) {
            d.state = 0x00;
            d.rebuildSeconds = 0;
            d.rebuildStarted = 0;
        }
    }
}

void AdvanceFormats(ArrayModel& m, std::int64_t now) {
    for (auto& lun : m.luns) {
        if (!lun.exists || lun.formatEnds == 0) continue;
        // A format stores its end, so the start is taken back from it. When this says the format
        // still runs, formatSeconds is above 0 and the division below is defined.
        if (!TimedStateRuns(lun.formatEnds - lun.formatSeconds, lun.formatSeconds, now)) {
            lun.state = kLunOptimal;
            lun.progress = 0;
            lun.formatEnds = 0;
        } else {
            const std::int64_t left = lun.formatEnds - now;
            // With 30 of 120 seconds left this gives 100 - 25 = 75. With 1 of 200 left the
            // division rounds down to 0 and would give 100, so the clamp holds a running format at
            // 99.
            lun.progress = static_cast<int>(
                std::clamp<std::int64_t>(100 - left * 100 / lun.formatSeconds, 0, 99));
        }
    }
}

// A modification whose time is up still counts until AdvanceModifications has cleared it. A group
// without LUNs passes the second test.
bool CanModifyGroup(const ArrayModel& m, const GroupModel& g) {
    if (g.modification.kind != kModifyNone) return false;
    for (const auto& lun : m.luns)
        if (lun.exists && lun.group == g.number && lun.state != kLunOptimal) return false;
    return true;
}

// An expansion's list names the whole future group, so drives that are already members match as
// well as the added ones.
bool ReservedByModification(const ArrayModel& m, DriveLocation where) {
    for (const auto& g : m.groups)
        if (g.modification.kind == kModifyExpansion &&
            std::find(g.modification.drives.begin(), g.modification.drives.end(), where) !=
                g.modification.drives.end())
            return true;
    return false;
}

int ModificationProgress(const GroupModel& g, std::int64_t now) {
    if (g.modification.kind == kModifyNone || g.modifySeconds <= 0) return 0;
    // A clock behind the start counts as no time elapsed instead of giving a negative percentage.
    const std::int64_t elapsed = std::max<std::int64_t>(0, now - g.modification.started);
    return static_cast<int>(std::min<std::int64_t>(99, elapsed * 100 / g.modifySeconds));
}

namespace {

// What the group is once its modification has ended; its LUNs are optimal again.
void FinishModification(ArrayModel& m, GroupModel& g) {
    // A reference into the group, not a copy, so g.modification may be reset only after the last
    // use of `change`.
    const ModificationModel& change = g.modification;
    switch (change.kind) {
        case kModifyExpansion: g.drives = change.drives; break;
        case kModifyRaidMigration: g.raidLevel = change.raidLevel; break;
        case kModifySegmentSize:
            // The LUN is tested again because it may have been deleted while the change ran; the
            // group survives that if it has other LUNs.
            if (change.lun >= 0 && change.lun < kArrayLuns && m.luns[change.lun].exists)
                m.luns[change.lun].segmentBlocks = change.segmentBlocks;
            break;
        default: break;
    }
    for (auto& lun : m.luns) {
        if (!lun.exists || lun.group != g.number) continue;
        if (lun.state == kLunModifying || lun.state == kLunModifying + 1) lun.state = kLunOptimal;
        lun.progress = 0;
    }
    g.modification = ModificationModel{};
}

}  // namespace

void StartModification(ArrayModel& m, GroupModel& g, ModificationModel change, std::int64_t now) {
    // Overwrites any start the caller set, so the time counts from this call.
    change.started = now;
    g.modification = std::move(change);
    for (auto& lun : m.luns) {
        if (!lun.exists || lun.group != g.number) continue;
        lun.state = kLunModifying;
        lun.progress = 0;
    }
    // Comes after the LUNs were marked, since FinishModification sets back to optimal only those
    // that read as modifying.
    if (g.modifySeconds <= 0) FinishModification(m, g);
}

void AdvanceModifications(ArrayModel& m, std::int64_t now) {
    for (auto& g : m.groups) {
        if (g.modification.kind == kModifyNone) continue;
        // A described modification runs from the first command that sees it.
        if (g.modification.started == 0) g.modification.started = now;
        if (!TimedStateRuns(g.modification.started, g.modifySeconds, now)) {
            FinishModification(m, g);
            // Going on would mark the LUNs as modifying again right after they became optimal.
            continue;
        }
        const int progress = ModificationProgress(g, now);
        for (auto& lun : m.luns)
            if (lun.exists && lun.group == g.number) {
                // Set on every pass, because a described modification did not go through
                // StartModification and its LUNs may still show another state.
                lun.state = kLunModifying;
                lun.progress = progress;
            }
    }
}

}  // namespace standin
