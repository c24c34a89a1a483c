/*
 * Zeroes component records bytewise, which is valid only while the type stays trivially copyable.
 */
#include "corelib/info/components.h"

#include <cstring>
#include <type_traits>

static_assert(std::is_trivially_copyable_v<ComponentRecord>);

void ClearComponentRecord(ComponentRecord* record) { std::memset(static_cast<void*>(record), 0, sizeof *record); }
