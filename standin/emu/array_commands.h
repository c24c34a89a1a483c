// The emulated array's command set: carries out one pass-through request on the array's model,
// inside one transaction, applies the armed faults and logs the request.
#pragma once

#include "platform/uscsi.h"
#include "standin/emu/array_state.h"

#include <optional>
#include <string>

namespace standin {

// A drive command armed by SET PASS THROUGH: the next command sent on the same handle goes to
// this drive, once, with this data direction (1 none, 2 out, 3 in) and length.
struct PassThroughArm {
    DriveLocation where;
    int direction = 1;
    std::uint32_t length = 0;
};

// Who sends a command and through which node.
struct CommandSource {
    std::string host;  // host root
    std::string node;  // node file name, such as "c1t5d0s0"
    int controller = 0;
    int lun = 0;       // the node's LUN: the LUN of every command sent on it
    std::optional<PassThroughArm> armed;  // set: the command goes to this drive
    std::int64_t now = 0;  // the host's clock (seconds since the epoch); 0: not given
};

// The drive a SET PASS THROUGH request arms the next command of its handle for; nullopt for any
// other request.
std::optional<PassThroughArm> ArmedBy(const os::UscsiCommand& request);

// Carries out a request on the controller, or on a drive behind it: a command armed by SET PASS
// THROUGH, or one wrapped in the vendor command 0xBE (CDB byte 1 the drive byte, channel << 4 |
// SCSI id; bytes 2-11 the drive's CDB). A slot without a drive, or with a drive that does not
// answer (state class 1), refuses with CHECK CONDITION, ILLEGAL REQUEST 0x25/0x00. Returns 0 for
// GOOD status; -1 with `err` (EIO) for any other outcome, with the request's status, residuals
// and sense filled as a pass-through driver fills them.
int ExecuteArrayCommand(const std::string& arrayDir, const CommandSource& source,
                        os::UscsiCommand& request, int& err);

// Whether an open of a node of the array may go on: 0, or the error number it fails with (the
// array or controller does not exist, or an armed open fault).
int CheckArrayOpen(const std::string& arrayDir, const CommandSource& source);

}  // namespace standin
