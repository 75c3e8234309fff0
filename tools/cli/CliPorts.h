// lumivo-cli and the serial port: opening the module's port (and saying why
// it did not open), and the `ports` listing.
#pragma once

#include "CliRun.h"

// Opens the request's port through a fresh protocol object. CLI_OK, or the
// failure said: 2 when the port is not there, 3 when it is busy or the user
// may not use it.
int OpenModule(CCliRun& run);

// Opens a port through the protocol object. CLI_OK, or 2 or 3 with the reason
// in strWhy. Safe to call from several threads at once (one port each).
int OpenPortOf(CProtocol& protocol, const std::string& strPort, std::string& strWhy);

// The hint after a COM name that was not found: where `ports` lists the names
// (the COM map on Linux, the ports Windows knows).
const char* PortsHint();

// `ports`: the COM map (COM1 to COM10: where each name leads and whether it is
// usable) and the serial devices found.
int RunPorts(CCliRun& run);
