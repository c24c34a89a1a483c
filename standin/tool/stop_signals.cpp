#include "standin/tool/stop_signals.h"

#include "corelib/lunlock.h"
#include "standin/tool/commands.h"

#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace standin_tool {
namespace {

constexpr int kStopSignals[StopSignals::kCount] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE};
constexpr const char* kSignalNames[StopSignals::kCount] = {"SIGINT", "SIGTERM", "SIGHUP",
                                                            "SIGQUIT", "SIGPIPE"};

// What the handler may touch: the signal that came first, whether the output closed, and the
// notices, composed beforehand because a handler can only write bytes that are already there.
volatile std::sig_atomic_t gStopSignal = 0;
volatile std::sig_atomic_t gOutputClosed = 0;
char gFirst[StopSignals::kCount][512];  // the notice of the first stop request
char gLater[StopSignals::kCount][512];  // the acknowledgement of a later one

void Say(const char* text) {
    [[maybe_unused]] const ssize_t n = ::write(STDERR_FILENO, text, std::strlen(text));
}

void NoteStop(int signal) {
    const int savedErrno = errno;
    int i = 0;
    while (i < StopSignals::kCount - 1 && kStopSignals[i] != signal) ++i;
    if (signal == SIGPIPE) {
        // Every later write to the closed output brings another SIGPIPE (and so may the notice
        // itself, when standard error is the same pipe): the output's closing is told once.
        if (gOutputClosed == 0) {
            gOutputClosed = 1;
            Say(gFirst[i]);
        }
        if (gStopSignal == 0) gStopSignal = signal;
    } else if (gStopSignal == 0) {
        gStopSignal = signal;
        Say(gFirst[i]);
    } else {
        Say(gLater[i]);
    }
    errno = savedErrno;
}

}  // namespace

StopSignals::StopSignals(const char* notice) {
    gStopSignal = 0;
    gOutputClosed = 0;
    struct sigaction action {};
    action.sa_handler = NoteStop;
    // One note at a time: the stop signals wait while one of them is being noted.
    sigemptyset(&action.sa_mask);
    for (int signal : kStopSignals) sigaddset(&action.sa_mask, signal);
    // Reads, writes and file-lock waits go on after the note; a sleep that the note cuts short
    // is taken up again for the rest of its time by os::Sleep itself.
    action.sa_flags = SA_RESTART;
    for (int i = 0; i < kCount; ++i) {
        if (kStopSignals[i] == SIGPIPE) {
            std::snprintf(gFirst[i], sizeof gFirst[i],
                          "standin: standard output closed (SIGPIPE): %s\n", notice);
        } else {
            std::snprintf(gFirst[i], sizeof gFirst[i], "standin: %s received: %s\n",
                          kSignalNames[i], notice);
            std::snprintf(gLater[i], sizeof gLater[i],
                          "standin: %s received; standin is already stopping: %s\n",
                          kSignalNames[i], notice);
        }
        ::sigaction(kStopSignals[i], nullptr, &saved_[i]);
        // A signal the tool was started with ignored (nohup, a background job) stays ignored;
        // so does SIGPIPE, whose writes to a closed output then fail: the command goes on, and
        // the lost output is told once it has ended.
        if (saved_[i].sa_handler == SIG_IGN) continue;
        ::sigaction(kStopSignals[i], &action, nullptr);
    }
}

StopSignals::~StopSignals() {
    for (int i = 0; i < kCount; ++i) ::sigaction(kStopSignals[i], &saved_[i], nullptr);
    // A stop signal that came after Finish looked is taken now, as the signal's earlier handling
    // says (by default it ends the process; the locks are already given back).
    if (masked_) ::sigprocmask(SIG_SETMASK, &savedMask_, nullptr);
}

bool StopSignals::Requested() { return gStopSignal != 0; }

int StopSignals::Finish(int status) {
    if (HoldsAnyLunLock() != 0 && UnlockAllLuns() != kOk)
        std::fprintf(stderr,
                     "standin: the LUN locks of this process could not all be given back\n");
    // From here the stop signals wait, so that one coming between this look and the end of the
    // command is not noted and then forgotten: it is taken when the earlier handling is back.
    sigset_t stops;
    sigemptyset(&stops);
    for (int s : kStopSignals) sigaddset(&stops, s);
    masked_ = ::sigprocmask(SIG_BLOCK, &stops, &savedMask_) == 0;
    const int signal = gStopSignal;
    if (signal == 0) return status;
    std::fflush(nullptr);
    if (signal == SIGQUIT) {
        // The command ended its own way: a core of that end would show nothing.
        const struct rlimit none {};
        ::setrlimit(RLIMIT_CORE, &none);
    }
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    ::sigaction(signal, &action, nullptr);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, signal);
    ::sigprocmask(SIG_UNBLOCK, &only, nullptr);
    ::raise(signal);
    // Not reached unless the signal is blocked: the usual status of a stop by a signal.
    return 128 + signal;
}

int RunStoppable(const char* notice, const std::function<int()>& work) {
    StopSignals stop(notice);
    int status = 1;
    try {
        status = work();
    } catch (const CommandFailed& e) {
        status = Fail(e.what(), e.table);
    } catch (const UsageError& e) {
        // Told here and not by the caller, so that a stop signal noted before the words were
        // found wrong still ends the command by that signal.
        status = Misused(e.what());
    }
    return stop.Finish(status);
}

}  // namespace standin_tool
