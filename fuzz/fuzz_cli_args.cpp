// Any bytes as lumivo-cli's command line: NUL-separated arguments (at most 64),
// read as the program reads its own.
//
// Checked, beside what the sanitizers catch: a refusal says why; a request
// read has a command (unless --help or --version came first), its options
// belong to that command, its ports have names without commas, and its first
// port and device id are the ones the command uses; --help and --version end
// the reading wherever they stand.
#include "FuzzCheck.h"

#include "CliArgs.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

namespace
{
constexpr size_t s_nMaxArgs = 64;

void CheckRequest(const CliRequest& request)
{
    Check(!request.vecWords.empty(), "a request has a command");
    const std::string& strCommand = request.vecWords[0];
    Check(!(request.strOutput || request.headerId || request.strPreview) || strCommand == "encode",
          "-o, --header-id and --preview only with encode");
    Check(!(request.strFolder || request.strFirstSlot) || strCommand == "download",
          "--folder and --first-slot only with download");
    Check(!request.bPanelOptions || strCommand == "encode" || strCommand == "download" ||
              strCommand == "program",
          "the panel options only where pictures are laid");
    Check(!request.bDryRun || strCommand == "download" || strCommand == "program",
          "--dry-run only with download and program");
    Check(!(request.strRecord || request.bStation || request.strWatch) || strCommand == "program",
          "--record, --station and --watch only with program");
    Check(!request.strWatch || request.bStation, "--watch only with --station");
    Check(!request.bStation || (request.vecPorts.empty() && !request.bDryRun),
          "--station without ports or a dry run");
    Check(request.vecPorts.size() <= 1 || strCommand == "program",
          "several ports only for program");
    Check(strCommand != "udev-rule" || !request.vecPorts.empty(), "udev-rule has its port");
    const int nRotate = request.panelOptions.nRotate;
    Check((nRotate == 0 || nRotate == 90 || nRotate == 180 || nRotate == 270) &&
              request.panelOptions.dwBackground <= 0xFFFFFF,
          "valid panel options");
    for (const CliPort& port : request.vecPorts)
        Check(!port.strName.empty() && port.strName.find(',') == std::string::npos,
              "a port has a name, without commas");
    if (request.vecPorts.empty())
        Check(request.strPort == "COM1" && request.byDeviceID == request.byIdOption,
              "no port: COM1 and the --id device");
    else
        Check(request.strPort == request.vecPorts[0].strName &&
                  request.byDeviceID == PortDeviceID(request, request.vecPorts[0]),
              "the first port and its device id");
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t nSize)
{
    std::vector<std::string> args;
    const std::string strInput(reinterpret_cast<const char*>(pData), nSize);
    for (size_t nStart = 0; nStart <= strInput.size() && args.size() < s_nMaxArgs;)
    {
        const size_t nEnd = std::min(strInput.find('\0', nStart), strInput.size());
        args.push_back(strInput.substr(nStart, nEnd - nStart));
        nStart = nEnd + 1;
    }
    if (nSize == 0)
        args.clear();

    CliRequest request;
    std::string strWhy;
    const bool bRead = ParseCliArgs(args, request, strWhy);
    if (!bRead)
    {
        Check(!strWhy.empty(), "a refusal says why");
        return 0;
    }
    if (request.bHelp || request.bVersion)
    {
        // Whatever follows --help or --version is not read: the same request
        // with garbage after it is read the same.
        Check(!(request.bHelp && request.bVersion), "--help or --version, not both");
        std::vector<std::string> longer = args;
        longer.push_back("--no-such-option");
        CliRequest again;
        Check(ParseCliArgs(longer, again, strWhy) && again.bHelp == request.bHelp &&
                  again.bVersion == request.bVersion,
              "nothing after --help or --version is read");
        return 0;
    }
    CheckRequest(request);
    return 0;
}
