#include "solLib/discovery.h"

Status ArrayList(ArrayListEntry** list, std::int32_t, std::uint16_t* count) {
    ControllerListState& s = ControllerList();
    *list = s.DevList.get();
    *count = s.numDevEntries;
    return kOk;
}
