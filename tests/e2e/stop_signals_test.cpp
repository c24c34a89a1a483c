// The stand-in tool's long commands stopped halfway by Ctrl-C, Ctrl-\, SIGTERM, SIGHUP or a closed
// standard output: a download or a reset goes on to its end, an identify stops, a wait for a
// reconfiguration stops waiting; each then ends by the first signal and leaves no line in the
// host's LUN-lock table. The test holds the tool at its first sleep on the host's clock (the sleep
// gate), sends the signal there (or closes the output pipe), waits for the tool's notice and only
// then lets it go on, so the signal always lands at the same point of the command. A signal the
// tool is started with ignored changes nothing, and output that cannot reach standard output is
// a failure of its own.
#include "tests/support/array_support.h"
#include "tests/support/processes.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

using testsupport::Background;
using testsupport::Output;
using testsupport::RunBuiltProgram;

constexpr const char* kLockTable = "/etc/raid/lunlocks";

// One long command stopped halfway: the signal it gets at its first sleep, and what it must show.
struct StopCase {
    const char* name;
    std::vector<std::string> words;  // after "standin", with ROOT and MODULE added
    int signal;          // sent at the first sleep; SIGPIPE: the output pipe is closed there
    const char* notice;  // on standard error once the signal came (none: nothing to say)
    const char* out;     // how the command ended, on standard output (none when it closed)
    const char* version = nullptr;   // a download's firmware file, made with this version
    const char* firmware = nullptr;  // the version the download leaves on both controllers
    int again = 0;                   // a second signal, sent once the first one is noted
    const char* acknowledged = nullptr;  // on standard error for the second signal
    int ignored = 0;       // a signal the tool is started with ignored, as under nohup
    int exitStatus = -1;   // the command's own exit status; -1: the first signal ends it
};

class StopSignalsTest : public testsupport::ArrayHostTest {
protected:
    // Group 1 (RAID 5) holds LUNs 0 and 1, group 2 (RAID 1) LUN 2; 3:0 and 3:1 are unassigned.
    // The tool numbers the groups: 0 the unassigned drives, 1 the spare, 2 group 1, 3 group 2.
    void SetUp() override {
        ArrayHostTest::SetUp();
        dir_ = MakeArray("stop", "controller a id=STA; controller b id=STB; drives 1-2:0-2; "
                                 "drives 3:0-1; group 1 raid=5 drives=1:0,2:0,1:1; "
                                 "group 2 raid=1 drives=2:1,1:2; spare 2:2; "
                                 "lun 0 group=1 owner=a size=2GB; lun 1 group=1 owner=b size=2GB; "
                                 "lun 2 group=2 owner=a size=1GB");
        Attach(dir_, 0, 1, 5);
        Attach(dir_, 1, 2, 5);
        module_ = ModuleNameOn(root_, "STA");
    }

    std::vector<std::string> Words(const StopCase& c) const {
        std::vector<std::string> words = c.words;
        words.insert(words.begin() + (words[0] == "lun" || words[0] == "group" ? 2 : 1),
                     {root_, module_});
        return words;
    }

    // The number of sleeps on the host's clock of a download that no signal disturbs.
    int UndisturbedDownloadSleeps() {
        auto fw = RunBuiltProgram("standin", {"firmware", root_, "/tmp/fw0", "3.3.0.9"}, "");
        EXPECT_EQ(fw.exitStatus, 0) << fw.err;
        Background tool("standin", {"download", root_, module_, "/tmp/fw0"});
        EXPECT_EQ(tool.Wait(), 0) << tool.Err();
        return SleepsOf(tool.Pid());
    }

    // Runs the case's command, holds it at its first sleep, stops it there and lets it go on;
    // `downloadSleeps` (when not 0) is the number of sleeps a download takes undisturbed.
    void RunStopped(const StopCase& c, int downloadSleeps = 0) {
        SCOPED_TRACE(c.name);
        if (c.version != nullptr) {
            auto fw = RunBuiltProgram("standin", {"firmware", root_, c.words[1], c.version}, "");
            ASSERT_EQ(fw.exitStatus, 0) << fw.err;
        }
        const bool closeOutput = c.signal == SIGPIPE;
        HoldSleepsFrom(1);
        Background tool("standin", Words(c),
                        closeOutput || c.again == SIGPIPE ? Output::kPipe : Output::kFile,
                        c.ignored);
        testsupport::WaitUntil([&] { return SleepsOf(tool.Pid()) >= 1 || tool.Ended(); });
        ASSERT_FALSE(tool.Ended()) << tool.Out() << tool.Err();
        if (c.words[0] == "download" || c.words[0] == "reset") {
            // Halfway: the module's LUNs are locked.
            EXPECT_NE(ReadFile(kLockTable).find("~1~ST"), std::string::npos)
                << ReadFile(kLockTable);
        }
        if (closeOutput) {
            tool.CloseOutput();
        } else {
            ASSERT_EQ(::kill(tool.Pid(), c.signal), 0);
            // An ignored signal is dropped as it is sent: there is nothing to wait for.
            if (c.signal != c.ignored)
                testsupport::WaitUntil([&] {
                    return tool.Err().find("received") != std::string::npos || tool.Ended();
                });
        }
        if (c.again == SIGPIPE) {
            // Taken at the command's next write, once it goes on.
            tool.CloseOutput();
        } else if (c.again != 0) {
            ASSERT_EQ(::kill(tool.Pid(), c.again), 0);
            testsupport::WaitUntil([&] {
                return tool.Err().find("already stopping") != std::string::npos || tool.Ended();
            });
        }
        LiftSleepGate();
        const int status = tool.Wait();
        if (c.exitStatus >= 0) {
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == c.exitStatus) << status;
        } else {
            EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == c.signal) << status;
        }
        if (c.ignored != 0) {
            EXPECT_EQ(tool.Err().find("received"), std::string::npos) << tool.Err();
            EXPECT_EQ(tool.Err().find("(SIGPIPE)"), std::string::npos) << tool.Err();
        }
        if (c.notice != nullptr) {
            EXPECT_NE(tool.Err().find(c.notice), std::string::npos) << tool.Err();
        }
        if (c.acknowledged != nullptr) {
            EXPECT_NE(tool.Err().find(c.acknowledged), std::string::npos) << tool.Err();
        }
        if (c.out != nullptr) {
            EXPECT_NE(tool.Out().find(c.out), std::string::npos) << tool.Out();
        }
        EXPECT_EQ(ReadFile(kLockTable), "");
        if (c.firmware != nullptr) {
            auto shown = RunBuiltProgram("standin", {"array", "show", "stop"}, "");
            const std::string each = std::string("firmware ") + c.firmware;
            EXPECT_NE(shown.out.find("controller a: STA"), std::string::npos);
            EXPECT_NE(shown.out.find(each), shown.out.rfind(each)) << "both controllers\n"
                                                                     << shown.out;
            auto quiesced = RunBuiltProgram("standin", {"quiesce", root_, module_ + ".b"}, "");
            EXPECT_NE(quiesced.out.find("Force quiescence of " + module_ + ".b: off"),
                      std::string::npos)
                << quiesced.out << quiesced.err;
        }
        // A stop request neither repeats nor lengthens the download's polls.
        if (downloadSleeps != 0) {
            EXPECT_EQ(SleepsOf(tool.Pid()), downloadSleeps);
        }
    }

    std::string dir_, module_;
};

constexpr const char* kDownloadGoesOn =
    "the download goes on to its end, so that no controller is left half-loaded; then standin "
    "stops\n";

TEST_F(StopSignalsTest, ADownloadStoppedHalfwayGoesOnToItsEndAndLeavesNoLock) {
    const int undisturbed = UndisturbedDownloadSleeps();
    ASSERT_GT(undisturbed, 1);
    const StopCase cases[] = {
        {"Ctrl-C", {"download", "/tmp/fw1"}, SIGINT,
         "standin: SIGINT received: the download goes on to its end, so that no controller is "
         "left half-loaded; then standin stops\n",
         "Firmware /tmp/fw1 is loaded into module", "3.3.0.1", "03.03.00.01"},
        {"SIGTERM, online", {"download", "/tmp/fw2", "--online"}, SIGTERM,
         "standin: SIGTERM received: the download goes on to its end", "is loaded into module",
         "3.3.0.2", "03.03.00.02"},
        {"SIGHUP", {"download", "/tmp/fw3"}, SIGHUP,
         "standin: SIGHUP received: the download goes on to its end", "is loaded into module",
         "3.3.0.3", "03.03.00.03"},
        {"Ctrl-\\", {"download", "/tmp/fw4"}, SIGQUIT,
         "standin: SIGQUIT received: the download goes on to its end", "is loaded into module",
         "3.3.0.4", "03.03.00.04"},
        {"output closed", {"download", "/tmp/fw5"}, SIGPIPE,
         "standin: standard output closed (SIGPIPE): the download goes on to its end", nullptr,
         "3.3.0.5", "03.03.00.05"},
        {"Ctrl-C twice", {"download", "/tmp/fw6"}, SIGINT,
         "standin: SIGINT received: the download goes on to its end", "is loaded into module",
         "3.3.0.6", "03.03.00.06", SIGINT,
         "standin: SIGINT received; standin is already stopping: the download goes on to its "
         "end"},
        {"Ctrl-C, then SIGTERM", {"download", "/tmp/fw7"}, SIGINT,
         "standin: SIGINT received: the download goes on to its end", "is loaded into module",
         "3.3.0.7", "03.03.00.07", SIGTERM, "standin: SIGTERM received; standin is already"},
        // The usual "| head -1" after a Ctrl-C: the first signal ends the command.
        {"Ctrl-C, then the output closes", {"download", "/tmp/fw8"}, SIGINT,
         "standin: SIGINT received: the download goes on to its end", nullptr, "3.3.0.8",
         "03.03.00.08", SIGPIPE,
         "standin: standard output closed (SIGPIPE): the download goes on to its end"},
        // A signal the tool was started with ignored changes nothing: the command ends with its
        // own status.
        {"SIGHUP under nohup", {"download", "/tmp/fw9"}, SIGHUP, nullptr,
         "is loaded into module", "3.3.1.1", "03.03.01.01", 0, nullptr, SIGHUP, 0},
        {"output closed, SIGPIPE ignored", {"download", "/tmp/fw10"}, SIGPIPE,
         "standin: the output could not all be written to standard output", nullptr, "3.3.1.2",
         "03.03.01.02", 0, nullptr, SIGPIPE, 1},
    };
    for (const auto& c : cases) RunStopped(c, c.words.back() == "--online" ? 0 : undisturbed);
}

TEST_F(StopSignalsTest, AWaitStoppedBySignalEndsAndLeavesNoLock) {
    const StopCase cases[] = {
        {"identify", {"identify", "module", "--seconds", "3600"}, SIGINT,
         "standin: SIGINT received: the identify stops\n",
         "The identify was stopped by a signal before its time was up"},
        {"identify, Ctrl-\\", {"identify", "module", "--seconds", "3600"}, SIGQUIT,
         "standin: SIGQUIT received: the identify stops\n",
         "The identify was stopped by a signal before its time was up"},
        {"segment-size change", {"lun", "segment", "0", "256"}, SIGTERM,
         "standin: SIGTERM received: standin stops waiting; the array goes on with the change\n",
         "Stopped waiting: the segment-size change of LUN 0 goes on in the array"},
        {"expansion", {"group", "expand", "3", "3:0", "3:1"}, SIGHUP,
         "standin: SIGHUP received: standin stops waiting",
         "Stopped waiting: the expansion goes on in the array"},
    };
    for (const auto& c : cases) RunStopped(c);
}

// Output that cannot reach standard output (a full disk, a closed descriptor) is a failure of its
// own, said on standard error, while what the command did stands; a command that writes nothing,
// or whose words are wrong, keeps its status.
TEST_F(StopSignalsTest, OutputThatCannotBeWrittenIsAFailureAndTheWorkStands) {
    const std::string lost = "standin: the output could not all be written to standard output: ";
    const std::string full = lost + "No space left on device\n";
    const std::string closed = lost + "Bad file descriptor\n";
    struct Case {
        const char* name;
        std::vector<std::string> words;
        Output output;
        int exitStatus;
        std::string err;
        const char* firmware = nullptr;  // a download's version, on both controllers after it
        const char* fault = nullptr;     // armed before the command: the download fails midway
    };
    const std::string loadFailed =
        " to " + module_ + " failed with status 7 (device failure without sense data, or a node "
        "or file that cannot be opened, or a WRITE BUFFER that failed)\n";
    const Case cases[] = {
        {"download to a full disk", {"download", root_, module_, "/tmp/fw21"}, Output::kFull, 1,
         full, "3.3.2.1"},
        {"download, output closed", {"download", root_, module_, "/tmp/fw22", "--online"},
         Output::kClosed, 1, closed, "3.3.2.2"},
        // Controller B is loaded, its progress lines lost, before A fails: the failure and the
        // lost output are both said.
        {"download failing midway to a full disk", {"download", root_, module_, "/tmp/fw23"},
         Output::kFull, 1,
         "standin: the download of /tmp/fw23" + loadFailed +
             "standin: the output could not all be written to standard output\n",
         "3.3.2.3", "check controller=a opcode=0x3b key=4 times=always"},
        {"modules to a full disk", {"modules", root_}, Output::kFull, 1, full},
        {"version, output closed", {"--version"}, Output::kClosed, 1, closed},
        {"nothing written", {"array", "fault", "stop", "clear"}, Output::kFull, 0, ""},
        {"wrong words", {"download", root_, module_}, Output::kFull, 2,
         "standin: download: missing FILE (see standin --help)\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.firmware != nullptr) {
            auto fw = RunBuiltProgram("standin", {"firmware", root_, c.words[3], c.firmware}, "");
            ASSERT_EQ(fw.exitStatus, 0) << fw.err;
        }
        if (c.fault != nullptr) ArmFault(dir_, c.fault);
        Background tool("standin", c.words, c.output);
        const int status = tool.Wait();
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == c.exitStatus) << status;
        EXPECT_EQ(tool.Err(), c.err);
        if (c.fault != nullptr) {
            EXPECT_EQ(RunBuiltProgram("standin", {"array", "fault", "stop", "clear"}, "").exitStatus,
                      0);
            // Halfway: controller B alone was loaded.
            auto shown = RunBuiltProgram("standin", {"array", "show", "stop"}, "");
            const std::string loaded = "firmware 03.03.02.03";
            EXPECT_NE(shown.out.find(loaded), std::string::npos) << shown.out;
            EXPECT_EQ(shown.out.find(loaded), shown.out.rfind(loaded)) << shown.out;
        }
        if (c.firmware == nullptr) continue;
        EXPECT_EQ(ReadFile(kLockTable), "");
        if (c.fault != nullptr) continue;
        auto shown = RunBuiltProgram("standin", {"array", "show", "stop"}, "");
        const std::string each = "firmware 03.03.02.0" + std::string(1, c.firmware[6]);
        EXPECT_NE(shown.out.find(each), shown.out.rfind(each)) << "both controllers\n"
                                                                 << shown.out;
    }
}

// A reset makes the array bare, so each of these tests has an array of its own.
TEST_F(StopSignalsTest, AResetStoppedByCtrlBackslashGoesOnToItsEnd) {
    RunStopped({"reset, Ctrl-\\", {"reset"}, SIGQUIT,
                "standin: SIGQUIT received: the reset goes on to its end; then standin stops\n",
                "is reset to its base configuration"});
}

// The reset writes only at its end: the closed output shows then, in the exit by SIGPIPE.
TEST_F(StopSignalsTest, AResetWhoseOutputClosesGoesOnToItsEnd) {
    RunStopped({"reset, output closed", {"reset"}, SIGPIPE, nullptr, nullptr});
}

}  // namespace
