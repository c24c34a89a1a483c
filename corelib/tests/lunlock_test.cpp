/*
 * Drives the LUN lock functions through two pieces of state that must agree: the text table on
 * disk, shared between processes, and this process's linked list of records. A typical test plants
 * table lines as another process would write them, calls lock, unlock, wait or query functions,
 * then compares the returned status, the exact table text and the records. Queries read the table
 * again, so changing the file between two calls stands for activity elsewhere. Waiting is measured
 * in virtual seconds, and failed writes are provoked in a forked child with a file size limit,
 * whose record list is a separate copy.
 */
#include "corelib/lunlock.h"

#include "corelib/params.h"
#include "solLib/output.h"
#include "standin/seam/host_platform.h"
#include "tests/support/tables.h"
#include "tests/support/test_host.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace {

using testsupport::ListController;
using testsupport::RegisterModule;

// Each line of this table reads path, LUN, kind and controller name, joined by tildes. After the
// leading 7AB7 the path carries adapter and target as four hex digits each, so adapter 1, target 5
// ends in 00010005.
constexpr const char* kTable = "/etc/raid/lunlocks";
// Lines of the table as other processes write them, for controller X at adapter 1, target 5.
constexpr const char* kOtherExclusive3 = "7AB700010005~3~1~X\n";
constexpr const char* kOtherTransient4 = "7AB700010005~4~2~X\n";

// Controller X (adapter 1, target 5) and Y (adapter 2, target 5) form module M; controller W of
// module N is registered but not found on this host.
class LunLockTest : public testsupport::StandinHostTest {
protected:
    // The masks decide which controller of M serves a LUN: 0xFF gives X the LUNs 0 to 7, 0xFF00
    // gives Y the LUNs 8 to 15. W gets no ListController call, which is what leaves it without a
    // path.
    void SetUp() override {
        StandinHostTest::SetUp();
        ListController("X", 1, 5, 0xFF);
        ListController("Y", 2, 5, 0xFF00);
        RegisterModule("M", "X", 0xFF, "Y", 0xFF00);
        RegisterModule("N", "W", 0x1, "", 0);
    }

    std::string Table() const { return ReadFile(kTable); }

    // The kind starts at 99, a value no lock has, so a result of 99 proves that the query left its
    // output untouched. The expected status is checked here, and the caller compares the returned
    // kind.
    std::uint32_t KindOf(const char* name, std::uint16_t lun, Status expected = kOk) {
        std::uint32_t kind = 99;
        EXPECT_EQ(IsLunLocked(name, lun, &kind), expected) << name << ":" << lun;
        return kind;
    }


    // Same adapter and target as controller X, for the functions that take a path instead of a
    // name.
    static constexpr ControllerCoords kX{kCoordsValid, 1, 5};
};

TEST_F(LunLockTest, LockingWritesOneLineAndKeepsTheFirstKind) {
    // The suffix after the controller name has no say in which LUN is locked: the 3 comes from the
    // second argument, and the line names plain X.
    ASSERT_EQ(LockLun("X:7%3", 3, kLunLockExclusive), kOk);
    EXPECT_EQ(Table(), "7AB700010005~3~1~X\n");
    ASSERT_EQ(LockLun("M.a", 3, kLunLockTransient), kNoSuchEntity)
        << "a module name is not a controller name";
    ASSERT_EQ(LockLun("X", 3, kLunLockTransient), kOk);
    EXPECT_EQ(Table(), "7AB700010005~3~1~X\n") << "locking twice keeps the first kind";

    struct stat st {};
    ASSERT_EQ(::stat(Real(kTable).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644u);
    // The lock that guards the table is a separate file named after it. The temporary file used
    // for the rewrite must be gone once the call returns.
    EXPECT_TRUE(std::filesystem::exists(Real("/etc/raid/locks/lunlocks.lock")));
    EXPECT_FALSE(std::filesystem::exists(Real("/etc/raid/lunlocks.tmp")));

    ASSERT_EQ(LockLun("Y", 12, kLunLockTransient), kOk);
    EXPECT_EQ(Table(), "7AB700020005~12~2~Y\n7AB700010005~3~1~X\n") << "newest first";

    // A lock of this process is reported through the status kLunLockHeld, not through the kind,
    // hence the untouched 99.
    EXPECT_EQ(KindOf("X", 3, kLunLockHeld), 99u);
    // Module M with LUN 12 leads to Y, whose mask holds bit 12, and so finds the lock taken on Y
    // just before.
    EXPECT_EQ(KindOf("M:12", 12, kLunLockHeld), 99u);
    // A lock held here is no reason to wait, so the call returns at once and the virtual clock
    // stays at 0.
    EXPECT_EQ(WaitLunUnlocked(&kX, 3), kOk);
    EXPECT_EQ(standin::VirtualSecondsSlept(), 0u);
}

TEST_F(LunLockTest, BadRequestsAreRefused) {
    // Kinds 1 and 2 are the valid ones; 0 and 3 are the nearest values on either side.
    EXPECT_EQ(LockLun("X", 1, 0), kLunLockBadKind);
    EXPECT_EQ(LockLun("X", 1, 3), kLunLockBadKind);
    EXPECT_EQ(LockLun("nobody", 1, kLunLockExclusive), kNoSuchEntity);
    EXPECT_EQ(LockLun("W", 1, kLunLockExclusive), kNoSuchEntity) << "no path for W";
    EXPECT_EQ(UnlockLun("nobody", 1), kNoSuchEntity);

    // Adapter and target equal those of kX; just the valid mark is missing, so the refusals below
    // rest on that flag alone.
    const ControllerCoords unmarked{0, 1, 5};
    EXPECT_EQ(WaitLunUnlocked(nullptr, 1), kNoSuchEntity);
    EXPECT_EQ(WaitLunUnlocked(&unmarked, 1), kNoSuchEntity);

    EXPECT_EQ(AreCoordsInvalid(nullptr), 1);
    EXPECT_EQ(AreCoordsInvalid(&unmarked), 1);
    EXPECT_EQ(AreCoordsInvalid(&kX), 0);
    ControllerCoords coords = kX;
    EXPECT_EQ(SetCoordsToInvalid(&coords), kOk);
    EXPECT_EQ(AreCoordsInvalid(&coords), 1);
    EXPECT_EQ(SetCoordsToInvalid(nullptr), kFailure);
    // None of the refused requests may leave a table behind.
    EXPECT_FALSE(std::filesystem::exists(Real(kTable)));
}

TEST_F(LunLockTest, OtherProcessesLocksBlockOrDelay) {
    WriteFile(kTable, std::string(kOtherExclusive3) + kOtherTransient4);
    EXPECT_EQ(KindOf("X", 3), 1u);
    // M.a stands for controller A of module M, which is X, so it meets the same lock as the plain
    // name.
    EXPECT_EQ(KindOf("M.a:3", 3), 1u);
    EXPECT_EQ(KindOf("X", 4), 2u);
    EXPECT_EQ(KindOf("X", 5), 0u);
    EXPECT_EQ(KindOf("Y", 3), 0u) << "another path";

    // An exclusive lock held elsewhere yields kLunLockHeld from LockLun but kLunLocked from
    // WaitLunUnlocked; callers must tell the two statuses apart.
    EXPECT_EQ(LockLun("X", 3, kLunLockTransient), kLunLockHeld);
    EXPECT_EQ(WaitLunUnlocked(&kX, 3), kLunLocked);
    EXPECT_EQ(standin::VirtualSecondsSlept(), 0u) << "an exclusive lock is refused at once";
    // Unlocking covers locks taken by this process. For LUN 3, locked elsewhere, and LUN 9, locked
    // by nobody, the answer is the same and the table stays as it was.
    EXPECT_EQ(UnlockLun("X", 3), kLunLockNotHeld);
    EXPECT_EQ(UnlockLun("X", 9), kLunLockNotHeld);
    EXPECT_EQ(Table(), std::string(kOtherExclusive3) + kOtherTransient4);

    // A transient lock that is never released: the wait gives up after 252 polls.
    SetDisplayLevel(kDisplayQuiet);
    EXPECT_EQ(WaitLunUnlocked(&kX, 4), kLunLocked);
    // One poll costs one virtual second, so the clock reads exactly the number of polls.
    EXPECT_EQ(standin::VirtualSecondsSlept(), kLunLockPolls);
    // SetDisplayLevel returns the previous level. It was quiet before the wait, so getting verbose
    // back shows that the wait raised it when it gave up; this call also makes it quiet again for
    // the next round.
    EXPECT_EQ(SetDisplayLevel(kDisplayQuiet), kDisplayVerbose);
    EXPECT_EQ(LoggedWith("The message definition file was not found."), 1);

    // LockLun waits for a transient lock in the same way before it refuses, which brings the clock
    // to 2 * 252 = 504 seconds. The message count stays at 1 although a second wait has run out.
    EXPECT_EQ(LockLun("X", 4, kLunLockExclusive), kLunLocked);
    EXPECT_EQ(standin::VirtualSecondsSlept(), 2 * kLunLockPolls);
    EXPECT_EQ(LoggedWith("The message definition file was not found."), 1);
    EXPECT_EQ(Table(), std::string(kOtherExclusive3) + kOtherTransient4);
}

TEST_F(LunLockTest, MergeReadsOnlyWellFormedLines) {
    struct Case {
        const char* name;
        std::string table;
        std::uint16_t lun;
        std::uint32_t kind;
    };
    const std::string longName(40, 'n');
    // Kind 0 means the LUN counts as not locked. Where a bad line is followed by a good one, the
    // case asks for the good line's LUN to show whether reading goes on: 70000 does not fit in 16
    // bits, so that line is dropped and LUN 4 of the next line still counts. An empty line is
    // different, as it ends the reading and hides the lock on LUN 3 behind it.
    const Case cases[] = {
        {"plain line", "7AB700010005~3~1~X\n", 3, 1},
        {"lowercase hex is passed over", "7ab700010005~3~1~X\n7AB700010005~4~1~X\n", 4, 1},
        {"lowercase line itself", "7ab700010005~3~1~X\n", 3, 0},
        {"no tilde after the digits", "7AB700010005x3~1~X\n7AB700010005~4~2~X\n", 4, 2},
        {"no name", "7AB700010005~3~1~\n7AB700010005~4~1~X\n", 3, 0},
        {"LUN beyond 16 bits", "7AB700010005~70000~1~X\n7AB700010005~4~1~X\n", 4, 1},
        {"comment line skipped", "~ a note\n7AB700010005~3~2~X\n", 3, 2},
        {"empty line ends the table", "\n7AB700010005~3~1~X\n", 3, 0},
        {"last line without newline", "7AB700010005~3~1~X", 3, 0},
        {"name ends at a blank", "7AB700010005~3~1~X trailing words\n", 3, 1},
        {"long name", "7AB700010005~3~1~" + longName + "\n", 3, 1},
        {"long line", "7AB700010005~3~1~X" + std::string(300, ' ') + "\n7AB700010005~4~1~X\n",
         4, 1},
        {"blanks before numbers", "7AB700010005~ 3~ 1~ X\n", 3, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Clears the records of the case before, so that the answer comes from this case's table
        // alone.
        ResetLunLockState();
        WriteFile(kTable, c.table);
        std::uint32_t kind = 99;
        ASSERT_EQ(IsSysLunLocked(&kX, c.lun, &kind, nullptr), kOk);
        EXPECT_EQ(kind, c.kind);
    }
    // The record left by the last case, whose name field was " X": the leading blank is not part
    // of the stored name.
    const LunLockRecord* record = FindRecord(&kX, 3, nullptr);
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(std::string(record->name), "X");

    ResetLunLockState();
    WriteFile(kTable, "7AB700010005~3~1~" + longName + "\n");
    std::uint32_t kind = 0;
    // Without a path the query goes by name. The field keeps 31 of the 40 characters, so the first
    // 31 are what must match.
    ASSERT_EQ(IsSysLunLocked(nullptr, 3, &kind, longName.substr(0, 31).c_str()), kOk);
    EXPECT_EQ(kind, 1u) << "a long name is cut to its field";
}

TEST_F(LunLockTest, AMalformedLineCostsNoOtherLock) {
    WriteFile(kTable, "7AB700010005~1~1~X\n7ab700010005~2~1~X\n7AB700010005~3~1~X\n"
                      "7AB700020005~9~2~Y\n");
    // Taking a lock rewrites the whole table from the record list, so a line that was not
    // understood cannot come back. Records are pushed at the head as they are read, which turns
    // the file order 1, 3, 9 into 9, 3, 1 behind the new LUN 5.
    ASSERT_EQ(LockLun("X", 5, kLunLockExclusive), kOk);
    // The bad line itself is gone; every lock after it is kept.
    EXPECT_EQ(Table(), "7AB700010005~5~1~X\n7AB700020005~9~2~Y\n7AB700010005~3~1~X\n"
                       "7AB700010005~1~1~X\n");
    EXPECT_EQ(KindOf("Y", 9), 2u);
}

TEST_F(LunLockTest, LinesOfOnePathAndLunMergeIntoOneRecord) {
    WriteFile(kTable, "7AB700010005~3~1~X\n7AB700010005~3~2~OTHERNAME\n");
    std::uint32_t kind = 0;
    // Both lines share path and LUN, which together identify a record; the differing name does not
    // make a second one.
    ASSERT_EQ(IsSysLunLocked(&kX, 3, &kind, nullptr), kOk);
    EXPECT_EQ(kind, 2u) << "the later line's kind";
    int records = 0;
    for (auto* r = LunLocks().LunLockListHead.get(); r != nullptr; r = r->next.get()) ++records;
    EXPECT_EQ(records, 1);
    ASSERT_NE(FindRecord(nullptr, 3, "X"), nullptr) << "the first line's name";
}

TEST_F(LunLockTest, OneLineUpdatesItsRecordOrAddsOne) {
    // This process holds LUN 3 and has released LUN 5; another process's line locked LUN 4.
    ASSERT_EQ(LockLun("X", 3, kLunLockExclusive), kOk);
    ASSERT_EQ(LockLun("X", 5, kLunLockExclusive), kOk);
    ASSERT_EQ(UnlockLun("X", 5), kOk);
    // Adds a record without going through LockLun, so it is marked as not held, like one that came
    // from a table line.
    ASSERT_EQ(UpdateOneRecord("X", &kX, 4, kLunLockExclusive), kOk);
    struct Case {
        const char* name;
        const char* lineName;
        std::uint16_t lun;
        std::int32_t kind;
        // The held value is 1 for a lock taken by this process and 0 for one known from a line or
        // already released.
        std::int32_t expectedKind, expectedHeld;
    };
    const Case cases[] = {
        {"a lock held here keeps its kind", "X", 3, kLunLockTransient, kLunLockExclusive, 1},
        {"another process's lock takes the line's kind", "X", 4, kLunLockTransient,
         kLunLockTransient, 0},
        {"a released record takes the line's kind", "X", 5, kLunLockTransient, kLunLockTransient,
         0},
        {"the path decides, not the name", "OTHERNAME", 4, kLunLockExclusive, kLunLockExclusive,
         0},
        {"a new lock is pushed at the head", "X", 6, kLunLockTransient, kLunLockTransient, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const LunLockRecord* before = FindRecord(&kX, c.lun, nullptr);
        // Copied before the update, because an existing record is changed in place and the pointer
        // would then show the new value. A record that does not exist yet counts from 0.
        const std::uint16_t seen = before != nullptr ? before->seen : 0;
        ASSERT_EQ(UpdateOneRecord(c.lineName, &kX, c.lun, c.kind), kOk);
        const LunLockRecord* r = FindRecord(&kX, c.lun, nullptr);
        ASSERT_NE(r, nullptr);
        if (before == nullptr) {
            EXPECT_EQ(r, LunLocks().LunLockListHead.get());
            EXPECT_STREQ(r->name, c.lineName);
        } else {
            EXPECT_EQ(r, before);
            // An update keeps the name the record was created with, even when the line carries
            // another one.
            EXPECT_STREQ(r->name, "X");
        }
        // Each line applied to a record raises this counter by exactly one, whether or not its
        // kind was taken over.
        EXPECT_EQ(r->seen, seen + 1);
        EXPECT_EQ(r->kind, c.expectedKind);
        EXPECT_EQ(r->held, c.expectedHeld);
    }
}

TEST_F(LunLockTest, LocksThatLeaveTheTableArePruned) {
    WriteFile(kTable, std::string(kOtherExclusive3) + kOtherTransient4);
    EXPECT_EQ(KindOf("X", 3), 1u);
    // A lock of this process, put beside the two foreign ones to show that pruning spares it.
    ASSERT_EQ(LockLun("X", 6, kLunLockTransient), kOk);
    ASSERT_NE(FindRecord(&kX, 3, nullptr), nullptr);

    // The other process released LUN 3.
    WriteFile(kTable, std::string("7AB700010005~6~2~X\n") + kOtherTransient4);
    // The query reads the table again and drops the record for LUN 3, which no longer has a line
    // there, while LUN 4 keeps its record.
    EXPECT_EQ(KindOf("X", 3), 0u);
    EXPECT_EQ(FindRecord(&kX, 3, nullptr), nullptr);
    EXPECT_NE(FindRecord(&kX, 4, nullptr), nullptr);

    // Someone removed the table: it holds no lock of another process, and this process's own
    // lock comes back with the next rewrite.
    std::filesystem::remove(Real(kTable));
    EXPECT_EQ(KindOf("X", 4), 0u);
    EXPECT_EQ(FindRecord(&kX, 4, nullptr), nullptr);
    ASSERT_EQ(LockLun("X", 4, kLunLockExclusive), kOk);
    // The record for LUN 6 outlived the missing table because it is held here. LUN 4 was pushed in
    // front of it, so it is written first.
    EXPECT_EQ(Table(), "7AB700010005~4~1~X\n7AB700010005~6~2~X\n");
}

TEST_F(LunLockTest, UnlockingLeavesOtherProcessesLocks) {
    WriteFile(kTable, kOtherExclusive3);
    EXPECT_EQ(KindOf("X", 3), 1u);
    EXPECT_EQ(HoldsAnyLunLock(), 0) << "another process's lock is not this one's";
    ASSERT_EQ(LockLun("X", 1, kLunLockExclusive), kOk);
    ASSERT_EQ(LockLun("Y", 2, kLunLockTransient), kOk);
    ASSERT_EQ(LockLun("X", 4, kLunLockTransient), kOk);
    EXPECT_EQ(HoldsAnyLunLock(), 1);

    // The LUN to unlock is the argument 4; the 9 in the name is ignored.
    ASSERT_EQ(UnlockLun("X:9", 4), kOk);
    EXPECT_EQ(Table(), "7AB700020005~2~2~Y\n7AB700010005~1~1~X\n7AB700010005~3~1~X\n");
    EXPECT_EQ(UnlockLun("X", 4), kLunLockNotHeld);
    // Releases LUN 1 of X and LUN 2 of Y in one call and leaves the foreign line. Repeating it
    // with nothing held succeeds and changes nothing.
    ASSERT_EQ(UnlockAllLuns(), kOk);
    EXPECT_EQ(Table(), kOtherExclusive3);
    EXPECT_EQ(HoldsAnyLunLock(), 0);
    EXPECT_EQ(UnlockAllLuns(), kOk);
    EXPECT_EQ(Table(), kOtherExclusive3);

    std::filesystem::remove(Real(kTable));
    ASSERT_EQ(LockLun("X", 1, kLunLockExclusive), kOk);
    // Removing the table after the lock was taken leaves the record list as the one place that
    // knows of it.
    std::filesystem::remove(Real(kTable));
    EXPECT_EQ(UnlockLun("X", 1), kLockFileError) << "the table must be readable to unlock";
    EXPECT_EQ(KindOf("X", 1, kLunLockHeld), 99u) << "the lock stays held";
    EXPECT_EQ(HoldsAnyLunLock(), 1);
}

TEST_F(LunLockTest, QuestionsByNameAndByPath) {
    // W has no path on this host: the question is asked by name.
    WriteFile(kTable, "7AB700090009~4~1~W\n");
    EXPECT_EQ(KindOf("W", 4), 1u);
    // N.a is controller A of module N, thus W, and the question again falls back to the name.
    EXPECT_EQ(KindOf("N.a:4", 4), 1u);
    EXPECT_EQ(KindOf("W", 5), 0u);

    // An unknown name, an empty name and a missing controller B are refused before any kind is
    // stored.
    EXPECT_EQ(KindOf("nobody", 4, kNoSuchEntity), 99u);
    EXPECT_EQ(KindOf("", 4, kNoSuchEntity), 99u);
    EXPECT_EQ(KindOf("N.b", 4, kNoSuchEntity), 99u) << "N has no controller B";

    // A controller this host found but no module holds yet is still a controller name.
    ListController("U", 3, 5, 0x1);
    WriteFile(kTable, "7AB700030005~0~1~U\n");
    EXPECT_EQ(KindOf("U:0", 0), 1u);
    EXPECT_EQ(LockLun("U", 1, kLunLockExclusive), kNoSuchEntity) << "only registered ones lock";
}

TEST_F(LunLockTest, FirstAvailableLunIsLockedAndNamed) {
    // LUN 0 is another process's exclusive lock.
    WriteFile(kTable, "7AB700010005~0~1~X\n");
    char out[kDeviceNameSize] = "";
    ASSERT_EQ(LockFirstAvailableLUN("M.a", out, kLunLockTransient), kOk);
    // X serves LUNs 0 to 7. LUN 0 is taken elsewhere, so the search settles on 1 and the output
    // names controller and LUN.
    EXPECT_STREQ(out, "X:1");
    // The held LUN 1 is handed out again, although the name asks for 5 and the kind differs.
    ASSERT_EQ(LockFirstAvailableLUN("X:5", out, kLunLockExclusive), kOk);
    EXPECT_STREQ(out, "X:1") << "the LUN this process holds";
    EXPECT_EQ(LockFirstAvailableLUN("M.b", out, kLunLockExclusive), kOk);
    // Y's mask 0xFF00 starts at bit 8, so 8 is the lowest LUN it can offer.
    EXPECT_STREQ(out, "Y:8");
    EXPECT_EQ(LockFirstAvailableLUN("nobody", out, kLunLockExclusive), kNoSuchEntity);
}

// Runs `body` in a child process whose file size is limited to `limit` bytes, and returns its
// exit status.
template <typename Body>
int InChildWithFileLimit(rlim_t limit, Body body) {
    // Output still buffered at the fork would exist in both processes and could be printed twice.
    std::fflush(nullptr);
    pid_t pid = ::fork();
    if (pid == 0) {
        // Writing past the limit raises SIGXFSZ, which ends the process by default. With the
        // signal ignored the write fails with an error instead, and that error path is what the
        // callers test.
        std::signal(SIGXFSZ, SIG_IGN);
        struct rlimit rl {limit, limit};
        ::setrlimit(RLIMIT_FSIZE, &rl);
        ::_exit(body());
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    // A child that did not exit normally gives -1, which matches none of the codes the bodies
    // return.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST_F(LunLockTest, AnIncompleteRewriteLosesNoLock) {
    // Each line is 19 bytes long, so a rewrite with the fourth line needs 76 bytes and a limit of
    // 30 cuts it off within the second line.
    const std::string others = "7AB700020005~1~1~Y\n7AB700020005~2~1~Y\n7AB700020005~3~1~Y\n";
    WriteFile(kTable, others);
    const int lockResult = InChildWithFileLimit(30, [] {
        const Status status = LockLun("X", 5, kLunLockExclusive);
        const LunLockRecord* record = FindRecord(&kX, 5, nullptr);
        // A record may remain after the failed write, but it must not be marked as held. Exit code
        // 1 reports a failure here, 2 one in the reread below.
        if (status != kLunLockTableIncomplete || (record != nullptr && record->held != 0)) return 1;
        // The table did not change, but the list did: reading it again drops the record.
        std::uint32_t kind = 99;
        return IsSysLunLocked(&kX, 5, &kind, nullptr) == kOk && kind == 0 &&
                       FindRecord(&kX, 5, nullptr) == nullptr
                   ? 0
                   : 2;
    });
    EXPECT_EQ(lockResult, 0) << "21, and the lock is not taken";
    EXPECT_EQ(Table(), others);

    // Taken in the parent without a limit, so the child forked next starts with a copy of the held
    // record.
    ASSERT_EQ(LockLun("X", 5, kLunLockExclusive), kOk);
    const std::string withOwn = Table();
    const int unlockResult = InChildWithFileLimit(30, [] {
        const Status status = UnlockLun("X", 5);
        std::uint32_t kind = 0;
        // Unlocking would leave three lines, 57 bytes, which again exceeds the limit. The failure
        // has to keep the lock, so the query still answers kLunLockHeld.
        return status == kLunLockTableIncomplete && IsLunLocked("X", 5, &kind) == kLunLockHeld
                   ? 0
                   : 1;
    });
    EXPECT_EQ(unlockResult, 0) << "21, and the lock is still held";
    EXPECT_EQ(Table(), withOwn);
    EXPECT_FALSE(std::filesystem::exists(Real("/etc/raid/lunlocks.tmp")));
}

TEST_F(LunLockTest, ALargeTableIsReadWholeAndEveryLineCounts) {
    // Other hosts' locks (adapters 0x40 on) fill the table well past one read; X's locks lie at
    // its start, at its end and across the places where reads of a few KiB would end.
    std::string table = "7AB700010005~0~1~X\n";
    for (int i = 0; i < 3000; ++i) {
        char line[40];
        // Four LUNs per adapter give each line its own path and LUN, so no two merge: i = 5
        // becomes adapter 0x41, LUN 1.
        std::snprintf(line, sizeof line, "7AB7%04X0003~%d~1~FAR%d\n", 0x40 + i / 4, i % 4, i);
        table += line;
        if (i % 700 == 699) table += "7AB700010005~" + std::to_string(10 + i / 700) + "~2~X\n";
    }
    table += "7AB700010005~31~1~X\n";
    WriteFile(kTable, table);
    for (const auto& [lun, expected] : {std::pair{0, 1u}, {10, 2u}, {13, 2u}, {31, 1u}, {7, 0u}})
        EXPECT_EQ(KindOf("X", lun), expected) << lun;
    ASSERT_EQ(LockLun("X", 7, kLunLockExclusive), kOk);
    // Every line is written back, with the new lock first.
    auto sortedLines = [](const std::string& text) {
        std::vector<std::string> lines;
        for (std::size_t start = 0, end; (end = text.find('\n', start)) != std::string::npos;
             start = end + 1)
            lines.push_back(text.substr(start, end - start));
        // The rewrite does not keep the file's order, so both texts are compared as sorted lines;
        // a lost, doubled or altered line would still show.
        std::sort(lines.begin(), lines.end());
        return lines;
    };
    const std::string own = "7AB700010005~7~1~X\n";
    const std::string written = Table();
    EXPECT_EQ(written.substr(0, own.size()), own);
    EXPECT_EQ(sortedLines(written), sortedLines(table + own));
}

TEST_F(LunLockTest, TheTablePathComesFromTheParameterFile) {
    // The read time is reset so that the new parameters take effect at the next call.
    auto setParams = [&](const std::string& lines) {
        WriteFile("/etc/raid/vtparams", lines);
        ResetVtparamsReadTime();
    };
    setParams("System_VtHomeDirectory = /etc/raid\nSystem_LunlocksDirPath = /var/raid/ll\n");
    std::filesystem::create_directories(Real("/var/raid"));
    ASSERT_EQ(LockLun("X", 2, kLunLockExclusive), kOk);
    EXPECT_EQ(ReadFile("/var/raid/ll"), "7AB700010005~2~1~X\n");
    // The lock file stays below the home directory and takes the last part of the table's path as
    // its name, wherever the table itself lies.
    EXPECT_TRUE(std::filesystem::exists(Real("/etc/raid/locks/ll.lock")));
    EXPECT_FALSE(std::filesystem::exists(Real(kTable)));

    // A table that cannot be written: the lock is not taken.
    setParams("System_VtHomeDirectory = /etc/raid\nSystem_LunlocksDirPath = /var/none/ll\n");
    // The directory /var/none does not exist. The query that follows still succeeds with kind 0,
    // so a missing table reads as one without locks, while the lock on LUN 2 taken earlier makes
    // UnlockAllLuns fail.
    EXPECT_EQ(LockLun("X", 3, kLunLockExclusive), kLockFileError);
    EXPECT_EQ(KindOf("X", 3), 0u);
    EXPECT_EQ(UnlockAllLuns(), kLockFileError);

    // A relative path without the home directory cannot be expanded.
    setParams("System_LunlocksDirPath = ll\n");
    EXPECT_EQ(LockLun("X", 3, kLunLockExclusive), kLockFileError);
    // With no usable path even a query fails, unlike the case of a table that is merely absent.
    EXPECT_EQ(KindOf("X", 5, kLockFileError), 99u);
}

}  // namespace
