#include "CliPorts.h"

#include "platform/ports.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <grp.h>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
std::string GroupName(gid_t gid)
{
    if (const group* pGroup = ::getgrgid(gid))
        return pGroup->gr_name;
    return std::to_string(gid);
}

// Which map a mapped COM name comes from; the port map's own functions
// resolve it, they do not say where they found it.
const char* MapSource(int nCom)
{
    if (!MappedPortTarget(nCom))
        return "default";
    const std::string strRuntime = RuntimePortMapDir();
    struct stat st = {};
    if (!strRuntime.empty() &&
        ::lstat((strRuntime + "/COM" + std::to_string(nCom)).c_str(), &st) == 0)
        return "runtime map";
    return "user map";
}
} // namespace

int OpenPortOf(CProtocol& protocol, const std::string& strPort, std::string& strWhy)
{
    protocol.OpenPort(strPort);
    if (protocol.GetSerial().IsOpen())
        return CLI_OK;
    // getgrgid and strerror share their results between threads.
    static std::mutex s_mutex;
    std::lock_guard lock(s_mutex);
    auto fail = [&](int nExit, const std::string& str)
    {
        strWhy = str;
        return nExit;
    };

    // Why not: the name, the device node, its permissions, then the port itself.
    const std::optional<std::string> path = ResolvePortName(strPort);
    if (!path)
        return fail(CLI_PORT_NOT_FOUND,
                    "port " + strPort + " not found: give COM1 to COM256 or a device path");
    const std::string strWhere = *path == strPort ? strPort : strPort + " (" + *path + ")";
    struct stat st = {};
    if (::stat(path->c_str(), &st) != 0)
        return fail(CLI_PORT_NOT_FOUND,
                    "port " + strWhere + " not found: " + std::strerror(errno) +
                        (ParseComName(strPort) ? "; lumivo-cli ports lists the COM map" : ""));
    if (!S_ISCHR(st.st_mode))
        return fail(CLI_PORT_NOT_FOUND, "port " + strWhere + " not found: not a serial device");
    if (::access(path->c_str(), R_OK | W_OK) != 0)
    {
        const std::string strGroup = GroupName(st.st_gid);
        return fail(CLI_PORT_BUSY, "permission denied on port " + strWhere + " (group " + strGroup +
                                       "): join the group with 'sudo usermod -aG " + strGroup +
                                       " $USER' and log in again");
    }
    return ProbeOpenFailure(strPort, strWhere, "", strWhy);
}

int RunPorts(CCliRun& run)
{
    std::ostream& out = run.Out();
    out << "COM map:" << std::endl;
    for (int n = 1; n <= 10; ++n)
    {
        const std::string strName = "COM" + std::to_string(n);
        const std::string strPath = ResolvePortName(strName).value_or("");
        struct stat st = {};
        std::string strState;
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
