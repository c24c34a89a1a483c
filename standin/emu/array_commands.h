// The emulated array's command set: carries out one pass-through request on the array's model,
// inside one transaction, applies the armed faults and logs the request.
#pragma once

#include "standin/seam/uscsi.h"

#include <string>

namespace standin {

// Who sends a command and through which node.
struct CommandSource {
    std::string host;  // host root
    std::string node;  // node file name, such as "c1t5d0s0"
    int controller = 0;
    int lun = 0;       // the node's LUN: the LUN of every command sent on it
};

// Carries out a request: 0 for GOOD status; -1 with `err` (EIO) for any other outcome, with the
// request's status, residuals and sense filled as a pass-through driver fills them.
int ExecuteArrayCommand(const std::string& arrayDir, const CommandSource& source,
                        os::UscsiCommand& request, int& err);

// Whether an open of a node of the array may go on: 0, or the error number it fails with (the
// array or controller does not exist, or an armed open fault).
int CheckArrayOpen(const std::string& arrayDir, const CommandSource& source);

}  // namespace standin
