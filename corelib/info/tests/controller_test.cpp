// Controller records filled from the emulated array's model, and the controller questions.
#include "corelib/info/controller.h"

#include "corelib/capabilities.h"
#include "corelib/library/families.h"
#include "corelib/modelswitch.h"
#include "platform/os.h"
#include "standin/host/scripts.h"
#include "tests/support/array_support.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <sstream>
#include <string>

namespace {

// Checks controller records, questions about a controller, presence verdicts and the polling of
// controller A against emulated arrays. A test describes its array in text, lists it with
// MakeListedArray, which leaves the ids and directory in array_, and then calls the functions with
// the module's name. Tests that go through several arrays reset the process state and set the
// virtual services again before each listing, and arm a fault only afterwards, so the listing
// itself still meets an undisturbed array.
class ControllerInfoTest : public testsupport::ArrayHostTest {
protected:
    void SetUp() override {
        ArrayHostTest::SetUp();
        SetVirtualServices();
    }
    // The status is checked with EXPECT, not ASSERT, so the record comes back whatever the status
    // was. Callers that expect an error can still compare the fields that were filled.
    ComponentRecord Record(std::uint16_t index, Status expected = kOk) {
        ComponentRecord r;
        EXPECT_EQ(ControllerInfo(&r, "m1", index, 1), expected);
        return r;
    }
    ListedArray array_;
};

// LUN and group masks have one bit per number: A owns LUNs 0 and 2, which gives 0b101, and B owns
// LUN 1, which gives 0b010. The group of hot spares is counted for both controllers, so bit 0 is
// set in each group mask.
TEST_F(ControllerInfoTest, AnsweringControllersShowTheirModeLunsGroupsAndIdentity) {
    array_ = MakeListedArray("m1", "controller a firmware=03.01.02.05 boot=03.01.00.01 "
                                   "c0-byte10=7 description=\"Tessel 5 pair\"\n"
                                   "controller b mode=0\ncontroller a mode=1\n"
                                   "drives 1-2:0-2\ngroup 1 raid=5 drives=1:0,2:0,1:1\n"
                                   "group 2 raid=1 drives=2:1,1:2\nspare 2:2\n"
                                   "lun 0 group=1 owner=a; lun 1 group=2 owner=b; lun 2 group=1 "
                                   "owner=a");
    const ComponentRecord a = Record(0);
    EXPECT_EQ(a.kind, kKindController);
    EXPECT_STREQ(a.name, array_.idA.c_str());
    EXPECT_EQ(a.number, 0);
    EXPECT_EQ(a.belongsTo.modules[0], 1u);
    EXPECT_EQ(a.state, kControllerWorks);
    EXPECT_STREQ(a.stateText, "Optimal");
    const HostIntfParms& p = a.parms.controller;
    EXPECT_EQ(p.mode, kModeActive);
    EXPECT_STREQ(p.modeText, "Active");
    EXPECT_EQ(a.contains.luns, 0b101u);
    // Hot spares are group 0, group 1 holds A's LUNs 0 and 2, group 2 B's LUN 1.
    EXPECT_EQ(a.contains.groups[0], 0b011u);
    // The word is the SCSI id and the bit is the channel, so 1:0 and 2:0 give word 0 the value 6.
    // The comparisons are exact: B's drives 2:1 and 1:2 would add bits to words 1 and 2, so they
    // also prove that group 2 stays out of A's record.
    EXPECT_EQ(a.contains.drives[0], (1u << 1) | (1u << 2));  // [1,0] [2,0]
    EXPECT_EQ(a.contains.drives[1], 1u << 1);                // [1,1]
    EXPECT_EQ(a.contains.drives[2], 1u << 2);                // the spare [2,2]
    EXPECT_STREQ(p.vendor, "STANDIN ");
    EXPECT_STREQ(p.product, "QRX-52-01       ");
    EXPECT_STREQ(p.revision, "0305");
    // Only as many characters as the listed id has are compared, so padding after the id does not
    // matter. The serial number below is compared the same way.
    EXPECT_EQ(std::string(p.controllerId).substr(0, array_.idA.size()), array_.idA);
    EXPECT_EQ(std::string(p.description).substr(0, 13), "Tessel 5 pair");
    EXPECT_STREQ(p.modelCode, "K512");
    EXPECT_EQ(p.vpdC0Byte10, 7);
    EXPECT_STREQ(p.firmwareVersion, "03.01.02.05");
    EXPECT_STREQ(p.bootVersion, "03.01.00.01");
    // The description gives no versions for this controller, and the field then shows a dash
    // between blanks instead of being empty.
    EXPECT_STREQ(p.fcVersion, "    -    ");
    EXPECT_EQ(std::string(p.serialNumber).substr(0, array_.idA.size()), array_.idA);
    EXPECT_EQ(p.active, 1u);

    const ComponentRecord b = Record(1);
    EXPECT_EQ(b.parms.controller.mode, kModePassive);
    EXPECT_STREQ(b.parms.controller.modeText, "Passive");
    EXPECT_EQ(b.contains.luns, 0b010u);
    EXPECT_EQ(b.contains.groups[0], 0b101u);

    // Index 2 lies past the two controllers 0 and 1. The odd kind 99 is a marker: if it survives,
    // the failing call did not write that field of the caller's record.
    ComponentRecord untouched;
    untouched.kind = 99;
    EXPECT_EQ(ControllerInfo(&untouched, "m1", 2, 1), kNoSuchEntity);
    EXPECT_EQ(untouched.kind, 99);
}

// The state is Dead in all four cases, while the mode differs with what can still be learned. An
// empty vendor shows that no identity of the silent controller reached the record.
TEST_F(ControllerInfoTest, ASilentControllerIsDescribedThroughItsAlternate) {
    struct Case {
        const char* name;
        const char* description;
        const char* fault;  // armed on the array after the listing, or nullptr
        std::uint16_t index;
        std::uint32_t state;
        const char* stateText;
        std::uint32_t mode;
    };
    const Case cases[] = {
        {"B held off line", "controller a; controller b failed=yes", nullptr, 1, kControllerDead, "Dead",
         kModeOffLine},
        {"B gone, A sees it active", "controller a; controller b", "gone controller=b", 1, kControllerDead,
         "Dead", kModeBothActive},
        {"B held off line by sense 40/81", "controller b mode=0; controller a mode=1",
         "check controller=b opcode=0x5a key=4 asc=0x40 ascq=0x81 times=always", 1,
         kControllerDead, "Dead", kModePassive},
        {"neither answers", "controller a failed=yes; controller b failed=yes", nullptr, 0,
         kControllerDead, "Dead", kModeActive},
    };
    // The loop variable has to stay a reference: its address minus the start of the table is the
    // case number, which makes the module names s0 to s3. A copy would have an unrelated address.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testsupport::ResetProcessState();
        SetVirtualServices();
        array_ = MakeListedArray(std::string("s") + std::to_string(&c - cases),
                                 std::string(c.description) + "; lun 0 owner=a; lun 1 owner=b");
        if (c.fault) ArmFault(array_.dir, c.fault);
        const ComponentRecord r = Record(c.index);
        EXPECT_EQ(r.state, c.state);
        EXPECT_STREQ(r.stateText, c.stateText);
        EXPECT_EQ(r.parms.controller.mode, c.mode);
        EXPECT_EQ(r.parms.controller.vendor[0], '\0');
        // The branch is chosen by the case's name, so renaming that case in the table would send
        // it to the other branch. With no controller answering, the controller id is expected
        // empty.
        if (std::strcmp(c.name, "neither answers") == 0) {
            EXPECT_EQ(r.contains.drives[1], 0u);
            EXPECT_EQ(r.parms.controller.controllerId[0], '\0');
        } else {
            // The controller id is still known through the alternate; it equals the record's name
            // cut to 16 characters.
            EXPECT_EQ(std::string(r.parms.controller.controllerId), std::string(r.name).substr(0, 16));
        }
    }
}

TEST_F(ControllerInfoTest, FibreChannelVersionsSerialAndAddressesComeFromTheirPages) {
    array_ = MakeListedArray(
        "m1",
        "controller a firmware=05.00.00.00 serial2=SECOND "
        "versions=.FC:01.02.03.04,FCSI:05.06.07.00\n"
        "controller b firmware=12.00.00.00 serial2=OTHER versions=FCSI:05.06.07.00\n"
        "interface a fc variant=200-M5-SN-I wwn=200000a0b8112233 alpa=0xe8 port=0x0110e8 "
        "byte30=3 byte31=4\n"
        "interface b fc variant=100-TP-EL-S wwn=2000000000000002 alpa=0x01 second-page=no\n"
        "lun 0 owner=a; lun 1 owner=b");
    const HostIntfParms a = Record(0).parms.controller;
    EXPECT_STREQ(a.fcVersion, "01.02.03.04");  // the four-part entry stays
    EXPECT_STREQ(a.serialNumber, "SECOND          ");  // from byte 8 on firmware 05.00.00.00
    EXPECT_EQ(a.linkSpeed, 200);               // not cut by the world-wide name before it
    EXPECT_EQ(a.mediaClass, 2);
    EXPECT_EQ(a.fcDescByte30, 3);
    EXPECT_EQ(a.fcDescByte31, 4);
    // The eight bytes are the hexadecimal digits of the wwn setting taken in pairs. They are
    // compared with memcmp because the zero bytes in the name would end a string comparison after
    // the first byte.
    const std::uint8_t wwn[8] = {0x20, 0, 0, 0xA0, 0xB8, 0x11, 0x22, 0x33};
    EXPECT_EQ(std::memcmp(a.worldWideName, wwn, 8), 0);
    EXPECT_EQ(a.alpa, 0xE8);
    EXPECT_EQ(a.loopId, 1);
    EXPECT_EQ(a.portId, 0x0110E8u);

    // The capabilities are the module's: A lists page 0xC7, so B's missing page is an error.
    const HostIntfParms b = Record(1, 6).parms.controller;
    EXPECT_STREQ(b.fcVersion, "05.06.07");
    EXPECT_EQ(std::string(b.serialNumber).substr(0, 5), "OTHER");  // byte 4 on 12.00.00.00
    EXPECT_EQ(b.linkSpeed, 100);
    EXPECT_EQ(b.mediaClass, 1);
}

// The two controllers differ in interface and download support, so a question answered for the
// module as a whole instead of for the given controller would fail one of each pair.
TEST_F(ControllerInfoTest, QuestionsAboutAController) {
    array_ = MakeListedArray("m1", "controller a; controller b download=no; interface b pci; "
                                   "lun 0 owner=a");
    EXPECT_EQ(IsPCIRaid((array_.idA).c_str()), 0);
    EXPECT_EQ(IsPCIRaid((array_.idB).c_str()), 1);
    EXPECT_EQ(CtlrSupportsFwDownload(array_.idA.c_str()), 1);
    EXPECT_EQ(CtlrSupportsFwDownload(array_.idB.c_str()), 0);

    char line[64];
    EXPECT_EQ(ControllerBuildName("m1.a", line, sizeof line), kOk);
    EXPECT_EQ(std::string(line), "Controller A:  " + array_.idA + " ( c1t5d0 )\n");
    // A bare module name selects no controller. The call fails but still writes to the line, so a
    // caller cannot count on finding its old text there after a failure.
    EXPECT_EQ(ControllerBuildName("m1", line, sizeof line), kFailure);
    EXPECT_STREQ(line, "Controller C:");
    // Eight bytes hold seven characters and the terminator, which leaves "Control". Cutting the
    // text to fit still counts as success.
    char tiny[8];
    EXPECT_EQ(ControllerBuildName("m1.b", tiny, sizeof tiny), kOk);
    EXPECT_STREQ(tiny, "Control");

    char host[32];
    std::uint16_t port = 0;
    // The number between the at sign and the colon is the port, here 12. Without an at sign the
    // port is 0xFFFF, and a controller suffix such as ".b" is removed from the host name.
    EXPECT_EQ(SplitHostFromPort("m1@12:3", host, &port), kOk);
    EXPECT_STREQ(host, "m1");
    EXPECT_EQ(port, 12);
    EXPECT_EQ(SplitHostFromPort("m1.b", host, &port), kOk);
    EXPECT_STREQ(host, "m1");
    EXPECT_EQ(port, 0xFFFF);
    EXPECT_EQ(SplitHostFromPort(nullptr, host, &port), kFailure);

    // Loop ids run against the order of the addresses: 0xEF is 0 and 0x01 is 125. Address 0x00
    // gives 126, and values that are no valid loop address, such as 0xF0 and 0x03, give 127. The
    // first entry spells out std::pair so that the bare braces after it have a type to convert to.
    for (auto [alpa, loop] : {std::pair{0xEF, 0}, {0x01, 125}, {0x00, 126}, {0xF0, 127},
                              {0x03, 127}, {0xE8, 1}, {0x73, 63}})
        EXPECT_EQ(ConvertALPAtoLoopId(static_cast<std::uint8_t>(alpa)), loop) << alpa;
    ComponentRecord r;
    // Nothing but the mode changes between the two calls, so the mode alone must turn the answer.
    r.parms.controller.mode = kModeOffLine;
    EXPECT_EQ(ControllerIsFailed(&r), 1);
    r.parms.controller.mode = kModePassive;
    EXPECT_EQ(ControllerIsFailed(&r), 0);
}

// The verdicts are returned as Status values, so a result other than kOk is not an error here.
// When both controllers have failed, the expected answer is plain kOk, which means that kOk does
// not prove a controller is present.
TEST_F(ControllerInfoTest, PresenceVerdictsFollowTheRedundantControllerPage) {
    struct Case {
        const char* description;
        const char* fault;
        Status verdict;
    };
    const Case cases[] = {
        {"controller a pair=1 mode=2; controller b", nullptr, kPresenceOther},
        {"controller a pair=0 mode=0; controller b", nullptr, kPresenceBothActive},
        {"controller a mode=2; controller b", "gone controller=a", kPresenceAlternateSeen},
        {"controller a failed=yes; controller b failed=yes", nullptr, kOk},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.description);
        testsupport::ResetProcessState();
        SetVirtualServices();
        array_ = MakeListedArray(std::string("p") + std::to_string(&c - cases),
                                 std::string(c.description) + "; lun 0 owner=a");
        if (c.fault) ArmFault(array_.dir, c.fault);
        EXPECT_EQ(CheckControllerPresence("m1"), c.verdict);
    }
}

// A wait follows a silent attempt, and the registration script runs once, after the third one.
// Answering at attempt three thus costs two waits and no script; answering at attempt four costs
// three waits and one script. If A never answers there are four waits, and PingController is still
// expected to return kOk.
TEST_F(ControllerInfoTest, PingPollsControllerAUntilItAnswersAgain) {
    struct Case {
        const char* name;
        int silentAttempts;  // attempts before A answers again; 5: it never does
        int sleeps;          // 6-second waits
        int registrations;   // runs of the registration script
    };
    const Case cases[] = {
        {"answering", 0, 0, 0},
        {"answers at the third attempt", 2, 2, 0},
        {"answers at the fourth, after the script", 3, 3, 1},
        {"never answers", 5, 4, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testsupport::ResetProcessState();
        SetVirtualServices();
        array_ = MakeListedArray(std::string("g") + std::to_string(&c - cases));
        if (c.silentAttempts > 0) ArmFault(array_.dir, "gone controller=a times=always");
        // The pinging process is held at its wait after the last silent attempt while A comes
        // back, whatever the machine's load.
        const bool comesBack = c.silentAttempts > 0 && c.silentAttempts < 5;
        if (comesBack) HoldSleepsFrom(c.silentAttempts);
        // Script runs are logged in one place for all cases of this test, so the count taken here
        // marks where the runs of this case begin.
        const std::size_t scriptsBefore = standin::ReadScriptRuns(root_).size();
        // Output still waiting in the stdio buffers would be copied into the child by fork and
        // could then be printed twice.
        std::fflush(nullptr);
        const pid_t pinger = ::fork();
        // The child must end here and not return into the test framework, or the remaining cases
        // would run in two processes. Its result reaches the parent as the exit code.
        if (pinger == 0) os::ExitChild(PingController("m1") == kOk ? 0 : 1);
        if (comesBack) {
            ASSERT_TRUE(
                testsupport::WaitUntil([&] { return SleepsOf(pinger) >= c.silentAttempts; }));
            // The order matters: the child is already held at its wait, the faults are cleared and
            // committed, and only then is the gate lifted. Lifting it earlier would let the child
            // poll a controller that is still silent and add a wait.
            standin::ArrayTransaction t(array_.dir);
            ASSERT_TRUE(t.Ok()) << t.Error();
            t.Model().faults.clear();
            ASSERT_TRUE(t.Commit());
            LiftSleepGate();
        }
        int status = -1;
        ASSERT_EQ(::waitpid(pinger, &status, 0), pinger);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 0);

        std::istringstream sleeps(ReadFile("/.standin/sleeps"));
        int waits = 0;
        for (std::string line; std::getline(sleeps, line);) {
            // A log line is the process id, a tab and the seconds. Including the tab in the prefix
            // keeps process 12 from matching the lines of process 123.
            if (line.rfind(std::to_string(pinger) + "\t", 0) != 0) continue;
            EXPECT_EQ(line.substr(line.find('\t') + 1), "6");
            ++waits;
        }
        EXPECT_EQ(waits, c.sleeps);
        const auto runs = standin::ReadScriptRuns(root_);
        int registrations = 0;
        // Only registration runs are counted; other scripts that ran meanwhile are passed over.
        // The registration script must be started without arguments.
        for (std::size_t i = scriptsBefore; i < runs.size(); ++i) {
            if (runs[i].name != "tvregister") continue;
            EXPECT_TRUE(runs[i].args.empty());
            ++registrations;
        }
        EXPECT_EQ(registrations, c.registrations);
    }
}

}  // namespace
