// The maintenance operations of the library run on a stand-in host: "reset ROOT MODULE",
// "quiesce ROOT MODULE.a|b [on|off]", "download ROOT MODULE FILE [--online]", and the making of
// firmware files in the emulated controllers' image format.
#include "corelib/download/firmware.h"
#include "corelib/modelswitch.h"
#include "corelib/pair/quiesce.h"
#include "platform/os.h"
#include "standin/emu/array_firmware.h"
#include "standin/emu/description_words.h"
#include "standin/tool/commands.h"
#include "standin/tool/stop_signals.h"
#include "standin/tool/tool_checks.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace standin_tool {
namespace {

int ResetModule(const Words& words);
int DownloadFirmware(const Words& words);

}  // namespace

// The reset holds every LUN of the module locked while it waits for the array: a stop signal or a
// closed output lets it end and give them back.
int Reset(const Words& words) {
    return RunStoppable("the reset goes on to its end; then standin stops",
                        [&] { return ResetModule(words); });
}

// A controller left with half an image is worse than a late stop: a stop signal or a closed
// output lets the download end and only then stops the tool.
int Download(const Words& words) {
    return RunStoppable(
        "the download goes on to its end, so that no controller is left half-loaded; then "
        "standin stops",
        [&] { return DownloadFirmware(words); });
}

namespace {

int ResetModule(const Words& words) {
    CommandLine line(words, {});
    line.Expect({"ROOT", "MODULE"});
    const std::string module = ModuleOperand(line.Operands()[1]);
    RequireHost(line.Operands()[0]);
    OpenModule(line.Operands()[0], module);
    const Status st = CallFamilySlot(module.c_str(), &RaidSwitchRow::resetToBaseConfig, module.c_str());
    if (st != kOk) return Fail("the reset of " + module + " failed with " + StatusText(st));
    std::printf("Module %s is reset to its base configuration: no LUN and no drive group\n",
                module.c_str());
    return 0;
}

}  // namespace

int Quiesce(const Words& words) {
    CommandLine line(words, {});
    line.Expect({"ROOT", "MODULE.a|b"}, true);
    if (line.Operands().size() > 3)
        throw UsageError("unexpected word \"" + line.Operands()[3] + "\"");
    const ModuleWord word = ParseModuleWord(NameForm::kController, line.Operands()[1]);
    std::string setting;
    if (line.Operands().size() > 2) {
        setting = line.Operands()[2];
        if (setting != "on" && setting != "off")
            throw UsageError("expected on or off, not \"" + setting + "\"");
    }
    RequireHost(line.Operands()[0]);
    OpenModule(line.Operands()[0], word.module);
    // The name the library takes, built from its checked parts.
    const std::string name = word.module + (word.controller == 0 ? ".a" : ".b");
    if (!setting.empty()) {
        if (Status st = ForceQuiescence(name.c_str(), setting == "on" ? 1 : 0); st != kOk)
            return Fail("force quiescence of " + name + " failed with " + StatusText(st));
    }
    std::uint32_t enabled = 0;
    if (Status st = ForceQuiescenceEnabled(name.c_str(), &enabled); st != kOk)
        return Fail("the force-quiescence option of " + name + " could not be read: " +
                    StatusText(st));
    std::printf("Force quiescence of %s: %s\n", name.c_str(), enabled ? "on" : "off");
    return 0;
}

namespace {

// A progress display: one line per report, with a bar of 50 characters.
void ShowProgress(std::uint16_t percent, std::uint16_t controller) {
    const int filled = percent / 2;
    std::printf("controller %c [%s%s] %3u%%\n", controller == 0 ? 'A' : 'B',
                std::string(static_cast<std::size_t>(filled), '#').c_str(),
                std::string(static_cast<std::size_t>(50 - filled), '.').c_str(),
                static_cast<unsigned>(percent));
    std::fflush(stdout);
}

int DownloadFirmware(const Words& words) {
    CommandLine line(words, {{"--online", false}});
    line.Expect({"ROOT", "MODULE", "FILE"});
    const std::string module = ModuleOperand(line.Operands()[1]);
    RequireHost(line.Operands()[0]);
    const std::string file = SystemPathOption("FILE", line.Operands()[2]);
    OpenModule(line.Operands()[0], module);
    RequireFileToRead("the firmware file", file);
    const Status st = CallFamilySlot(
        module.c_str(), &RaidSwitchRow::downloadSoftware, module.c_str(), file.c_str(),
        line.Has("--online") ? kDownloadOnline : 0u, ShowProgress);
    if (st != kOk)
        return Fail("the download of " + file + " to " + module + " failed with " +
                    StatusText(st));
    std::printf("Firmware %s is loaded into module %s\n", file.c_str(), module.c_str());
    return 0;
}

}  // namespace

int Firmware(const Words& words) {
    CommandLine line(words, {{"--srec", false}, {"--bytes", true}});
    line.Expect({"ROOT", "FILE", "VERSION"});
    RequireHost(line.Operands()[0]);
    std::string file = SystemPathOption("FILE", line.Operands()[1]);
    std::array<std::uint8_t, 4> version{};
    // Four decimal numbers between single dots: no blank, sign or prefix.
    unsigned v[4] = {};
    const std::string& text = line.Operands()[2];
    std::size_t start = 0;
    for (int i = 0; i < 4; ++i) {
        const std::size_t dot = i < 3 ? text.find('.', start) : text.size();
        const auto part = dot == std::string::npos
                              ? std::nullopt
                              : standin::description::ParseDecimal(
                                    text.substr(start, dot - start), 0, 255);
        if (!part)
            throw UsageError("VERSION is four numbers 0-255 such as 3.2.0.7, not \"" + text +
                             "\"");
        v[i] = static_cast<unsigned>(*part);
        start = dot + 1;
    }
    for (int i = 0; i < 4; ++i) version[i] = static_cast<std::uint8_t>(v[i]);
    const long bytes = line.Has("--bytes") ? NumberIn("--bytes", *line.Value("--bytes"), 0, 1 << 20)
                                           : 8192;
    std::vector<std::uint8_t> body(static_cast<std::size_t>(bytes));
    for (std::size_t i = 0; i < body.size(); ++i) body[i] = static_cast<std::uint8_t>(i * 7 + 1);
    const auto image = standin::MakeFirmwareImage(version, body);
    const std::string content =
        line.Has("--srec") ? standin::SRecordText(image) : std::string(image.begin(), image.end());
    OpenHost(line.Operands()[0]);
    // Into a folder the file goes under the name that carries its version, as the acceptance
    // check reads it: "ap_", then the version's fields, each after the first with two digits.
    struct stat st {};
    if (os::Stat(file, &st) == 0 && S_ISDIR(st.st_mode)) {
        char name[32];
        std::snprintf(name, sizeof name, "ap_%u%02u%02u%02u", v[0], v[1], v[2], v[3]);
        file.append(file.back() == '/' ? "" : "/").append(name);
    }
    const int fd = os::Open(file, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0) return Fail("cannot write " + file + ": " + std::strerror(errno));
    const bool whole = os::Write(fd, content.data(), content.size()) ==
                       static_cast<ssize_t>(content.size());
    os::Close(fd);
    if (!whole) return Fail("cannot write " + file);
    std::printf("%s: firmware %s, %zu bytes\n", file.c_str(), line.Operands()[2].c_str(),
                content.size());
    return 0;
}

}  // namespace standin_tool
