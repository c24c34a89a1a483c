/*
 * Tests the client of the PEXA driver against an emulated driver node that records its opens,
 * requests and signals, which Driver reads back. A test creates the node, may arm fixed answers
 * for a request number, makes the calls and then compares statuses with the record. The client
 * keeps its node path and its descriptor between calls, so counting opens shows when the kept one
 * was used. The later tests follow the daemon start, which creates the node, detaches and goes on
 * with the node as descriptor 0.
 */
#include "solLib/pexa.h"

#include "corelib/params.h"
#include "platform/os.h"
#include "solLib/output.h"
#include "standin/emu/pexa_node.h"
#include "standin/host/scripts.h"
#include "tests/support/test_host.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

namespace {

namespace fs = std::filesystem;

constexpr const char* kNode = "/dev/Korvo/pexa";

class PexaTest : public testsupport::StandinHostTest {
protected:
    // Appends to the current file, so the parameters already there stay in force, and makes the
    // next lookup read the file again.
    void AddParams(const std::string& lines) {
        WriteFile(kParamFilePath, ReadFile(kParamFilePath) + lines);
        ResetVtparamsReadTime();
    }
    // The node's directory need not exist on the host yet, so it is made first. A test that skips
    // this call runs without a driver.
    void CreateNode(const std::string& node = kNode) {
        fs::create_directories(fs::path(Real(node)).parent_path());
        ASSERT_TRUE(standin::CreateDriverNode(Real(node)));
    }
    // The result is a snapshot: requests made afterwards show up only in a new call. If the state
    // cannot be read, the test is marked failed and an empty state comes back.
    standin::PexaDriverState Driver(const std::string& node = kNode) {
        standin::PexaDriverState state;
        EXPECT_TRUE(standin::ReadDriverState(Real(node), state));
        return state;
    }
    // The answer serves the next count requests with this number, after which the driver answers
    // for itself again. A result of -1 is a failed call with err as its errno. Only the default
    // node can be armed this way.
    void Arm(unsigned long request, int result, int err = 0, int count = 1) {
        ASSERT_TRUE(standin::ArmDriverAnswer(Real(kNode), {request, result, err, count}));
    }
    std::vector<standin::ScriptRun> Scripts() { return standin::ReadScriptRuns(root_); }
};

TEST_F(PexaTest, TheNodeIsNamedFromTheParameterOnce) {
    // The slash that starts the value replaces the first letter, so these are the full lengths.
    // 122 characters plus the 5 of "/pexa" make 127, which fits; 123 make 128, which does not.
    const std::string fits(122, 'd'), tooLong(123, 'd'), cut(200, 'd');
    struct Case {
        const char* name;
        std::string params;
        std::string node;
    };
    // The two kinds of overlong value end differently: a directory that leaves no room for "/pexa"
    // gives an empty path, while one too long for its own field counts as not configured and gives
    // the default.
    const Case cases[] = {
        {"no parameter", "", "/dev/Korvo/pexa"},
        {"configured directory", "System_PexaChrDirectory\t\t= /dev/alt\n", "/dev/alt/pexa"},
        {"node of 127 characters", "System_PexaChrDirectory\t\t= /" + fits.substr(1) + "\n",
         std::string("/").append(fits.substr(1) + "/pexa")},
        {"no room for /pexa", "System_PexaChrDirectory\t\t= /" + tooLong.substr(1) + "\n", ""},
        {"directory longer than its field", "System_PexaChrDirectory\t\t= /" + cut + "\n",
         "/dev/Korvo/pexa"},
    };
    const std::string base = ReadFile(kParamFilePath);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Drops the path kept from the previous row. Without this, every row after the first would
        // get the first row's node.
        ResetPexaState();
        WriteFile(kParamFilePath, base + c.params);
        ResetVtparamsReadTime();
        EXPECT_EQ(std::string(PexaNodePath()), c.node);
        // Computed once: a later change of the parameter is not seen.
        WriteFile(kParamFilePath, base + "System_PexaChrDirectory\t\t= /elsewhere\n");
        ResetVtparamsReadTime();
        EXPECT_EQ(std::string(PexaNodePath()), c.node);
    }
}

TEST_F(PexaTest, ANodePathThatDoesNotFitIsNeverCut) {
    // The cut path would be the directory followed by "/pex": a driver node there stays unused.
    const std::string dir = "/" + std::string(122, 'd');
    // The directory has 123 characters. With "/pexa" it comes to 128, one too many, but with
    // "/pex" it is exactly 127, so a cut path would name a node that really exists.
    AddParams("System_PexaChrDirectory\t\t= " + dir + "\n");
    CreateNode(dir + "/pex");
    std::int32_t fd = -1;
    EXPECT_EQ(GetPexaHandle(&fd), kDeviceFailure);
    EXPECT_EQ(SignalPexaDaemon(8), kDeviceFailure);
    EXPECT_EQ(PexaInstalled(), 0);
    EXPECT_EQ(Driver(dir + "/pex").opens, 0u);
}

TEST_F(PexaTest, TheHandleIsOpenedOnceAndAgainAfterClose) {
    CreateNode();
    EXPECT_EQ(SignalPexaDaemon(8), kOk);
    EXPECT_EQ(SignalPexaDaemon(10), kOk);
    // Both signals went through one descriptor: the first call opened it and the second reused it.
    EXPECT_EQ(Driver().opens, 1u);
    EXPECT_EQ(Driver().signals, (std::vector<std::int32_t>{8, 10}));
    // The result 1 says that an open handle was closed; with nothing open it is 0. The next
    // request has to open the node anew.
    EXPECT_EQ(PexaClose(), 1);
    EXPECT_EQ(SignalPexaDaemon(1), kOk);
    EXPECT_EQ(Driver().opens, 2u);
}

TEST_F(PexaTest, ANodeOpenedAsDescriptorZeroStaysCached) {
    CreateNode();
    // A new descriptor gets the lowest free number, so closing 0 makes the node's open return 0.
    // The client must then not take 0 to mean that nothing is open. The duplicate allows stdin to
    // be put back afterwards.
    int savedStdin = ::dup(0);
    ASSERT_GE(savedStdin, 0);
    ::close(0);
    std::int32_t fd = -1;
    // The results are only stored here and checked once stdin is back, so that no check can leave
    // the test early with descriptor 0 closed.
    Status first = GetPexaHandle(&fd);
    Status second = SignalPexaDaemon(8);
    Status third = SignalPexaDaemon(9);
    int closed = PexaClose();
    ::dup2(savedStdin, 0);
    ::close(savedStdin);
    EXPECT_EQ(first, kOk);
    EXPECT_EQ(fd, 0);
    EXPECT_EQ(second, kOk);
    EXPECT_EQ(third, kOk);
    EXPECT_EQ(closed, 1);
    EXPECT_EQ(Driver().opens, 1u);
}

TEST_F(PexaTest, RequestsCarryTheirRecordsToTheDriver) {
    CreateNode();
    // None of the four arguments of PexaKernelResolve is 30, so the timeout of 30 that the driver
    // records can only come from these settings.
    PexaDaemon().cprTimeout = 30;
    EXPECT_EQ(PexaEvent(5), kOk);
    // The value has its top bit set and must arrive unchanged as an unsigned number.
    EXPECT_EQ(PexaWork(0xFFFFFFF0u), kOk);
    EXPECT_EQ(PexaSetRetryCount(4), kOk);
    EXPECT_EQ(PexaKernelResolve(1, 2, 3, 4), kOk);
    EXPECT_EQ(PexaCheckDebug(), kOk);
    std::uint32_t in = 3, out = 0;
    EXPECT_EQ(PexaNodeIOCount(&in, &out), kOk);
    EXPECT_EQ(out, 5u);  // the emulated driver counts the requests it answered before
    PexaSliceDevice device{7, 2};
    std::uint32_t start = 0, size = 0;
    EXPECT_EQ(PexaSliceStart(&device, &start, &size), kOk);
    // The emulated driver gives each slice 1048576 units, one after the other, so slice 2 starts
    // at 2 * 1048576 = 2097152.
    EXPECT_EQ(start, 2u * 1048576u);
    EXPECT_EQ(size, 1048576u);

    const auto d = Driver();
    EXPECT_EQ(d.events, (std::vector<std::uint32_t>{5}));
    EXPECT_EQ(d.works, (std::vector<std::uint32_t>{0xFFFFFFF0u}));
    EXPECT_EQ(d.retryCount, 4u);
    EXPECT_EQ(d.resolveTimeout, 30u);
    // The requests are listed in call order: four settings and events, the debug check, then the
    // count at index 5 and the slice at index 6.
    ASSERT_EQ(d.requests.size(), 7u);
    EXPECT_EQ(d.requests[5].argument, "in 3 out 5");
    EXPECT_EQ(d.requests[6].argument, "unit 7 slice 2");
}

TEST_F(PexaTest, DualPathCheckSendsTheWholeNameField) {
    CreateNode();
    const std::string full(32, 'm');  // fills the field, no terminator
    // Module paths reach the driver from tvsetup; here it learns one by an add request.
    int fd = os::Open(kNode, O_RDWR);
    ASSERT_GE(fd, 0);
    // In this record the LUN sits at offset 4 and the name starts at offset 20. That leaves 32
    // bytes for the name; copying 31 keeps the last one as a zero terminator.
    unsigned char nexus[52] = {};
    std::uint32_t lun = 4;
    std::memcpy(nexus + 4, &lun, 4);
    std::memcpy(nexus + 20, full.data(), 31);
    ASSERT_EQ(os::Ioctl(fd, 0x520E, nexus), 0);
    os::Close(fd);

    EXPECT_EQ(PexaCheckDualPath(full.substr(0, 31).c_str(), 4), kOk);
    EXPECT_EQ(PexaCheckDualPath(full.substr(0, 31).c_str(), 5), 1);
    // The name has 37 characters, of which the first 32 are sent. They fill the field without a
    // terminator and differ from the 31 characters the driver learned, so the answer is 1 although
    // LUN 4 is known.
    EXPECT_EQ(PexaCheckDualPath((full + "extra").c_str(), 4), 1);
    const auto d = Driver();
    // The driver saw all 32 characters and nothing of "extra", so the name was neither shortened
    // to make room for a terminator nor read past its field.
    EXPECT_EQ(d.requests.back().argument, "name " + full + " lun 4");
}

TEST_F(PexaTest, ResultsArePassedBackAsSixteenBitStatuses) {
    CreateNode();
    Arm(0x5207, 5);
    Arm(0x5208, -1, EIO);
    // Only the low 16 bits survive the conversion to a status: 0x10002 comes back as 2.
    Arm(0x5206, 0x10002);
    EXPECT_EQ(PexaEvent(1), 5);
    EXPECT_EQ(PexaWork(1), kDriverRequestFailed);
    EXPECT_EQ(SignalPexaDaemon(8), 2);
    // An armed answer replaces the driver's handling: nothing was recorded.
    EXPECT_TRUE(Driver().events.empty());
    // After a nonzero answer the caller's output must not be written, so out keeps its 77.
    Arm(0x520A, 9);
    std::uint32_t in = 1, out = 77;
    EXPECT_EQ(PexaNodeIOCount(&in, &out), 9);
    EXPECT_EQ(out, 77u);
}

TEST_F(PexaTest, WithoutTheNodeEachOperationGivesItsStatus) {
    struct Case {
        const char* name;
        std::function<Status()> call;
        Status status;
    };
    // Distinct starting values show afterwards that no call wrote an output when there was no
    // driver.
    std::uint32_t in = 1, out = 55, start = 66, size = 77;
    PexaSliceDevice device{};
    // A missing node gives one of three outcomes, depending on the operation: kDeviceFailure,
    // kNoSuchEntity or kOk. PexaSliceStart belongs to the last group, so its kOk does not tell a
    // caller that start and size were filled in.
    const Case cases[] = {
        {"GetPexaHandle", [] { std::int32_t fd; return GetPexaHandle(&fd); }, kDeviceFailure},
        {"SignalPexaDaemon", [] { return SignalPexaDaemon(8); }, kDeviceFailure},
        {"PexaEvent", [] { return PexaEvent(1); }, kDeviceFailure},
        {"PexaWork", [] { return PexaWork(1); }, kDeviceFailure},
        {"PexaNodeIOCount", [&] { return PexaNodeIOCount(&in, &out); }, kDeviceFailure},
        {"PexaNameChange", [] { return PexaNameChange("a", "b"); }, kDeviceFailure},
        {"LaunchPexaRestart", [] { return LaunchPexaRestart(); }, kDeviceFailure},
        {"PexaCheckDualPath", [] { return PexaCheckDualPath("a", 0); }, kNoSuchEntity},
        {"PexaCheckForUnattachedArray", [] { return PexaCheckForUnattachedArray(); },
         kNoSuchEntity},
        {"PexaCheckDebug", [] { return PexaCheckDebug(); }, kNoSuchEntity},
        {"PexaSliceStart", [&] { return PexaSliceStart(&device, &start, &size); }, kOk},
        {"PexaKernelResolve", [] { return PexaKernelResolve(0, 0, 0, 0); }, kOk},
        {"PexaSetRetryCount", [] { return PexaSetRetryCount(3); }, kOk},
        {"PexaClose", [] { return static_cast<Status>(PexaClose()); }, 0},
        {"PexaInstalled", [] { return static_cast<Status>(PexaInstalled()); }, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.call(), c.status);
    }
    // Nothing was handed back, and no script ran.
    EXPECT_EQ(out, 55u);
    EXPECT_EQ(start, 66u);
    EXPECT_EQ(size, 77u);
    EXPECT_TRUE(Scripts().empty());
}

TEST_F(PexaTest, InstalledNeedsAnAnsweringDriverWithSupportOn) {
    struct Case {
        const char* name;
        std::string params;
        int refusal;  // answer armed for 0x520B, 0 for none
        int installed;
    };
    const Case cases[] = {
        {"no key", "", 0, 1},
        {"support disabled, lower case", "Pexa_SupportDisabled\t\t= true\n", 0, 0},
        {"support disabled, upper case", "Pexa_SupportDisabled\t\t= TRUE\n", 0, 0},
        {"false", "Pexa_SupportDisabled\t\t= false\n", 0, 1},
        // Values are compared exactly; the parameter file keeps trailing blanks.
        {"TRUE with a trailing blank", "Pexa_SupportDisabled\t\t= TRUE \n", 0, 1},
        {"driver answers nonzero", "", 3, 0},
    };
    CreateNode();
    const std::string base = ReadFile(kParamFilePath);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        WriteFile(kParamFilePath, base + c.params);
        ResetVtparamsReadTime();
        // An armed answer is used up by one request, so it affects this row and not the ones after
        // it.
        if (c.refusal != 0) Arm(0x520B, c.refusal);
        EXPECT_EQ(PexaInstalled(), c.installed);
    }
    // Never through the cached handle.
    std::int32_t fd = -1;
    // Each row cost one open, including the rows where support is disabled.
    EXPECT_EQ(Driver().opens, std::size(cases));
    EXPECT_EQ(GetPexaHandle(&fd), kOk);
    EXPECT_EQ(PexaInstalled(), 1);
    // One of the two opens belongs to GetPexaHandle. The other shows that PexaInstalled opens the
    // node for itself even while a handle is kept.
    EXPECT_EQ(Driver().opens, std::size(cases) + 2);
}

TEST_F(PexaTest, NameScriptsGetEachNameAsOneArgument) {
    CreateNode();
    // A shell would split, expand or run parts of these names if they were not quoted, and the
    // script would then see other arguments.
    const std::string oldName = "old \"mod\" $HOME", newName = "it's `new`; $(id)";
    EXPECT_EQ(PexaNameChange(oldName.c_str(), newName.c_str()), kOk);
    // A leading dash is part of the name and reaches the script as it is.
    EXPECT_EQ(PexaNameDelete("-x $y 'z'"), kOk);
    auto runs = Scripts();
    ASSERT_EQ(runs.size(), 2u);
    EXPECT_EQ(runs[0].name, "pexa_name_change");
    EXPECT_EQ(runs[0].args, (std::vector<std::string>{oldName, newName}));
    EXPECT_EQ(runs[1].name, "pexa_name_delete");
    EXPECT_EQ(runs[1].args, (std::vector<std::string>{"-x $y 'z'"}));
    const auto d = Driver();
    ASSERT_EQ(d.renames.size(), 1u);
    EXPECT_EQ(d.renames[0], std::make_pair(oldName, newName));
}

TEST_F(PexaTest, ARefusedRenameRunsNoScriptAndAMissingScriptGivesTwo) {
    CreateNode();
    Arm(0x5212, 3);
    // The driver is asked first, and its refusal becomes the status; the script runs only after
    // the driver has accepted.
    EXPECT_EQ(PexaNameChange("a", "b"), 3);
    EXPECT_TRUE(Scripts().empty());
    fs::remove(Real(kPexaNameChangeScript));
    fs::remove(Real(kPexaNameDeleteScript));
    EXPECT_EQ(PexaNameChange("a", "b"), kFailure);
    EXPECT_EQ(PexaNameDelete("a"), kFailure);
    // Scripts that are there but cannot be executed are not started either.
    for (const char* script : {kPexaNameChangeScript, kPexaNameDeleteScript}) {
        // The file exists and is executable, but its interpreter does not exist, so the failure
        // comes when it is started and not from a missing file.
        WriteFile(script, "#!/no/such/interpreter\n");
        fs::permissions(Real(script), fs::perms::owner_all);
    }
    EXPECT_EQ(PexaNameChange("a", "b"), kFailure);
    EXPECT_EQ(PexaNameDelete("a"), kFailure);
    // These are the two renames whose script could not run; the refused one is not recorded. A
    // failing script therefore does not undo what the driver has already accepted.
    EXPECT_EQ(Driver().renames.size(), 2u);
}

TEST_F(PexaTest, AnUnattachedArrayRunsTheDriverConfiguration) {
    CreateNode();
    // The driver's own answer is zero here, which means nothing to configure, so no script may
    // run.
    EXPECT_EQ(PexaCheckForUnattachedArray(), kOk);
    EXPECT_TRUE(Scripts().empty());
    // A nonzero answer starts the configuration script and is also handed back as the status.
    Arm(0x5219, 1);
    EXPECT_EQ(PexaCheckForUnattachedArray(), 1);
    auto runs = Scripts();
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0].name, "drvconfig");
    EXPECT_EQ(runs[0].args, (std::vector<std::string>{"-i", "tvdriver"}));
}

TEST_F(PexaTest, AFailedSliceRequestIsLogged) {
    CreateNode();
    Arm(0x520D, -1, EIO);
    PexaSliceDevice device{1, 1};
    std::uint32_t start = 5, size = 6;
    // With a node present, a failed request gives kDeviceFailure and a log entry, while a missing
    // node gives kOk. Start is left alone in both cases.
    EXPECT_EQ(PexaSliceStart(&device, &start, &size), kDeviceFailure);
    EXPECT_EQ(start, 5u);
    auto log = standin::ReadSysLog(root_);
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].text, "Could not get VTOC, errno=5(Input/output error)\n");
}

TEST_F(PexaTest, TheRestartWaiterAsksUntilTheDriverAnswersNonzero) {
    CreateNode();
    // Three zero answers keep the waiter asking. The fourth request gets the driver's own answer,
    // 1, which ends the loop, so four requests are recorded.
    Arm(0x5205, 0, 0, 3);
    EXPECT_EQ(LaunchPexaRestart(), kOk);
    int status = 0;
    // The waiter is a child process, and LaunchPexaRestart does not wait for it. Reaping it here
    // makes sure that all its requests are recorded before the state is read.
    pid_t child = ::wait(&status);
    ASSERT_GT(child, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    const auto d = Driver();
    ASSERT_EQ(d.requests.size(), 4u);
    for (const auto& r : d.requests) EXPECT_EQ(r.request, 0x5205u);
    EXPECT_EQ(d.requests.back().result, 1);
    EXPECT_EQ(d.opens, 1u);  // the waiter uses the caller's descriptor
}

class PexaDaemonStartTest : public PexaTest {
protected:
    // Each node created adds one line with path, mode, major and minor number, separated by tabs.
    // An empty text means that no node was made.
    std::string MknodLog() { return ReadFile("/.standin/mknod"); }
};

TEST_F(PexaDaemonStartTest, TooFewArgumentsGiveTwo) {
    const char* args[] = {"tvdaemon", "x", "42", "30"};
    // The array holds all four strings each time; only the announced count is too small. The check
    // must go by argc and come before any node is created.
    for (int argc = 0; argc < 4; ++argc) {
        SCOPED_TRACE(argc);
        EXPECT_EQ(TvSysDepInit(argc, const_cast<char**>(args)), kFailure);
    }
    EXPECT_EQ(MknodLog(), "");
}

TEST_F(PexaDaemonStartTest, NoDaemonOptionStopsAfterCreatingTheNode) {
    // "junk" is passed over without an error, but the "-d 9" after "-n" has no effect: debugFlags
    // stays at 7 from the first "-d".
    const char* args[] = {"tvdaemon", "x", "42", "30", "-v", "-d", "7", "junk", "-n", "-d", "9"};
    EXPECT_EQ(TvSysDepInit(11, const_cast<char**>(args)), kOk);
    const PexaDaemonSettings& d = PexaDaemon();
    EXPECT_EQ(d.majorNumber, 42);
    EXPECT_EQ(d.cprTimeout, 30);
    EXPECT_EQ(d.verboseFlag, 1);
    EXPECT_EQ(d.verboseArg, 1);
    EXPECT_EQ(d.debugFlags, 7);
    EXPECT_EQ(d.noTvdaemon, 1);
    // The mode is octal: 20000 marks a character device and 0640 gives the permissions. The major
    // number 42 comes from the command line.
    EXPECT_EQ(MknodLog(), "/dev/Korvo/pexa\t20640\t42\t3327\n");
    // 4294967295 is -1 as an unsigned 32-bit number, which tells chown to leave the owner as it
    // is; only the group is set.
    EXPECT_EQ(ReadFile("/.standin/chown"), "/dev/Korvo/pexa\t4294967295\t3\n");
    // The new node has a fresh driver behind it, and it was not opened.
    EXPECT_EQ(Driver().opens, 0u);
}

TEST_F(PexaDaemonStartTest, AnExistingNodeIsReplacedOnlyWhenAllowed) {
    // A directory value with a blank: only the node's own entry may go.
    const std::string dir = "/dev/Korvo /etc";
    AddParams("System_PexaChrDirectory\t\t= " + dir + "\n");
    // The old entry is a directory with content, so replacing it takes a recursive removal. If the
    // path were split at its blank, that removal would hit "/dev/Korvo" and "/etc/pexa", where the
    // two "keep" files would be lost.
    fs::create_directories(Real(dir + "/pexa/sub dir"));
    WriteFile(dir + "/pexa/sub dir/f", "x");
    WriteFile("/etc/pexa", "keep");
    WriteFile("/dev/Korvo/keep", "keep");
    const char* args[] = {"tvdaemon", "x", "42", "30", "-n"};
    EXPECT_EQ(TvSysDepInit(5, const_cast<char**>(args)), kOk);
    // The emulated node is a regular file, so this shows that the directory is gone and the node
    // stands in its place.
    EXPECT_TRUE(fs::is_regular_file(Real(dir + "/pexa")));
    EXPECT_EQ(ReadFile("/etc/pexa"), "keep");
    EXPECT_EQ(ReadFile("/dev/Korvo/keep"), "keep");

    // Not allowed: the node and its driver's state stay.
    ASSERT_TRUE(standin::ArmDriverAnswer(Real(dir + "/pexa"), {0x5221, 4, 0, 0}));
    // The answer armed just before serves as a mark: a new node would come with a fresh driver
    // that has none armed.
    PexaDaemon().replaceNode = 0;
    EXPECT_EQ(CreatePexaNode((dir + "/pexa").c_str(), kPexaNodeMode, 42, 3327), kOk);
    EXPECT_EQ(Driver(dir + "/pexa").armed.size(), 1u);
    EXPECT_EQ(MknodLog(), dir + "/pexa\t20640\t42\t3327\n");
}

TEST_F(PexaDaemonStartTest, ANodeThatCannotBeCreatedIsReported) {
    // The parent directory does not exist, so creating the node fails with errno 2, and the log
    // names the path that was tried.
    EXPECT_EQ(CreatePexaNode("/no/such/dir/pexa", kPexaNodeMode, 42, 3327), kFailure);
    AddParams("System_PexaChrDirectory\t\t= /" + std::string(123, 'd') + "\n");
    const char* args[] = {"tvdaemon", "x", "42", "30", "-n"};
    EXPECT_EQ(TvSysDepInit(5, const_cast<char**>(args)), kFailure);
    auto log = standin::ReadSysLog(root_);
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0].text,
              "Could not create PEXA node(/no/such/dir/pexa), errno=2(No such file or directory)\n");
    // Errno 36 is ENAMETOOLONG on Linux. The message shows the full path that did not fit,
    // although no node path could be formed from it.
    EXPECT_EQ(log[1].text, "Could not create PEXA node(/" + std::string(123, 'd') +
                               "/pexa), errno=36(File name too long)\n");
}

TEST_F(PexaDaemonStartTest, TheDaemonHoldsTheNodeAsDescriptorZero) {
    const std::string result = Real("/tmp/daemon-result");
    // Output still buffered at the fork would exist in both processes and could be written twice.
    std::fflush(nullptr);
    // The start detaches the process that calls it, so it runs in a child and the test process
    // keeps its own session, directory and descriptors.
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // "-d" without its value sets nothing.
        const char* args[] = {"tvdaemon", "x", "42", "30", "-d"};
        // This returns in the detached daemon, and the lines below run there. It can report back
        // only through a file, as a failed check in it would not reach the test.
        Status st = TvSysDepInit(5, const_cast<char**>(args));
        std::int32_t fd = -1;
        GetPexaHandle(&fd);
        SignalPexaDaemon(8);
        SignalPexaDaemon(9);
        char cwd[4096] = {};
        const char* dir = ::getcwd(cwd, sizeof cwd);
        std::ofstream(result + ".tmp")
            << st << " " << fd << " " << PexaDaemon().debugFlags << " " << (dir ? dir : "") << " "
            << ::getsid(0) << " " << ::getpid() << "\n";
        // The rename makes the result appear in one step, so the waiting test cannot read a file
        // that is half written.
        fs::rename(result + ".tmp", result);
        ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    // The child that was waited for may end before the daemon has written its result, so its exit
    // alone is not enough to go on.
    testsupport::WaitUntil([&] { return fs::exists(result); });
    std::ifstream in(result);
    int st = -1, fd = -1, debug = -1;
    std::string cwd;
    pid_t sid = 0, pid = 0;
    in >> st >> fd >> debug >> cwd >> sid >> pid;
    EXPECT_EQ(st, kOk);
    EXPECT_EQ(fd, 0);
    EXPECT_EQ(debug, 0);
    // The daemon has moved to the root directory, which on the emulated host is the test's root.
    EXPECT_EQ(cwd, root_);
    EXPECT_NE(sid, pid);  // the second child is no session leader
    EXPECT_NE(sid, ::getsid(0));
    const auto d = Driver();
    // The start opened the node once, and GetPexaHandle and both signals went on using that
    // descriptor.
    EXPECT_EQ(d.opens, 1u);
    EXPECT_EQ(d.signals, (std::vector<std::int32_t>{8, 9}));
}

}  // namespace
