// The stand-in tool on a host whose clock file holds a time near 2^31-1, the latest time the
// event lines carry: a timed identify still ends after its seconds on the host's clock, and a
// download runs to its end, leaving no controller in a reset that the clock cannot reach.
#include "standin/seam/host_clock.h"
#include "tests/support/array_support.h"

#include <cstdint>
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

}  // namespace
