// Controller-pair operations against the emulated array: who owns which LUN and in which mode
// the controllers work after each operation, as the array's model holds it; the saved
// distribution file; the waits counted on the host's virtual clock.
#include "corelib/pair/pairops.h"

#include "corelib/label.h"
#include "corelib/library/families.h"
#include "corelib/modelswitch.h"
#include "corelib/pair/lundistrib.h"
#include "corelib/registry.h"
#include "platform/os.h"
#include "standin/emu/pexa_node.h"
#include "standin/seam/host_platform.h"
#include "tests/support/array_support.h"

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

namespace {

// Two drive groups of two LUNs each and a third of one, all owned by A of an active/passive
// pair.
constexpr const char* kActivePassive =
    "controller a mode=1\ncontroller b mode=0\ndrives 1-3:0-1\n"
    "group 1 raid=1 drives=1:0,1:1\ngroup 2 raid=1 drives=2:0,2:1\ngroup 3 raid=1 drives=3:0,3:1\n"
    "lun 0 group=1 owner=a; lun 1 group=2 owner=a; lun 2 group=1 owner=a; lun 3 group=3 owner=a; "
    "lun 4 group=2 owner=a";
// A dual-active pair: LUNs 0 and 2 on A, 1 and 3 on B.
constexpr const char* kDualActive =
    "controller a mode=2\ncontroller b mode=2\ndrives 1-2:0-1\n"
    "group 1 raid=1 drives=1:0,1:1\ngroup 2 raid=1 drives=2:0,2:1\n"
    "lun 0 group=1 owner=a; lun 1 group=2 owner=b; lun 2 group=1 owner=a; lun 3 group=2 owner=b";

class PairTest : public testsupport::ArrayHostTest {
protected:
    void SetUp() override {
        ArrayHostTest::SetUp();
        SetVirtualServices();
    }
    // The array attached to this host with both controllers and registered by a registry build,
    // as a program's start-up leaves it; the module's name is module_.
    void Start(const std::string& description, const std::string& extra = "") {
        dir_ = MakeArray("pair" + std::to_string(++arrays_), description + extra);
        Attach(dir_, 0, 1, 5);
        Attach(dir_, 1, 2, 5);
        ArrayListEntry* list = nullptr;
        std::uint16_t count = 0;
        ASSERT_EQ(ModuleList(&list, 1, &count), kOk);
        ASSERT_EQ(count, 1);
        module_ = list[0].name;
    }
    // Owners of LUNs 0.. as letters ("abab"), and the modes of A and B ("2/2", "1/0", "1/failed").
    std::string Owners() {
        const standin::ArrayModel m = Model(dir_);
        std::string s;
        for (const auto& lun : m.luns)
            if (lun.exists) s += lun.owner == 0 ? 'a' : 'b';
        return s;
    }
    std::string Modes() {
        const standin::ArrayModel m = Model(dir_);
        auto mode = [](const standin::ControllerModel& c) {
            return c.failed ? std::string("failed") : std::to_string(c.mode);
        };
        return mode(m.controllers[0]) + "/" + mode(m.controllers[1]);
    }
    std::string DistribFile() {
        char path[1024] = {};
        EXPECT_EQ(GetUniqueFileName(module_.c_str(), path, sizeof path), kOk);
        return path;
    }
    bool Exists(const std::string& path) {
        struct stat st;
        return os::Stat(path, &st) == 0;
    }
    // A fresh host (and array) for the next case of a table.
    void NextCase() {
        RecreateHost(testsupport::TestHostOptions());
        testsupport::ResetProcessState();
        SetVirtualServices();
    }
    std::string dir_, module_;
    int arrays_ = 0;
};

TEST_F(PairTest, BalanceMakesThePairDualActiveAndDealsTheGroupsOut) {
    Start(kActivePassive);
    EXPECT_EQ(Modes(), "1/0");
    EXPECT_EQ(BalanceLuns(module_.c_str()), kOk);
    EXPECT_EQ(Modes(), "2/2");
    // Groups 1, 2, 3 (numbered 0, 1, 2 by the library) go to A, B, A with all their LUNs.
    EXPECT_EQ(Owners(), "abaab");
    // Balancing again keeps the distribution.
    EXPECT_EQ(BalanceLuns(module_.c_str()), kOk);
    EXPECT_EQ(Owners(), "abaab");
    EXPECT_EQ(BalanceLuns("nosuchmodule"), kNoSuchEntity);
}

TEST_F(PairTest, ModeChangesMoveEveryLunToTheActiveController) {
    Start(kDualActive);
    EXPECT_EQ(MakePassive(module_.c_str(), 0), kOk);
    EXPECT_EQ(Modes(), "0/1");
    EXPECT_EQ(Owners(), "bbbb");
    EXPECT_EQ(MakeActive(module_.c_str(), 0), kOk);
    EXPECT_EQ(Modes(), "1/0");
    EXPECT_EQ(Owners(), "aaaa");
    // Both active again: A keeps what it re-claims (all it owns), B takes nothing new.
    EXPECT_EQ(MakeDualActive(module_.c_str()), kOk);
    EXPECT_EQ(Modes(), "2/2");
    EXPECT_EQ(Owners(), "aaaa");
    const std::uint16_t luns[] = {1, 3};
    EXPECT_EQ(AssignLuns(module_.c_str(), 1, 2, luns), kOk);
    EXPECT_EQ(Owners(), "abab");
}

TEST_F(PairTest, AssignLunsRefusesALunBeyondThePageAndWritesAnEmptyList) {
    Start(kDualActive);
    const std::uint16_t beyond[] = {0, 64};
    EXPECT_EQ(AssignLuns(module_.c_str(), 1, 2, beyond), kFailure);
    EXPECT_EQ(Owners(), "abab");
    const std::size_t before = standin::ReadRequestLog(dir_).size();
    EXPECT_EQ(AssignLuns(module_.c_str(), 0, 0, nullptr), kOk);
    const auto log = standin::ReadRequestLog(dir_);
    int selects = 0;
    for (std::size_t i = before; i < log.size(); ++i) selects += log[i].cdb[0] == 0x55;
    EXPECT_EQ(selects, 1);
    EXPECT_EQ(Owners(), "abab");
}

TEST_F(PairTest, FailAndReviveWithRestorePutTheLunsBack) {
    Start(kDualActive);
    EXPECT_EQ(FailController(module_.c_str(), 1), kOk);
    EXPECT_EQ(Modes(), "1/failed");
    EXPECT_EQ(Owners(), "aaaa");
    EXPECT_TRUE(Exists(Real(DistribFile())));
    // The failed controller does not answer.
    std::uint8_t page[kPexaPageLength];
    char b[32];
    ASSERT_EQ(PairControllerName(module_.c_str(), 1, b), kOk);
    EXPECT_NE(GetPexaPage(b, page), kOk);

    const auto slept = standin::VirtualSecondsSlept();
    EXPECT_EQ(UnFailController(module_.c_str(), 1, kUnfailRestore), kOk);
    // B comes back 30 s after the request: the second poll finds it; the restore waits 15 s.
    EXPECT_EQ(standin::VirtualSecondsSlept() - slept, 2 * kRevivePollSeconds + kRestoreWaitSeconds);
    EXPECT_EQ(Modes(), "2/2");
    EXPECT_EQ(Owners(), "abab");
    EXPECT_FALSE(Exists(Real(DistribFile())));
}

TEST_F(PairTest, ReviveOutcomes) {
    struct Case {
        const char* name;
        const char* controllerB;
        std::uint32_t flags;
        Status expected;
        unsigned seconds;
        const char* modes;
    } cases[] = {
        {"never back: failed again", "revive-seconds=never", 0, kReviveFailed,
         kRevivePolls * kRevivePollSeconds, "1/failed"},
        {"back without an alternate identifier", "revived-alternate=no", 0,
         kRevivedWithoutAlternate, 2 * kRevivePollSeconds, "1/0"},
        {"no polls", "revive-seconds=5", kUnfailNoPoll, kOk, kRevivePollSeconds, "1/0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        NextCase();
        Start(kDualActive, std::string("\ncontroller b ") + c.controllerB);
        ASSERT_EQ(FailController(module_.c_str(), 1), kOk);
        const auto slept = standin::VirtualSecondsSlept();
        EXPECT_EQ(UnFailController(module_.c_str(), 1, c.flags), c.expected);
        EXPECT_EQ(standin::VirtualSecondsSlept() - slept, c.seconds);
        EXPECT_EQ(Modes(), c.modes);
        EXPECT_EQ(Owners(), "aaaa");
        ::unlink(Real(DistribFile()).c_str());
    }
}

TEST_F(PairTest, ReviveWaitsUntilTheFailoverDriverSeesBothPaths) {
    // B is back at the second poll; the driver answers "one path" for the first `count` asks.
    struct Case {
        int count;
        Status expected;
        const char* modes;
    } cases[] = {{0, kOk, "1/0"}, {2, kOk, "1/0"}, {3, kReviveFailed, "1/failed"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.count);
        NextCase();
        Start(kDualActive);
        const std::string node = Real("/dev/Korvo/pexa");
        std::filesystem::create_directories(std::filesystem::path(node).parent_path());
        ASSERT_TRUE(standin::CreateDriverNode(node));
        auto added = testsupport::RunBuiltProgram(
            "tvsetup", {"/dev/Korvo/pexa", module_, "0", "0", "5", "0", "0"}, root_);
        ASSERT_EQ(added.exitStatus, 0) << added.err;
        if (c.count > 0) {
            ASSERT_TRUE(standin::ArmDriverAnswer(node, {0x5213, 1, 0, c.count}));
        }
        ASSERT_EQ(FailController(module_.c_str(), 1), kOk);
        const auto slept = standin::VirtualSecondsSlept();
        EXPECT_EQ(UnFailController(module_.c_str(), 1, 0), c.expected);
        EXPECT_EQ(standin::VirtualSecondsSlept() - slept,
                  static_cast<unsigned>(std::min(2 + c.count, kRevivePolls)) * kRevivePollSeconds);
        EXPECT_EQ(Modes(), c.modes);
        ::unlink(Real(DistribFile()).c_str());
    }
}

TEST_F(PairTest, ForceFailTakesEveryLunWithForceQuiescence) {
    Start(kDualActive);
    EXPECT_EQ(ForceFailController(module_.c_str(), 0), kOk);
    EXPECT_EQ(Modes(), "1/failed");
    EXPECT_EQ(Owners(), "aaaa");
}

TEST_F(PairTest, TheFirstSavedDistributionStays) {
    Start(kDualActive);
    const std::string file = DistribFile();
    EXPECT_EQ(file.substr(file.rfind('/')), "/vtq000.slt");
    ASSERT_EQ(SaveLunDistrib(module_.c_str(), 1), kOk);
    const standin::ArrayModel m = Model(dir_);
    std::string expected = module_ + "\n" + m.controllers[0].id + "\n2\n01\n02\n01\n02\n";
    for (int n = 4; n < 32; ++n) expected += "00\n";
    EXPECT_EQ(ReadFile(file), expected);
    ASSERT_EQ(MakeActive(module_.c_str(), 0), kOk);
    ASSERT_EQ(SaveLunDistrib(module_.c_str(), 1), kOk);
    EXPECT_EQ(ReadFile(file), expected);
}

TEST_F(PairTest, RestoreFromFile) {
    // Each file is restored on a pair where A owns every LUN (B passive); the label's masks are
    // not tried.
    struct Case {
        const char* name;
        std::string text;  // "$M" stands for the module name, "$A"/"$B" for the identifiers
        Status expected;
        const char* owners;
        bool pageWritten;
    } cases[] = {
        {"saved from A: A re-claims its own", "$M\n$A\n2\n01\n02\n01\n02\n", kOk, "abab", true},
        {"saved from B: A re-claims what B called the alternate's", "$M\n$B\n2\n02\n01\n02\n01\n",
         kOk, "abab", true},
        {"three lines: both active, nothing re-claimed", "$M\n$A\n2\n", kOk, "bbbb", true},
        {"more than 32 entries", "$M\n$A\n2\n01\n02\n01\n02\n" + std::string(40 * 3, '0'), kOk,
         "abab", true},
        {"another module", "other\n$A\n2\n01\n02\n01\n02\n", kLunDistributionNotRestored,
         "aaaa", false},
        {"empty", "", kLunDistributionNotRestored, "aaaa", false},
        {"no line 3", "$M\n$A\n", kLunDistributionNotRestored, "aaaa", false},
        {"mode not a number", "$M\n$A\ntwo\n01\n", kLunDistributionNotRestored, "aaaa", false},
        {"a bad entry", "$M\n$A\n2\n01\nzz\n01\n", kLunDistributionNotRestored, "aaaa", false},
        {"not both active when saved", "$M\n$A\n0\n01\n01\n", kOk, "aaaa", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        NextCase();
        Start(kDualActive);
        ASSERT_EQ(MakeActive(module_.c_str(), 0), kOk);
        const standin::ArrayModel m = Model(dir_);
        std::string text = c.text;
        // Every fourth zero of the long case ends a line.
        if (std::string(c.name) == "more than 32 entries")
            for (std::size_t i = text.find("000"); i != std::string::npos; i = text.find("000", i))
                text.replace(i, 3, "00\n");
        for (auto [key, value] : {std::pair<std::string, std::string>{"$M", module_},
                                  {"$A", m.controllers[0].id},
                                  {"$B", m.controllers[1].id}})
            for (std::size_t i = text.find(key); i != std::string::npos; i = text.find(key))
                text.replace(i, key.size(), value);
        WriteFile(DistribFile(), text);
        const std::size_t before = standin::ReadRequestLog(dir_).size();
        const auto slept = standin::VirtualSecondsSlept();
        EXPECT_EQ(RestoreLunDistrib(module_.c_str(), 0), c.expected);
        const auto log = standin::ReadRequestLog(dir_);
        bool written = false;
        for (std::size_t i = before; i < log.size(); ++i) written |= log[i].cdb[0] == 0x55;
        EXPECT_EQ(written, c.pageWritten);
        EXPECT_EQ(standin::VirtualSecondsSlept() - slept, c.pageWritten ? kRestoreWaitSeconds : 0u);
        EXPECT_EQ(Owners(), c.owners);
        EXPECT_FALSE(Exists(Real(DistribFile())));
    }
}

TEST_F(PairTest, RestoreWithoutFileOrLabelMasksRestoresNothing) {
    Start(kDualActive);
    EXPECT_EQ(RestoreLunDistrib(module_.c_str(), 0), kLunDistributionNotRestored);
    ModuleLabel label;
    std::uint32_t state = 0;
    ASSERT_EQ(GetModuleLabel(module_.c_str(), kLabelReadController, &label, &state), kOk);
    label.lunMaskA = 0;
    label.lunMaskB = 0;
    ASSERT_EQ(SetModuleLabel(module_.c_str(), &label), kOk);
    EXPECT_EQ(RestoreFromHostStor(module_.c_str()), kLunDistributionNotRestored);
    // With B's mask in the label, a restore through A gives B its LUNs back.
    ASSERT_EQ(MakeActive(module_.c_str(), 0), kOk);
    label.lunMaskA = 0b0101;
    label.lunMaskB = 0b1010;
    ASSERT_EQ(SetModuleLabel(module_.c_str(), &label), kOk);
    EXPECT_EQ(RestoreLunDistrib(module_.c_str(), kRestoreLabelFirst), kOk);
    EXPECT_EQ(Owners(), "abab");
}

}  // namespace
