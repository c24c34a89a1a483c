// LUN operations on an array that two hosts share: LUNs deleted with the stand-in tool from one
// host are gone from both controllers and from the other host's view; a LUN tuned by this
// process keeps what another host changed after this process had read (and cached) its pages;
// the tool's segment-size change runs to its end with a progress display on the host's clock.
#include "corelib/capabilities.h"
#include "corelib/info/lun.h"
#include "corelib/library/families.h"
#include "corelib/lunops/lunops.h"
#include "corelib/modelswitch.h"
#include "corelib/registry.h"
#include "standin/host/scripts.h"
#include "tests/support/array_support.h"

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

namespace {

// LUNs 0 and 1 in group 1, LUN 2 alone in group 2; both controllers offer segment sizes 16 to
// 512 blocks.
// `group1` adds settings to group 1.
std::string ArrayDescription(const std::string& group1 = "") {
    return "controller a id=LOPA; controller b id=LOPB; drives 1-2:0-2\n"
           "capability a words=0x81100200; capability b words=0x81100200\n"
           "group 1 raid=5 drives=1:0,2:0,1:1 " + group1 + "; group 2 raid=1 drives=2:1,1:2\n"
           "lun 0 group=1 owner=a segment=64; lun 1 group=1 owner=b; lun 2 group=2 owner=b\n";
}

class LunOpsHostsTest : public testsupport::ArrayHostTest {
protected:
    // The array attached to this host and to a second one, with the module names each host's
    // registry gave it.
    void TwoHosts(const std::string& group1 = "") {
        dir_ = MakeArray("lunops", ArrayDescription(group1));
        second_ = ShareWithSecondHost(dir_);
        first_ = ModuleNameOn(root_, "LOPA");
        other_ = ModuleNameOn(second_, "LOPA");
    }
    std::string dir_, second_, first_, other_;
};

TEST_F(LunOpsHostsTest, ADeletedLunIsGoneFromBothControllersAndBothHosts) {
    TwoHosts();
    auto deleted = Tool({"lun", "delete", root_, first_, "1", "2"});
    ASSERT_EQ(deleted.exitStatus, 0) << deleted.err;
    EXPECT_EQ(deleted.out, "LUN 1 of " + first_ + " is deleted\nLUN 2 of " + first_ +
                               " is deleted\n");

    // Through each controller, from each host, only LUN 0 is left.
    for (const auto& [root, module] : {std::pair{root_, first_}, std::pair{second_, other_}}) {
        SCOPED_TRACE(root);
        auto shown = Tool({"pair", root, module, "show"});
        ASSERT_EQ(shown.exitStatus, 0) << shown.err;
        EXPECT_NE(shown.out.find("LOPA  mode: both active; alternate: both active\n"
                                 "                LUNs: 0\n"),
                  std::string::npos)
            << shown.out;
        EXPECT_NE(shown.out.find("LOPB  mode: both active; alternate: both active\n"
                                 "                LUNs: none\n"),
                  std::string::npos)
            << shown.out;
        for (const char* lun : {":1", ":2"}) {
            auto record = Tool({"lun", root, module + lun});
            EXPECT_EQ(record.exitStatus, 1) << record.out;
            EXPECT_NE(record.err.find("status 8"), std::string::npos) << record.err;
        }
        EXPECT_EQ(Tool({"lun", root, module + ":0"}).exitStatus, 0);
    }
    // Group 2 is dissolved with its last LUN; group 1 keeps LUN 0.
    const standin::ArrayModel m = Model(dir_);
    EXPECT_EQ(m.FindGroup(2), nullptr);
    EXPECT_NE(m.FindGroup(1), nullptr);

    // The deleting host posted one event per LUN (the notification scripts run in the
    // background, so the lines may come in either order).
    std::vector<std::string> events;
    testsupport::WaitUntil([&] {
        events = standin::ReadEventLines(root_);
        return events.size() >= 2;
    });
    ASSERT_EQ(events.size(), 2u);
    for (const char* text : {"Successfully Deleted LUN 1", "Successfully Deleted LUN 2"})
        EXPECT_EQ(std::count_if(events.begin(), events.end(),
                                [&](const std::string& e) {
                                    return e.find(text) != std::string::npos &&
                                           e.find("~90000023~") != std::string::npos;
                                }),
                  1)
            << text;
    EXPECT_TRUE(standin::ReadEventLines(second_).empty());
}

TEST_F(LunOpsHostsTest, ATunedLunKeepsAnotherHostsChangeMadeAfterThisProcessRead) {
    // Modifications of group 1 take effect at once.
    TwoHosts("modify-seconds=0");
    SetVirtualServices();
    ArrayListEntry* modules = nullptr;
    std::uint16_t count = 0;
    ASSERT_EQ(ModuleList(&modules, 1, &count), kOk);
    auto other = [&](std::vector<std::string> words) {
        words.insert(words.begin() + 2, {second_, other_, "0"});
        auto r = Tool(words);
        EXPECT_EQ(r.exitStatus, 0) << r.err;
    };
    LunDefinition keep;
    keep.owner = kTuneKeepOwner;
    keep.rebuildRate = kTuneKeepRate;
    keep.writeCache = keep.cacheFlagA = keep.cacheFlagB = kTuneKeepFlag;
    ComponentRecord r;

    // This process reads LUN 0 (its pages are now cached here), the other host switches cache
    // flag B on, then this process switches flag A off: flag B stays on.
    ASSERT_EQ(UnitInfo(&r, first_.c_str(), 0, 1), kOk);
    other({"lun", "tune", "--cache-b", "on"});
    LunDefinition flagA = keep;
    flagA.cacheFlagA = 0;
    ASSERT_EQ(TuneLun(first_.c_str(), 0, &flagA), kOk);
    standin::LunModel l = Model(dir_).luns[0];
    EXPECT_TRUE(l.cacheWithoutBattery);
    EXPECT_FALSE(l.cacheMirror);

    // The same for the LUN definition page: the other host's segment size stays when this
    // process changes the rebuild rate.
    ASSERT_EQ(UnitInfo(&r, first_.c_str(), 0, 1), kOk);
    ASSERT_EQ(r.parms.lun.segmentSize, 64u);
    other({"lun", "segment", "128"});
    LunDefinition rate = keep;
    rate.rebuildRate = 0;
    ASSERT_EQ(TuneLun(first_.c_str(), 0, &rate), kOk);
    l = Model(dir_).luns[0];
    EXPECT_EQ(l.segmentBlocks, 128u);
    EXPECT_EQ(l.state, 0);
    EXPECT_EQ(l.rebuildDelay, 8);
}

TEST_F(LunOpsHostsTest, TheToolChangesASegmentSizeWithProgressAndListsTheSizes) {
    TwoHosts();
    auto sizes = Tool({"lun", "segsizes", root_, first_, "0"});
    ASSERT_EQ(sizes.exitStatus, 0) << sizes.err;
    EXPECT_EQ(sizes.out, "LUN 0 of " + first_ + " may change its segment size to: 32 128 (blocks)\n");

    auto changed = Tool({"lun", "segment", root_, first_, "0", "128"});
    ASSERT_EQ(changed.exitStatus, 0) << changed.err;
    EXPECT_NE(changed.out.find("LUN 0: changing the segment size,   0% done\n"), std::string::npos)
        << changed.out;
    EXPECT_NE(changed.out.find("% done\nLUN 0 of " + first_ + ": segment size 128 blocks\n"),
              std::string::npos)
        << changed.out;
    // The display waited on the host's clock, 10 seconds a look, through the group's 60 seconds.
    std::ifstream in(root_ + "/.standin/sleeps");
    long pid = 0;
    int seconds = 0, total = 0;
    while (in >> pid >> seconds) {
        EXPECT_EQ(seconds, 10);
        total += seconds;
    }
    EXPECT_GE(total, 50);
    EXPECT_LE(total, 70);

    // The other host sees the new size.
    auto seen = Tool({"lun", second_, other_ + ":0"});
    EXPECT_NE(seen.out.find("segment 128 blocks"), std::string::npos) << seen.out;

    auto refused = Tool({"lun", "segment", root_, first_, "1", "48"});
    EXPECT_EQ(refused.exitStatus, 1);
    EXPECT_NE(refused.err.find("status 76 (segment-size change refused by the array"), std::string::npos)
        << refused.err;
}

// The default array's controllers offer the segment sizes 16 to 512 blocks, a ladder that holds
// its LUNs' 128; controllers that offer no range are told so in words.
TEST_F(LunOpsHostsTest, SegmentSizesOfTheDefaultArrayAndOfOneWithoutARange) {
    const std::string standard = MakeArray("standard");
    Attach(standard, 0, 1, 5);
    Attach(standard, 1, 2, 5);
    const std::string bare = MakeArray("bare", "controller a id=BAREA; controller b id=BAREB; "
                                               "drives 1:0-2; group 1 raid=5 drives=1:0,1:1,1:2; "
                                               "lun 0 group=1 owner=a");
    Attach(bare, 0, 3, 5);
    Attach(bare, 1, 4, 5);
    const std::string module = ModuleNameOn(root_, Model(standard).controllers[0].id);
    for (const char* lun : {"0", "1", "2"}) {
        auto sizes = Tool({"lun", "segsizes", root_, module, lun});
        EXPECT_EQ(sizes.exitStatus, 0) << sizes.err;
        EXPECT_EQ(sizes.out, "LUN " + std::string(lun) + " of " + module +
                                 " may change its segment size to: 64 256 (blocks)\n");
    }

    // The ends of the range are taken, the sizes beyond them refused by the array.
    const struct {
        const char* size;
        int exitStatus;
    } changes[] = {{"16", 0}, {"512", 0}, {"8", 1}, {"1024", 1}};
    for (const auto& change : changes) {
        SCOPED_TRACE(change.size);
        auto r = Tool({"lun", "segment", root_, module, "2", change.size});
        EXPECT_EQ(r.exitStatus, change.exitStatus) << r.err;
        if (change.exitStatus == 0)
            EXPECT_EQ(Model(standard).luns[2].segmentBlocks, std::stoul(change.size));
        else
            EXPECT_NE(r.err.find("status 76 ("), std::string::npos) << r.err;
    }

    const std::string without = ModuleNameOn(root_, "BAREA");
    auto none = Tool({"lun", "segsizes", root_, without, "0"});
    EXPECT_EQ(none.exitStatus, 1);
    EXPECT_EQ(none.err, "standin: the controllers of " + without +
                            " report no range of segment sizes (capability page 0xC6), so the "
                            "sizes LUN 0 may change to cannot be listed\n");
    EXPECT_EQ(none.out, "");
}

TEST_F(LunOpsHostsTest, WrongWordsAreUsageErrors) {
    const std::vector<std::vector<std::string>> cases = {
        {"lun", "delete", root_, "m"},
        {"lun", "delete", root_, "m", "64"},
        {"lun", "tune", root_, "m", "0", "--rate", "5"},
        {"lun", "tune", root_, "m", "0", "--write-cache", "yes"},
        {"lun", "tune", root_, "m", "0", "--colour", "red"},
        {"lun", "segment", root_, "m", "0"},
        {"lun", "segment", root_, "m", "0", "0"},
        {"lun", "segsizes", root_, "m", "0", "1"},
    };
    for (const auto& words : cases) {
        auto r = Tool(words);
        EXPECT_EQ(r.exitStatus, 2) << words.back() << ": " << r.err;
    }
}

}  // namespace
