#include "standin/tool/stop_signals.h"

#include "corelib/lunlock.h"
#include "standin/tool/commands.h"

#include <unistd.h>

#include <cstdio>
#include <cstring>

namespace standin_tool {
namespace {

constexpr int kStopSignals[3] = {SIGINT, SIGTERM, SIGHUP};
constexpr const char* kSignalNames[3] = {"SIGINT", "SIGTERM", "SIGHUP"};

// What the handler may touch: the signal that came first and the notices, composed beforehand
// because a handler can only write bytes that are already there.
volatile std::sig_atomic_t gStopSignal = 0;
char gNotices[3][512];

void NoteStop(int signal) {
    if (gStopSignal != 0) return;
    gStopSignal = signal;
    for (int i = 0; i < 3; ++i)
        if (kStopSignals[i] == signal) {
            [[maybe_unused]] const ssize_t n =
                ::write(STDERR_FILENO, gNotices[i], std::strlen(gNotices[i]));
        }
}

}  // namespace

StopSignals::StopSignals(const char* notice) {
    gStopSignal = 0;
    for (int i = 0; i < 3; ++i) {
        std::snprintf(gNotices[i], sizeof gNotices[i], "standin: %s received: %s\n",
                      kSignalNames[i], notice);
        ::sigaction(kStopSignals[i], nullptr, &saved_[i]);
        // A signal the tool was started with ignored (nohup, a background job) stays ignored.
        if (saved_[i].sa_handler == SIG_IGN) continue;
        struct sigaction action {};
        action.sa_handler = NoteStop;
        sigemptyset(&action.sa_mask);
        // Reads, writes and file-lock waits go on after the note; sleeps are cut short and
        // taken up again by their callers.
        action.sa_flags = SA_RESTART;
        ::sigaction(kStopSignals[i], &action, nullptr);
    }
}

StopSignals::~StopSignals() {
    for (int i = 0; i < 3; ++i) ::sigaction(kStopSignals[i], &saved_[i], nullptr);
}

bool StopSignals::Requested() { return gStopSignal != 0; }

int StopSignals::Finish(int status) {
    bool holds = false;
    for (const LunLockRecord* r = LunLocks().LunLockListHead.get(); r != nullptr;
         r = r->next.get())
        holds = holds || r->held != 0;
    if (holds && UnlockAllLuns() != 0)
        std::fprintf(stderr,
                     "standin: the LUN locks of this process could not all be given back\n");
    const int signal = gStopSignal;
    if (signal == 0) return status;
    std::fflush(nullptr);
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    ::sigaction(signal, &action, nullptr);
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
        status = Fail(e.what());
    }
    return stop.Finish(status);
}

}  // namespace standin_tool
