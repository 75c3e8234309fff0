/*
 * Runs one command line: the parsed request chooses, in this order, a usage refusal, help, the
 * version, or the command's run function, after its argument count is checked against the
 * command's table limits.
 */
#include "Cli.h"

#include "CliRun.h"
#include "CliTable.h"
#include "platform/version.h"

int CliMain(const std::vector<std::string>& args, std::ostream& out, std::ostream& err,
            const CliOptions& options)
{
    CliRequest request;
    std::string strWhy;
    const bool bParsed = ParseCliArgs(args, request, strWhy);
    // The run is built even when parsing failed, since Usage reports the reason through it.
    CCliRun run(out, err, options, request);
    if (!bParsed)
        return run.Usage(strWhy);
    if (request.bHelp)
    {
        // After a command, that command's help.
        if (request.vecWords.empty())
            out << CliUsage();
        else if (const CliCommand* pCommand = FindCliCommand(request.vecWords[0]))
            out << CliCommandHelp(*pCommand);
        else
            return run.Usage(UnknownCommandText(request.vecWords[0]));
        return CLI_OK;
    }
    if (request.bVersion)
    {
        out << "lumivo-cli " LUMIVO_VERSION "\n";
        return CLI_OK;
    }
    // ParseCliArgs has found the command.
    const CliCommand& command = *FindCliCommand(request.vecWords[0]);
    // vecWords[0] is the command and the rest are its arguments: "show 3" gives nArgs 1.
    const size_t nArgs = request.vecWords.size() - 1;
    if (nArgs < command.nMinArgs || nArgs > command.nMaxArgs)
        return run.Usage(command.pszArgsRefusal);
    return command.pfnRun(run);
}
