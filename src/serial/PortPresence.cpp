#include "serial/PortPresence.h"

#include "platform/comname.h"
#include "platform/ports.h"

#include <climits>
#include <cstdlib>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <set>

namespace
{
// Enough for any chain of links a port map or /dev/serial builds.
constexpr int kMaxLinkHops = 8;
// The pseudo-terminal slaves' majors (/dev/pts).
constexpr unsigned kPtySlaveMajorFirst = 136;
constexpr unsigned kPtySlaveMajorLast = 143;

std::string Parent(const std::string& strPath)
{
    const std::size_t nSlash = strPath.find_last_of('/');
    if (nSlash == std::string::npos)
        return ".";
    return nSlash == 0 ? "/" : strPath.substr(0, nSlash);
}

bool IsFolder(const std::string& strPath)
{
    struct stat st
    {
    };
    return ::stat(strPath.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The folder of the path, or its nearest existing parent.
void AddFolderOf(const std::string& strPath, std::set<std::string>& setFolders)
{
    std::string strFolder = Parent(strPath);
    while (!IsFolder(strFolder) && strFolder != "/" && strFolder != ".")
        strFolder = Parent(strFolder);
    // One spelling a folder: "by-id/.." of a relative link is its parent.
    char szReal[PATH_MAX];
    setFolders.insert(::realpath(strFolder.c_str(), szReal) ? std::string(szReal) : strFolder);
}

// Follows the path through its links: each step's path to visit, then the
// path it ends at.
template <typename Visit> std::string FollowLinks(std::string strPath, Visit visit)
{
    for (int nHop = 0; nHop < kMaxLinkHops; ++nHop)
    {
        struct stat st
        {
        };
        if (::lstat(strPath.c_str(), &st) != 0 || !S_ISLNK(st.st_mode))
            break;
        visit(strPath, st);
        char szTarget[PATH_MAX];
        const ssize_t nLength = ::readlink(strPath.c_str(), szTarget, sizeof(szTarget) - 1);
        if (nLength <= 0)
            break;
        const std::string strTarget(szTarget, static_cast<std::size_t>(nLength));
        strPath = strTarget.front() == '/' ? strTarget : Parent(strPath) + "/" + strTarget;
    }
    return strPath;
}

// The folders of the path and of every link it leads through.
void AddChain(const std::string& strPath, std::set<std::string>& setFolders)
{
    AddFolderOf(FollowLinks(strPath, [&](const std::string& strLink, const struct stat&)
                            { AddFolderOf(strLink, setFolders); }),
                setFolders);
}

// Where a name's way starts: a COM name's map entry while there is one, else
// what it resolves to.
std::optional<std::string> StartOf(const std::string& strPortName)
{
    if (const std::optional<int> nCom = ParseComName(strPortName))
        if (std::optional<std::string> strEntry = MappedPortEntry(*nCom))
            return strEntry;
    return ResolvePortName(strPortName);
}
} // namespace

std::optional<PortDevice> FindPortDevice(const std::string& strPortName)
{
    const std::optional<std::string> strStart = StartOf(strPortName);
    if (!strStart)
        return std::nullopt;
    PortDevice device;
    device.strVia = *strStart;
    const std::string strEnd =
        FollowLinks(*strStart,
                    [&](const std::string&, const struct stat& st)
                    {
                        device.vecLinks.emplace_back(
                            st.st_dev, st.st_ino,
                            std::int64_t(st.st_ctim.tv_sec) * 1'000'000'000 + st.st_ctim.tv_nsec);
                    });
    struct stat st
    {
    };
    char szReal[PATH_MAX];
    if (::stat(strEnd.c_str(), &st) != 0 || !S_ISCHR(st.st_mode) ||
        !::realpath(strEnd.c_str(), szReal))
        return std::nullopt;
    const unsigned nMajor = major(st.st_rdev);
    device.nNumber = static_cast<std::uint64_t>(st.st_rdev);
    device.strPath = szReal;
    device.bPseudoTerminal = nMajor >= kPtySlaveMajorFirst && nMajor <= kPtySlaveMajorLast;
    return device;
}

bool IsPortBack(const PortDevice& lost, const PortDevice& found)
{
    if (found.strVia != lost.strVia)
        return false;
    return !found.bPseudoTerminal || found.strPath != lost.strPath ||
           found.vecLinks != lost.vecLinks;
}

std::vector<std::string> PortWatchFolders(const std::string& strPortName)
{
    std::set<std::string> setFolders;
    if (const std::optional<int> nCom = ParseComName(strPortName))
    {
        const std::string strEntry = "COM" + std::to_string(*nCom);
        for (const std::string& strMap : {RuntimePortMapDir(), UserPortMapDir()})
            if (!strMap.empty())
                AddChain(strMap + "/" + strEntry, setFolders);
    }
    if (const std::optional<std::string> strPath = ResolvePortName(strPortName))
        AddChain(*strPath, setFolders);
    return {setFolders.begin(), setFolders.end()};
}
