// Controller discovery run as its own process against stand-in hosts: two modules among other
// disks and a broken node, a controller whose LUNs another process holds, two hosts sharing one
// array, and a failed command whose event reaches the notification stand-in.
#include "corelib/events.h"
#include "corelib/lunlock.h"
#include "corelib/masterfile.h"
#include "corelib/registry.h"
#include "corelib/scsiname.h"
#include "solLib/discovery.h"
#include "standin/emu/disk_node.h"
#include "standin/host/scripts.h"
#include "tests/support/tables.h"
#include "tests/support/two_modules.h"

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <sstream>
#include <thread>

namespace {

using testsupport::RunBuiltProgram;

// The controller lines "standin discover" printed, each cut to its name, path and LUN mask.
std::vector<std::string> Listed(const std::string& out) {
    std::vector<std::string> rows;
    std::istringstream lines(out);
    std::string line;
    while (std::getline(lines, line)) {
        if (line.rfind("  ", 0) != 0) continue;
        std::istringstream words(line);
        std::string name, path, node, lunWord, maskWord, mask;
        words >> name >> path >> node >> node >> lunWord >> maskWord >> mask;
        rows.push_back(name + " " + path + " " + mask);
    }
    return rows;
}

class DiscoveryProcessTest : public testsupport::TwoModulesHostTest {
protected:
    testsupport::ProgramResult Discover(const std::string& host) {
        return RunBuiltProgram("standin", {"discover", host}, "");
    }
};

TEST_F(DiscoveryProcessTest, ExactlyTheFourControllersOfTwoModulesAreListed) {
    const std::string one = MakeModuleOne(), two = MakeModuleTwo();
    const std::string disk = MakeArray("disk", "controller a id=DISK1 vpd=plain; lun 0");
    Attach(disk, 0, 0, 0);
    standin::DiskNode gone{"/nonexistent/array", 0, 0, root_};
    WriteFile("/dev/rdsk/c0t2d0s0", standin::FormatDiskNode(gone));
    WriteFile("/dev/rdsk/c0t3d0s0", "not a device\n");

    auto r = Discover(root_);
    ASSERT_EQ(r.exitStatus, 0) << r.err;
    EXPECT_EQ(Listed(r.out), (std::vector<std::string>{"ONEA c1t5 0x00000005",
                                                       "TWOA c1t6 0x00000001",
                                                       "ONEB c2t5 0x00000002",
                                                       "TWOB c3t2 0x00000022"}))
        << r.out;
    EXPECT_NE(r.out.find("special LUN 5"), std::string::npos) << r.out;
    // Each controller was questioned by the discovering process through one node.
    for (const std::string& dir : {one, two}) {
        const auto log = standin::ReadRequestLog(dir);
        ASSERT_EQ(log.size(), 12u);
        for (const auto& record : log) {
            EXPECT_NE(record.pid, ::getpid());
            EXPECT_EQ(record.node.substr(record.node.size() - 4), "d0s0");
        }
    }
}

TEST_F(DiscoveryProcessTest, AControllerWhoseLunsAnotherProcessHoldsComesFromTheFile) {
    const std::string one = MakeModuleOne();
    WriteFile("/etc/raid/mnf", "m1~ONEA~ 0 2~ONEB~ 1 6~0~3~~c1t5d0~c2t5d1~\n");
    // This process locks every LUN of controller B's path for itself. Its registry holds the
    // file's module without a build, so that taking the locks sends nothing to the array.
    ASSERT_EQ(AllocateModuleTables(kDefaultMaxControllers), kOk);
    ASSERT_EQ(ReadMasterFile(), kOk);
    testsupport::ListController("ONEB", 2, 5, 0x2);
    for (std::uint16_t lun : {0, 1, 2}) ASSERT_EQ(LockLun("ONEB", lun, kLunLockExclusive), kOk);

    auto r = Discover(root_);
    ASSERT_EQ(r.exitStatus, 0) << r.err;
    EXPECT_EQ(Listed(r.out),
              (std::vector<std::string>{"ONEA c1t5 0x00000005", "ONEB c2t5 0x00000042"}))
        << r.out;
    for (const auto& record : standin::ReadRequestLog(one)) EXPECT_EQ(record.controller, 0);

    // Released, the controller is questioned again.
    ASSERT_EQ(UnlockAllLuns(), kOk);
    r = Discover(root_);
    EXPECT_EQ(Listed(r.out),
              (std::vector<std::string>{"ONEA c1t5 0x00000005", "ONEB c2t5 0x00000002"}))
        << r.out;
}

TEST_F(DiscoveryProcessTest, TwoHostsSeeOneArrayUnderTheirOwnPaths) {
    const std::string one = MakeArray("one", kOne);
    // The second host sees only controller A.
    const std::string second = ShareWithSecondHost(one, {1, 5, 2, 5}, {4, 9, kUnseen, 0});

    auto first = Discover(root_);
    auto other = Discover(second);
    ASSERT_EQ(first.exitStatus, 0) << first.err;
    ASSERT_EQ(other.exitStatus, 0) << other.err;
    EXPECT_EQ(Listed(first.out),
              (std::vector<std::string>{"ONEA c1t5 0x00000005", "ONEB c2t5 0x00000002"}));
    EXPECT_EQ(Listed(other.out), (std::vector<std::string>{"ONEA c4t9 0x00000005"}));
    size_t fromSecond = 0;
    for (const auto& record : standin::ReadRequestLog(one)) fromSecond += record.host == second;
    EXPECT_EQ(fromSecond, 6u);
}

TEST_F(DiscoveryProcessTest, ASenseEventReachesTheNotificationStandInAsOneLine) {
    const std::string one = MakeModuleOne();
    WriteFile("/etc/raid/mnf", "m1~ONEA~ 0 2~ONEB~ 1~0~3~~c1t5d0~c2t5d1~\n");
    ArrayListEntry* modules = nullptr;
    std::uint16_t count = 0;
    ASSERT_EQ(ModuleList(&modules, 1, &count), kOk);
    ASSERT_EQ(count, 1);

    ArmFault(one, "check controller=a opcode=0x5a key=0x05 asc=0x24 ascq=0x00 times=always");
    std::uint8_t sense[kSenseLength] = {};
    std::uint8_t page[114] = {};
    // Past the result cache, which the registry build has filled with this page.
    const Status st = SCSI_ModeSense("m1.a", kScsiNoCache, sense, page, sizeof page, 0, 0x2C);
    ASSERT_EQ(st, kCheckCondition);
    ASSERT_EQ(LogIoError("SCSI_ModeSense", "m1.a", 0xFFFF, st, sense), kOk);

    // The script runs in the background: wait for its line.
    std::vector<std::string> lines;
    testsupport::WaitUntil([&] { return !standin::ReadEventLines(root_).empty(); });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    lines = standin::ReadEventLines(root_);
    ASSERT_EQ(lines.size(), 1u);
    std::vector<std::string> f;
    std::istringstream fields(lines[0]);
    std::string field;
    while (std::getline(fields, field, '~')) f.push_back(field);
    ASSERT_EQ(f.size(), 11u) << lines[0];  // the twelfth field after the last "~" is empty
    EXPECT_EQ(f[0], "standin");
    EXPECT_EQ(f[1], "ONEA");
    EXPECT_EQ(f[2], "c1t5d0");
    EXPECT_EQ(f[5], "30");
    EXPECT_EQ(f[6], "2400");
    EXPECT_EQ(f[8], "00");
    const auto sent = standin::MakeSense(0x05, 0x24, 0x00);
    std::string raw;
    for (std::uint8_t b : sent) {
        char hex[3];
        std::snprintf(hex, sizeof hex, "%02X", b);
        raw += hex;
    }
    EXPECT_EQ(f[10], raw);
    EXPECT_EQ(lines[0].back(), '~');
}

}  // namespace
