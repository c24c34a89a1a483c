#include "corelib/pair/lundistrib.h"

#include "corelib/base/devnames.h"
#include "corelib/changes.h"
#include "corelib/label.h"
#include "corelib/names.h"
#include "corelib/pair/pairops.h"
#include "corelib/params.h"
#include "platform/os.h"

#include <fcntl.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

namespace {

using Page = std::array<std::uint8_t, kPexaPageLength>;

constexpr std::uint16_t kPathSize = 1024;
// The most of a distribution file that is read: a whole file written here is at most 512 bytes,
// and lines past the entries are ignored.
constexpr std::size_t kReadLimit = 4096;
// Line 1 holds at most this many characters of the module name.
constexpr std::size_t kModuleLineLimit = 31;
// The three lines before the entries.
constexpr std::size_t kHeadLines = 3;

// The controller identifier of a page: up to 16 characters, not terminated when all are used.
std::string PageIdentifier(const Page& page) {
    const char* id = reinterpret_cast<const char*>(page.data() + kPageOwnIdOffset);
    return std::string(id, strnlen(id, kControllerIdLength));
}

// Writes the text to a new file and publishes it under `path` only when no file has that name,
// so a distribution saved first is never replaced. kOk also when another writer published first;
// kFailure when the file cannot be written.
Status PublishNew(const std::string& path, const std::string& text) {
    std::string temporary = path + ".XXXXXX";
    os::Fd fd(os::MakeTemp(temporary));
    if (!fd.Valid()) return kFailure;
    const bool written =
        os::Write(fd.Get(), text.data(), text.size()) == static_cast<ssize_t>(text.size()) &&
        os::Fsync(fd.Get()) == 0;
    fd.Reset();
    const int linked = written ? os::Link(temporary, path) : -1;
    const int linkError = errno;
    os::Unlink(temporary);
    if (!written) return kFailure;
    return linked == 0 || linkError == EEXIST ? kOk : kFailure;
}

// The saved distribution as read from a file.
struct SavedDistribution {
    std::string identifier;
    long alternateMode = 0;
    std::array<std::uint8_t, kSavedLuns> entries{};
};

// The lines of a text; a last line without its newline counts only when the text is whole.
std::vector<std::string> Lines(const std::string& text, bool whole) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t end = text.find('\n', start);
        if (end == std::string::npos) {
            if (whole) lines.push_back(text.substr(start));
            break;
        }
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

std::optional<long> Decimal(const std::string& text) {
    if (text.empty()) return std::nullopt;
    errno = 0;
    char* end = nullptr;
    const long value = std::strtol(text.c_str(), &end, 10);
    if (errno != 0 || *end != '\0') return std::nullopt;
    return value;
}

std::optional<std::uint8_t> HexEntry(const std::string& text) {
    if (text.empty() || text.size() > 2) return std::nullopt;
    unsigned value = 0;
    for (char ch : text) {
        const char* digits = "0123456789abcdef";
        const char* at = std::strchr(digits, ch >= 'A' && ch <= 'F' ? ch - 'A' + 'a' : ch);
        if (ch == '\0' || at == nullptr) return std::nullopt;
        value = value * 16 + static_cast<unsigned>(at - digits);
    }
    return static_cast<std::uint8_t>(value);
}

// Reads the head of a distribution file: nullopt when it is not this module's or lines 1-3 are
// not all there and sound. `entries` receives the entry lines (at most 32).
std::optional<SavedDistribution> ReadHead(const std::string& text, bool whole, const char* module,
                                          std::vector<std::string>& entries) {
    std::vector<std::string> lines = Lines(text, whole);
    if (lines.size() < kHeadLines || lines[0].size() > kModuleLineLimit || lines[0] != module)
        return std::nullopt;
    SavedDistribution saved;
    // Line 2 is taken as one word.
    const std::string& idLine = lines[1];
    const std::size_t from = idLine.find_first_not_of(" \t");
    if (from == std::string::npos) return std::nullopt;
    saved.identifier = idLine.substr(from, idLine.find_first_of(" \t", from) - from);
    auto mode = Decimal(lines[2]);
    if (!mode) return std::nullopt;
    saved.alternateMode = *mode;
    for (std::size_t i = kHeadLines; i < lines.size() && entries.size() < kSavedLuns; ++i)
        entries.push_back(lines[i]);
    return saved;
}

// Writes the survivor's page with its re-claimed LUNs and both controllers asked active, after
// the wait a restore makes; bytes 46 and 47 go back as read. kLunDistributionNotRestored when the
// write fails.
Status WriteRestoredPage(const char* controller, Page& page) {
    page[kPageOwnModeOffset] = kBothActive;
    os::Sleep(kRestoreWaitSeconds);
    return PutPexaPage(controller, page.data()) == kOk ? kOk : kLunDistributionNotRestored;
}

}  // namespace

Status GetUniqueFileName(const char* module, char* out, std::uint16_t size) {
    std::uint16_t number = 0;
    if (Status st = ToModuleNumber(module, &number); st != kOk) return st;
    char name[16];
    std::snprintf(name, sizeof name, "vtq%03d.slt", number >> 6);
    std::uint16_t length = 0;
    return ExpandPath(nullptr, name, out, size, &length);
}

Status SaveLunDistrib(const char* module, std::uint16_t index) {
    char controller[kDeviceNameSize] = {};
    if (PairControllerName(module, index ^ 1, controller) != kOk) return kFailure;
    Page page{};
    if (Status st = GetPexaPage(controller, page.data()); st != kOk) return st;
    char path[kPathSize] = {};
    if (Status st = GetUniqueFileName(module, path, sizeof path); st != kOk) return st;
    struct stat info;
    if (os::Stat(path, &info) == 0) return kOk;

    std::string text = std::string(module) + "\n" + PageIdentifier(page) + "\n" +
                       std::to_string(page[kPageAlternateModeOffset]) + "\n";
    for (int n = 0; n < kSavedLuns; ++n) {
        char entry[4];
        std::snprintf(entry, sizeof entry, "%02x", page[kPageOwnershipOffset + n]);
        text += std::string(entry) + "\n";
    }
    return PublishNew(path, text);
}

Status RestoreLunDistrib(const char* module, std::uint32_t flags) {
    char path[kPathSize] = {};
    const bool named = GetUniqueFileName(module, path, sizeof path) == kOk;
    if (flags & kRestoreLabelFirst) {
        if (RestoreFromHostStor(module) == kOk) {
            if (named) os::Unlink(path);
            return kOk;
        }
    }
    if (!named) return kLunDistributionNotRestored;
    struct stat info;
    if (os::Stat(path, &info) != 0) return kLunDistributionNotRestored;
    os::Fd fd(os::Open(path, O_RDONLY));
    if (!fd.Valid()) return kLunDistributionNotRestored;
    std::string text(kReadLimit + 1, '\0');
    std::size_t got = 0;
    while (got < text.size()) {
        const ssize_t n = os::Read(fd.Get(), text.data() + got, text.size() - got);
        if (n < 0) return kLunDistributionNotRestored;
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
    }
    fd.Reset();
    const bool whole = got <= kReadLimit;
    text.resize(std::min(got, kReadLimit));
    // From here on the file is used up: whatever it holds, it is deleted.
    os::Unlink(path);
    if (text.empty()) return kLunDistributionNotRestored;

    std::vector<std::string> entryLines;
    auto saved = ReadHead(text, whole, module, entryLines);
    if (!saved) return kLunDistributionNotRestored;
    if (saved->alternateMode != kBothActive) {
        ConfigChangeOnModule(module);
        return kOk;
    }
    for (std::size_t n = 0; n < entryLines.size(); ++n) {
        auto entry = HexEntry(entryLines[n]);
        if (!entry) return kLunDistributionNotRestored;
        saved->entries[n] = *entry;
    }

    std::uint16_t survivor = 0;
    if (Status st = ChooseSurvivor(module, &survivor); st != kOk) return st;
    char controller[kDeviceNameSize] = {};
    if (PairControllerName(module, survivor, controller) != kOk)
        return kLunDistributionNotRestored;
    Page page{};
    if (GetPexaPage(controller, page.data()) != kOk) return kLunDistributionNotRestored;
    const std::uint8_t reclaimed =
        PageIdentifier(page) == saved->identifier ? kOwnedHere : kOwnedByAlternate;
    for (int n = 0; n < kSavedLuns; ++n)
        if (saved->entries[n] == reclaimed) page[kPageOwnershipOffset + n] = kClaimLun;
    if (Status st = WriteRestoredPage(controller, page); st != kOk) return st;
    ConfigChangeOnModule(controller);
    return kOk;
}

Status RestoreFromHostStor(const char* module) {
    ModuleLabel label;
    std::uint32_t state = 0;
    if (GetModuleLabel(module, kLabelReadController, &label, &state) != kOk ||
        state == kLabelAbsent || (label.lunMaskA == 0 && label.lunMaskB == 0))
        return kLunDistributionNotRestored;
    std::uint16_t survivor = 0;
    if (Status st = ChooseSurvivor(module, &survivor); st != kOk) return st;
    char controller[kDeviceNameSize] = {};
    if (PairControllerName(module, survivor, controller) != kOk)
        return kLunDistributionNotRestored;
    Page page{};
    if (GetPexaPage(controller, page.data()) != kOk) return kLunDistributionNotRestored;
    const std::uint32_t mask = survivor == 0 ? label.lunMaskA : label.lunMaskB;
    for (int n = 0; n < kSavedLuns; ++n)
        if (mask & (1u << n)) page[kPageOwnershipOffset + n] = kClaimLun;
    if (Status st = WriteRestoredPage(controller, page); st != kOk) return st;
    ConfigChangeOnModule(module);
    return kOk;
}
