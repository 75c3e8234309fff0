#include "Cli.h"

#include "CliCommands.h"
#include "CliDoctor.h"
#include "CliDownload.h"
#include "CliEncode.h"
#include "CliPorts.h"
#include "CliProgram.h"
#include "CliRun.h"
#include "CliSlots.h"
#include "CliStation.h"
#include "platform/version.h"

namespace
{
// The command and the number of its arguments.
int Dispatch(CCliRun& run)
{
    const std::vector<std::string>& words = run.Request().vecWords;
    const std::string& strCommand = words[0];
    const size_t nArgs = words.size() - 1;
    if (strCommand == "ports")
        return nArgs == 0 ? RunPorts(run) : run.Usage("ports takes no arguments");
    if (strCommand == "info")
        return nArgs == 0 ? RunInfo(run) : run.Usage("info takes no arguments");
    if (strCommand == "show")
        return nArgs == 1 ? RunShow(run, words[1]) : run.Usage("show takes a picture number");
    if (strCommand == "bright")
        return nArgs == 1 ? RunBright(run, words[1]) : run.Usage("bright takes a level 0 to 15");
    if (strCommand == "on" || strCommand == "off")
        return nArgs == 0 ? RunPanel(run, strCommand == "on")
                          : run.Usage(strCommand + " takes no arguments");
    if (strCommand == "download")
        return RunDownload(run);
    if (strCommand == "encode")
        return nArgs == 1 ? RunEncode(run) : run.Usage("encode takes one picture file");
    if (strCommand == "program")
        return run.Request().bStation ? RunStation(run) : RunProgram(run);
    if (strCommand == "doctor")
        return nArgs == 0 ? RunDoctor(run) : run.Usage("doctor takes no arguments");
    if (strCommand == "udev-rule")
        return nArgs == 0 ? RunUdevRule(run) : run.Usage("udev-rule takes no arguments");
    if (strCommand == "slots")
        return nArgs == 0 ? RunSlots(run) : run.Usage("slots takes no arguments");
    if (strCommand == "stop-wait")
        return nArgs == 0 ? RunStopWait(run) : run.Usage("stop-wait takes no arguments");
    return run.Usage("unknown command " + strCommand);
}
} // namespace

int CliMain(const std::vector<std::string>& args, std::ostream& out, std::ostream& err,
            const CliOptions& options)
{
    CliRequest request;
    std::string strWhy;
    const bool bParsed = ParseCliArgs(args, request, strWhy);
    CCliRun run(out, err, options, request);
    if (!bParsed)
        return run.Usage(strWhy);
    if (request.bHelp)
    {
        out << g_szCliUsage;
        return CLI_OK;
    }
    if (request.bVersion)
    {
        out << "lumivo-cli " LUMIVO_VERSION "\n";
        return CLI_OK;
    }
    return Dispatch(run);
}
