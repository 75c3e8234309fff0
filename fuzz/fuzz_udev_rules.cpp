// Any bytes as a udev rules file, read the way lumivo-cli doctor reads the
// rules in force (under a private LUMIVO_ROOT), and matched against a serial
// device the first byte picks: a USB adapter or not, with or without a serial.
//
// Checked, beside what the sanitizers catch: an empty file is masked and a
// non-empty one is in force; every key read from a line has an upper-case name
// (with an optional {attribute}), one of udev's operators and a value without
// quotes; a hit names the file; a rule needs a key naming the device to hit
// where the caller asks for one; the same file with CRLF line ends or a comment
// line in front gives the same hits.
#include "FuzzCheck.h"

#include "CliMachine.h"

#include <cstdint>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

namespace
{
std::string g_strRoot;
const std::string s_strRules = "/etc/udev/rules.d/70-test.rules";

bool WriteRules(const std::string& strText)
{
    const std::string strPath = g_strRoot + s_strRules;
    const int fd = ::open(strPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    bool bOk = true;
    for (size_t nDone = 0; nDone < strText.size();)
    {
        const ssize_t n = ::write(fd, strText.data() + nDone, strText.size() - nDone);
        if (n <= 0)
        {
            bOk = false;
            break;
        }
        nDone += static_cast<size_t>(n);
    }
    return ::close(fd) == 0 && bOk;
}

bool ValidKey(const doctor::RuleKey& key)
{
    const size_t nBrace = key.strKey.find('{');
    const std::string strName = key.strKey.substr(0, nBrace);
    if (strName.empty() ||
        strName.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZ_") != std::string::npos)
        return false;
    if (nBrace != std::string::npos &&
        (key.strKey.back() != '}' || key.strKey.find('}') != key.strKey.size() - 1))
        return false;
    static const char* const s_ops[] = {"==", "!=", "+=", "-=", ":=", "="};
    bool bOp = false;
    for (const char* pszOp : s_ops)
        bOp = bOp || key.strOp == pszOp;
    return bOp && key.strValue.find('"') == std::string::npos;
}

struct Hits
{
    bool bAny = false;   // some rule fits the device
    bool bNamed = false; // some rule that names the device fits it
    bool bMasked = false;
};

Hits Match(const std::string& strText, const doctor::SerialDevice& device)
{
    Hits hits;
    Check(WriteRules(strText), "the rules file is written");
    const doctor::CMachine machine;
    const auto rules = machine.Rules();
    hits.bMasked = rules.empty();
    if (hits.bMasked)
        return hits;
    Check(rules.size() == 1 && rules.begin()->second == s_strRules, "the file is in force");
    const auto all =
        [](const std::string&, const std::string&, const std::vector<doctor::RuleKey>& keys)
    {
        for (const doctor::RuleKey& key : keys)
            Check(ValidKey(key), "a key is a name, an operator and a value");
        return !keys.empty(); // a line of no keys is no rule
    };
    const doctor::RuleHit any = doctor::FindRule(machine, rules, device, false, all);
    const doctor::RuleHit named = doctor::FindRule(machine, rules, device, true, all);
    Check(!any.bHit || any.strFile == s_strRules, "a hit names its file");
    Check(!named.bHit || any.bHit, "a rule that names the device is a rule");
    hits.bAny = any.bHit;
    hits.bNamed = named.bHit;
    return hits;
}

bool operator==(const Hits& a, const Hits& b)
{
    return a.bAny == b.bAny && a.bNamed == b.bNamed && a.bMasked == b.bMasked;
}
} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    std::error_code ec;
    const std::filesystem::path root = std::filesystem::temp_directory_path(ec) /
                                       ("lumivo-fuzz-udev-" + std::to_string(::getpid()));
    std::filesystem::create_directories(root / "etc/udev/rules.d", ec);
    if (ec)
    {
        std::fprintf(stderr, "cannot make %s: %s\n", root.c_str(), ec.message().c_str());
        std::abort();
    }
    g_strRoot = root.string();
    ::setenv("LUMIVO_ROOT", g_strRoot.c_str(), 1);
    std::atexit(
        []
        {
            std::error_code ecGone;
            std::filesystem::remove_all(g_strRoot, ecGone);
        });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t nSize)
{
    if (nSize < 1)
        return 0;
    const uint8_t byPick = pData[0];
    doctor::SerialDevice device;
    device.strKernel = (byPick & 1) != 0 ? "ttyACM0" : "ttyUSB0";
    device.strPath = "/dev/" + device.strKernel;
    if ((byPick & 2) != 0)
        device.usb = doctor::UsbAdapter{"1a86", "7523", (byPick & 4) != 0 ? "A9X3" : "", "1-1.2"};
    const std::string strText(reinterpret_cast<const char*>(pData) + 1, nSize - 1);

    const Hits hits = Match(strText, device);
    Check(hits.bMasked == strText.empty(), "an empty file masks, any other is in force");
    if (strText.empty())
        return 0;
    Check(Match("# a comment\n" + strText, device) == hits, "a comment line changes nothing");
    // (A line at udev's length limit would pass it with its CR.)
    if (strText.find('\r') == std::string::npos && strText.size() < doctor::kMaxRuleLine)
    {
        std::string strCrlf;
        for (char c : strText)
            strCrlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
        Check(Match(strCrlf, device) == hits, "CRLF reads the same");
    }
    return 0;
}
