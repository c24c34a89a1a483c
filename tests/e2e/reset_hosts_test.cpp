// A module's reset to base configuration and a controller's force-quiescence option, run with the
// stand-in tool on one host and seen from a second host sharing the array.
#include "tests/support/array_support.h"

#include <sstream>
#include <string>

namespace {

class ResetHostsTest : public testsupport::ArrayHostTest {};

TEST_F(ResetHostsTest, ResetOnOneHostLeavesNoLunForTheOther) {
    const std::string dir = MakeArray(
        "shared", "controller a; controller b; drives 1-2:0-1; group 1 raid=1 drives=1:0,2:0; "
                  "lun 0 group=1 owner=a; lun 1 group=1 owner=b");
    const std::string second = ShareWithSecondHost(dir);
    const std::string module = ModuleNameOn(root_), other = ModuleNameOn(second);
    ASSERT_FALSE(module.empty());

    auto quiesce = testsupport::RunBuiltProgram("standin", {"quiesce", root_, module + ".b", "on"},
                                                "");
    ASSERT_EQ(quiesce.exitStatus, 0) << quiesce.err;
    EXPECT_NE(quiesce.out.find("Force quiescence of " + module + ".b: on"), std::string::npos);
    auto seen = testsupport::RunBuiltProgram("standin", {"quiesce", second, other + ".b"}, "");
    EXPECT_NE(seen.out.find(": on"), std::string::npos) << seen.out << seen.err;
    seen = testsupport::RunBuiltProgram("standin", {"quiesce", second, other + ".a"}, "");
    EXPECT_NE(seen.out.find(": off"), std::string::npos) << seen.out << seen.err;

    auto reset = testsupport::RunBuiltProgram("standin", {"reset", root_, module}, "");
    ASSERT_EQ(reset.exitStatus, 0) << reset.err;
    const standin::ArrayModel m = Model(dir);
    for (const auto& lun : m.luns) EXPECT_FALSE(lun.exists);
    EXPECT_TRUE(m.groups.empty());
    // The reset's wait went on the host's virtual clock.
    EXPECT_NE(ReadFile("/.standin/sleeps").find("\t60\n"), std::string::npos);

    auto record = testsupport::RunBuiltProgram("standin", {"controller", second, other + ".a"},
                                               "");
    EXPECT_NE(record.out.find("LUNs          none"), std::string::npos) << record.out << record.err;

    // A refused reset is reported with its status and changes nothing more.
    ArmFault(dir, "check opcode=0x55 page=0x2c key=5 asc=0x91 ascq=0x50");
    auto refused = testsupport::RunBuiltProgram("standin", {"reset", second, other}, "");
    EXPECT_EQ(refused.exitStatus, 1);
    EXPECT_NE(refused.err.find("status 68"), std::string::npos) << refused.err;
}

}  // namespace
