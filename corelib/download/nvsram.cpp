/*
 * Checks controllers against two text-driven standards and reports the outcome by message, event
 * and status. VerifyNvsram reads each controller's image, loads the definition file, turns its
 * lines into rules through ParseNvsramRule, compares the rules with the image and, when asked,
 * writes the corrected image back. VerifyMinSwVersion is independent of that path: it builds a
 * version string from two INQUIRY pages and compares it with a row of MinVersions. The two share
 * only the helpers that format a text and send it as an event. Nothing is kept between calls.
 */
#include "corelib/download/nvsram.h"

#include "corelib/base/paramkeys.h"
#include "corelib/base/scsi.h"
#include "corelib/base/text.h"
#include "corelib/base/vpd.h"
#include "corelib/changes.h"
#include "corelib/events.h"
#include "corelib/names.h"
#include "corelib/params.h"
#include "corelib/scsiname.h"
#include "platform/os.h"
#include "solLib/controllerlist.h"
#include "solLib/naming.h"
#include "solLib/output.h"

#include <fcntl.h>

#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <tuple>
#include <vector>

namespace {

// Passed to LogIoError because the commands here concern a controller and not one of its LUNs.
constexpr std::uint16_t kNoLun = 0xFFFF;
// Characters of a definition line that are read; the rest of a longer line is passed over.
constexpr std::size_t kLineLimit = 255;
// Bounds both the directory parameter and the path joined from it and the file name.
constexpr std::size_t kPathLimit = 1024;
constexpr std::uint32_t kLastOffset = kNvsramLength - 1;

// Releases the change notices VerifyNvsram holds, however it returns.
class ChangeNoticeHold {
public:
    ChangeNoticeHold() { HoldChangeNotice(); }
    ~ChangeNoticeHold() { ReleaseChangeNotice(0); }
    // A copy would run the destructor a second time and release a hold it never took.
    ChangeNoticeHold(const ChangeNoticeHold&) = delete;
    ChangeNoticeHold& operator=(const ChangeNoticeHold&) = delete;
};

// The lines of the definition file, without their line ends; false when it cannot be opened
// under its name or in the definition directory.
bool ReadDefinitionFile(const char* name, std::vector<std::string>* lines) {
    // The name as given wins; the directory parameter is looked up only when this open fails.
    os::Fd fd(os::Open(name, O_RDONLY));
    if (!fd.Valid()) {
        char directory[kPathLimit + 1] = {};
        std::uint16_t length = 0;
        // Only kOk will do: a directory cut to fit the buffer (kTruncated) would name some other
        // place.
        if (GetParam(kParamNvsramDefDirPath, directory, sizeof directory, &length) != kOk)
            return false;
        // Nothing is put between the two parts: "/defs/" and "a.txt" give "/defs/a.txt", but
        // "/defs" would give "/defsa.txt".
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
    // A read error discards what was read so far, since a shortened file would pass for a complete
    // one with fewer rules.
    if (n < 0) return false;
    std::size_t start = 0;
    while (start < text.size()) {
        // find gives npos, the largest size_t, when no line end is left, so the minimum makes the
        // last line end with the text.
        const std::size_t end = std::min(text.find('\n', start), text.size());
        std::size_t cut = end;
        // The test cut > start keeps an empty line from looking at the character before it, which
        // at the start of the text does not exist. One CR at most is dropped.
        if (cut > start && text[cut - 1] == '\r') --cut;
        lines->push_back(text.substr(start, cut - start));
        // Steps over the line end. After a last line without one this is size + 1, which ends the
        // loop as well; a file that ends in a line end yields no extra empty line.
        start = end + 1;
    }
    return true;
}

// The cast matters: the ctype functions are undefined for negative values, which a plain char may
// hold for bytes above 0x7F.
bool IsHexDigit(char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; }
bool IsBlank(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }

// Reads the number at p as "%x" would (white space, an optional sign, an optional "0x", hex
// digits). Null when no number stands there; `clean` tells whether it is a plain number of at
// most 32 bits that ends at white space or at the end of the line.
const char* ScanHex(const char* p, std::uint32_t* value, bool* clean) {
    while (IsBlank(*p)) ++p;
    bool signedNumber = false;
    if (*p == '+' || *p == '-') {
        signedNumber = true;
        ++p;
    }
    // The prefix is skipped only when a digit follows. In "0xg" the number is therefore the 0
    // alone, and the x after it makes it unclean.
    if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X') && IsHexDigit(p[2])) p += 2;
    if (!IsHexDigit(*p)) return nullptr;
    std::uint64_t v = 0;
    bool tooWide = false;
    for (; IsHexDigit(*p); ++p) {
        v = v * 16 + static_cast<std::uint64_t>(std::isdigit(static_cast<unsigned char>(*p))
                                                    ? *p - '0'
                                                    : std::tolower(static_cast<unsigned char>(*p)) -
                                                          'a' + 10);
        // Checked after each digit, so v never exceeds 36 bits and cannot overflow however long
        // the number is. Starting again from 0 loses the value, but tooWide stays set and the
        // number is reported as unclean.
        if (v > 0xFFFFFFFFu) {
            tooWide = true;
            v = 0;
        }
    }
    *value = static_cast<std::uint32_t>(v);
    *clean = !signedNumber && !tooWide && (*p == '\0' || IsBlank(*p));
    return p;
}

// Prints that a definition line cannot be used, naming the file and the line.
void ReportMalformedLine(const char* file, std::size_t number) {
    // Printed whatever flags the check was given, unlike its other messages.
    VtPrintf(kMsgError, "NVSRAM definition file %s: line %zu is not a valid definition\n", file,
             number);
}

// The event of an NVSRAM or firmware check: the device as the caller named it, no LUN, the
// message text as its detail.
void SendCheckEvent(const char* device, std::uint32_t code, const std::string& text) {
    StatusEvent event;
    event.time = static_cast<std::int32_t>(os::Time());
    CopyField(event.deviceName, device);
    event.lun = -1;
    event.detail.present = 1;
    event.detail.type = kDetailText;
    // The length field has 16 bits; without the minimum a text of 65536 bytes would be announced
    // as 0.
    event.detail.length = static_cast<std::uint16_t>(std::min<std::size_t>(text.size(), 0xFFFF));
    // Points into the caller's string, which therefore has to live until StatusChange returns.
    event.detail.data = text.c_str();
    event.eventCode = code;
    StatusChange(&event);
}

// The text of a message for an event, formatted as VtPrintf would print it.
std::string MessageText(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string MessageText(const char* format, ...) {
    // A longer text is cut to 1023 characters, as vsnprintf leaves room for the terminating NUL.
    char text[1024];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    return text;
}

}  // namespace

// Scans three numbers in a row, each starting where the last one stopped, then judges them. "0x10
// 0F 05 boot" gives offset 16, mask 0x0F, value 5 and the description "boot". The order of the
// tests decides between ignoring and refusing: a line without three numbers is ignored even if its
// first is unclean, "10-0F 05" is refused because its numbers are glued together, and an offset
// beyond the image is ignored before its mask and value are looked at.
int ParseNvsramRule(const char* whole, NvsramRule* rule) {
    const std::string read(whole, strnlen(whole, kLineLimit));
    const char* line = read.c_str();
    std::uint32_t fields[3] = {};
    bool clean[3] = {};
    const char* p = line;
    for (int i = 0; i < 3; ++i)
        if ((p = ScanHex(p, &fields[i], &clean[i])) == nullptr) return 0;
    if (!clean[0] || !clean[1] || !clean[2]) return -1;
    const auto [offset, mask, value] = fields;
    if (offset > kLastOffset) return 0;
    // With mask 0F a value of 15 is refused, because bit 0x10 lies outside the mask. Mask 0 with
    // value 0 passes and makes a rule that every byte meets.
    if (mask > 0xFF || value > 0xFF || (value & ~mask) != 0) return -1;
    rule->offset = offset;
    rule->mask = mask;
    rule->value = value;
    const char* description = p;
    while (*description != '\0' && IsBlank(*description)) ++description;
    std::string text(description, strnlen(description, sizeof rule->description - 1));
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    CopyField(rule->description, text);
    return 1;
}

namespace {

// The rules of a definition file's lines in file order; false (reported, naming the line) when a
// line is malformed.
bool DefinitionRules(const char* file, const std::vector<std::string>& lines,
                     std::vector<NvsramRule>* rules) {
    for (std::size_t i = 0; i < lines.size(); ++i) {
        // Cut before the search for a NUL, so that one beyond the characters read does no harm.
        const std::string line = lines[i].substr(0, kLineLimit);
        NvsramRule rule;
        // A NUL has to be caught here: c_str() would end the line at it and the parser would judge
        // only the part before it.
        const int parsed =
            line.find('\0') != std::string::npos ? -1 : ParseNvsramRule(line.c_str(), &rule);
        if (parsed < 0) {
            // Lines count from 1, ignored ones included, so the number is the one an editor shows.
            ReportMalformedLine(file, i + 1);
            return false;
        }
        if (parsed > 0) rules->push_back(rule);
    }
    return true;
}

// The correction of a controller whose image is written back failed: reported as the flags ask,
// and as an I/O error.
Status ReportWriteFailure(std::uint32_t flags, const char* controller, const char* system,
                          Status st, const std::uint8_t* sense) {
    if (flags & kNvsramPrint)
        VtPrintf(kMsgError,
                 CatalogText(626, "The message definition file was not found. %s%s\n"), system,
                 controller);
    // The event is sent from here because VerifyNvsram returns at once and does not reach its own
    // SendCheckEvent.
    if (flags & kNvsramReport)
        SendCheckEvent(controller, kEventNvsramWriteFailed,
                       MessageText(CatalogText(639, "\nThe message definition file was not "
                                                    "found. %s%s"),
                                   system, controller));
    LogIoError("SCSI_WriteBuffer", controller, kNoLun, st, sense);
    return st;
}

}  // namespace

Status VerifyNvsram(const char (*names)[kDeviceNameSize], std::uint16_t count,
                    std::uint32_t flags, const char* definitionFile, std::uint32_t* changed) {
    *changed = 0;
    const ChangeNoticeHold hold;
    for (std::uint16_t i = 0; i < count; ++i) {
        char controller[kDeviceNameSize + 1] = {};
        // A name may fill all its bytes without a NUL; strnlen stops at the field's end and the
        // spare byte of controller ends the copy.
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

        // The file is read anew for each controller, after its image. With a count of 0 it is
        // never opened, and a faulty file shows only once a READ BUFFER has succeeded.
        std::vector<std::string> lines;
        if (!ReadDefinitionFile(definitionFile, &lines)) {
            if (flags & kNvsramPrint)
                VtPrintf(kMsgError,
                         CatalogText(984, "The message definition file was not found.%s\n"),
                         definitionFile);
            return kFailure;
        }
        // Every line is checked before the first comparison, so a broken file changes nothing.
        std::vector<NvsramRule> rules;
        if (!DefinitionRules(definitionFile, lines, &rules)) return kFailure;

        unsigned differences = 0;
        for (const NvsramRule& rule : rules) {
            const std::uint8_t byte = image[rule.offset];
            // Bits outside the mask are neither compared nor changed. Byte 5A under mask 0F and
            // value 05 gives 0A, which differs, and is corrected to 50 | 05 = 55.
            if ((byte & rule.mask) == rule.value) continue;
            const auto corrected = static_cast<std::uint8_t>((byte & ~rule.mask) | rule.value);
            ++differences;
            // Lasts only when nothing is to be corrected; with kNvsramCorrect the outcome of the
            // write sets the flag below.
            if (flags & kNvsramSetFlag) *changed = 1;
            if (flags & kNvsramPrint)
                VtPrintf(kMsgInfo,
                         CatalogText(625, "The message definition file was not found. "
                                          "%s%s%s%x%x%x\n"),
                         rule.description, system, controller, rule.offset, byte, corrected);
            // Without kNvsramCorrect the image stays as read, so a second rule for the same byte
            // is judged against the controller's own value.
            if (flags & kNvsramCorrect) image[rule.offset] = corrected;
        }

        // Stays 0 for a controller that meets all rules, which then sends no event even with
        // kNvsramReport.
        std::uint32_t event = 0;
        std::string eventText;
        if (differences != 0 && (flags & kNvsramCorrect)) {
            *changed = 0;
            // The whole block goes back, with the bytes that no rule corrected just as they were
            // read.
            if (Status st = SCSI_WriteBuffer(controller, kScsiNoCache, sense, image,
                                             kNvsramLength, 0, 0, 2, kNvsramBufferId);
                st != kOk)
                return ReportWriteFailure(flags, controller, system, st, sense);
            *changed = 1;
            if (flags & kNvsramPrint)
                VtPrintf(kMsgInfo,
                         CatalogText(627, "The message definition file was not found. %s%s\n"),
                         system, controller);
            event = kEventNvsramCorrected;
            eventText = MessageText(
                CatalogText(640, "The message definition file was not found. %s%s\n"), system,
                controller);
            ConfigChange();
        } else if (differences != 0) {
            event = kEventNvsramDiffers;
            eventText = MessageText(
                CatalogText(641, "The message definition file was not found. %s%s\n"), system,
                controller);
        } else if (flags & kNvsramPrint) {
            VtPrintf(kMsgInfo, CatalogText(628, "The message definition file was not found.%s%s\n"),
                     system, controller);
        }
        if (event != 0 && (flags & kNvsramReport)) SendCheckEvent(controller, event, eventText);
    }
    return kOk;
}

// A new row goes before the null row, which ends the search. Models need exactly four characters
// and versions the fixed form "d.dd.dd", because both are compared as text.
const MinVersion MinVersions[] = {
    {"K240", "2.04.20"}, {"K267", "3.00.00"}, {"K538", "2.04.20"}, {"K512", "2.05.03"},
    {"K514", "3.00.00"}, {"K516", "2.05.03"}, {"KR82", "3.00.00"}, {"KR83", "2.05.03"},
    {"P190", "3.00.00"}, {"P226", "4.00.00"}, {"H905", "4.00.02"}, {nullptr, nullptr},
};

Status VerifyMinSwVersion(const char* device, std::uint32_t flags) {
    constexpr std::size_t kVersionOffset = 8;
    std::uint8_t sense[kSenseLength] = {};
    std::uint8_t c0[kC0Length] = {};
    std::uint8_t c2[kC2Length] = {};
    // The tuples hold pointers to c0 and c2, so each pass fills the array itself. The first page
    // supplies the model code, the second the version bytes.
    for (auto [page, buffer, length] : {std::tuple{0xC0, c0, kC0Length},
                                        std::tuple{0xC2, c2, kC2Length}}) {
        if (Status st = SCSI_Inquiry(device, 0, sense, buffer, length, 1, page); st != kOk) {
            LogIoError("SCSI_Inquiry", device, kNoLun, st, sense);
            return st;
        }
    }
    char model[5] = {};
    std::memcpy(model, c0 + kModelCodeOffset, 4);
    char version[16] = {};
    // Each byte is printed as two hexadecimal digits, so the bytes 03 01 20 read "03.01.20".
    std::snprintf(version, sizeof version, "%02x.%02x.%02x", c2[kVersionOffset],
                  c2[kVersionOffset + 1], c2[kVersionOffset + 2]);
    // The version from its second character: "03.01.02" compares as "3.01.02".
    const char* compared = version + 1;

    const MinVersion* row = MinVersions;
    while (row->model != nullptr && std::strcmp(row->model, model) != 0) ++row;

    char system[kSysNameSize + 8] = {};
    if (ToSystemName(system, device) == nullptr) return kFailure;
    char module[kDeviceNameSize + 1] = {};
    ToModuleName(device, module);

    char disabled[11] = {};
    std::uint16_t length = 0;
    // A truncated value is good enough, since only its first four characters count. A parameter
    // that cannot be read leaves the check on, and so does "true" in lower case.
    const Status found = GetParam(kParamMinFwCheckDisabled, disabled, sizeof disabled, &length);
    const bool checkOff =
        (found == kOk || found == kTruncated) && std::strncmp(disabled, "TRUE", 4) == 0;

    const bool print = (flags & kMinVersionPrint) != 0;
    const bool printAll = print && (flags & kMinVersionAll) != 0;
    std::uint32_t event = 0;
    std::string text;
    // Tested before checkOff, so an unlisted model is reported even when the version check is
    // disabled.
    if (row->model == nullptr) {
        text = MessageText(CatalogText(661, "The message definition file was not found.\n",
                                       "%s%s%s"),
                           system, module, model);
        event = kEventModelNotListed;
        // The text is already formatted; passing it through "%s" keeps a percent sign in it from
        // being taken as a conversion.
        if (print) VtPrintf(kMsgError, "%s", text.c_str());
    } else if (checkOff) {
        text = MessageText(CatalogText(2513, "The message definition file was not found.\n",
                                       "%s%s%s"),
                           system, module, compared);
        if (printAll) VtPrintf(kMsgInfo, "%s", text.c_str());
    } else {
        text = MessageText(CatalogText(662, "The message definition file was not found.\n",
                                       "%s%s%s%s"),
                           system, module, compared, row->version);
        // Text order equals version order because all digits stand at fixed places: "2.04.10" is
        // below "2.04.20" and "2.05.03" above it. An equal version passes.
        if (std::strncmp(compared, row->version, 7) < 0) {
            event = kEventFirmwareTooOld;
            if (print) VtPrintf(kMsgError, "%s", text.c_str());
        } else if (printAll) {
            VtPrintf(kMsgInfo, "%s", text.c_str());
        }
    }
    if (event != 0 && (flags & kMinVersionReport)) SendCheckEvent(device, event, text);
    return kOk;
}
