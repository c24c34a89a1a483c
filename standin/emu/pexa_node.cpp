/*
 * Emulates a driver whose whole state lives in a text file, so nothing is kept in memory between
 * calls. Reading, arming, opening and requests all go through Update, which locks the node, turns
 * its text into a PexaDriverState with Parse, lets a callback change it and writes it back with
 * Serialize. For a request the callback looks for an armed answer first, otherwise lets Apply
 * handle it, and then adds the request to the history. CreateDriverNode has to come first, since
 * Update refuses a file without the expected first line.
 */
#include "standin/emu/pexa_node.h"

#include "standin/emu/devices.h"
#include "standin/emu/record_fields.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <sstream>

namespace standin {
namespace {

// ---- Argument records, as the driver reads and writes them (host byte order) ---------------

constexpr size_t kNameField = 32;
constexpr size_t kNodeIoCountSize = 8;
constexpr size_t kSliceStartSize = 16;
constexpr size_t kRenameSize = 64;
constexpr size_t kDualPathSize = 36;
constexpr size_t kNexusSize = 52;
// These tie the record sizes to the offsets Apply uses: two names of 32 bytes make 64, a name and
// one word make 36, and five words and a name make 52, which puts the name of a module path at
// offset 20.
static_assert(kRenameSize == 2 * kNameField);
static_assert(kDualPathSize == kNameField + 4);
static_assert(kNexusSize == 5 * 4 + kNameField);

// Copied byte by byte because the argument comes in as a plain byte pointer, which need not be
// aligned for a 32-bit read.
std::uint32_t LoadU32(const unsigned char* p) {
    std::uint32_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
}
void StoreU32(unsigned char* p, std::uint32_t v) { std::memcpy(p, &v, sizeof v); }

// A name field: up to its terminator, or all of it when it fills the field.
std::string LoadName(const unsigned char* p) {
    size_t n = 0;
    while (n < kNameField && p[n] != 0) ++n;
    return std::string(reinterpret_cast<const char*>(p), n);
}

// ---- The state file ------------------------------------------------------------------------

std::uint64_t Number(const std::string& text) { return std::strtoull(text.c_str(), nullptr, 0); }
// Base 0 accepts decimal as well as the 0x form, and text that is empty or holds no number gives
// 0.
std::int64_t SignedNumber(const std::string& text) {
    return std::strtoll(text.c_str(), nullptr, 0);
}

// The 0x prefix is what lets Number, reading in base 0, get the same request back: 0x5205 is
// stored as "0x5205" and read as 20997.
std::string Hex(unsigned long request) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%04lX", request);
    return text;
}

// Both the writer and the test in Update use this text. The line break belongs to it, so a first
// line that merely begins with the same words does not match.
std::string Header() { return std::string(kNodeMagic) + " pexa\n"; }

// Reads back what Serialize writes, and the two must change together. Repeated keys append in file
// order, which keeps the order of signals, armed answers and requests. A line with an unknown key
// is skipped, and is therefore gone from the file after the next Update.
PexaDriverState Parse(const std::string& text) {
    PexaDriverState s;
    std::istringstream lines(text);
    std::string line;
    std::getline(lines, line);  // the node's first line
    while (std::getline(lines, line)) {
        std::vector<std::string> f = SplitRecordLine(line);
        const std::string& key = f[0];
        // A field missing at the end of a line reads as empty text, which the number readers turn
        // into 0, so a short line never indexes past the fields.
        auto at = [&](size_t i) { return i < f.size() ? f[i] : std::string(); };
        if (key == "opens") s.opens = Number(at(1));
        else if (key == "hide") s.hidePaths = at(1) == "on";
        else if (key == "retry") s.retryCount = static_cast<std::uint32_t>(Number(at(1)));
        else if (key == "resolve") s.resolveTimeout = static_cast<std::uint32_t>(Number(at(1)));
        else if (key == "signal") s.signals.push_back(static_cast<std::int32_t>(SignedNumber(at(1))));
        else if (key == "event") s.events.push_back(static_cast<std::uint32_t>(Number(at(1))));
        else if (key == "work") s.works.push_back(static_cast<std::uint32_t>(Number(at(1))));
        else if (key == "module") {
            PexaModulePath m;
            m.name = at(1);
            m.number = static_cast<std::uint32_t>(Number(at(2)));
            m.lun = static_cast<std::uint32_t>(Number(at(3)));
            m.target = static_cast<std::uint32_t>(Number(at(4)));
            m.bus = static_cast<std::uint32_t>(Number(at(5)));
            m.fifth = static_cast<std::uint32_t>(Number(at(6)));
            s.modules.push_back(m);
        } else if (key == "rename") {
            s.renames.emplace_back(at(1), at(2));
        } else if (key == "armed") {
            PexaArmedAnswer a;
            a.request = static_cast<unsigned long>(Number(at(1)));
            a.result = static_cast<int>(SignedNumber(at(2)));
            a.err = static_cast<int>(SignedNumber(at(3)));
            a.count = static_cast<int>(SignedNumber(at(4)));
            s.armed.push_back(a);
        } else if (key == "request") {
            PexaRequestRecord r;
            r.request = static_cast<unsigned long>(Number(at(1)));
            r.argument = at(2);
            r.result = static_cast<int>(SignedNumber(at(3)));
            r.err = static_cast<int>(SignedNumber(at(4)));
            s.requests.push_back(r);
        }
    }
    return s;
}

// Single values get one line each and lists one line per entry, under the keys Parse looks for.
// Text fields are escaped, since a tab or line break in a module name would otherwise split the
// record; the numbers need no escaping.
std::string Serialize(const PexaDriverState& s) {
    std::ostringstream out;
    out << Header();
    out << "opens\t" << s.opens << "\n";
    out << "hide\t" << (s.hidePaths ? "on" : "off") << "\n";
    out << "retry\t" << s.retryCount << "\n";
    out << "resolve\t" << s.resolveTimeout << "\n";
    for (auto v : s.signals) out << "signal\t" << v << "\n";
    for (auto v : s.events) out << "event\t" << v << "\n";
    for (auto v : s.works) out << "work\t" << v << "\n";
    for (const auto& m : s.modules)
        out << "module\t" << EscapeRecordField(m.name) << "\t" << m.number << "\t" << m.lun << "\t"
            << m.target << "\t" << m.bus << "\t" << m.fifth << "\n";
    for (const auto& [from, to] : s.renames)
        out << "rename\t" << EscapeRecordField(from) << "\t" << EscapeRecordField(to) << "\n";
    for (const auto& a : s.armed)
        out << "armed\t" << Hex(a.request) << "\t" << a.result << "\t" << a.err << "\t" << a.count
            << "\n";
    for (const auto& r : s.requests)
        out << "request\t" << Hex(r.request) << "\t" << EscapeRecordField(r.argument) << "\t" << r.result
            << "\t" << r.err << "\n";
    return out.str();
}

// Runs `change` on the driver's state under an exclusive lock of the node file and writes the
// result back, so that the requests of every process are applied one after the other. False
// when the node is missing or is no driver node.
bool Update(const std::string& realPath, const std::function<void(PexaDriverState&)>& change) {
    // The lock belongs to this open of the file, and flock waits until it is free. A callback must
    // therefore not call Update on the same node: the inner call would open the file anew and wait
    // for the outer one forever.
    int fd = ::open(realPath.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) return false;
    bool ok = false;
    if (::flock(fd, LOCK_EX) == 0) {
        std::string text;
        char buf[4096];
        ssize_t n;
        while ((n = ::read(fd, buf, sizeof buf)) > 0) text.append(buf, static_cast<size_t>(n));
        // A prefix test: a file of another kind is left untouched and the call reports failure.
        if (text.rfind(Header(), 0) == 0) {
            PexaDriverState state = Parse(text);
            change(state);
            const std::string out = Serialize(state);
            // Written over the old text and cut to length afterwards, never emptied first:
            // the first line, which tells every opener that this is a driver node, stays.
            ok = ::lseek(fd, 0, SEEK_SET) == 0;
            for (size_t done = 0; ok && done < out.size();) {
                // write may take only part of the text, so the loop goes on from where it stopped,
                // and a result of 0 or less ends it as a failure.
                ssize_t w = ::write(fd, out.data() + done, out.size() - done);
                if (w <= 0) ok = false;
                else done += static_cast<size_t>(w);
            }
            // A state can get shorter, for example when armed answers are cleared. Without the cut
            // the end of the old text would stay and Parse would read it as further records.
            ok = ok && ::ftruncate(fd, static_cast<off_t>(out.size())) == 0;
        }
        ::flock(fd, LOCK_UN);
    }
    ::close(fd);
    return ok;
}

PexaModulePath* FindModule(PexaDriverState& s, const std::string& name, std::uint32_t lun) {
    for (auto& m : s.modules)
        if (m.name == name && m.lun == lun) return &m;
    return nullptr;
}

// The driver's own handling of one request. Returns the result; -1 with err set for a failure.
int Apply(PexaDriverState& s, unsigned long request, unsigned char* arg, std::uintptr_t value,
          std::string& argument, int& err) {
    using namespace pexa_request;
    // These requests pass a pointer to a record, which has to be there in full because the cases
    // below use fixed offsets into it. The others carry their number in value or need no argument,
    // so a null arg is no error for them.
    const bool needsRecord = request == kSignalDaemon || request == kNodeIoCount ||
                             request == kSliceStart || request == kAddModulePath ||
                             request == kGetModulePath || request == kRenameModule ||
                             request == kCheckDualPath || request == kSetRetryCount;
    if (needsRecord && arg == nullptr) {
        err = EFAULT;
        return -1;
    }
    switch (request) {
        case kRestartWait:
            // Nothing is pending unless a test arms answers of 0: the waiter ends.
            return 1;
        case kSignalDaemon: {
            // The code is kept signed, so a word of 0xFFFFFFFF is recorded as -1.
            auto code = static_cast<std::int32_t>(LoadU32(arg));
            s.signals.push_back(code);
            argument = "signal " + std::to_string(code);
            return 0;
        }
        case kEvent:
        case kWork: {
            // The number is the argument itself and not a record in memory; only its low 32 bits
            // are kept.
            auto v = static_cast<std::uint32_t>(value);
            (request == kEvent ? s.events : s.works).push_back(v);
            argument = "value " + std::to_string(v);
            return 0;
        }
        case kNodeIoCount: {
            // The out value is the number of requests the node has answered so far.
            std::uint32_t in = LoadU32(arg);
            // PexaNodeIoctl adds the current request to the list after this returns, so the first
            // request on a fresh node gets 0. Requests met by an armed answer count too.
            auto out = static_cast<std::uint32_t>(s.requests.size());
            StoreU32(arg + 4, out);
            argument = "in " + std::to_string(in) + " out " + std::to_string(out);
            return 0;
        }
        case kInstalled:
        case kUnattachedArray:
        case kCheckDebug:
        case kProbe:
            return 0;
        case kSliceStart: {
            // Slices of 1048576 blocks, one after the other.
            std::uint32_t unit = LoadU32(arg), slice = LoadU32(arg + 4);
            // The caller's words 0 and 1 are the input, words 2 and 3 the start and length: slice
            // 2 gets start 2097152 and length 1048576. The unit is only recorded and does not
            // change the answer.
            StoreU32(arg + 8, slice * 1048576u);
            StoreU32(arg + 12, 1048576u);
            argument = "unit " + std::to_string(unit) + " slice " + std::to_string(slice);
            return 0;
        }
        case kAddModulePath: {
            PexaModulePath m;
            m.number = LoadU32(arg);
            m.lun = LoadU32(arg + 4);
            m.target = LoadU32(arg + 8);
            m.bus = LoadU32(arg + 12);
            m.fifth = LoadU32(arg + 16);
            m.name = LoadName(arg + 20);
            // Adding a name and LUN again overwrites the entry where it stands, with all its
            // numbers, and makes no second one.
            if (PexaModulePath* known = FindModule(s, m.name, m.lun)) *known = m;
            else s.modules.push_back(m);
            argument = "name " + m.name + " number " + std::to_string(m.number) + " lun " +
                       std::to_string(m.lun) + " target " + std::to_string(m.target) +
                       " bus " + std::to_string(m.bus) + " fifth " + std::to_string(m.fifth);
            return 0;
        }
        case kGetModulePath: {
            const std::string name = LoadName(arg + 20);
            const std::uint32_t lun = LoadU32(arg + 4);
            // Set before the lookup, so that the history shows which name and LUN were asked for
            // even when the answer is ENOENT.
            argument = "name " + name + " lun " + std::to_string(lun);
            const PexaModulePath* m = FindModule(s, name, lun);
            if (m == nullptr) {
                err = ENOENT;
                return -1;
            }
            // Only target and bus are filled in; the other words and the name stay as the caller
            // passed them. On ENOENT the record is not touched at all.
            StoreU32(arg + 8, m->target);
            StoreU32(arg + 12, m->bus);
            return 0;
        }
        case kRenameModule: {
            const std::string from = LoadName(arg), to = LoadName(arg + kNameField);
            // The rename is noted even when no module has the old name. The loop below then
            // changes the entries of every LUN under that name, not just the first.
            s.renames.emplace_back(from, to);
            for (auto& m : s.modules)
                if (m.name == from) m.name = to;
            argument = "old " + from + " new " + to;
            return 0;
        }
        case kCheckDualPath: {
            const std::string name = LoadName(arg);
            const std::uint32_t lun = LoadU32(arg + kNameField);
            argument = "name " + name + " lun " + std::to_string(lun);
            // 1 means that the pair is unknown and is an ordinary result: err stays 0, and only -1
            // marks a failure.
            return FindModule(s, name, lun) != nullptr ? 0 : 1;
        }
        case kKernelResolve:
            s.resolveTimeout = static_cast<std::uint32_t>(value);
            argument = "value " + std::to_string(s.resolveTimeout);
            return 0;
        case kSetRetryCount:
            s.retryCount = LoadU32(arg);
            argument = "count " + std::to_string(s.retryCount);
            return 0;
        case kHidePaths:
        case kShowPaths:
            s.hidePaths = request == kHidePaths;
            return 0;
        default:
            // ENOTTY is the usual answer of ioctl to a request a device does not know. Such a
            // request still enters the history, and a test can arm an answer for it, because armed
            // answers are looked up before this function is called.
            err = ENOTTY;
            return -1;
    }
}

}  // namespace

bool CreateDriverNode(const std::string& realPath) {
    int fd = ::open(realPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0660);
    if (fd < 0) return false;
    // A default state gives the first line, zero counts and hiding off. O_TRUNC has already
    // dropped any earlier state at this path, history and armed answers included.
    const std::string text = Serialize(PexaDriverState{});
    bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    ::close(fd);
    return ok;
}

// Takes the same path as a change, so it waits for the lock and needs write access to the node,
// and the unchanged state is written back.
bool ReadDriverState(const std::string& realPath, PexaDriverState& state) {
    return Update(realPath, [&](PexaDriverState& s) { state = s; });
}

// Answers for the same request are used in the order they were armed. One with count 0 is never
// used up, so those armed behind it for that request wait until all are cleared.
bool ArmDriverAnswer(const std::string& realPath, const PexaArmedAnswer& answer) {
    return Update(realPath, [&](PexaDriverState& s) { s.armed.push_back(answer); });
}

bool ClearDriverAnswers(const std::string& realPath) {
    return Update(realPath, [](PexaDriverState& s) { s.armed.clear(); });
}

// Returns 0 or the errno value itself, unlike PexaNodeIoctl, which returns -1 and sets err.
int PexaNodeOpen(const std::string& realPath) {
    return Update(realPath, [](PexaDriverState& s) { ++s.opens; }) ? 0 : ENXIO;
}

int PexaNodeIoctl(const std::string& realPath, unsigned long request, void* arg,
                  std::uintptr_t value, int& err) {
    int result = -1;
    err = 0;
    bool ok = Update(realPath, [&](PexaDriverState& s) {
        PexaRequestRecord record;
        record.request = request;
        auto armed = s.armed.begin();
        while (armed != s.armed.end() && armed->request != request) ++armed;
        if (armed != s.armed.end()) {
            // The result and errno are copied out here because the erase below ends the life of
            // the entry.
            result = armed->result;
            err = result == -1 ? armed->err : 0;
            record.argument = "armed answer";
            // The remaining count is stored with the state, so it runs down across processes. An
            // answer armed with count 2 goes to 1, then to 0 and is erased; one with count 0 fails
            // the first test and stays.
            if (armed->count > 0 && --armed->count == 0) s.armed.erase(armed);
        } else {
            result = Apply(s, request, static_cast<unsigned char*>(arg), value, record.argument,
                           err);
        }
        // Armed and ordinary answers are recorded alike, failures included, with an errno only
        // beside a result of -1.
        record.result = result;
        record.err = result == -1 ? err : 0;
        s.requests.push_back(record);
    });
    // Whatever the callback worked out is discarded when the state could not be read or written
    // back: the caller gets ENXIO.
    if (!ok) {
        err = ENXIO;
        return -1;
    }
    return result;
}

// Text for people and not the node's own format: names are quoted without escaping and bus comes
// before target, so Parse cannot read it.
std::string DescribeDriverState(const PexaDriverState& s) {
    std::ostringstream out;
    out << "opens: " << s.opens << "\n";
    out << "hiding of plain disk paths: " << (s.hidePaths ? "on" : "off") << "\n";
    out << "daemon signals:";
    for (auto v : s.signals) out << " " << v;
    out << "\nevent values:";
    for (auto v : s.events) out << " " << v;
    out << "\nwork values:";
    for (auto v : s.works) out << " " << v;
    out << "\nretry count: " << s.retryCount << "\nresolve time-out: " << s.resolveTimeout
        << "\nmodule paths:\n";
    for (const auto& m : s.modules)
        out << "  \"" << m.name << "\" number " << m.number << " lun " << m.lun << " bus "
            << m.bus << " target " << m.target << " fifth " << m.fifth << "\n";
    out << "renames:\n";
    for (const auto& [from, to] : s.renames) out << "  \"" << from << "\" -> \"" << to << "\"\n";
    out << "armed answers:\n";
    for (const auto& a : s.armed) {
        out << "  " << Hex(a.request) << " answers " << a.result;
        if (a.result == -1) out << " (" << std::strerror(a.err) << ")";
        // The count shown is what is left, not what was first armed, since each use lowers the
        // stored number.
        out << (a.count > 0 ? ", " + std::to_string(a.count) + " more time(s)" : ", until cleared")
            << "\n";
    }
    out << "requests:\n";
    for (const auto& r : s.requests) {
        out << "  " << Hex(r.request);
        if (!r.argument.empty()) out << " " << r.argument;
        out << " -> " << r.result;
        if (r.result == -1) out << " (" << std::strerror(r.err) << ")";
        out << "\n";
    }
    return out.str();
}

}  // namespace standin
