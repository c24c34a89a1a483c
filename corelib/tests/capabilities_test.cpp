// Controller capabilities: the firmware levels and model codes of the controllers' pages, and the
// one-module record kept between calls.
#include "corelib/capabilities.h"

#include "corelib/base/scsi.h"
#include "corelib/cmdcache.h"
#include "corelib/params.h"
#include "corelib/registry.h"
#include "standin/emu/pexa_node.h"
#include "tests/support/array_support.h"

#include <cstring>
#include <filesystem>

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

TEST_F(CapabilitiesTest, OnlineNeedsBothControllersActiveAndTheFailoverDriver) {
    struct Case {
        const char* name;
        bool driver;           // a failover driver node at its default path
        const char* params;    // further parameter lines
        int refusal;           // the driver's answer to its installed question, 0 for none
        std::int16_t activeB;  // B's active flag in the registry
        int online;
    };
    const Case cases[] = {
        {"no driver", false, "", 0, 1, 0},
        {"driver answers", true, "", 0, 1, 1},
        {"support disabled", true, "Pexa_SupportDisabled = TRUE\n", 0, 1, 0},
        {"driver refuses", true, "", 3, 1, 0},
        {"B registered inactive", true, "", 0, 0, 0},
    };
    const std::string node = Real("/dev/Korvo/pexa");
    std::filesystem::create_directories(std::filesystem::path(node).parent_path());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (!c.driver) std::filesystem::remove(node);
        if (c.driver && !std::filesystem::exists(node)) {
            ASSERT_TRUE(standin::CreateDriverNode(node));
        }
        SetParams(c.params);
        Registry().MasterList[0].activeB = c.activeB;
        if (c.refusal != 0) {
            ASSERT_TRUE(standin::ArmDriverAnswer(node, {0x520B, c.refusal, 0, 2}));
        }
        EXPECT_EQ(SupportOnline("m1"), c.online);
        // The record's field is the same answer, asked again when the record is rebuilt.
        InvalidateCache(nullptr);
        Characteristics record;
        ASSERT_EQ(T7_Characteristics(array_.idA.c_str(), &record), kOk);
        EXPECT_EQ(record.onlineSupported, std::uint32_t(c.online));
    }
    // A controller name stands for its module; a module without controller B is never online.
    Registry().MasterList[0].activeB = 1;
    EXPECT_EQ(SupportOnline(array_.idB.c_str()), 1);
    MakeListedArray("solo", "controller a; lun 0 owner=a", "m2", 3, 5);
    EXPECT_EQ(SupportOnline("m2"), 0);
    EXPECT_EQ(SupportOnline("nosuchmodule"), 0);
}

}  // namespace

namespace {

class CapabilityPagesTest : public testsupport::ArrayHostTest {
protected:
    void SetParams(const std::string& lines) {
        WriteFile("/etc/raid/vtparams", "System_VtHomeDirectory = /etc/raid\n" + lines);
        ResetVtparamsReadTime();
    }
};

TEST_F(CapabilityPagesTest, LunLimitFollowsParameterAndFamily) {
    struct Case {
        const char* param;  // value of System_MaxLunsPerController, nullptr: missing
        const char* description;
        int highestLun;
        std::uint16_t expected;
    };
    const Case cases[] = {
        {"16", "Tessel 7 pair", 0, 8},   {"4", "Tessel 7 pair", 0, 4},
        {"32", "Tessel 7 pair", 3, 4},   {"2", "Tessel 7 pair", 3, 2},
        {"16 luns", "Tessel 5", 31, 32}, {nullptr, "Tessel 5", 31, 32},
        {"-3", "Tessel 5", 31, 32},      {"100", "Tessel 5", 31, 64},
        {"16", "Tessel 5", 0, 16},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.param ? c.param : "(missing)") + " " + c.description);
        testsupport::ResetProcessState();
        SetParams(c.param ? std::string("System_MaxLunsPerController = ") + c.param + "\n" : "");
        MakeListedArray(std::string("l") + std::to_string(&c - cases),
                        std::string("controller a description=\"") + c.description +
                            "\" highest-lun=" + std::to_string(c.highestLun) +
                            "; controller b; lun 0");
        EXPECT_EQ(GetMaxLuns("m1"), c.expected);
    }
}

TEST_F(CapabilityPagesTest, CapabilityPageHostInterfaceAndLunDefaults) {
    MakeListedArray("m1", "controller a; controller b; interface a fc; interface b fc; "
                          "capability a options=0x05000022 words=0x81100200,0x02000000; "
                          "nvsram a " + std::string(86, '0') + "0e; lun 0 owner=a");
    Characteristics c;
    ASSERT_EQ(T7_Characteristics("m1.a", &c), kOk);
    EXPECT_EQ(c.capabilityPageRead, 1u);
    EXPECT_EQ(c.capabilities[0].supported, 1u);
    EXPECT_EQ(c.capabilities[0].capKind, 1);
    EXPECT_EQ(c.capabilities[0].param1, 0x10u);
    EXPECT_EQ(c.capabilities[0].param2, 0x200u);
    EXPECT_EQ(c.capabilities[1].supported, 0u);
    EXPECT_EQ(c.capabilities[1].capKind, 2);
    EXPECT_EQ(c.pageOptions[0], 1u);  // bit 1
    EXPECT_EQ(c.pageOptions[1], 0u);  // bit 0
    EXPECT_EQ(c.pageOptions[2], 1u);  // bit 5
    EXPECT_EQ(c.pageOptionCode, 5);
    EXPECT_EQ(c.hostIntfType, kHostIntfFc);
    EXPECT_EQ(c.hostIntf2Supported, 1u);
    EXPECT_EQ(c.maxLuns, 32);
    // Byte 43 of each controller's NVSRAM image: 0x0E on this A, the default 0x02 below.
    LunDefinition d;
    ASSERT_EQ(T7_LunDefaults("m1.a", 5, 0, &d), kOk);
    EXPECT_EQ(d.raidLevel, 5);
    EXPECT_EQ(d.segmentSize, 64);
    EXPECT_EQ(d.blockLength, 512);
    EXPECT_EQ(d.rebuildRate, 1);
    EXPECT_EQ(d.writeCache, 1u);
    EXPECT_EQ(d.cacheFlagA, 1u);
    EXPECT_EQ(d.cacheFlagB, 1u);

    // Controller B has no capability page: absent, quietly.
    testsupport::ResetProcessState();
    MakeListedArray("m2", "controller a; controller b; lun 0 owner=b", "m2");
    ASSERT_EQ(T7_Characteristics("m2.b", &c), kOk);
    EXPECT_EQ(c.capabilityPageRead, 0u);
    EXPECT_EQ(c.hostIntfType, kHostIntfParallelScsi);
    EXPECT_EQ(c.hostIntf2Supported, 0u);

    ASSERT_EQ(T7_LunDefaults("m2.b", 1, 0, &d), kOk);
    EXPECT_EQ(d.writeCache, 1u);
    EXPECT_EQ(d.cacheFlagA, 0u);
    EXPECT_EQ(d.cacheFlagB, 0u);
}

TEST(HostInterfaceWalk, StopsAtThePageLengthAndTheBytesReceived) {
    std::uint8_t page[72] = {};
    page[3] = 20;                            // descriptors end at byte 24
    page[8 + 1] = 1, page[8 + 3] = 4;        // type 1 at 8, 8 bytes
    page[16 + 1] = 3, page[16 + 3] = 200;    // type 3 at 16, length past everything
    EXPECT_EQ(FindHostIntfDefn(page, 72, 1), page + 8);
    EXPECT_EQ(FindHostIntfDefn(page, 72, 3), page + 16);
    EXPECT_EQ(FindHostIntfDefn(page, 18, 3), nullptr);  // its header was not received
    page[3] = 10;                                        // the list ends before it
    EXPECT_EQ(FindHostIntfDefn(page, 72, 3), nullptr);
}

}  // namespace
