// Library processes on stand-in hosts that share emulated arrays: each process builds its own
// module registry; the hosts agree on module names through the labels on the arrays, and the
// processes of one host share the master module file under its lock.
//
// Each process is a child forked from the test that starts from a new process's state (its first
// registry build scans the host), does its work and reports what it saw as text through a pipe.
#include "corelib/label.h"
#include "corelib/masterfile.h"
#include "corelib/names.h"
#include "corelib/registry.h"
#include "corelib/scsiname.h"
#include "platform/os.h"
#include "standin/emu/pexa_node.h"
#include "standin/host/host.h"
#include "standin/host/scripts.h"
#include "tests/support/array_support.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Starts a library process on a host; `body` runs in it and its text comes back.
pid_t StartProcess(const std::string& hostRoot, const std::function<std::string()>& body,
                   int* readEnd) {
    int fds[2];
    if (::pipe(fds) != 0) std::abort();
    std::fflush(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(fds[0]);
        ::setenv(os::kHostRootVariable, hostRoot.c_str(), 1);
        testsupport::ResetProcessState();
        const std::string text = body();
        [[maybe_unused]] ssize_t n = ::write(fds[1], text.data(), text.size());
        ::close(fds[1]);
        ::_exit(0);
    }
    ::close(fds[1]);
    *readEnd = fds[0];
    return pid;
}

std::string Collect(pid_t pid, int readEnd) {
    std::string text;
    char buf[4096];
    ssize_t n;
    while ((n = ::read(readEnd, buf, sizeof buf)) > 0) text.append(buf, static_cast<size_t>(n));
    ::close(readEnd);
    int status = 0;
    ::waitpid(pid, &status, 0);
    return text;
}

std::string RunProcess(const std::string& hostRoot, const std::function<std::string()>& body) {
    int fd = -1;
    const pid_t pid = StartProcess(hostRoot, body, &fd);
    return Collect(pid, fd);
}

// Builds the registry, which scans the host first; the modules as "name|ctlA|ctlB|maskA|maskB"
// lines.
std::string BuildAndDescribe() {
    ArrayListEntry* list = nullptr;
    std::uint16_t count = 0;
    if (ModuleList(&list, 0, &count) != kOk) return "build failed";
    std::ostringstream out;
    for (std::uint16_t i = 0; i < count; ++i) {
        const MasterModuleEntry& e = Registry().MasterList[i];
        out << e.moduleName << "|" << e.ctlA.name << "|" << e.ctlB.name << "|" << e.ctlA.lunMask
            << "|" << e.ctlB.lunMask << "\n";
    }
    return out.str();
}

class RegistryHostsTest : public testsupport::ArrayHostTest {
protected:
    void SetUp() override {
        ArrayHostTest::SetUp();
        ASSERT_TRUE(standin::SetHostSetting(root_, "hostname", "alpha"));
        second_ = MakeSecondHost();
        ASSERT_TRUE(standin::SetHostSetting(second_, "hostname", "beta"));
        shared_ = MakeArray("shared");
        idA_ = Model(shared_).controllers[0].id;
        idB_ = Model(shared_).controllers[1].id;
    }
    std::string HostFile(const std::string& host, const std::string& path) {
        return standin::ReadHostFile(host, path);
    }
    static std::vector<std::string> Lines(const std::string& text) {
        std::vector<std::string> lines;
        std::istringstream in(text);
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        return lines;
    }

    std::string second_, shared_, idA_, idB_;
};

TEST_F(RegistryHostsTest, TwoHostsAgreeOnAModuleNameAndSeeEachOthersRename) {
    Attach(shared_, 0, 1, 5);
    Attach(shared_, 1, 2, 5);
    // The second host sees only controller A, and has an array of its own that it met first.
    const std::string own = MakeArray("own");
    Attach(own, 0, 1, 5, second_);
    Attach(own, 1, 1, 6, second_);
    Attach(shared_, 0, 3, 0, second_);

    EXPECT_EQ(RunProcess(root_, [&] { return BuildAndDescribe(); }),
              "alpha_001|" + idA_ + "|" + idB_ + "|5|2\n");
    EXPECT_EQ(RunProcess(second_, [&] { return BuildAndDescribe(); }),
              "beta_001|" + Model(own).controllers[0].id + "|" + Model(own).controllers[1].id +
                  "|5|2\n" + "alpha_001|" + idA_ + "|" + idB_ + "|5|2\n");

    // A rename on the first host reaches the label; the second host takes it at its next build.
    ASSERT_TRUE(standin::CreateDriverNode(root_ + "/dev/Korvo/pexa"));
    EXPECT_EQ(RunProcess(root_,
                         [&] {
                             BuildAndDescribe();
                             return std::to_string(
                                 SetModuleAttributes("alpha_001", "lab 7", 0, "", "", ""));
                         }),
              "0");
    EXPECT_EQ(RunProcess(second_, [&] { return BuildAndDescribe(); }),
              "beta_001|" + Model(own).controllers[0].id + "|" + Model(own).controllers[1].id +
                  "|5|2\n" + "lab 7|" + idA_ + "|" + idB_ + "|5|2\n");
    const auto secondFile = Lines(HostFile(second_, "/etc/raid/mnf"));
    ASSERT_EQ(secondFile.size(), 2u);
    EXPECT_EQ(secondFile[1].substr(0, 6), "lab 7~");

    // Unregistered on the first host, the module is found again under its label's name.
    EXPECT_EQ(RunProcess(root_, [&] { return std::to_string(UnRegisterModule("lab 7")); }), "0");
    EXPECT_EQ(HostFile(root_, "/etc/raid/mnf"), "");
    const auto runs = standin::ReadScriptRuns(root_);
    ASSERT_FALSE(runs.empty());
    EXPECT_EQ(runs.back().name, "pexa_name_delete");
    EXPECT_EQ(RunProcess(root_, [&] { return BuildAndDescribe(); }),
              "lab 7|" + idA_ + "|" + idB_ + "|5|2\n");
    EXPECT_EQ(Lines(HostFile(root_, "/etc/raid/mnf")).size(), 1u);
}

TEST_F(RegistryHostsTest, ProcessesBuildingAtOnceKeepTheFileWhole) {
    const std::string other = MakeArray("other");
    Attach(shared_, 0, 1, 5);
    Attach(shared_, 1, 2, 5);
    Attach(other, 0, 3, 5);
    Attach(other, 1, 4, 5);
    const std::string expected = RunProcess(root_, [&] { return BuildAndDescribe(); });
    const auto firstFile = HostFile(root_, "/etc/raid/mnf");
    ASSERT_EQ(Lines(firstFile).size(), 2u);

    std::vector<std::pair<pid_t, int>> running;
    for (int i = 0; i < 6; ++i) {
        int fd = -1;
        const pid_t pid = StartProcess(
            root_,
            [&] {
                std::string seen = BuildAndDescribe();
                ArrayListEntry* list = nullptr;
                std::uint16_t count = 0;
                if (ModuleList(&list, 1, &count) != kOk) seen += "rebuild failed";
                return seen;
            },
            &fd);
        running.emplace_back(pid, fd);
    }
    for (const auto& [pid, fd] : running) EXPECT_EQ(Collect(pid, fd), expected);
    // Every process left the same file: each module once, in the same order.
    EXPECT_EQ(HostFile(root_, "/etc/raid/mnf"), firstFile);
}

TEST_F(RegistryHostsTest, ALabelNameWithSlashOrTildeReachesNoPathOrFile) {
    {
        standin::ArrayTransaction t(shared_);
        ASSERT_TRUE(t.Ok());
        std::uint8_t* l = t.Model().label.data();
        std::memcpy(l, "oKvr\0\1\0\x3c", 8);
        std::strcpy(reinterpret_cast<char*>(l + 8), "../../x~y~");
        ASSERT_TRUE(t.Commit());
    }
    Attach(shared_, 0, 1, 5);
    Attach(shared_, 1, 2, 5);
    const std::string seen = RunProcess(root_, [&] {
        std::string text = BuildAndDescribe();
        // A MODE SELECT makes the module's counting file in the lock directory.
        text += std::to_string(RequestOneModeSelTask("alpha_001"));
        ReleaseOneModeSelTask("alpha_001");
        return text;
    });
    EXPECT_EQ(seen, "alpha_001|" + idA_ + "|" + idB_ + "|5|2\n0");
    const std::string file = HostFile(root_, "/etc/raid/mnf");
    EXPECT_EQ(file.find(".."), std::string::npos) << file;
    EXPECT_EQ(Lines(file).size(), 1u);
    std::set<std::string> locks;
    for (const auto& entry : std::filesystem::directory_iterator(root_ + "/etc/raid/locks"))
        locks.insert(entry.path().filename().string());
    EXPECT_EQ(locks.count("alpha_001.lock"), 1u);
    for (const auto& name : locks) EXPECT_EQ(name.find('~'), std::string::npos) << name;
    EXPECT_FALSE(std::filesystem::exists(root_ + "/x~y~.lock"));
    EXPECT_FALSE(std::filesystem::exists(root_ + "/etc/x~y~.lock"));
}

TEST_F(RegistryHostsTest, AUserSeesTheSameModulesAfterAFirstStartAndARescan) {
    const std::string lone =
        MakeArray("lone", "controller a report-alternate=no; controller b; lun 0 owner=a");
    Attach(shared_, 0, 1, 5);
    Attach(shared_, 1, 2, 5);
    Attach(lone, 0, 3, 1);
    const std::string loneA = Model(lone).controllers[0].id;
    const std::string listing =
        "2 modules\n"
        "  alpha_001        number 0  A " + idA_ + " (c1t5d0, active, LUNs 0,2)  B " + idB_ +
        " (c2t5d1, active, LUNs 1)\n"
        "  alpha_002        number 64  A " + loneA +
        " (c3t1d0, active, LUNs 0)  B !$!Unknown!$! (no device, active, LUNs none)\n";
    const std::string file = "alpha_001~" + idA_ + "~ 0 2~" + idB_ + "~ 1~0~3~~c1t5d0~c2t5d1~\n" +
                             "alpha_002~" + loneA + "~ 0~!$!Unknown!$!~~64~3~~c3t1d0~~\n";
    for (const char* run : {"first start", "rescan"}) {
        SCOPED_TRACE(run);
        const auto r = testsupport::RunBuiltProgram("standin", {"modules", root_}, "");
        ASSERT_EQ(r.exitStatus, 0) << r.err;
        EXPECT_EQ(r.out, listing);
        EXPECT_EQ(HostFile(root_, "/etc/raid/mnf"), file);
        for (const auto& [dir, name] : {std::pair{shared_, "alpha_001"}, {lone, "alpha_002"}}) {
            const auto label = Model(dir).label;
            EXPECT_EQ(std::string(reinterpret_cast<const char*>(label.data()), 4), "oKvr");
            EXPECT_STREQ(reinterpret_cast<const char*>(label.data() + 8), name);
        }
    }
}

}  // namespace
