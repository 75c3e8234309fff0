/*
 * Maps COMn names to device paths through two folders of COMn entries, then lists the serial
 * devices present. RegisterPort writes a symlink into a per-user runtime folder, created mode 0700
 * under XDG_RUNTIME_DIR or /tmp. A second folder under the user's config folder is only read.
 * Lookups try the runtime folder first, then the user folder, then fall back to /dev/ttyS.
 * Enumeration joins the names in serial/by-id with the ttyUSB, ttyACM and answering ttyS nodes,
 * one entry per real path.
 */
#include "platform/ports.h"

#include "platform/unique_fd.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <linux/serial.h>
#include <map>
#include <pwd.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
// A folder that only this user can use: ours, a real folder, mode 0700.
bool EnsurePrivateDir(const std::string& path)
{
    // EEXIST is accepted here; the checks below decide whether an existing entry is usable.
    if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST)
        return false;
    struct stat st = {};
    // lstat rather than stat, so a symlink at the path is refused instead of followed; so is a
    // folder owned by another user.
    if (::lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid())
        return false;
    // Only a folder with some group or other bits gets chmod; one already at 0700 is left alone.
    if ((st.st_mode & 0077) != 0 && ::chmod(path.c_str(), 0700) != 0)
        return false;
    return true;
}

std::string ReadLink(const std::string& path)
{
    char buffer[PATH_MAX];
    // readlink adds no terminator, so the string is built from the returned count; a failure gives
    // an empty string, which callers read as no link.
    ssize_t n = ::readlink(path.c_str(), buffer, sizeof buffer - 1);
    if (n < 0)
        return {};
    return std::string(buffer, static_cast<size_t>(n));
}

std::string HomeDir()
{
    // A set, non-empty HOME wins; otherwise the password entry of the effective user.
    if (const char* home = std::getenv("HOME"); home && *home)
        return home;
    if (const passwd* pw = ::getpwuid(::geteuid()))
        return pw->pw_dir;
    return {};
}

// Gives what <dir>/COMn stands for: a symlink's target, a relative one made absolute against dir
// (a link to "ttyUSB0" gives "<dir>/ttyUSB0"), or the entry itself when it is no link.
std::optional<std::string> MapEntry(const std::string& dir, int nCom)
{
    if (dir.empty())
        return std::nullopt;
    std::string link = dir + "/COM" + std::to_string(nCom);
    struct stat st = {};
    if (::lstat(link.c_str(), &st) != 0)
        return std::nullopt;
    if (S_ISLNK(st.st_mode))
    {
        std::string target = ReadLink(link);
        if (target.empty())
            return std::nullopt;
        if (target[0] != '/')
            target = dir + "/" + target;
        return target;
    }
    return link;
}
} // namespace

// XDG_RUNTIME_DIR counts only when absolute and an existing folder. Empty result when the folder
// cannot be made private, and callers then skip the runtime map.
std::string RuntimeDir()
{
    std::string base;
    if (const char* xdg = std::getenv("XDG_RUNTIME_DIR"); xdg && xdg[0] == '/')
    {
        struct stat st = {};
        if (::stat(xdg, &st) == 0 && S_ISDIR(st.st_mode))
            base = std::string(xdg) + "/lumivo";
    }
    if (base.empty())
        base = "/tmp/lumivo-" + std::to_string(::geteuid());
    return EnsurePrivateDir(base) ? base : std::string();
}

std::string RuntimePortMapDir()
{
    std::string dir = RuntimeDir();
    if (dir.empty())
        return {};
    dir += "/ports";
    // Empty when either level fails the private-folder checks.
    return EnsurePrivateDir(dir) ? dir : std::string();
}

std::string UserPortMapDir()
{
    // A relative XDG_CONFIG_HOME is ignored; this folder is never created or checked, only read.
    if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && xdg[0] == '/')
        return std::string(xdg) + "/lumivo/ports";
    std::string home = HomeDir();
    return home.empty() ? std::string() : home + "/.config/lumivo/ports";
}

namespace
{
struct MapHit
{
    std::string strEntry;  // <map>/COMn
    std::string strTarget; // where it points
};

// The entry that names COMn: the runtime map's before the user's.
std::optional<MapHit> FindMapEntry(int nCom)
{
    // Runtime first, so a registered port hides a user entry of the same number; an empty folder
    // path yields no entry in MapEntry.
    for (const std::string& strDir : {RuntimePortMapDir(), UserPortMapDir()})
        if (std::optional<std::string> target = MapEntry(strDir, nCom))
            return MapHit{strDir + "/COM" + std::to_string(nCom), *target};
    return std::nullopt;
}
} // namespace

std::optional<std::string> MappedPortTarget(int nCom)
{
    if (std::optional<MapHit> hit = FindMapEntry(nCom))
        return hit->strTarget;
    return std::nullopt;
}

std::optional<std::string> MappedPortEntry(int nCom)
{
    if (std::optional<MapHit> hit = FindMapEntry(nCom))
        return hit->strEntry;
    return std::nullopt;
}

std::optional<std::string> ResolvePortName(const std::string& strName)
{
    // A name containing a slash is taken as a path, unchecked.
    if (strName.find('/') != std::string::npos)
        return strName;
    std::optional<int> nCom = ParseComName(strName);
    if (!nCom)
        return std::nullopt;
    if (auto target = MappedPortTarget(*nCom))
        return target;
    // Unmapped names fall back to the serial UARTs: "COM1" gives "/dev/ttyS0".
    return "/dev/ttyS" + std::to_string(*nCom - 1);
}

bool RegisterPort(int nCom, const std::string& strDevicePath)
{
    std::string dir = RuntimePortMapDir();
    // Only COM1 to COM256 can be registered, and only in the runtime map.
    if (dir.empty() || nCom < 1 || nCom > 256)
        return false;
    std::string link = dir + "/COM" + std::to_string(nCom);
    // symlink fails on an existing name, so a leftover temp link from this pid is removed first.
    std::string temp = link + ".new." + std::to_string(::getpid());
    ::unlink(temp.c_str());
    if (::symlink(strDevicePath.c_str(), temp.c_str()) != 0)
        return false;
    // Atomic replacement, so a reader never sees the name missing.
    if (::rename(temp.c_str(), link.c_str()) != 0)
    {
        ::unlink(temp.c_str());
        return false;
    }
    return true;
}

void UnregisterPort(int nCom, const std::string& strDevicePath)
{
    std::string dir = RuntimePortMapDir();
    if (dir.empty())
        return;
    std::string link = dir + "/COM" + std::to_string(nCom);
    // Removes the entry only while it still points at this device, so a newer registration of the
    // same number stays.
    if (ReadLink(link) == strDevicePath)
        ::unlink(link.c_str());
}

namespace
{
// Skips every name starting with '.', including . and ..; a missing folder gives an empty, sorted
// list.
std::vector<std::string> ListDir(const std::string& dir)
{
    std::vector<std::string> names;
    if (const CUniqueDir d{::opendir(dir.c_str())})
    {
        while (dirent* e = ::readdir(d.get()))
            if (e->d_name[0] != '.')
                names.emplace_back(e->d_name);
    }
    std::sort(names.begin(), names.end());
    return names;
}

// ttyS nodes exist for every possible UART; only those with hardware behind answer.
bool UartAnswers(const std::string& path)
{
    // O_NONBLOCK keeps the open from waiting for carrier; O_NOCTTY keeps the tty from becoming our
    // controlling terminal.
    CUniqueFd fd(::open(path.c_str(), O_RDWR | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!fd)
        return false;
    serial_struct info{};
    return ::ioctl(fd.Get(), TIOCGSERIAL, &info) == 0 && info.type != PORT_UNKNOWN;
}
} // namespace

std::vector<SerialDeviceInfo> EnumerateSerialDevices(const std::string& strDevRoot)
{
    // The by-id links resolve to real paths, so the folder is named by its real
    // path too: a device reached both ways is one entry.
    char root[PATH_MAX];
    // A root that does not resolve gives an empty list.
    if (!::realpath(strDevRoot.c_str(), root))
        return {};
    const std::string dev = root;
    std::map<std::string, std::string> found; // path -> by-id name
    const std::string byId = dev + "/serial/by-id";
    for (const std::string& name : ListDir(byId))
    {
        char real[PATH_MAX];
        // By-id links that do not resolve are dropped.
        if (::realpath((byId + "/" + name).c_str(), real))
            found[real] = name;
    }
    for (const std::string& name : ListDir(dev))
    {
        std::string path = dev + "/" + name;
        // try_emplace keeps the by-id name found above; ttyS nodes already named by-id are not
        // probed again.
        if (name.starts_with("ttyUSB") || name.starts_with("ttyACM"))
            found.try_emplace(path);
        else if (name.starts_with("ttyS") && !found.contains(path) && UartAnswers(path))
            found.try_emplace(path);
    }
    std::vector<SerialDeviceInfo> devices;
    // Map order, so the result is sorted by real path.
    for (auto& [path, id] : found)
        devices.push_back({path, id});
    return devices;
}
