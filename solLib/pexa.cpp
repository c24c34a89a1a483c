#include "solLib/pexa.h"

#include "corelib/base/byteorder.h"
#include "corelib/base/paramkeys.h"
#include "corelib/base/text.h"
#include "corelib/params.h"
#include "platform/os.h"
#include "solLib/output.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

constexpr const char* kNodeName = "/pexa";
constexpr std::size_t kPathField = kPexaPathMax + 1;
static_assert(kNodeIoCountRecordSize == 2 * 4);
static_assert(kSliceStartRecordSize == 4 * 4);
static_assert(kModuleRenameRecordSize == 2 * kPexaNameField);
static_assert(kDualPathRecordSize == kPexaNameField + 4);

// Process-wide state of the driver interface.
struct PexaState {
    bool namesInitialized = false;
    char chrDirectory[kPathField] = {};  // PexaChrDirectory
    char node[kPathField] = {};          // PexaNode; empty when the path does not fit
    // Pexa_Handle. -1 marks "not open": the daemon start-up closes descriptors 0 to 19 before it
    // opens the node, so the node may well be descriptor 0.
    std::int32_t handle = -1;
    PexaDaemonSettings daemon{0, 0, 0, 0, 0, 0, 1};
};

PexaState& State() {
    static PexaState state;
    return state;
}


// Copies a name into a field of the record; `terminated` keeps room for the terminator, else a
// name may fill the whole field.
void PutName(unsigned char* field, const char* name, bool terminated) {
    const std::size_t room = terminated ? kPexaNameField - 1 : kPexaNameField;
    std::size_t n = name != nullptr ? strnlen(name, room) : 0;
    std::memcpy(field, name, n);
}

// The request's result as the callers see it: an unsigned 16-bit status (-1 becomes 0xFFFF).
Status Request(std::int32_t fd, unsigned long request, void* arg) {
    return static_cast<Status>(os::Ioctl(fd, request, arg));
}
Status Request(std::int32_t fd, unsigned long request, std::uintptr_t value) {
    return static_cast<Status>(os::Ioctl(fd, request, value));
}

// Opens the node for a request of its own, apart from the cached descriptor; -1 when it cannot.
int OpenNode() {
    if (!State().namesInitialized) InitializeNameStrings();
    if (State().node[0] == '\0') return -1;
    return os::Open(State().node, O_RDWR | O_NDELAY);
}

// Runs one of the failover side's scripts with the names as whole arguments, without a shell, and
// waits for it: kFailure when it cannot be started, else kOk (its own exit status is not
// examined).
Status RunNameScript(const std::vector<std::string>& argv) {
    return os::RunProgram(argv) == -1 ? kFailure : kOk;
}

// Removes an existing entry at the node path, a directory tree included, without a shell: the
// path comes from the parameter file.
void RemoveEntry(const std::string& path) {
    struct stat st {};
    if (os::Lstat(path, &st) != 0) return;
    if (S_ISDIR(st.st_mode)) {
        std::vector<std::string> names;
        {
            os::Dir dir(path);
            while (auto name = dir.Next())
                if (*name != "." && *name != "..") names.push_back(*name);
        }
        for (const auto& name : names) RemoveEntry(path + "/" + name);
        os::Rmdir(path);
    } else {
        os::Unlink(path);
    }
}

void CreateNodeFailed(const char* path, int err) {
    VtPrintf(kMsgError, CatalogText(113, "Could not create PEXA node(%s), errno=%d(%s)\n"), path,
             err, std::strerror(err));
}

}  // namespace

std::array<unsigned char, kNodeIoCountRecordSize> EncodeNodeIoCount(const NodeIoCountRecord& r) {
    std::array<unsigned char, kNodeIoCountRecordSize> b{};
    PutHost32(&b[0], r.in);
    PutHost32(&b[4], r.out);
    return b;
}

NodeIoCountRecord DecodeNodeIoCount(const std::array<unsigned char, kNodeIoCountRecordSize>& b) {
    return {GetHost32(&b[0]), GetHost32(&b[4])};
}

std::array<unsigned char, kSliceStartRecordSize> EncodeSliceStart(const SliceStartRecord& r) {
    std::array<unsigned char, kSliceStartRecordSize> b{};
    PutHost32(&b[0], r.unit);
    PutHost32(&b[4], r.slice);
    PutHost32(&b[8], r.start);
    PutHost32(&b[12], r.size);
    return b;
}

SliceStartRecord DecodeSliceStart(const std::array<unsigned char, kSliceStartRecordSize>& b) {
    return {GetHost32(&b[0]), GetHost32(&b[4]), GetHost32(&b[8]), GetHost32(&b[12])};
}

std::array<unsigned char, kModuleRenameRecordSize> EncodeModuleRename(const ModuleRenameRecord& r) {
    std::array<unsigned char, kModuleRenameRecordSize> b{};
    PutName(&b[0], r.oldName.c_str(), true);
    PutName(&b[kPexaNameField], r.newName.c_str(), true);
    return b;
}

std::array<unsigned char, kDualPathRecordSize> EncodeDualPath(const DualPathRecord& r) {
    std::array<unsigned char, kDualPathRecordSize> b{};
    PutName(&b[0], r.module.c_str(), false);
    PutHost32(&b[kPexaNameField], r.lun);
    return b;
}

void InitializeNameStrings() {
    PexaState& s = State();
    s.namesInitialized = true;
    if (GetParam(kParamPexaChrDirectory, s.chrDirectory, kPathField, nullptr) != kOk)
        CopyField(s.chrDirectory, kPexaDefaultDirectory);
    // A directory that leaves no room for "/pexa" names no node: a cut path would name another.
    const std::string node = std::string(s.chrDirectory) + kNodeName;
    if (node.size() > kPexaPathMax) s.node[0] = '\0';
    else CopyField(s.node, node);
}

const char* PexaNodePath() {
    if (!State().namesInitialized) InitializeNameStrings();
    return State().node;
}

Status GetPexaHandle(std::int32_t* fd) {
    PexaState& s = State();
    if (s.handle < 0) {
        s.handle = OpenNode();
        if (s.handle < 0) return kDeviceFailure;
    }
    *fd = s.handle;
    return kOk;
}

int PexaClose() {
    std::int32_t fd = -1;
    if (GetPexaHandle(&fd) != kOk) return 0;
    State().handle = -1;
    return os::Close(fd) == 0 ? 1 : 0;
}

int PexaInstalled() {
    int fd = OpenNode();
    if (fd < 0) return 0;
    Status answer = Request(fd, kPexaInstalled, std::uintptr_t{0});
    os::Close(fd);
    if (answer != 0) return 0;
    char value[kPathField];
    if (GetParam(kParamPexaSupportDisabled, value, sizeof value, nullptr) != kOk) return 1;
    return std::strcmp(value, "TRUE") == 0 || std::strcmp(value, "true") == 0 ? 0 : 1;
}

Status SignalPexaDaemon(std::int32_t code) {
    std::int32_t fd;
    if (Status st = GetPexaHandle(&fd); st != kOk) return st;
    std::array<unsigned char, 4> record{};
    PutHost32(record.data(), static_cast<std::uint32_t>(code));
    return Request(fd, kPexaSignalDaemon, record.data());
}

Status PexaEvent(std::uint32_t value) {
    std::int32_t fd;
    if (Status st = GetPexaHandle(&fd); st != kOk) return st;
    return Request(fd, kPexaEvent, std::uintptr_t{value});
}

Status PexaWork(std::uint32_t value) {
    std::int32_t fd;
    if (Status st = GetPexaHandle(&fd); st != kOk) return st;
    return Request(fd, kPexaWork, std::uintptr_t{value});
}

Status PexaNodeIOCount(const std::uint32_t* in, std::uint32_t* out) {
    std::int32_t fd;
    if (Status st = GetPexaHandle(&fd); st != kOk) return st;
    auto record = EncodeNodeIoCount({*in, 0});
    if (Status st = Request(fd, kPexaNodeIoCount, record.data()); st != 0) return st;
    *out = DecodeNodeIoCount(record).out;
    return kOk;
}

Status PexaNameChange(const char* oldName, const char* newName) {
    std::int32_t fd;
    if (Status st = GetPexaHandle(&fd); st != kOk) return st;
    auto record = EncodeModuleRename({oldName, newName});
    if (Status st = Request(fd, kPexaRenameModule, record.data()); st != 0) return st;
    return RunNameScript({kPexaNameChangeScript, oldName, newName});
}

Status PexaNameDelete(const char* name) { return RunNameScript({kPexaNameDeleteScript, name}); }

Status PexaCheckDualPath(const char* module, std::uint32_t lun) {
    std::int32_t fd;
    if (GetPexaHandle(&fd) != kOk) return kNoSuchEntity;
    auto record = EncodeDualPath({module, lun});
    return Request(fd, kPexaCheckDualPath, record.data());
}

Status PexaCheckForUnattachedArray() {
    std::int32_t fd;
    if (GetPexaHandle(&fd) != kOk) return kNoSuchEntity;
    Status answer = Request(fd, kPexaUnattachedArray, std::uintptr_t{0});
    // An array the driver has not attached: let the system configure the driver's nodes again.
    if (answer != 0) os::RunShell("drvconfig -i tvdriver");
    return answer;
}

Status PexaCheckDebug() {
    std::int32_t fd;
    if (GetPexaHandle(&fd) != kOk) return kNoSuchEntity;
    return Request(fd, kPexaCheckDebug, std::uintptr_t{0});
}

Status PexaSliceStart(const PexaSliceDevice* device, std::uint32_t* start, std::uint32_t* size) {
    std::int32_t fd;
    // Without the node nothing is sent and nothing handed back, yet the result is kOk.
    if (GetPexaHandle(&fd) != kOk) return kOk;
    auto record = EncodeSliceStart({device->unit, device->slice, 0, 0});
    if (os::Ioctl(fd, kPexaSliceStart, record.data()) < 0) {
        const int err = errno;
        VtPrintf(kMsgError, CatalogText(642, "Could not get VTOC, errno=%d(%s)\n"), err,
                 std::strerror(err));
        return kDeviceFailure;
    }
    const SliceStartRecord answer = DecodeSliceStart(record);
    *start = answer.start;
    *size = answer.size;
    return kOk;
}

Status PexaKernelResolve(std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t) {
    std::int32_t fd;
    if (GetPexaHandle(&fd) != kOk) return kOk;
    Request(fd, kPexaKernelResolve,
            static_cast<std::uintptr_t>(static_cast<std::uint32_t>(State().daemon.cprTimeout)));
    return kOk;
}

Status PexaSetRetryCount(std::uint32_t count) {
    std::int32_t fd;
    if (GetPexaHandle(&fd) != kOk) return kOk;
    std::array<unsigned char, 4> record{};
    PutHost32(record.data(), count);
    Request(fd, kPexaSetRetryCount, record.data());
    return kOk;
}

Status PexaSetOriginalRetryCount(std::uint32_t) { return kOk; }
Status PexaSetClearPathTimeout(std::uint32_t) { return kOk; }
void PexaSystemScan() {}

Status IsPexaNodeHandle(std::int32_t, std::uint32_t* isNode) {
    // On this platform a device handle is never the failover node.
    *isNode = 0;
    return kOk;
}

Status LaunchPexaRestart() {
    std::int32_t fd;
    if (Status st = GetPexaHandle(&fd); st != kOk) return st;
    pid_t pid = os::Fork();
    if (pid < 0) {
        const int err = errno;
        VtPrintf(kMsgError,
                 CatalogText(243, "Could not fork the process for PexaRestart, errno=%d(%s)\n"),
                 err, std::strerror(err));
        return kDeviceFailure;
    }
    if (pid == 0) {
        // The restart waiter: asks again for as long as the driver answers 0. It leaves without
        // flushing the stdio buffers it inherited from the caller.
        while (Request(fd, kPexaRestartWait, std::uintptr_t{0}) == 0) {}
        os::ExitChild(0);
    }
    return kOk;
}

PexaDaemonSettings& PexaDaemon() { return State().daemon; }

Status TvSysDepInit(int argc, char** argv) {
    // The command line carries the major number in argv[2] and the time-out in argv[3].
    if (argc < 4) return kFailure;
    PexaDaemonSettings& d = State().daemon;
    d.majorNumber = static_cast<std::int32_t>(std::strtol(argv[2], nullptr, 10));
    if (!State().namesInitialized) InitializeNameStrings();
    d.cprTimeout = static_cast<std::int32_t>(std::strtol(argv[3], nullptr, 10));
    if (State().node[0] == '\0') {
        const std::string path = std::string(State().chrDirectory) + kNodeName;
        CreateNodeFailed(path.c_str(), ENAMETOOLONG);
        return kFailure;
    }
    if (Status st = CreatePexaNode(State().node, kPexaNodeMode, d.majorNumber, kPexaNodeMinor);
        st != kOk)
        return st;
    for (int i = 4; i < argc; ++i) {
        const std::string option = argv[i];
        if (option == "-v") {
            d.verboseFlag = 1;
            d.verboseArg = 1;
        } else if (option == "-n") {
            d.noTvdaemon = 1;
            return kOk;
        } else if (option == "-d") {
            // Without a value after it, "-d" sets nothing.
            if (i + 1 < argc)
                d.debugFlags = static_cast<std::int32_t>(std::strtol(argv[++i], nullptr, 10));
        }
    }
    MakeTvdaemon();
    std::int32_t fd;
    return GetPexaHandle(&fd);
}

Status CreatePexaNode(const char* path, std::uint32_t mode, std::int32_t major,
                      std::int32_t minor) {
    const dev_t device = makedev(static_cast<unsigned>(major), static_cast<unsigned>(minor));
    if (os::Mknod(path, static_cast<mode_t>(mode), device) != 0) {
        const int err = errno;
        if (err != EEXIST) {
            CreateNodeFailed(path, err);
            return kFailure;
        }
        if (State().daemon.replaceNode == 1) {
            RemoveEntry(path);
            if (os::Mknod(path, static_cast<mode_t>(mode), device) != 0) {
                CreateNodeFailed(path, errno);
                return kFailure;
            }
        }
    }
    // The node's group lets the package's processes reach the driver; the owner stays.
    os::Chown(path, static_cast<uid_t>(-1), static_cast<gid_t>(kPexaNodeGroup));
    return kOk;
}

void MakeTvdaemon() {
    if (os::GetPpid() != 1) {
        os::IgnoreSignal(SIGTTOU);
        os::IgnoreSignal(SIGTTIN);
        os::IgnoreSignal(SIGTSTP);
        pid_t pid = os::Fork();
        if (pid > 0) os::Exit(0);
        os::Setsid();
        os::IgnoreSignal(SIGHUP);
        pid = os::Fork();
        if (pid > 0) os::ExitChild(0);
    }
    for (int fd = 0; fd < 20; ++fd) os::Close(fd);
    os::Chdir("/");
    os::Umask(0);
}

void ResetPexaState() {
    if (State().handle >= 0) os::Close(State().handle);
    State() = PexaState{};
}
