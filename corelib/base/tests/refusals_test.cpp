// The array's refusals of a reconfiguration: which sense codes each request turns into a status
// of its own.
#include "corelib/base/refusals.h"

#include "corelib/base/scsi.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(ReconfigRefusalTest, EachRequestRecognisesItsOwnRefusals) {
    struct Case {
        std::uint8_t asc, ascq;
        Status segment, expansion, migration;
    };
    const Case cases[] = {
        {0x91, 0x51, 69, 69, 69},
        {0x8A, 0x10, 70, 70, 70},
        {0x91, 0x53, 76, 6, 6},
        {0x26, 0x00, 6, 77, 6},
        {0x91, 0x00, 6, 6, 6},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.asc) + "/" + std::to_string(c.ascq));
        std::uint8_t sense[kSenseLength] = {};
        sense[2] = 0x05;
        sense[12] = c.asc;
        sense[13] = c.ascq;
        EXPECT_EQ(MapReconfigRefusal(6, sense, ReconfigRequest::SegmentSizeChange), c.segment);
        EXPECT_EQ(MapReconfigRefusal(6, sense, ReconfigRequest::CapacityExpansion), c.expansion);
        EXPECT_EQ(MapReconfigRefusal(6, sense, ReconfigRequest::RaidMigration), c.migration);
        // Only a CHECK CONDITION carries a refusal.
        EXPECT_EQ(MapReconfigRefusal(4, sense, ReconfigRequest::SegmentSizeChange), 4);
    }
}

}  // namespace
