// CliPorts.h on Windows: port names as Windows uses them, and the ports
// Windows knows (the registry's SERIALCOMM map) in place of the Linux COM map.
#include "CliPorts.h"

#include "platform/ports.h"

#include <cstdio>

namespace
{
// Whether the name leads to a device now. Asked of the name table, not by
// opening the port: opening may disturb a device that is not ours.
bool NamePresent(const std::string& strName)
{
    char szTarget[512];
    return ::QueryDosDeviceA(strName.c_str(), szTarget, sizeof szTarget) != 0;
}
} // namespace

const char* PortsHint()
{
    return "; lumivo-cli ports lists the COM ports Windows knows";
}

int RunPorts(CCliRun& run)
{
    std::ostream& out = run.Out();
    out << "COM ports Windows knows (HKEY_LOCAL_MACHINE\\HARDWARE\\DEVICEMAP\\SERIALCOMM):"
        << std::endl;
    const std::vector<CommPortInfo> ports = EnumerateCommPorts();
    if (ports.empty())
        out << "  none" << std::endl;
    for (const CommPortInfo& port : ports)
    {
        char sz[64];
        std::snprintf(sz, sizeof sz, "  %-6s", port.strName.c_str());
        out << sz << ResolvePortName(port.strName).value_or(port.strName) << "  (" << port.strDevice
            << (NamePresent(port.strName) ? "" : ", not present") << ")" << std::endl;
    }
    return CLI_OK;
}
