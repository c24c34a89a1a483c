/*
 * Changes the model in memory for two requests that page 0x2C can carry, and leaves saving the
 * result to the caller.
 */
#include "standin/emu/array_reset.h"

#include <cstring>

namespace standin {

bool IsResetRequest(const std::uint8_t* page) { return std::memcmp(page + 40, "CLEAR", 5) == 0; }

void ResetToBaseConfiguration(ArrayModel& m) {
    m.luns.fill(LunModel{});
    m.groups.clear();
    m.spares.clear();
    for (auto& c : m.controllers) c.specialLun = -1;
    // A drive being rebuilt has no group left to rebuild.
    for (auto& d : m.drives) {
        d.rebuildSeconds = 0;
        d.rebuildStarted = 0;
    }
}

std::optional<Refusal> TakeForceQuiescence(ArrayModel& m, int controller,
                                           const std::uint8_t* page) {
    ControllerModel& c = m.controllers[controller];
    const bool on = (page[kQuiescencePageByte] & kQuiescenceBit) != 0;
    c.forceQuiescence = on;
    // The option is already stored here, so this refusal does not undo it; turning the option off
    // is not refused.
    if (on && c.quiesceCheck) return kQuiescing;
    return std::nullopt;
}

}  // namespace standin
