// lumivo-cli's command and option tables: what every command's help says,
// the global usage, the nearest command for a typo and the completion script
// written from the tables.
#include "CliTable.h"
#include "CliRunner.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

namespace
{
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;
using Args = std::vector<std::string>;

Args Words(const std::string& strLine)
{
    std::istringstream in(strLine);
    Args words;
    for (std::string str; in >> str;)
        words.push_back(str);
    return words;
}

// Driven by the table: `help NAME` and `NAME --help` print the same text, the
// command's own; it names every argument and option the command takes, and
// every example reads as a valid command line of that command.
TEST(CliTable, EveryCommandsHelpNamesItsArgumentsOptionsAndExamples)
{
    const CliResult global = RunCliInProcess({"--help"});
    for (const CliCommand& command : CliCommandTable())
    {
        SCOPED_TRACE(command.pszName);
        const CliResult help = RunCliInProcess({"help", command.pszName});
        ASSERT_EQ(help.nExit, CLI_OK) << help.strErr;
        const CliResult dashed = RunCliInProcess({command.pszName, "--help"});
        EXPECT_EQ(dashed.nExit, CLI_OK);
        EXPECT_EQ(dashed.strOut, help.strOut);
        EXPECT_EQ(RunCliInProcess({"--port", "COM3", command.pszName, "-h"}).strOut, help.strOut);
        EXPECT_NE(help.strOut, global.strOut);

        const std::string& str = help.strOut;
        EXPECT_THAT(str, StartsWith("usage: lumivo-cli "));
        EXPECT_THAT(str, HasSubstr(std::string(" ") + command.pszName));
        const size_t nArguments = str.find("\nArguments:\n");
        EXPECT_EQ(nArguments == std::string::npos, command.arguments.empty());
        for (const CliArgument& argument : command.arguments)
        {
            // In the usage line and in the list of arguments.
            EXPECT_LT(str.find(argument.pszName), nArguments) << argument.pszName;
            EXPECT_THAT(str, HasSubstr(std::string("\n  ") + argument.pszName + " "));
        }
        for (const char* pszOption : command.options)
            EXPECT_THAT(str, HasSubstr(std::string("\n  ") + pszOption)) << pszOption;
        for (const char* pszGlobal : {"--port NAME", "--id N", "--panel P"})
            EXPECT_THAT(str, HasSubstr(pszGlobal));

        ASSERT_FALSE(command.examples.empty());
        EXPECT_THAT(str, HasSubstr("\nExamples:\n"));
        for (const char* pszExample : command.examples)
        {
            SCOPED_TRACE(pszExample);
            EXPECT_THAT(str, HasSubstr(std::string("\n  ") + pszExample + "\n"));
            Args words = Words(pszExample);
            ASSERT_EQ(words.front(), "lumivo-cli");
            words.erase(words.begin());
            CliRequest request;
            std::string strWhy;
            EXPECT_TRUE(ParseCliArgs(words, request, strWhy)) << strWhy;
            ASSERT_FALSE(request.vecWords.empty());
            EXPECT_EQ(request.vecWords[0], command.pszName);
            const size_t nArgs = request.vecWords.size() - 1;
            EXPECT_GE(nArgs, command.nMinArgs);
            EXPECT_LE(nArgs, command.nMaxArgs);
        }
    }
}

// The global usage lists every command at the start of a line and every
// option; the exit codes close it.
TEST(CliTable, TheGlobalUsageComesFromTheTables)
{
    const CliResult help = RunCliInProcess({"--help"});
    ASSERT_EQ(help.nExit, CLI_OK);
    EXPECT_EQ(RunCliInProcess({"help"}).strOut, help.strOut);
    for (const CliCommand& command : CliCommandTable())
        EXPECT_THAT(help.strOut, HasSubstr(std::string("\n  ") + command.pszName))
            << command.pszName;
    for (const CliOption& option : CliOptionTable())
        EXPECT_THAT(help.strOut, HasSubstr(std::string("\n  ") + option.pszName)) << option.pszName;
    EXPECT_THAT(help.strOut, HasSubstr("Exit codes: 0 done, 1 usage"));
}

// Every option belongs to a command, and every command's options are in the
// option table.
TEST(CliTable, TheTablesNameEachOtherConsistently)
{
    for (const CliCommand& command : CliCommandTable())
        for (const char* pszOption : command.options)
            EXPECT_NE(FindCliOption(pszOption), nullptr) << command.pszName << " " << pszOption;
    for (const CliOption& option : CliOptionTable())
    {
        bool bTaken = false;
        for (const CliCommand& command : CliCommandTable())
            bTaken = bTaken || CommandTakes(command, option);
        EXPECT_TRUE(bTaken) << option.pszName;
        EXPECT_EQ(option.pszValue == nullptr, option.strRefusal.empty()) << option.pszName;
    }
}

TEST(CliTable, AnUnknownCommandIsAnsweredWithTheNearestWhenOneIsNear)
{
    const struct
    {
        const char* pszTyped;
        const char* pszNearest; // null: none is near
    } cases[] = {
        {"downlaod", "download"}, {"dowload", "download"},
        {"prgoram", "program"},   {"slot", "slots"},
        {"ino", "info"},          {"udev-rules", "udev-rule"},
        {"Download", "download"}, {"frobnicate", nullptr},
        {"x", nullptr},           {"", nullptr},
        {"d", nullptr},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.pszTyped);
        const std::optional<std::string> nearest = NearestCliCommand(c.pszTyped);
        EXPECT_EQ(nearest.has_value(), c.pszNearest != nullptr);
        if (c.pszNearest && nearest)
        {
            EXPECT_EQ(*nearest, c.pszNearest);
        }
    }

    for (const Args& args :
         {Args{"downlaod", "a.png", "3"}, Args{"help", "downlaod"}, Args{"downlaod", "--help"}})
    {
        SCOPED_TRACE(::testing::PrintToString(args));
        const CliResult result = RunCliInProcess(args);
        EXPECT_EQ(result.nExit, CLI_USAGE);
        EXPECT_THAT(result.strErr, HasSubstr("unknown command downlaod; did you mean download?"));
        EXPECT_TRUE(result.strOut.empty());
    }
    const CliResult far = RunCliInProcess({"frobnicate"});
    EXPECT_EQ(far.nExit, CLI_USAGE);
    EXPECT_THAT(far.strErr, HasSubstr("unknown command frobnicate"));
    EXPECT_THAT(far.strErr, Not(HasSubstr("did you mean")));
    // A name from outside reaches the terminal as printable text.
    EXPECT_THAT(RunCliInProcess({"\x1b[2Jinfo"}).strErr, HasSubstr("unknown command .[2Jinfo"));
}

// The completion script: every list of the template filled in, nothing left
// to fill; a template without a list is refused, not written half.
TEST(CliTable, TheCompletionScriptIsFilledFromTheTables)
{
    const std::string strTemplate = "case $prev in\n    @PREVIOUS_CASES@\nesac\n"
                                    "case x in\n    @INSTEAD_CASE@\n    @VALUE_OPTIONS@) ;;\nesac\n"
                                    "case $command in\n    @COMMAND_OPTIONS@\nesac\n"
                                    "words='@COMMANDS@'\n"
                                    "case $command in\n    @ARGUMENT_CASES@\nesac\n"
                                    "_filedir '@(@PICTURE_EXTENSIONS@)'\n";
    std::string strWhy;
    const std::optional<std::string> script = CliCompletionScript(strTemplate, strWhy);
    ASSERT_TRUE(script) << strWhy;
    // Only the picture pattern's @( is left.
    EXPECT_EQ(std::count(script->begin(), script->end(), '@'), 1);
    EXPECT_THAT(*script, HasSubstr("_filedir '@(bmp|png|jpg|jpeg|gif|webp"));
    EXPECT_THAT(*script, HasSubstr("--panel)\n            COMPREPLY=($(compgen -W '96x64 96x96 "
                                   "128x128' -- \"$cur\"))\n"));
    EXPECT_THAT(*script, HasSubstr("--port)\n            _lumivo_cli_ports\n"));
    EXPECT_THAT(*script, HasSubstr("--folder)\n                instead=1\n"));
    EXPECT_THAT(*script,
                HasSubstr("download) options=\"--port --id --panel --folder --first-slot "));
    EXPECT_THAT(*script, HasSubstr("bright)\n            ((nargs == 0)) && [[ -z $instead ]] && "
                                   "COMPREPLY=($(compgen -W '0 1 2 3 4 5 6 7 8 9 10 11 12 13 14 "
                                   "15' -- \"$cur\"))\n"));
    std::string strCommands;
    for (const CliCommand& command : CliCommandTable())
        strCommands += (strCommands.empty() ? "" : " ") + std::string(command.pszName);
    EXPECT_THAT(*script, HasSubstr("words='" + strCommands + "'\n"));

    EXPECT_FALSE(CliCompletionScript("no lists here\n", strWhy));
    EXPECT_THAT(strWhy, HasSubstr("@PREVIOUS_CASES@"));
}
} // namespace
