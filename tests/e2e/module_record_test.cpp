// The stand-in tool prints a module's record and the health check's answers about it as the
// library fills them on a host, for a user who looks at an emulated array.
#include "tests/support/array_support.h"

#include <string>

namespace {

class ModuleRecordTest : public testsupport::ArrayHostTest {};

TEST_F(ModuleRecordTest, TheToolPrintsTheRecordAndTheFindings) {
    // The ranges and single drives make six drives, expected below ordered by ID and then channel.
    // Only one group is defined, yet three are expected, since the unassigned drives and the spare
    // count as groups too.
    const std::string dir =
        MakeArray("tool", "controller a; controller b failed=yes; drives 1-2:0-1; drive 2:2; "
                          "drive 1:2 state=0x13; group 1 raid=5 drives=1:0,2:0,1:1; "
                          "lun 0 group=1 owner=a; spare 2:2 for=1:1; component fan; "
                          "component power; component temperature; nvsram a 00");
    // Controller 0 goes on host adapter 3 and controller 1 on adapter 4, both as target 6.
    Attach(dir, 0, 3, 6);
    Attach(dir, 1, 4, 6);
    // The existing parameters are read back and kept ahead of the added one.
    WriteFile("/etc/raid/vtparams", ReadFile("/etc/raid/vtparams") +
                                        "System_NvsramDefDirPath = /etc/raid/nvsram/\n");
    WriteFile("/etc/raid/nvsram/default.def", "2b 0f 02 cache mode\n");
    const std::string module = ModuleNameOn(root_);
    ASSERT_FALSE(module.empty());

    auto shown = testsupport::RunBuiltProgram("standin", {"module", root_, module}, "");
    ASSERT_EQ(shown.exitStatus, 0) << shown.err;
    // Each fragment is searched for separately, so their order goes unchecked. Only A was given
    // NVSRAM contents, hence B's "not known"; the status number after the bracket is left open.
    for (const char* text :
         {"controllers   A,B", "LUNs          0", "groups        0,1,2", "components    0,1,2",
          "drives        [1,0] [2,0] [1,1] [2,1] [1,2] [2,2]", "a controller off line  yes",
          "failed                 no", "NVSRAM                 A differs, B not known (status "})
        EXPECT_NE(shown.out.find(text), std::string::npos) << text << "\n" << shown.out;

    // An unknown module exits with 1, whereas wrong usage of the tool exits with 2.
    auto missing = testsupport::RunBuiltProgram("standin", {"module", root_, "nosuch"}, "");
    EXPECT_EQ(missing.exitStatus, 1);
    EXPECT_NE(missing.err.find("no module nosuch"), std::string::npos) << missing.err;
}

}  // namespace
