#include "standin/tool/stop_signals.h"

#include "standin/tool/command_line.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>

namespace {

// A stop signal that comes after the command's end has looked for one (the locks are given back,
// the command's status is known) is neither noted and then forgotten nor lost: once the earlier
// handling is back, it ends the process as it would have without the tool's handling.
TEST(StopSignalsEndTest, ASignalAfterTheLastLookEndsTheProcessByThatSignal) {
    for (int signal : {SIGINT, SIGTERM, SIGPIPE}) {
        SCOPED_TRACE(signal);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            ::signal(signal, SIG_DFL);
            {
                standin_tool::StopSignals stop("the test goes on");
                if (stop.Finish(0) != 0) ::_exit(3);
                ::raise(signal);
            }
            ::_exit(0);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFSIGNALED(status)) << "exit status " << WEXITSTATUS(status);
        EXPECT_EQ(WTERMSIG(status), signal);
    }
}

// A stop signal that comes while a long command is still looking at its words is noted and
// announced; however the command then ends (its words found wrong above all), its reason is told
// and the process ends by that signal.
TEST(StopSignalsEndTest, ASignalBeforeTheCommandEndsAnyWayEndsTheProcessByThatSignal) {
    struct Case {
        const char* name;
        std::function<int()> work;  // run after SIGINT came
        const char* says;           // on standard error after the notice
    };
    const Case cases[] = {
        {"done", [] { return 0; }, ""},
        {"failed", []() -> int { throw standin_tool::CommandFailed("it failed"); },
         "standin: it failed\n"},
        {"wrong words", []() -> int { throw standin_tool::UsageError("bad \"\x1b\""); },
         "standin: bad \"\\x1B\" (see standin --help)\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        char errName[] = "/tmp/tvstoperr-XXXXXX";
        const int errFd = ::mkstemp(errName);
        ASSERT_GE(errFd, 0);
        std::fflush(nullptr);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            ::dup2(errFd, STDERR_FILENO);
            ::signal(SIGINT, SIG_DFL);
            const int status = standin_tool::RunStoppable("the test goes on", [&] {
                ::raise(SIGINT);
                return c.work();
            });
            ::_exit(status == 0 ? 0 : 3);
        }
        ::close(errFd);
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        std::ostringstream err;
        err << std::ifstream(errName).rdbuf();
        ::unlink(errName);
        ASSERT_TRUE(WIFSIGNALED(status)) << "exit status " << WEXITSTATUS(status) << "\n"
                                         << err.str();
        EXPECT_EQ(WTERMSIG(status), SIGINT);
        EXPECT_EQ(err.str(), std::string("standin: SIGINT received: the test goes on\n") + c.says);
    }
}

}  // namespace
