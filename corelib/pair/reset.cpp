/*
 * Resolves a device name to its module and controller, finds the module's two rows in the
 * controller list, and answers with the row whose name differs, carrying over a LUN given in the
 * input.
 */
#include "corelib/pair/reset.h"

#include "corelib/base/devnames.h"
#include "corelib/names.h"
#include "corelib/base/text.h"
#include "corelib/virtunits.h"
#include "solLib/discovery.h"
#include "solLib/naming.h"

#include <cstring>
#include <string>

Status GetAltController(const char* name, char* out) {
    std::uint16_t lun = 0;
    const bool lunGiven = DevSpecifiesLUN(name, &lun) == 1;
    char module[kDeviceNameSize] = {};
    char controller[kDeviceNameSize] = {};
    if (Status st = ToModuleAndController(name, module, controller); st != kOk) return st;
    ArrayListEntry* list = nullptr;
    std::uint16_t count = 0;
    if (Status st = ArrayList(&list, 0, &count); st != kOk) return st;
    std::uint16_t a = kNoControllerRow, b = kNoControllerRow;
    if (Status st = FindControllerIndexes(module, &a, &b); st != kOk) return st;

    std::string answer;
    // The range check keeps a row outside the list from being read. Nothing stops the loop early,
    // so if both rows differ from the resolved controller, b's name is the answer.
    for (std::uint16_t row : {a, b})
        if (row < count && !SameDeviceName(list[row].name, controller))
            answer = list[row].name;
    if (answer.empty()) return kNoSuchEntity;
    // With LUN 3 in the input, ":3" is added to the listed name.
    if (lunGiven) answer.append(":").append(std::to_string(lun));
    CopyField(out, kDeviceNameSize, answer);
    return kOk;
}
