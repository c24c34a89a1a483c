// Drive group reconfiguration as a new user runs it with the stand-in tool: an expansion and a
// RAID-level migration run to their end with progress, a second host sees the changed group, and
// refusals and reconstruction progress are told plainly.
#include "tests/support/array_support.h"

#include <algorithm>
#include <string>
#include <vector>

namespace {

using testsupport::RunBuiltProgram;

class ReconfigToolTest : public testsupport::ArrayHostTest {
protected:
    // Group 1 (RAID 5 of 1:0, 2:0, 1:1) holds LUNs 0 and 1, group 2 (RAID 1) LUN 2; 3:0 and 3:1
    // are unassigned and 2:2 a hot spare. The library numbers them: 0 the unassigned drives, 1
    // the spare, 2 group 1, 3 group 2.
    void SetUpArray(const std::string& more = "") {
        dir_ = MakeArray("rc", "controller a id=RCA; controller b id=RCB; capability a options=0; "
                               "capability b options=0; drives 1-2:0-2; drives 3:0-1; "
                               "group 1 raid=5 drives=1:0,2:0,1:1 modify-seconds=60; "
                               "group 2 raid=1 drives=2:1,1:2 modify-seconds=30; spare 2:2; "
                               "lun 0 group=1 owner=a size=2GB; lun 1 group=1 owner=b size=2GB; "
                               "lun 2 group=2 owner=a size=1GB" + more);
        Attach(dir_, 0, 1, 5);
        Attach(dir_, 1, 2, 5);
        module_ = ModuleNameOn(root_, "RCA");
    }
    testsupport::ProgramResult Tool(std::vector<std::string> words) {
        words.insert(words.begin() + (words[0] == "group" && words.size() > 1 &&
                                              (words[1] == "expand" || words[1] == "migrate" ||
                                               words[1] == "progress")
                                          ? 2
                                          : 1),
                     {root_, module_});
        return ArrayHostTest::Tool(words);
    }
    // The percents of the progress lines of a reconfiguration's output, in order.
    static std::vector<int> Percents(const std::string& out) {
        std::vector<int> seen;
        for (std::size_t at = out.find("%\n"); at != std::string::npos;
             at = out.find("%\n", at + 1))
            seen.push_back(std::stoi(out.substr(at - 3, 3)));
        return seen;
    }
    std::string dir_, module_;
};

TEST_F(ReconfigToolTest, AnExpansionAndAMigrationRunToTheirEndWithProgress) {
    SetUpArray();
    auto expand = Tool({"group", "expand", "2", "3:0", "3:1"});
    ASSERT_EQ(expand.exitStatus, 0) << expand.err;
    const std::vector<int> percents = Percents(expand.out);
    ASSERT_GE(percents.size(), 5u) << expand.out;
    EXPECT_EQ(percents.front(), 0);
    EXPECT_TRUE(std::is_sorted(percents.begin(), percents.end())) << expand.out;
    EXPECT_GE(percents.back(), 80);
    EXPECT_NE(expand.out.find("The expansion has ended"), std::string::npos);
    // The unassigned drives are used up: the group is now number 1, with five drives.
    EXPECT_NE(expand.out.find("Drive group 1 of"), std::string::npos) << expand.out;
    EXPECT_NE(expand.out.find("drives        [1,0] [2,0] [3,0] [1,1] [3,1] (5)"),
              std::string::npos)
        << expand.out;

    // A second host sees the group as the array holds it now.
    const std::string second = MakeSecondHost();
    Attach(dir_, 0, 4, 6, second);
    Attach(dir_, 1, 5, 6, second);
    auto seen = RunBuiltProgram("standin", {"group", second, ModuleNameOn(second, "RCA"), "1"}, "");
    ASSERT_EQ(seen.exitStatus, 0) << seen.err;
    EXPECT_NE(seen.out.find("(5)"), std::string::npos) << seen.out;

    auto migrate = Tool({"group", "migrate", "2", "0"});
    ASSERT_EQ(migrate.exitStatus, 0) << migrate.err;
    EXPECT_GE(Percents(migrate.out).size(), 3u) << migrate.out;
    EXPECT_NE(migrate.out.find("The migration has ended"), std::string::npos);
    EXPECT_NE(migrate.out.find("LUNs          2\n"), std::string::npos) << migrate.out;
    EXPECT_NE(migrate.out.find("RAID level    0"), std::string::npos) << migrate.out;
}

TEST_F(ReconfigToolTest, RefusalsAndReconstructionProgressAreToldPlainly) {
    // The rebuild of group 3 stands still while the commands run: the host's clock is held.
    HoldClock();
    SetUpArray("; drive 4:0 state=replaced rebuild=100000; drive 4:1; group 3 raid=5 "
               "drives=4:0,4:1,4:2; drive 4:2; lun 3 group=3 owner=b size=1GB");
    struct Case {
        const char* name;
        const char* fault;  // armed before the command; empty: none
        std::vector<std::string> words;
        int exitStatus;
        const char* says;
    };
    const Case cases[] = {
        {"a hot spare", "", {"group", "expand", "2", "2:2"}, 1, "status 77 ("},
        {"group busy", "check opcode=0x1d key=5 asc=0x91 ascq=0x51",
         {"group", "expand", "2", "3:0"}, 1, "status 69 ("},
        {"no room", "check opcode=0x1d key=5 asc=0x8a ascq=0x10", {"group", "migrate", "2", "0"},
         1, "status 70 ("},
        {"invalid migration", "", {"group", "migrate", "2", "1"}, 1, "status 6"},
        {"the spares", "", {"group", "migrate", "1", "0"}, 1, "no assigned drive group"},
        {"no such group", "", {"group", "migrate", "9", "0"}, 1, "no assigned drive group"},
        {"a drive that is no location", "", {"group", "expand", "2", "1-2"}, 2, "CHANNEL:ID"},
        {"a level out of range", "", {"group", "migrate", "2", "7"}, 2, "RAID level"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (*c.fault) ArmFault(dir_, c.fault);
        auto r = Tool(c.words);
        EXPECT_EQ(r.exitStatus, c.exitStatus) << r.out << r.err;
        EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    }
    // Nothing was changed by any of them.
    for (const auto& g : Model(dir_).groups) EXPECT_EQ(g.modification.kind, 0) << g.number;

    auto progress = Tool({"group", "progress"});
    ASSERT_EQ(progress.exitStatus, 0) << progress.err;
    EXPECT_NE(progress.out.find("LUN 0    100  optimal"), std::string::npos) << progress.out;
    EXPECT_NE(progress.out.find("LUN 3      0  0% reconstructed"), std::string::npos)
        << progress.out;
    EXPECT_EQ(progress.out.find("LUN 4"), std::string::npos) << progress.out;
}

}  // namespace
