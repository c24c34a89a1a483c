/*
 * Appends rows straight to the process-wide controller list and module registry, with no scan or
 * build behind them. Each call allocates its tables if they are absent, takes the current count as
 * the new row and fills the parallel tables at that same index. A failed allocation or a full
 * table aborts the test process, since the returned row has no value for an error.
 */
#include "tests/support/tables.h"

#include "corelib/base/text.h"
#include "corelib/registry.h"
#include "solLib/controllerlist.h"

#include <cstdlib>

namespace testsupport {

std::uint16_t ListController(const char* name, std::uint16_t adapter, std::uint16_t target,
                             std::uint32_t lunMask, std::uint8_t specialLun, std::uint16_t state) {
    ControllerListState& s = ControllerList();
    if (!s.DevList && AllocateDeviceTables(kDefaultMaxControllers, kDefaultMaxLuns) != kOk)
        std::abort();
    // Limits already in place are kept; only a zero maxLUNs brings in these.
    if (s.maxLUNs == 0) {
        s.maxControllers = s.tableSize;
        s.maxLUNs = kDefaultMaxLuns;
    }
    if (s.numDevEntries >= s.tableSize) std::abort();
    const std::uint16_t row = s.numDevEntries++;
    ArrayListEntry& entry = s.DevList[row];
    CopyField(entry.name, name);
    entry.lunMask = lunMask;
    entry.specialLun = specialLun;
    entry.release4 = 0;
    s.DevCoords[row] = {kCoordsValid, adapter, target};
    s.ContType[row] = {1, state};
    return row;
}

std::uint16_t RegisterModule(const char* module, const char* ctlA, std::uint32_t maskA,
                             const char* ctlB, std::uint32_t maskB) {
    // The tables as a build leaves them, without building: a build would examine the listed
    // controllers itself.
    RegistryState& r = Registry();
    if (!r.MasterList && AllocateModuleTables(kDefaultMaxControllers) != kOk) std::abort();
    if (r.MasterCount >= r.TableSize) std::abort();
    const std::uint16_t position = r.MasterCount++;
    MasterModuleEntry& e = r.MasterList[position];
    CopyField(e.moduleName, module);
    CopyField(e.ctlA.name, ctlA);
    CopyField(e.ctlB.name, ctlB);
    e.ctlA.lunMask = maskA;
    e.ctlB.lunMask = maskB;
    e.activeA = ctlA[0] != '\0' ? 1 : 0;
    e.activeB = ctlB[0] != '\0' ? 1 : 0;
    // A pair needs both names: with only ctlA named, activeA is 1 while activeB and pairMode are
    // 0.
    e.pairMode = ctlA[0] != '\0' && ctlB[0] != '\0' ? 1 : 0;
    ArrayListEntry& local = r.LocalModuleList[position];
    CopyField(local.name, module);
    // The module's own row covers the LUNs of both controllers: masks 0x5 and 0x2 give 0x7.
    local.lunMask = maskA | maskB;
    return position;
}

}  // namespace testsupport
