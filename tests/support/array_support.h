// Test fixtures with emulated arrays: a fresh stand-in host and a fresh arrays directory per test,
// and a raw pass-through helper that talks to a node the way a platform layer would.
#pragma once

#include "corelib/base/status.h"
#include "corelib/info/components.h"
#include "standin/emu/array_state.h"
#include "standin/emu/request_log.h"
#include "tests/support/test_host.h"

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace testsupport {

class ArrayHostTest : public StandinHostTest {
protected:
    void SetUp() override;
    void TearDown() override;

    // Creates an array from a description (empty: the default array); returns its directory.
    std::string MakeArray(const std::string& name, const std::string& description = "");
    // Attaches a controller (0 A, 1 B) of an array to a host (this test's host by default).
    void Attach(const std::string& arrayDir, int controller, int adapter, int target,
                const std::string& hostRoot = "", const std::vector<int>& luns = {});
    // A second stand-in host for tests of two hosts sharing an array.
    std::string MakeSecondHost();
    // Where a host reaches an array: controller A at c<adapterA>t<targetA>, B at
    // c<adapterB>t<targetB>; kUnseen as an adapter keeps that controller out of the host's view.
    struct Paths {
        int adapterA, targetA, adapterB, targetB;
    };
    static constexpr int kUnseen = -1;
    // Attaches an array to this host at `here` and to a new second host at `there` (A before B,
    // this host first); returns the second host.
    std::string ShareWithSecondHost(const std::string& arrayDir, Paths here = {1, 5, 2, 5},
                                    Paths there = {3, 1, 4, 1});
    // Arms a fault ("check controller=a key=6 ...") on an array.
    void ArmFault(const std::string& arrayDir, const std::string& fault);
    standin::ArrayModel Model(const std::string& arrayDir);
    // The module name the array's label carries; "(no label)" when it carries none.
    std::string LabelName(const std::string& arrayDir);
    // The name a host's registry gave its first module with a controller A (the one whose
    // controller A is `idA` when given), from "standin modules" run as a separate process.
    std::string ModuleNameOn(const std::string& host, const std::string& idA = "");

    // An array attached to this host, its controllers entered in the controller list (A at
    // c<adapterA>t<targetA>, B at c<adapterB>t<targetB>, masks from LUN ownership) and registered
    // as module `module`, as a scan and a registry build would leave them.
    struct ListedArray {
        std::string dir;
        std::string idA, idB;  // controller identifiers, as listed
        std::uint32_t maskA = 0, maskB = 0;
    };
    ListedArray MakeListedArray(const std::string& name, const std::string& description = "",
                                const std::string& module = "m1", int adapterA = 1,
                                int targetA = 5, int adapterB = 2, int targetB = 5);

    std::string arraysDir_;
    std::vector<std::string> extraHosts_;
};

// A host with the default array attached (controller A at c1t5, B at c2t5) and registered, as
// "The first ten minutes" of the README leave it.
class DefaultModuleTest : public ArrayHostTest {
protected:
    void SetUp() override;

    std::string dir_;     // the array's directory
    std::string module_;  // the module's name on the host
};

// A host whose library runs with the virtual services, each of whose arrays is listed as module m1
// of a fresh process. The arrays are named by `prefix` and a running number; the name gives the
// controllers their identifiers.
class ListedModuleTest : public ArrayHostTest {
protected:
    explicit ListedModuleTest(std::string prefix) : prefix_(std::move(prefix)) {}
    void SetUp() override;

    // A fresh process with the array `description` listed as module m1.
    void Listed(const std::string& description);
    // The module record of m1, its status as expected.
    ComponentRecord Record(Status expected = kOk);

    ListedArray array_;
    int arrays_ = 0;

private:
    std::string prefix_;
};

// The outcome of one raw pass-through request.
struct RawResult {
    int rc = 0;
    int err = 0;
    std::uint8_t status = 0;
    std::vector<std::uint8_t> data;  // the bytes transferred in (data-in commands)
    std::size_t residual = 0;
    std::vector<std::uint8_t> sense;  // 160 bytes
};

// Sends one command on an open descriptor: data-in of `inLength` bytes when `out` is empty and
// inLength > 0, data-out of `out` otherwise.
RawResult SendRaw(int fd, std::vector<std::uint8_t> cdb, std::size_t inLength,
                  const std::vector<std::uint8_t>& out = {});

}  // namespace testsupport
