// The health check run by the stand-in tool as a new user runs it: a healthy module, and a module
// with failures, its records sorted with their texts from the host's catalog.
#include "tests/support/array_support.h"

#include <string>
#include <vector>

namespace {

class HealthToolTest : public testsupport::ArrayHostTest {};

TEST_F(HealthToolTest, AHealthyModuleAndOneWithFailures) {
    const std::string healthyArray =
        MakeArray("fine", "controller a id=FINEA; controller b id=FINEB; drives 1-2:0; "
                          "group 1 raid=1 drives=1:0,2:0; component fan; "
                          "lun 0 group=1 owner=a; lun 1 group=1 owner=b");
    Attach(healthyArray, 0, 1, 5);
    Attach(healthyArray, 1, 2, 5);
    const std::string sick = MakeArray(
        "sick", "controller a id=SICKA features=4; controller b id=SICKB features=4; "
                "drives 1-2:0-1; drive 3:0 state=failed; drive 3:1 state=failed; "
                "group 1 raid=1 drives=1:0,2:0; group 2 raid=1 drives=1:1,2:1; "
                "component fan status=1; component power ses=5; "
                "component battery controller=a status=1; component battery controller=b; "
                "lun 0 group=1 owner=a; lun 1 group=2 owner=b; ses trays=4,9");
    Attach(sick, 0, 3, 5);
    Attach(sick, 1, 4, 5);
    ArmFault(sick, "check controller=b opcode=0 key=4 asc=0x40 ascq=0x81 times=always");
    // B's data path fails as well (no page read reaches it), but B has its record already.
    ArmFault(sick, "gone controller=b opcode=0x5a times=always");
    const std::string fine = ModuleNameOn(root_, "FINEA"), bad = ModuleNameOn(root_, "SICKA");

    auto healthy = Tool({"health", root_, fine});
    ASSERT_EQ(healthy.exitStatus, 0) << healthy.err;
    EXPECT_EQ(healthy.out, "Health check of " + fine + ": no exception\n");

    auto shown = Tool({"health", root_, bad});
    ASSERT_EQ(shown.exitStatus, 0) << shown.err;
    std::size_t at = shown.out.find(": 5 exceptions, the most severe first");
    EXPECT_NE(at, std::string::npos) << shown.out;
    // In order: the battery of A, the channel, the critical fan, B's RPA memory, the missing
    // power supply; each with what it names and its texts.
    for (const char* text :
         {"code 0x80050000  class 8  type 05", "controllers A; components 0; Controller Tray",
          "failure: Cache battery failure",
          "code 0x40150000  class 4  type 15", "drives [3,0], [3,1]; Drive Tray(s) 4,9",
          "failure: Drive channel failure", "A drive channel failed.",
          "code 0x400b0040  class 4  type 0B", "failure: Fan failure",
          "code 0x20090000  class 2  type 09", "controllers B; Controller Tray",
          "code 0x100c0002  class 1  type 0C", "failure: Power supply not installed"}) {
        const std::size_t next = shown.out.find(text, at);
        EXPECT_NE(next, std::string::npos) << text << "\n" << shown.out;
        if (next != std::string::npos) at = next;
    }

    auto unknown = Tool({"health", root_, "nosuch"});
    EXPECT_EQ(unknown.exitStatus, 1);
    EXPECT_EQ(unknown.err, "standin: no module nosuch on this host\n");
    EXPECT_EQ(Tool({"health", root_}).exitStatus, 2);
}

}  // namespace
