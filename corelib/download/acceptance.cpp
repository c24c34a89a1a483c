#include "corelib/download/acceptance.h"

#include "corelib/info/controller.h"
#include "corelib/info/module.h"

#include <cstring>
#include <memory>
#include <new>
#include <string_view>

namespace {

// What a check learned of one controller.
struct Queried {
    bool concerned = false;
    bool answered = false;  // its record could be had
    bool usable = false;    // and its state is 0
    std::uint32_t state = 0;
    std::string_view release;  // the firmware version from its second character: "2.05.03..."
};

// The firmware versions of the module's controllers as the checks see them; false when the
// check is to answer 0 without judging.
class ModuleQuery {
public:
    ModuleQuery(const char* module, std::int32_t selection, std::int32_t mode, std::int32_t mask)
        : module_(module), selection_(selection), mode_(mode), mask_(mask) {}

    bool Run() {
        // The two controllers' records, then the module's.
        records_.reset(new (std::nothrow) ComponentRecord[3]);
        if (!records_) return false;
        const bool onlineOrWhole = mode_ == kOnlineDownload || selection_ == 0;
        for (int c = 0; c < 2; ++c) c_[c].concerned = (mask_ & (1 << c)) != 0 || onlineOrWhole;
        if (c_[0].concerned) Ask(0);
        // A controller that cannot be judged ends the check only when the other is of no
        // concern: a whole-module or online check goes on to the other controller.
        if (c_[0].concerned && !c_[0].usable && !c_[1].concerned) return false;
        const std::int16_t position = GetModuleNumber(module_);
        if (position < 0 ||
            ModuleInfo(&records_[2], static_cast<std::uint16_t>(position), 0) != kOk)
            return false;
        if (records_[2].contains.controllers == 0b11 && c_[1].concerned) {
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
        ComponentRecord& r = records_[c];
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
    std::unique_ptr<ComponentRecord[]> records_;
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

Status CheckK240_K538Upgrades(const char*, const char* file) {
    const char* version = GetContDownloadFileVersion(file);
    if (version == nullptr) return kOk;
    return CompareLeading(version, "204", 3) > 0 ? kFirmwareNotAccepted : kOk;
}

Status Default_ContModelAcceptsDownload(const char* module, const char* file,
                                        std::int32_t selection, std::int32_t mode,
                                        std::int32_t mask) {
    if (Status st = CheckDestructiveDowngrades(module, file, selection, mode, mask); st != kOk)
        return st;
    return CheckWarningUpgrades(module, file, selection, mode, mask);
}

namespace {

// The K512, K516 and KR83 take no release 3 or later.
Status AcceptsUpToRelease2(const char* module, const char* file, std::int32_t selection,
                           std::int32_t mode, std::int32_t mask) {
    if (Status st = CheckDestructiveDowngrades(module, file, selection, mode, mask); st != kOk)
        return st;
    const char* version = GetContDownloadFileVersion(file);
    if (version != nullptr && version[0] > '2') return kFirmwareNotAccepted;
    return CheckWarningUpgrades(module, file, selection, mode, mask);
}

}  // namespace

Status T7_ModelK512_ContModelAcceptsDownload(const char* module, const char* file,
                                             std::int32_t selection, std::int32_t mode,
                                             std::int32_t mask) {
    return AcceptsUpToRelease2(module, file, selection, mode, mask);
}
Status T7_ModelK514_ContModelAcceptsDownload(const char* module, const char* file,
                                             std::int32_t selection, std::int32_t mode,
                                             std::int32_t mask) {
    return Default_ContModelAcceptsDownload(module, file, selection, mode, mask);
}
Status T7_ModelK516_ContModelAcceptsDownload(const char* module, const char* file,
                                             std::int32_t selection, std::int32_t mode,
                                             std::int32_t mask) {
    return AcceptsUpToRelease2(module, file, selection, mode, mask);
}
Status T7_ModelK538_ContModelAcceptsDownload(const char* module, const char* file,
                                             std::int32_t, std::int32_t, std::int32_t) {
    return CheckK240_K538Upgrades(module, file);
}
Status T7_ModelK240_ContModelAcceptsDownload(const char* module, const char* file,
                                             std::int32_t, std::int32_t, std::int32_t) {
    return CheckK240_K538Upgrades(module, file);
}
Status T7_ModelKR83_ContModelAcceptsDownload(const char* module, const char* file,
                                             std::int32_t selection, std::int32_t mode,
                                             std::int32_t mask) {
    return AcceptsUpToRelease2(module, file, selection, mode, mask);
}
Status T7_ModelKR8X_ContModelAcceptsDownload(const char* module, const char* file,
                                             std::int32_t selection, std::int32_t mode,
                                             std::int32_t mask) {
    return Default_ContModelAcceptsDownload(module, file, selection, mode, mask);
}
