// Where lumivod finds its lines and its socket: --port values, the config file
// (the service's one config file, the user's only: mode 0600), the COM map
// entries when neither names a port, and the socket in the runtime folder.
#pragma once

#include "service/Service.h"

#include <string>
#include <vector>

// Ports as --port and the config file give them: a comma list of port names,
// each with the device ids of its modules after '@' (default 1), e.g.
// "/dev/ttyUSB0@1,2,5-7,COM3". An item of digits and ranges only continues the
// ids of the port before it (no port name is digits only). Appends to
// vecPorts; false with the reason in strWhy.
bool ReadPortList(const std::string& strList, std::vector<HeldPort>& vecPorts, std::string& strWhy);

// $XDG_CONFIG_HOME/lumivo/lumivod.conf, else ~/.config/lumivo/lumivod.conf
// (beside the user's port map). Empty without a home.
std::string ServiceConfigPath();

// Reads the config file: "port = LIST" lines (ReadPortList's list; repeatable),
// blank lines and "#" comments. A missing file is no error (bFound false). A
// file another user owns or that group or others may read or write is refused
// unread, as is a line that is not a setting: false with the reason in strWhy.
bool ReadServiceConfig(const std::string& strPath, std::vector<HeldPort>& vecPorts, bool& bFound,
                       std::string& strWhy);

// The COM names the port map has entries for (the runtime map, then the
// user's), each a held port with device id 1.
std::vector<HeldPort> ComMapPorts();

// <runtime folder>/lumivod.sock; empty when the runtime folder cannot be had safely.
std::string ServiceSocketPath();
