// Library processes forked from a test, for what one process of a host leaves for the others
// (LUN locks above all).
#pragma once

#include <functional>

namespace testsupport {

// Runs `body` in a forked library process that starts with an empty LUN-lock list, as a new
// process would, and returns its exit status (its result); -1 when it did not exit normally.
int InOtherProcess(const std::function<int()>& body);

}  // namespace testsupport
