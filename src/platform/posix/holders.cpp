#include "platform/posix/holders.h"

#include "platform/trace.h"
#include "platform/unique_fd.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <mutex>
#include <string>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>
#include <vector>

namespace
{
// The slaves of the Unix 98 pseudo-terminals: majors 136 to 143, 256 lines each.
constexpr unsigned kPtySlaveMajor = 136;
constexpr unsigned kPtySlaveMajors = 8;

// The index n of /dev/pts/n for a pseudo-terminal slave, or -1 for other devices.
int PtyIndex(dev_t device)
{
    const unsigned nMajor = major(device);
    if (nMajor < kPtySlaveMajor || nMajor >= kPtySlaveMajor + kPtySlaveMajors)
        return -1;
    return static_cast<int>((nMajor - kPtySlaveMajor) * 256 + minor(device));
}

bool IsPid(const char* pszName)
{
    if (!*pszName)
        return false;
    for (const char* p = pszName; *p; ++p)
        if (*p < '0' || *p > '9')
            return false;
    return true;
}

// The line a pseudo-terminal master descriptor stands for ("tty-index" in its
// fdinfo), or -1 when the kernel does not say.
int MasterIndex(const std::string& strProc, const char* pszFd)
{
    CUniqueFd fd(::open((strProc + "/fdinfo/" + pszFd).c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd)
        return -1;
    char buffer[512];
    const ssize_t n = ::read(fd.Get(), buffer, sizeof buffer - 1);
    if (n <= 0)
        return -1;
    buffer[n] = '\0';
    const char* pszIndex = std::strstr(buffer, "tty-index:");
    return pszIndex ? std::atoi(pszIndex + std::strlen("tty-index:")) : -1;
}

// The device number of the character device a descriptor link leads to, or
// 0. A link into a FUSE (or network) mount can name any path, /dev/ ones too
// (a process in a chroot or a mount namespace of its own), and a plain stat
// through it waits for that file system's server, which its owner may have
// stopped. With AT_STATX_DONT_SYNC the kernel answers from the attributes it
// holds and asks no server; following the link itself is the kernel's jump
// to the open file, with no lookup on the way. A device number does not
// change, so the cached one is the true one.
dev_t RdevBehind(int dirFd, const char* pszFd)
{
    struct statx stx = {};
    if (::statx(dirFd, pszFd, AT_STATX_DONT_SYNC | AT_NO_AUTOMOUNT, STATX_TYPE, &stx) != 0 ||
        !S_ISCHR(stx.stx_mode))
        return 0;
    return makedev(stx.stx_rdev_major, stx.stx_rdev_minor);
}

struct Holding
{
    bool bDevice = false; // has the device open
    bool bMaster = false; // has the master of the device's pseudo-terminal open
    bool bHidden = false; // its descriptors are not ours to see
};

// What one process holds. Only links into /dev are looked at closer, so
// sockets, pipes and files cost one readlink each.
Holding ScanProcess(const std::string& strProc, dev_t device, int nPty)
{
    Holding holding;
    CUniqueFd fdDir(
        ::open((strProc + "/fd").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW));
    if (!fdDir)
    {
        // Gone in the meantime, or another user's.
        holding.bHidden = errno == EACCES || errno == EPERM;
        return holding;
    }
    const CUniqueDir pDir(::fdopendir(fdDir.Get()));
    if (!pDir)
        return holding;
    const int dirFd = fdDir.Release(); // the stream owns it now
    while (const dirent* pEntry = ::readdir(pDir.get()))
    {
        if (pEntry->d_name[0] == '.')
            continue;
        char szLink[64];
        const ssize_t n = ::readlinkat(dirFd, pEntry->d_name, szLink, sizeof szLink - 1);
        if (n < 5 || std::memcmp(szLink, "/dev/", 5) != 0)
            continue;
        szLink[n] = '\0';
        if (nPty >= 0 &&
            (std::strcmp(szLink, "/dev/ptmx") == 0 || std::strcmp(szLink, "/dev/pts/ptmx") == 0))
        {
            // A kernel that does not name the line leaves the holder the benefit of the doubt.
            const int nIndex = MasterIndex(strProc, pEntry->d_name);
            if (nIndex == nPty || nIndex < 0)
                holding.bMaster = true;
            continue;
        }
        if (RdevBehind(dirFd, pEntry->d_name) == device)
            holding.bDevice = true;
    }
    return holding;
}
} // namespace

bool DeviceHeldElsewhere(dev_t device)
{
    const CUniqueDir pProc(::opendir("/proc"));
    if (!pProc)
        return false;
    const int nPty = PtyIndex(device);
    const std::string strSelf = std::to_string(::getpid());
    while (const dirent* pEntry = ::readdir(pProc.get()))
    {
        if (!IsPid(pEntry->d_name) || strSelf == pEntry->d_name)
            continue;
        const Holding holding = ScanProcess(std::string("/proc/") + pEntry->d_name, device, nPty);
        if (holding.bDevice && !holding.bMaster)
            return true;
    }
    return false;
}

DeviceHolders FindDeviceHolders(dev_t device, const std::string& strProcRoot)
{
    DeviceHolders holders;
    const CUniqueDir pProc(::opendir(strProcRoot.c_str()));
    if (!pProc)
        return holders;
    const int nPty = PtyIndex(device);
    const std::string strSelf = std::to_string(::getpid());
    bool bSelf = false;
    while (const dirent* pEntry = ::readdir(pProc.get()))
    {
        if (!IsPid(pEntry->d_name))
            continue;
        const std::string strProc = strProcRoot + "/" + pEntry->d_name;
        const Holding holding = ScanProcess(strProc, device, nPty);
        holders.bUnseen |= holding.bHidden;
        bSelf |= holding.bDevice && strSelf == pEntry->d_name;
        if (!holding.bDevice || holding.bMaster)
            continue;
        // The name is the process's own choice (prctl, or a write to its
        // comm): any bytes but a NUL, so only its printable form goes on.
        std::string strName;
        if (FILE* pFile = std::fopen((strProc + "/comm").c_str(), "re"))
        {
            char sz[64] = {};
            const size_t n = std::fread(sz, 1, sizeof sz - 1, pFile);
            strName.assign(sz, n);
            std::fclose(pFile);
        }
        if (!strName.empty() && strName.back() == '\n')
            strName.pop_back();
        holders.vecSeen.push_back({static_cast<pid_t>(std::atol(pEntry->d_name)),
                                   strName.empty() ? "?" : PrintableText(strName)});
    }
    // This process holding it (with the line's far end, as the tests' modules
    // do) is the likelier holder than one we cannot see.
    if (bSelf)
        holders.bUnseen = false;
    std::sort(holders.vecSeen.begin(), holders.vecSeen.end(),
              [](const DeviceHolder& a, const DeviceHolder& b) { return a.pid < b.pid; });
    return holders;
}

bool IsPseudoTerminal(dev_t device)
{
    return PtyIndex(device) >= 0;
}

std::string HoldersText(const DeviceHolders& holders)
{
    std::string str;
    const size_t nNamed = std::min(holders.vecSeen.size(), kHoldersNamed);
    for (size_t n = 0; n < nNamed; ++n)
        str += (str.empty() ? "" : ", ") + holders.vecSeen[n].strName + " (pid " +
               std::to_string(holders.vecSeen[n].pid) + ")";
    if (holders.vecSeen.size() > nNamed)
        str += " and " + std::to_string(holders.vecSeen.size() - nNamed) + " more";
    if (str.empty() && holders.bUnseen)
        str = "a process we cannot see";
    return str;
}

namespace
{
// The devices this process opened, their nodes watched for opens.
class CHolderCache
{
public:
    void BeforeOpen();
    bool HeldElsewhere(int fd);

private:
    struct Device
    {
        int wd;
        unsigned nOpens; // opens of the node not yet taken in
        bool bFree;      // the last look found no holder, and nobody opened the node since
    };

    bool Watching();
    void Drain();

    std::mutex m_mutex;
    bool m_bTried = false;
    CUniqueFd m_fdNotify;
    std::vector<Device> m_vecDevices;
};

bool CHolderCache::Watching()
{
    if (!m_bTried)
    {
        m_bTried = true;
        m_fdNotify.Reset(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
    }
    return m_fdNotify.IsValid();
}

void CHolderCache::Drain()
{
    alignas(inotify_event) char buffer[4096];
    for (;;)
    {
        const ssize_t n = ::read(m_fdNotify.Get(), buffer, sizeof buffer);
        if (n <= 0)
            return;
        for (ssize_t i = 0; i + static_cast<ssize_t>(sizeof(inotify_event)) <= n;)
        {
            inotify_event event;
            std::memcpy(&event, buffer + i, sizeof event);
            i += static_cast<ssize_t>(sizeof event + event.len);
            if (event.mask & IN_Q_OVERFLOW)
            {
                // Opens were lost: every device needs a fresh look.
                for (Device& device : m_vecDevices)
                    device.bFree = false;
                continue;
            }
            // The watch alone: clang refuses to capture a struct with a flexible array.
            const int wd = event.wd;
            const auto it = std::find_if(m_vecDevices.begin(), m_vecDevices.end(),
                                         [wd](const Device& d) { return d.wd == wd; });
            if (it == m_vecDevices.end())
                continue;
            if (event.mask & IN_IGNORED) // the node is gone
                m_vecDevices.erase(it);
            else if (event.mask & IN_OPEN)
                ++it->nOpens;
        }
    }
}

// The opens of the watched nodes so far were not ours: those nodes need a
// fresh look. Taken in before our own open, because the queue merges an open
// into an equal one still unread, and ours would hide them.
void CHolderCache::BeforeOpen()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!Watching())
        return;
    Drain();
    for (Device& device : m_vecDevices)
    {
        if (device.nOpens > 0)
            device.bFree = false;
        device.nOpens = 0;
    }
}

bool CHolderCache::HeldElsewhere(int fd)
{
    struct stat st = {};
    if (::fstat(fd, &st) != 0)
        return false;
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!Watching())
        return DeviceHeldElsewhere(st.st_rdev);
    Drain();
    // Watching the node that was opened, whatever name led to it, gives the
    // watch it already has, or a new one for a node not seen before (a name
    // whose old node is gone may have a new one of the same number).
    const std::string strSelf = "/proc/self/fd/" + std::to_string(fd);
    const int wd = ::inotify_add_watch(m_fdNotify.Get(), strSelf.c_str(), IN_OPEN);
    if (wd < 0)
        return DeviceHeldElsewhere(st.st_rdev);
    auto it = std::find_if(m_vecDevices.begin(), m_vecDevices.end(),
                           [wd](const Device& d) { return d.wd == wd; });
    if (it != m_vecDevices.end() && it->bFree)
    {
        // Nothing but our own open since the last look.
        it->nOpens = 0;
        return false;
    }
    if (it == m_vecDevices.end())
    {
        // Our own open came before the watch.
        m_vecDevices.push_back({wd, 0, false});
        it = m_vecDevices.end() - 1;
    }
    const bool bHeld = DeviceHeldElsewhere(st.st_rdev);
    it->bFree = !bHeld;
    it->nOpens = 0;
    return bHeld;
}

CHolderCache& HolderCache()
{
    static CHolderCache s_cache;
    return s_cache;
}
} // namespace

void BeforeDeviceOpen()
{
    HolderCache().BeforeOpen();
}

bool OpenedDeviceHeldElsewhere(int fd)
{
    return HolderCache().HeldElsewhere(fd);
}
