// Configuration-change signals: an operation that changes a module tells the other processes
// and hosts about it.
#pragma once

#include "corelib/status.h"

// Signals a configuration change of the module `name` belongs to (any device name of it). The
// time stamps that carry the signal (the module label's change stamp, the host's ring file) are
// not part of the library yet: the module is resolved and nothing is recorded. 0, or the
// status of resolving the module.
Status ConfigChangeOnModule(const char* name);
// Signals that the module `module` (its name as it stands) was renamed. The time stamps are not
// part of the library yet: nothing is recorded. 0.
Status SignalModuleNameChange(const char* module);
