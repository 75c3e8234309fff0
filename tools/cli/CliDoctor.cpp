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

#include "CliMachine.h"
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
using namespace doctor;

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
