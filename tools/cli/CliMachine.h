// What lumivo-cli doctor and udev-rule read of a machine: its serial devices
// and their USB adapters (sysfs), the udev rules in force, the processes
// running, the user's groups, all under the folder LUMIVO_ROOT names in the
// builds the tests use (the system's own when unset, and always in what is
// installed), so that tests can set up a machine of their own.
// Linux only.
#pragma once

#include "platform/pathtext.h"
#include "serial/PortIdentity.h"

#include <sys/types.h>

#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace doctor
{
// The folders udev reads its rules from, the first winning over the others
// for a file of the same name.
inline constexpr const char* kRuleFolders[] = {"/etc/udev/rules.d", "/run/udev/rules.d",
                                               "/usr/lib/udev/rules.d", "/lib/udev/rules.d"};
inline constexpr const char* kRuleFile = "/etc/udev/rules.d/70-lumivo.rules";

// LUMIVO_ROOT without a trailing '/', or empty. Read only where the build
// says so (LUMIVO_TEST_ROOT, on in the builds that run the tests); installed
// programs always look at the machine itself.
std::string Root();

// A file's whole text, or nothing when it cannot be read.
std::optional<std::string> ReadText(const std::string& strPath);

// A sysfs attribute: its first line.
std::string ReadAttribute(const std::string& strPath);

// A folder's entries without the dot-files, sorted; none when it cannot be read.
std::vector<std::string> ListDir(const std::string& strDir);
// A link's target, or empty.
std::string ReadLink(const std::string& strPath);

// The USB device behind a tty, from sysfs (read as the slot map reads it).
using UsbAdapter = ::UsbAdapter;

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
    std::string KernelName(const std::string& strPath) const;
    std::optional<UsbAdapter> Usb(const std::string& strKernel) const;
    SerialDevice Device(const std::string& strPath) const;
    std::vector<SerialDevice> Devices() const;
    // The udev rules in force: one file a name, the first folder winning; a
    // file masked by an empty one or a link to /dev/null is left out.
    std::map<std::string, std::string> Rules() const;
    // The pids of the processes running a command of this name.
    std::vector<pid_t> Running(const std::string& strCommand) const;
    // "Name:\t..." of this process's status.
    std::string Status(const std::string& strKey) const;
    // The fields of the /etc/passwd or /etc/group line whose third field is the id.
    std::vector<std::string> Entry(const char* pszFile, unsigned nId) const;

private:
    std::string m_strRoot;
};

// One condition or assignment of a rule line.
struct RuleKey
{
    std::string strKey, strOp, strValue;
};

// udev's own limit on a rule line; a longer line is no rule and is skipped.
inline constexpr size_t kMaxRuleLine = 16 * 1024;

// The keys of a rule line; none for a line longer than kMaxRuleLine.
std::vector<RuleKey> ParseRule(std::string_view line);

bool Glob(const std::string& strPattern, const std::string& str);

// Whether the rule's conditions that name a device (ids, serial, kernel name,
// the USB product) all fit this one; bNamesIt: at least one of them is there.
bool RuleFits(const std::vector<RuleKey>& keys, const SerialDevice& device, bool& bNamesIt);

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
            if (strLine.size() > kMaxRuleLine ||
                strLine.find_first_not_of(" \t") == std::string::npos ||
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

} // namespace doctor
