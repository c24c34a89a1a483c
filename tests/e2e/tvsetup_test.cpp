// tvsetup run as a user would, against the emulated driver node of a stand-in host.
#include "standin/emu/pexa_node.h"
#include "tests/support/test_host.h"

#include <cerrno>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using testsupport::RunBuiltProgram;

// The path as the program sees it. Tests pass it unchanged on the command line and use Real(kNode)
// to reach the same node from outside the host.
constexpr const char* kNode = "/dev/Korvo/pexa";

// Gives each test a fresh node whose state outlives the program runs, so that one run can add a
// module and a later one read it back.
class TvsetupTest : public testsupport::StandinHostTest {
protected:
    void SetUp() override {
        StandinHostTest::SetUp();
        ASSERT_TRUE(standin::CreateDriverNode(Real(kNode)));
    }
    standin::PexaDriverState Driver() {
        standin::PexaDriverState state;
        EXPECT_TRUE(standin::ReadDriverState(Real(kNode), state));
        return state;
    }
    // Must be called before the run that is to get the answer. A failed ASSERT in here leaves only
    // this helper, not the test that called it.
    void Arm(unsigned long request, int result, int err = 0) {
        ASSERT_TRUE(standin::ArmDriverAnswer(Real(kNode), {request, result, err, 1}));
    }
    testsupport::ProgramResult Run(const std::vector<std::string>& args) {
        return RunBuiltProgram("tvsetup", args, root_);
    }
};

const std::string kUsage =
    "Usage: tvsetup PEXA_Node_Path Module_name Module_Number Nexus_Bus Target LUN\n"
    "       tvsetup PEXA_Node_Path Module_name LUN\n"
    "       tvsetup PEXA_Node_Path\n";

TEST_F(TvsetupTest, AnyOtherNumberOfOperandsPrintsTheUsage) {
    // The counts left out, 1, 3 and 7, are the probe, the lookup and the add used by the other
    // tests.
    for (int operands : {0, 2, 4, 5, 6, 8}) {
        SCOPED_TRACE(operands);
        std::vector<std::string> args(static_cast<size_t>(operands), "1");
        // A real node comes first, so the number of operands is what gets refused and not a
        // missing node.
        if (operands > 0) args[0] = kNode;
        auto r = Run(args);
        EXPECT_EQ(r.exitStatus, 1);
        EXPECT_EQ(r.out, kUsage);
    }
    // Zero opens shows that the operands are counted before the node is touched.
    EXPECT_EQ(Driver().opens, 0u);
}

TEST_F(TvsetupTest, AMissingNodeIsReportedInEveryForm) {
    // One command line for each accepted form: probe, lookup and add. All must give the same
    // message and status.
    const std::vector<std::vector<std::string>> forms = {
        {"/dev/none"}, {"/dev/none", "mod1", "3"}, {"/dev/none", "mod1", "1", "0", "5", "3", "0"}};
    for (const auto& args : forms) {
        SCOPED_TRACE(args.size());
        auto r = Run(args);
        EXPECT_EQ(r.exitStatus, 1);
        EXPECT_EQ(r.out, "Unable to find the PEXA node at /dev/none\n");
    }
}

TEST_F(TvsetupTest, AnAddedPathIsReadBack) {
    // A shell would split or expand this name, so reading it back unchanged shows that it travels
    // as one plain operand.
    const std::string name = "mod \"1\" $HOME";
    // Numbers follow C prefixes: 0x10 is 16, 010 is octal 8, and abc, which has no digits, becomes
    // 0 without an error. The operands after the name are number, bus, target, LUN and a fifth
    // value.
    auto r = Run({kNode, name, "0x10", "010", "5", "3", "abc"});
    EXPECT_EQ(r.exitStatus, 0);
    EXPECT_EQ(r.out, "");
    auto d = Driver();
    ASSERT_EQ(d.modules.size(), 1u);
    EXPECT_EQ(d.modules[0].name, name);
    EXPECT_EQ(d.modules[0].number, 16u);
    EXPECT_EQ(d.modules[0].bus, 8u);
    EXPECT_EQ(d.modules[0].target, 5u);
    EXPECT_EQ(d.modules[0].lun, 3u);
    EXPECT_EQ(d.modules[0].fifth, 0u);

    r = Run({kNode, name, "3"});
    EXPECT_EQ(r.exitStatus, 0);
    // The answer is name:LUN:bus:target, hence 3:8:5; the module number 16 is not printed.
    EXPECT_EQ(r.out, name + ":3:8:5\n");

    // A second module with the same LUN 3 but another bus shows that the lookup goes by name as
    // well as by LUN.
    Run({kNode, "mod1", "1", "0", "5", "3", "7"});
    r = Run({kNode, "mod1", "3"});
    EXPECT_EQ(r.out, "mod1:3:0:5\n");
    d = Driver();
    // Add, lookup, add, lookup: index 3 is the last lookup.
    ASSERT_EQ(d.requests.size(), 4u);
    EXPECT_EQ(d.requests[3].request, 0x5211u);
    EXPECT_EQ(d.requests[3].argument, "name mod1 lun 3");
}

TEST_F(TvsetupTest, RefusalsArePrintedWithStatusTwo) {
    auto r = Run({kNode, "mod2", "3"});
    EXPECT_EQ(r.exitStatus, 2);
    EXPECT_EQ(r.out, "Unable to get Module mod2, with lun: 3\n");

    // A positive answer to the add request is a refusal too, not only a negative one.
    Arm(0x520E, 4);
    r = Run({kNode, "mod1", "1", "2", "5", "3", "0"});
    EXPECT_EQ(r.exitStatus, 2);
    // The message puts the bus before the module number, the reverse of the operands: number 1 and
    // bus 2 print as 2:1.
    EXPECT_EQ(r.out, "Unable to add Module mod1, with bus:module:target:lun: 2:1:5:3\n");
    EXPECT_TRUE(Driver().modules.empty());
}

TEST_F(TvsetupTest, ANameLongerThanItsFieldIsRefusedBeforeTheNodeIsOpened) {
    // The two sides of the limit: 31 characters pass and 32 are refused.
    const std::string longest(31, 'n'), tooLong(32, 'n');
    auto r = Run({kNode, tooLong, "3"});
    EXPECT_EQ(r.exitStatus, 1);
    EXPECT_EQ(r.out, "Module name " + tooLong + " is longer than 31 characters\n");
    r = Run({kNode, tooLong, "1", "0", "5", "3", "0"});
    EXPECT_EQ(r.exitStatus, 1);
    // Has to be checked before the accepted runs below, which do open the node.
    EXPECT_EQ(Driver().opens, 0u);

    EXPECT_EQ(Run({kNode, longest, "1", "0", "5", "3", "0"}).exitStatus, 0);
    EXPECT_EQ(Run({kNode, longest, "3"}).out, longest + ":3:0:5\n");
}

TEST_F(TvsetupTest, TheProbeTellsENXIOApart) {
    struct Case {
        const char* name;
        int result;  // armed answer of 0x5221; 0 for none
        int err;
        int status;
    };
    // ENXIO alone gives status 3. Any other tested failure gives 2, including a positive result
    // that comes with no error number.
    const Case cases[] = {
        {"driver answers", 0, 0, 0},
        {"no such device", -1, ENXIO, 3},
        {"other error", -1, EIO, 2},
        {"positive result", 1, 0, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Without an armed answer the emulated driver replies by itself, which is the success
        // case.
        if (c.result != 0) Arm(0x5221, c.result, c.err);
        auto r = Run({kNode});
        EXPECT_EQ(r.exitStatus, c.status);
        EXPECT_EQ(r.out, "");
    }
}

TEST_F(TvsetupTest, ConcurrentAddsAllReachTheDriver) {
    constexpr int kProcesses = 8;
    std::vector<std::thread> runs;
    // Starting at -1 makes a run that stored no status fail the check. Each thread writes only its
    // own element, so no lock is needed.
    std::vector<int> statuses(kProcesses, -1);
    for (int i = 0; i < kProcesses; ++i)
        runs.emplace_back([&, i] {
            statuses[static_cast<size_t>(i)] =
                Run({kNode, "mod" + std::to_string(i), std::to_string(i), "0", "5",
                     std::to_string(i), "0"})
                    .exitStatus;
        });
    // All threads must be joined before the statuses and the driver state are read.
    for (auto& t : runs) t.join();
    for (int s : statuses) EXPECT_EQ(s, 0);
    const auto d = Driver();
    EXPECT_EQ(d.modules.size(), static_cast<size_t>(kProcesses));
    // One open for each add. The snapshot was taken before the lookups below, so their opens are
    // not counted.
    EXPECT_EQ(d.opens, static_cast<std::uint64_t>(kProcesses));
    for (int i = 0; i < kProcesses; ++i)
        EXPECT_EQ(Run({kNode, "mod" + std::to_string(i), std::to_string(i)}).out,
                  "mod" + std::to_string(i) + ":" + std::to_string(i) + ":0:5\n");
}

}  // namespace
