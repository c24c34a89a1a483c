/*
 * Checks the reading and rewriting of the parameter file, the paths built from its values, bounded
 * line reads and the file locks. Most tests write the whole file with SetParams, read it through
 * Get or change it with PutParam, and compare the file's text and the value read back. Lookups
 * work on an image in memory, so each change has to reach both file and image. Two limits return
 * throughout: lookups see 200 entries, and an entry holds 254 characters; PutParam refuses what
 * would fall outside them.
 */
#include "corelib/params.h"

#include "platform/os.h"
#include "solLib/output.h"
#include "tests/support/test_host.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>

namespace {

namespace fs = std::filesystem;

class ParamsTest : public testsupport::StandinHostTest {
protected:
    // Writes the parameter file and makes sure the next read loads it.
    void SetParams(const std::string& text) {
        WriteFile(kParamFilePath, text);
        // Without this, a second write within the same second would go unnoticed and the test
        // would read the text of the one before.
        ResetVtparamsReadTime();
    }
    // The buffer has exactly the size told to GetParam, and the result ends at the first null, so
    // the padding doesn't show in comparisons. Status and length are optional outputs.
    std::string Get(const char* key, Status* st = nullptr, std::uint16_t size = 256,
                    std::uint16_t* len = nullptr) {
        std::string buf(size, '\0');
        Status s = GetParam(key, buf.data(), size, len);
        if (st) *st = s;
        return std::string(buf.c_str());
    }
};

TEST_F(ParamsTest, LookupFollowsTheFileRules) {
    SetParams(
        "#System_MaxControllers = 3\n"
        " System_MaxControllers = 4\n"
        "System_MaxLunsPerController = 8\n"
        "System_MaxLuns = 9\n"
        "Tabbed =\tvalue\n"
        "Trailing = value  \n"
        "Tight=value\n"
        "NoEquals line\n"
        "NoEquals = later\n"
        "Empty =\n");
    struct Case {
        const char* name;
        const char* key;
        Status status;
        const char* value;
    };
    // The first matching line wins, and a match needs only the key's characters at the line start:
    // "System_MaxLuns" meets "System_MaxLunsPerController = 8" first and gives 8, not 9. "NoEquals
    // line" matches as well but has no =, so the search goes on to the next line. After the =
    // blanks are skipped, a tab is not.
    const Case cases[] = {
        {"commented and indented lines never match", "System_MaxControllers", kFailure, ""},
        {"a key is found by prefix on an earlier longer key", "System_MaxLuns", kOk, "8"},
        {"a tab after = belongs to the value", "Tabbed", kOk, "\tvalue"},
        {"trailing blanks belong to the value", "Trailing", kOk, "value  "},
        {"no blanks around =", "Tight", kOk, "value"},
        {"a line without = carries no parameter", "NoEquals", kOk, "later"},
        {"an empty value", "Empty", kOk, ""},
        {"a missing key", "Absent", kFailure, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Status st = 0xFFFF;
        std::string value = Get(c.key, &st);
        EXPECT_EQ(st, c.status);
        if (c.status == kOk) {
            EXPECT_EQ(value, c.value);
        }
    }
}

TEST_F(ParamsTest, SmallBuffersCutTheValueAndReportItsLength) {
    SetParams("One = x\nLong = abcdef\n");
    std::uint16_t len = 0;
    Status st;
    // A size of 2 holds one character and the null, so "x" just fits and is no truncation.
    EXPECT_EQ(Get("One", &st, 2, &len), "x");
    EXPECT_EQ(st, kOk);
    EXPECT_EQ(Get("Long", &st, 2, &len), "a");
    EXPECT_EQ(st, kTruncated);
    // The length is that of the full value, 6, and not of the single character delivered, so a
    // caller can tell how large a buffer it needs.
    EXPECT_EQ(len, 6);
    Get("Missing", &st, 2, &len);
    EXPECT_EQ(st, kFailure);
}

TEST_F(ParamsTest, LookupsSeeTwoHundredEntriesOfAtMost254Characters) {
    std::string text = "Long = " + std::string(293, 'v') + "\n";  // 301 with newline: 2 entries
    // The long line takes entries 1 and 2, and the 197 fillers bring the count to 199, which puts
    // the next line exactly on the last visible entry.
    for (int i = 0; i < 197; ++i) text += "Filler" + std::to_string(i) + " = f\n";
    text += "Last = seen\n";    // entry 200
    text += "Beyond = no\n";    // entry 201
    SetParams(text);
    Status st;
    std::uint16_t len = 0;
    // The buffer of 512 is larger than an entry, so the cut comes from the entry limit: 254
    // characters less the 7 of "Long = " leave 247.
    Get("Long", &st, 512, &len);
    EXPECT_EQ(len, 254 - 7);  // the value ends with its entry
    EXPECT_EQ(Get("Last", &st), "seen");
    Get("Beyond", &st);
    EXPECT_EQ(st, kFailure);
}

TEST_F(ParamsTest, TheImageIsReloadedWhenTheFileTimeMoves) {
    SetParams("Key = one\n");
    EXPECT_EQ(Get("Key"), "one");
    // A change within the same second is not seen until the image is marked for reload.
    struct stat st {};
    // The times are taken before the rewrite and put back after it, so the file looks unchanged to
    // a check by modification time although its text differs.
    ASSERT_EQ(::stat(Real(kParamFilePath).c_str(), &st), 0);
    WriteFile(kParamFilePath, "Key = two\n");
    struct timespec times[2] = {st.st_atim, st.st_mtim};
    ASSERT_EQ(::utimensat(AT_FDCWD, Real(kParamFilePath).c_str(), times, 0), 0);
    EXPECT_EQ(Get("Key"), "one");
    ResetVtparamsReadTime();
    EXPECT_EQ(Get("Key"), "two");
    // A later modification time is seen without help.
    WriteFile(kParamFilePath, "Key = three\n");
    // Index 1 is the modification time. Moving it 5 seconds on makes the change visible however
    // fast the test runs.
    times[1].tv_sec += 5;
    ASSERT_EQ(::utimensat(AT_FDCWD, Real(kParamFilePath).c_str(), times, 0), 0);
    EXPECT_EQ(Get("Key"), "three");
}

TEST_F(ParamsTest, AMissingFileFailsAndIsTriedAgain) {
    fs::remove(Real(kParamFilePath));
    ResetVtparamsReadTime();
    Status st;
    Get("System_VtHomeDirectory", &st);
    EXPECT_EQ(st, kParamFileError);
    // The image is not marked for reload here: a failed load must not be remembered, or the
    // returned file would stay unseen.
    WriteFile(kParamFilePath, "Key = back\n");
    EXPECT_EQ(Get("Key", &st), "back");
}

TEST_F(ParamsTest, PutParamRewritesOneLineOrAddsOne) {
    SetParams("# comment\nKey   = old value\nOther = 1\n");
    // The text up to the = is kept with its blanks, and only the value is replaced. A new key goes
    // to the end of the file with two tabs before its =.
    ASSERT_EQ(PutParam("Key", "new"), kOk);
    ASSERT_EQ(PutParam("Added", "v"), kOk);
    EXPECT_EQ(ReadFile(kParamFilePath),
              "# comment\nKey   = new\nOther = 1\nAdded\t\t= v\n");
    // No reload is requested between the writes and these reads, so PutParam itself has to leave
    // lookups with the new values.
    EXPECT_EQ(Get("Key"), "new");
    EXPECT_EQ(Get("Added"), "v");
}

TEST_F(ParamsTest, PutParamKeepsEveryLineOfALongFile) {
    // This line is 408 characters with its newline and takes two entries; with the 250 keys that
    // makes 252, more than the 200 lookups see. A rewrite made from those visible entries would
    // lose the end of the file.
    std::string text = "Long = " + std::string(400, 'L') + "\n";
    for (int i = 0; i < 250; ++i)
        text.append("K").append(std::to_string(i) + " = " + std::to_string(i) + "\n");
    SetParams(text);
    ASSERT_EQ(PutParam("K3", "changed"), kOk);
    std::string expected = text;
    expected.replace(expected.find("K3 = 3\n"), 7, "K3 = changed\n");
    EXPECT_EQ(ReadFile(kParamFilePath), expected);
    // A new key would land beyond what lookups see: refused, nothing written.
    EXPECT_EQ(PutParam("New", "x"), kFailure);
    EXPECT_EQ(ReadFile(kParamFilePath), expected);
}

TEST_F(ParamsTest, ANewKeyIsTakenWhileLookupsCanStillSeeIt) {
    // With 199 entries the new key becomes number 200, the last one visible. With 200 it would be
    // number 201, and a later lookup could not find it.
    for (int entries : {199, 200}) {
        SCOPED_TRACE(entries);
        std::string text;
        for (int i = 0; i < entries; ++i) text.append("K").append(std::to_string(i) + " = v\n");
        SetParams(text);
        if (entries < 200) {
            ASSERT_EQ(PutParam("New", "x"), kOk);
            EXPECT_EQ(Get("New"), "x");
            EXPECT_EQ(ReadFile(kParamFilePath).substr(text.size()), "New\t\t= x\n");
        } else {
            EXPECT_EQ(PutParam("New", "x"), kFailure);
            EXPECT_EQ(ReadFile(kParamFilePath), text);
        }
    }
}

TEST_F(ParamsTest, ValuesThatCannotBeReadBackWholeAreRefused) {
    const std::string original = "Key = v\n";
    SetParams(original);
    struct Case {
        const char* name;
        const char* key;
        std::string value;
    };
    // A value of 260 characters exceeds the 254 of an entry even without its key. The newline
    // would start a second line that reads as a parameter of its own. A = in the key would end the
    // key early, a # would turn the line into a comment, and an empty key is a prefix of any line.
    const Case cases[] = {
        {"value longer than an entry", "Key", std::string(260, 'x')},
        {"new key with a long value", "Fresh", std::string(260, 'x')},
        {"newline in the value", "Key", "a\nInjected = 1"},
        {"key with =", "Ke=y", "v"},
        {"comment key", "#Key", "v"},
        {"empty key", "", "v"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(PutParam(c.key, c.value.c_str()), kFailure);
        // The file must be unchanged after each refusal, which also gives the next case the same
        // start.
        EXPECT_EQ(ReadFile(kParamFilePath), original);
    }
    EXPECT_EQ(Get("Key"), "v");
}

TEST_F(ParamsTest, PutParamReplacesTheTargetOfALinkAndKeepsItsMode) {
    struct Case {
        const char* name;
        std::string linkTarget;   // as stored in the link
        std::string targetPath;   // the file that must change, as the system names it
    };
    // Relative targets count from the link's directory, /etc/raid: "../../opt/raid/vtparams"
    // climbs to the root and ends at /opt/raid/vtparams, while "../x/vtparams" ends in /etc/x.
    const Case cases[] = {
        {"up and over", "../../opt/raid/vtparams", "/opt/raid/vtparams"},
        {"one level up", "../x/vtparams", "/etc/x/vtparams"},
        {"same directory", "vtparams.real", "/etc/raid/vtparams.real"},
        {"absolute", "/srv/vtparams", "/srv/vtparams"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        WriteFile(c.targetPath, "Key = old\n");
        ::chmod(Real(c.targetPath).c_str(), 0640);
        // The file or link of the previous case has to go first, because create_symlink fails on
        // an existing name.
        fs::remove(Real(kParamFilePath));
        // The kernel follows an absolute link from the real root, so the stored text must be the
        // real path under the test's directory. Relative links stay inside it by themselves.
        std::string stored = c.linkTarget[0] == '/' ? Real(c.linkTarget) : c.linkTarget;
        fs::create_symlink(stored, Real(kParamFilePath));
        ResetVtparamsReadTime();
        ASSERT_EQ(PutParam("Key", "new"), kOk);
        EXPECT_EQ(ReadFile(c.targetPath), "Key = new\n");
        // Replacing the path given instead of the file it leads to would turn the link into a
        // plain file and leave the target with its old value.
        EXPECT_TRUE(fs::is_symlink(Real(kParamFilePath)));
        struct stat st {};
        ASSERT_EQ(::stat(Real(c.targetPath).c_str(), &st), 0);
        // The replacement must take over mode 0640; the mask leaves out the file type bits.
        EXPECT_EQ(st.st_mode & 07777, 0640u);
        EXPECT_EQ(Get("Key"), "new");
    }
}

TEST_F(ParamsTest, AFailedRewriteLeavesTheFileAndTheImageAsTheFileHolds) {
    // A target whose name leaves no room for the temporary file's longer name.
    const std::string target = "/etc/raid/" + std::string(250, 'p');
    WriteFile(target, "Key = old\n");
    fs::remove(Real(kParamFilePath));
    // "/etc/raid/" has 10 characters, so the link holds the bare file name and resolves in its own
    // directory.
    fs::create_symlink(target.substr(10), Real(kParamFilePath));
    ResetVtparamsReadTime();
    // This read loads the image before the rewrite fails, so that the later read can show whether
    // the failed change got into it.
    EXPECT_EQ(Get("Key"), "old");
    EXPECT_EQ(PutParam("Key", "new"), kFailure);
    EXPECT_EQ(ReadFile(target), "Key = old\n");
    EXPECT_EQ(Get("Key"), "old");
    for (const auto& e : fs::directory_iterator(Real("/etc/raid")))
        EXPECT_EQ(e.path().filename().string().find(".sav"), std::string::npos)
            << "a temporary file was left behind";
}

TEST_F(ParamsTest, ExpandPathTurnsParametersIntoAbsolutePaths) {
    struct Case {
        const char* name;
        std::string params;
        const char* key;
        const char* def;
        std::uint16_t size;
        Status status;
        std::string out;
        // Length of the whole result without the null, also when the buffer cuts it.
        std::uint16_t len;
        int messages;  // system-log lines written
    };
    // "/etc/raid", a slash and "lunlocks" make 9 + 1 + 8 = 18. Two trailing blanks of the home are
    // cut from the path but still counted, hence 20. When the home itself is cut no slash is
    // counted, hence 9 + 8 = 17. A named key without a value logs one line when a default exists
    // and two when there is none; a null key logs nothing for itself. The literal "c\xff" is split
    // from "dir" because d is a hexadecimal digit and would join the escape.
    const Case cases[] = {
        {"default under a home with slash", "System_VtHomeDirectory = /etc/raid/\n",
         "System_LunlocksDirPath", "lunlocks", 256, kOk, "/etc/raid/lunlocks", 18, 1},
        {"slash added to the home", "System_VtHomeDirectory = /etc/raid\n",
         "System_LunlocksDirPath", "lunlocks", 256, kOk, "/etc/raid/lunlocks", 18, 1},
        {"trailing blanks of the home cut", "System_VtHomeDirectory = /etc/raid  \n",
         "System_LunlocksDirPath", "lunlocks", 256, kOk, "/etc/raid/lunlocks", 20, 1},
        {"absolute value unchanged",
         "System_VtHomeDirectory = /etc/raid\nSystem_LunlocksDirPath = /var/raid/locks\n",
         "System_LunlocksDirPath", "lunlocks", 256, kOk, "/var/raid/locks", 15, 0},
        {"relative value under the home",
         "System_VtHomeDirectory = /etc/raid\nSystem_LunlocksDirPath = sub/locks\n",
         "System_LunlocksDirPath", nullptr, 256, kOk, "/etc/raid/sub/locks", 19, 0},
        {"letter and 0xFF is absolute", "X = c\xff" "dir\n", "X", nullptr, 256, kOk,
         "c\xff" "dir", 5, 0},
        {"absolute default", "", nullptr, "/dev/rdsk", 256, kOk, "/dev/rdsk", 9, 0},
        {"absolute default cut", "", nullptr, "/dev/rdsk", 5, kTruncated, "/dev", 9, 0},
        {"no value and no default", "", "Missing", nullptr, 256, kFailure, "", 0, 2},
        {"home missing", "", nullptr, "lunlocks", 256, kNoHomeDirectory, "", 0, 1},
        {"result cut", "System_VtHomeDirectory = /etc/raid\n", nullptr, "lunlocks", 12,
         kTruncated, "/etc/raid/l", 18, 0},
        {"home itself cut", "System_VtHomeDirectory = /etc/raid\n", nullptr, "lunlocks", 5,
         kTruncated, "/etc", 17, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SetParams(c.params);
        // The log is removed first, so the line count below belongs to this case alone.
        fs::remove(Real("/.standin/syslog"));
        std::string out(c.size, '\0');
        std::uint16_t len = 0;
        EXPECT_EQ(ExpandPath(c.key, c.def, out.data(), c.size, &len), c.status);
        // With the other statuses there is no path, and neither buffer nor length is compared.
        if (c.status == kOk || c.status == kTruncated) {
            EXPECT_EQ(std::string(out.c_str()), c.out);
            EXPECT_EQ(len, c.len);
        }
        EXPECT_EQ(standin::ReadSysLog(root_).size(), static_cast<size_t>(c.messages));
    }
}

TEST_F(ParamsTest, ExpandPathMessagesNameTheKey) {
    SetParams("");
    char out[64];
    std::uint16_t len = 0;
    // The key has no value and there is no default to fall back on, so both messages are written,
    // in this order.
    EXPECT_EQ(ExpandPath("System_Missing", nullptr, out, sizeof out, &len), kFailure);
    auto log = standin::ReadSysLog(root_);
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0].text,
              "The parameter System_Missing in parameter file is missing or corrupt.  Using "
              "default.\n");
    EXPECT_EQ(log[1].text,
              "The parameter System_Missing in parameter file is missing or corrupt. Cannot use "
              "default.\n");
}

TEST_F(ParamsTest, DeviceDirectoryAlwaysEndsInASlash) {
    struct Case {
        const char* name;
        std::string params;
        std::uint16_t size;
        Status status;
        std::string out;
        std::uint16_t len;
    };
    // With size 9 the value "/dev/alt" fills the buffer to its null; the slash doesn't fit, and
    // the length 9 counts it. When the value itself is cut, the length is the value's own 16,
    // without a slash. An empty value becomes "/", while a parameter that isn't there gives the
    // default directory.
    const Case cases[] = {
        {"slash added", "System_AltDevDirRoot = /dev/alt\n", 64, kOk, "/dev/alt/", 9},
        {"slash kept", "System_AltDevDirRoot = /dev/alt/\n", 64, kOk, "/dev/alt/", 9},
        {"empty value", "System_AltDevDirRoot =\n", 64, kOk, "/", 1},
        {"no room for the slash", "System_AltDevDirRoot = /dev/alt\n", 9, kTruncated,
         "/dev/alt", 9},
        {"value cut", "System_AltDevDirRoot = /dev/alternative\n", 9, kTruncated, "/dev/alt",
         16},
        {"default", "", 64, kOk, "/dev/rdsk/", 10},
        {"default cut", "", 5, kTruncated, "/dev", 10},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SetParams(c.params);
        std::string out(c.size, '\0');
        std::uint16_t len = 0;
        EXPECT_EQ(DeviceDirectory(out.data(), c.size, &len), c.status);
        EXPECT_EQ(std::string(out.c_str()), c.out);
        EXPECT_EQ(len, c.len);
    }
}

TEST(TrimStringTest, CutsTrailingWhiteSpaceOnly) {
    const std::pair<std::string, std::string> cases[] = {
        {"abc \t\r\n\v\f", "abc"}, {"  a b  ", "  a b"}, {"", ""}, {" \t\n", ""}, {"x", "x"}};
    for (const auto& [in, out] : cases) {
        std::string s = in;
        // The string is cut in place by a null, and the std::string keeps its old size. The
        // comparison therefore goes through c_str, which stops at the cut.
        TrimString(s.data());
        EXPECT_EQ(std::string(s.c_str()), out) << "input [" << in << "]";
    }
}

TEST_F(ParamsTest, GetLineFromFileReadsBoundedLines) {
    WriteFile("/etc/raid/lines", "abcdefghij\nxy");
    os::Fd fd(os::Open("/etc/raid/lines", O_RDONLY));
    ASSERT_TRUE(fd.Valid());
    char buf[8] = {};
    // Seven characters and the null fill the buffer. The rest of the line, "hij", is read and
    // dropped, since the next call starts at "xy".
    EXPECT_EQ(GetLineFromFile(fd.Get(), buf, sizeof buf), 1);
    EXPECT_STREQ(buf, "abcdefg");
    // A return of 0 marks the end of the file, not an empty read: the last line, which has no
    // newline, is still delivered with it. Callers must use the buffer before they stop.
    EXPECT_EQ(GetLineFromFile(fd.Get(), buf, sizeof buf), 0);
    EXPECT_STREQ(buf, "xy");
    char untouched[2] = {'q', 'q'};
    // With size 0 there is no room even for a null, so the buffer must not be written.
    EXPECT_EQ(GetLineFromFile(fd.Get(), untouched, 0), 0);
    EXPECT_EQ(untouched[0], 'q');
}

TEST_F(ParamsTest, FileLockIsSharedAcrossProcessesOfTheHost) {
    std::int32_t fd = -1;
    ASSERT_EQ(FileLock(kParamFilePath, kLockExclusive, &fd), kOk);
    ASSERT_GE(fd, 0);
    struct stat st {};
    ASSERT_EQ(::stat(Real("/etc/raid/locks/vtparams.lock").c_str(), &st), 0);
    // The lock is held on a file of its own, which its owner alone may read and write.
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    int pipeFd[2];
    // The child reports through a pipe, because the results of test checks made in a forked
    // process would not reach the parent.
    ASSERT_EQ(::pipe(pipeFd), 0);
    pid_t child = ::fork();
    if (child == 0) {
        // The child asks for a shared lock: it gets it only after the parent's release.
        std::int32_t childFd = -1;
        Status s = FileLock(kParamFilePath, kLockShared, &childFd);
        // The byte tells a lock obtained from a failed request, so an early error in the child
        // isn't taken for success.
        char done = s == kOk ? 'y' : 'n';
        [[maybe_unused]] ssize_t w = ::write(pipeFd[1], &done, 1);
        ::_exit(0);
    }
    ::close(pipeFd[1]);
    ::usleep(200 * 1000);
    char got = 0;
    ::fcntl(pipeFd[0], F_SETFL, O_NONBLOCK);
    // In non-blocking mode an empty pipe gives -1 while the child still has its end open. A child
    // that had ended without writing would give 0 and fail the check.
    EXPECT_EQ(::read(pipeFd[0], &got, 1), -1) << "the child got the lock while it was held";
    FileUnlock(fd);
    ::fcntl(pipeFd[0], F_SETFL, 0);
    // The pipe is blocking again, so this waits until the child has the lock. The parent has
    // closed its own write end, so a child that died would end the wait with 0 instead of hanging
    // it.
    ASSERT_EQ(::read(pipeFd[0], &got, 1), 1);
    EXPECT_EQ(got, 'y');
    int status = 0;
    ::waitpid(child, &status, 0);
    ::close(pipeFd[0]);
}

TEST_F(ParamsTest, FileLockNamesAndFailures) {
    std::int32_t fd = -1;
    // The lock's name comes from the last part of the path, so files of the same name in different
    // directories share one lock. The directory /some/dir plays no part in it.
    ASSERT_EQ(FileLock("/some/dir/mnf", kLockExclusive, &fd), kOk);
    EXPECT_TRUE(fs::exists(Real("/etc/raid/locks/mnf.lock")));
    FileUnlock(fd);
    fs::remove_all(Real("/etc/raid/locks"));
    EXPECT_EQ(FileLock(kParamFilePath, kLockShared, &fd), kLockFileError);
    // The descriptor still held the number from the first lock, so -1 shows that a failed call
    // overwrites it and leaves nothing to unlock.
    EXPECT_EQ(fd, -1);
    Status st;
    // The reload mark forces the lookup to go to the file, which needs the lock. The lock's own
    // status comes back, distinct from kParamFileError for a parameter file that can't be read.
    ResetVtparamsReadTime();
    char buf[8];
    st = GetParam("System_VtHomeDirectory", buf, sizeof buf, nullptr);
    EXPECT_EQ(st, kLockFileError);
}

}  // namespace
