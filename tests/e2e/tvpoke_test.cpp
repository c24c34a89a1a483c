// tvpoke run as a user would: it starts the library in full on a stand-in host with emulated
// arrays, and hands its signal to the emulated failover driver.
#include "corelib/masterfile.h"
#include "standin/emu/pexa_node.h"
#include "standin/emu/request_log.h"
#include "tests/support/array_support.h"

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using testsupport::RunBuiltProgram;

// Compared with the program's whole standard output, so the two leading newlines and the column
// spacing are part of the expected text.
const std::string kUsage =
    "\n\nUsage: tvpoke <Signal>\n"
    "       <Signal>::=kill_tvdaemon | scan | unfail | print | kill_restart\n";

// Adds a driver node to the array host. The program runs as a separate process, so the tests learn
// what it sent by reading the node's state afterwards.
class TvpokeTest : public testsupport::ArrayHostTest {
protected:
    void SetUp() override {
        ArrayHostTest::SetUp();
        // The directory has to exist before the node is created in it; create_directories accepts
        // one that is already there.
        fs::create_directories(Real("/dev/Korvo"));
        ASSERT_TRUE(standin::CreateDriverNode(Real("/dev/Korvo/pexa")));
    }
    // Returns a snapshot, so call it again after each run. It uses EXPECT because a fatal ASSERT
    // cannot be used in a function that returns a value.
    standin::PexaDriverState Driver() {
        standin::PexaDriverState state;
        EXPECT_TRUE(standin::ReadDriverState(Real("/dev/Korvo/pexa"), state));
        return state;
    }
};

TEST_F(TvpokeTest, EachKeywordSendsItsSignal) {
    // Operands paired with the signal code they must produce. The last case shows that an operand
    // after the keyword is ignored: "print extra" still sends 10.
    const std::vector<std::pair<std::vector<std::string>, std::int32_t>> cases = {
        {{"kill_tvdaemon"}, 1}, {{"scan"}, 8},         {{"unfail"}, 9},
        {{"print"}, 10},        {{"kill_restart"}, 11}, {{"print", "extra"}, 10},
    };
    std::vector<std::int32_t> expected;
    for (const auto& [args, code] : cases) {
        SCOPED_TRACE(args[0]);
        auto r = RunBuiltProgram("tvpoke", args, root_);
        EXPECT_EQ(r.exitStatus, 0);
        EXPECT_EQ(r.out, "");
        // Codes are gathered in run order, so the single comparison below proves the order and
        // that each run sent exactly one signal: 1, 8, 9, 10, 11, 10.
        expected.push_back(code);
    }
    const auto d = Driver();
    EXPECT_EQ(d.signals, expected);
    for (const auto& request : d.requests) EXPECT_EQ(request.request, 0x5206u);
}

TEST_F(TvpokeTest, NoOrAnUnknownKeywordPrintsTheUsage) {
    // "restart" shows that part of kill_restart is not enough, and "SCAN" that keywords are
    // case-sensitive.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{}, std::vector<std::string>{"restart"},
          std::vector<std::string>{"SCAN"}}) {
        auto r = RunBuiltProgram("tvpoke", args, root_);
        // Printing the usage still counts as success here, unlike in tvsetup and tvveil, which end
        // with 1.
        EXPECT_EQ(r.exitStatus, 0);
        EXPECT_EQ(r.out, kUsage);
    }
    EXPECT_TRUE(Driver().signals.empty());
}

TEST_F(TvpokeTest, WithoutADriverNodeItStillEndsWell) {
    // Takes away the node that SetUp made, so the signal has nowhere to go.
    fs::remove(Real("/dev/Korvo/pexa"));
    auto r = RunBuiltProgram("tvpoke", {"scan"}, root_);
    EXPECT_EQ(r.exitStatus, 0);
    EXPECT_EQ(r.out, "");
    // Only a mention of the node is ruled out; other text on standard error would pass.
    EXPECT_EQ(r.err.find("pexa"), std::string::npos) << r.err;
}

TEST_F(TvpokeTest, TheStartUpStopEndsTheProgram) {
    struct Case {
        const char* name;
        bool params;
        bool catalog;
        const char* message;
    };
    // Each case leaves out one file and keeps the other, so the message can be traced to that
    // file.
    const Case cases[] = {
        {"no parameter file", false, true,
         "Parameter file /etc/raid/vtparams is not present - get a copy from the installation "
         "media or from a backup\n"},
        {"no catalog", true, false, "Could not open MESSAGES file.\nAborting.\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        standin::HostOptions options = testsupport::TestHostOptions();
        options.withParamFile = c.params;
        options.withCatalog = c.catalog;
        RecreateHost(options);
        auto r = RunBuiltProgram("tvpoke", {"scan"}, root_);
        EXPECT_EQ(r.exitStatus, 1);
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        // The tab and newline around 10 make it a whole last field, so an entry such as 110 or 100
        // does not match.
        EXPECT_NE(ReadFile("/.standin/sleeps").find("\t10\n"), std::string::npos);
    }
}

TEST_F(TvpokeTest, TheStartUpBuildsTheRegistryFromTheArrays) {
    // Four paths in all, two controllers for each array, which the start-up must join into two
    // modules.
    const std::string one = MakeArray("one"), two = MakeArray("two");
    Attach(one, 0, 1, 5);
    Attach(one, 1, 2, 5);
    Attach(two, 0, 3, 5);
    Attach(two, 1, 4, 5);
    auto r = RunBuiltProgram("tvpoke", {"scan"}, root_);
    ASSERT_EQ(r.exitStatus, 0) << r.err;
    EXPECT_EQ(Driver().signals, (std::vector<std::int32_t>{8}));
    // The master module file lists each module once, and each array carries its label.
    const std::string file = ReadFile("/etc/raid/mnf");
    // One line for each module: two arrays give 2, where a line for each controller would give 4.
    EXPECT_EQ(std::count(file.begin(), file.end(), '\n'), 2) << file;
    for (const auto& dir : {one, two}) {
        const auto m = Model(dir);
        EXPECT_EQ(std::string(m.label.begin(), m.label.begin() + 4), "oKvr");
    }
    EXPECT_TRUE(fs::exists(Real("/etc/raid/timestamps")));
    // A second start finds the same modules and leaves the file as it was.
    r = RunBuiltProgram("tvpoke", {"print"}, root_);
    ASSERT_EQ(r.exitStatus, 0);
    EXPECT_EQ(ReadFile("/etc/raid/mnf"), file);
}

}  // namespace
