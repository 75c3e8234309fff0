/*
 * Writes the Linux `ports` listing: COM1 to COM10 with the device each name resolves to, the map
 * it comes from and whether that device can be used, then the serial devices found. MapSource only
 * classifies a name after ResolvePortName has resolved it, so both must look in the same places.
 */
#include "CliPorts.h"

#include "platform/ports.h"
#include "serial/PortFailure.h"

#include <cstdio>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
// Which map a mapped COM name comes from; the port map's own functions
// resolve it, they do not say where they found it.
const char* MapSource(int nCom)
{
    // No mapped target: the name resolves through the built-in default.
    if (!MappedPortTarget(nCom))
        return "default";
    const std::string strRuntime = RuntimePortMapDir();
    struct stat st = {};
    // lstat, not stat: the runtime map's entry counts even when the link it holds points at
    // nothing.
    if (!strRuntime.empty() &&
        ::lstat((strRuntime + "/COM" + std::to_string(nCom)).c_str(), &st) == 0)
        return "runtime map";
    return "user map";
}
} // namespace

const char* PortsHint()
{
    return "; lumivo-cli ports lists the COM map";
}

int RunPorts(CCliRun& run)
{
    std::ostream& out = run.Out();
    out << "COM map:" << std::endl;
    for (int n = 1; n <= 10; ++n)
    {
        const std::string strName = "COM" + std::to_string(n);
        // A name that resolves to nothing gives an empty path, which stat refuses, so it is listed
        // as missing.
        const std::string strPath = ResolvePortName(strName).value_or("");
        struct stat st = {};
        std::string strState;
        // stat follows links, so these checks apply to the device itself; they go from coarse to
        // fine, and the first that fails names the state.
        if (::stat(strPath.c_str(), &st) != 0)
            strState = "missing";
        else if (!S_ISCHR(st.st_mode))
            strState = "not a serial device";
        else if (::access(strPath.c_str(), R_OK | W_OK) != 0)
            strState = "present, no access (group " + GroupName(st.st_gid) + ")";
        else
            strState = "present";
        char sz[64];
        std::snprintf(sz, sizeof sz, "  %-6s", strName.c_str());
        out << sz << strPath << "  (" << MapSource(n) << ", " << strState << ")" << std::endl;
    }
    out << "Serial devices:" << std::endl;
    const std::vector<SerialDeviceInfo> devices = EnumerateSerialDevices();
    if (devices.empty())
        out << "  none found" << std::endl;
    for (const SerialDeviceInfo& device : devices)
    {
        out << "  " << device.strPath;
        if (!device.strById.empty())
            out << "  by-id " << device.strById;
        out << std::endl;
    }
    return CLI_OK;
}
