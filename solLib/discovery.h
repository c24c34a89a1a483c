// Controller discovery: the controllers found on this host, handed out as the controller list.
#pragma once

#include "corelib/status.h"
#include "solLib/controllerlist.h"

#include <cstdint>

// Hands out the controller list and its count (valid until the next scan). The scan of the raw
// disk directory is not part of the library yet: the list is handed out as its tables hold it,
// and `rebuild` changes nothing.
Status ArrayList(ArrayListEntry** list, std::int32_t rebuild, std::uint16_t* count);
// Refreshes the LUN mask, special LUN and state of the named controller from its
// redundant-controller page, read through the first of its LUNs that answers, and hands its
// entry out (when `entry` is not null). 0; 8 no listed controller of that name; 7 no LUN of the
// controller answered and none was locked. The rescan that comes first, and the fall-back to the
// master module file for a controller whose LUNs are all locked, are not part of the library yet.
Status UpdateArrayList(const char* name, ArrayListEntry** entry);
