// Stop requests in the tool's long commands (a firmware download, a reset, a timed identify, the
// wait for a segment-size change, an expansion or a migration). The library keeps its LUN locks
// in a host-wide table and gives them back only when asked, so a process killed by Ctrl-C,
// Ctrl-\, SIGTERM, SIGHUP or a closed standard output (SIGPIPE) would leave its LUNs locked on
// the host for good. While a long command runs, those signals only note the request and say on
// standard error what the command does about it; the command ends its own way (a download or a
// reset goes on to its end, an identify stops through its callback, a wait stops waiting), gives
// back every LUN lock of the process and then ends as the first of the signals would have ended
// it.
#pragma once

#include <csignal>
#include <functional>

namespace standin_tool {

class StopSignals {
public:
    // Takes SIGINT, SIGTERM, SIGHUP, SIGQUIT and SIGPIPE over; `notice` says what the command
    // does when one comes (written after "standin: SIGNAL received: ", or after "standin:
    // standard output closed (SIGPIPE): "; a later signal is acknowledged too).
    explicit StopSignals(const char* notice);
    // Gives the signals their earlier handling back.
    ~StopSignals();
    StopSignals(const StopSignals&) = delete;
    StopSignals& operator=(const StopSignals&) = delete;

    // True once a stop signal came.
    static bool Requested();

    // SIGINT, SIGTERM, SIGHUP, SIGQUIT and SIGPIPE.
    static constexpr int kCount = 5;

    // The command's end: gives back every LUN lock the process holds; when a stop signal came,
    // ends the process by the first one (the shell then shows 128 + its number), else returns
    // `status`.
    int Finish(int status);

private:
    struct sigaction saved_[kCount] = {};
    // The signal mask before Finish held the stop signals back, given back with the handling.
    sigset_t savedMask_ {};
    bool masked_ = false;
};

// Runs a long command's work under StopSignals with `notice`: a CommandFailed or UsageError it
// throws is told as usual, and Finish ends the command either way.
int RunStoppable(const char* notice, const std::function<int()>& work);

}  // namespace standin_tool
