/*
 * Works out why a port could not be opened, returning the first failure found with its kind and a
 * message. The checks run in this order: an empty name, whether the name resolves to a path, then
 * (off Windows) the node's type and this user's read/write access, and last a real open through
 * CCommPort::Probe. GroupName gives the group shown in the permission message.
 */
#include "serial/PortFailure.h"

#include "platform/comm.h"
#include "platform/ports.h"

#ifndef _WIN32
#include "platform/holders.h"
#endif

#ifndef _WIN32
#include <cerrno>
#include <cstring>
#include <grp.h>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace
{
#ifdef _WIN32
constexpr const char* kNameHint = "give COM1 to COM256 or a device path (\\\\.\\NAME)";
#else
constexpr const char* kNameHint = "give COM1 to COM256 or a device path";
#endif
} // namespace

#ifndef _WIN32
// Falls back to the group's number as text when the group database has no entry for it.
std::string GroupName(gid_t gid)
{
    if (const group* pGroup = ::getgrgid(gid))
        return pGroup->gr_name;
    return std::to_string(gid);
}
#endif

PortFailure DescribePortFailure(const std::string& strPort)
{
    if (strPort.empty())
        return {PortFailureKind::NotFound,
                "no port given: choose COM1 to COM10 or a serial device, or type a device path"};

    const std::optional<std::string> path = ResolvePortName(strPort);
    if (!path)
        return {PortFailureKind::NotFound, "port " + strPort + " not found: " + kNameHint};
    // Shows the name alone when it resolves to itself, otherwise the name followed by its path in
    // brackets, e.g. "x (p)".
    const std::string strWhere = *path == strPort ? strPort : strPort + " (" + *path + ")";

#ifndef _WIN32
    // Keeps the device number from stat for the holder lookup, which runs after the lock is
    // released.
    dev_t device = 0;
    {
        // getgrgid and strerror share their results between threads.
        static std::mutex s_mutex;
        // The mutex is function-static, so every caller shares it while stat, strerror and
        // getgrgid run.
        std::lock_guard lock(s_mutex);
        struct stat st = {};
        if (::stat(path->c_str(), &st) != 0)
            return {PortFailureKind::NotFound,
                    "port " + strWhere + " not found: " + std::strerror(errno)};
        // Only a character device passes; a regular file or a directory at that path counts as not
        // found.
        if (!S_ISCHR(st.st_mode))
            return {PortFailureKind::NotFound,
                    "port " + strWhere + " not found: not a serial device"};
        device = st.st_rdev;
        // access checks with the process's real user and group ids; on failure the message names
        // the node's owning group.
        if (::access(path->c_str(), R_OK | W_OK) != 0)
        {
            const std::string strGroup = GroupName(st.st_gid);
            return {PortFailureKind::Denied, "permission denied on port " + strWhere + " (group " +
                                                 strGroup +
                                                 "): join the group with 'sudo usermod -aG " +
                                                 strGroup + " $USER' and log in again"};
        }
    }
#endif

    // Probe runs only once the checks above pass. ERROR_SUCCESS means the port opens now even
    // though the caller's open failed, which is reported as Other.
    const LONG lError = CCommPort::Probe(strPort);
    if (lError == ERROR_SUCCESS)
        return {PortFailureKind::Other, "port " + strWhere + " opened on a second try"};
    // Off Windows the path is known to be a character device by this point, so this code means it
    // is not a terminal.
    if (lError == ERROR_FILE_NOT_FOUND)
#ifdef _WIN32
        return {PortFailureKind::NotFound, "port " + strWhere + " not found"};
#else
        // A character device, but no terminal (/dev/zero, a sound card).
        return {PortFailureKind::NotFound,
                "port " + strWhere + " not found: not a serial device (not a terminal)"};
#endif
    if (lError == ERROR_ACCESS_DENIED)
    {
#ifndef _WIN32
        // When no holder of the device number is found, the text is empty and the generic busy
        // message follows.
        const std::string strHolders = HoldersText(FindDeviceHolders(device));
        if (!strHolders.empty())
            return {PortFailureKind::Busy, strWhere + " is in use by " + strHolders};
#endif
        return {PortFailureKind::Busy,
                "port " + strWhere + " is busy: another program has it open"};
    }
    // Any other result code is shown as its number.
    return {PortFailureKind::Other,
            "port " + strWhere + " could not be opened (error " + std::to_string(lError) + ")"};
}
