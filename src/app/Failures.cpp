#include "app/Failures.h"

#include "platform/comm.h"
#include "platform/ports.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <grp.h>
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
} // namespace

std::string PortOpenFailure(const std::string& strPort)
{
    if (strPort.empty())
        return "no port given: choose COM1 to COM10 or a serial device, or type a device path";

    const std::optional<std::string> path = ResolvePortName(strPort);
    if (!path)
        return "port " + strPort + " not found: give COM1 to COM256 or a device path";
    const std::string strWhere = *path == strPort ? strPort : strPort + " (" + *path + ")";

    struct stat st
    {
    };
    if (::stat(path->c_str(), &st) != 0)
        return "port " + strWhere + " not found: " + std::strerror(errno);
    if (!S_ISCHR(st.st_mode))
        return "port " + strWhere + " not found: not a serial device";
    if (::access(path->c_str(), R_OK | W_OK) != 0)
    {
        const std::string strGroup = GroupName(st.st_gid);
        return "permission denied on port " + strWhere + " (group " + strGroup +
               "): join the group with 'sudo usermod -aG " + strGroup + " $USER' and log in again";
    }
    const LONG lError = CCommPort::Probe(strPort);
    if (lError == ERROR_SUCCESS)
        return "port " + strWhere + " opened on a second try";
    if (lError == ERROR_FILE_NOT_FOUND)
        return "port " + strWhere + " not found";
    if (lError == ERROR_ACCESS_DENIED)
        return "port " + strWhere + " is busy: another program has it open";
    return "port " + strWhere + " could not be opened (error " + std::to_string(lError) + ")";
}

std::string PictureFailure(const std::string& strPath, ImageSource source,
                           const char* pszLoadFailure)
{
    // A file that cannot be opened leaves the bitmap as it was (PreviousPicture,
    // or None on the first download): the reason is the open's.
    struct stat st
    {
    };
    if (::stat(strPath.c_str(), &st) != 0)
        return std::string("cannot be opened: ") + std::strerror(errno);
    if (!S_ISREG(st.st_mode))
        return "not a file";
    if (std::FILE* pFile = std::fopen(strPath.c_str(), "rb"))
        std::fclose(pFile);
    else
        return std::string("cannot be opened: ") + std::strerror(errno);

    if (source == ImageSource::None && pszLoadFailure)
        return pszLoadFailure;
    if (source == ImageSource::PreviousPicture)
        return "cannot be opened";
    return "no picture to send";
}
