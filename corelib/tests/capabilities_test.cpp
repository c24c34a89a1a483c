// Controller capabilities: the firmware levels and model codes of the controllers' pages, and the
// one-module record kept between calls.
#include "corelib/capabilities.h"

#include "corelib/cmdcache.h"
#include "corelib/params.h"
#include "corelib/base/scsi.h"
#include "tests/support/array_support.h"

#include <cstring>

namespace {

class CapabilitiesTest : public testsupport::ArrayHostTest {
protected:
    void SetUp() override {
        ArrayHostTest::SetUp();
        array_ = MakeListedArray("m1");
    }
    void SetParams(const std::string& lines) {
        WriteFile("/etc/raid/vtparams", "System_VtHomeDirectory = /etc/raid\n" + lines);
        ResetVtparamsReadTime();
    }
    // INQUIRY commands of page 0xC0 the array received.
    size_t ControllerPageReads(const std::string& dir) {
        size_t n = 0;
        for (const auto& r : standin::ReadRequestLog(dir))
            n += r.Opcode() == kOpInquiry && r.cdb[2] == 0xC0;
        return n;
    }
    ListedArray array_;
};

TEST_F(CapabilitiesTest, FirmwareLevelsAndModelCodesDecideTheFields) {
    struct Case {
        const char* name;
        std::uint8_t version[3];  // page 0xC2 bytes 8-10
        const char* model;        // page 0xC0 bytes 154-157
        int at230, at250, at252;
        std::uint32_t correction;
    };
    const Case cases[] = {
        {"2.4.9", {0x02, 4, 9}, "K514", 1, 0, 0, 2},
        {"2.5.2", {0x02, 5, 2}, "K514", 1, 1, 1, 40},
        {"2.5.1 on a model keeping the small reserve", {0x02, 5, 1}, "KR83", 1, 1, 0, 2},
        {"high bits of the major byte never count", {0xF2, 2, 9}, "K514", 0, 0, 0, 2},
        {"3.0.0", {0x03, 0, 0}, "K516", 1, 1, 1, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::uint8_t c2[240] = {}, c0[160] = {};
        std::memcpy(c2 + 8, c.version, 3);
        std::memcpy(c0 + 154, c.model, 4);
        EXPECT_EQ(SupportMinimumVersion(c2, kFirmware230), c.at230);
        EXPECT_EQ(SupportMinimumVersion(c2, kFirmware250), c.at250);
        EXPECT_EQ(SupportMinimumVersion(c2, kFirmware252), c.at252);
        EXPECT_EQ(GetCapacityCorrectionFactor(c2, c0), c.correction);
    }
    EXPECT_EQ(SupportMinimumVersion(nullptr, kFirmware230), 0);
    EXPECT_EQ(GetCapacityCorrectionFactor(nullptr, nullptr), 2u);

    // The parameter overrides the firmware, and only "TRUE" as written turns it on.
    std::uint8_t old[240] = {}, current[240] = {};
    old[8] = 2, old[9] = 2;
    current[8] = 2, current[9] = 3;
    EXPECT_EQ(SafePassThroughEnabled(current), 1);
    EXPECT_EQ(SafePassThroughEnabled(old), 0);
    EXPECT_EQ(SafePassThroughEnabled(nullptr), 0);
    SetParams("System_SafePassThroughEnabled = TRUE\n");
    EXPECT_EQ(SafePassThroughEnabled(old), 1);
    SetParams("System_SafePassThroughEnabled = true\n");
    EXPECT_EQ(SafePassThroughEnabled(current), 0);
}

TEST_F(CapabilitiesTest, OneModulesRecordIsKeptUntilItsResultsAreDropped) {
    Characteristics c;
    ASSERT_EQ(T7_Characteristics("m1.b", &c), kOk);
    EXPECT_EQ(c.fwAtLeast230, 1u);  // the default controllers run 3.1.2
    EXPECT_EQ(c.safePassThrough, 1u);
    EXPECT_EQ(c.cacheInfoSupported, 1u);
    EXPECT_EQ(c.raidLevels[5].maxDrives, 20);
    EXPECT_EQ(c.raidLevels[1].maxDrives, 30);
    EXPECT_EQ(c.raidLevels[2].supported, 0u);
    EXPECT_EQ(ControllerPageReads(array_.dir), 1u);

    // Any name of the same module takes the kept record; another module's replaces it.
    ASSERT_EQ(T7_Characteristics((array_.idA + ":2").c_str(), &c), kOk);
    EXPECT_EQ(ControllerPageReads(array_.dir), 1u);
    const ListedArray other = MakeListedArray("m2", "", "m2", 3, 5, 4, 5);
    ASSERT_EQ(T7_Characteristics("m2", &c), kOk);
    ASSERT_EQ(T7_Characteristics("m1", &c), kOk);
    EXPECT_EQ(ControllerPageReads(array_.dir), 2u);

    // Page 0xC0 is read afresh after the module's results are dropped, never from the cache.
    InvalidateCache("m1.a");
    ASSERT_EQ(T7_Characteristics("m1", &c), kOk);
    EXPECT_EQ(ControllerPageReads(array_.dir), 3u);
    InvalidateCache("m2");  // another module's: the record stays
    ASSERT_EQ(T7_Characteristics("m1", &c), kOk);
    EXPECT_EQ(ControllerPageReads(array_.dir), 3u);
    InvalidateCache(nullptr);
    ASSERT_EQ(T7_Characteristics("m1", &c), kOk);
    EXPECT_EQ(ControllerPageReads(array_.dir), 4u);
}

TEST_F(CapabilitiesTest, UnreadablePagesLeaveTheFieldsOfAControllerWithoutThem) {
    ArmFault(array_.dir, "check opcode=0x12 key=4 times=always");
    Characteristics c;
    ASSERT_EQ(T7_Characteristics("m1", &c), kOk);
    EXPECT_EQ(c.fwAtLeast230, 0u);
    EXPECT_EQ(c.safePassThrough, 0u);
    EXPECT_EQ(c.capacityCorrection, 2u);
    EXPECT_EQ(c.presetA, 5);
}

}  // namespace
