// Firmware downloaded with the stand-in tool on one host, as separate processes, and the new
// version seen from a second host sharing the array.
#include "tests/support/array_support.h"

#include <string>
#include <vector>

namespace {

class DownloadHostsTest : public testsupport::ArrayHostTest {
protected:
    std::string Firmware(const std::string& host, const std::string& controller) {
        auto record = testsupport::RunBuiltProgram("standin", {"controller", host, controller}, "");
        EXPECT_EQ(record.exitStatus, 0) << record.err;
        const auto at = record.out.find("firmware ");
        return at == std::string::npos ? "" : record.out.substr(at + 9, 11);
    }
};

TEST_F(DownloadHostsTest, DownloadOnOneHostShowsTheNewVersionOnTheOther) {
    const std::string dir = MakeArray(
        "shared", "controller a; controller b; drives 1-2:0-1; group 1 raid=1 drives=1:0,2:0; "
                  "lun 0 group=1 owner=a; lun 1 group=1 owner=b");
    const std::string second = ShareWithSecondHost(dir);
    const std::string module = ModuleNameOn(root_), other = ModuleNameOn(second);
    ASSERT_FALSE(module.empty());

    struct Case {
        const char* name;
        std::vector<std::string> make;  // standin firmware arguments after ROOT FILE
        std::vector<std::string> options;
        int exitStatus;
        const char* version;
    };
    const Case cases[] = {
        {"binary, offline", {"3.2.0.7"}, {}, 0, "03.02.00.07"},
        {"S-record text, online", {"3.3.0.1", "--srec", "--bytes", "5000"}, {"--online"}, 0,
         "03.03.00.01"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> make{"firmware", root_, "/tmp/fw"};
        make.insert(make.end(), c.make.begin(), c.make.end());
        auto made = testsupport::RunBuiltProgram("standin", make, "");
        ASSERT_EQ(made.exitStatus, 0) << made.err;
        std::vector<std::string> download{"download", root_, module, "/tmp/fw"};
        download.insert(download.end(), c.options.begin(), c.options.end());
        auto run = testsupport::RunBuiltProgram("standin", download, "");
        EXPECT_EQ(run.exitStatus, c.exitStatus) << run.out << run.err;
        EXPECT_NE(run.out.find("controller A ["), std::string::npos) << run.out;
        EXPECT_EQ(Firmware(second, other + ".a"), c.version);
        EXPECT_EQ(Firmware(second, other + ".b"), c.version);
    }
    // Both controllers remain as they were paired: the LUNs keep their owners.
    const standin::ArrayModel m = Model(dir);
    EXPECT_EQ(m.luns[0].owner, 0);
    EXPECT_EQ(m.luns[1].owner, 1);

    // A file that is not a firmware image for the controllers leaves the version.
    WriteFile("/tmp/junk", "not firmware at all\n");
    auto junk = testsupport::RunBuiltProgram("standin", {"download", root_, module, "/tmp/junk"},
                                             "");
    EXPECT_EQ(junk.exitStatus, 1);
    EXPECT_EQ(Firmware(second, other + ".a"), "03.03.00.01");
}

}  // namespace
