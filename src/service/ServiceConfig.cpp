/*
 * Turns port lists and the user's config file into held ports, and works out where the config file
 * and the socket go. ReadServiceConfig checks the file's type, owner, mode and size before reading
 * any of it. It then hands the value of each "port =" line to ReadPortList. ReadPortList splits
 * that value at commas, joins id items onto the port before them, and converts each port's id text
 * with ReadIdList. ComMapPorts and the two path functions only derive names from the platform's
 * port map and runtime folder.
 */
#include "service/ServiceConfig.h"

#include "platform/ports.h"
#include "platform/trace.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
// An item made only of digits and '-', such as "5-7". The empty item never counts as one, so it is
// taken as a port name and refused as empty.
bool IsIdItem(const std::string& str)
{
    return !str.empty() && str.find_first_not_of("0123456789-") == std::string::npos;
}

std::string Trim(const std::string& str)
{
    const std::size_t nFirst = str.find_first_not_of(" \t\r");
    if (nFirst == std::string::npos)
        return "";
    return str.substr(nFirst, str.find_last_not_of(" \t\r") - nFirst + 1);
}

// The longest config file read: a few hundred ports' worth.
constexpr off_t CONFIG_MAX_BYTES = 64 * 1024;
} // namespace

bool ReadPortList(const std::string& strList, std::vector<HeldPort>& vecPorts, std::string& strWhy)
{
    // Items, each a port with its ids' text.
    std::vector<std::pair<std::string, std::string>> items;
    std::size_t nAt = 0;
    for (;;)
    {
        // On the last item nComma is npos, so the substr takes the rest of the list.
        const std::size_t nComma = strList.find(',', nAt);
        const std::string strItem = Trim(strList.substr(nAt, nComma - nAt));
        // An id item continues only a port that already has ids. In "COM3@1,2" the "2" joins "1",
        // but in "COM3,2" there are no ids to continue, so "2" is read as a port named "2".
        if (IsIdItem(strItem) && !items.empty() && !items.back().second.empty())
            items.back().second += "," + strItem;
        else
        {
            const std::size_t nAtSign = strItem.find('@');
            const std::string strPort = strItem.substr(0, nAtSign);
            if (strPort.empty())
            {
                strWhy = "a port list has an empty port name: \"" + PrintableText(strList) + "\"";
                return false;
            }
            items.emplace_back(strPort,
                               nAtSign == std::string::npos ? "" : strItem.substr(nAtSign + 1));
            if (nAtSign != std::string::npos && items.back().second.empty())
                items.back().second = "@"; // refused below
        }
        if (nComma == std::string::npos)
            break;
        nAt = nComma + 1;
    }
    // Ids are converted only after the whole list is split, so all of a port's continued items are
    // in its text. A port with no id text keeps HeldPort's default id 1.
    for (const auto& [strPort, strIds] : items)
    {
        HeldPort held;
        held.strPort = strPort;
        if (!strIds.empty() && !ReadIdList(strIds, held.vecIds))
        {
            strWhy = "the device ids of " + PrintableText(strPort) + " are numbers 0 to 255 and " +
                     "ranges, e.g. " + PrintableText(strPort) + "@1,2,5-7";
            return false;
        }
        // Ports are appended one at a time, so on a refusal vecPorts already holds the ports that
        // came before the bad one.
        vecPorts.push_back(std::move(held));
    }
    return true;
}

std::string ServiceConfigPath()
{
    const std::string strPortMap = UserPortMapDir();
    if (strPortMap.empty())
        return "";
    return (std::filesystem::path(strPortMap).parent_path() / "lumivod.conf").string();
}

bool ReadServiceConfig(const std::string& strPath, std::vector<HeldPort>& vecPorts, bool& bFound,
                       std::string& strWhy)
{
    bFound = false;
    // O_NOFOLLOW makes a symlink at the path fail to open instead of being followed. O_NONBLOCK
    // keeps the open of a FIFO from waiting for a writer. The fstat checks below then refuse
    // anything that is not a regular file.
    const int fd = open(strPath.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0)
    {
        // Only a missing file is quiet; every other open failure is an error.
        if (errno == ENOENT)
            return true;
        strWhy = "cannot read " + strPath + ": " + std::strerror(errno);
        return false;
    }
    bFound = true;
    std::string strText;
    struct stat st
    {
    };
    const bool bStat = fstat(fd, &st) == 0;
    bool bRefused = false;
    if (!bStat || !S_ISREG(st.st_mode))
    {
        strWhy = strPath + " is not a file";
        bRefused = true;
    }
    else if (st.st_uid != geteuid())
    {
        strWhy = strPath + " belongs to another user; the service reads only its user's config";
        bRefused = true;
    }
    else if ((st.st_mode & 077) != 0)
    {
        char szMode[8];
        std::snprintf(szMode, sizeof szMode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
        strWhy = strPath + " has mode " + szMode +
                 ": others may read or change it; make it yours only (chmod 600 " + strPath + ")";
        bRefused = true;
    }
    else if (st.st_size > CONFIG_MAX_BYTES)
    {
        strWhy = strPath + " is larger than a config file (" + std::to_string(CONFIG_MAX_BYTES) +
                 " bytes at most)";
        bRefused = true;
    }
    else
    {
        char buf[4096];
        for (;;)
        {
            const ssize_t n = read(fd, buf, sizeof buf);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break;
            strText.append(buf, static_cast<std::size_t>(n));
            // The size was checked at fstat, but the file may have grown since. Reading stops once
            // the text passes the bound, so at most one buffer is read beyond it.
            if (strText.size() > static_cast<std::size_t>(CONFIG_MAX_BYTES))
                break;
        }
    }
    close(fd);
    if (bRefused)
        return false;

    std::size_t nAt = 0;
    // nLine counts every line, blank and comment lines included, so the numbers in errors match
    // the lines in an editor.
    for (int nLine = 1; nAt < strText.size(); ++nLine)
    {
        std::size_t nEnd = strText.find('\n', nAt);
        if (nEnd == std::string::npos)
            nEnd = strText.size();
        const std::string strLine = Trim(strText.substr(nAt, nEnd - nAt));
        nAt = nEnd + 1;
        if (strLine.empty() || strLine[0] == '#')
            continue;
        const std::size_t nEq = strLine.find('=');
        const std::string strKey = Trim(strLine.substr(0, nEq));
        // The key is compared after trimming, so "port=..." and " port = ..." both count. Any
        // other key is refused, not skipped.
        if (nEq == std::string::npos || strKey != "port")
        {
            strWhy = strPath + " line " + std::to_string(nLine) + ": \"" + PrintableText(strLine) +
                     "\" is not a setting (port = /dev/ttyUSB0@1,2)";
            return false;
        }
        std::string strListWhy;
        if (!ReadPortList(Trim(strLine.substr(nEq + 1)), vecPorts, strListWhy))
        {
            strWhy = strPath + " line " + std::to_string(nLine) + ": " + strListWhy;
            return false;
        }
    }
    return true;
}

std::vector<HeldPort> ComMapPorts()
{
    std::vector<HeldPort> vecPorts;
    // COM1 to COM256 are tried in turn, and each one with a map entry becomes a held port that
    // polls only id 1.
    for (int nCom = 1; nCom <= 256; ++nCom)
        if (MappedPortEntry(nCom))
            vecPorts.push_back(HeldPort{"COM" + std::to_string(nCom), {1}});
    return vecPorts;
}

std::string ServiceSocketPath()
{
    const std::string strRuntime = RuntimeDir();
    return strRuntime.empty() ? std::string() : strRuntime + "/lumivod.sock";
}
