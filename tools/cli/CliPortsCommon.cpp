// What both platforms share in opening the module's port.
#include "CliPorts.h"

#include "serial/serial.h"

int OpenModule(CCliRun& run)
{
    std::string strWhy;
    if (int nExit = OpenPortOf(run.NewProtocol(), run.Request().strPort, strWhy))
        return run.Fail(nExit, strWhy);
    return CLI_OK;
}

int ProbeOpenFailure(const std::string& strPort, const std::string& strWhere,
                     const std::string& strAbsentHint, std::string& strWhy)
{
    switch (CSerial::ProbePort(strPort.c_str()))
    {
    case CSerial::PortAbsent:
        strWhy = "port " + strWhere + " not found" + strAbsentHint;
        return CLI_PORT_NOT_FOUND;
    case CSerial::PortBusy:
        strWhy = "port " + strWhere + " is busy: another program has it open";
        return CLI_PORT_BUSY;
    default:
    {
        // Neither: the open's own result code says what went wrong.
        CSerial serial;
        const LONG lError = serial.Open(strPort.c_str());
        strWhy = "port " + strWhere + " could not be opened (error " + std::to_string(lError) + ")";
        return CLI_PORT_BUSY;
    }
    }
}
