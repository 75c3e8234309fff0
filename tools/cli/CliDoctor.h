// lumivo-cli and this machine's serial setup: `doctor` names what stands in
// the way of a port (groups, ModemManager, brltty, holders, look-alike
// adapters, the COM map) with the command that fixes each; `udev-rule` writes
// the rule that gives an adapter to the desktop user. Linux only.
//
// Every file is read under the folder LUMIVO_ROOT names (the system's own
// when unset), so that the tests can set up a machine of their own.
#pragma once

#include "CliRun.h"

// `doctor [--port P]`: CLI_OK when nothing is in the way, else CLI_TROUBLE.
int RunDoctor(CCliRun& run);

// `udev-rule --port P`: the rule for P's USB adapter and the line that installs it.
int RunUdevRule(CCliRun& run);
