// The stand-in tool as a new user runs it: a host with the default array, its state, faults and
// the request log.
#include "standin/seam/os.h"
#include "tests/support/array_support.h"

#include <fcntl.h>

#include <filesystem>

namespace {

using testsupport::RunBuiltProgram;

class StandinToolTest : public testsupport::ArrayHostTest {};

TEST_F(StandinToolTest, ANewUserSetsUpAHostWithTheDefaultArrayAndReadsItsState) {
    auto created = RunBuiltProgram("standin", {"array", "create", "demo"}, "");
    ASSERT_EQ(created.exitStatus, 0) << created.err;
    auto attached =
        RunBuiltProgram("standin", {"array", "attach", "demo", root_, "a=c1t5", "b=c2t5"}, "");
    ASSERT_EQ(attached.exitStatus, 0) << attached.err;
    EXPECT_TRUE(std::filesystem::exists(Real("/dev/rdsk/c1t5d2s7")));
    EXPECT_TRUE(std::filesystem::exists(Real("/dev/rdsk/c2t5d0s0")));

    auto shown = RunBuiltProgram("standin", {"array", "show", "demo"}, "");
    ASSERT_EQ(shown.exitStatus, 0) << shown.err;
    for (const char* text : {"controller a: 1T", "controller b: 1T", "0 (owner a, group 1",
                             "1 (owner b, group 1", "hot spares: [2,2]", "module label: none"})
        EXPECT_NE(shown.out.find(text), std::string::npos) << text << "\n" << shown.out;

    auto armed = RunBuiltProgram(
        "standin", {"array", "fault", "demo", "arm", "check", "controller=a", "key=6", "times=2"},
        "");
    ASSERT_EQ(armed.exitStatus, 0) << armed.err;
    int fd = os::Open("/dev/rdsk/c1t5d0s0", O_RDWR | O_NDELAY);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(testsupport::SendRaw(fd, {0, 0, 0, 0, 0, 0}, 0).status, 2);
    os::Close(fd);
    shown = RunBuiltProgram("standin", {"array", "show", "demo"}, "");
    EXPECT_NE(shown.out.find("fault armed: check controller=a times=1 key=0x06"), std::string::npos)
        << shown.out;
    auto log = RunBuiltProgram("standin", {"array", "log", "demo"}, "");
    EXPECT_NE(log.out.find("c1t5d0s0 a:0"), std::string::npos) << log.out;
    EXPECT_NE(log.out.find("check condition 06/29/00"), std::string::npos) << log.out;

    EXPECT_EQ(RunBuiltProgram("standin", {"array", "fault", "demo", "clear"}, "").exitStatus, 0);
    EXPECT_TRUE(Model(standin::ArrayDirectory(arraysDir_, "demo")).faults.empty());
}

TEST_F(StandinToolTest, MistakesGetAClearAnswer) {
    struct Case {
        const char* name;
        std::vector<std::string> args;
        int status;
        const char* error;
    };
    const std::string elsewhere = arraysDir_ + "/other";
    std::filesystem::create_directory(elsewhere);
    const Case cases[] = {
        {"bad description", {"array", "create", "x", "lun 70"}, 1, "0 to 63"},
        {"bad name", {"array", "create", "a b"}, 1, "not an array name"},
        {"twice", {"array", "create", "demo"}, 1, "exists already"},
        {"no such array", {"array", "show", "nothing"}, 1, "no array"},
        {"bad fault", {"array", "fault", "demo", "arm", "fire"}, 1, "unknown fault kind"},
        {"bad placement", {"array", "attach", "demo", root_, "c=c1t1"}, 2,
         "array attach: \"c=c1t1\" is not a placement"},
        {"missing controller", {"array", "attach", "single", root_, "b=c1t1"}, 1,
         "no controller b"},
        {"arrays option", {"array", "create", "demo", "--arrays", elsewhere}, 0, ""},
    };
    ASSERT_EQ(RunBuiltProgram("standin", {"array", "create", "demo"}, "").exitStatus, 0);
    ASSERT_EQ(
        RunBuiltProgram("standin", {"array", "create", "single", "controller a"}, "").exitStatus,
        0);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto r = RunBuiltProgram("standin", c.args, "");
        EXPECT_EQ(r.exitStatus, c.status);
        EXPECT_NE(r.err.find(c.error), std::string::npos) << r.err;
    }
    EXPECT_TRUE(std::filesystem::exists(elsewhere + "/demo/state"));
}

}  // namespace
