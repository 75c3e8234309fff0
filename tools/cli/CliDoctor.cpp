#include "CliDoctor.h"

#ifdef _WIN32

int RunDoctor(CCliRun& run)
{
    return run.Fail(CLI_USAGE, "doctor looks at Linux machines only");
}

int RunUdevRule(CCliRun& run)
{
    return run.Fail(CLI_USAGE, "udev-rule is for Linux machines only");
}

#else

#include "platform/holders.h"
#include "platform/ports.h"
#include "platform/unique_fd.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fnmatch.h>
#include <fstream>
#include <map>
#include <optional>
#include <regex>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace
{
// The folders udev reads its rules from, the first winning over the others
// for a file of the same name.
constexpr const char* kRuleFolders[] = {"/etc/udev/rules.d", "/run/udev/rules.d",
                                        "/usr/lib/udev/rules.d", "/lib/udev/rules.d"};
constexpr const char* kRuleFile = "/etc/udev/rules.d/70-lumivo.rules";

std::string Root()
{
    const char* psz = std::getenv("LUMIVO_ROOT");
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

std::string Lower(std::string str)
{
    for (char& c : str)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return str;
}

std::string BaseName(const std::string& strPath)
{
    return strPath.substr(strPath.rfind('/') + 1);
}

std::string ReadLink(const std::string& strPath)
{
    char sz[4096];
    const ssize_t n = ::readlink(strPath.c_str(), sz, sizeof sz - 1);
    return n > 0 ? std::string(sz, static_cast<size_t>(n)) : std::string();
}

// The USB device behind a tty, from sysfs.
struct UsbAdapter
{
    std::string strVendor;  // 1a86
    std::string strProduct; // 7523
    std::string strSerial;  // empty when it has none
    std::string strUsbPath; // the device's place on the bus (1-1.2), its KERNELS name
};

struct SerialDevice
{
    std::string strPath;   // /dev/ttyUSB0, as the system names it
    std::string strKernel; // ttyUSB0
    std::optional<UsbAdapter> usb;
};

class CMachine
{
public:
    CMachine() : m_strRoot(Root()) {}
    std::string At(const std::string& strPath) const { return m_strRoot + strPath; }
    const std::string& RootDir() const { return m_strRoot; }

    // The kernel's name of a device path: the links in front of it (by-id
    // names, the tests' links) followed until sysfs knows the name.
    std::string KernelName(const std::string& strPath) const
    {
        std::string strAt = strPath;
        for (int n = 0; n < 16; ++n)
        {
            const std::string strName = BaseName(strAt);
            struct stat st = {};
            if (::lstat(At("/sys/class/tty/" + strName).c_str(), &st) == 0)
                return strName;
            const std::string strLink = ReadLink(At(strAt));
            if (strLink.empty())
                break;
            strAt = strLink[0] == '/' ? strLink : strAt.substr(0, strAt.rfind('/') + 1) + strLink;
        }
        return BaseName(strPath);
    }

    std::optional<UsbAdapter> Usb(const std::string& strKernel) const
    {
        char szReal[PATH_MAX];
        if (!::realpath(At("/sys/class/tty/" + strKernel + "/device").c_str(), szReal))
            return std::nullopt;
        // Up from the interface to the device that has the ids.
        std::string strDir = szReal;
        const std::string strSys = At("/sys");
        while (strDir.size() > strSys.size() && strDir.find('/') != std::string::npos)
        {
            const std::string strVendor = ReadAttribute(strDir + "/idVendor");
            if (!strVendor.empty())
                return UsbAdapter{Lower(strVendor), Lower(ReadAttribute(strDir + "/idProduct")),
                                  ReadAttribute(strDir + "/serial"), BaseName(strDir)};
            strDir.resize(strDir.rfind('/'));
        }
        return std::nullopt;
    }

    SerialDevice Device(const std::string& strPath) const
    {
        SerialDevice device{strPath, KernelName(strPath), std::nullopt};
        device.usb = Usb(device.strKernel);
        return device;
    }

    std::vector<SerialDevice> Devices() const
    {
        std::vector<SerialDevice> devices;
        for (const std::string& strName : ListDir(At("/dev")))
            if (strName.starts_with("ttyUSB") || strName.starts_with("ttyACM"))
                devices.push_back(Device("/dev/" + strName));
        return devices;
    }

    // The udev rules in force: one file a name, the first folder winning; a
    // file masked by an empty one or a link to /dev/null is left out.
    std::map<std::string, std::string> Rules() const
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
            if (ReadLink(strAt) == "/dev/null" ||
                (::stat(strAt.c_str(), &st) == 0 && st.st_size == 0))
                it = rules.erase(it);
            else
                ++it;
        }
        return rules;
    }

    // The pids of the processes running a command of this name.
    std::vector<pid_t> Running(const std::string& strCommand) const
    {
        std::vector<pid_t> pids;
        for (const std::string& strPid : ListDir(At("/proc")))
            if (strPid.find_first_not_of("0123456789") == std::string::npos &&
                ReadAttribute(At("/proc/" + strPid + "/comm")) == strCommand)
                pids.push_back(static_cast<pid_t>(std::atol(strPid.c_str())));
        return pids;
    }

    // "Name:\t..." of this process's status.
    std::string Status(const std::string& strKey) const
    {
        std::istringstream status(ReadText(At("/proc/self/status")).value_or(""));
        for (std::string strLine; std::getline(status, strLine);)
            if (strLine.starts_with(strKey + ":"))
                return strLine.substr(strKey.size() + 1);
        return "";
    }

    // The fields of the /etc/passwd or /etc/group line whose third field is the id.
    std::vector<std::string> Entry(const char* pszFile, unsigned nId) const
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

private:
    std::string m_strRoot;
};

// One condition or assignment of a rule line.
struct RuleKey
{
    std::string strKey, strOp, strValue;
};

std::vector<RuleKey> ParseRule(const std::string& strLine)
{
    static const std::regex s_key(
        R"re(([A-Z_]+(?:\{[^}]*\})?)\s*(==|!=|\+=|-=|:=|=)\s*"([^"]*)")re");
    std::vector<RuleKey> keys;
    for (auto it = std::sregex_iterator(strLine.begin(), strLine.end(), s_key);
         it != std::sregex_iterator(); ++it)
        keys.push_back({(*it)[1], (*it)[2], (*it)[3]});
    return keys;
}

bool Glob(const std::string& strPattern, const std::string& str)
{
    return ::fnmatch(Lower(strPattern).c_str(), Lower(str).c_str(), 0) == 0;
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

struct RuleHit
{
    std::string strFile; // where the rule is
    bool bHit = false;
};

// The first rule line for which fnWants holds and whose conditions fit the device.
template <class Fn>
RuleHit FindRule(const CMachine& machine, const std::map<std::string, std::string>& rules,
                 const SerialDevice& device, bool bMustNameIt, Fn fnWants)
{
    for (const auto& [strName, strPath] : rules)
    {
        std::istringstream text(ReadText(machine.At(strPath)).value_or(""));
        for (std::string strLine; std::getline(text, strLine);)
        {
            if (strLine.find_first_not_of(" \t") == std::string::npos ||
                strLine[strLine.find_first_not_of(" \t")] == '#')
                continue;
            const std::vector<RuleKey> keys = ParseRule(strLine);
            bool bNamesIt = false;
            if (fnWants(strName, strLine, keys) && RuleFits(keys, device, bNamesIt) &&
                (bNamesIt || !bMustNameIt))
                return {strPath, true};
        }
    }
    return {};
}

std::string UsbText(const SerialDevice& device)
{
    if (!device.usb)
        return "not a USB adapter";
    return "USB " + device.usb->strVendor + ":" + device.usb->strProduct + ", serial " +
           (device.usb->strSerial.empty() ? "none" : device.usb->strSerial);
}

class CDoctor
{
public:
    explicit CDoctor(std::ostream& out) : m_out(out) {}

    void Problem(const std::string& strWhat, const std::string& strFix)
    {
        m_out << "  problem: " << strWhat << "\n    fix: " << strFix << "\n";
        ++m_nProblems;
    }
    int Problems() const { return m_nProblems; }

    void CheckAccess(const CMachine& machine, const SerialDevice& device)
    {
        struct stat st = {};
        if (::stat(machine.At(device.strPath).c_str(), &st) != 0)
            return Problem(device.strPath + " is not there",
                           "plug the adapter in, then lumivo-cli ports");
        const std::vector<std::string> group = machine.Entry("/etc/group", st.st_gid);
        const std::string strGroup = group.empty() ? std::to_string(st.st_gid) : group[0];
        m_out << "  group " << strGroup << ", mode " << std::oct << (st.st_mode & 0777) << std::dec
              << "\n";
        std::istringstream uids(machine.Status("Uid"));
        unsigned nUid = 0;
        uids >> nUid;
        std::istringstream gids(machine.Status("Gid"));
        unsigned nGid = 0;
        gids >> nGid;
        if (nUid == 0 || (st.st_mode & 06) == 06 ||
            (st.st_uid == nUid && (st.st_mode & 0600) == 0600))
            return;
        if ((st.st_mode & 060) != 060)
            return Problem(device.strPath + " is open to nobody of group " + strGroup,
                           "lumivo-cli udev-rule --port " + device.strPath);
        std::istringstream session(machine.Status("Groups"));
        bool bSession = nGid == st.st_gid;
        for (unsigned n = 0; session >> n;)
            bSession |= n == st.st_gid;
        if (bSession)
            return;
        const std::vector<std::string> user = machine.Entry("/etc/passwd", nUid);
        const std::string strUser = user.empty() ? std::to_string(nUid) : user[0];
        bool bMember = !user.empty() && user[3] == std::to_string(st.st_gid);
        if (group.size() >= 4)
        {
            std::istringstream members(group[3]);
            for (std::string strMember; std::getline(members, strMember, ',');)
                bMember |= strMember == strUser;
        }
        if (bMember)
            Problem("you (" + strUser + ") are in group " + strGroup +
                        " but this login session is not yet: log in again, or for this shell",
                    "newgrp " + strGroup);
        else
            Problem("you (" + strUser + ") are not in group " + strGroup + ", which owns " +
                        device.strPath + "; join it, then log in again",
                    "sudo usermod -aG " + strGroup + " $USER");
    }

    void CheckHolders(const CMachine& machine, const SerialDevice& device)
    {
        struct stat st = {};
        if (::stat(machine.At(device.strPath).c_str(), &st) != 0 || !S_ISCHR(st.st_mode))
            return;
        const DeviceHolders holders = FindDeviceHolders(st.st_rdev, machine.At("/proc"));
        for (const DeviceHolder& holder : holders.vecSeen)
            Problem(device.strPath + " is in use by " + holder.strName + " (pid " +
                        std::to_string(holder.pid) + ")",
                    "kill " + std::to_string(holder.pid));
    }

    void CheckModemManager(const CMachine& machine, const std::map<std::string, std::string>& rules,
                           const SerialDevice& device)
    {
        if (machine.Running("ModemManager").empty())
            return;
        const RuleHit hit =
            FindRule(machine, rules, device, false,
                     [](const std::string&, const std::string&, const std::vector<RuleKey>& keys)
                     {
                         return std::any_of(keys.begin(), keys.end(),
                                            [](const RuleKey& key)
                                            {
                                                return key.strKey == "ENV{ID_MM_DEVICE_"
                                                                     "IGNORE}" &&
                                                       key.strOp != "==" && key.strValue == "1";
                                            });
                     });
        if (!hit.bHit)
            Problem("ModemManager is running and no udev rule tells it to leave " + device.strPath +
                        " alone: it sends AT commands for about 10 s after "
                        "each plug",
                    "lumivo-cli udev-rule --port " + device.strPath);
    }

    void CheckBrltty(const CMachine& machine, const std::map<std::string, std::string>& rules,
                     const SerialDevice& device)
    {
        if (!device.usb)
            return;
        const RuleHit hit = FindRule(
            machine, rules, device, true,
            [](const std::string& strName, const std::string& strLine, const std::vector<RuleKey>&)
            {
                return Lower(strName).find("brltty") != std::string::npos ||
                       Lower(strLine).find("brltty") != std::string::npos;
            });
        if (hit.bHit)
            Problem("brltty's udev rule " + hit.strFile + " claims " + device.usb->strVendor + ":" +
                        device.usb->strProduct + " adapters, so the port vanishes after each plug",
                    "sudo ln -s /dev/null /etc/udev/rules.d/" + BaseName(hit.strFile));
    }

private:
    std::ostream& m_out;
    int m_nProblems = 0;
};

// Adapters of one vendor and product, none with a serial number: their
// by-id names are one and the same.
void CheckLookAlikes(const CMachine& machine, const std::vector<SerialDevice>& devices,
                     CDoctor& doctor)
{
    std::map<std::string, std::vector<const SerialDevice*>> byIds;
    for (const SerialDevice& device : devices)
        if (device.usb && device.usb->strSerial.empty())
            byIds[device.usb->strVendor + ":" + device.usb->strProduct].push_back(&device);
    for (const auto& [strIds, same] : byIds)
    {
        if (same.size() < 2)
            continue;
        std::string strNames;
        for (const SerialDevice* pDevice : same)
            strNames += (strNames.empty() ? "" : ", ") + pDevice->strPath;
        // The by-path name of the first: the socket it is plugged into.
        std::string strByPath = "/dev/serial/by-path/...";
        for (const std::string& strName : ListDir(machine.At("/dev/serial/by-path")))
            if (machine.KernelName("/dev/serial/by-path/" + strName) == same[0]->strKernel)
                strByPath = "/dev/serial/by-path/" + strName;
        doctor.Problem(strNames + " are " + strIds +
                           " adapters without a serial number: their by-id name is shared; "
                           "name each by the USB socket it is plugged into",
                       "lumivo-cli --port " + strByPath + " info");
    }
}

// Each COMn of the maps and where it points; links that lead nowhere.
void CheckComMap(const CMachine& machine, std::ostream& out, CDoctor& doctor)
{
    out << "COM map:\n";
    bool bAny = false;
    for (const std::string& strDir : {RuntimePortMapDir(), UserPortMapDir()})
    {
        if (strDir.empty())
            continue;
        for (const std::string& strName : ListDir(strDir))
        {
            const std::string strLink = strDir + "/" + strName;
            const std::string strTarget = ReadLink(strLink);
            if (!ParseComName(strName) || strTarget.empty())
                continue;
            bAny = true;
            struct stat st = {};
            const bool bThere = ::stat(machine.At(strTarget).c_str(), &st) == 0;
            out << "  " << strName << " -> " << strTarget << (bThere ? "" : " (dangling)") << "  "
                << strLink << "\n";
            if (!bThere)
                doctor.Problem(strName + " points at " + strTarget + ", which is not there",
                               "rm " + strLink);
        }
    }
    if (!bAny)
        out << "  empty (COMn is /dev/ttyS(n-1))\n";
}

// The port named on the command line, as a device path.
std::optional<std::string> PortPath(CCliRun& run)
{
    return ResolvePortName(run.Request().strPort);
}
} // namespace

int RunDoctor(CCliRun& run)
{
    std::ostream& out = run.Out();
    const CMachine machine;
    CDoctor doctor(out);
    std::vector<SerialDevice> devices = machine.Devices();
    std::vector<SerialDevice> checked = devices;
    if (!run.Request().vecPorts.empty())
    {
        const std::optional<std::string> path = PortPath(run);
        if (!path)
            return run.Fail(CLI_PORT_NOT_FOUND, "port " + run.Request().strPort + " not found");
        checked = {machine.Device(*path)};
    }
    const std::map<std::string, std::string> rules = machine.Rules();
    if (checked.empty())
        out << "No serial adapter found (ttyUSB, ttyACM).\n";
    for (const SerialDevice& device : checked)
    {
        out << device.strPath << ": " << UsbText(device) << "\n";
        doctor.CheckAccess(machine, device);
        doctor.CheckHolders(machine, device);
        doctor.CheckModemManager(machine, rules, device);
        doctor.CheckBrltty(machine, rules, device);
    }
    const std::vector<pid_t> brltty = machine.Running("brltty");
    if (!brltty.empty())
        doctor.Problem("brltty is running (pid " + std::to_string(brltty[0]) +
                           "): it takes USB serial adapters it thinks are braille displays",
                       "sudo systemctl disable --now brltty.service brltty-udev.service");
    CheckLookAlikes(machine, devices, doctor);
    CheckComMap(machine, out, doctor);
    if (doctor.Problems() == 0)
    {
        out << "Nothing in the way.\n";
        return CLI_OK;
    }
    out << doctor.Problems() << (doctor.Problems() == 1 ? " problem" : " problems")
        << " in the way.\n";
    return CLI_TROUBLE;
}

int RunUdevRule(CCliRun& run)
{
    const std::optional<std::string> path = PortPath(run);
    if (!path)
        return run.Fail(CLI_PORT_NOT_FOUND, "port " + run.Request().strPort + " not found");
    const CMachine machine;
    const SerialDevice device = machine.Device(*path);
    if (!device.usb)
    {
        const std::string strWhere =
            *path == run.Request().strPort ? *path : run.Request().strPort + " (" + *path + ")";
        return run.Fail(CLI_PORT_NOT_FOUND,
                        "port " + strWhere + " is no USB adapter that sysfs describes");
    }
    const UsbAdapter& usb = *device.usb;
    // Without a serial number the rule is pinned to the USB socket instead, or
    // it would take every adapter of the kind.
    std::string strMatch = "ATTRS{idVendor}==\"" + usb.strVendor + "\", ATTRS{idProduct}==\"" +
                           usb.strProduct + "\", ";
    std::string strName = usb.strVendor + "-" + usb.strProduct + "-";
    if (!usb.strSerial.empty())
    {
        strMatch += "ATTRS{serial}==\"" + usb.strSerial + "\", ";
        strName += usb.strSerial;
    }
    else
    {
        strMatch += "KERNELS==\"" + usb.strUsbPath + "\", ";
        strName += "usb" + usb.strUsbPath;
    }
    for (char& c : strName)
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-' && c != '.' && c != '_')
            c = '_';
    std::ostream& out = run.Out();
    out << "# " << device.strPath << ": " << UsbText(device)
        << (usb.strSerial.empty() ? " (matched on its USB socket " + usb.strUsbPath + ")" : "")
        << "\n# Install: lumivo-cli udev-rule --port " << run.Request().strPort << " | sudo tee "
        << kRuleFile << " && sudo udevadm control --reload && sudo udevadm trigger\n"
        << "SUBSYSTEM==\"tty\", " << strMatch
        << "TAG+=\"uaccess\", ENV{ID_MM_DEVICE_IGNORE}=\"1\", SYMLINK+=\"lumivo/" << strName
        << "\"\n";
    return CLI_OK;
}

#endif // _WIN32
