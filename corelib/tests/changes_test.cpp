#include "corelib/changes.h"

#include "corelib/params.h"
#include "corelib/registry.h"
#include "standin/emu/disk_node.h"
#include "standin/host/scripts.h"
#include "standin/seam/host_platform.h"
#include "tests/support/array_support.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>

namespace {

namespace fs = std::filesystem;

class ChangesTest : public testsupport::ArrayHostTest {
protected:
    void SetUp() override {
        ArrayHostTest::SetUp();
        a_ = MakeListedArray("arr1", "", "m1", 1, 5, 2, 5);
        b_ = MakeListedArray("arr2", "", "m2", 3, 5, 4, 5);
    }

    // The label's change time stamps as the array holds them (big-endian at bytes 44 and 48).
    std::uint32_t LabelWord(const std::string& dir, std::size_t offset) {
        const auto m = Model(dir);
        return (std::uint32_t{m.label[offset]} << 24) | (std::uint32_t{m.label[offset + 1]} << 16) |
               (std::uint32_t{m.label[offset + 2]} << 8) | m.label[offset + 3];
    }
    std::uint32_t ConfigTime(const std::string& dir) { return LabelWord(dir, 44); }
    std::uint32_t LunAddTime(const std::string& dir) { return LabelWord(dir, 48); }

    size_t RegistrationRuns() {
        size_t n = 0;
        for (const auto& run : standin::ReadScriptRuns(root_)) n += run.name == "tvregister";
        return n;
    }

    std::string Ring() { return ReadFile("/etc/raid/timestamps"); }

    // The change flags of every module as this process sees them now.
    std::vector<std::uint32_t> Look(std::vector<std::string>* added = nullptr) {
        ArrayListEntry* list = nullptr;
        std::uint16_t count = 0;
        EXPECT_EQ(ModuleList(&list, 0, &count), kOk);
        std::vector<std::uint32_t> flags(count);
        char names[32][32] = {};
        std::uint16_t addedCount = 0;
        EXPECT_EQ(LookForConfigChanges(list, count, flags.data(), names, &addedCount, 2, nullptr),
                  kOk);
        if (added)
            for (std::uint16_t i = 0; i < addedCount; ++i) added->push_back(names[i]);
        return flags;
    }

    // Runs `body` in a forked process that has already primed its view; the child reports one
    // byte through the returned function's result.
    template <typename Body>
    int InChild(Body body) {
        pid_t pid = ::fork();
        if (pid == 0) ::_exit(body());
        int status = 0;
        ::waitpid(pid, &status, 0);
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    ListedArray a_, b_;
};

TEST_F(ChangesTest, InitialisingPrimesEveryModule) {
    ASSERT_EQ(InitConfigStamp(), kOk);
    EXPECT_TRUE(fs::exists(Real("/etc/raid/timestamps")));
    // Priming took the first look: nothing is reported now.
    EXPECT_EQ(Look(), (std::vector<std::uint32_t>{0, 0}));
}

TEST_F(ChangesTest, TheFirstLookReportsAChange) {
    WriteFile("/etc/raid/timestamps", "");
    auto flags = Look();
    EXPECT_EQ(flags, (std::vector<std::uint32_t>{kChangeConfig, kChangeConfig}));
    EXPECT_EQ(Look(), (std::vector<std::uint32_t>{0, 0}));
}

TEST_F(ChangesTest, AChangeTravelsThroughTheLabelToAnotherProcess) {
    ASSERT_EQ(InitConfigStamp(), kOk);
    int toChild[2], fromChild[2];
    ASSERT_EQ(::pipe(toChild), 0);
    ASSERT_EQ(::pipe(fromChild), 0);
    pid_t pid = ::fork();
    if (pid == 0) {
        // The other process has primed its view (inherited); it looks once the change is made.
        char go;
        if (::read(toChild[0], &go, 1) != 1) ::_exit(99);
        auto flags = Look();
        char result = static_cast<char>(flags[0] * 16 + flags[1]);
        [[maybe_unused]] ssize_t w = ::write(fromChild[1], &result, 1);
        ::_exit(0);
    }
    const std::string ringBefore = Ring();
    ASSERT_EQ(ConfigChangeOnModule((a_.idA + ":1").c_str()), kOk);
    EXPECT_NE(ConfigTime(a_.dir), 0u);
    EXPECT_EQ(ConfigTime(b_.dir), 0u);
    EXPECT_EQ(Ring(), ringBefore) << "a label that carries the change writes no ring record";
    char go = 'g', result = 0;
    ASSERT_EQ(::write(toChild[1], &go, 1), 1);
    ASSERT_EQ(::read(fromChild[0], &result, 1), 1);
    ::waitpid(pid, nullptr, 0);
    EXPECT_EQ(result, kChangeConfig * 16 + 0);
    // This process changed the module itself: its own next look reports it too.
    EXPECT_EQ(Look(), (std::vector<std::uint32_t>{kChangeConfig, 0}));
}

TEST_F(ChangesTest, ALunAdditionSetsBothStamps) {
    ASSERT_EQ(InitConfigStamp(), kOk);
    ASSERT_EQ(SignalLunAddition("m2"), kOk);
    EXPECT_NE(LunAddTime(b_.dir), 0u);
    EXPECT_EQ(LunAddTime(b_.dir), ConfigTime(b_.dir));
}

TEST_F(ChangesTest, HeldSignalsAreWrittenTogetherOnRelease) {
    ASSERT_EQ(InitConfigStamp(), kOk);
    HoldChangeNotice();
    ConfigChangeOnModule("m1");
    ConfigChangeOnModule("m2");
    EXPECT_EQ(ConfigTime(a_.dir), 0u);
    EXPECT_EQ(ConfigTime(b_.dir), 0u);
    HoldChangeNotice();
    EXPECT_EQ(ReleaseChangeNotice(0), kOk);  // still held once
    EXPECT_EQ(ConfigTime(a_.dir), 0u);
    EXPECT_EQ(ReleaseChangeNotice(1), kOk);  // released, but told to skip the write
    EXPECT_EQ(ConfigTime(a_.dir), 0u);
    HoldChangeNotice();
    EXPECT_EQ(ReleaseChangeNotice(0), kOk);
    EXPECT_NE(ConfigTime(a_.dir), 0u);
    EXPECT_NE(ConfigTime(b_.dir), 0u);
}

TEST_F(ChangesTest, DeletionAndAdditionTravelThroughTheRing) {
    ASSERT_EQ(InitConfigStamp(), kOk);
    int fromChild[2];
    ASSERT_EQ(::pipe(fromChild), 0);
    ASSERT_EQ(SignalModuleDeletion("m2"), kOk);
    // The deleted module's entry is gone from this process's list once written.
    for (const auto& e : Changes().StampListHead) EXPECT_STRNE(e.name, "m2");
    ASSERT_EQ(SignalModuleAddition((b_.idB + ":0").c_str()), kOk);
    EXPECT_EQ(Ring().size(), 2 * kTimeStampRecordSize);
    EXPECT_EQ(ConfigTime(b_.dir), 0u) << "deletion and addition leave the label alone";
    // This process read past nothing new; a reader that starts afresh sees both records.
    Changes().CurSeekLocation = 0;
    Changes().LastTimeStamp = 0;
    std::vector<std::string> added;
    auto flags = Look(&added);
    EXPECT_EQ(flags[1] & (kChangeDeleted | kChangeAdded), kChangeDeleted | kChangeAdded);
    EXPECT_EQ(added, (std::vector<std::string>{"m2"}));
    EXPECT_EQ(Changes().CurSeekLocation, static_cast<std::int32_t>(2 * kTimeStampRecordSize));
}

TEST_F(ChangesTest, TheRingWrapsAndStopsAtAnOlderRecord) {
    // A full ring whose newest record (time 100) sits at offset 1240, followed by older ones.
    std::string ring(kTimeStampRingSize, '\0');
    auto put = [&](std::size_t slot, const char* name, std::int32_t time, std::uint32_t flags) {
        std::memcpy(&ring[slot * 40], name, std::strlen(name));
        std::memcpy(&ring[slot * 40 + 32], &time, 4);
        std::memcpy(&ring[slot * 40 + 36], &flags, 4);
    };
    for (std::size_t slot = 0; slot < kTimeStampRecords; ++slot) put(slot, "mX", 10, 0);
    put(31, "m1", 100, kChangeName);
    put(0, "m2", 100, kChangeDeleted);  // same second: still taken
    put(1, "m1", 50, kChangeAdded);     // older: the reading stops here
    WriteFile("/etc/raid/timestamps", ring);
    ASSERT_EQ(InitConfigStamp(), kOk);
    Changes().CurSeekLocation = 1240;
    Changes().LastTimeStamp = 90;
    auto flags = Look();
    EXPECT_EQ(flags[0], kChangeName);
    EXPECT_EQ(flags[1], kChangeDeleted);
    EXPECT_EQ(Changes().CurSeekLocation, 40);
    EXPECT_EQ(Changes().LastTimeStamp, 100);

    // The 33rd record a writer puts down goes to offset 0 again.
    Changes().CurSeekLocation = 1240;
    ASSERT_EQ(SignalModuleDeletion("m2"), kOk);
    ASSERT_EQ(SignalModuleDeletion("m1"), kOk);
    const std::string after = Ring();
    EXPECT_EQ(after.size(), kTimeStampRingSize);
    EXPECT_EQ(after.substr(1240, 2), "m2");
    EXPECT_EQ(after.substr(0, 2), "m1");
}

TEST_F(ChangesTest, ConfigChangeOccurredAnswersWhetherAnythingChangedOrWasAdded) {
    // The ring holds the addition of a module that this host's list does not hold yet.
    std::string ring(kTimeStampRecordSize, '\0');
    const std::int32_t time = 100;
    const std::uint32_t added = kChangeAdded;
    std::memcpy(&ring[0], "m9", 2);
    std::memcpy(&ring[32], &time, 4);
    std::memcpy(&ring[36], &added, 4);
    WriteFile("/etc/raid/timestamps", ring);
    ASSERT_EQ(InitConfigStamp(), kOk);  // primed: every module and the ring seen

    std::uint32_t changed = 9;
    ASSERT_EQ(ConfigChangeOccurred(&changed), kOk);
    EXPECT_EQ(changed, 0u);
    ASSERT_EQ(ConfigChangeOnModule("m2"), kOk);
    ASSERT_EQ(ConfigChangeOccurred(&changed), kOk);
    EXPECT_EQ(changed, 1u);
    ASSERT_EQ(ConfigChangeOccurred(&changed), kOk);
    EXPECT_EQ(changed, 0u) << "the change was reported once";
    // Read afresh, the ring reports only the addition, which no module of the list carries.
    Changes().CurSeekLocation = 0;
    Changes().LastTimeStamp = 0;
    ASSERT_EQ(ConfigChangeOccurred(&changed), kOk);
    EXPECT_EQ(changed, 1u);
}

TEST_F(ChangesTest, ALabelThatCannotBeWrittenMovesTheChangeToTheRing) {
    ASSERT_EQ(InitConfigStamp(), kOk);
    // Every write of buffer 0xEF is refused.
    ArmFault(a_.dir, "check opcode=0x3b key=0x04 asc=0x44 ascq=0x00 times=always");
    ASSERT_EQ(ConfigChangeOnModule("m1"), kOk);
    const std::string ring = Ring();
    ASSERT_EQ(ring.size(), kTimeStampRecordSize);
    EXPECT_EQ(ring.substr(0, 2), "m1");
    std::uint32_t flags = 0;
    std::memcpy(&flags, ring.data() + 36, 4);
    EXPECT_EQ(flags, kChangeConfig);
}

TEST_F(ChangesTest, InitialisingFailures) {
    WriteFile(kParamFilePath, "System_TimestampDirPath = ts\n");
    ResetVtparamsReadTime();
    EXPECT_EQ(InitConfigStamp(), kTimestampPathBase | kNoHomeDirectory);
    WriteFile(kParamFilePath,
              "System_VtHomeDirectory = /etc/raid\nSystem_TimestampDirPath = nodir/ts\n");
    ResetVtparamsReadTime();
    EXPECT_EQ(InitConfigStamp(), kTimestampFileError);
    // Without the ring, changes still travel through the labels.
    ASSERT_EQ(ConfigChangeOnModule("m1"), kOk);
    EXPECT_NE(ConfigTime(a_.dir), 0u);
}

TEST_F(ChangesTest, UnitRegistrationRunsOnceForNewLuns) {
    // A LUN of m1 without device nodes on this host.
    {
        standin::ArrayTransaction t(a_.dir);
        t.Model().luns[5] = t.Model().luns[0];  // a LUN like LUN 0, owned by controller A
        t.Model().luns[5].owner = 0;
        ASSERT_TRUE(t.Commit());
    }
    ArrayListEntry* list = nullptr;
    std::uint16_t count = 0;
    ASSERT_EQ(ModuleList(&list, 0, &count), kOk);
    std::vector<std::uint32_t> flags(count, 0);
    EXPECT_EQ(CheckForUnregisteredLUNs(list, flags.data(), count), 0) << "no LUN was signalled";
    flags[0] = kChangeLunAdded;
    EXPECT_EQ(CheckForUnregisteredLUNs(list, flags.data(), count), 1);

    // Another process holds the registration: this one waits in 2-second steps, then finds the
    // LUNs registered by the other and runs nothing.
    WriteFile("/etc/raid/locks/register.lock", "");
    const pid_t self = ::getpid();
    const int sleepsBefore = SleepsOf(self);
    HoldSleepsFrom(sleepsBefore + 1);
    pid_t other = ::fork();
    if (other == 0) {
        // Once this process has waited a first time, the other registers the LUN and lets go.
        testsupport::WaitUntil([&] { return SleepsOf(self) > sleepsBefore; });
        std::string error;
        standin::AttachController(a_.dir, root_, 0, 1, 5, {5}, "/dev/rdsk", &error);
        standin::AttachController(a_.dir, root_, 1, 2, 5, {5}, "/dev/rdsk", &error);
        ::unlink(Real("/etc/raid/locks/register.lock").c_str());
        LiftSleepGate();
        ::_exit(0);
    }
    EXPECT_EQ(StartUnitRegistration(list, flags.data(), count), kOk);
    ::waitpid(other, nullptr, 0);
    EXPECT_GE(standin::VirtualSecondsSlept(), 2u);
    EXPECT_EQ(RegistrationRuns(), 0u) << "the other process registered the LUN";
    EXPECT_TRUE(fs::exists(Real("/dev/rdsk/c1t5d5s0")));

    // A new LUN this process finds alone: it runs the registration and removes its lock.
    {
        standin::ArrayTransaction t(a_.dir);
        t.Model().luns[6] = t.Model().luns[0];  // a LUN like LUN 0, owned by controller A
        t.Model().luns[6].owner = 0;
        ASSERT_TRUE(t.Commit());
    }
    EXPECT_EQ(StartUnitRegistration(list, flags.data(), count), kOk);
    EXPECT_EQ(RegistrationRuns(), 1u);
    EXPECT_TRUE(fs::exists(Real("/dev/rdsk/c1t5d6s0")));
    EXPECT_FALSE(fs::exists(Real("/etc/raid/locks/register.lock")));
}

TEST_F(ChangesTest, SynchronisingAfterADeletionRebuildsTheList) {
    ArrayListEntry* list = nullptr;
    std::uint16_t count = 0;
    ASSERT_EQ(ModuleList(&list, 0, &count), kOk);
    std::vector<std::uint32_t> flags(Registry().TableSize, 0);
    flags[0] = kChangeConfig;
    std::uint32_t affected = 7;
    ASSERT_EQ(SynchronizeCacheAndModuleLists(&list, &count, flags.data(), "m1", &affected, nullptr, 0),
              kOk);
    EXPECT_EQ(affected, 1u);
    EXPECT_EQ(flags[0], kChangeConfig);
    flags.assign(flags.size(), 0);
    flags[1] = kChangeDeleted;
    ASSERT_EQ(SynchronizeCacheAndModuleLists(&list, &count, flags.data(), "m2", &affected, nullptr, 0),
              kOk);
    EXPECT_EQ(affected, 1u);
}

}  // namespace
