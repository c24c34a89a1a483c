// Processes of a test: library processes forked from it, for what one process of a host leaves
// for the others (LUN locks above all), and built programs running in the background while the
// test acts on the host.
#pragma once

#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

namespace testsupport {

// Runs `body` in a forked library process that starts with an empty LUN-lock list, as a new
// process would, and returns its exit status (its result); -1 when it did not exit normally.
int InOtherProcess(const std::function<int()>& body);

// Where a background program's standard output goes.
enum class Output {
    kFile,    // a file the test reads
    kPipe,    // a pipe that the test can close
    kFull,    // /dev/full, where every write fails
    kClosed,  // nowhere: the program starts with it closed
};

// Holds programs started in the background before they run, and lets them all go at one moment,
// so that they race as programs a user starts together do.
class StartGate {
public:
    StartGate();
    ~StartGate();
    StartGate(const StartGate&) = delete;
    StartGate& operator=(const StartGate&) = delete;
    // Lets every program held at the gate go on; one started later goes on at once.
    void Open();
    // In a forked child, before it runs its program: waits until the gate opens.
    void WaitInChild() const;

private:
    int readEnd_ = -1, writeEnd_ = -1;
};

// A built program running in the background, without a host root, its output going to files, or
// its standard output elsewhere; `ignored`, when not 0, is a signal it is started with ignored (as
// under nohup); `gate`, when given, holds it until the gate opens. A program still running when
// the object goes is killed.
class Background {
public:
    Background(const std::string& program, std::vector<std::string> args,
               Output output = Output::kFile, int ignored = 0, const StartGate* gate = nullptr);
    ~Background();
    Background(const Background&) = delete;
    Background& operator=(const Background&) = delete;

    pid_t Pid() const { return pid_; }
    std::string Out() const { return Read(outName_); }
    std::string Err() const { return Read(errName_); }
    // Closes the reading end of the output pipe, as `| head -1` does once it has its line.
    void CloseOutput();
    // The wait status of the program's end.
    int Wait();
    bool Ended();

private:
    static std::string Read(const std::string& name);
    pid_t pid_ = -1;
    int readEnd_ = -1;
    bool waited_ = false;
    int status_ = 0;
    std::string outName_, errName_;
};

}  // namespace testsupport
