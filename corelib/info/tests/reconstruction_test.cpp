// Reconstruction and reconfiguration progress: the percent and progress read from a LUN
// definition page, and the reconstruction progress codes of a module's LUNs on an emulated array.
#include "corelib/info/reconstruction.h"

#include "corelib/base/byteorder.h"
#include "corelib/library/families.h"
#include "corelib/modelswitch.h"
#include "tests/support/array_support.h"

#include <string>
#include <vector>

namespace {

// A LUN definition page (page byte 0 first) with a capacity, blocks reconstructed and byte 34.
std::vector<std::uint8_t> LunPage(std::uint32_t total, std::uint32_t done, std::uint8_t b34 = 0) {
    std::vector<std::uint8_t> page(132, 0);
    PutBE32(&page[11], total);
    PutBE32(&page[26], done);
    page[34] = b34;
    return page;
}

TEST(ProgressOfALunPage, ReconstructionPercentOfALunPage) {
    struct Case {
        const char* name;
        std::uint32_t total, done;
        Status status;
        std::uint16_t percent;
    };
    const Case cases[] = {
        {"a quarter", 100000, 25000, kOk, 25},
        {"large LUN, both shifted by 8", 0x2000000, 0x1000000, kOk, 50},
        {"largest unshifted capacity", 0x1000000, 0xFFFFFF, kOk, 99},
        {"just above: the low byte drops out", 0x1000001, 0x10000FF, kOk, 100},
        {"nothing yet", 0xFFFFFFFF, 0, kOk, 0},
        {"capacity 0", 0, 0, kFailure, 7},
        {"more done than the LUN has", 1000, 1001, kFailure, 7},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::uint16_t percent = 7;
        EXPECT_EQ(ReconPercentOfPage(LunPage(c.total, c.done).data(), &percent), c.status);
        EXPECT_EQ(percent, c.percent);
    }
}

TEST(ProgressOfALunPage, ReconfigurationProgressOfByte34) {
    struct Case {
        std::uint8_t b34;
        Status status;
        std::uint16_t percent;  // 7: left as it was
    };
    const Case cases[] = {
        {0xA5, kOk, 40},       // running, expansion, step 5
        {0xA0, kOk, 0},        // step 0
        {0xB1, kOk, 0},        // migration, step 1
        {0xCA, kOk, 90},       // segment-size change, step 10
        {0x25, kFailure, 7},   // bit 7 clear
        {0xD5, kFailure, 7},   // kind 5
        {0x95, kFailure, 7},   // kind 1
        {0x00, kFailure, 7},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.b34));
        std::uint16_t percent = 7;
        EXPECT_EQ(ReconfigPercentOfPage(LunPage(1, 0, c.b34).data(), &percent), c.status);
        EXPECT_EQ(percent, c.percent);
    }
}

class ReconstructionProgressTest : public testsupport::ArrayHostTest {
protected:
    void List(const std::string& description) {
        array_ = MakeListedArray("g1", description);
        SetVirtualServices();
    }
    ListedArray array_;
};

TEST_F(ReconstructionProgressTest, ProgressCodesOfEveryLunOfAModule) {
    // Group 1: LUN 0 optimal, LUN 1 formatting, LUN 2 dead, LUN 4 reconstructing at 40 percent,
    // LUN 5 degraded; group 2 (with a replaced drive being rebuilt): LUN 6 degraded.
    List("controller a; controller b; drives 1-2:0-1; drive 3:0 state=replaced; drive 3:1; "
         "group 1 raid=5 drives=1:0,2:0,1:1; group 2 raid=1 drives=2:1,3:0; "
         "lun 0 group=1; lun 1 group=1 state=formatting; lun 2 group=1 state=dead; "
         "lun 4 group=1 blocks=100000 state=reconstructing progress=40; "
         "lun 5 group=1 state=degraded; lun 6 group=2 state=degraded");
    const auto examine = [](std::uint32_t luns) {
        std::vector<std::uint16_t> progress(32, 0);
        EXPECT_EQ(RaidSwitch[kRowOther].reconstructProgress("m1", &luns, progress.data()), kOk);
        return progress;
    };
    std::vector<std::uint16_t> expected(32, kProgressNoSuchLun);
    expected[0] = kProgressOptimal;
    expected[1] = kProgressWaiting;
    expected[2] = kProgressUnknown;
    expected[4] = kProgressNotExamined;
    expected[5] = kProgressDegraded;
    expected[6] = kProgressWaiting;  // a drive of it is being reconstructed
    EXPECT_EQ(examine(0b1100111 | 0x80 | 0x8), expected);

    // With the reconstructing LUN selected, a degraded LUN waits for it.
    expected[4] = 40;
    expected[5] = kProgressWaiting;
    expected[0] = expected[1] = expected[2] = expected[6] = kProgressNotExamined;
    EXPECT_EQ(examine(0b110000), expected);

    // Drive states that cannot be read count as a drive being reconstructed.
    ArmFault(array_.dir, "nopage page=0x2a times=always");
    EXPECT_EQ(examine(0b100000)[5], kProgressWaiting);

    std::uint32_t all = 0xFFFFFFFF;
    std::uint16_t progress[32];
    EXPECT_EQ(T7_ReconstructProgress("nosuch", &all, progress), kNoSuchEntity);
    EXPECT_EQ(T7_ReconstructProgress("m1", nullptr, progress), kFailure);
}

}  // namespace
