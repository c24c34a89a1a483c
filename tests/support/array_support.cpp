#include "tests/support/array_support.h"

#include "corelib/base/text.h"
#include "corelib/info/module.h"
#include "corelib/library/families.h"
#include "corelib/registry.h"
#include "platform/os.h"
#include "platform/uscsi.h"
#include "standin/emu/disk_node.h"
#include "tests/support/tables.h"

#include <cerrno>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <utility>

namespace testsupport {

void ArrayHostTest::SetUp() {
    StandinHostTest::SetUp();
    // mkdtemp writes the generated name over the X characters, so this must be a writable array
    // and not a pointer to a literal.
    char dir[] = "/tmp/tvarrays-XXXXXX";
    ASSERT_NE(::mkdtemp(dir), nullptr);
    arraysDir_ = dir;
    ::setenv(standin::kArraysDirVariable, arraysDir_.c_str(), 1);
}

// Undoes SetUp in reverse: the variable and the directories go first and the base host last.
void ArrayHostTest::TearDown() {
    ::unsetenv(standin::kArraysDirVariable);
    // With an error code, remove_all reports a failure instead of throwing, so the rest of the
    // clean-up still runs.
    std::error_code ec;
    std::filesystem::remove_all(arraysDir_, ec);
    for (const auto& h : extraHosts_) std::filesystem::remove_all(h, ec);
    StandinHostTest::TearDown();
}

// Failures are recorded with EXPECT, so the directory is returned even then and the test goes on.
// The name is used both in reading the description and for the directory, so two arrays in one
// test need different names.
std::string ArrayHostTest::MakeArray(const std::string& name, const std::string& description) {
    standin::ArrayModel model;
    std::string error;
    const std::string text = description.empty() ? standin::DefaultArrayDescription() : description;
    EXPECT_TRUE(standin::ParseArrayDescription(text, name, model, &error)) << error;
    const std::string dir = standin::ArrayDirectory(arraysDir_, name);
    EXPECT_TRUE(standin::CreateArrayStore(dir, model, &error)) << error;
    return dir;
}

// An empty hostRoot stands for this test's own host. The error text goes into the test output when
// the attachment fails.
void ArrayHostTest::Attach(const std::string& arrayDir, int controller, int adapter, int target,
                           const std::string& hostRoot, const std::vector<int>& luns) {
    std::string error;
    ASSERT_TRUE(standin::AttachController(arrayDir, hostRoot.empty() ? root_ : hostRoot,
                                          controller, adapter, target, luns, "/dev/rdsk", &error))
        << error;
}

std::string ArrayHostTest::MakeSecondHost() {
    char dir[] = "/tmp/tvhost2-XXXXXX";
    EXPECT_NE(::mkdtemp(dir), nullptr);
    std::string error;
    EXPECT_TRUE(standin::CreateHost(dir, testsupport::TestHostOptions(), &error)) << error;
    // Remembered so that TearDown removes this host as well.
    extraHosts_.push_back(dir);
    return dir;
}

// With the default paths this host reaches the array at c1t5 and c2t5, and the second host reaches
// it at c3t1 and c4t1.
std::string ArrayHostTest::ShareWithSecondHost(const std::string& arrayDir, Paths here,
                                               Paths there) {
    const std::string second = MakeSecondHost();
    for (const auto& [paths, host] : {std::pair{here, root_}, std::pair{there, second}}) {
        if (paths.adapterA != kUnseen) Attach(arrayDir, 0, paths.adapterA, paths.targetA, host);
        if (paths.adapterB != kUnseen) Attach(arrayDir, 1, paths.adapterB, paths.targetB, host);
    }
    return second;
}

// The fault text is parsed before the transaction starts, so a bad description leaves the array
// untouched.
void ArrayHostTest::ArmFault(const std::string& arrayDir, const std::string& fault) {
    standin::FaultModel f;
    std::string error;
    ASSERT_TRUE(standin::ParseFault(fault, f, &error)) << error;
    standin::ArrayTransaction t(arrayDir);
    ASSERT_TRUE(t.Ok()) << t.Error();
    t.Model().faults.push_back(f);
    ASSERT_TRUE(t.Commit());
}

// Loads a new copy from disk on each call. Changing the copy does not change the array, and a copy
// taken earlier does not show later changes.
standin::ArrayModel ArrayHostTest::Model(const std::string& arrayDir) {
    standin::ArrayModel m;
    std::string error;
    EXPECT_TRUE(standin::LoadArrayModel(arrayDir, m, &error)) << error;
    return m;
}

// Returns the first word of the first matching line. When no line matches, the test is marked as
// failed and the name is empty, so callers that depend on it should check.
std::string ArrayHostTest::ModuleNameOn(const std::string& host, const std::string& idA) {
    auto modules = RunBuiltProgram("standin", {"modules", host}, "");
    EXPECT_EQ(modules.exitStatus, 0) << modules.err;
    // The spaces around the letter keep a capital A inside another word from matching.
    const std::string wanted = idA.empty() ? std::string(" A ") : "A " + idA;
    std::istringstream lines(modules.out);
    std::string line, module;
    while (std::getline(lines, line))
        if (line.find(wanted) != std::string::npos) {
            std::istringstream(line) >> module;
            break;
        }
    EXPECT_FALSE(module.empty()) << modules.out;
    return module;
}

// The label counts only if it starts with the four-byte mark. The name begins at byte 8 and is
// read up to a zero byte or 32 bytes, so a name that fills the field needs no terminator.
std::string ArrayHostTest::LabelName(const std::string& arrayDir) {
    const auto label = Model(arrayDir).label;
    if (std::memcmp(label.data(), "oKvr", 4) != 0) return "(no label)";
    return std::string(reinterpret_cast<const char*>(label.data() + 8),
                       strnlen(reinterpret_cast<const char*>(label.data() + 8), 32));
}

// Works from the stored model: creates the array, derives the LUN masks, attaches and lists each
// controller that is present, then registers the pair as one module in this process.
ArrayHostTest::ListedArray ArrayHostTest::MakeListedArray(const std::string& name,
                                                         const std::string& description,
                                                         const std::string& module, int adapterA,
                                                         int targetA, int adapterB, int targetB) {
    ListedArray a;
    a.dir = MakeArray(name, description);
    const standin::ArrayModel m = Model(a.dir);
    // Bit n stands for LUN n. If LUNs 0 and 2 belong to owner 0 and LUN 1 to owner 1, maskA is 0x5
    // and maskB is 0x2.
    for (int n = 0; n < 32; ++n)
        if (m.luns[n].exists) (m.luns[n].owner == 0 ? a.maskA : a.maskB) |= 1u << n;
    const int adapters[2] = {adapterA, adapterB}, targets[2] = {targetA, targetB};
    std::string systemNames[2];
    for (int c = 0; c < 2; ++c) {
        // An absent controller is neither attached nor listed, and its identifier and system name
        // stay empty.
        if (!m.controllers[c].present) continue;
        Attach(a.dir, c, adapters[c], targets[c]);
        (c == 0 ? a.idA : a.idB) = m.controllers[c].id;
        // A negative special LUN means there is none and is listed as 255; casting -1 would give
        // the same value, but other negative numbers would not.
        ListController(m.controllers[c].id.c_str(), static_cast<std::uint16_t>(adapters[c]),
                       static_cast<std::uint16_t>(targets[c]), c == 0 ? a.maskA : a.maskB,
                       m.controllers[c].specialLun < 0
                           ? 255
                           : static_cast<std::uint8_t>(m.controllers[c].specialLun));
        // Adapter 1 and target 5 give c1t5d0s0.
        systemNames[c] = std::string("c").append(std::to_string(adapters[c]) + "t" +
                                                 std::to_string(targets[c]) + "d0s0");
    }
    const std::uint16_t position =
        RegisterModule(module.c_str(), a.idA.c_str(), a.maskA, a.idB.c_str(), a.maskB);
    // RegisterModule is not given the system names, so they are filled in afterwards in the entry
    // at the position it returned.
    MasterModuleEntry& e = Registry().MasterList[position];
    CopyField(e.sysNameA, systemNames[0]);
    CopyField(e.sysNameB, systemNames[1]);
    return a;
}

void ListedModuleTest::SetUp() {
    ArrayHostTest::SetUp();
    SetVirtualServices();
}

// The reset comes first, so that the services and the lists set up next belong to the new state.
// The running number keeps array names apart: prefix x gives x1, then x2.
void ListedModuleTest::Listed(const std::string& description) {
    ResetProcessState();
    SetVirtualServices();
    array_ = MakeListedArray(std::string(prefix_).append(std::to_string(++arrays_)), description);
}

// A status other than the expected one is recorded as a failure, but the record is still returned,
// so tests can also look at it after an expected error.
ComponentRecord ListedModuleTest::Record(Status expected) {
    ComponentRecord r;
    EXPECT_EQ(ModuleInfo(&r, 0, 1), expected);
    return r;
}

// The buffers belong to this function and the request only points at them, so they must stay alive
// until Ioctl returns.
RawResult SendRaw(int fd, std::vector<std::uint8_t> cdb, std::size_t inLength,
                  const std::vector<std::uint8_t>& out) {
    RawResult r;
    // Outgoing data is copied into the buffer; otherwise it holds inLength zeros for the device to
    // fill.
    std::vector<std::uint8_t> buffer = out.empty() ? std::vector<std::uint8_t>(inLength, 0) : out;
    r.sense.assign(160, 0);
    os::UscsiCommand u;
    u.flags = os::kUscsiSilent | os::kUscsiRequestSense;
    // The read flag is set only when data is to come in. A command without data goes out with a
    // null buffer and length 0.
    if (out.empty() && inLength > 0) u.flags |= os::kUscsiRead;
    u.timeout = 40;
    u.cdb = cdb.data();
    u.cdbLength = static_cast<std::uint8_t>(cdb.size());
    u.buffer = buffer.empty() ? nullptr : buffer.data();
    u.bufferLength = buffer.size();
    u.senseBuffer = r.sense.data();
    u.senseLength = 160;
    errno = 0;
    r.rc = os::Ioctl(fd, os::kUscsiCommand, &u);
    // errno means something only after a failed call, so a successful one reports 0.
    r.err = r.rc < 0 ? errno : 0;
    r.status = u.status;
    r.residual = u.residual;
    // Drops the part that was not transferred: with inLength 36 and a residual of 4, 32 bytes
    // remain. The residual must not exceed inLength. For data-out commands the data stays empty.
    if (out.empty()) r.data.assign(buffer.begin(), buffer.begin() + (inLength - u.residual));
    return r;
}

void DefaultModuleTest::SetUp() {
    ArrayHostTest::SetUp();
    dir_ = MakeArray("demo");
    Attach(dir_, 0, 1, 5);
    Attach(dir_, 1, 2, 5);
    // Both controllers must be attached before this call, because the name comes from what a
    // separate process finds on the host.
    module_ = ModuleNameOn(root_);
    ASSERT_FALSE(module_.empty());
}

}  // namespace testsupport
