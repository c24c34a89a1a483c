// tvveil run as a user would, against the emulated driver node of a stand-in host.
#include "standin/emu/pexa_node.h"
#include "tests/support/test_host.h"

#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using testsupport::RunBuiltProgram;

// Has no SetUp that creates the node: one test needs it missing and another needs it in a
// different directory, so each test calls CreateNode itself.
class TvveilTest : public testsupport::StandinHostTest {
protected:
    void CreateNode(const std::string& node = "/dev/Korvo/pexa") {
        // Creates the parent directories first, so that a directory such as /dev/alt need not
        // exist beforehand.
        fs::create_directories(fs::path(Real(node)).parent_path());
        ASSERT_TRUE(standin::CreateDriverNode(Real(node)));
    }
    standin::PexaDriverState Driver(const std::string& node = "/dev/Korvo/pexa") {
        standin::PexaDriverState state;
        EXPECT_TRUE(standin::ReadDriverState(Real(node), state));
        return state;
    }
};

TEST_F(TvveilTest, AWrongCommandLinePrintsTheUsage) {
    CreateNode();
    // Covers no operand, an extra one even when it repeats the first, wrong case, a shortened
    // keyword and an empty string.
    const std::vector<std::vector<std::string>> cases = {
        {}, {"on", "off"}, {"ON"}, {"of"}, {"on", "on"}, {""}};
    // The usage names the program by its full built path, so the expected text is put together at
    // run time.
    const std::string usage =
        "\n\nUsage:  " + testsupport::BuiltProgramPath("tvveil") + " on | off\n";
    for (const auto& args : cases) {
        // The check for an empty list comes first because args[0] does not exist in that case.
        SCOPED_TRACE(args.empty() ? "no operand" : args[0] + " ... " + std::to_string(args.size()));
        auto r = RunBuiltProgram("tvveil", args, root_);
        EXPECT_EQ(r.exitStatus, 1);
        EXPECT_EQ(r.out, usage);
        EXPECT_EQ(r.err, "");
    }
    // A wrong command line must be refused before the node is opened.
    EXPECT_EQ(Driver().opens, 0u);
}

TEST_F(TvveilTest, OnAndOffSwitchTheDriversHiding) {
    CreateNode();
    auto r = RunBuiltProgram("tvveil", {"on"}, root_);
    EXPECT_EQ(r.exitStatus, 0);
    EXPECT_EQ(r.out + r.err, "");
    // The program has already ended, so the setting is kept by the driver node and not by the
    // process.
    EXPECT_TRUE(Driver().hidePaths);
    r = RunBuiltProgram("tvveil", {"off"}, root_);
    EXPECT_EQ(r.exitStatus, 0);
    EXPECT_EQ(r.out + r.err, "");
    const auto d = Driver();
    EXPECT_FALSE(d.hidePaths);
    ASSERT_EQ(d.requests.size(), 2u);
    EXPECT_EQ(d.requests[0].request, 0x5281u);
    EXPECT_EQ(d.requests[1].request, 0x5282u);
}

TEST_F(TvveilTest, TheNodeIsNamedByTheParameterFile) {
    // A configured directory, and no parameter file at all (the default directory).
    CreateNode("/dev/alt/pexa");
    // The existing contents are written back with the new line at the end, so the other parameters
    // stay in force.
    WriteFile("/etc/raid/vtparams",
              ReadFile("/etc/raid/vtparams") + "System_PexaChrDirectory\t\t= /dev/alt\n");
    EXPECT_EQ(RunBuiltProgram("tvveil", {"on"}, root_).exitStatus, 0);
    EXPECT_TRUE(Driver("/dev/alt/pexa").hidePaths);

    standin::HostOptions options = testsupport::TestHostOptions();
    options.withParamFile = false;
    RecreateHost(options);
    // The node has to be created after RecreateHost, in the new host, and in the default directory
    // because no parameter file names another.
    CreateNode();
    EXPECT_EQ(RunBuiltProgram("tvveil", {"on"}, root_).exitStatus, 0);
    EXPECT_TRUE(Driver().hidePaths);
}

TEST_F(TvveilTest, FailuresAreToldByTheExitStatusAlone) {
    // No node has been created yet, which gives status 2; the ENXIO answer below gives 3.
    auto r = RunBuiltProgram("tvveil", {"on"}, root_);
    EXPECT_EQ(r.exitStatus, 2);
    EXPECT_EQ(r.out + r.err, "");

    CreateNode();
    // Hiding is switched on first so that the refused "off" has a state to leave unchanged, as the
    // last check on hidePaths shows.
    RunBuiltProgram("tvveil", {"on"}, root_);
    ASSERT_TRUE(standin::ArmDriverAnswer(Real("/dev/Korvo/pexa"), {0x5282, -1, ENXIO, 1}));
    r = RunBuiltProgram("tvveil", {"off"}, root_);
    EXPECT_EQ(r.exitStatus, 3);
    EXPECT_EQ(r.out + r.err, "");
    EXPECT_TRUE(Driver().hidePaths);

    // Only a failed call is a refusal: a positive answer counts as accepted.
    ASSERT_TRUE(standin::ArmDriverAnswer(Real("/dev/Korvo/pexa"), {0x5282, 1, 0, 1}));
    EXPECT_EQ(RunBuiltProgram("tvveil", {"off"}, root_).exitStatus, 0);
}

}  // namespace
