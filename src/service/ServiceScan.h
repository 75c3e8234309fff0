// Which device ids answer on a line: the info frame to each id in turn, with a
// short reply window, as `scan` asks for it (lumivod runs it as one unit of its
// line; lumivo-cli will call it for `scan --direct`).
#pragma once

#include "platform/win32.h"
#include "protocol/Protocol.h"

#include <functional>
#include <string>
#include <vector>

// How long each id has to answer its info frame. A module answers within a
// few milliseconds; the line is silent for an id nobody has, so a scan of
// every id (0 to 254) takes about 255 times this: half a minute.
inline constexpr DWORD SCAN_REPLY_WINDOW_MS = 120;

struct ScanFound
{
    BYTE byDeviceID = 0;
    std::string strModel; // as the reply gave it (may be empty or unknown to the table)
    std::string strFirmware;
    DeviceType nType = DEVICE_UNKNOWN;
};

// Scans the ids (255 is skipped: it is never answered) on an open protocol
// object, whose device id it changes; each id that answers is reported to
// onFound as it is found and returned in order. A write that does not
// complete ends the scan: CLI_WRITE_FAILED with the words in strWhy (the ids
// found so far returned), else CLI_OK.
int ScanIds(CProtocol& protocol, const std::vector<BYTE>& vecIds, const ProtocolTiming& timing,
            std::vector<ScanFound>& vecFound, std::string& strWhy,
            const std::function<void(const ScanFound&)>& onFound = {});

// The same on a port of its own: opened with the scan's reply window, closed
// again. CLI_PORT_NOT_FOUND or CLI_PORT_BUSY when it does not open.
int ScanPort(const std::string& strPort, const std::vector<BYTE>& vecIds,
             std::vector<ScanFound>& vecFound, std::string& strWhy,
             const std::function<void(const ScanFound&)>& onFound = {},
             DWORD dwReplyWindowMs = SCAN_REPLY_WINDOW_MS);

// Opens the protocol object's port; CLI_OK, or CLI_PORT_NOT_FOUND or
// CLI_PORT_BUSY with the reason (PortFailure's words) in strWhy.
int OpenModulePort(CProtocol& protocol, const std::string& strPort, std::string& strWhy);
