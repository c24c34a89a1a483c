// Drive records printed by the stand-in tool on two hosts sharing one array, while the tool fails
// and replaces a drive of the running array.
#include "platform/os.h"
#include "tests/support/array_support.h"

#include <sstream>
#include <string>

namespace {

class DriveHostsTest : public testsupport::ArrayHostTest {
protected:
    std::string Drive(const std::string& root, const std::string& drive) {
        auto shown = testsupport::RunBuiltProgram("standin", {"drive", root, drive}, "");
        EXPECT_EQ(shown.exitStatus, 0) << shown.err;
        return shown.out;
    }
};

TEST_F(DriveHostsTest, ADriveFailedAndReplacedInTheArrayIsSeenSoFromBothHosts) {
    const std::string dir = MakeArray(
        "shared", "controller a id=SHAREA; controller b id=SHAREB; drives 1-2:0-1; "
                  "drive 1:2 vendor=IBM serial=IBM0000042; group 1 raid=5 drives=1:0,2:0,1:1; "
                  "spare 2:1; lun 0 group=1 owner=b size=1GB");
    // The second host sees controller B only.
    const std::string second = ShareWithSecondHost(dir, {3, 6, 4, 6}, {kUnseen, 0, 7, 2});
    const std::string hosts[] = {root_, second};
    std::string modules[2];
    for (int h = 0; h < 2; ++h) modules[h] = ModuleNameOn(hosts[h], "SHAREA");

    for (int h = 0; h < 2; ++h) {
        const std::string out = Drive(hosts[h], modules[h] + "%1:1");
        for (const char* text : {"state         0 Optimal", "member of a drive group",
                                 "LUNs          0", "owner         controller B",
                                 "capacity      8678 MB, block length 512 bytes"})
            EXPECT_NE(out.find(text), std::string::npos) << text << "\n" << out;
    }
    const std::string unassigned = Drive(root_, modules[0] + "%33");  // channel 1, id 2
    EXPECT_NE(unassigned.find("unassigned"), std::string::npos) << unassigned;
    EXPECT_NE(unassigned.find("serial number IBM0000042"), std::string::npos) << unassigned;

    auto failed = testsupport::RunBuiltProgram("standin", {"array", "drive", dir, "1:1", "fail"}, "");
    ASSERT_EQ(failed.exitStatus, 0) << failed.err;
    for (int h = 0; h < 2; ++h) {
        const std::string out = Drive(hosts[h], modules[h] + "%1:1");
        EXPECT_NE(out.find("state         1 Failed"), std::string::npos) << out;
        EXPECT_NE(out.find("capacity      0 MB"), std::string::npos) << out;
    }
    EXPECT_EQ(Model(dir).luns[0].state, 0x01);  // degraded

    auto replaced = testsupport::RunBuiltProgram(
        "standin", {"array", "drive", dir, "1:1", "replace", "--rebuild", "30"}, "");
    ASSERT_EQ(replaced.exitStatus, 0) << replaced.err;
    EXPECT_NE(Drive(second, modules[1] + "%1:1").find("state         8 Replaced"),
              std::string::npos);

    for (const auto& words : std::vector<std::vector<std::string>>{
             {"array", "drive", dir, "3:3", "fail"}, {"drive", root_, modules[0] + "%3:3"}}) {
        auto missing = testsupport::RunBuiltProgram("standin", words, "");
        EXPECT_EQ(missing.exitStatus, 1) << missing.err;
    }
    auto misused = testsupport::RunBuiltProgram("standin", {"array", "drive", dir, "1:1", "break"}, "");
    EXPECT_EQ(misused.exitStatus, 2);
}

// A rebuild is timed on the host's clock: it starts when a first process sees it and has ended
// for every later process once any process of the host has slept past it. The host's clock is
// held from the start, so that the real time between the commands does not move the rebuild on.
TEST_F(DriveHostsTest, ARebuildRunsOnTheClockOfTheWholeHost) {
    HoldClock();
    const std::string dir = MakeArray(
        "rebuilt", "controller a id=REBUILDA; controller b id=REBUILDB; drives 1-2:0; "
                   "drive 1:1 state=replaced rebuild=60; group 1 raid=5 drives=1:0,2:0,1:1; "
                   "lun 0 group=1 owner=a size=1GB");
    Attach(dir, 0, 1, 5);
    Attach(dir, 1, 2, 5);
    const std::string module = ModuleNameOn(root_, "REBUILDA");
    const auto progress = [&] {
        auto shown = testsupport::RunBuiltProgram("standin", {"group", "progress", root_, module}, "");
        EXPECT_EQ(shown.exitStatus, 0) << shown.err;
        return shown.out;
    };
    std::string out = progress();
    EXPECT_NE(out.find("LUN 0      0  0% reconstructed"), std::string::npos) << out;

    const pid_t sleeper = os::Fork();
    ASSERT_GE(sleeper, 0);
    if (sleeper == 0) {
        os::Sleep(60);
        os::ExitChild(0);
    }
    int status = 0;
    ASSERT_EQ(os::WaitPid(sleeper, &status, 0), sleeper);
    out = progress();
    EXPECT_NE(out.find("LUN 0    100  optimal"), std::string::npos) << out;
    EXPECT_NE(Drive(root_, module + "%1:1").find("state         0 Optimal"), std::string::npos);
}

}  // namespace
