// Firmware download against an emulated dual-controller array: S-record text and binary images,
// offline and online, one controller and both; the controller checks the image it received and
// comes back after its reset with the new version, or keeps the old one.
#include "corelib/download/firmware.h"
#include "corelib/library/families.h"

#include "corelib/modelswitch.h"
#include "corelib/registry.h"
#include "platform/os.h"
#include "standin/emu/array_firmware.h"
#include "standin/emu/description.h"
#include "standin/emu/request_log.h"
#include "standin/host/scripts.h"
#include "tests/support/array_support.h"

#include <fcntl.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <functional>

namespace {

constexpr const char* kArray =
    "controller a; controller b; drives 1-2:0-2\n"
    "group 1 raid=5 drives=1:0,2:0,1:1; group 2 raid=1 drives=2:1,1:2; spare 2:2\n"
    "lun 0 group=1 owner=a; lun 1 group=1 owner=b; lun 2 group=2 owner=b\n";
constexpr const char* kFile = "/tmp/fw.img";
const std::array<std::uint8_t, 4> kOld{3, 1, 2, 5};
const std::array<std::uint8_t, 4> kNew{3, 2, 0, 7};

// A body of `n` bytes; with `zeroFrom`..`zeroTo` zero, so the S-record text can leave a gap there.
std::vector<std::uint8_t> Body(std::size_t n, std::size_t zeroFrom = 0, std::size_t zeroTo = 0) {
    std::vector<std::uint8_t> body(n);
    for (std::size_t i = 0; i < n; ++i)
        body[i] = (i >= zeroFrom && i < zeroTo) ? 0 : static_cast<std::uint8_t>(i * 7 + 1);
    return body;
}

using SrecOptions = standin::SRecordLayout;

std::string Srec(const std::vector<std::uint8_t>& image, const SrecOptions& o = {}) {
    return standin::SRecordText(image, o);
}

// S-record text of `image` (CR LF) whose first record carries `first` bytes and every other 32.
std::string SrecFirstRecordOf(const std::vector<std::uint8_t>& image, std::size_t first) {
    const auto hex2 = [](std::size_t v) {
        static const char digits[] = "0123456789ABCDEF";
        return std::string{digits[v >> 4 & 0xF], digits[v & 0xF]};
    };
    std::string text;
    for (std::size_t at = 0; at < image.size();) {
        const std::size_t n = std::min(at == 0 ? first : 32, image.size() - at);
        std::size_t sum = (n + 4) + (at >> 16 & 0xFF) + (at >> 8 & 0xFF) + (at & 0xFF);
        text += "S2" + hex2(n + 4) + hex2(at >> 16) + hex2(at >> 8) + hex2(at & 0xFF);
        for (std::size_t i = 0; i < n; ++i) {
            text += hex2(image[at + i]);
            sum += image[at + i];
        }
        text += hex2(~sum & 0xFF) + "\r\n";
        at += n;
    }
    return text + "S804000000FB\r\n";
}

std::string Text(const std::vector<std::uint8_t>& bytes) { return {bytes.begin(), bytes.end()}; }

struct Progress {
    static std::vector<std::pair<int, int>>& Calls() {
        static std::vector<std::pair<int, int>> calls;
        return calls;
    }
    static void Record(std::uint16_t percent, std::uint16_t ctl) {
        Calls().emplace_back(percent, ctl);
    }
};

class FirmwareTest : public testsupport::ArrayHostTest {
protected:
    void SetUp() override {
        ArrayHostTest::SetUp();
        SetVirtualServices();
        array_ = MakeListedArray("m1", kArray);
        // The download rebuilds the registry: the module takes the name a build gives it.
        ArrayListEntry* list = nullptr;
        std::uint16_t count = 0;
        ASSERT_EQ(ModuleList(&list, 1, &count), kOk);
        ASSERT_EQ(count, 1);
        module_ = list[0].name;
        Progress::Calls().clear();
    }
    void Change(const std::function<void(standin::ArrayModel&)>& change) {
        standin::ArrayTransaction t(array_.dir);
        change(t.Model());
        ASSERT_TRUE(t.Commit()) << t.Error();
    }
    std::array<std::uint8_t, 4> Version(int c) { return Model(array_.dir).controllers[c].firmware; }
    // The WRITE BUFFER commands sent, as "controller offset length".
    std::vector<std::string> WriteBuffers() const {
        std::vector<std::string> out;
        for (const auto& r : standin::ReadRequestLog(array_.dir)) {
            if (r.Opcode() != 0x3B || (r.cdb[1] & 7) != 5) continue;
            const unsigned offset = r.cdb[3] << 16 | r.cdb[4] << 8 | r.cdb[5];
            const unsigned length = r.cdb[6] << 16 | r.cdb[7] << 8 | r.cdb[8];
            out.push_back(std::string(1, static_cast<char>('a' + r.controller)) + " " +
                          std::to_string(offset) + " " + std::to_string(length));
        }
        return out;
    }
    // Whether another opener can have LUN `lun` exclusively on its owner's path (A at c1t5, B at
    // c2t5).
    bool LunFree(int lun) {
        const int adapter = Model(array_.dir).luns[lun].owner == 0 ? 1 : 2;
        const std::string node =
            "/dev/rdsk/c" + std::to_string(adapter) + "t5d" + std::to_string(lun) + "s0";
        const int fd = os::Open(node, O_RDWR | O_NDELAY | O_EXCL);
        if (fd < 0) return false;
        os::Close(fd);
        return true;
    }
    Status Download(const std::string& content, std::uint32_t mode = 0) {
        WriteFile(kFile, content);
        standin::ClearRequestLog(array_.dir);
        return T7_DownloadSoftware(module_.c_str(), kFile, mode, Progress::Record);
    }

    ListedArray array_;
    std::string module_;
};

TEST_F(FirmwareTest, SRecordFilesReachBothControllersOrLeaveTheOldFirmware) {
    const auto good = standin::MakeFirmwareImage(kNew, Body(300));
    SrecOptions lf;
    lf.eol = "\n";
    SrecOptions blank;
    blank.blankLines = true;
    std::string badSum = Srec(good);
    badSum[badSum.find("\r\nS2") + 2 + 40] ^= 1;  // a data digit of the second record
    std::string nonHex = Srec(good);
    nonHex[nonHex.find("\r\nS2") + 2 + 20] = 'G';
    const std::string full = Srec(good);
    const std::string truncated = full.substr(0, full.size() / 2);
    std::string longLine = Srec(good);
    longLine.insert(longLine.find("\r\n"), std::string(3000, '0'));
    // A record of count 3 whose checksum holds if its last address byte is read as the checksum.
    const std::string shortCount = "S20300007E\r\n" + Srec(good);
    std::string glued = Srec(good);
    glued.erase(glued.find("\r\n", glued.find("\r\n") + 2), 2);  // record 3 after record 2
    std::string trailing = Srec(good);
    trailing.insert(trailing.find("\r\n", trailing.find("\r\n") + 2), " ");  // on record 2
    struct Case {
        const char* name;
        std::string text;
        Status expected;
        std::array<std::uint8_t, 4> version;
    };
    const Case cases[] = {
        {"CR LF", Srec(good), kOk, kNew},
        {"LF only", Srec(good, lf), kOk, kNew},
        {"blank lines", Srec(good, blank), kOk, kNew},
        {"checksum error", badSum, kFirmwareFileError, kOld},
        {"a character that is no hexadecimal digit", nonHex, kFirmwareFileError, kOld},
        {"file cut inside a record", truncated, kFirmwareFileError, kOld},
        {"a line longer than a chunk", longLine, kFirmwareFileError, kOld},
        {"a record count below 4", shortCount, kFirmwareFileError, kOld},
        {"a record glued after another on its line", glued, kFirmwareFileError, kOld},
        {"a blank after a record on its line", trailing, kFirmwareFileError, kOld},
        // Lower-case digits on the first line make the file a binary image, which the controller
        // does not take.
        {"lower-case first line", [&] {
             std::string text = Srec(good);
             for (std::size_t i = 2; text[i] != '\r'; ++i)
                 text[i] = static_cast<char>(std::tolower(text[i]));
             return text;
         }(),
         kDeviceFailure, kOld},
        {"image checksum wrong", Srec([&] {
             auto bad = good;
             bad.back() ^= 0x55;
             return bad;
         }()),
         kDeviceFailure, kOld},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Change([](standin::ArrayModel& m) {
            for (auto& ctl : m.controllers) ctl.firmware = {3, 1, 2, 5};
        });
        EXPECT_EQ(Download(c.text), c.expected);
        EXPECT_EQ(Version(0), c.version);
        EXPECT_EQ(Version(1), c.version);
        for (const auto& ctl : Model(array_.dir).controllers) EXPECT_TRUE(ctl.staging.empty());
    }
}

TEST_F(FirmwareTest, RunsFollowRecordAddressesAndChunksWithoutEmptyWrites) {
    // 25 records of 32 bytes with CR LF fill a 1950-character chunk exactly; the S8 record then
    // starts the next chunk.
    const auto exact = standin::MakeFirmwareImage(kNew, Body(25 * 32 - 16));
    ASSERT_EQ(Srec(exact).size(), 1950u + 14u);
    ASSERT_EQ(DownloadSoftwareToController(module_.c_str(), 0, 0, "/tmp/missing", nullptr),
              kDeviceFailure);
    WriteFile(kFile, Srec(exact));
    standin::ClearRequestLog(array_.dir);
    ASSERT_EQ(DownloadSoftwareToController(module_.c_str(), 0, 0, kFile, nullptr), kOk);
    EXPECT_EQ(WriteBuffers(), (std::vector<std::string>{"a 0 800", "a 0 0"}));

    // A zero stretch left out of the text: two runs, each at its own address; a record cut by
    // the chunk end is read again from its start.
    SrecOptions gaps;
    gaps.skipZeroRecords = true;
    gaps.eol = "\n";
    const auto gapped = standin::MakeFirmwareImage(kNew, Body(2000, 304, 400));
    WriteFile(kFile, Srec(gapped, gaps));
    standin::ClearRequestLog(array_.dir);
    ASSERT_EQ(DownloadSoftwareToController(module_.c_str(), 1, 0, kFile, nullptr), kOk);
    EXPECT_EQ(WriteBuffers(), (std::vector<std::string>{"b 0 320", "b 416 480", "b 896 800",
                                                        "b 1696 320", "b 0 0"}));
    EXPECT_EQ(Version(1), kNew);
    EXPECT_EQ(Version(0), kNew);
    // The LUNs each download secured, A's and then B's, are given back whole: not only their
    // lines of the lock table but their exclusive opens.
    for (int lun = 0; lun < 3; ++lun) EXPECT_TRUE(LunFree(lun)) << "LUN " << lun;
}

TEST_F(FirmwareTest, ARecordWhoseLineEndPassesTheChunkEndIsReadAgainInTheNext) {
    // A first record of 33 bytes, then records of 32 (78 characters with CR LF): the 25th record
    // ends on the chunk's last character and its line end lies in the next chunk.
    const auto image = standin::MakeFirmwareImage(kNew, Body(1000));
    const std::string text = SrecFirstRecordOf(image, 33);
    ASSERT_EQ(text.substr(1874, 2), "S2");
    ASSERT_EQ(text.substr(1950, 4), "\r\nS2");
    WriteFile(kFile, text);
    standin::ClearRequestLog(array_.dir);
    ASSERT_EQ(DownloadSoftwareToController(module_.c_str(), 0, 0, kFile, nullptr), kOk);
    const auto writes = WriteBuffers();
    ASSERT_GE(writes.size(), 3u);
    EXPECT_EQ(writes[0], "a 0 769");  // 24 records; the 25th starts the next chunk
    EXPECT_EQ(writes[1].substr(0, 6), "a 769 ");
    EXPECT_EQ(Version(0), kNew);

    // A record glued after the 25th on its line is no record, as anywhere else in the file.
    Change([](standin::ArrayModel& m) { m.controllers[0].firmware = kOld; });
    std::string glued = text;
    glued.erase(1950, 2);
    WriteFile(kFile, glued);
    EXPECT_EQ(DownloadSoftwareToController(module_.c_str(), 0, 0, kFile, nullptr),
              kFirmwareFileError);
    EXPECT_EQ(Version(0), kOld);
}

TEST_F(FirmwareTest, BinaryImagesGoInPiecesWithProgressOverBothControllers) {
    const auto image = standin::MakeFirmwareImage(kNew, Body(9000));
    ASSERT_EQ(Download(Text(image)), kOk);
    // Both controllers active: B is loaded first.
    EXPECT_EQ(WriteBuffers(), (std::vector<std::string>{"b 0 4080", "b 4080 4080", "b 8160 856",
                                                        "b 0 0", "a 0 4080", "a 4080 4080",
                                                        "a 8160 856", "a 0 0"}));
    EXPECT_EQ(Progress::Calls(), (std::vector<std::pair<int, int>>{
                                     {22, 1}, {45, 1}, {50, 1}, {72, 0}, {95, 0}, {100, 0}}));
    EXPECT_EQ(Version(0), kNew);
    EXPECT_EQ(Version(1), kNew);
    const auto m = Model(array_.dir);
    EXPECT_FALSE(m.controllers[0].forceQuiescence);
    EXPECT_EQ(SleepsOf(::getpid()), 6);  // 10 s waits over resets of 30 s
}

TEST_F(FirmwareTest, RefusalsAndSilentControllersEndTheDownload) {
    const auto image = Text(standin::MakeFirmwareImage(kNew, Body(100)));
    struct Case {
        const char* name;
        std::string fault;
        int resetSeconds;
        Status expected;
        int waits;  // 10 s waits for the controller
    };
    // The timed rows lie on both sides of the 25 waits of 10 seconds (250 s) on the host's clock.
    const Case cases[] = {
        {"refused 87/08", "check opcode=0x3b key=5 asc=0x87 ascq=0x08", 30, kFirmwareImageRefused,
         0},
        {"refused 87/00", "check opcode=0x3b key=5 asc=0x87 ascq=0x00", 30,
         kFirmwareImageRefused87, 0},
        {"other failure", "check opcode=0x3b key=4 asc=0x44 ascq=0", 30, kDeviceFailure, 0},
        {"controller back near the last wait", "", 240, kOk, 48},
        // Last: the registry rebuilt while the controller stays silent no longer holds it.
        {"controller silent beyond the waits", "", 300, kNoAnswerAfterDownload, 25},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Change([&](standin::ArrayModel& m) {
            m.faults.clear();
            for (auto& ctl : m.controllers) {
                ctl.firmware = kOld;
                ctl.resetUntil = 0;
                ctl.resetSeconds = c.resetSeconds;
            }
        });
        if (!c.fault.empty()) ArmFault(array_.dir, c.fault);
        const int sleeps = SleepsOf(::getpid());
        EXPECT_EQ(Download(image), c.expected);
        const int waited = SleepsOf(::getpid()) - sleeps;
        EXPECT_EQ(waited, c.waits);
        EXPECT_EQ(Version(0), c.expected == kOk ? kNew : kOld);
    }
}

TEST_F(FirmwareTest, OnlineDownloadSwapsRolesAndRestoresTheDistribution) {
    const auto image = standin::MakeFirmwareImage(kNew, Body(3000));
    ASSERT_EQ(Download(Srec(image), kDownloadOnline), kOk);
    const auto m = Model(array_.dir);
    EXPECT_EQ(m.controllers[0].firmware, kNew);
    EXPECT_EQ(m.controllers[1].firmware, kNew);
    EXPECT_EQ(m.luns[0].owner, 0);
    EXPECT_EQ(m.luns[1].owner, 1);
    EXPECT_EQ(m.luns[2].owner, 1);
    // The pair's moves (MODE SELECT of page 0x2C, the 114-byte one) among the image's WRITE
    // BUFFERs, a run of one kind to one controller counted once: both controllers active, B is
    // made passive before its first WRITE BUFFER, then A before its own, and the distribution is
    // restored through A.
    std::vector<std::string> steps;
    for (const auto& r : standin::ReadRequestLog(array_.dir)) {
        std::string step;
        if (r.Opcode() == 0x55 && r.length == kPexaPageLength) step = "select ";
        if (r.Opcode() == 0x3B && (r.cdb[1] & 7) == 5) step = "write ";
        if (step.empty()) continue;
        step += static_cast<char>('a' + r.controller);
        if (steps.empty() || steps.back() != step) steps.push_back(step);
    }
    EXPECT_EQ(steps, (std::vector<std::string>{"select a", "write b", "select b", "write a",
                                               "select a"}));
    // B first (0-50), then A (50-100), never going back.
    ASSERT_FALSE(Progress::Calls().empty());
    EXPECT_EQ(Progress::Calls().front().second, 1);
    EXPECT_EQ(Progress::Calls().back().second, 0);
    EXPECT_GT(Progress::Calls().back().first, 50);
    for (std::size_t i = 1; i < Progress::Calls().size(); ++i)
        EXPECT_LE(Progress::Calls()[i - 1].first, Progress::Calls()[i].first);
}

TEST_F(FirmwareTest, ModuleWithOneControllerIsLoadedWholeAndAnEmptyFileIsRefused) {
    Change([](standin::ArrayModel& m) {
        m.controllers[1].failed = true;
        for (auto& lun : m.luns) lun.owner = 0;
    });
    const auto image = standin::MakeFirmwareImage(kNew, Body(5000));
    ASSERT_EQ(Download(Text(image), kDownloadUnsecured), kOk);
    EXPECT_EQ(WriteBuffers(), (std::vector<std::string>{"a 0 4080", "a 4080 936", "a 0 0"}));
    EXPECT_EQ(Progress::Calls(), (std::vector<std::pair<int, int>>{{81, 0}, {100, 0}}));
    EXPECT_EQ(Version(0), kNew);

    // An empty file stages nothing: the controller refuses the closing command, and the array
    // is left as it was (no reset, the firmware of the last download).
    Change([](standin::ArrayModel& m) { m.controllers[0].resetUntil = 0; });
    // (The array's first line counts the commands.)
    const auto state = [&] {
        const std::string text = standin::FormatArrayModel(Model(array_.dir));
        return text.substr(text.find('\n'));
    };
    const std::string before = state();
    EXPECT_EQ(Download("", kDownloadUnsecured), kDeviceFailure);
    EXPECT_EQ(WriteBuffers(), (std::vector<std::string>{"a 0 0"}));
    EXPECT_EQ(state(), before);
    // The refusal reaches the notification script as an event with its sense data.
    std::vector<std::string> events;
    const auto eventsPosted = [&](std::size_t n) {
        return testsupport::WaitUntil(
            [&] { return (events = standin::ReadEventLines(root_)).size() >= n; });
    };
    ASSERT_TRUE(eventsPosted(1));
    EXPECT_NE(events.back().find("~30~2600~"), std::string::npos) << events.back();

    // S-record text that fails after its first chunk: the failure closes the transfer, and the
    // clean-up's closing command, finding nothing staged, is refused and reported as an event.
    std::string text = Srec(standin::MakeFirmwareImage(kOld, Body(5000)));
    text[60 * 78 + 40] ^= 1;  // a data digit of the 61st record, in the third chunk of 25
    EXPECT_EQ(Download(text, kDownloadUnsecured), kFirmwareFileError);
    const auto sent = WriteBuffers();
    ASSERT_GE(sent.size(), 3u);
    EXPECT_NE(sent.front(), "a 0 0");
    EXPECT_EQ(std::vector<std::string>(sent.end() - 2, sent.end()),
              (std::vector<std::string>{"a 0 0", "a 0 0"}));
    EXPECT_EQ(Version(0), kNew);
    ASSERT_TRUE(eventsPosted(2));
    EXPECT_EQ(events.size(), 2u);
    EXPECT_NE(events.back().find("~30~2600~"), std::string::npos) << events.back();
}

}  // namespace
