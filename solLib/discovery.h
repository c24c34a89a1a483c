// Controller discovery: the controllers found on this host, handed out as the controller list.
#pragma once

#include "corelib/status.h"
#include "solLib/controllerlist.h"

#include <cstdint>

// Hands out the controller list and its count (valid until the next scan). The scan of the raw
// disk directory is not part of the library yet: the list is handed out as its tables hold it,
// and `rebuild` changes nothing.
Status ArrayList(ArrayListEntry** list, std::int32_t rebuild, std::uint16_t* count);
