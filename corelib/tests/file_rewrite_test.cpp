// The host files that are rewritten through a new file renamed over the old one: when the new
// file cannot be synced, the old one stays as it was and nothing is left beside it.
#include "corelib/base/text.h"
#include "corelib/lunlock.h"
#include "corelib/masterfile.h"
#include "corelib/params.h"
#include "corelib/registry.h"
#include "platform/os.h"
#include "standin/host/host.h"
#include "tests/support/tables.h"
#include "tests/support/test_host.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <set>
#include <string>

namespace {

namespace fs = std::filesystem;

class FileRewriteTest : public testsupport::StandinHostTest {
protected:
    void SetUp() override {
        StandinHostTest::SetUp();
        testsupport::ListController("X", 1, 5, 0xFF);
        testsupport::ListController("Y", 2, 5, 0xFF00);
        testsupport::RegisterModule("M", "X", 0xFF, "Y", 0xFF00);
    }
    // Every file and directory of the host's home, as the system names them.
    std::set<std::string> HomeEntries() const {
        std::set<std::string> names;
        for (const auto& e : fs::recursive_directory_iterator(Real("/etc/raid")))
            names.insert(e.path().string().substr(root_.size()));
        return names;
    }
    void SetSyncFails(bool fails) {
        ASSERT_TRUE(standin::SetHostSetting(root_, "sync_fails", fails ? "1" : "0"));
        os::ReloadHost();
    }
};

TEST_F(FileRewriteTest, AFailedSyncKeepsTheOldFileAndLeavesNoTemporaryOne) {
    struct Case {
        const char* name;
        const char* file;
        std::function<Status()> first;   // writes the file while syncs work
        std::function<Status()> second;  // would change it
        Status failure;
    };
    const Case cases[] = {
        {"parameter file", kParamFilePath, [] { return PutParam("Key", "old"); },
         [] { return PutParam("Key", "new"); }, kFailure},
        {"LUN-lock table", "/etc/raid/lunlocks", [] { return LockLun("X", 3, kLunLockExclusive); },
         [] { return LockLun("X", 5, kLunLockExclusive); }, kLunLockTableIncomplete},
        {"master module file", "/etc/raid/mnf", [] { return WriteMasterFile(); },
         [] {
             CopyField(Registry().MasterList[0].comment, "changed");
             return WriteMasterFile();
         },
         kFailure},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SetSyncFails(false);
        ASSERT_EQ(c.first(), kOk);
        const std::string before = ReadFile(c.file);
        ASSERT_FALSE(before.empty());
        const auto entries = HomeEntries();
        SetSyncFails(true);
        EXPECT_EQ(c.second(), c.failure);
        EXPECT_EQ(ReadFile(c.file), before);
        EXPECT_EQ(HomeEntries(), entries);
    }
    // What the failed writes would have changed is not taken either.
    SetSyncFails(false);
    ResetVtparamsReadTime();
    char value[16] = {};
    ASSERT_EQ(GetParam("Key", value, sizeof value, nullptr), kOk);
    EXPECT_STREQ(value, "old");
    std::uint32_t kind = 0;
    EXPECT_EQ(IsLunLocked("X", 5, &kind), kOk);
    EXPECT_EQ(IsLunLocked("X", 3, &kind), kLunLockHeld);
}

}  // namespace
