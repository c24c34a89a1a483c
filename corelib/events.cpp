/*
 * Turns failed I/O into one-line event records and hands each to a notification script. LogIoError
 * decides whether a status deserves an event, fills in a StatusEvent and passes it to
 * StatusChange, which shortens the device name, has EventLine format the record, writes it to a
 * temporary file and starts the script on it without waiting. Looking up names can itself fail and
 * come back to LogIoError, so a depth counter bounds that recursion. It shares one state object
 * with the counter that switches reporting off; StatusChange consults neither.
 */
#include "corelib/events.h"

#include "corelib/base/byteorder.h"
#include "corelib/base/devnames.h"
#include "corelib/base/paramkeys.h"
#include "corelib/base/sense.h"
#include "corelib/base/text.h"
#include "corelib/names.h"
#include "corelib/params.h"
#include "corelib/registry.h"
#include "corelib/scsiname.h"
#include "platform/os.h"
#include "solLib/naming.h"
#include "solLib/output.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>

namespace {

struct EventsState {
    std::int32_t disableCount = 0;  // LogIoError posts nothing while this is not 0
    std::uint16_t depth = 0;        // LogIoError calls in progress
};

EventsState& Events() {
    // Being local to the function, the state is built on first use and so does not depend on the
    // order in which static objects are initialised.
    static EventsState state;
    return state;
}

// Counts a LogIoError call in progress for as long as it lives.
class DepthGuard {
public:
    // The destructor undoes the count on every return path of LogIoError. Copying is deleted
    // because a copy would count down a second time.
    DepthGuard() { ++Events().depth; }
    ~DepthGuard() { --Events().depth; }
    DepthGuard(const DepthGuard&) = delete;
    DepthGuard& operator=(const DepthGuard&) = delete;
};

// Writing an event resolves names through the registry, whose commands may fail and be reported
// again: three reports deep is as far as it goes.
constexpr std::uint16_t kMaxDepth = 3;
constexpr std::size_t kMaxEscapedText = 512;
// 488 characters plus the 23 of the truncation note make 511, which stays within kMaxEscapedText.
constexpr std::size_t kCutEscapedText = 488;

// "%02X": at least two upper-case hexadecimal digits.
std::string Hex2(unsigned value) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%02X", value);
    return buf;
}

// "%08X": a 32-bit word in eight digits.
std::string Hex8(unsigned value) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%08X", value);
    return buf;
}

// Byte i of the detail, 0 beyond what the producer gave.
unsigned DetailByte(const EventDetail& d, std::size_t i) {
    if (d.data == nullptr || i >= d.length) return 0;
    return static_cast<const std::uint8_t*>(d.data)[i];
}

std::string RawData(const EventDetail& d) {
    // An empty detail gives "0", so the field is not left blank. Otherwise each byte becomes two
    // digits in order: 0A FF is written as 0AFF.
    if (d.length == 0 || d.data == nullptr) return "0";
    std::string out;
    out.reserve(d.length * 2u);
    for (std::size_t i = 0; i < d.length; ++i) out += Hex2(DetailByte(d, i));
    return out;
}

// The LUN as the line shows it: -1 as eight F digits.
std::string LunField(std::int16_t lun) {
    // Widening to int first keeps the sign, so -1 becomes FFFFFFFF, while LUN 5 is 05.
    return Hex2(static_cast<unsigned>(static_cast<int>(lun)));
}

std::uint32_t DetailWord(const EventDetail& d, std::size_t index) {
    // A word counts only if all four of its bytes are present: a length of 12 holds words 0 to 2,
    // and index 3 gives 0.
    if (d.data == nullptr || (index + 1) * 4 > d.length) return 0;
    return GetHost32(static_cast<const std::uint8_t*>(d.data) + index * 4);
}

// Fields 7 to 11 of the line, each followed by "~".
std::string DetailFields(const StatusEvent& e) {
    const EventDetail& d = e.detail;
    // Each branch of this function must give exactly five fields, with placeholders where it has
    // no value, or a reader that splits the line at "~" would lose its place.
    if (d.present != 1) return "?~?~?~?~?~";
    switch (d.type) {
        case kDetailSense:
        case kDetailSenseAen: {
            const SenseView sense(static_cast<const std::uint8_t*>(d.data), d.length);
            // Without a LUN in the event, the one carried in the sense data is shown.
            std::string lun =
                e.lun == -1 ? Hex2(sense.at(kSenseArrayLunByte)) : LunField(e.lun);
            return Hex2(sense.asc()) + Hex2(sense.ascq()) + "~" + Hex2(sense.fru()) + "~" + lun +
                   "~" + Hex2(sense.at(kSenseArrayByte76)) + "~" + RawData(d) + "~";
        }
        case kDetailModePage:
            return "0~0~0~0~" + RawData(d) + "~";
        case kDetailParity:
            return Hex8(DetailWord(d, 1)) + "~" + Hex8(DetailWord(d, 2)) + "~" +
                   Hex8(DetailWord(d, 3)) + "~" + LunField(e.lun) + "~" +
                   Hex8(e.eventCode) + "~";
        case kDetailText: {
            const char* text = static_cast<const char*>(d.data);
            // Escaping takes every "~" and newline out of the text, so it cannot break up the
            // fields or the line.
            std::string escaped = text != nullptr ? EscapeEventText(text, d.length) : "";
            return escaped + "~0~" + LunField(e.lun) + "~0~" + Hex8(e.eventCode) + "~";
        }
        default:
            return "?~?~?~?~?~";
    }
}

// The device name the line carries: a module's name becomes its controller's, and the LUN,
// controller-letter and drive suffixes are dropped.
void RewriteDeviceName(StatusEvent& e) {
    char name[kDeviceNameSize];
    CopyField(name, e.deviceName);
    if (IsModuleBaseName(name) == 1) {
        char controller[kDeviceNameSize] = {};
        // If the conversion fails, the module's name is kept and goes on to be stripped like any
        // other.
        if (ToControllerBaseName(name, controller) == kOk) CopyField(name, controller);
    }
    char stripped[kDeviceNameSize] = {};
    StripDeviceName(stripped, name, kStripAll);
    CopyField(e.deviceName, stripped);
}

}  // namespace

// Must not run while a LogIoError call is in progress: its guard would then count down from 0 to
// 65535, and later calls would be turned away as too deep.
void ResetEventsState() { Events() = EventsState{}; }

// Stops at `length` or at a NUL, whichever comes first. "a~b" becomes a\qb, and a backslash is
// doubled so that it can be told from the start of an escape. The size limit applies to the
// escaped text, not to the input.
std::string EscapeEventText(const char* text, std::size_t length) {
    std::string out;
    for (std::size_t i = 0; i < length && text[i] != '\0'; ++i) {
        switch (text[i]) {
            case '\n': out += "\\n"; break;
            case '\\': out += "\\\\"; break;
            case '~': out += "\\q"; break;
            default: out += text[i];
        }
    }
    if (out.size() > kMaxEscapedText) {
        out.resize(kCutEscapedText);
        out += "** message truncated **";
    }
    return out;
}

std::string EventLine(const StatusEvent& e, const char* nodeName, const char* systemName) {
    char when[32] = {};
    const std::time_t t = e.time;
    struct tm local {};
    // The "~" inside the format makes the date and the time two separate fields.
    if (localtime_r(&t, &local) != nullptr) std::strftime(when, sizeof when, "%m/%d/%Y~%H:%M:%S", &local);
    std::string line = std::string(nodeName) + "~" + e.deviceName + "~" + systemName + "~" +
                       when + "~";
    line += e.detail.present == 1 ? Hex2(e.detail.type) : "?";
    line.append("~").append(DetailFields(e)).append("\n");
    return line;
}

// Changes the caller's event, whose device name is shortened in place. A missing script or a
// failed temporary file loses the event with only a printed message, while kNoHomeDirectory ends
// the process.
void StatusChange(StatusEvent* event) {
    char script[1024] = {};
    std::uint16_t len = 0;
    Status st = ExpandPath(kParamNotifyScriptName, "/etc/raid/bin/vtscript", script, sizeof script, &len);
    if (st == kNoHomeDirectory) os::Exit(1);
    if (st != kOk) {
        VtPrintf(kMsgError,
                 CatalogText(5, "The parameter %s in parameter file is missing or corrupt.  Using "
                                "default.\n"),
                 kParamNotifyScriptName);
        CopyField(script, "/etc/raid/bin/vtscript");
    }
    struct stat sb {};
    // Checked before the temporary file is made, so a missing script leaves no file behind.
    if (os::Stat(script, &sb) != 0) {
        VtPrintf(kMsgError,
                 CatalogText(30, "The notification script %s is missing or not accessible.  EVENT "
                                 "HAS BEEN LOST.\n"),
                 script);
        return;
    }
    std::string tempName = "/tmp/vtevXXXXXX";
    os::Fd fd(os::MakeTemp(tempName));
    if (!fd.Valid()) {
        VtPrintf(kMsgError, CatalogText(11, "Unable to create a temporary file for the notify script\n"));
        return;
    }

    // Has to come first, as both the system name lookup and the event line use the shortened name.
    RewriteDeviceName(*event);
    char nodeName[kHostNameSize] = {};
    GetHostName(nodeName);
    char target[64] = {};
    if (event->lun != -1)
        std::snprintf(target, sizeof target, "%s:%d", event->deviceName, event->lun);
    else
        CopyField(target, event->deviceName);
    char systemName[64] = {};
    const char* sys = ToSystemName(systemName, target);
    const std::string line = EventLine(*event, nodeName, sys != nullptr ? sys : "Unknown");
    os::Write(fd.Get(), line.data(), line.size());
    // The file is closed before the script starts. It is not deleted here, because the script may
    // read it after this function has returned.
    fd.Reset();

    // The script and the file name the library generated, as the operating system names them.
    std::string command = os::ShellPath(script);
    command.append(" ").append(os::ShellPath(tempName));
    if (LaunchAsync(command.c_str(), nullptr) == kNoHomeDirectory) os::Exit(1);
}

// Returns kOk once the event has been passed on or while logging is disabled, kScsiFailureNoEvent
// for failures that give no event, and the unchanged status when calls are nested too deep. If no
// controller name can be found, that lookup's status comes back.
Status LogIoError(const char* caller, const char* device, std::uint16_t lun, Status status,
                  const std::uint8_t* sense) {
    EventsState& s = Events();
    if (status == kDeviceFailure) {
        // The refresh issues commands of its own whose failures come back here: the depth guard
        // applies to it too.
        if (s.depth >= kMaxDepth) return status;
        DepthGuard guard;
        UpdateModuleList(device, nullptr);
        return kScsiFailureNoEvent;
    }
    if ((status != kReservationConflict && status != kCheckCondition) ||
        (status == kCheckCondition && sense == nullptr))
        return kScsiFailureNoEvent;
    // Tested before the guard counts this call, so calls entering at depth 0, 1 and 2 proceed and
    // a fourth nested one is turned away.
    if (s.depth >= kMaxDepth) return status;
    DepthGuard guard;
    if (s.disableCount != 0) return kOk;

    StatusEvent event;
    if (IsControllerBaseName(device) == 1) {
        CopyField(event.deviceName, device);
    } else {
        char controller[kDeviceNameSize] = {};
        Status st = ToControllerBaseName(device, controller);
        if (st != kOk) return st;
        CopyField(event.deviceName, controller);
    }
    std::uint16_t eventLun = lun;
    // 0xFFFF means the caller gave no LUN. It is then taken from a name with a colon, or else from
    // the controller's first available LUN. If that fails too, 0xFFFF becomes -1 below, the
    // event's mark for no LUN.
    if (eventLun == 0xFFFF) {
        if (std::strchr(device, ':') != nullptr) {
            eventLun = ToLunNumber(device);
        } else {
            std::uint16_t first = 0;
            if (ReturnFirstAvailableLUN(event.deviceName, &first) == kOk) eventLun = first;
        }
    }
    event.lun = static_cast<std::int16_t>(eventLun);

    char text[512] = {};
    if (status == kCheckCondition) {
        // The detail only points at the caller's sense bytes, or at the local text in the other
        // branch. Both outlive the event, since StatusChange formats the line before it returns.
        event.detail = {1, kDetailSenseAen, kSenseLength, sense};
        event.eventCode = 0;
    } else {
        char lunText[16];
        std::snprintf(lunText, sizeof lunText, "%d", static_cast<int>(event.lun));
        const char* program = Argv != nullptr && Argv[0] != nullptr ? Argv[0] : "";
        std::snprintf(text, sizeof text,
                      CatalogText(350, " %s (LUN %s) called by %s failed because of a reservation "
                                       "conflict."),
                      caller, lunText, program);
        event.detail = {1, kDetailText, static_cast<std::uint16_t>(std::strlen(text)), text};
        event.eventCode = kEventReservationConflict;
    }
    event.time = static_cast<std::int32_t>(os::Time());
    StatusChange(&event);
    return kOk;
}

Status DisableIoErrorLogging() {
    // Calls nest: after two of these, one EnableErrorLoggin still leaves reporting off.
    ++Events().disableCount;
    return kOk;
}

Status EnableErrorLoggin() {
    // Must be paired with an earlier DisableIoErrorLogging. Events are posted only at exactly 0,
    // so an extra call gives -1 and keeps them off.
    --Events().disableCount;
    return kOk;
}
