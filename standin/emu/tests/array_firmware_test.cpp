// The emulated controller's check of a downloaded image: what activates new firmware and what is
// discarded.
#include "standin/emu/array_firmware.h"

#include <gtest/gtest.h>

namespace {

using standin::ControllerModel;

TEST(ArrayFirmwareTest, OnlyAWholeImageWithItsChecksumIsActivated) {
    const std::array<std::uint8_t, 4> version{4, 0, 1, 2};
    const auto good = standin::MakeFirmwareImage(version, {1, 2, 3, 4, 5});
    auto withTail = good;
    withTail.push_back(0xAA);
    auto badMagic = good;
    badMagic[0] = 'X';
    auto badSum = good;
    badSum[16] ^= 1;
    const std::vector<std::uint8_t> shortBody(good.begin(), good.end() - 1);
    const std::vector<std::uint8_t> header(good.begin(), good.begin() + 8);
    struct Case {
        const char* name;
        std::vector<std::uint8_t> staged;
        bool taken;
    };
    const Case cases[] = {
        {"whole image", good, true},
        {"bytes after the body", withTail, true},
        {"wrong magic", badMagic, false},
        {"wrong checksum", badSum, false},
        {"body cut short", shortBody, false},
        {"header cut short", header, false},
        {"nothing staged", {}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ControllerModel ctl;
        ctl.resetSeconds = 40;
        if (!c.staged.empty()) {
            ASSERT_TRUE(standin::StageFirmware(ctl, 0, c.staged.data(),
                                               static_cast<std::uint32_t>(c.staged.size())));
        }
        EXPECT_EQ(standin::CommitFirmware(ctl, 1000), c.taken);
        EXPECT_TRUE(ctl.staging.empty());
        EXPECT_EQ(ctl.firmware, c.taken ? version : ControllerModel{}.firmware);
        EXPECT_EQ(ctl.resetUntil, c.taken ? 1040 : 0);
        EXPECT_EQ(standin::Resetting(ctl, 1039), c.taken);
        EXPECT_EQ(standin::Resetting(ctl, 1000), c.taken);
        EXPECT_FALSE(standin::Resetting(ctl, 1040));
    }
}

// A reset never lasts longer than its seconds on the asker's clock: where that clock is behind the
// one the download ended on (another host, or a clock started again from the real time after a
// download was killed near the clock's limit), the controller is back, and stays back for all.
TEST(ArrayFirmwareTest, AResetEndsWithinItsSecondsOnAClockBehindTheLoadersClock) {
    standin::ArrayModel m;
    auto& ctl = m.controllers[1];
    ctl.resetSeconds = 30;
    ctl.resetUntil = 2'130'706'456;
    EXPECT_TRUE(standin::Resetting(ctl, 2'130'706'426));
    EXPECT_FALSE(standin::Resetting(ctl, 2'130'706'425));
    EXPECT_FALSE(standin::Resetting(ctl, 1'797'558'175));
    standin::AdvanceResets(m, 2'130'706'426);
    EXPECT_EQ(ctl.resetUntil, 2'130'706'456);
    standin::AdvanceResets(m, 1'797'558'175);
    EXPECT_EQ(ctl.resetUntil, 0);
}

TEST(ArrayFirmwareTest, PiecesLandAtTheirOffsetsWithinTheLimit) {
    const auto image = standin::MakeFirmwareImage({5, 1, 0, 0}, std::vector<std::uint8_t>(100, 9));
    ControllerModel ctl;
    // Sent back to front, the pieces still form the image.
    ASSERT_TRUE(standin::StageFirmware(ctl, 60, image.data() + 60, 56));
    ASSERT_TRUE(standin::StageFirmware(ctl, 0, image.data(), 60));
    EXPECT_EQ(ctl.staging, image);
    const std::uint8_t byte = 1;
    EXPECT_FALSE(standin::StageFirmware(ctl, standin::kStagingLimit, &byte, 1));
    EXPECT_TRUE(standin::CommitFirmware(ctl, 0));
    EXPECT_EQ(ctl.firmware, (std::array<std::uint8_t, 4>{5, 1, 0, 0}));
}

}  // namespace
