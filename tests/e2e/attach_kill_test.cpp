// "standin array attach" (and the node registration that completes an attach) killed at each of
// its system calls in turn: whatever moment the kill comes at, a place that holds nodes of the
// array is refused to another array, every node there is whole, and the same command run again
// completes the attach.
//
// strace kills the command (SIGKILL on entering the call) at one of its file and descriptor calls
// (%file, %desc) a run. A file changes only through such calls (open, write, rename, unlink,
// mkdir...), so a kill before each of them, with the run that ends, leaves the files in every
// state the command can leave them in. A call that changes no file (a read, a stat, a memory
// mapping, a close) is left out: a kill there leaves the files as the kill at the next call does.
// strace counts the calls of each system call on its own ("when=N" is the Nth call of that system
// call), so each call the command makes is reached by killing at the Nth call of its own system
// call: N = 1, 2, ... for each system call the command makes, until a run ends without a kill.
#include "standin/emu/disk_node.h"
#include "tests/support/array_support.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <regex>
#include <set>
#include <sstream>

namespace {

namespace fs = std::filesystem;

// The tracer, found on PATH as a user's shell finds it; empty when it is not installed.
std::string Strace() {
    const char* path = std::getenv("PATH");
    std::istringstream folders(path != nullptr ? path : "/usr/bin:/bin");
    for (std::string folder; std::getline(folders, folder, ':');) {
        const fs::path candidate = fs::path(folder.empty() ? "." : folder) / "strace";
        if (::access(candidate.c_str(), X_OK) == 0) return candidate.string();
    }
    return "";
}

// System calls of %file and %desc that change no file.
const std::set<std::string> kChangeNoFile = {
    "access", "close", "dup", "dup2", "dup3", "execve", "faccessat", "faccessat2", "fcntl",
    "flock", "fstat", "fstatfs", "getdents64", "ioctl", "lseek", "lstat", "mmap", "newfstatat",
    "pipe2", "pread64", "read", "readlink", "readlinkat", "readv", "stat", "statfs", "statx",
};

// strace's words for running the tool with `words` under the tracer. LeakSanitizer cannot work
// under a tracer, so in the sanitizer build the tool's leak check is left out here.
std::vector<std::string> TracedTool(const std::string& output, const std::string& inject,
                                    const std::vector<std::string>& words) {
    const char* asan = std::getenv("ASAN_OPTIONS");
    std::vector<std::string> args{"-f", "-qq", "-o", output, "-E",
                                  std::string("ASAN_OPTIONS=") + (asan != nullptr ? asan : "") +
                                      ":detect_leaks=0",
                                  "-e", "trace=%file,%desc"};
    if (!inject.empty()) args.insert(args.end(), {"-e", inject});
    args.push_back(testsupport::BuiltProgramPath("standin"));
    args.insert(args.end(), words.begin(), words.end());
    return args;
}

// A tool command's words with the host root put in its place.
std::vector<std::string> Words(std::vector<std::string> words, const std::string& host) {
    words.insert(words.begin() + (words[0] == "array" ? 3 : 1), host);
    return words;
}

// A place of the test's arrays on a host: the controller's letter and "c<A>t<T>".
struct Place {
    char controller;
    std::string name;
};

class AttachKillTest : public testsupport::ArrayHostTest {
protected:
    void SetUp() override {
        ArrayHostTest::SetUp();
        // x has LUNs 0 and 1, y only LUN 0: nodes of x's LUN 1 left beside y's would show.
        std::string twoLuns = standin::DefaultArrayDescription();
        twoLuns.erase(twoLuns.find("lun 2 "));
        x_ = fs::canonical(MakeArray("x", twoLuns)).string();
        std::string oneLun = twoLuns;
        oneLun.erase(oneLun.find("lun 1 "));
        y_ = fs::canonical(MakeArray("y", oneLun)).string();
        w_ = fs::canonical(MakeArray("w", oneLun)).string();
        char dir[] = "/tmp/tvkill-XXXXXX";
        ASSERT_NE(::mkdtemp(dir), nullptr);
        hosts_ = dir;
        strace_ = Strace();
    }
    void TearDown() override {
        std::error_code ec;
        fs::remove_all(hosts_, ec);
        ArrayHostTest::TearDown();
    }

    // A new host, with w attached at c9t9: the command must leave its nodes and its record as
    // they are, whenever the kill comes.
    std::string NewHost() {
        const std::string host = hosts_ + "/h" + std::to_string(++hostCount_);
        std::string error;
        EXPECT_TRUE(standin::CreateHost(host, testsupport::TestHostOptions(), &error)) << error;
        Attach(w_, 0, 9, 9, host);
        return host;
    }

    // The entries of a host's /dev/rdsk, each with what it leads to: "<array store> <controller>"
    // for a node, "-" for a file that is no whole node.
    static std::map<std::string, std::string> Folder(const std::string& host) {
        std::map<std::string, std::string> entries;
        for (const auto& entry : fs::directory_iterator(host + "/dev/rdsk")) {
            std::ifstream in(entry.path());
            std::ostringstream text;
            text << in.rdbuf();
            standin::DiskNode node;
            entries[entry.path().filename()] =
                standin::ParseDiskNode(text.str(), node)
                    ? node.arrayDir + " " + static_cast<char>('a' + node.controller)
                    : "-";
        }
        return entries;
    }

    // The place of an entry of the device folder: of a node name the device scan takes (every
    // name that begins "c<A>t<T>d"), or of a temporary file of one (".c<A>t<T>d..."); nullptr for
    // an entry at none of the places.
    static const Place* PlaceOf(const std::string& name, const std::vector<Place>& places) {
        for (const Place& place : places)
            if (name.rfind(place.name + "d", 0) == 0 ||
                name.rfind("." + place.name + "d", 0) == 0)
                return &place;
        return nullptr;
    }

    // The records of the host's attachments at the places, as "c<A>t<T> <array> <controller>".
    static std::set<std::string> Records(const std::string& host,
                                         const std::vector<Place>& places) {
        std::set<std::string> records;
        for (const auto& a : standin::ReadAttachments(host)) {
            const std::string name =
                "c" + std::to_string(a.adapter) + "t" + std::to_string(a.target);
            if (PlaceOf(name + "d", places) != nullptr)
                records.insert(name + " " + a.arrayDir + " " +
                               static_cast<char>('a' + a.controller));
        }
        return records;
    }

    // Expects the places of the host to hold exactly the nodes of `luns` of the array, slices 0-7
    // (no other file, no temporary file left), and its attachments to name the array there.
    static void ExpectAttached(const std::string& host, const std::string& array,
                               const std::vector<Place>& places, const std::vector<int>& luns) {
        std::map<std::string, std::string> there, expected;
        for (const auto& [name, leadsTo] : Folder(host))
            if (PlaceOf(name, places) != nullptr) there[name] = leadsTo;
        std::set<std::string> wanted;
        for (const Place& place : places) {
            for (int lun : luns)
                for (int slice = 0; slice < 8; ++slice)
                    expected[place.name + "d" + std::to_string(lun) + "s" +
                             std::to_string(slice)] = array + " " + place.controller;
            wanted.insert(place.name + " " + array + " " + place.controller);
        }
        EXPECT_EQ(there, expected);
        EXPECT_EQ(Records(host, places), wanted);
    }

    // w's nodes and record, as NewHost made them.
    void ExpectBystander(const std::string& host) {
        SCOPED_TRACE("w at c9t9");
        ExpectAttached(host, w_, {{'a', "c9t9"}}, {0});
    }

    // Whether x is at any of the places, by a node the scan takes or by a record; expects every
    // node the scan takes there to be whole and of x at its place's controller, and the records
    // there to name x.
    bool XThere(const std::string& host, const std::vector<Place>& places) {
        bool there = false;
        for (const auto& [name, leadsTo] : Folder(host)) {
            const Place* place = PlaceOf(name, places);
            if (place == nullptr || name[0] == '.') continue;
            EXPECT_EQ(leadsTo, x_ + " " + place->controller) << name;
            there = true;
        }
        for (const std::string& record : Records(host, places)) {
            EXPECT_NE(record.find(" " + x_ + " "), std::string::npos) << record;
            there = true;
        }
        return there;
    }

    // After the command was killed (or ended): y is refused wherever x is, by a node or a record,
    // and takes the places otherwise, without a node of x left there; where y was refused, the
    // command run again completes the attach.
    void CheckAfterKill(const std::string& host, const std::vector<std::string>& again,
                        const std::vector<Place>& places) {
        ExpectBystander(host);
        const bool xThere = XThere(host, places);
        std::vector<std::string> words{"array", "attach", "y", host};
        for (const Place& place : places)
            words.push_back(std::string(1, place.controller) + "=" + place.name);
        const auto y = Tool(words);
        if (!xThere) {
            EXPECT_EQ(y.exitStatus, 0) << y.err;
            ExpectAttached(host, y_, places, {0});
        } else {
            EXPECT_EQ(y.exitStatus, 1) << "y attached where x is";
            const auto rerun = Tool(again);
            EXPECT_EQ(rerun.exitStatus, 0) << rerun.err;
            ExpectAttached(host, x_, places, {0, 1});
        }
        ExpectBystander(host);
    }

    // Runs the tool command `words(host)` on new hosts that `prepare` makes, killed at each of its
    // file and descriptor calls in turn, and calls `check` on each host after the kill (or the
    // run that ended). Stops at the first kill point whose checks fail. Returns the number of
    // kill points.
    int KillAtEachCall(const std::function<void(const std::string&)>& prepare,
                       const std::function<std::vector<std::string>(const std::string&)>& words,
                       const std::function<void(const std::string&)>& check) {
        if (strace_.empty()) {
            ADD_FAILURE() << "strace is not installed (scripts/setup.sh installs it): the kills "
                             "cannot be made";
            return 0;
        }
        // One run traced to the end gives the system calls the command makes.
        std::vector<std::string> calls;
        {
            const std::string host = NewHost();
            prepare(host);
            const std::string trace = hosts_ + "/trace";
            const auto run = testsupport::RunProgramAt(strace_, TracedTool(trace, "", words(host)));
            std::ifstream in(trace);
            const std::regex call(R"(^\d+\s+([a-z0-9_]+)\()");
            for (std::string line; std::getline(in, line);) {
                std::smatch m;
                if (std::regex_search(line, m, call) &&
                    std::find(calls.begin(), calls.end(), m[1]) == calls.end())
                    calls.push_back(m[1]);
            }
            if (run.exitStatus != 0 || calls.empty()) {
                ADD_FAILURE() << "strace cannot trace the tool here (exit status "
                              << run.exitStatus << ", " << calls.size()
                              << " calls seen), so the kills cannot be made:\n"
                              << run.err;
                return 0;
            }
            fs::remove_all(host);
        }
        int points = 0;
        for (const std::string& name : calls) {
            if (kChangeNoFile.count(name)) continue;
            for (int n = 1;; ++n) {
                SCOPED_TRACE("killed at call " + std::to_string(n) + " of " + name);
                const std::string host = NewHost();
                prepare(host);
                if (HasFailure()) return points;
                const auto run = testsupport::RunProgramAt(
                    strace_, TracedTool("/dev/null", "inject=" + name + ":signal=SIGKILL:when=" +
                                                         std::to_string(n),
                                        words(host)));
                const bool killed = run.exitStatus == -1;
                // A run that was not killed is the whole command: it succeeds.
                if (!killed) {
                    EXPECT_EQ(run.exitStatus, 0) << run.err;
                }
                check(host);
                fs::remove_all(host);
                if (HasFailure()) return points;
                if (!killed) break;
                ++points;
                if (n == 100000) {
                    ADD_FAILURE() << "the command was still killed at call " << n << " of " << name;
                    return points;
                }
            }
        }
        return points;
    }

    // A first attach of x at `places`, killed at each call: no place is left looking free while a
    // node of x is there, and a node is whole or not there.
    void FirstAttachKilledAtEachCall(const std::vector<Place>& places) {
        std::vector<std::string> attach{"array", "attach", "x"};
        for (const Place& place : places)
            attach.push_back(std::string(1, place.controller) + "=" + place.name);
        const int points = KillAtEachCall(
            [](const std::string&) {}, [&](const std::string& host) { return Words(attach, host); },
            [&](const std::string& host) { CheckAfterKill(host, Words(attach, host), places); });
        std::printf("killed at %d calls\n", points);
    }

    std::string x_, y_, w_, hosts_, strace_;
    int hostCount_ = 0;
};

TEST_F(AttachKillTest, AttachKilledAtEachCall) { FirstAttachKilledAtEachCall({{'a', "c1t5"}}); }

TEST_F(AttachKillTest, AttachOfTwoControllersKilledAtEachCall) {
    FirstAttachKilledAtEachCall({{'a', "c1t5"}, {'b', "c2t5"}});
}

// An attach of a controller that is attached already, for more LUNs: the nodes that were there
// stay whole and lead to x, and the record stays, whenever the kill comes.
TEST_F(AttachKillTest, ReattachKilledAtEachCall) {
    const std::vector<Place> places{{'a', "c1t5"}};
    const std::vector<std::string> attach{"array", "attach", "x", "a=c1t5"};
    const int points = KillAtEachCall(
        [&](const std::string& host) {
            const auto first = Tool(Words({"array", "attach", "x", "a=c1t5", "--luns", "0"}, host));
            ASSERT_EQ(first.exitStatus, 0) << first.err;
        },
        [&](const std::string& host) { return Words(attach, host); },
        [&](const std::string& host) {
            const auto folder = Folder(host);
            for (int slice = 0; slice < 8; ++slice) {
                const std::string name = "c1t5d0s" + std::to_string(slice);
                EXPECT_EQ(folder.count(name) ? folder.at(name) : "(missing)", x_ + " a") << name;
            }
            EXPECT_EQ(Records(host, places), std::set<std::string>{"c1t5 " + x_ + " a"});
            CheckAfterKill(host, Words(attach, host), places);
        });
    std::printf("killed at %d calls\n", points);
}

// The registration stand-in writing the nodes of the LUNs an attach left out: a LUN the scan
// finds (by its slice 0) has all its slices, and one it does not find is written in full by the
// next registration.
TEST_F(AttachKillTest, NodeRegistrationKilledAtEachCall) {
    const int points = KillAtEachCall(
        [&](const std::string& host) {
            const auto first = Tool(Words({"array", "attach", "x", "a=c1t5", "--luns", "0"}, host));
            ASSERT_EQ(first.exitStatus, 0) << first.err;
        },
        [&](const std::string& host) { return Words({"register-nodes"}, host); },
        [&](const std::string& host) {
            ExpectBystander(host);
            const auto folder = Folder(host);
            for (int lun = 0; lun < 2; ++lun) {
                const std::string stem = "c1t5d" + std::to_string(lun) + "s";
                if (!folder.count(stem + "0")) continue;
                for (int slice = 0; slice < 8; ++slice) {
                    const std::string name = stem + std::to_string(slice);
                    EXPECT_EQ(folder.count(name) ? folder.at(name) : "(missing)", x_ + " a")
                        << name;
                }
            }
            const auto again = Tool(Words({"register-nodes"}, host));
            EXPECT_EQ(again.exitStatus, 0) << again.err;
            ExpectAttached(host, x_, {{'a', "c1t5"}}, {0, 1});
        });
    std::printf("killed at %d calls\n", points);
}

// Nodes of an array at a place hold it as a record does, also where no record names them (a
// host whose nodes were written by hand, or by an attach that wrote its nodes first): another
// array is refused there, and the nodes stay.
TEST_F(AttachKillTest, NodesOfAnArrayWithoutARecordHoldTheirPlace) {
    struct Case {
        const char* name;
        std::string xFolder;            // where x's nodes lie
        std::string yFolder;            // where y is attached
        std::vector<std::string> kept;  // x's nodes left at c1t5; the others are removed
    };
    const Case cases[] = {
        {"every node of x", "/dev/rdsk", "/dev/rdsk", {}},
        {"one slice of x's LUN 1 alone", "/dev/rdsk", "/dev/rdsk", {"c1t5d1s3"}},
        {"x's nodes in the device folder, y into another", "/dev/rdsk", "/dev/other", {}},
        {"x's nodes in another folder, y into the device folder", "/dev/other", "/dev/rdsk", {}},
    };
    // Every file under the host's /dev with what it holds.
    const auto devices = [](const std::string& host) {
        std::map<std::string, std::string> files;
        for (const auto& e : fs::recursive_directory_iterator(host + "/dev")) {
            std::ifstream in(e.path());
            std::ostringstream text;
            text << in.rdbuf();
            files[e.path().string()] = text.str();
        }
        return files;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string host = NewHost();
        ASSERT_EQ(Tool({"array", "attach", "x", host, "a=c1t5", "--dir", c.xFolder}).exitStatus, 0);
        // x's record goes; w's stays.
        const std::string attachments = host + "/.standin/attachments";
        std::ifstream in(attachments);
        std::string kept;
        for (std::string line; std::getline(in, line);)
            if (line.find(x_) == std::string::npos) kept += line + "\n";
        in.close();
        std::ofstream(attachments, std::ios::trunc) << kept;
        if (!c.kept.empty())
            for (const auto& [name, leadsTo] : Folder(host))
                if (name.rfind("c1t5", 0) == 0 &&
                    std::find(c.kept.begin(), c.kept.end(), name) == c.kept.end())
                    fs::remove(host + "/dev/rdsk/" + name);
        const auto before = devices(host);

        const auto y = Tool({"array", "attach", "y", host, "a=c1t5", "--dir", c.yFolder});
        EXPECT_EQ(y.exitStatus, 1);
        EXPECT_EQ(y.err, "standin: c1t5 of " + host + " holds controller a of the array x: "
                         "nothing was changed\n");
        EXPECT_EQ(devices(host), before);
        EXPECT_TRUE(Records(host, {{'a', "c1t5"}}).empty());
        // x itself completes its attach there.
        const auto again = Tool({"array", "attach", "x", host, "a=c1t5", "--dir", c.xFolder});
        EXPECT_EQ(again.exitStatus, 0) << again.err;
        if (c.xFolder == "/dev/rdsk") ExpectAttached(host, x_, {{'a', "c1t5"}}, {0, 1});
        ExpectBystander(host);
    }
}

// An array whose store is gone leaves its place free: the array that takes it leaves none of the
// gone array's nodes there, in the device folder nor in the folder the gone array's record named.
TEST_F(AttachKillTest, PlaceOfAGoneArrayNamesOnlyTheArrayThatTakesIt) {
    for (const std::string folder : {"/dev/rdsk", "/dev/other"}) {
        SCOPED_TRACE("the gone array's nodes in " + folder);
        const std::string host = NewHost();
        const std::string gone = MakeArray("gone" + std::to_string(hostCount_));
        const auto first = Tool({"array", "attach", gone, host, "a=c1t5", "--dir", folder});
        ASSERT_EQ(first.exitStatus, 0) << first.err;
        fs::remove_all(gone);
        const auto taken = Tool({"array", "attach", "y", host, "a=c1t5"});
        ASSERT_EQ(taken.exitStatus, 0) << taken.err;
        ExpectAttached(host, y_, {{'a', "c1t5"}}, {0});
        if (folder != "/dev/rdsk") {
            EXPECT_TRUE(fs::is_empty(host + folder))
                << "nodes of the gone array stay in " << folder;
        }
    }
}

}  // namespace
