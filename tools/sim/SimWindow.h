// The optional window of lumivo-sim (Qt Widgets; part of the program only).
#pragma once

#include "SimModule.h"

#include <string>

// Shows the module's panel until the window closes or a signal arrives on
// fdSignal (a signalfd); returns the event loop's result.
int RunSimWindow(CSimModule& module, int fdSignal, const std::string& strTitle);
