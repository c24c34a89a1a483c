#include "standin/tool/stop_signals.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>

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

}  // namespace
