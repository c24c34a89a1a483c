/*
 * Checks how the module registry is written to and read from the master file, a text file with one
 * module per line and ten tilde separators in each. The first tests cover the field splitter and
 * the line check on plain buffers; the rest fill the registry or plant a file, call a read, write
 * or unregister function, and compare the other side. Tables must be allocated before modules are
 * registered or read. The last test forks a reader that waits for the file's lock while the parent
 * replaces the file.
 */
#include "corelib/masterfile.h"

#include "corelib/base/text.h"
#include "corelib/params.h"
#include "corelib/registry.h"
#include "standin/host/scripts.h"
#include "tests/support/tables.h"
#include "tests/support/test_host.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

namespace {

constexpr const char* kMasterFile = "/etc/raid/mnf";

// Wraps SplitRecordFields with its own work buffer and turns the field pointers into strings, so
// the cases can compare whole lists. Empty fields come back as null pointers and are shown as
// "(null)".
std::vector<std::string> Split(std::uint32_t flags, const char* text, char separator,
                               std::uint16_t max, Status* status, std::uint16_t* count) {
    std::array<char, 1024> work{};
    std::vector<char*> fields(max);
    *status = SplitRecordFields(flags, text, separator, fields.data(), count, max, work.data(),
                                static_cast<std::uint16_t>(work.size()));
    std::vector<std::string> out;
    // The loop is bounded by both the count and the maximum, so it stays inside the pointer array.
    // It still runs for kNoMemory, because the fields that did fit are valid then.
    for (std::uint16_t i = 0; *status != kFailure && i < *count && i < max; ++i)
        out.push_back(fields[i] != nullptr ? fields[i] : "(null)");
    return out;
}

TEST(SplitRecordFieldsTest, FieldsBlanksAndLimits) {
    struct Case {
        const char* name;
        std::uint32_t flags;
        const char* text;
        char separator;
        std::uint16_t max;
        Status status;
        std::vector<std::string> fields;
    };
    // With flags 5, runs of blanks merge and the leading one yields no field; with 0, each blank
    // separates, so " 0  1 " starts with a null field and has another between the numbers. A final
    // separator opens no further field, but a newline after it does, and that field is null. Flag
    // 2 cuts white space at the end of a field and keeps it at the start, as " b" shows.
    const Case cases[] = {
        {"LUN list, merged and dropped", 5, " 0  1 ", ' ', 33, kOk, {"0", "1"}},
        {"LUN list, as it stands", 0, " 0  1 ", ' ', 33, kOk, {"(null)", "0", "(null)", "1"}},
        {"line ending in a separator", 0, "a~b~\n", '~', 11, kOk, {"a", "b", "(null)"}},
        {"no field after a final separator", 0, "a~b~", '~', 11, kOk, {"a", "b"}},
        {"trailing white space cut", 2, "a  ~ b\t~", '~', 11, kOk, {"a", " b"}},
        {"more fields than the maximum", 0, "a~b~c", '~', 2, kNoMemory, {"a", "b"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Status status = 0;
        std::uint16_t count = 0;
        EXPECT_EQ(Split(c.flags, c.text, c.separator, c.max, &status, &count), c.fields);
        EXPECT_EQ(status, c.status);
    }
    std::array<char, 4> work{};
    char* fields[4];
    std::uint16_t count = 0;
    // The work buffer has to hold the text and its terminator: "abcd" needs five bytes and fails
    // with four, "abc" fits exactly. A null character is refused as separator.
    EXPECT_EQ(SplitRecordFields(0, "abcd", '~', fields, &count, 4, work.data(), 4), kFailure);
    EXPECT_EQ(SplitRecordFields(0, "abc", '\0', fields, &count, 4, work.data(), 4), kFailure);
    EXPECT_EQ(SplitRecordFields(0, "abc", '~', fields, &count, 4, work.data(), 4), kOk);
}

TEST(SanityCheckTest, TenSeparatorsAndANewlineWithinTheBuffer) {
    std::array<char, kMasterLineSize> line{};
    auto check = [&](const std::string& text) {
        // Zero filling removes the text of the check before, and the copy is clamped to the array,
        // so a text that is too long loses its end.
        line.fill('\0');
        std::memcpy(line.data(), text.data(), std::min(text.size(), line.size()));
        return SanityCheck(line.data());
    };
    // This line has ten separators; the next two have nine and eleven, so the count must match
    // exactly.
    EXPECT_EQ(check("M~X~~~~0~~~~~\n"), 1);
    EXPECT_EQ(check("M~X~~~~0~~~~\n"), 0);
    EXPECT_EQ(check("M~X~~~~0~~~~~~\n"), 0);
    EXPECT_EQ(check("M~X~~~~0~~~~~"), 0) << "no newline";
    // 1013 + 10 + 1 = 1024 characters put the newline at the last place allowed. One more
    // character pushes it out.
    EXPECT_EQ(check(std::string(1013, 'x') + "~~~~~~~~~~" + "\n"), 1);
    EXPECT_EQ(check(std::string(1014, 'x') + "~~~~~~~~~~" + "\n"), 0) << "newline beyond 1024";
}

class MasterFileTest : public testsupport::StandinHostTest {
protected:
    void SetUp() override {
        StandinHostTest::SetUp();
        // Makes fresh tables with room for seven modules, the number at which the limit test below
        // expects reading to stop.
        ASSERT_EQ(AllocateModuleTables(7), kOk);
    }
    // Looks the entry up at each call, so tests can go on using it after the tables have been
    // allocated again.
    MasterModuleEntry& Entry(int i) { return Registry().MasterList[i]; }
};

TEST_F(MasterFileTest, ALineCarriesEveryFieldAndReadsBack) {
    const std::uint16_t m = testsupport::RegisterModule("M", "X", 0x5, "Y", 0x2);
    Entry(m).moduleNumber = 64;
    CopyField(Entry(m).sysNameA, "c1t5d0");
    CopyField(Entry(m).sysNameB, "c2t5d0");
    // Bits 0 and 31 are written as the LUN list " 0 1f", since LUN numbers in the file are
    // hexadecimal.
    const std::uint16_t r4 = testsupport::RegisterModule("R", "Z", 0x80000001, "", 0);
    // This mark moves R behind N in the file although R was registered first.
    Entry(r4).ctlA.release4 = 1;
    Entry(r4).indCtlFlag = 1;
    Entry(r4).activeA = 0;
    CopyField(Entry(r4).comment, "old, slow");
    const std::uint16_t n = testsupport::RegisterModule("N", "W", 0, "", 0);
    Entry(n).moduleNumber = 128;

    // The flags field is a sum: 1 for an active controller A, 2 for an active B, 4 for indCtlFlag.
    // M gives 1 + 2 = 3, N with its single controller 1, and R, whose A is switched off, 4.
    ASSERT_EQ(WriteMasterFile(), kOk);
    // Modules of release-4 controllers come last.
    EXPECT_EQ(ReadFile(kMasterFile), "M~X~ 0 2~Y~ 1~64~3~~c1t5d0~c2t5d0~\n"
                                     "N~W~~~~128~1~~~~\n"
                                     "R~Z~ 0 1f~~~0~4~old, slow~~~\n");
    struct stat st {};
    ASSERT_EQ(::stat(Real(kMasterFile).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644u);

    // Empties the registry, so the values checked next can come from nowhere but the file.
    ASSERT_EQ(AllocateModuleTables(7), kOk);
    ASSERT_EQ(ReadMasterFile(), kOk);
    ASSERT_EQ(Registry().MasterCount, 3);
    // R was entry 1 before the write and is entry 2 now, because reading follows the order of the
    // lines.
    EXPECT_STREQ(Entry(2).moduleName, "R");
    EXPECT_EQ(Entry(2).ctlA.lunMask, 0x80000001u);
    EXPECT_STREQ(Entry(2).ctlB.name, "");
    EXPECT_EQ(Entry(2).indCtlFlag, 1u);
    EXPECT_EQ(Entry(2).activeA, 0);
    EXPECT_STREQ(Entry(2).comment, "old, slow");
    EXPECT_EQ(Entry(0).moduleNumber, 64);
    EXPECT_STREQ(Entry(0).sysNameB, "c2t5d0");
    // The module's mask joins those of its controllers: 0x5 | 0x2 = 0x7.
    EXPECT_EQ(Registry().LocalModuleList[0].lunMask, 0x7u);

    ArrayListEntry a, b;
    char sysA[256], sysB[256];
    // Fetches one record by its position in the file, counted from 0. With three lines, position 3
    // is the first one past the end, and it clears the outputs that the call before had filled.
    ASSERT_EQ(ReadModuleRecord(0, &a, &b, sysA, sysB), kOk);
    EXPECT_STREQ(a.name, "X");
    EXPECT_EQ(a.lunMask, 0x5u);
    EXPECT_STREQ(b.name, "Y");
    EXPECT_EQ(b.lunMask, 0x2u);
    EXPECT_STREQ(sysA, "c1t5d0");
    EXPECT_STREQ(sysB, "c2t5d0");
    EXPECT_EQ(ReadModuleRecord(3, &a, &b, sysA, sysB), kNoSuchEntity);
    EXPECT_STREQ(a.name, "");
    EXPECT_EQ(a.lunMask, 0u);
}

TEST_F(MasterFileTest, FieldsAsTheyAreRead) {
    const std::string longName(40, 'n');
    WriteFile(kMasterFile, "A~X~ a 1f zz 21~~~0~7~~~~\n"
                           "B~~~~~zz~~ c ~~~\n" +
                               longName + "~Y~~~~5~2~~~~\n");
    ASSERT_EQ(ReadMasterFile(), kOk);
    ASSERT_EQ(Registry().MasterCount, 3);
    // LUNs are read as hexadecimal: a is 10 and 1f is 31. The text zz sets no bit, and 21, which
    // is 33, lands on bit 33 - 32 = 1.
    EXPECT_EQ(Entry(0).ctlA.lunMask, (1u << 10) | (1u << 31) | (1u << 1));
    // Flags 7 is 1 + 2 + 4, so both controllers are active and indCtlFlag is set.
    EXPECT_EQ(Entry(0).activeA + Entry(0).activeB, 2);
    EXPECT_EQ(Entry(0).indCtlFlag, 1u);
    EXPECT_STREQ(Entry(1).comment, " c ");
    EXPECT_EQ(Entry(1).moduleNumber, 0) << "a number that does not scan leaves it as it was";
    // The name field keeps 31 characters of the 40.
    EXPECT_EQ(std::string(Entry(2).moduleName), longName.substr(0, 31));
}

TEST_F(MasterFileTest, AMalformedFileLeavesTheRegistryAsItWas) {
    // A module that is in the registry but not in the file; it must survive each failed read.
    testsupport::RegisterModule("keep", "K", 1, "", 0);
    const std::string good = "A~X~ 0~~~0~3~~~~\nB~Y~ 1~~~64~3~~~~\n";
    std::string luns;
    // Builds 34 entries, one more than the 33 a LUN list may have.
    for (int i = 0; i < 34; ++i) luns.append(" ").append(std::to_string(i % 10));
    // The two good lines come first, so each failure happens after records have already been
    // parsed. None of them may reach the registry.
    const std::string cases[] = {
        good + "C~Z~ 2~~~128~3~~~\n",            // nine separators
        good + "C~Z~ 2~~~128~x~~~~\n",           // flags that do not scan
        good + "~Z~ 2~~~128~3~~~~\n",            // no module name
        good + "C~Z~ 2~~~ ~3~~~~\n",             // no module number
        good + "C~Z~" + luns + "~~~128~3~~~~\n",  // more than 33 LUNs
        good + "C~Z~ 2~~~128~3~~~~",             // no newline
    };
    for (const auto& text : cases) {
        SCOPED_TRACE(text);
        WriteFile(kMasterFile, text);
        EXPECT_NE(ReadMasterFile(), kOk);
        EXPECT_EQ(Registry().MasterCount, 1);
        EXPECT_STREQ(Entry(0).moduleName, "keep");
        EXPECT_STREQ(Entry(1).moduleName, "");
    }
    ArrayListEntry a, b;
    char sysA[kMasterDeviceNameSize] = "x";
    // The file of the last case is still in place. Record 1 can be read although the line after it
    // lacks its newline; asking for that line, record 2, fails.
    EXPECT_EQ(ReadModuleRecord(1, &a, &b, sysA, nullptr), kOk);
    EXPECT_EQ(ReadModuleRecord(2, &a, &b, sysA, nullptr), kFailure);
    EXPECT_STREQ(a.name, "") << "a failing read leaves the outputs cleared";
    EXPECT_STREQ(sysA, "");
    // A single blank, and a name whose one visible character lies behind 40 blanks and so beyond
    // the name field. Both count as having no controller A.
    for (const std::string& blank : {std::string(" "), std::string(40, ' ') + "X"}) {
        WriteFile(kMasterFile, "A~" + blank + "~~~~0~3~~~~\n");
        EXPECT_EQ(ReadModuleRecord(0, &a, &b, nullptr, nullptr), kFailure) << "no controller A";
    }
    std::filesystem::remove(Real(kMasterFile));
    EXPECT_EQ(ReadModuleRecord(0, &a, &b, nullptr, nullptr), kFailure);
    EXPECT_EQ(ReadMasterFile(), kFailure);
}

TEST_F(MasterFileTest, TheReadStopsAtTheLimitAndAtTheTables) {
    std::string text;
    for (int i = 0; i < 9; ++i)
        text.append("m").append(std::to_string(i) + "~X" + std::to_string(i) + "~~~~" +
                                std::to_string(64 * i) + "~1~~~~\n");
    WriteFile(kMasterFile, text);
    ASSERT_EQ(ReadMasterFile(), kOk);
    // The file has nine modules, m0 to m8, and reading stops without an error after seven.
    EXPECT_EQ(Registry().MasterCount, 7);
    ASSERT_EQ(WriteMasterFile(), kOk);
    // The rewrite is made from the registry, so a module that was not read in has no line
    // afterwards.
    EXPECT_EQ(ReadFile(kMasterFile).find("m7~"), std::string::npos);

    // The limit rose since the tables were made: they still hold only seven.
    WriteFile(kMasterFile, text);
    WriteFile("/etc/raid/vtparams",
              "System_VtHomeDirectory\t\t= /etc/raid\nSystem_MaxControllers\t\t= 9\n");
    ASSERT_EQ(ReadMasterFile(), kOk);
    // The size of the tables bounds the read as well: the limit is now 9 and the file offers nine
    // modules, but the count stays at 7.
    EXPECT_EQ(Registry().MasterCount, 7);
}

TEST_F(MasterFileTest, CommentsAreReread) {
    testsupport::RegisterModule("M", "X", 1, "", 0);
    CopyField(Entry(0).comment, "mine");
    WriteFile(kMasterFile, "M~X~ 0~~~0~1~theirs~~~\n");
    ASSERT_EQ(UpdateModuleComment(0), kOk);
    EXPECT_STREQ(Entry(0).comment, "theirs");
    // Blank comments are stored as empty. In the second one the letter follows 70 blanks and is
    // cut off with the rest of the text that exceeds the field, leaving nothing but blanks.
    for (const std::string& blank : {std::string(" "), std::string(70, ' ') + "c"}) {
        // Put back before each round, so an empty comment afterwards proves that the call replaced
        // it.
        CopyField(Entry(0).comment, "mine");
        WriteFile(kMasterFile, "M~X~ 0~~~0~1~" + blank + "~~~\n");
        ASSERT_EQ(UpdateModuleComment(0), kOk);
        EXPECT_STREQ(Entry(0).comment, "");
    }
    // The file has no line for module M now, so there is no comment to take over.
    WriteFile(kMasterFile, "N~X~ 0~~~0~1~x~~~\n");
    EXPECT_EQ(UpdateModuleComment(0), kFailure);
}

TEST_F(MasterFileTest, UnregisteringRemovesOneLineAndTellsTheFailoverSide) {
    // M2 begins with the name that is removed first, so a comparison by prefix would take its line
    // as well.
    const std::string file = "M~X~ 0~~~0~1~~~~\nM2~Y~ 0~~~64~1~~~~\nN~Z~ 0~~~128~1~~~~\n";
    WriteFile(kMasterFile, file);
    ASSERT_EQ(UnRegisterModule("M"), kOk);
    EXPECT_EQ(ReadFile(kMasterFile), "M2~Y~ 0~~~64~1~~~~\nN~Z~ 0~~~128~1~~~~\n");
    // A name without a line is no error: the file keeps its content, and the failover script is
    // still run for that name.
    ASSERT_EQ(UnRegisterModule("none"), kOk);
    EXPECT_EQ(ReadFile(kMasterFile), "M2~Y~ 0~~~64~1~~~~\nN~Z~ 0~~~128~1~~~~\n");
    const auto runs = standin::ReadScriptRuns(root_);
    ASSERT_EQ(runs.size(), 2u);
    EXPECT_EQ(runs[0].name, "pexa_name_delete");
    EXPECT_EQ(runs[0].args, std::vector<std::string>{"M"});
    EXPECT_EQ(runs[1].args, std::vector<std::string>{"none"});

    // With a line that cannot be parsed, unregistering fails as a whole. The file keeps even the
    // line of N, and the number of script runs stays at 2.
    WriteFile(kMasterFile, file + "bad line\n");
    EXPECT_EQ(UnRegisterModule("N"), kFailure);
    EXPECT_EQ(ReadFile(kMasterFile), file + "bad line\n");
    EXPECT_EQ(standin::ReadScriptRuns(root_).size(), 2u);
}

// Another process of the host holds the file's lock while this one's reader starts; while the
// reader waits, the holder replaces the file as a writer does (a new file renamed over the old
// one). The reader must see the new file, and nothing it writes back may drop the holder's line.
TEST_F(MasterFileTest, AReaderWaitingForTheLockReadsTheFileThatReplacedTheOldOne) {
    const std::string before = "M~X~ 0~~~0~1~old~~~\n";
    const std::string after = "M~X~ 0~~~0~1~new~~~\nN~Y~ 1~~~64~1~~~~\n";
    struct Case {
        const char* reader;
        // Returns what the reader saw as text, since a child process can hand it to the parent
        // through a pipe but not through shared variables.
        std::function<std::string()> body;  // runs in the waiting process
        std::string seen;
        std::string file;  // the file once the reader is done
    };
    // The expected text starts with the status, so "0 2" means success with two modules. Had a
    // reader used the old file, it would find one module, no record 1 and the comment "old", and a
    // rewrite from that would lose the line of N.
    const Case cases[] = {
        {"ReadMasterFile, then a rewrite",
         [] {
             const Status st = ReadMasterFile();
             std::string seen = std::to_string(st) + " " + std::to_string(Registry().MasterCount);
             WriteMasterFile();
             return seen;
         },
         "0 2", after},
        {"ReadModuleRecord",
         [] {
             ArrayListEntry a, b;
             const Status st = ReadModuleRecord(1, &a, &b, nullptr, nullptr);
             return std::to_string(st) + " " + a.name;
         },
         "0 Y", after},
        {"UpdateModuleComment",
         [] {
             testsupport::RegisterModule("M", "X", 1, "", 0);
             const Status st = UpdateModuleComment(0);
             return std::to_string(st) + " " + Registry().MasterList[0].comment;
         },
         "0 new", after},
        {"UnRegisterModule",
         [] { return std::to_string(UnRegisterModule("M")); },
         "0", "N~Y~ 1~~~64~1~~~~\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reader);
        WriteFile(kMasterFile, before);
        // Taken before the fork. POSIX record locks are not inherited by a child, so the reader
        // really has to wait for its parent.
        FileLockHolder lock;
        ASSERT_EQ(lock.Take(kMasterFile, kLockExclusive), kOk);
        int fds[2];
        ASSERT_EQ(::pipe(fds), 0);
        std::fflush(nullptr);
        const pid_t reader = ::fork();
        if (reader == 0) {
            ::close(fds[0]);
            const std::string seen = c.body();
            [[maybe_unused]] ssize_t n = ::write(fds[1], seen.data(), seen.size());
            ::_exit(0);
        }
        ::close(fds[1]);
        // The kernel lists a process that waits for a lock with "->" before its lock request.
        const std::string waiting = "-> POSIX  ADVISORY  WRITE " + std::to_string(reader) + " ";
        // The file may be replaced only once the reader is blocked; otherwise the reader might
        // start after the change and prove nothing. A timeout is recorded without leaving the
        // test, so the lock is still released and the child still collected.
        EXPECT_TRUE(testsupport::WaitUntil([&] {
            std::ifstream locks("/proc/locks");
            const std::string text((std::istreambuf_iterator<char>(locks)),
                                   std::istreambuf_iterator<char>());
            return text.find(waiting) != std::string::npos;
        }));
        WriteFile("/etc/raid/nametmp", after);
        // Renaming puts a new file under the old name. A reader that had opened the file before it
        // got the lock would still be reading the old content.
        std::filesystem::rename(Real("/etc/raid/nametmp"), Real(kMasterFile));
        lock.Release();

        std::string seen;
        char buffer[256];
        // Reading ends when the last write end of the pipe is closed, which is why the parent
        // closes its own copy first. The child's copy closes when it exits.
        for (ssize_t n; (n = ::read(fds[0], buffer, sizeof buffer)) > 0;)
            seen.append(buffer, static_cast<std::size_t>(n));
        ::close(fds[0]);
        ::waitpid(reader, nullptr, 0);
        EXPECT_EQ(seen, c.seen);
        EXPECT_EQ(ReadFile(kMasterFile), c.file);
    }
}

}  // namespace
