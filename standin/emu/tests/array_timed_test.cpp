// The emulated array's timed states (a controller's reset, a rebuild, a drive group's
// modification, a pending revive, a format) under one rule: each lasts at most its seconds on the
// clock of the host that asks, whatever clock set it, and once a command has seen it over it
// stays over for every host.
#include "standin/emu/array_firmware.h"
#include "standin/emu/array_model.h"
#include "standin/emu/description.h"
#include "standin/seam/host_clock.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <string>
#include <vector>

namespace {

using standin::ArrayModel;

enum class Timed { kReset, kRebuild, kModification, kRevive, kFormat };

const char* Name(Timed state) {
    switch (state) {
        case Timed::kReset: return "reset";
        case Timed::kRebuild: return "rebuild";
        case Timed::kModification: return "modification";
        case Timed::kRevive: return "revive";
        case Timed::kFormat: return "format";
    }
    return "?";
}

// Drive 1:0, of group 1.
standin::DriveModel& Drive10(ArrayModel& m) {
    return *std::find_if(m.drives.begin(), m.drives.end(), [](const standin::DriveModel& d) {
        return d.where == standin::DriveLocation{1, 0};
    });
}

// The default array with one timed state of controller B, drive 1:0, group 1 or LUN 0 (of group
// 1) that began at `started` (0: a described rebuild or modification that has not yet begun) and
// runs `seconds` (a revive of -1 never ends, its end described at `started`).
ArrayModel WithTimedState(Timed state, std::int64_t started, int seconds) {
    ArrayModel m;
    std::string error;
    EXPECT_TRUE(standin::ParseArrayDescription(standin::DefaultArrayDescription(), "timed", m,
                                               &error))
        << error;
    auto& ctl = m.controllers[1];
    auto& lun = m.luns[0];
    auto& group = *m.FindGroup(1);
    auto& drive = Drive10(m);
    switch (state) {
        case Timed::kReset:
            ctl.resetSeconds = seconds;
            ctl.resetUntil = started + seconds;
            break;
        case Timed::kRebuild:
            // A drive without rebuild seconds is rebuilt by nothing.
            drive.state = seconds > 0 ? 0x04 : 0x00;
            drive.rebuildSeconds = seconds;
            drive.rebuildStarted = started;
            break;
        case Timed::kModification:
            group.modifySeconds = seconds;
            group.modification.kind = standin::kModifyRaidMigration;
            group.modification.raidLevel = 0;
            group.modification.started = started;
            lun.state = m.luns[1].state = standin::kLunModifying;
            break;
        case Timed::kRevive:
            ctl.failed = true;
            ctl.reviveSeconds = seconds;
            ctl.reviveAt = started + std::max(seconds, 0);
            break;
        case Timed::kFormat:
            lun.state = standin::kLunFormatting;
            lun.formatSeconds = seconds;
            lun.formatEnds = started + seconds;
            break;
    }
    return m;
}

// What one command at `now` does to the array's timed states.
void Advance(ArrayModel& m, std::int64_t now) {
    standin::AdvanceRebuilds(m, now);
    standin::AdvanceFormats(m, now);
    standin::AdvanceModifications(m, now);
    standin::AdvanceRevivals(m, now);
    standin::AdvanceResets(m, now);
}

// Whether the state still runs at `now`, as a command sees it; the progress its LUNs show in
// `progress` (-1 for a state of a controller).
bool Runs(Timed state, ArrayModel& m, std::int64_t now, int& progress) {
    const auto& lun = m.luns[0];
    const auto& drive = Drive10(m);
    progress = -1;
    switch (state) {
        case Timed::kReset: return standin::Resetting(m.controllers[1], now);
        case Timed::kRevive: return m.controllers[1].failed;
        case Timed::kRebuild:
            progress = lun.progress;
            EXPECT_EQ(drive.rebuildSeconds != 0, lun.state == 0x02);
            EXPECT_EQ(drive.state, drive.rebuildSeconds != 0 ? 0x04 : 0x00);
            return drive.rebuildSeconds != 0;
        case Timed::kModification:
            progress = lun.progress;
            EXPECT_EQ(m.FindGroup(1)->modification.kind != standin::kModifyNone,
                      lun.state == standin::kLunModifying);
            EXPECT_EQ(m.FindGroup(1)->raidLevel,
                      m.FindGroup(1)->modification.kind != standin::kModifyNone ? 5 : 0);
            return m.FindGroup(1)->modification.kind != standin::kModifyNone;
        case Timed::kFormat:
            progress = lun.progress;
            EXPECT_EQ(lun.formatEnds != 0, lun.state == standin::kLunFormatting);
            return lun.formatEnds != 0;
    }
    return false;
}

// The latest time a host's clock file holds, the latest a process's clock shows, and a real time
// the clock starts again from once sleeps carried it past the first.
constexpr std::int64_t kFileLimit = standin_clock::kLatestClockFileTime;
constexpr std::int64_t kLimit = standin_clock::kLatestProcessTime;
constexpr std::int64_t kReal = 1'797'558'175;

// One command's clock and what it finds: the progress of a running state, or kOver.
struct Ask {
    std::int64_t now;
    int progress;
};
constexpr int kOver = -1;

// Asks the array one after another, as successive commands of hosts whose clocks differ do.
void ExpectAsks(Timed state, ArrayModel& m, const std::vector<Ask>& asks) {
    for (const Ask& ask : asks) {
        SCOPED_TRACE("asked at " + std::to_string(ask.now));
        Advance(m, ask.now);
        int progress = 0;
        EXPECT_EQ(Runs(state, m, ask.now, progress), ask.progress != kOver);
        if (progress >= 0 && ask.progress != kOver) {
            EXPECT_EQ(progress, ask.progress);
        }
    }
}

constexpr Timed kStates[] = {Timed::kReset, Timed::kRebuild, Timed::kModification,
                             Timed::kRevive, Timed::kFormat};

TEST(ArrayTimedStateTest, EachLastsAtMostItsSecondsOnTheAskersClock) {
    constexpr std::int64_t kFarAhead = 0x7FFF'FFFF'FFFF;
    constexpr std::int64_t kLong = std::int64_t{1} << 40;
    struct Case {
        const char* name;
        std::int64_t started;  // on the clock of the host that set it
        int seconds;
        std::vector<Ask> asks;
    };
    const Case cases[] = {
        // Once seen over, it stays over for every host, also on a clock where it would still run.
        {"begun 20 s below the file's limit; the clock starts again from the real time",
         kFileLimit - 20,
         100,
         {{kFileLimit - 20, 0}, {kFileLimit + 79, 99}, {kReal, kOver}, {kFileLimit + 50, kOver}}},
        {"halfway at the process's limit; then the real time",
         kLimit - 30,
         60,
         {{kLimit, 50}, {kReal, kOver}, {kLimit, kOver}}},
        {"begun at the process's limit, first asked on the real time", kLimit, 60, {{kReal, kOver}}},
        {"begun on a host 3600 s ahead of the asker",
         kReal + 3600,
         120,
         {{kReal, kOver}, {kReal + 3600, kOver}}},
        {"begun one second ahead of the asker", kFileLimit - 20, 100, {{kFileLimit - 21, kOver}}},
        {"its end as far ahead as a description gives",
         kFarAhead - 1'000'000,
         1'000'000,
         {{kFileLimit, kOver}}},
        // Over at exactly its start plus its seconds, not a second later.
        {"asked at its last second, then at its end", kReal, 100,
         {{kReal + 99, 99}, {kReal + 100, kOver}}},
        {"first asked at its end", kReal, 100, {{kReal + 100, kOver}}},
        {"one second long", kReal, 1, {{kReal, 0}, {kReal + 1, kOver}}},
        {"a long one at its last second; then a clock behind",
         kLong - 1'000'000,
         1'000'000,
         {{kLong - 1, 99}, {kFileLimit, kOver}}},
    };
    for (const Timed state : kStates) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(Name(state)) + ": " + c.name);
            ArrayModel m = WithTimedState(state, c.started, c.seconds);
            ExpectAsks(state, m, c.asks);
        }
    }
}

// A described rebuild or modification without its start begins at the first command that sees
// it, on that command's clock, and lasts its seconds from there like any other; a revive whose
// seconds are `never` never ends, whatever the clock.
TEST(ArrayTimedStateTest, UnstartedStatesBeginAtTheFirstCommandAndANeverReviveStays) {
    for (const Timed state : {Timed::kRebuild, Timed::kModification}) {
        SCOPED_TRACE(Name(state));
        ArrayModel m = WithTimedState(state, 0, 60);
        ExpectAsks(state, m, {{kFileLimit - 10, 0}, {kFileLimit + 20, 50}, {kReal, kOver}});
    }
    ArrayModel m = WithTimedState(Timed::kRevive, kFileLimit, -1);
    ExpectAsks(Timed::kRevive, m, {{1, 0}, {kReal, 0}, {kFileLimit, 0}, {kLimit, 0}});
}

}  // namespace
