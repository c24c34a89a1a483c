// The maintenance operations of the library run on a stand-in host: "reset ROOT MODULE" and
// "quiesce ROOT MODULE.a|b [on|off]".
#include "corelib/modelswitch.h"
#include "corelib/pair/quiesce.h"
#include "standin/tool/commands.h"

#include <cstdio>
#include <string>

namespace standin_tool {

int Reset(const Words& words) {
    CommandLine line(words, {});
    line.Expect({"ROOT", "MODULE"});
    RequireHost(line.Operands()[0]);
    const std::string& module = line.Operands()[1];
    OpenHost(line.Operands()[0]);
    const Status st = RaidSwitch[NameToType(module.c_str())].resetToBaseConfig(module.c_str());
    if (st != kOk)
        return Fail("the reset of " + module + " failed with status " + std::to_string(st));
    std::printf("Module %s is reset to its base configuration: no LUN and no drive group\n",
                module.c_str());
    return 0;
}

int Quiesce(const Words& words) {
    CommandLine line(words, {});
    line.Expect({"ROOT", "MODULE.a|b"}, true);
    if (line.Operands().size() > 3)
        throw UsageError("quiesce: unexpected word \"" + line.Operands()[3] + "\"");
    RequireHost(line.Operands()[0]);
    const std::string& name = line.Operands()[1];
    const std::size_t dot = name.rfind('.');
    if (dot == std::string::npos || dot + 2 != name.size() ||
        (name[dot + 1] != 'a' && name[dot + 1] != 'b'))
        return Fail("name a controller as MODULE.a or MODULE.b, such as m1.a");
    std::string setting;
    if (line.Operands().size() > 2) {
        setting = line.Operands()[2];
        if (setting != "on" && setting != "off")
            throw UsageError("quiesce: expected on or off, not \"" + setting + "\"");
    }
    OpenHost(line.Operands()[0]);
    if (!setting.empty()) {
        if (Status st = ForceQuiescence(name.c_str(), setting == "on" ? 1 : 0); st != kOk)
            return Fail("force quiescence of " + name + " failed with status " +
                        std::to_string(st));
    }
    std::uint32_t enabled = 0;
    if (Status st = ForceQuiescenceEnabled(name.c_str(), &enabled); st != kOk)
        return Fail("the force-quiescence option of " + name + " could not be read: status " +
                    std::to_string(st));
    std::printf("Force quiescence of %s: %s\n", name.c_str(), enabled ? "on" : "off");
    return 0;
}

}  // namespace standin_tool
