// The emulated array's replies decoded by the standard SCSI tools (sg3-utils' sg_inq, sg_vpd and
// sg_ses, and sdparm for mode data, which sg_modes cannot read from a file): each reply must
// decode without a complaint about its header or lengths, and what the tools print must be what
// the model holds.
#include "platform/os.h"
#include "standin/emu/array_pages.h"
#include "standin/emu/description.h"
#include "tests/support/array_support.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <regex>
#include <sstream>

namespace {

using Bytes = std::vector<std::uint8_t>;
using testsupport::RawResult;

// The default array with every optional page of controller A: the second serial number (0xC4),
// a capability page (0xC6) of two words and a Fibre Channel interface with its second page (0xC7).
std::string EveryPageArray() {
    std::string text = standin::DefaultArrayDescription();
    text.replace(0, text.find('\n'),
                 "controller a serial2=SECOND versions=.FC:01.02.03.04,FCSI:05.06.07.00");
    const std::string capabilityA = "capability a words=0x81100200\n";
    text.replace(text.find(capabilityA), capabilityA.size(),
                 "capability a options=0x03000021 words=0x81100200,0x02000000\n");
    return text +
           "interface a fc variant=200-M5-SN-I wwn=200000a0b8112233 alpa=0xe8 port=0x0110e8\n";
}

// How a reply is decoded and what of the decoding is compared with the model.
enum class Decode {
    Standard,   // sg_inq: vendor, product and revision
    PageList,   // sg_vpd: the VPD page codes listed
    Serial,     // sg_vpd: the unit serial number
    VpdBytes,   // sg_vpd -HH: the page as the tool takes it (its length read from the header)
    Mode,       // sdparm -a: the mode pages the walk through the reply finds
    Diagnostic, // sg_ses: the diagnostic pages listed
    Enclosure   // sg_ses: an enclosure services page, decoded with the configuration before it
};

struct Command {
    const char* name;
    Bytes cdb;
    Decode decode;
};

Bytes Inquiry(int evpd, int page) {
    return {0x12, static_cast<std::uint8_t>(evpd), static_cast<std::uint8_t>(page), 0, 255, 0};
}
Bytes ModeSense(int page) {
    return {0x5A, 0x08, static_cast<std::uint8_t>(page), 0, 0, 0, 0, 0x10, 0x00, 0};
}

// Where a tool is installed; empty when it is not on the PATH.
std::string Which(const std::string& tool) {
    const char* path = std::getenv("PATH");
    std::istringstream dirs(path ? path : "/usr/bin:/bin");
    std::string dir;
    while (std::getline(dirs, dir, ':'))
        if (!dir.empty() && ::access((dir + "/" + tool).c_str(), X_OK) == 0)
            return dir + "/" + tool;
    return "";
}

// The lines of a tool's standard error that are not a known remark of its verbose mode: a page it
// has no decoder for, a guess of what the file holds, a page shorter than its newest form, or
// an optional enclosure page the array does not offer.
std::string Complaints(const std::string& err) {
    static const char* const kRemarks[] = {
        "Guessing from --inhex", "mode page may be transport or vendor specific",
        "try '--transport=TN'", "skipping rest as field position exceeds mode page length",
        // sg_ses --all also looks for SES pages the array does not offer
        "Element Descriptor (SES) dpage not found", "Element Descriptor page not available",
        "Additional Element Status (SES-2) dpage not found",
        "Additional Element Status page not available"};
    std::istringstream lines(err);
    std::string line, complaints;
    while (std::getline(lines, line)) {
        const bool remark = std::any_of(std::begin(kRemarks), std::end(kRemarks),
                                        [&](const char* r) { return line.find(r) != line.npos; });
        if (!remark && !line.empty()) complaints += line + "\n";
    }
    return complaints;
}

// Every "[0xNN]" page code a text names, in order.
std::vector<int> CodesNamed(const std::string& text) {
    static const std::regex code(R"(\[0x([0-9a-fA-F]+)\])");
    std::vector<int> codes;
    for (std::sregex_iterator it(text.begin(), text.end(), code), end; it != end; ++it)
        codes.push_back(std::stoi((*it)[1].str(), nullptr, 16));
    return codes;
}

// The hexadecimal bytes of `sg_vpd -HH` output, one run of pairs per line.
Bytes HexBytes(const std::string& text) {
    Bytes bytes;
    std::istringstream words(text);
    std::string word;
    while (words >> word)
        if (word.size() == 2 && std::isxdigit(word[0]) && std::isxdigit(word[1]))
            bytes.push_back(static_cast<std::uint8_t>(std::stoi(word, nullptr, 16)));
    return bytes;
}

// The value a tool prints after `label` on a line, without the field's padding.
std::string Printed(const std::string& out, const std::string& label) {
    const size_t at = out.find(label);
    if (at == std::string::npos) return "(not printed)";
    std::string value = out.substr(at + label.size(), out.find('\n', at) - at - label.size());
    value.erase(0, value.find_first_not_of(' '));
    value.erase(value.find_last_not_of(' ') + 1);
    return value;
}

class StandardToolDecodeTest : public testsupport::ArrayHostTest {
protected:
    // Runs a tool on a reply written as a hex file; fails the test when the tool is missing.
    testsupport::ProgramResult RunDecoder(const std::string& tool,
                                          std::vector<std::string> args, const Bytes& reply) {
        const std::string path = Which(tool);
        if (path.empty()) {
            ADD_FAILURE() << tool << " is not installed: scripts/setup.sh installs sg3-utils and "
                                     "sdparm, which these tests need";
            return {};
        }
        const std::string file = root_ + "/reply.hex";
        std::ofstream out(file);
        for (size_t i = 0; i < reply.size(); ++i) {
            char hex[4];
            std::snprintf(hex, sizeof hex, "%02x", reply[i]);
            out << hex << ((i % 16 == 15 || i + 1 == reply.size()) ? "\n" : " ");
        }
        out.close();
        args.push_back("--inhex=" + file);
        return testsupport::RunProgramAt(path, args);
    }

    // Decodes every reply of controller A of an array attached at c1t<target>, whose page
    // list holds `vpdPages`.
    void ExpectDecoded(const std::string& arrayDir, int target, const Bytes& vpdPages) {
        const standin::ArrayModel m = Model(arrayDir);
        const standin::ControllerModel& a = m.controllers[0];
        const int fd = os::Open("/dev/rdsk/c1t" + std::to_string(target) + "d0s0",
                                O_RDWR | O_NDELAY);
        ASSERT_GE(fd, 0);

        const RawResult list = testsupport::SendRaw(fd, Inquiry(1, 0x00), 255);
        ASSERT_EQ(list.rc, 0);
        ASSERT_EQ(Bytes(list.data.begin() + 4, list.data.end()), vpdPages);
        std::vector<Command> commands = {
            {"standard INQUIRY", Inquiry(0, 0), Decode::Standard},
            {"VPD page list", Inquiry(1, 0x00), Decode::PageList},
            {"VPD serial number", Inquiry(1, 0x80), Decode::Serial},
            {"RECEIVE DIAGNOSTIC RESULTS page list", {0x1C, 0x01, 0x00, 0x10, 0x00, 0},
             Decode::Diagnostic},
            {"MODE SENSE all pages", ModeSense(0x3F), Decode::Mode},
            {"RECEIVE DIAGNOSTIC RESULTS configuration", {0x1C, 0x01, 0x01, 0x20, 0x00, 0},
             Decode::Enclosure},
            {"RECEIVE DIAGNOSTIC RESULTS enclosure status", {0x1C, 0x01, 0x02, 0x20, 0x00, 0},
             Decode::Enclosure},
            {"RECEIVE DIAGNOSTIC RESULTS tray map", {0x1C, 0x01, 0xA0, 0x20, 0x00, 0},
             Decode::Enclosure}};
        const RawResult configuration =
            testsupport::SendRaw(fd, {0x1C, 0x01, 0x01, 0x20, 0x00, 0}, 8192);
        ASSERT_EQ(configuration.rc, 0);
        for (size_t i = 6; i < list.data.size(); ++i)
            commands.push_back({"VPD vendor page", Inquiry(1, list.data[i]), Decode::VpdBytes});
        for (std::uint8_t page : standin::kModePages)
            commands.push_back({"MODE SENSE one page", ModeSense(page), Decode::Mode});

        for (const Command& c : commands) {
            SCOPED_TRACE(std::string(c.name) + " " + std::to_string(c.cdb[2]));
            const RawResult r = testsupport::SendRaw(fd, c.cdb, 4096);
            ASSERT_EQ(r.rc, 0);
            const Bytes& d = r.data;
            testsupport::ProgramResult t;
            switch (c.decode) {
                case Decode::Standard:
                    t = RunDecoder("sg_inq", {"-v", "--page=sinq"}, d);
                    EXPECT_EQ(Printed(t.out, "Vendor identification:"), a.vendor) << t.out;
                    EXPECT_EQ(Printed(t.out, "Product identification:"), a.product) << t.out;
                    EXPECT_EQ(Printed(t.out, "Product revision level:"), a.revision) << t.out;
                    EXPECT_EQ(t.out.find("only fetched"), std::string::npos) << t.out;
                    break;
                case Decode::PageList: {
                    t = RunDecoder("sg_vpd", {"-v", "-l"}, d);
                    std::vector<int> listed;
                    static const std::regex entry(R"(\n  0x([0-9a-f]{2}))");
                    for (std::sregex_iterator it(t.out.begin(), t.out.end(), entry), end;
                         it != end; ++it)
                        listed.push_back(std::stoi((*it)[1].str(), nullptr, 16));
                    EXPECT_EQ(listed, std::vector<int>(d.begin() + 4, d.end())) << t.out;
                    break;
                }
                case Decode::Serial:
                    t = RunDecoder("sg_vpd", {"-v"}, d);
                    EXPECT_EQ(Printed(t.out, "Unit serial number:"), a.serial) << t.out;
                    break;
                case Decode::VpdBytes:
                    t = RunDecoder("sg_vpd", {"-v", "-HH"}, d);
                    EXPECT_EQ(HexBytes(t.out), d) << t.out;
                    break;
                case Decode::Mode: {
                    t = RunDecoder("sdparm", {"-v", "-a"}, d);
                    // The walk from page to page by their length bytes finds the pages asked.
                    std::vector<int> named = CodesNamed(t.out + t.err), asked{c.cdb[2]};
                    if (c.cdb[2] == standin::kAllModePages)
                        asked.assign(std::begin(standin::kModePages),
                                     std::end(standin::kModePages));
                    std::sort(named.begin(), named.end());
                    named.erase(std::unique(named.begin(), named.end()), named.end());
                    EXPECT_EQ(named, asked) << t.out << t.err;
                    if (c.cdb[2] == 0x08) {
                        EXPECT_NE(t.out.find("WCE           " +
                                             std::to_string(m.luns[0].writeCache)),
                                  std::string::npos) << t.out;
                        EXPECT_NE(t.out.find("RCD           " +
                                             std::to_string(!m.luns[0].readAhead)),
                                  std::string::npos) << t.out;
                    }
                    break;
                }
                case Decode::Enclosure: {
                    // The status page decodes only with the configuration page before it.
                    Bytes both = configuration.data;
                    if (c.cdb[2] == 0x01) {
                        t = RunDecoder("sg_ses", {"-v", "--page=1", "--status"}, d);
                        EXPECT_NE(t.out.find("vendor: " + a.vendor), std::string::npos) << t.out;
                    } else if (c.cdb[2] == 0x02) {
                        both.insert(both.end(), d.begin(), d.end());
                        t = RunDecoder("sg_ses", {"-v", "--status", "--all"}, both);
                        // Every element of the page, the overall ones too, is decoded.
                        std::size_t elements = 0;
                        for (size_t at = t.out.find("Element type:"); at != std::string::npos;
                             at = t.out.find("Element type:", at + 1))
                            ++elements;
                        EXPECT_EQ(elements, (d[2] << 8 | d[3]) / 4u - 1) << t.out;
                    } else {
                        t = RunDecoder("sg_ses", {"-v", "--page=0xa0", "--status", "-HH"}, d);
                        // Its dump lines begin with the offset.
                        std::istringstream lines(t.out);
                        std::string line, dump;
                        while (std::getline(lines, line))
                            if (line.starts_with(" "))
                                dump += line.substr(line.find_first_of(' ', 1)) + "\n";
                        EXPECT_EQ(HexBytes(dump), d) << t.out;
                    }
                    break;
                }
                case Decode::Diagnostic: {
                    t = RunDecoder("sg_ses", {"-v", "--status"}, d);
                    EXPECT_EQ(CodesNamed(t.out), std::vector<int>(d.begin() + 4, d.end()))
                        << t.out;
                    break;
                }
            }
            EXPECT_EQ(t.exitStatus, 0) << t.out << t.err;
            EXPECT_EQ(Complaints(t.err), "") << t.out;
        }
        ::close(fd);
    }
};

TEST_F(StandardToolDecodeTest, RepliesOfTheDefaultArrayAndOfOneWithEveryPageDecode) {
    {
        SCOPED_TRACE("default array");
        const std::string dir = MakeArray("plain");
        Attach(dir, 0, 1, 5);
        ExpectDecoded(dir, 5, {0x00, 0x80, 0xC0, 0xC1, 0xC2, 0xC3, 0xC5, 0xC6});
    }
    SCOPED_TRACE("every optional page");
    const std::string dir = MakeArray("full", EveryPageArray());
    Attach(dir, 0, 1, 6);
    ExpectDecoded(dir, 6, {0x00, 0x80, 0xC0, 0xC1, 0xC2, 0xC3, 0xC4, 0xC5, 0xC6, 0xC7});
}

// The elements of an enclosure status page as sg_ses prints them: "type: status", with the
// element's FAIL bit where its type has one.
std::vector<std::string> PrintedElements(const std::string& out) {
    std::vector<std::string> elements;
    std::istringstream lines(out);
    std::string line, type;
    bool inElement = false;
    while (std::getline(lines, line)) {
        if (const auto at = line.find("Element type: "); at != std::string::npos) {
            type = line.substr(at + 14, line.find(',', at) - at - 14);
        } else if (line.find("descriptor:") != std::string::npos) {
            inElement = line.find("Overall") == std::string::npos;
        } else if (inElement && line.find("status: ") != std::string::npos) {
            elements.push_back(type + ": " + line.substr(line.find("status: ") + 8));
        } else if (inElement && line.find("Fail=") != std::string::npos) {
            elements.back() += ", Fail=" + line.substr(line.find("Fail=") + 5, 1);
        }
    }
    return elements;
}

// sg_ses reads the enclosure status page as a monitor would: its summary bits tell that some
// element is critical, noncritical or unrecoverable, and an element that has failed (critical or
// unrecoverable) has its FAIL bit set where its type has one.
TEST_F(StandardToolDecodeTest, TheStatusPageSummaryAndFailBitsShowTheFailedElements) {
    struct Case {
        const char* name;
        std::string description;
        const char* summary;
        std::vector<std::string> elements;
    };
    const Case cases[] = {
        {"all well",
         "controller a; controller b; drive 1:0; component fan; component power; "
         "component battery controller=a; component temperature; lun 0",
         "INVOP=0, INFO=0, NON-CRIT=0, CRIT=0, UNRECOV=0",
         {"Power supply: OK, Fail=0", "Cooling: OK, Fail=0", "Temperature sensor: OK, Fail=0",
          "Nonvolatile cache: OK, Fail=0", "Device slot: OK",
          "Enclosure services controller electronics: OK, Fail=0"}},
        {"failures",
         "controller a; controller b; drive 1:0; drive 2:0 state=failed; "
         "component fan status=1; component fan; component power ses=4; "
         "component battery controller=a status=2; component temperature status=2; "
         "component esm status=2; lun 0",
         "INVOP=0, INFO=0, NON-CRIT=1, CRIT=1, UNRECOV=1",
         {"Power supply: Unrecoverable, Fail=1", "Cooling: Critical, Fail=1",
          "Cooling: OK, Fail=0", "Temperature sensor: Critical, Fail=1",
          "Nonvolatile cache: Noncritical, Fail=0", "Device slot: OK", "Device slot: Critical",
          "Enclosure services controller electronics: Critical, Fail=1"}},
    };
    int target = 5;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string dir = MakeArray(std::string("ses").append(std::to_string(target)),
                                          c.description);
        Attach(dir, 0, 1, target);
        const int fd =
            os::Open("/dev/rdsk/c1t" + std::to_string(target++) + "d0s0", O_RDWR | O_NDELAY);
        ASSERT_GE(fd, 0);
        // The status page decodes with the configuration page before it.
        Bytes pages = testsupport::SendRaw(fd, {0x1C, 0x01, 0x01, 0x20, 0x00, 0}, 8192).data;
        const Bytes status = testsupport::SendRaw(fd, {0x1C, 0x01, 0x02, 0x20, 0x00, 0}, 8192).data;
        ::close(fd);
        pages.insert(pages.end(), status.begin(), status.end());
        const auto t = RunDecoder("sg_ses", {"--page=2", "--status"}, pages);
        ASSERT_EQ(t.exitStatus, 0) << t.out << t.err;
        EXPECT_NE(t.out.find(c.summary), std::string::npos) << t.out;
        EXPECT_EQ(PrintedElements(t.out), c.elements) << t.out;
    }
}

}  // namespace
