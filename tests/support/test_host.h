// Test fixtures: a fresh stand-in host per test, and running built programs as a user would.
#pragma once

#include "standin/host/host.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace testsupport {

// The options of the tests' hosts: the sparse parameter file (only System_VtHomeDirectory), so
// that a test states every parameter it depends on.
standin::HostOptions TestHostOptions();

struct ProgramResult {
    int exitStatus = -1;  // -1 when it did not exit normally
    std::string out;
    std::string err;
};

// Sets the clock of a host with virtual time a day ahead of the real time (and of the time it
// holds). A process brings the clock up to the real time but never back, so from then on it moves
// only with the host's virtual sleeps: what a test reads of a timed state (a rebuild, a format, a
// reset) no longer depends on how much real time passes between two of its steps. Call it while no
// process of the host runs.
void HoldHostClock(const std::string& root);
// Writes a host's clock file whole: the host's time and the sum of its virtual sleeps.
void WriteHostClock(const std::string& root, std::int64_t now, std::int64_t slept);

// A stand-in host in a new temporary directory, made this process's host for the test's time.
class StandinHostTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Replaces the host with a new one made with these options.
    void RecreateHost(const standin::HostOptions& options);
    // Moves the test to a new host (of the tests' options) in a directory of this name inside the
    // test's temporary directory: its root then holds whatever the name holds (blanks, quotes).
    void MoveToHostNamed(const std::string& name);

    // Path of a file of the host as the operating system sees it.
    std::string Real(const std::string& systemPath) const { return root_ + systemPath; }
    std::string ReadFile(const std::string& systemPath) const;
    void WriteFile(const std::string& systemPath, const std::string& text) const;

    // Holds every process of the host at its nth virtual sleep (and later ones) until
    // LiftSleepGate: a test that must act while another process polls does so at a known poll,
    // whatever the machine's load.
    void HoldSleepsFrom(int n) const;
    void LiftSleepGate() const;
    // Holds the host's clock: see HoldHostClock.
    void HoldClock() const { HoldHostClock(root_); }
    // Number of system-log records of the host whose text holds `text`.
    int LoggedWith(const std::string& text) const;
    // Number of virtual sleeps the host recorded for a process.
    int SleepsOf(pid_t pid) const;
    // Runs the stand-in tool as a separate process; its words name the host it works on.
    static ProgramResult Tool(const std::vector<std::string>& words);

    std::string root_;

private:
    std::string tempDir_;  // the test's temporary directory, removed with all it holds
};

// Clears the process-wide state of every area of the library and the operating-system layer, so a
// test starts as a new process would.
void ResetProcessState();

// Runs a built program (by name, from the build's bin directory) with its arguments, on the
// given host root (empty: no host), and collects its output and exit status.
ProgramResult RunBuiltProgram(const std::string& program, const std::vector<std::string>& args,
                              const std::string& hostRoot, const std::string& stdinText = "");

// As RunBuiltProgram, with TV_HOST_ROOT set to exactly `hostRoot`, even when it is empty.
ProgramResult RunBuiltProgramWithHostRoot(const std::string& program,
                                          const std::vector<std::string>& args,
                                          const std::string& hostRoot);

std::string BuiltProgramPath(const std::string& program);

// Runs a program of the machine (by its path), without a host root.
ProgramResult RunProgramAt(const std::string& path, const std::vector<std::string>& args);

// Waits (in real time) until `done` holds, looking every few milliseconds; false if it still does
// not after five minutes. The bound only ends a test that has already failed: on a loaded machine
// a background process may take a long time to start.
bool WaitUntil(const std::function<bool()>& done);

}  // namespace testsupport
