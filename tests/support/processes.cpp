/*
 * Forks children of the test process, either to run a function in a copy of it or to execute a
 * built program whose output goes to temporary files or a pipe. A gate reaches its children
 * through the fork, which copies the pipe's descriptors, so it must exist before the program is
 * started. A program's end is collected once and its status kept, whether polling, waiting or
 * destruction sees it first.
 */
#include "tests/support/processes.h"

#include "corelib/lunlock.h"
#include "platform/os.h"
#include "tests/support/test_host.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace testsupport {

int InOtherProcess(const std::function<int()>& body) {
    // Text still buffered would be copied into the child and could be written twice.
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

// A pipe whose writing end only the test holds: its close is the end of file every waiting child
// reads at once. Close-on-exec, so that no program the test starts holds it open.
StartGate::StartGate() {
    int ends[2] = {-1, -1};
    if (::pipe2(ends, O_CLOEXEC) == 0) {
        readEnd_ = ends[0];
        writeEnd_ = ends[1];
    }
}

StartGate::~StartGate() {
    Open();
    if (readEnd_ >= 0) ::close(readEnd_);
}

void StartGate::Open() {
    if (writeEnd_ >= 0) ::close(writeEnd_);
    // Marks the end as closed, so the destructor's call after an explicit one does nothing.
    writeEnd_ = -1;
}

void StartGate::WaitInChild() const {
    // The fork gave this child its own copy of the writing end; while that stayed open, the read
    // below would never see the end of file.
    if (writeEnd_ >= 0) ::close(writeEnd_);
    char byte;
    while (::read(readEnd_, &byte, 1) < 0 && errno == EINTR) {}
}

Background::Background(const std::string& program, std::vector<std::string> args, Output output,
                       int ignored, const StartGate* gate) {
    std::string path = BuiltProgramPath(program);
    std::vector<char*> argv{path.data()};
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    char out[] = "/tmp/tvbgout-XXXXXX";
    char err[] = "/tmp/tvbgerr-XXXXXX";
    int outFd = ::mkstemp(out);
    const int errFd = ::mkstemp(err);
    outName_ = out;
    errName_ = err;
    if (output == Output::kPipe) {
        // Close-on-exec, so that no other program the test starts holds the pipe open.
        int ends[2] = {-1, -1};
        if (::pipe2(ends, O_CLOEXEC) == 0) {
            ::close(outFd);
            readEnd_ = ends[0];
            outFd = ends[1];
        }
    }
    std::fflush(nullptr);
    pid_ = ::fork();
    if (pid_ == 0) {
        ::unsetenv(os::kHostRootVariable);
        if (output == Output::kFull) ::dup2(::open("/dev/full", O_WRONLY | O_CLOEXEC), outFd);
        ::dup2(outFd, 1);
        ::dup2(errFd, 2);
        if (output == Output::kClosed) ::close(1);
        // An ignored signal stays ignored across exec, unlike a handler.
        if (ignored != 0) ::signal(ignored, SIG_IGN);
        if (gate != nullptr) gate->WaitInChild();
        ::execv(path.c_str(), argv.data());
        ::_exit(127);
    }
    ::close(outFd);
    ::close(errFd);
}

Background::~Background() {
    // A collected process id may already belong to another process, and kill with -1, left by a
    // failed fork, would signal every process it may reach.
    if (pid_ > 0 && !waited_) {
        ::kill(pid_, SIGKILL);
        Wait();
    }
    CloseOutput();
    ::unlink(outName_.c_str());
    ::unlink(errName_.c_str());
}

void Background::CloseOutput() {
    if (readEnd_ >= 0) ::close(readEnd_);
    readEnd_ = -1;
}

int Background::Wait() {
    if (!waited_) {
        while (::waitpid(pid_, &status_, 0) < 0 && errno == EINTR) {}
        waited_ = true;
    }
    return status_;
}

bool Background::Ended() {
    // While the program still runs, WNOHANG makes waitpid return 0, which leaves waited_ false.
    if (!waited_ && ::waitpid(pid_, &status_, WNOHANG) == pid_) waited_ = true;
    return waited_;
}

std::string Background::Read(const std::string& name) {
    std::ifstream in(name);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

}  // namespace testsupport
