#include "CliMachine.h"

#include "platform/unique_fd.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <fnmatch.h>
#include <fstream>

namespace doctor
{
std::string Root()
{
#if LUMIVO_TEST_ROOT
    const char* psz = std::getenv("LUMIVO_ROOT");
#else
    // An installed program looks at the machine it runs on, whatever the
    // environment says: a root shell's LUMIVO_ROOT must not make it read a
    // tree of someone else's making.
    const char* psz = nullptr;
#endif
    std::string str = psz ? psz : "";
    while (!str.empty() && str.back() == '/')
        str.pop_back();
    return str;
}

std::optional<std::string> ReadText(const std::string& strPath)
{
    std::ifstream file(strPath);
    if (!file)
        return std::nullopt;
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

// A sysfs attribute: its first line.
std::string ReadAttribute(const std::string& strPath)
{
    std::string str = ReadText(strPath).value_or("");
    str = str.substr(0, str.find('\n'));
    return str;
}

std::vector<std::string> ListDir(const std::string& strDir)
{
    std::vector<std::string> names;
    if (const CUniqueDir pDir{::opendir(strDir.c_str())})
        while (const dirent* pEntry = ::readdir(pDir.get()))
            if (pEntry->d_name[0] != '.')
                names.emplace_back(pEntry->d_name);
    std::sort(names.begin(), names.end());
    return names;
}

std::string ReadLink(const std::string& strPath)
{
    char sz[4096];
    const ssize_t n = ::readlink(strPath.c_str(), sz, sizeof sz - 1);
    return n > 0 ? std::string(sz, static_cast<size_t>(n)) : std::string();
}

// The kernel's name of a device path: the links in front of it (by-id
// names, the tests' links) followed until sysfs knows the name.
std::string CMachine::KernelName(const std::string& strPath) const
{
    std::string strAt = strPath;
    for (int n = 0; n < 16; ++n)
    {
        const std::string strName = PathBaseName(strAt);
        struct stat st = {};
        if (::lstat(At("/sys/class/tty/" + strName).c_str(), &st) == 0)
            return strName;
        const std::string strLink = ReadLink(At(strAt));
        if (strLink.empty())
            break;
        strAt = strLink[0] == '/' ? strLink : strAt.substr(0, strAt.rfind('/') + 1) + strLink;
    }
    return PathBaseName(strPath);
}

std::optional<UsbAdapter> CMachine::Usb(const std::string& strKernel) const
{
    return FindUsbAdapter(m_strRoot, strKernel);
}

SerialDevice CMachine::Device(const std::string& strPath) const
{
    SerialDevice device{strPath, KernelName(strPath), std::nullopt};
    device.usb = Usb(device.strKernel);
    return device;
}

std::vector<SerialDevice> CMachine::Devices() const
{
    std::vector<SerialDevice> devices;
    for (const std::string& strName : ListDir(At("/dev")))
        if (strName.starts_with("ttyUSB") || strName.starts_with("ttyACM"))
            devices.push_back(Device("/dev/" + strName));
    return devices;
}

// The udev rules in force: one file a name, the first folder winning; a
// file masked by an empty one or a link to /dev/null is left out.
std::map<std::string, std::string> CMachine::Rules() const
{
    std::map<std::string, std::string> rules; // name -> path
    for (const char* pszFolder : kRuleFolders)
        for (const std::string& strName : ListDir(At(pszFolder)))
            if (strName.ends_with(".rules"))
                rules.try_emplace(strName, std::string(pszFolder) + "/" + strName);
    for (auto it = rules.begin(); it != rules.end();)
    {
        const std::string strAt = At(it->second);
        struct stat st = {};
        if (ReadLink(strAt) == "/dev/null" || (::stat(strAt.c_str(), &st) == 0 && st.st_size == 0))
            it = rules.erase(it);
        else
            ++it;
    }
    return rules;
}

// The pids of the processes running a command of this name.
std::vector<pid_t> CMachine::Running(const std::string& strCommand) const
{
    std::vector<pid_t> pids;
    for (const std::string& strPid : ListDir(At("/proc")))
        if (strPid.find_first_not_of("0123456789") == std::string::npos &&
            ReadAttribute(At("/proc/" + strPid + "/comm")) == strCommand)
            pids.push_back(static_cast<pid_t>(std::atol(strPid.c_str())));
    return pids;
}

// "Name:\t..." of this process's status.
std::string CMachine::Status(const std::string& strKey) const
{
    std::istringstream status(ReadText(At("/proc/self/status")).value_or(""));
    for (std::string strLine; std::getline(status, strLine);)
        if (strLine.starts_with(strKey + ":"))
            return strLine.substr(strKey.size() + 1);
    return "";
}

// The fields of the /etc/passwd or /etc/group line whose third field is the id.
std::vector<std::string> CMachine::Entry(const char* pszFile, unsigned nId) const
{
    std::istringstream text(ReadText(At(pszFile)).value_or(""));
    for (std::string strLine; std::getline(text, strLine);)
    {
        std::vector<std::string> fields;
        std::istringstream line(strLine);
        for (std::string strField; std::getline(line, strField, ':');)
            fields.push_back(strField);
        if (!strLine.empty() && strLine.back() == ':')
            fields.emplace_back();
        if (fields.size() >= 4 && fields[2] == std::to_string(nId))
            return fields;
    }
    return {};
}

// By hand and in one pass: KEY or KEY{attr}, an operator, a quoted value,
// anywhere in the line. A regular expression engine recursed once a
// character and a long line overflowed the stack.
std::vector<RuleKey> ParseRule(std::string_view line)
{
    std::vector<RuleKey> keys;
    if (line.size() > kMaxRuleLine)
        return keys;
    auto isKeyChar = [](char c) { return (c >= 'A' && c <= 'Z') || c == '_'; };
    auto isSpace = [](char c) { return c == ' ' || c == '\t' || c == '\r'; };
    const size_t nEnd = line.size();
    for (size_t i = 0; i < nEnd;)
    {
        if (!isKeyChar(line[i]))
        {
            ++i;
            continue;
        }
        // A key that fails fails from every later start inside the same run
        // of key characters too: what follows the run decides.
        size_t n = i;
        while (n < nEnd && isKeyChar(line[n]))
            ++n;
        const size_t nKeyStart = i;
        i = n;
        if (n < nEnd && line[n] == '{')
        {
            const size_t nClose = line.find('}', n + 1);
            if (nClose == std::string_view::npos)
                continue;
            n = nClose + 1;
        }
        const size_t nKeyEnd = n;
        while (n < nEnd && isSpace(line[n]))
            ++n;
        static constexpr std::string_view s_ops[] = {"==", "!=", "+=", "-=", ":=", "="};
        std::string_view op;
        for (std::string_view candidate : s_ops)
            if (line.substr(n, candidate.size()) == candidate)
            {
                op = candidate;
                break;
            }
        if (op.empty())
            continue;
        n += op.size();
        while (n < nEnd && isSpace(line[n]))
            ++n;
        if (n >= nEnd || line[n] != '"')
            continue;
        const size_t nQuote = line.find('"', n + 1);
        if (nQuote == std::string_view::npos)
            continue;
        keys.push_back({std::string(line.substr(nKeyStart, nKeyEnd - nKeyStart)), std::string(op),
                        std::string(line.substr(n + 1, nQuote - n - 1))});
        i = nQuote + 1;
    }
    return keys;
}

bool Glob(const std::string& strPattern, const std::string& str)
{
    return ::fnmatch(AsciiLower(strPattern).c_str(), AsciiLower(str).c_str(), 0) == 0;
}

// Whether the rule's conditions that name a device (ids, serial, kernel name,
// the USB product) all fit this one; bNamesIt: at least one of them is there.
bool RuleFits(const std::vector<RuleKey>& keys, const SerialDevice& device, bool& bNamesIt)
{
    bNamesIt = false;
    for (const RuleKey& key : keys)
    {
        if (key.strOp != "==")
            continue;
        std::optional<std::string> value;
        if (key.strKey == "KERNEL")
            value = device.strKernel;
        else if (device.usb && (key.strKey == "ATTRS{idVendor}" || key.strKey == "ATTR{idVendor}"))
            value = device.usb->strVendor;
        else if (device.usb &&
                 (key.strKey == "ATTRS{idProduct}" || key.strKey == "ATTR{idProduct}"))
            value = device.usb->strProduct;
        else if (device.usb && (key.strKey == "ATTRS{serial}" || key.strKey == "ATTR{serial}"))
            value = device.usb->strSerial;
        else if (device.usb && key.strKey == "ENV{PRODUCT}")
        {
            // vendor/product/release in hex without leading zeros; the
            // release is the pattern's own business.
            auto trim = [](const std::string& str)
            {
                const size_t n = str.find_first_not_of('0');
                return n == std::string::npos ? std::string("0") : str.substr(n);
            };
            const size_t nCut = key.strValue.find('/', key.strValue.find('/') + 1);
            value = trim(device.usb->strVendor) + "/" + trim(device.usb->strProduct) +
                    (nCut == std::string::npos ? "" : key.strValue.substr(nCut));
        }
        else if (key.strKey.starts_with("ATTRS{id") || key.strKey == "ENV{PRODUCT}")
            return false; // names a USB id, and this is no USB device
        if (!value)
            continue;
        bNamesIt = true;
        if (!Glob(key.strValue, *value))
            return false;
    }
    return true;
}

} // namespace doctor
