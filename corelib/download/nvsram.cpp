#include "corelib/download/nvsram.h"

#include "corelib/base/paramkeys.h"
#include "corelib/base/scsi.h"
#include "corelib/base/text.h"
#include "corelib/changes.h"
#include "corelib/events.h"
#include "corelib/params.h"
#include "corelib/scsiname.h"
#include "solLib/controllerlist.h"
#include "solLib/naming.h"
#include "solLib/output.h"
#include "standin/seam/os.h"

#include <fcntl.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr std::uint16_t kNoLun = 0xFFFF;
// Characters of a definition line that are looked at.
constexpr std::size_t kLineLimit = 255;
constexpr std::size_t kPathLimit = 1024;
constexpr std::uint32_t kLastOffset = kNvsramLength - 1;

// Releases the change notices VerifyNvsram holds, however it returns.
class ChangeNoticeHold {
public:
    ChangeNoticeHold() { HoldChangeNotice(); }
    ~ChangeNoticeHold() { ReleaseChangeNotice(0); }
    ChangeNoticeHold(const ChangeNoticeHold&) = delete;
    ChangeNoticeHold& operator=(const ChangeNoticeHold&) = delete;
};

// The lines of the definition file, each cut to kLineLimit characters; false when it cannot be
// opened under its name or in the definition directory.
bool ReadDefinitionFile(const char* name, std::vector<std::string>* lines) {
    os::Fd fd(os::Open(name, O_RDONLY));
    if (!fd.Valid()) {
        char directory[kPathLimit + 1] = {};
        std::uint16_t length = 0;
        if (GetParam(kParamNvsramDefDirPath, directory, sizeof directory, &length) != kOk)
            return false;
        const std::string path = std::string(directory) + name;
        if (path.size() > kPathLimit) return false;
        fd = os::Fd(os::Open(path, O_RDONLY));
        if (!fd.Valid()) return false;
    }
    std::string text;
    char buffer[4096];
    ssize_t n;
    while ((n = os::Read(fd.Get(), buffer, sizeof buffer)) > 0)
        text.append(buffer, static_cast<std::size_t>(n));
    if (n < 0) return false;
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t end = std::min(text.find('\n', start), text.size());
        lines->push_back(text.substr(start, std::min(end - start, kLineLimit)));
        start = end + 1;
    }
    return true;
}

}  // namespace

int ParseNvsramRule(const char* line, NvsramRule* rule) {
    unsigned offset = 0, mask = 0, value = 0;
    int consumed = 0;
    if (std::sscanf(line, "%x %x %x%n", &offset, &mask, &value, &consumed) != 3) return 0;
    if (offset > kLastOffset) return 0;
    rule->offset = offset;
    rule->mask = mask;
    rule->value = value;
    const char* description = line + consumed;
    while (*description != '\0' && std::isspace(static_cast<unsigned char>(*description)))
        ++description;
    std::string text(description, strnlen(description, sizeof rule->description - 1));
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    CopyField(rule->description, text);
    return 1;
}

Status VerifyNvsram(const char (*names)[kDeviceNameSize], std::uint16_t count,
                    std::uint32_t flags, const char* definitionFile, std::uint32_t* changed) {
    *changed = 0;
    if (flags & (kNvsramCorrect | kNvsramReport)) return kFailure;
    const ChangeNoticeHold hold;
    for (std::uint16_t i = 0; i < count; ++i) {
        char controller[kDeviceNameSize + 1] = {};
        CopyField(controller, std::string_view(names[i], strnlen(names[i], kDeviceNameSize)));
        char system[kSysNameSize + 8] = {};
        if (ToSystemName(system, controller) == nullptr) return kFailure;

        std::uint8_t image[kNvsramLength] = {};
        std::uint8_t sense[kSenseLength] = {};
        if (Status st = SCSI_ReadBuffer(controller, kScsiNoCache, sense, image, kNvsramLength, 0,
                                        2, kNvsramBufferId);
            st != kOk) {
            if (flags & kNvsramPrint)
                VtPrintf(kMsgError,
                         CatalogText(1459, "The message definition file was not found.%s\n"),
                         controller);
            LogIoError("SCSI_ReadBuffer", controller, kNoLun, st, sense);
            return st;
        }

        std::vector<std::string> lines;
        if (!ReadDefinitionFile(definitionFile, &lines)) {
            if (flags & kNvsramPrint)
                VtPrintf(kMsgError,
                         CatalogText(984, "The message definition file was not found.%s\n"),
                         definitionFile);
            return kFailure;
        }
        unsigned differences = 0;
        for (const std::string& line : lines) {
            NvsramRule rule;
            if (!ParseNvsramRule(line.c_str(), &rule)) continue;
            const std::uint8_t byte = image[rule.offset];
            if ((byte & rule.mask) == rule.value) continue;
            ++differences;
            if (flags & kNvsramSetFlag) *changed = 1;
            if (flags & kNvsramPrint)
                VtPrintf(kMsgInfo,
                         CatalogText(625, "The message definition file was not found. "
                                          "%s%s%s%x%x%x\n"),
                         rule.description, system, controller, rule.offset, byte,
                         (byte & ~rule.mask) | rule.value);
        }
        if (differences == 0 && (flags & kNvsramPrint))
            VtPrintf(kMsgInfo, CatalogText(628, "The message definition file was not found.%s%s\n"),
                     system, controller);
    }
    return kOk;
}
