// The stand-in tool's long commands stopped by Ctrl-C, SIGTERM or SIGHUP halfway: a download goes
// on to its end, an identify stops, a wait for a reconfiguration stops waiting; each then ends by
// the signal and leaves no line in the host's LUN-lock table. The test holds the tool at its first
// sleep on the host's clock (the sleep gate), sends the signal there, waits for the tool's notice
// and only then lets it go on, so the signal always lands at the same point of the command.
#include "tests/support/array_support.h"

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

using testsupport::RunBuiltProgram;

constexpr const char* kLockTable = "/etc/raid/lunlocks";

// A built program running in the background, its output going to files.
class Background {
public:
    Background(const std::string& program, std::vector<std::string> args) {
        std::string path = testsupport::BuiltProgramPath(program);
        std::vector<char*> argv{path.data()};
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        char out[] = "/tmp/tvbgout-XXXXXX";
        char err[] = "/tmp/tvbgerr-XXXXXX";
        const int outFd = ::mkstemp(out), errFd = ::mkstemp(err);
        outName_ = out;
        errName_ = err;
        std::fflush(nullptr);
        pid_ = ::fork();
        if (pid_ == 0) {
            ::unsetenv("TV_HOST_ROOT");
            ::dup2(outFd, 1);
            ::dup2(errFd, 2);
            ::execv(path.c_str(), argv.data());
            ::_exit(127);
        }
        ::close(outFd);
        ::close(errFd);
    }
    ~Background() {
        if (pid_ > 0 && !waited_) {
            ::kill(pid_, SIGKILL);
            Wait();
        }
        ::unlink(outName_.c_str());
        ::unlink(errName_.c_str());
    }
    pid_t Pid() const { return pid_; }
    std::string Out() const { return Read(outName_); }
    std::string Err() const { return Read(errName_); }
    // The wait status of the program's end.
    int Wait() {
        if (!waited_) {
            while (::waitpid(pid_, &status_, 0) < 0 && errno == EINTR) {}
            waited_ = true;
        }
        return status_;
    }
    bool Ended() {
        if (!waited_ && ::waitpid(pid_, &status_, WNOHANG) == pid_) waited_ = true;
        return waited_;
    }

private:
    static std::string Read(const std::string& name) {
        std::ifstream in(name);
        std::ostringstream text;
        text << in.rdbuf();
        return text.str();
    }
    pid_t pid_ = -1;
    bool waited_ = false;
    int status_ = 0;
    std::string outName_, errName_;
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
    std::string dir_, module_;
};

TEST_F(StopSignalsTest, ALongCommandStoppedBySignalEndsItsOwnWayAndLeavesNoLock) {
    struct Case {
        const char* name;
        std::vector<std::string> words;  // after "standin", with ROOT and MODULE added
        int signal;
        const char* notice;  // on standard error once the signal came
        const char* out;     // how the command ended, on standard output
        const char* firmware = nullptr;  // the version a download leaves on both controllers
    };
    const Case cases[] = {
        {"download, Ctrl-C", {"download", "/tmp/fw1"}, SIGINT,
         "standin: SIGINT received: the download goes on to its end, so that no controller is "
         "left half-loaded; then standin stops\n",
         "Firmware /tmp/fw1 is loaded into module", "03.03.00.01"},
        {"download, SIGTERM", {"download", "/tmp/fw2", "--online"}, SIGTERM,
         "standin: SIGTERM received: the download goes on to its end", "is loaded into module",
         "03.03.00.02"},
        {"download, SIGHUP", {"download", "/tmp/fw3"}, SIGHUP,
         "standin: SIGHUP received: the download goes on to its end", "is loaded into module",
         "03.03.00.03"},
        {"identify", {"identify", "module", "--seconds", "3600"}, SIGINT,
         "standin: SIGINT received: the identify stops\n",
         "The identify was stopped by a signal before its time was up"},
        {"segment-size change", {"lun", "segment", "0", "256"}, SIGTERM,
         "standin: SIGTERM received: standin stops waiting; the array goes on with the change\n",
         "Stopped waiting: the segment-size change of LUN 0 goes on in the array"},
        {"expansion", {"group", "expand", "3", "3:0", "3:1"}, SIGHUP,
         "standin: SIGHUP received: standin stops waiting",
         "Stopped waiting: the expansion goes on in the array"},
    };
    int made = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.firmware != nullptr) {
            const std::string version = "3.3.0." + std::to_string(++made);
            auto fw = RunBuiltProgram("standin", {"firmware", root_, c.words[1], version}, "");
            ASSERT_EQ(fw.exitStatus, 0) << fw.err;
        }
        std::vector<std::string> words = c.words;
        words.insert(words.begin() + (words[0] == "download" || words[0] == "identify" ? 1 : 2),
                     {root_, module_});
        HoldSleepsFrom(1);
        Background tool("standin", words);
        testsupport::WaitUntil([&] { return SleepsOf(tool.Pid()) >= 1 || tool.Ended(); });
        ASSERT_FALSE(tool.Ended()) << tool.Out() << tool.Err();
        if (c.firmware != nullptr) {
            // Halfway: one controller is loaded, and every LUN of the module is locked.
            EXPECT_NE(ReadFile(kLockTable).find("~1~ST"), std::string::npos)
                << ReadFile(kLockTable);
        }
        ASSERT_EQ(::kill(tool.Pid(), c.signal), 0);
        testsupport::WaitUntil(
            [&] { return tool.Err().find("received") != std::string::npos || tool.Ended(); });
        LiftSleepGate();
        const int status = tool.Wait();
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == c.signal) << status;
        EXPECT_NE(tool.Err().find(c.notice), std::string::npos) << tool.Err();
        EXPECT_NE(tool.Out().find(c.out), std::string::npos) << tool.Out();
        EXPECT_EQ(ReadFile(kLockTable), "");
        if (c.firmware != nullptr) {
            auto shown = RunBuiltProgram("standin", {"array", "show", "stop"}, "");
            const std::string each = std::string("firmware ") + c.firmware;
            EXPECT_NE(shown.out.find("controller a: STA"), std::string::npos);
            EXPECT_NE(shown.out.find(each), shown.out.rfind(each)) << "both controllers\n"
                                                                     << shown.out;
        }
    }
}

}  // namespace
