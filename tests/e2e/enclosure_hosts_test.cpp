// The enclosure of an array printed by the stand-in tool on two hosts sharing it, and the identify
// indicator of a drive slot switched from one host and seen from the other.
#include "tests/support/array_support.h"

#include <sstream>
#include <string>

namespace {

class EnclosureHostsTest : public testsupport::ArrayHostTest {};

TEST_F(EnclosureHostsTest, IdentifySwitchedOnOneHostShowsOnTheOther) {
    const std::string dir = MakeArray(
        "encl", "controller a id=ENCLA; controller b id=ENCLB; drives 1-2:0; drive 1:3; "
                "group 1 raid=1 drives=1:0,2:0; component fan; component power status=1; "
                "component battery controller=a; component battery controller=b; "
                "lun 0 group=1 owner=a; ses trays=7,2");
    // The second host sees controller B only.
    const std::string second = ShareWithSecondHost(dir, {3, 6, 4, 6}, {kUnseen, 0, 7, 2});
    const std::string first = ModuleNameOn(root_, "ENCLA"), other = ModuleNameOn(second, "ENCLA");

    auto shown = Tool({"enclosure", root_, first});
    ASSERT_EQ(shown.exitStatus, 0) << shown.err;
    for (const char* text :
         {"Enclosure 0: STANDIN  QRX-52-01        03050001, Controller Tray",
          "Enclosure 1: STANDIN  DRIVE TRAY       03050001, Drive Tray(s) 7",
          "Enclosure 2: STANDIN  DRIVE TRAY       03050001, Drive Tray(s) 2",
          "  power supply         critical\n  fan                  OK\n",
          "  drive slot 1:0       OK\n  drive slot 2:0       OK\n  ESM 1                OK\n",
          "  drive slot 1:3       OK\n  drive slot 2:3       not installed\n  ESM 2"})
        EXPECT_NE(shown.out.find(text), std::string::npos) << text << "\n" << shown.out;

    auto on = Tool({"identify", root_, first + "%1:5", "on"});
    EXPECT_EQ(on.exitStatus, 1) << on.out;  // no tray holds a slot for id 5
    on = Tool({"identify", root_, first + "%2:0", "on"});
    ASSERT_EQ(on.exitStatus, 0) << on.err;
    auto seen = Tool({"enclosure", second, other});
    ASSERT_EQ(seen.exitStatus, 0) << seen.err;
    EXPECT_NE(seen.out.find("drive slot 2:0       OK, identify on"), std::string::npos)
        << seen.out;
    auto off = Tool({"identify", second, other + "%2:0", "off"});
    ASSERT_EQ(off.exitStatus, 0) << off.err;
    EXPECT_TRUE(Model(dir).ses.identify.empty());

    EXPECT_EQ(Tool({"identify", root_, first + "%2:0", "blink"}).exitStatus, 2);
    EXPECT_EQ(Tool({"enclosure", root_}).exitStatus, 2);
}

}  // namespace
