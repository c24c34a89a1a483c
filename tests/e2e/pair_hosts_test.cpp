// The controller pair of a module changed with the stand-in tool from one host and seen from a
// second host that shares the array: balance, fail, revive with the distribution restored. Each
// tool run is its own process; the waits are counted on the first host's virtual clock.
#include "tests/support/array_support.h"

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

class PairHostsTest : public testsupport::ArrayHostTest {
protected:
    // Runs "standin pair" on a host and gives its output (a failure is reported).
    std::string Pair(const std::string& root, const std::string& module,
                     std::vector<std::string> words) {
        words.insert(words.begin(), {"pair", root, module});
        auto r = testsupport::RunBuiltProgram("standin", words, "");
        EXPECT_EQ(r.exitStatus, 0) << r.err;
        return r.out;
    }
    // The seconds of every virtual sleep the host recorded, in order.
    std::vector<int> Sleeps(const std::string& root) {
        std::ifstream in(root + "/.standin/sleeps");
        std::vector<int> seconds;
        long pid = 0;
        int s = 0;
        while (in >> pid >> s) seconds.push_back(s);
        return seconds;
    }
};

TEST_F(PairHostsTest, BalanceFailAndReviveAsSeenFromBothHosts) {
    const std::string dir = MakeArray(
        "pair", "controller a id=PAIRA mode=1; controller b id=PAIRB mode=0; drives 1-2:0-1; "
        "drive 3:0; group 1 raid=1 drives=1:0,1:1; group 2 raid=1 drives=2:0,2:1; spare 3:0; "
        "lun 0 group=1 owner=a; lun 1 group=2 owner=a; lun 2 group=1 owner=a; "
        "lun 3 group=2 owner=a");
    const std::string second = ShareWithSecondHost(dir);
    const std::string first = ModuleNameOn(root_, "PAIRA"), other = ModuleNameOn(second, "PAIRA");

    const std::string balanced =
        "  controller A  PAIRA  mode: both active; alternate: both active\n"
        "                LUNs: 0,2\n"
        "  controller B  PAIRB  mode: both active; alternate: both active\n"
        "                LUNs: 1,3\n";
    EXPECT_EQ(Pair(root_, first, {"balance"}), "Module " + first + "\n" + balanced);
    EXPECT_EQ(Pair(second, other, {"show"}), "Module " + other + "\n" + balanced);

    const std::string failed = Pair(root_, first, {"fail", "b"});
    EXPECT_NE(failed.find("alternate: failed\n                LUNs: 0,1,2,3\n"), std::string::npos)
        << failed;
    const std::string seen = Pair(second, other, {"show"});
    EXPECT_NE(seen.find("LUNs: 0,1,2,3\n  controller B  does not answer"), std::string::npos)
        << seen;
    EXPECT_TRUE(Sleeps(root_).empty());

    // B answers again 30 s after the request: the second poll of 20 s finds it, then the
    // restore waits 15 s before it writes the page.
    Pair(root_, first, {"revive", "b", "--restore"});
    EXPECT_EQ(Sleeps(root_), (std::vector<int>{20, 20, 15}));
    EXPECT_EQ(Pair(second, other, {"show"}), "Module " + other + "\n" + balanced);
}

TEST_F(PairHostsTest, WrongWordsAreUsageErrors) {
    const std::vector<std::vector<std::string>> cases = {
        {"pair", root_, "m"},
        {"pair", root_, "m", "fail"},
        {"pair", root_, "m", "fail", "c"},
        {"pair", root_, "m", "assign", "a", "64"},
        {"pair", root_, "m", "twist"},
        {"pair", root_, "m", "show", "a"},
    };
    for (const auto& words : cases) {
        auto r = testsupport::RunBuiltProgram("standin", words, "");
        EXPECT_EQ(r.exitStatus, 2) << words.back() << ": " << r.err;
    }
}

}  // namespace
