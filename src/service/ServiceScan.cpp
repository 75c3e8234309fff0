/*
 * Scans a serial line for device ids that answer. ScanPort builds a protocol object whose reply
 * silence is the scan window, opens the port through OpenModulePort, and hands the object to
 * ScanIds. ScanIds sends the info frame to each id and keeps only replies that carry that id. The
 * port is closed after the scan whether it ended in CLI_OK or CLI_WRITE_FAILED.
 */
#include "service/ServiceScan.h"

#include "download/Outcome.h"
#include "serial/PortFailure.h"

namespace
{
// A reply late from the id before, come within this id's window, is not this id's.
bool RepliedAs(const std::string& strReply, BYTE byId)
{
    // Only the first ESC counts: a reply holding ESC then byte 5 matches id 5 and nothing else.
    const std::size_t nEsc = strReply.find('\x1B');
    return nEsc != std::string::npos && nEsc + 1 < strReply.size() &&
           static_cast<BYTE>(strReply[nEsc + 1]) == byId;
}
} // namespace

int OpenModulePort(CProtocol& protocol, const std::string& strPort, std::string& strWhy)
{
    protocol.OpenPort(strPort);
    // Success is judged by the serial object's state after OpenPort, not by anything OpenPort
    // returns.
    if (protocol.GetSerial().IsOpen())
        return CLI_OK;
    const PortFailure failure = DescribePortFailure(strPort);
    strWhy = failure.strWhy;
    return failure.nKind == PortFailureKind::NotFound ? CLI_PORT_NOT_FOUND : CLI_PORT_BUSY;
}

int ScanIds(CProtocol& protocol, const std::vector<BYTE>& vecIds, const ProtocolTiming& timing,
            std::vector<ScanFound>& vecFound, std::string& strWhy,
            const std::function<void(const ScanFound&)>& onFound)
{
    vecFound.clear();
    for (const BYTE byId : vecIds)
    {
        if (byId == 0xFF)
            continue;
        // The protocol object is left set to the last id tried.
        protocol.SetDeviceID(byId);
        const TransactResult result = protocol.SendCommand(FRAME_INFO);
        if (result.nResult != ERROR_SUCCESS)
        {
            strWhy = WriteFailedText(result.nResult, "info frame", protocol.GetPort(), timing);
            return CLI_WRITE_FAILED;
        }
        // Silence, or a reply carrying another id, only skips this id; only a failed write ends
        // the scan.
        if (!result.bReplied || !RepliedAs(result.strReply, byId))
            continue;
        ScanFound found;
        found.byDeviceID = byId;
        found.strModel = protocol.GetModel();
        found.strFirmware = protocol.GetFirmware();
        found.nType = protocol.DeviceTypeOfModel();
        // The callback sees each id before it is stored, so a caller can show progress while the
        // scan goes on.
        if (onFound)
            onFound(found);
        vecFound.push_back(std::move(found));
    }
    return CLI_OK;
}

int ScanPort(const std::string& strPort, const std::vector<BYTE>& vecIds,
             std::vector<ScanFound>& vecFound, std::string& strWhy,
             const std::function<void(const ScanFound&)>& onFound, DWORD dwReplyWindowMs)
{
    ProtocolTiming timing;
    timing.dwReplySilenceMs = dwReplyWindowMs;
    CProtocol protocol(nullptr, timing);
    // Cleared here too, so a port that fails to open returns an empty list.
    vecFound.clear();
    if (int nExit = OpenModulePort(protocol, strPort, strWhy))
        return nExit;
    const int nExit = ScanIds(protocol, vecIds, timing, vecFound, strWhy, onFound);
    protocol.ClosePort();
    return nExit;
}
