#include "tests/support/processes.h"

#include "corelib/lunlock.h"
#include "platform/os.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>

namespace testsupport {

int InOtherProcess(const std::function<int()>& body) {
    std::fflush(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
        ResetLunLockState();
        os::ExitChild(body());
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace testsupport
