// lumivo-cli's commands and options as one table each: what the command line
// reads, which options a command takes, what runs, the global usage, each
// command's help and the bash completion's word lists all come from them, so
// none of them can name a command or an option the others do not know.
#pragma once

#include "CliArgs.h"

#include <cstddef>
#include <limits>
#include <optional>
#include <string>
#include <vector>

class CCliRun;

// What a value (an option's, or a command's first argument) completes to.
enum class CliComplete
{
    Nothing,  // a number or a text: nothing to offer
    Words,    // the table's own words (pfnWords)
    Ports,    // the COM names and serial devices (the script's own safe lister)
    Pictures, // picture files
    Files,    // any file
    Png,      // PNG files
    Folders,  // folders
};

// One option: its name, the value it takes (none for a flag), its help, the
// line said when its value is missing or wrong, and how it is read.
struct CliOption
{
    const char* pszName;
    const char* pszValue; // nullptr: a flag
    std::string strHelp;  // its words, wrapped where printed
    std::string strRefusal;
    // Reads the value (empty for a flag) into the request; false refuses it.
    bool (*pfnRead)(CliRequest& request, const std::string& strValue);
    CliComplete complete = CliComplete::Nothing;
    std::vector<std::string> (*pfnWords)() = nullptr;
    // Options of one family are named together when given to a command they
    // do not belong to ("--folder and --first-slot belong to download").
    int nFamily = 0;
    // Given, the command takes no arguments of its own (download --folder).
    bool bInsteadOfArguments = false;
};

// The options every command takes (--port, --id, --panel) and the ones that
// belong to some: every option lumivo-cli reads, in the order help lists them.
const std::vector<CliOption>& CliOptionTable();
// The option of that name (-h is --help), or null.
const CliOption* FindCliOption(const std::string& strName);
// True for the options every command takes.
bool IsGlobalCliOption(const CliOption& option);

struct CliArgument
{
    const char* pszName; // as the usage writes it: FILE, SLOT
    const char* pszHelp;
};

struct CliCommand
{
    const char* pszName;
    // The ways to write it after the name ("FILE SLOT", "--folder DIR
    // --first-slot N"); one empty form for a command without arguments.
    std::vector<const char*> forms;
    std::vector<CliArgument> arguments;
    std::vector<const char*> options; // its own, besides the global ones
    // The number of arguments it takes; outside, pszArgsRefusal is said.
    size_t nMinArgs = 0;
    size_t nMaxArgs = 0;
    const char* pszArgsRefusal = "";
    int (*pfnRun)(CCliRun& run);
    const char* pszHelp; // what it does, lines separated by '\n'
    std::vector<const char*> examples;
    // What its first argument completes to.
    CliComplete complete = CliComplete::Nothing;
    std::vector<std::string> (*pfnWords)() = nullptr;
};

inline constexpr size_t CLI_ANY_ARGS = std::numeric_limits<size_t>::max();

// Every command, in the order the usage lists them.
const std::vector<CliCommand>& CliCommandTable();
const CliCommand* FindCliCommand(const std::string& strName);
// True when the command takes the option (the global ones included).
bool CommandTakes(const CliCommand& command, const CliOption& option);

// The command nearest a mistyped name (a letter wrong, missing, extra or two
// swapped, two for longer names), or nothing when none is near.
std::optional<std::string> NearestCliCommand(const std::string& strName);

// The global usage of --help.
std::string CliUsage();
// One command's usage, arguments, options and examples.
std::string CliCommandHelp(const CliCommand& command);

// The bash completion script: the template with its @...@ word lists filled in
// from the tables. Nothing, with the reason in strWhy, when the template lacks
// a list or a word is not one the script may hold as it stands.
std::optional<std::string> CliCompletionScript(const std::string& strTemplate, std::string& strWhy);
// For the completion's test: one line a command, its name, then every option
// it takes (the global ones and --help included); a first line for no command.
std::string CliCompletionWords();
