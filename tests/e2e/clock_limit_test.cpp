// The stand-in tool on a host whose clock file holds a time near 2^31-1, the latest time the
// event lines carry: a timed identify still ends after its seconds on the host's clock, and a
// download runs to its end, leaving no controller in a reset that the clock cannot reach; and the
// array's timed states end within their seconds on the clock of the host that asks.
#include "standin/emu/description.h"
#include "standin/seam/host_clock.h"
#include "standin/seam/host_files.h"
#include "tests/support/array_support.h"
#include "tests/support/processes.h"

#include <signal.h>
#include <sys/wait.h>

#include <climits>
#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

namespace {

class ClockLimitTest : public testsupport::DefaultModuleTest {
protected:
    void WriteClock(std::int64_t now, std::int64_t slept) const {
        testsupport::WriteHostClock(root_, now, slept);
    }

    // The tool, stopped if it is still running after a long time: a run that never ends shows
    // as a failure (exit status 124) instead of holding the whole suite.
    static testsupport::ProgramResult GuardedTool(const std::vector<std::string>& words) {
        std::vector<std::string> args{"600", testsupport::BuiltProgramPath("standin")};
        args.insert(args.end(), words.begin(), words.end());
        return testsupport::RunProgramAt("/usr/bin/timeout", args);
    }
};

TEST_F(ClockLimitTest, AnIdentifyAndADownloadEndWhateverTimeTheClockHolds) {
    constexpr std::int64_t kLimit = standin_clock::kLatestProcessTime;
    struct Case {
        const char* name;
        std::int64_t now;
        std::int64_t slept;
    };
    const Case cases[] = {
        {"30 seconds below 2^31-1", kLimit - 30, 0},
        {"2^31-1 itself", kLimit, 0},
        {"sleeps that carry the real time past 2^31-1", 0, kLimit - 1000},
        {"the latest time the clock keeps", standin_clock::kLatestClockFileTime, 0},
    };
    auto made = Tool({"firmware", root_, "/tmp/fw", "3.2.0.1"});
    ASSERT_EQ(made.exitStatus, 0) << made.err;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        WriteClock(c.now, c.slept);
        auto identify =
            GuardedTool({"identify", root_, module_, "drives", "1:0", "--seconds", "40"});
        ASSERT_EQ(identify.exitStatus, 0) << identify.out << identify.err;
        // A VERIFY of the drive each second of the clock, and one more at the start.
        EXPECT_NE(identify.out.find("VERIFY commands sent: 41\n"), std::string::npos)
            << identify.out;

        WriteClock(c.now, c.slept);
        auto download = GuardedTool({"download", root_, module_, "/tmp/fw"});
        EXPECT_EQ(download.exitStatus, 0) << download.out << download.err;
        for (const auto& controller : Model(dir_).controllers)
            EXPECT_LE(controller.resetUntil, kLimit);
    }
}

// The array's timed states (a rebuild, a pending revive, a drive group's change) end within their
// seconds on the clock of the host that asks, as a new user runs into them: on a host whose clock
// file was written 10 to 25 s below 2130706431, the latest time it keeps, where sleeps carry the
// clock past it and it starts again from the real time, and on a host whose clock is 3600 s behind
// the one that began the state. Every clock here stands ahead of the real time, so it moves only
// with the hosts' sleeps, however long the steps take.
class TimedStatesTest : public ClockLimitTest {
protected:
    // A step of a row: the tool's words on host A (this test's) or B (the second host), with
    // ROOT, MODULE and NAME standing for the host, its module and the array; run to its end
    // (exit 0), or stopped by SIGTERM at its `stopAtPoll`th sleep on host A's clock.
    struct Step {
        char host;
        std::vector<std::string> words;
        int stopAtPoll = 0;
    };
    // What a row shows in the end: the words' output holds `shows` and not `lacks`.
    struct Check {
        char host;
        std::vector<std::string> words;
        const char* shows;
        const char* lacks;
    };

    std::vector<std::string> On(char host, std::vector<std::string> words) const {
        for (auto& w : words) {
            if (w == "ROOT") w = host == 'A' ? root_ : second_;
            if (w == "MODULE") w = host == 'A' ? module_ : secondModule_;
            if (w == "NAME") w = name_;
        }
        return words;
    }

    // Runs the tool on host A, holds it at its nth sleep (the sleep gate), sends it SIGTERM there
    // and lets it go on: the signal lands at the same poll however loaded the machine is.
    testsupport::ProgramResult StoppedAtPoll(const std::vector<std::string>& words, int poll) {
        HoldSleepsFrom(poll);
        testsupport::Background tool("standin", words);
        testsupport::WaitUntil([&] { return SleepsOf(tool.Pid()) >= poll || tool.Ended(); });
        const bool held = !tool.Ended();
        if (held) ::kill(tool.Pid(), SIGTERM);
        LiftSleepGate();
        const int status = tool.Wait();
        testsupport::ProgramResult result;
        if (WIFEXITED(status)) result.exitStatus = WEXITSTATUS(status);
        result.out = tool.Out();
        result.err = tool.Err();
        EXPECT_TRUE(held) << result.out << result.err;
        return result;
    }

    std::string name_, second_, secondModule_;
};

TEST_F(TimedStatesTest, EachEndsWithinItsSecondsOnTheAskersClock) {
    constexpr std::int64_t kFileLimit = standin_clock::kLatestClockFileTime;
    const std::vector<std::string> sleep10{"identify", "ROOT", "MODULE", "drives", "1:0",
                                           "--seconds", "10"};
    struct Case {
        const char* name;
        // Host A's clock file written this far below kFileLimit; 0: A stands 3600 s ahead of a
        // second host B that shares the array.
        std::int64_t below;
        std::vector<Step> steps;
        std::vector<Check> checks;
        const char* settingsB = "";  // controller B's settings in the default array
    };
    const std::vector<Check> rebuilt{
        {'A', {"group", "progress", "ROOT", "MODULE"}, "LUN 0    100  optimal", "reconstructed"},
        {'A', {"array", "show", "NAME", "--raw"}, nullptr, "state=replaced"}};
    // B failed and asked to revive without polls, then 60 s of sleeps.
    const std::vector<Step> revived{
        {'A', {"pair", "ROOT", "MODULE", "fail", "b"}},
        {'A', {"pair", "ROOT", "MODULE", "revive", "b", "--no-poll"}},
        {'A', sleep10}, {'A', sleep10}, {'A', sleep10}, {'A', sleep10}, {'A', sleep10},
        {'A', sleep10}};
    const Case cases[] = {
        {"a rebuild, then 30 and 120 s of sleeps",
         25,
         {{'A', {"array", "drive", "NAME", "1:0", "fail"}},
          {'A', {"array", "drive", "NAME", "1:0", "replace", "--rebuild", "60"}},
          {'A', {"group", "progress", "ROOT", "MODULE"}},
          {'A', {"identify", "ROOT", "MODULE", "drives", "1:1", "--seconds", "30"}},
          {'A', {"identify", "ROOT", "MODULE", "drives", "1:1", "--seconds", "120"}}},
         rebuilt},
        {"a revive without polls, then 60 s of sleeps",
         10,
         revived,
         {{'A', {"pair", "ROOT", "MODULE", "show"}, "controller B  1T", "does not answer"}}},
        {"a revive of a controller that never comes back, then 60 s of sleeps",
         10,
         revived,
         {{'A', {"pair", "ROOT", "MODULE", "show"}, "controller B  does not answer",
           "controller B  1T"},
          {'A', {"array", "show", "NAME", "--raw"}, "revive-seconds=never", "revive-at"}},
         "revive-seconds=never"},
        {"a migration stopped at its 6th poll",
         20,
         {{'A', {"group", "migrate", "ROOT", "MODULE", "2", "0"}, 6},
          {'A', sleep10},
          {'A', {"group", "migrate", "ROOT", "MODULE", "2", "1"}}},
         {{'A', {"array", "show", "NAME", "--raw"}, "group 2 raid=1 drives=2:1,1:2\n",
           "modifying"}}},
        {"a segment-size change stopped at its 4th poll",
         20,
         {{'A', {"lun", "segment", "ROOT", "MODULE", "0", "64"}, 4},
          {'A', sleep10},
          {'A', {"group", "migrate", "ROOT", "MODULE", "1", "0"}}},
         {{'A', {"array", "show", "NAME", "--raw"}, "segment=64 group=1", "modifying"}}},
        {"a rebuild begun on a host 3600 s ahead, then 60 s of sleeps on the other",
         0,
         {{'A', {"array", "drive", "NAME", "1:0", "fail"}},
          {'A', {"array", "drive", "NAME", "1:0", "replace", "--rebuild", "60"}},
          {'A', {"group", "progress", "ROOT", "MODULE"}},
          {'B', {"identify", "ROOT", "MODULE", "drives", "1:1", "--seconds", "60"}}},
         {{'B', {"group", "progress", "ROOT", "MODULE"}, "LUN 0    100  optimal",
           "reconstructed"},
          {'A', {"array", "show", "NAME", "--raw"}, nullptr, "state=replaced"}}},
    };
    int row = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh host and array for each row.
        RecreateHost(testsupport::TestHostOptions());
        name_ = "timed" + std::to_string(++row);
        const std::string plainB = "controller b\n";
        std::string description = standin::DefaultArrayDescription();
        description.replace(description.find(plainB), plainB.size(),
                            std::string("controller b ") + c.settingsB + "\n");
        dir_ = MakeArray(name_, description);
        Attach(dir_, 0, 1, 5);
        Attach(dir_, 1, 2, 5);
        module_ = ModuleNameOn(root_);
        if (c.below > 0) {
            WriteClock(kFileLimit - c.below, 0);
        } else {
            second_ = ShareWithSecondHost(dir_, {kUnseen, 0, kUnseen, 0});
            secondModule_ = ModuleNameOn(second_);
            const std::int64_t held = std::time(nullptr) + 24 * 60 * 60;
            testsupport::WriteHostClock(second_, held, 0);
            WriteClock(held + 3600, 0);
        }
        // A step that fails ends its row.
        bool stepsDone = true;
        for (const Step& step : c.steps) {
            const auto words = On(step.host, step.words);
            SCOPED_TRACE(words[0] + " " + words[1]);
            if (step.stopAtPoll > 0) {
                auto stopped = StoppedAtPoll(words, step.stopAtPoll);
                EXPECT_EQ(stopped.exitStatus, -1) << stopped.out << stopped.err;
                EXPECT_NE(stopped.err.find("SIGTERM received"), std::string::npos) << stopped.err;
            } else if (auto done = Tool(words); done.exitStatus != 0) {
                ADD_FAILURE() << "exit status " << done.exitStatus << "\n" << done.out << done.err;
                stepsDone = false;
                break;
            }
        }
        for (const Check& check : stepsDone ? c.checks : std::vector<Check>{}) {
            auto shown = Tool(On(check.host, check.words));
            EXPECT_EQ(shown.exitStatus, 0) << shown.out << shown.err;
            if (check.shows != nullptr) {
                EXPECT_NE(shown.out.find(check.shows), std::string::npos) << shown.out;
            }
            EXPECT_EQ(shown.out.find(check.lacks), std::string::npos) << shown.out;
        }
    }
}

}  // namespace
