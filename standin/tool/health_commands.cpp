// The health check of a module on a stand-in host, run as a front end runs it (through the
// model-family table): "health ROOT MODULE" prints each exception record with its code word,
// class and type, the sets it names and its texts.
#include "corelib/health/healthcheck.h"
#include "corelib/health/texts.h"
#include "corelib/info/drive.h"
#include "corelib/info/ses.h"
#include "corelib/modelswitch.h"
#include "standin/tool/commands.h"
#include "standin/tool/tool_checks.h"

#include <cstdio>
#include <string>
#include <vector>

namespace standin_tool {
namespace {

constexpr std::uint16_t kTextSize = 512;

// The set bits of `n` words as "0,2,5"; empty for none.
template <typename Word>
std::string SetBits(const Word* words, int n) {
    std::string out;
    constexpr int kBits = static_cast<int>(sizeof(Word)) * 8;
    for (int i = 0; i < n * kBits; ++i)
        if (words[i / kBits] & (Word{1} << (i % kBits)))
            out.append(out.empty() ? "" : ",").append(std::to_string(i));
    return out;
}

// "[1,0], [2,0]" for the drives of a set (channel first, then SCSI id); empty for none.
std::string DriveList(const std::uint16_t* set) {
    std::string text;
    return DriveGetLocationList(set, &text) == kOk ? text : std::string();
}

// The sets a record names, "; "-separated; the module's own bit is left to the heading.
std::string NamedSets(const HcrEntry& r) {
    const ComponentSets& s = r.sets;
    std::vector<std::string> parts;
    auto add = [&parts](const char* what, const std::string& value) {
        if (!value.empty()) parts.push_back(std::string(what) + " " + value);
    };
    std::string controllers;
    if (s.controllers & 1u) controllers = "A";
    if (s.controllers & 2u) controllers += controllers.empty() ? "B" : ",B";
    add("controllers", controllers);
    add("groups", SetBits(s.groups, 2));
    add("LUNs", SetBits(&s.luns, 1));
    add("drives", DriveList(s.drives));
    add("components", SetBits(s.components, 8));
    if (s.noTray || !SetBits(s.trays, 8).empty())
        parts.push_back(MapTraysToString(static_cast<std::uint16_t>(s.noTray), s.trays));
    std::string out;
    for (const auto& p : parts) out += (out.empty() ? "" : "; ") + p;
    return out.empty() ? "nothing else" : out;
}

}  // namespace

int Health(const Words& words) {
    CommandLine line(words, {});
    line.Expect({"ROOT", "MODULE"});
    const std::string module = ModuleOperand(line.Operands()[1]);
    RequireHost(line.Operands()[0]);
    OpenModule(line.Operands()[0], module);
    std::vector<HcrEntry> records(kHcrMaxRecords);
    std::uint16_t count = 0;
    if (Status st = CallFamilySlot(module.c_str(), &RaidSwitchRow::healthCheck, module.c_str(),
                                   &count, records.data());
        st != kOk)
        return Fail("the health check of " + module + " did not run: " + StatusText(st));
    if (count == 0) {
        std::printf("Health check of %s: no exception\n", module.c_str());
        return 0;
    }
    std::printf("Health check of %s: %u exception%s, the most severe first\n", module.c_str(),
                static_cast<unsigned>(count), count == 1 ? "" : "s");
    for (std::uint16_t i = 0; i < count; ++i) {
        const HcrEntry& r = records[i];
        std::printf("%2u. code 0x%08x  class %u  type %02X  module %s (position %s)\n", i + 1u,
                    static_cast<unsigned>(r.code), static_cast<unsigned>(HcrClassOf(r.code)),
                    static_cast<unsigned>(HcrTypeOf(r.code)), r.name,
                    SetBits(r.sets.modules, 32).c_str());
        std::printf("    %s\n", NamedSets(r).c_str());
        std::string failure;
        MapFailureToString(r.code, failure);
        char text1[kTextSize] = {}, text2[kTextSize] = {};
        MapHealthChkException(&r, text1, sizeof text1, text2, sizeof text2);
        std::printf("    failure: %s\n    %s\n    %s\n", failure.c_str(), text1, text2);
    }
    return 0;
}

}  // namespace standin_tool
