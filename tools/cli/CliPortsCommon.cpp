// What both platforms share in opening the module's port.
#include "CliPorts.h"

#include "platform/ports.h"
#include "serial/PortFailure.h"

int OpenModule(CCliRun& run)
{
    std::string strWhy;
    if (int nExit = OpenPortOf(run.NewProtocol(), run.Request().strPort, strWhy))
        return run.Fail(nExit, strWhy);
    return CLI_OK;
}

// Success is judged by the serial object being open; on failure the port is examined again for a
// reason, and any kind but not-found counts as busy.
int OpenPortOf(CProtocol& protocol, const std::string& strPort, std::string& strWhy)
{
    protocol.OpenPort(strPort);
    if (protocol.GetSerial().IsOpen())
        return CLI_OK;
    const PortFailure failure = DescribePortFailure(strPort);
    strWhy = failure.strWhy;
    if (failure.nKind != PortFailureKind::NotFound)
        return CLI_PORT_BUSY;
    // The hint is added only for a COM name the map resolves, whose device is not there.
    if (ParseComName(strPort) && ResolvePortName(strPort))
        strWhy += PortsHint();
    return CLI_PORT_NOT_FOUND;
}
