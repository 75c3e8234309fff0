// Windows: port names as Windows uses them. "COMn" (n 1 to 256, any case) opens
// as \\.\COMn, the form every COM number accepts; a name starting with \\.\ is
// a device path and is used as it is. Anything else does not resolve.
#pragma once

#include "platform/comname.h"

#include <optional>
#include <string>
#include <vector>

// The user's own folder for runtime files: %LOCALAPPDATA%\lumivo (else the
// temporary folder's lumivo), created when missing. Empty when it cannot be
// had. Named events do not live there on Windows: they are the system's.
std::string RuntimeDir();

// The device path a port name stands for, or nothing when it is neither a
// device path nor a COM name.
std::optional<std::string> ResolvePortName(const std::string& strName);

// The COM name of a port name ("COM3" for "com3" and for "\\.\COM3"), as
// GetDefaultCommConfig wants it; the name after "\\.\" for other devices.
std::string CommConfigName(const std::string& strName);

struct CommPortInfo
{
    std::string strName;   // COM3
    std::string strDevice; // the driver's device, e.g. \Device\Serial2
};

// The serial ports Windows knows: the SERIALCOMM map of the registry
// (HKEY_LOCAL_MACHINE\HARDWARE\DEVICEMAP\SERIALCOMM), in ComNameBefore's
// order. Empty when the map is missing.
std::vector<CommPortInfo> EnumerateCommPorts();
