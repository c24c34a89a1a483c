// The stand-in scripts of a host, run through the shell as the system starts them.
#include "standin/host/scripts.h"

#include "standin/emu/disk_node.h"
#include "tests/support/array_support.h"

#include <filesystem>

namespace {

class StandinScriptsTest : public testsupport::ArrayHostTest {
protected:
    // The root goes only before the command's first word, so a caller passes file arguments
    // through Real(). The result is a wait status: 0 means success, but another value is not the
    // plain exit code.
    int RunScript(const std::string& command) { return std::system((root_ + command).c_str()); }
    bool NodeExists(const std::string& name) {
        return std::filesystem::exists(Real("/dev/rdsk/" + name));
    }
};

TEST_F(StandinScriptsTest, TheRegistrationScriptCreatesTheNodesOfNewLuns) {
    const std::string dir = MakeArray("a1", "controller a id=RA; controller b id=RB\n"
                                            "lun 0 owner=a; lun 2 owner=b; lun 40 owner=a");
    Attach(dir, 0, 1, 5, "", {0});
    Attach(dir, 1, 2, 5, "", {0});

    // With a node name, only that path and LUN.
    ASSERT_EQ(RunScript("/etc/raid/bin/tvregister c1t5d2s0"), 0);
    // Naming slice 0 is enough to create all eight slices, s0 to s7.
    for (int s = 0; s < 8; ++s) EXPECT_TRUE(NodeExists("c1t5d2s" + std::to_string(s))) << s;
    // These two checks must come before the run without arguments, which creates nodes for both
    // LUNs.
    EXPECT_FALSE(NodeExists("c1t5d40s0"));
    EXPECT_FALSE(NodeExists("c2t5d2s0"));

    // Without one, every LUN of every attached array that has no node yet; a LUN that does not
    // exist on the array gets none.
    ASSERT_EQ(RunScript("/etc/raid/bin/tvregister"), 0);
    for (const char* name : {"c1t5d40s7", "c2t5d2s0", "c2t5d40s0"})
        EXPECT_TRUE(NodeExists(name)) << name;
    // The array defines LUNs 0, 2 and 40 only.
    EXPECT_FALSE(NodeExists("c1t5d1s0"));
    standin::DiskNode node;
    // The node's content must lead to the second attachment: c2 was attached as controller 1.
    ASSERT_TRUE(standin::ParseDiskNode(ReadFile("/dev/rdsk/c2t5d40s3"), node));
    EXPECT_EQ(node.controller, 1);
    EXPECT_EQ(node.lun, 40);

    const auto runs = standin::ReadScriptRuns(root_);
    ASSERT_EQ(runs.size(), 2u);
    EXPECT_EQ(runs[0].name, "tvregister");
    EXPECT_EQ(runs[0].args, std::vector<std::string>{"c1t5d2s0"});
    EXPECT_TRUE(runs[1].args.empty());
    EXPECT_NE(RunScript("/etc/raid/bin/tvregister nonsense"), 0);
}

TEST_F(StandinScriptsTest, TheNotificationScriptKeepsEachEventLine) {
    WriteFile("/tmp/vtev1", "standin~CTL~c1t5d0~01/02/2024~03:04:05~30~2900~00~00~00~0~\n");
    WriteFile("/tmp/vtev2", "second line without its newline");
    // The first file ends in a newline and the second does not, yet both must read back as
    // separate lines.
    ASSERT_EQ(RunScript("/etc/raid/bin/vtscript " + Real("/tmp/vtev1")), 0);
    ASSERT_EQ(RunScript("/etc/raid/bin/vtscript " + Real("/tmp/vtev2")), 0);
    EXPECT_EQ(standin::ReadEventLines(root_),
              (std::vector<std::string>{
                  "standin~CTL~c1t5d0~01/02/2024~03:04:05~30~2900~00~00~00~0~",
                  "second line without its newline"}));
    const auto runs = standin::ReadScriptRuns(root_);
    ASSERT_EQ(runs.size(), 2u);
    EXPECT_EQ(runs[0].name, "vtscript");
    EXPECT_EQ(runs[0].args, std::vector<std::string>{Real("/tmp/vtev1")});
    EXPECT_NE(RunScript("/etc/raid/bin/vtscript " + Real("/tmp/missing")), 0);
}

}  // namespace
