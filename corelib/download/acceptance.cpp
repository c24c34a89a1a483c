#include "corelib/download/acceptance.h"

#include "corelib/info/controller.h"
#include "corelib/info/module.h"
#include "corelib/names.h"

#include <cstring>
#include <iterator>
#include <string>
#include <string_view>

namespace {

// What a check learned of one controller.
struct Queried {
    bool concerned = false;
    bool answered = false;  // its record could be had
    bool usable = false;    // and its state is 0
    std::uint32_t state = 0;
    std::string release;  // the firmware version from its second character: "2.05.03..."
};

// The firmware versions of the module's controllers as the checks see them; false when the
// check is to answer kOk without judging.
class ModuleQuery {
public:
    ModuleQuery(const char* module, std::int32_t selection, std::int32_t mode, std::int32_t mask)
        : module_(module), selection_(selection), mode_(mode), mask_(mask) {}

    bool Run() {
        const bool onlineOrWhole = mode_ == kOnlineDownload || selection_ == 0;
        for (int c = 0; c < 2; ++c) c_[c].concerned = (mask_ & (1 << c)) != 0 || onlineOrWhole;
        if (c_[0].concerned) Ask(0);
        // A controller that cannot be judged ends the check only when the other is of no
        // concern: a whole-module or online check goes on to the other controller.
        if (c_[0].concerned && !c_[0].usable && !c_[1].concerned) return false;
        const std::int16_t position = GetModuleNumber(module_);
        ComponentRecord moduleRecord;
        if (position < 0 ||
            ModuleInfo(&moduleRecord, static_cast<std::uint16_t>(position), 0) != kOk)
            return false;
        if (moduleRecord.contains.controllers == 0b11 && c_[1].concerned) {
            Ask(1);
            if (!c_[1].usable && !c_[0].usable) return false;
        }
        return true;
    }
    const Queried& operator[](int c) const { return c_[c]; }
    // Whether the check aims at controller c: its mask bit, the whole module, or an online
    // download with the controller not dead.
    bool Targeted(int c) const {
        return (mask_ & (1 << c)) != 0 || selection_ == 0 ||
               (mode_ == kOnlineDownload && c_[c].state != kControllerDead);
    }

private:
    void Ask(int c) {
        ComponentRecord r;
        c_[c].answered = ControllerInfo(&r, module_, static_cast<std::uint16_t>(c), 0) == kOk;
        if (!c_[c].answered) return;
        c_[c].state = r.state;
        c_[c].usable = r.state == kControllerWorks;
        const std::string_view version(r.parms.controller.firmwareVersion,
                                       strnlen(r.parms.controller.firmwareVersion,
                                               sizeof r.parms.controller.firmwareVersion));
        if (version.size() > 1) c_[c].release = version.substr(1);
    }

    const char* module_;
    std::int32_t selection_, mode_, mask_;
    Queried c_[2];
};

bool StartsWith(std::string_view text, std::string_view prefix) {
    return text.substr(0, prefix.size()) == prefix;
}

// The leading `n` characters of a version compared with a text, as strncmp compares them.
int CompareLeading(std::string_view version, const char* text, std::size_t n) {
    return version.substr(0, n).compare(std::string_view(text).substr(0, n));
}

}  // namespace

namespace {

// An old-style name begins with one of these.
bool HasOldPrefix(const char* file) {
    static constexpr const char* kPrefixes[] = {"ap", "AP", "bw", "BW", "fc", "FC"};
    for (const char* prefix : kPrefixes)
        if (std::strncmp(file, prefix, 2) == 0) return true;
    return false;
}

}  // namespace

const char* GetOldCtlDownloadFileVersion(const char* file) {
    if (!HasOldPrefix(file)) return nullptr;
    return std::strlen(file) > 3 ? file + 3 : nullptr;
}

const char* GetNewContDownloadFileVersion(const char* file) {
    static constexpr const char* kExtensions[] = {"apd", "APD", "bwd", "BWD", "fcd", "FCD"};
    const char* dot = std::strrchr(file, '.');
    if (dot == nullptr) return nullptr;
    for (const char* extension : kExtensions)
        if (std::strncmp(dot + 1, extension, 3) == 0) return file + 1;
    return nullptr;
}

const char* GetContDownloadFileVersion(const char* file) {
    if (file == nullptr) return nullptr;
    return HasOldPrefix(file) ? GetOldCtlDownloadFileVersion(file)
                              : GetNewContDownloadFileVersion(file);
}

Status CheckWarningUpgrades(const char* module, const char* file, std::int32_t selection,
                            std::int32_t mode, std::int32_t mask) {
    const char* version = GetContDownloadFileVersion(file);
    if (version == nullptr) return kOk;
    ModuleQuery q(module, selection, mode, mask);
    if (!q.Run()) return kOk;
    for (int c = 0; c < 2; ++c) {
        if (!q[c].answered || q[c].release.empty()) continue;
        if (CompareLeading(q[c].release, "2.05.03", 7) < 0 && q.Targeted(c))
            return version[0] >= '3' ? kFirmwareAcceptedWithWarning : kOk;
    }
    return kOk;
}

Status CheckDestructiveDowngrades(const char* module, const char* file, std::int32_t selection,
                                  std::int32_t mode, std::int32_t mask) {
    const char* version = GetContDownloadFileVersion(file);
    if (version == nullptr) return kOk;
    ModuleQuery q(module, selection, mode, mask);
    if (!q.Run()) return kOk;
    const std::string_view fileVersion(version);
    for (int c = 0; c < 2; ++c)
        if (q[c].concerned && q[c].answered && StartsWith(q[c].release, "2.04") &&
            StartsWith(fileVersion, "203"))
            return kDestructiveDowngrade;
    for (int c = 0; c < 2; ++c)
        if (q[c].concerned && q[c].answered && !q[c].release.empty() && q[c].release[0] >= '3')
            return fileVersion.empty() || fileVersion[0] <= '2' ? kDestructiveDowngrade : kOk;
    return kOk;
}

namespace {

// What sets one model's acceptance apart: the newest release it takes, as the leading characters
// of a file's version (null: any), and whether it judges the file against the controllers'
// firmware (destructive downgrades before the release limit, warning upgrades after it).
struct ModelLimits {
    const char* newestRelease;
    bool judgesControllers;
};

// The model numbers, the order of ContModelSwitch.
enum Model { kOtherModel, kK512, kK514, kK516, kK538, kK240, kKR83, kKR8X };

constexpr ModelLimits kModelLimits[] = {
    {nullptr, true},  // any other model
    {"2", true},      // K512
    {nullptr, true},  // K514
    {"2", true},      // K516
    {"204", false},   // K538
    {"204", false},   // K240
    {"2", true},      // KR83
    {nullptr, true},  // KR8X
};
static_assert(std::size(kModelLimits) == kKR8X + 1);

Status ModelAcceptsDownload(Model model, const char* module, const char* file,
                            std::int32_t selection, std::int32_t mode, std::int32_t mask) {
    const ModelLimits& limits = kModelLimits[model];
    if (limits.judgesControllers)
        if (Status st = CheckDestructiveDowngrades(module, file, selection, mode, mask); st != kOk)
            return st;
    if (limits.newestRelease != nullptr) {
        const char* version = GetContDownloadFileVersion(file);
        if (version != nullptr &&
            CompareLeading(version, limits.newestRelease, std::strlen(limits.newestRelease)) > 0)
            return kFirmwareNotAccepted;
    }
    if (!limits.judgesControllers) return kOk;
    return CheckWarningUpgrades(module, file, selection, mode, mask);
}

}  // namespace

Status CheckK240_K538Upgrades(const char* module, const char* file) {
    return ModelAcceptsDownload(kK240, module, file, 0, 0, 0);
}

Status Default_ContModelAcceptsDownload(const char* module, const char* file,
                                        std::int32_t selection, std::int32_t mode,
                                        std::int32_t mask) {
    return ModelAcceptsDownload(kOtherModel, module, file, selection, mode, mask);
}
Status T7_ModelK512_ContModelAcceptsDownload(const char* module, const char* file,
                                             std::int32_t selection, std::int32_t mode,
                                             std::int32_t mask) {
    return ModelAcceptsDownload(kK512, module, file, selection, mode, mask);
}
Status T7_ModelK514_ContModelAcceptsDownload(const char* module, const char* file,
                                             std::int32_t selection, std::int32_t mode,
                                             std::int32_t mask) {
    return ModelAcceptsDownload(kK514, module, file, selection, mode, mask);
}
Status T7_ModelK516_ContModelAcceptsDownload(const char* module, const char* file,
                                             std::int32_t selection, std::int32_t mode,
                                             std::int32_t mask) {
    return ModelAcceptsDownload(kK516, module, file, selection, mode, mask);
}
Status T7_ModelK538_ContModelAcceptsDownload(const char* module, const char* file,
                                             std::int32_t selection, std::int32_t mode,
                                             std::int32_t mask) {
    return ModelAcceptsDownload(kK538, module, file, selection, mode, mask);
}
Status T7_ModelK240_ContModelAcceptsDownload(const char* module, const char* file,
                                             std::int32_t selection, std::int32_t mode,
                                             std::int32_t mask) {
    return ModelAcceptsDownload(kK240, module, file, selection, mode, mask);
}
Status T7_ModelKR83_ContModelAcceptsDownload(const char* module, const char* file,
                                             std::int32_t selection, std::int32_t mode,
                                             std::int32_t mask) {
    return ModelAcceptsDownload(kKR83, module, file, selection, mode, mask);
}
Status T7_ModelKR8X_ContModelAcceptsDownload(const char* module, const char* file,
                                             std::int32_t selection, std::int32_t mode,
                                             std::int32_t mask) {
    return ModelAcceptsDownload(kKR8X, module, file, selection, mode, mask);
}
