// The two modules the discovery tests find on a host, both in the platform layer's own scan and in
// the discovery run as a separate process.
#pragma once

#include "tests/support/array_support.h"

#include <string>

namespace testsupport {

class TwoModulesHostTest : public ArrayHostTest {
protected:
    // ONE: LUNs 0 and 2 on controller A, LUN 1 on B. TWO: LUN 0 on A, LUNs 5 and 33 on B, which
    // has LUN 5 as its special LUN.
    static constexpr const char* kOne =
        "controller a id=ONEA serial=\"ONEA 1\"; controller b id=ONEB serial=\"ONEB 2\"\n"
        "lun 0 owner=a; lun 1 owner=b; lun 2 owner=a";
    static constexpr const char* kTwo =
        "controller a id=TWOA; controller b id=TWOB special=5\n"
        "lun 0 owner=a; lun 5 owner=b; lun 33 owner=b";

    // Array "one" with controller A at c1t5 and B at c2t5 of this host; returns its directory.
    std::string MakeModuleOne() {
        const std::string one = MakeArray("one", kOne);
        Attach(one, 0, 1, 5);
        Attach(one, 1, 2, 5);
        return one;
    }
    // Array "two" with controller A at c1t6 and B at c3t2 of this host.
    std::string MakeModuleTwo() {
        const std::string two = MakeArray("two", kTwo);
        Attach(two, 0, 1, 6);
        Attach(two, 1, 3, 2);
        return two;
    }
};

}  // namespace testsupport
