// Drive group records as a new user reads them with the stand-in tool, from two hosts that share
// one array.
#include "tests/support/array_support.h"

#include <sstream>
#include <string>

namespace {

class GroupToolTest : public testsupport::ArrayHostTest {};

TEST_F(GroupToolTest, BothHostsPrintEveryGroupAsTheArrayHoldsIt) {
    // An unassigned drive, a spare standing in for the failed drive 1:1 and one standing by, a
    // RAID 5 group over the failed drive and a RAID 1 group.
    const std::string dir = MakeArray(
        "grp", "controller a id=GRPA; controller b id=GRPB; drive 1:0; drive 1:1 state=0x03; "
        "drives 1:2-3; drives 2:0-3; drive 3:0; drive 4:0; group 1 raid=5 drives=1:0,1:1,1:2; "
        "group 2 raid=1 drives=2:0,2:1,2:2,2:3; spare 1:3 for=1:1; spare 3:0; "
        "lun 0 group=1 owner=a size=1GB; lun 1 group=2 owner=b size=2GB");
    const std::string second = ShareWithSecondHost(dir, {3, 6, 4, 6}, {5, 1, 6, 1});

    struct Case {
        int n;
        std::vector<std::string> lines;
    };
    // The failed drive 1:1 is not sized (so the unassigned group and the groups' drive sizes
    // come from optimal drives only).
    const Case cases[] = {
        {0, {"Drive group 0 of ", ": unassigned drives", "drives        [4,0] (1)"}},
        {1, {": hot spares", "drives        [3,0] [1,3] (2)",
             "spares in use [1,3] for [1,1]\n"}},
        {2, {": assigned drive group", "owner         controller A", "LUNs          0\n",
             "drives        [1,0] [1,1] [1,2] (3)", "RAID level    5",
             "(one stands in for a drive of this group)", "accessible    yes"}},
        {3, {"owner         controller B", "LUNs          1\n", "RAID level    1",
             "mirror order  [2,0] [2,2] [2,1] [2,3]"}},
    };
    std::string firstHost;
    for (const std::string& root : {root_, second}) {
        SCOPED_TRACE(root);
        const std::string module = ModuleNameOn(root, "GRPA");
        std::string all;
        for (const auto& c : cases) {
            auto shown =
                testsupport::RunBuiltProgram("standin", {"group", root, module, std::to_string(c.n)}, "");
            ASSERT_EQ(shown.exitStatus, 0) << shown.err;
            for (const auto& text : c.lines)
                EXPECT_NE(shown.out.find(text), std::string::npos) << text << "\n" << shown.out;
            all += shown.out.substr(shown.out.find(':'));
        }
        // Both hosts read the same groups, whatever they call the module.
        if (firstHost.empty()) firstHost = all;
        EXPECT_EQ(all, firstHost);
        auto past = testsupport::RunBuiltProgram("standin", {"group", root, module, "4"}, "");
        EXPECT_EQ(past.exitStatus, 1);
        EXPECT_NE(past.err.find("has no drive group 4\n"), std::string::npos) << past.err;
    }
    auto bad = testsupport::RunBuiltProgram("standin", {"group", root_, "m", "64"}, "");
    EXPECT_EQ(bad.exitStatus, 2);
    EXPECT_NE(bad.err.find("group number"), std::string::npos) << bad.err;
}

}  // namespace
