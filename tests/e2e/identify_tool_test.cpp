// The stand-in tool's timed identify: the library's identify of a module's family runs for a given
// time on the host's clock, then the tool shows what reached the array.
#include "tests/support/array_support.h"

#include <string>

namespace {

// Runs the tool's identify command against arrays built from a text description and checks both
// sides of each run: what the tool printed and what the array recorded. Each test attaches both
// controllers, finds the module name through controller a's id, and only then starts the tool,
// which needs that name.
class IdentifyToolTest : public testsupport::ArrayHostTest {};

TEST_F(IdentifyToolTest, ALunIdentifyRunsForItsTimeAndShowsItsVerifies) {
    const std::string dir = MakeArray("idk", "controller a id=IDKA; controller b id=IDKB; "
                                             "drives 1-3:0; group 1 raid=5 drives=1:0,2:0,3:0; "
                                             "lun 0 group=1 owner=a size=1GB segment=128");
    // Controller index, then the c and t numbers of its device names: a is reached at c1t5, b at
    // c2t5.
    Attach(dir, 0, 1, 5);
    Attach(dir, 1, 2, 5);
    const std::string module = ModuleNameOn(root_, "IDKA");
    // Drops requests logged before the tool starts, so the count below covers its run alone.
    standin::ClearRequestLog(dir);

    auto run = Tool({"identify", root_, module, "lun", "0", "--seconds", "3"});
    ASSERT_EQ(run.exitStatus, 0) << run.err;
    // A cycle a second, and one more at the start.
    std::size_t verifies = 0;
    for (const auto& r : standin::ReadRequestLog(dir)) {
        // 0x2F is SCSI VERIFY(10); other commands in the log don't count as identify cycles.
        if (r.Opcode() != 0x2F) continue;
        ++verifies;
        EXPECT_EQ(r.lun, 0);
        EXPECT_EQ(r.cdb[1], 0x08);  // the vendor bit: RAID 5, optimal
        // The block count is big-endian in bytes 7 and 8: 0x01, 0x00 gives 256.
        EXPECT_EQ(r.cdb[7] << 8 | r.cdb[8], 256);
    }
    EXPECT_EQ(verifies, 4u);
    EXPECT_NE(run.out.find("status 0"), std::string::npos) << run.out;
    // Uses the logged count, so the tool's own tally must agree with the array's.
    EXPECT_NE(run.out.find("LUN 0: VERIFY of 256 blocks, vendor bit set: " +
                           std::to_string(verifies)),
              std::string::npos)
        << run.out;

    // The array has only drives 1:0 to 3:0, so 3:1 names none: exit status 1.
    auto none = Tool({"identify", root_, module, "drives", "3:1", "--seconds", "1"});
    EXPECT_EQ(none.exitStatus, 1);
    EXPECT_NE(none.out.find("status 8"), std::string::npos) << none.out;
    // Exit status 2 here, unlike the failed run above: a LUN identify without --seconds, then "on"
    // combined with --seconds.
    EXPECT_EQ(Tool({"identify", root_, module, "lun", "0"}).exitStatus, 2);
    EXPECT_EQ(Tool({"identify", root_, module + "%1:0", "on", "--seconds", "2"}).exitStatus, 2);
}

TEST_F(IdentifyToolTest, APFamilyModuleIdentifyShowsTheIndicatorsOnThenOff) {
    const std::string dir =
        MakeArray("idp", "controller a id=IDPA model=P190; controller b id=IDPB model=P190; "
                         "drives 1-2:0; group 1 raid=1 drives=1:0,2:0; lun 0 group=1 owner=a");
    Attach(dir, 0, 1, 5);
    Attach(dir, 1, 2, 5);
    const std::string module = ModuleNameOn(root_, "IDPA");
    auto run = Tool({"identify", root_, module, "module", "--seconds", "2"});
    ASSERT_EQ(run.exitStatus, 0) << run.err;
    // One string across three lines, so they must appear adjacent and in this order.
    EXPECT_NE(run.out.find("(enclosure identify indicators): status 0 (success)\n"
                           "Identify indicators on while it ran: [1,0] [2,0]\n"
                           "Identify indicators on now: none\n"),
              std::string::npos)
        << run.out;
    // Checks the array's own state, not just the tool's word that none is lit.
    EXPECT_TRUE(Model(dir).ses.identify.empty());
}

}  // namespace
