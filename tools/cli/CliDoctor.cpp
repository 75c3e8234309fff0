/*
 * On Linux, these two commands find what keeps the user from a serial port and print each problem
 * with a shell command that removes it, and print a udev rule for one USB adapter. RunDoctor reads
 * a CMachine, which reads every file under its root, and takes all its adapters or only the one
 * --port names. It runs CDoctor's four checks on each of those adapters, then the checks that look
 * at the whole machine: a running brltty, look-alike adapters and the COM map. CDoctor counts
 * every Problem it prints, and that count chooses the exit code. Text taken from the machine
 * passes through PrintableText, and words in the fixes pass through ShellWord. On Windows, both
 * commands only fail with CLI_USAGE.
 */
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
#include "platform/trace.h"
#include "platform/unique_fd.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fnmatch.h>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace
{
using namespace doctor;

// A word the shell reads back as the very string: bare when nothing in it is
// special, else in single quotes, or as $'...' with \xHH escapes when it
// holds bytes a terminal must not get (controls, bytes that are not UTF-8).
// The fix lines are made to be pasted.
std::string ShellWord(const std::string& str)
{
    // The bare set holds no character the shell treats specially, so "/dev/ttyUSB0" comes back as
    // it is. An empty word is never bare, so it is quoted rather than dropped from the pasted
    // line.
    const bool bBare =
        !str.empty() && str.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZ"
                                              "abcdefghijklmnopqrstuvwxyz"
                                              "0123456789_./:@%+=,-") == std::string::npos;
    if (bBare)
        return str;
    // Inside single quotes only the quote itself is special. It is closed, escaped and reopened,
    // so it's becomes 'it'\''s'.
    if (PrintableText(str) == str)
    {
        std::string strQuoted = "'";
        for (char c : str)
            strQuoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
        return strQuoted + "'";
    }
    std::string strQuoted = "$'";
    for (size_t i = 0; i < str.size();)
    {
        const size_t n = Utf8CharLength(str, i);
        const unsigned char c = static_cast<unsigned char>(str[i]);
        if (n > 1 && PrintableText(str.substr(i, n)) == str.substr(i, n))
            strQuoted += str.substr(i, n);
        else if (n == 1 && c >= 0x20 && c < 0x7F)
            strQuoted += c == '\'' || c == '\\' ? "\\" + std::string(1, str[i]) : str.substr(i, 1);
        else
        {
            // "\xHH" is four characters plus the terminator, which fits in 8.
            char sz[8];
            std::snprintf(sz, sizeof sz, "\\x%02X", c);
            strQuoted += sz;
            // Only one byte is consumed here, even when the lead byte announced a longer sequence,
            // so the bytes after it are weighed on their own in the next turns.
            i += 1;
            continue;
        }
        i += n;
    }
    return strQuoted + "'";
}

// The USB serial string in a rule: only when made of characters that mean
// nothing to udev's matching and quoting, so that it names one adapter and
// cannot end the rule's string; anything else (quotes, glob characters,
// controls) is the device's own choice and might.
bool IsRuleSafe(const std::string& str)
{
    // An empty serial fails this test too, so RunUdevRule treats a missing serial like an unsafe
    // one and matches on the USB socket.
    return !str.empty() && str.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZ"
                                                 "abcdefghijklmnopqrstuvwxyz"
                                                 "0123456789._-") == std::string::npos;
}

std::string UsbText(const SerialDevice& device)
{
    // A serial that IsRuleSafe refuses is shown quoted in its printable form. An empty serial is
    // shown as "none".
    if (!device.usb)
        return "not a USB adapter";
    const std::string& strSerial = device.usb->strSerial;
    return "USB " + device.usb->strVendor + ":" + device.usb->strProduct + ", serial " +
           (strSerial.empty()       ? "none"
            : IsRuleSafe(strSerial) ? strSerial
                                    : "\"" + PrintableText(strSerial) + "\"");
}

class CDoctor
{
public:
    // The output stream and the problem count are the only state. Every check writes through m_out
    // and reports through Problem, so Problems() counts the findings of every check in the run.
    explicit CDoctor(std::ostream& out) : m_out(out) {}

    // Names in strWhat come from files others may write (device, group and
    // user names, links): the terminal gets their printable form. The words
    // of strFix are quoted for the shell already (ShellWord).
    void Problem(const std::string& strWhat, const std::string& strFix)
    {
        m_out << "  problem: " << PrintableText(strWhat) << "\n    fix: " << strFix << "\n";
        ++m_nProblems;
    }
    int Problems() const { return m_nProblems; }

    // The device node is found under the machine root. The uid and gid come from the first number
    // of the Uid and Gid lines of the process status.
    void CheckAccess(const CMachine& machine, const SerialDevice& device)
    {
        struct stat st = {};
        if (::stat(machine.At(device.strPath).c_str(), &st) != 0)
            return Problem(device.strPath + " is not there",
                           "plug the adapter in, then lumivo-cli ports");
        const std::vector<std::string> group = machine.Entry("/etc/group", st.st_gid);
        // When /etc/group has no entry for the node's gid, the number itself is shown and used in
        // the fixes.
        const std::string strGroup = group.empty() ? std::to_string(st.st_gid) : group[0];
        m_out << "  group " << PrintableText(strGroup) << ", mode " << std::oct
              << (st.st_mode & 0777) << std::dec << "\n";
        std::istringstream uids(machine.Status("Uid"));
        unsigned nUid = 0;
        uids >> nUid;
        std::istringstream gids(machine.Status("Gid"));
        unsigned nGid = 0;
        gids >> nGid;
        // The user has access when running as root, when others have both read and write (06), or
        // when the user owns the node and the owner bits allow both. For example, mode 0660
        // root:dialout for uid 1000 passes none of these tests and goes on to the group tests.
        if (nUid == 0 || (st.st_mode & 06) == 06 ||
            (st.st_uid == nUid && (st.st_mode & 0600) == 0600))
            return;
        // When the group bits lack read or write, no group membership helps, so the fix is a udev
        // rule instead.
        if ((st.st_mode & 060) != 060)
            return Problem(device.strPath + " is open to nobody of group " + strGroup,
                           "lumivo-cli udev-rule --port " + ShellWord(device.strPath));
        // The Groups line lists the supplementary groups of this process. The primary gid is
        // counted as well, so either one grants access through the node's group.
        std::istringstream session(machine.Status("Groups"));
        bool bSession = nGid == st.st_gid;
        for (unsigned n = 0; session >> n;)
            bSession |= n == st.st_gid;
        if (bSession)
            return;
        // Membership is looked up to choose between the two fixes. The user is a member when field
        // 3 of the passwd entry (the primary gid) names the group, or when the user appears in the
        // comma-separated member list, field 3 of the group entry.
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
                    "newgrp " + ShellWord(strGroup));
        else
            Problem("you (" + strUser + ") are not in group " + strGroup + ", which owns " +
                        device.strPath + "; join it, then log in again",
                    "sudo usermod -aG " + ShellWord(strGroup) + " $USER");
    }

    // Only a character device that is present is examined. Its holders are found by its device
    // number under the machine's /proc.
    void CheckHolders(const CMachine& machine, const SerialDevice& device)
    {
        struct stat st = {};
        if (::stat(machine.At(device.strPath).c_str(), &st) != 0 || !S_ISCHR(st.st_mode))
            return;
        const DeviceHolders holders = FindDeviceHolders(st.st_rdev, machine.At("/proc"));
        if (holders.vecSeen.empty())
            return;
        // The ones named, and so the ones the fix ends; doctor names the
        // rest once these are gone.
        std::string strKill = "kill";
        // Appended in two steps: GCC 12 at -O3 takes " " + ... for an overlapping copy
        // (-Wrestrict).
        for (size_t n = 0; n < holders.vecSeen.size() && n < kHoldersNamed; ++n)
            strKill.append(" ").append(std::to_string(holders.vecSeen[n].pid));
        // The kill command lists at most kHoldersNamed pids, the same ones the message names.
        Problem(device.strPath + " is in use by " + HoldersText(holders), strKill);
    }

    void CheckModemManager(const CMachine& machine, const std::map<std::string, std::string>& rules,
                           const SerialDevice& device)
    {
        // This check runs only while a ModemManager process is running.
        if (machine.Running("ModemManager").empty())
            return;
        const RuleHit hit =
            FindRule(machine, rules, device, false,
                     [](const std::string&, const std::string&, const std::vector<RuleKey>& keys)
                     {
                         return std::any_of(keys.begin(), keys.end(),
                                            [](const RuleKey& key)
                                            {
                                                // The rule must set ID_MM_DEVICE_IGNORE to "1" with
                                                // an assigning operator: a "==" only tests the value
                                                // and so does not count.
                                                return key.strKey == "ENV{ID_MM_DEVICE_"
                                                                     "IGNORE}" &&
                                                       key.strOp != "==" && key.strValue == "1";
                                            });
                     });
        if (!hit.bHit)
            Problem("ModemManager is running and no udev rule tells it to leave " + device.strPath +
                        " alone: it sends AT commands for about 10 s after "
                        "each plug",
                    "lumivo-cli udev-rule --port " + ShellWord(device.strPath));
    }

    void CheckBrltty(const CMachine& machine, const std::map<std::string, std::string>& rules,
                     const SerialDevice& device)
    {
        // Only USB adapters are checked, because the message and the fix are about a rule that
        // claims a vendor:product pair.
        if (!device.usb)
            return;
        const RuleHit hit = FindRule(
            machine, rules, device, true,
            [](const std::string& strName, const std::string& strLine, const std::vector<RuleKey>&)
            {
                // A rule counts as brltty's when its file name or its line contains "brltty" in
                // any case.
                return AsciiLower(strName).find("brltty") != std::string::npos ||
                       AsciiLower(strLine).find("brltty") != std::string::npos;
            });
        if (hit.bHit)
            Problem("brltty's udev rule " + hit.strFile + " claims " + device.usb->strVendor + ":" +
                        device.usb->strProduct + " adapters, so the port vanishes after each plug",
                    "sudo ln -s /dev/null " +
                        ShellWord("/etc/udev/rules.d/" + PathBaseName(hit.strFile)));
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
    // The full device list is grouped here, not only the port asked about, so a --port run still
    // warns about its look-alikes. For example, two serial-less adapters of the same ids, ttyUSB0
    // and ttyUSB1, give one problem naming both.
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
        std::string strByPath;
        // If several by-path links lead to the first adapter, the last one listed wins.
        for (const std::string& strName : ListDir(machine.At("/dev/serial/by-path")))
            if (machine.KernelName("/dev/serial/by-path/" + strName) == same[0]->strKernel)
                strByPath = "/dev/serial/by-path/" + strName;
        doctor.Problem(strNames + " are " + strIds +
                           " adapters without a serial number: their by-id name is shared; "
                           "name each by the USB socket it is plugged into",
                       strByPath.empty() ? "lumivo-cli --port /dev/serial/by-path/... info"
                                         : "lumivo-cli --port " + ShellWord(strByPath) + " info");
    }
}

// Each COMn of the maps and where it points; links that lead nowhere.
void CheckComMap(const CMachine& machine, std::ostream& out, CDoctor& doctor)
{
    // Both map folders are read, and an empty folder name is skipped. An entry counts only when
    // its name parses as COMn and its link has a target.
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
            // The target is checked under the machine root. A target that is missing makes a
            // problem whose fix removes the link.
            const bool bThere = ::stat(machine.At(strTarget).c_str(), &st) == 0;
            out << "  " << strName << " -> " << PrintableText(strTarget)
                << (bThere ? "" : " (dangling)") << "  " << PrintableText(strLink) << "\n";
            if (!bThere)
                doctor.Problem(strName + " points at " + strTarget + ", which is not there",
                               "rm " + ShellWord(strLink));
        }
    }
    if (!bAny)
        out << "  empty (COMn is /dev/ttyS(n-1))\n";
}

// The port named on the command line, as a device path.
std::optional<std::string> PortPath(CCliRun& run)
{
    // Gives no value when the --port name cannot be resolved. Both callers turn that into
    // CLI_PORT_NOT_FOUND.
    return ResolvePortName(run.Request().strPort);
}
} // namespace

int RunDoctor(CCliRun& run)
{
    std::ostream& out = run.Out();
    const CMachine machine;
    CDoctor doctor(out);
    std::vector<SerialDevice> devices = machine.Devices();
    // With --port, only that port is checked. It is read through Device, so it is checked even if
    // it is not among the listed adapters.
    std::vector<SerialDevice> checked = devices;
    if (!run.Request().vecPorts.empty())
    {
        const std::optional<std::string> path = PortPath(run);
        if (!path)
            return run.Fail(CLI_PORT_NOT_FOUND,
                            "port " + PrintableText(run.Request().strPort) + " not found");
        checked = {machine.Device(*path)};
    }
    // The udev rules are read once and shared by the ModemManager and brltty checks of every
    // device.
    const std::map<std::string, std::string> rules = machine.Rules();
    if (checked.empty())
        out << "No serial adapter found (ttyUSB, ttyACM).\n";
    for (const SerialDevice& device : checked)
    {
        out << PrintableText(device.strPath) << ": " << UsbText(device) << "\n";
        doctor.CheckAccess(machine, device);
        doctor.CheckHolders(machine, device);
        doctor.CheckModemManager(machine, rules, device);
        doctor.CheckBrltty(machine, rules, device);
    }
    // Only the first brltty pid is named in the message.
    const std::vector<pid_t> brltty = machine.Running("brltty");
    if (!brltty.empty())
        doctor.Problem("brltty is running (pid " + std::to_string(brltty[0]) +
                           "): it takes USB serial adapters it thinks are braille displays",
                       "sudo systemctl disable --now brltty.service brltty-udev.service");
    CheckLookAlikes(machine, devices, doctor);
    CheckComMap(machine, out, doctor);
    // Exit CLI_OK only when no check reported a problem. Otherwise the count is printed and the
    // exit is CLI_TROUBLE.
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
    const std::string strPort = PrintableText(run.Request().strPort);
    const std::optional<std::string> path = PortPath(run);
    if (!path)
        return run.Fail(CLI_PORT_NOT_FOUND, "port " + strPort + " not found");
    const CMachine machine;
    const SerialDevice device = machine.Device(*path);
    // When the resolved path differs from what was typed, messages show both: the typed name, then
    // the path in parentheses.
    const std::string strWhere =
        *path == run.Request().strPort ? strPort : strPort + " (" + PrintableText(*path) + ")";
    // A node that is missing is reported as not found. One that is present but not USB is a usage
    // error, with the message saying what kind of node it is.
    if (!device.usb)
    {
        struct stat st = {};
        if (::stat(machine.At(*path).c_str(), &st) != 0)
            return run.Fail(CLI_PORT_NOT_FOUND, "port " + strWhere + " not found");
        // There, but nothing a USB rule can name: a mistake in what was asked.
        const std::string strWhat = !S_ISCHR(st.st_mode)           ? "not a serial device"
                                    : IsPseudoTerminal(st.st_rdev) ? "a pseudo-terminal"
                                                                   : "a serial port";
        return run.Fail(CLI_USAGE, strWhere + " is " + strWhat +
                                       ", not a USB adapter: udev-rule writes rules for USB "
                                       "adapters");
    }
    const UsbAdapter& usb = *device.usb;
    // The serial names the adapter wherever it is plugged, but only one made
    // of safe characters goes into the rule; without such a serial the rule is
    // pinned to the USB socket instead, or it would take every adapter of the
    // kind. The ids and the socket are checked when read (CMachine::Usb).
    std::string strMatch = "ATTRS{idVendor}==\"" + usb.strVendor + "\", ATTRS{idProduct}==\"" +
                           usb.strProduct + "\", ";
    // The link name follows the match: vendor 0403, product 6001 and serial A1B2 give
    // /dev/lumivo/0403-6001-A1B2. Without a usable serial, the name ends in "usb" plus the socket
    // path.
    std::string strName = usb.strVendor + "-" + usb.strProduct + "-";
    std::string strWhy;
    if (IsRuleSafe(usb.strSerial))
    {
        strMatch += "ATTRS{serial}==\"" + usb.strSerial + "\", ";
        strName += usb.strSerial;
    }
    else
    {
        strMatch += "KERNELS==\"" + usb.strUsbPath + "\", ";
        strName += "usb" + usb.strUsbPath;
        strWhy = usb.strSerial.empty()
                     ? "it has no serial number"
                     : "its serial number holds characters other than A-Z a-z 0-9 . _ -";
    }
    std::ostream& out = run.Out();
    out << "# " << PrintableText(device.strPath) << ": " << UsbText(device) << "\n";
    if (!strWhy.empty())
        out << "# Matched on its USB socket " << usb.strUsbPath << ": " << strWhy
            << "; it must stay in that socket.\n";
    // Every line except the rule starts with #, so the whole output can be piped into the rule
    // file. The rule's uaccess tag gives the desktop user the port. Its
    // ENV{ID_MM_DEVICE_IGNORE}="1" is the assignment that CheckModemManager looks for.
    out << "# Install: lumivo-cli udev-rule --port " << ShellWord(run.Request().strPort)
        << " | sudo tee " << kRuleFile
        << " && sudo udevadm control --reload && sudo udevadm trigger\n"
        << "SUBSYSTEM==\"tty\", " << strMatch
        << "TAG+=\"uaccess\", ENV{ID_MM_DEVICE_IGNORE}=\"1\", SYMLINK+=\"lumivo/" << strName
        << "\"\n";
    return CLI_OK;
}

#endif // _WIN32
