// The stand-in tool's view of the health-check texts: the two texts the library gives an
// asynchronous event notification, from the host's message catalog.
#include "corelib/health/texts.h"
#include "standin/tool/commands.h"

#include <algorithm>
#include <cctype>
#include <cstdio>

namespace standin_tool {

int Aen(const Words& words) {
    CommandLine line(words, {});
    line.Expect({"ROOT", "ASCASCQ"}, true);
    const auto& operands = line.Operands();
    if (operands.size() > 4) throw UsageError("unexpected word \"" + operands[4] + "\"");
    // Checked before the library opens the host: ASC and ASCQ, two hexadecimal digits each.
    const std::string& event = operands[1];
    if (event.size() != 4 ||
        !std::all_of(event.begin(), event.end(), [](unsigned char c) { return std::isxdigit(c); }))
        throw UsageError("\"" + event + "\" is not four hexadecimal digits (ASC, then ASCQ)");
    RequireHost(operands[0]);
    OpenHost(operands[0]);
    const char* selector1 = operands.size() > 2 ? operands[2].c_str() : nullptr;
    const char* selector2 = operands.size() > 3 ? operands[3].c_str() : nullptr;
    char first[512] = {};
    char second[512] = {};
    if (MapAENtoString(selector1, operands[1].c_str(), selector2, first, sizeof first, second,
                       sizeof second) != kOk)
        return Fail("no texts for the event " + event);
    std::printf("Event %.2s/%.2s\n  %s\n  %s\n", operands[1].c_str(), operands[1].c_str() + 2,
                first, second);
    return 0;
}

}  // namespace standin_tool
