// Where things live for this user, and the names of serial ports.
//
// COM names on Linux: a name with a '/' is a device path. "COMn" (n 1 to 256,
// any case) resolves through a symbolic link named COMn in the runtime port map
// (<runtime folder>/ports, where a simulated module registers itself), then in
// the user's map ($XDG_CONFIG_HOME/lumivo/ports, default ~/.config/lumivo/ports),
// else to /dev/ttyS(n-1). Anything else does not resolve.
//
// COM names on Windows: "COMn" (n 1 to 256, any case) opens as \\.\COMn, the
// form every COM number accepts; a name starting with \\.\ is a device path and
// is used as it is. Anything else does not resolve.
#pragma once

#include "platform/comname.h"

#include <optional>
#include <string>
#include <vector>

// The user's private folder for runtime files, created when missing. On Linux
// $XDG_RUNTIME_DIR/lumivo, else /tmp/lumivo-<uid>, mode 0700; on Windows
// %LOCALAPPDATA%\lumivo, else the temporary folder's lumivo (named events do
// not live there: they are the system's). Empty when it cannot be had safely
// (not ours, or open to others and not fixable).
std::string RuntimeDir();

// The device path a port name stands for, or nothing when it is neither a
// device path nor a COM name.
std::optional<std::string> ResolvePortName(const std::string& strName);

#ifdef _WIN32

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

#else

// The runtime port map folder (<runtime folder>/ports), created when missing.
std::string RuntimePortMapDir();

// The user's own port map folder (not created).
std::string UserPortMapDir();

// Where the map entry for COMn points (runtime map first, then the user's), or
// nothing when neither map has it.
std::optional<std::string> MappedPortTarget(int nCom);
// The map entry itself (<map>/COMn) that MappedPortTarget reads, or nothing.
std::optional<std::string> MappedPortEntry(int nCom);

// Registers devicePath as COMn in the runtime port map (replacing an older
// entry); false on failure.
bool RegisterPort(int nCom, const std::string& strDevicePath);
// Removes COMn from the runtime port map if it still points at strDevicePath.
void UnregisterPort(int nCom, const std::string& strDevicePath);

struct SerialDeviceInfo
{
    std::string strPath; // /dev/ttyUSB0 and the like
    std::string strById; // its /dev/serial/by-id name, or empty
};

// The serial devices present: everything under <dev>/serial/by-id, ttyUSB*,
// ttyACM*, and the ttyS* whose driver reports a real UART. Sorted by path.
// strDevRoot is the device folder (another one in tests); paths are given
// under its real location.
std::vector<SerialDeviceInfo> EnumerateSerialDevices(const std::string& strDevRoot = "/dev");

#endif // _WIN32
