/*
 * Holds lumivo-cli's command table and builds from it, together with the option table, the command
 * lookup, the typo suggestion, the global and per-command help text and the bash completion
 * script. The command table is a function-local static built on first use, and every other
 * function walks it in order, so the usage lists commands in table order. Which options a command
 * takes is decided in one place, CommandTakes, and the usage owners list, the command help and the
 * completion all read it. Small adapters turn commands that need a word or a flag into the single
 * pfnRun signature the table holds.
 */
#include "CliTable.h"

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
#include "pictures/Picture.h"
#include "platform/trace.h"

#include <algorithm>
#include <regex>
#include <sstream>

namespace
{
// vecWords[0] is the command word, so [1] is show's single argument; the table entry gives show
// exactly one argument.
int RunShowCommand(CCliRun& run)
{
    return RunShow(run, run.Request().vecWords[1]);
}

int RunBrightCommand(CCliRun& run)
{
    return RunBright(run, run.Request().vecWords[1]);
}

// One table entry serves both program forms; the request's --station flag picks the runner, so the
// table itself never tells the two apart.
int RunProgramCommand(CCliRun& run)
{
    return run.Request().bStation ? RunStation(run) : RunProgram(run);
}

// Help alone (one word) prints the global usage; a name not in the table goes through run.Usage,
// so it returns the usage error code instead of CLI_OK.
int RunHelp(CCliRun& run)
{
    const std::vector<std::string>& words = run.Request().vecWords;
    if (words.size() == 1)
    {
        run.Out() << CliUsage();
        return CLI_OK;
    }
    const CliCommand* pCommand = FindCliCommand(words[1]);
    if (!pCommand)
        return run.Usage(UnknownCommandText(words[1]));
    run.Out() << CliCommandHelp(*pCommand);
    return CLI_OK;
}

// Offered as bright's completion words, so the range is inclusive: 0 up to and including
// BRIGHTNESS_HIGHEST.
std::vector<std::string> BrightnessWords()
{
    std::vector<std::string> words;
    for (int n = 0; n <= BRIGHTNESS_HIGHEST; ++n)
        words.push_back(std::to_string(n));
    return words;
}

// Used both as help's completion words and as the script's @COMMANDS@ list, so both follow the
// table's order.
std::vector<std::string> CommandWords()
{
    std::vector<std::string> words;
    for (const CliCommand& command : CliCommandTable())
        words.emplace_back(command.pszName);
    return words;
}
} // namespace

const std::vector<CliCommand>& CliCommandTable()
{
    // Each entry's fields follow CliCommand's order: name, forms, arguments, own options, minimum
    // and maximum argument counts, refusal, runner, help, examples, then the optional completion
    // kind and word list. A command without arguments still has one empty form, so CliUsage and
    // CliCommandHelp print a line for it. Download's bounds of 0 to CLI_ANY_ARGS and empty refusal
    // mean its entry refuses no argument count.
    static const std::vector<CliCommand> s_commands = {
        {"ports",
         {""},
         {},
         {},
         0,
         0,
         "ports takes no arguments",
         &RunPorts,
         "the COM map (COM1 to COM10) and the serial devices found",
         {"lumivo-cli ports"}},
        {"info",
         {""},
         {},
         {},
         0,
         0,
         "info takes no arguments",
         &RunInfo,
         "identify the module: model, firmware, panel",
         {"lumivo-cli --port COM3 info", "lumivo-cli --port /dev/ttyUSB0 --id 2 info"}},
        {"show",
         {"N"},
         {{"N", "the picture number, checked against the panel as the control panel checks it"}},
         {},
         1,
         1,
         "show takes a picture number",
         &RunShowCommand,
         "show stored picture N",
         {"lumivo-cli --port COM3 show 7"}},
        {"bright",
         {"N"},
         {{"N", "the level, 0 (darkest) to 15"}},
         {},
         1,
         1,
         "bright takes a level 0 to 15",
         &RunBrightCommand,
         "brightness 0 to 15",
         {"lumivo-cli --port COM3 bright 12"},
         CliComplete::Words,
         &BrightnessWords},
        {"on",
         {""},
         {},
         {},
         0,
         0,
         "on takes no arguments",
         [](CCliRun& run) { return RunPanel(run, true); },
         "switch the panel on",
         {"lumivo-cli --port COM3 on"}},
        {"off",
         {""},
         {},
         {},
         0,
         0,
         "off takes no arguments",
         [](CCliRun& run) { return RunPanel(run, false); },
         "switch the panel off",
         {"lumivo-cli --port COM3 off"}},
        {"encode",
         {"FILE -o OUT [--header-id N] [--preview PNG [--preview-scale N]]"},
         {{"FILE", "the picture: BMP, PNG, JPEG, GIF or WebP"}},
         {"-o", "--header-id", "--preview", "--preview-scale", "--fit", "--rotate", "--background",
          "--dither"},
         1,
         1,
         "encode takes one picture file",
         &RunEncode,
         "write the panel's data block (default panel 128x128); no module needed",
         {"lumivo-cli encode logo.png -o logo.bin",
          "lumivo-cli --panel 96x64 encode photo.jpg -o photo.bin --fit fill --preview look.png "
          "--preview-scale 4"},
         CliComplete::Pictures},
        {"download",
         {"FILE SLOT", "--folder DIR --first-slot N [--dry-run]"},
         {{"FILE", "the picture: BMP, PNG, JPEG, GIF or WebP"},
          {"SLOT", "the slot it is stored in, checked against the panel"}},
         {"--folder", "--first-slot", "--dry-run", "--fit", "--rotate", "--background", "--dither"},
         0,
         CLI_ANY_ARGS,
         "",
         &RunDownload,
         "send a picture and store it in SLOT; with --folder, every picture of\n"
         "DIR, in name order, into consecutive slots",
         {"lumivo-cli --port COM3 download logo.png 5",
          "lumivo-cli --port COM3 download --folder pictures --first-slot 1 --dry-run"},
         CliComplete::Pictures},
        {"program",
         {"MANIFEST [--dry-run] [--record FILE]",
          "MANIFEST --station [--watch DIR] [--record FILE]"},
         {{"MANIFEST",
           "one line a slot: SLOT FILE [fit|fill] [rotate=D] [background=RRGGBB] [dither]"}},
         {"--dry-run", "--record", "--station", "--watch", "--fit", "--rotate", "--background",
          "--dither"},
         1,
         1,
         "program takes one manifest file",
         &RunProgramCommand,
         "the manifest's pictures into their slots, on every --port at once; a\n"
         "table at the end. With --station, each module as it is plugged (new\n"
         "entries of /dev/serial/by-id, else ttyUSB/ttyACM nodes, or of DIR), one\n"
         "line a module, until Ctrl+C prints the totals",
         {"lumivo-cli --port COM3,COM4 program shelf.txt --record shelf.jsonl",
          "lumivo-cli program shelf.txt --station"},
         CliComplete::Files},
        {"slots",
         {"[--json]"},
         {},
         {"--json"},
         0,
         0,
         "slots takes no arguments",
         &RunSlots,
         "what the slot map says the module holds: one line a slot (number,\n"
         "picture, time it was stored). Every download and program writes it",
         {"lumivo-cli --port COM3 slots", "lumivo-cli --port COM3 slots --json"}},
        {"stop-wait",
         {""},
         {},
         {},
         0,
         0,
         "stop-wait takes no arguments",
         &RunStopWait,
         "end another process's pending reply wait",
         {"lumivo-cli stop-wait"}},
        {"doctor",
         {""},
         {},
         {},
         0,
         0,
         "doctor takes no arguments",
         &RunDoctor,
         "what stands in the way of the serial ports (of --port when given),\n"
         "each with the command that fixes it",
         {"lumivo-cli doctor", "lumivo-cli --port /dev/ttyUSB0 doctor"}},
        {"udev-rule",
         {""},
         {},
         {},
         0,
         0,
         "udev-rule takes no arguments",
         &RunUdevRule,
         "the udev rule that gives the --port adapter to the desktop user, keeps\n"
         "ModemManager off and links it as /dev/lumivo/NAME; the install line\n"
         "with it; a port that is no USB adapter is a usage error (1)",
         {"lumivo-cli --port /dev/ttyUSB0 udev-rule"}},
        {"help",
         {"[COMMAND]"},
         {{"COMMAND", "the command whose usage, arguments and examples are printed"}},
         {},
         0,
         1,
         "help takes one command",
         &RunHelp,
         "this usage, or one command's (as COMMAND --help)",
         {"lumivo-cli help", "lumivo-cli help download"},
         CliComplete::Words,
         &CommandWords},
    };
    return s_commands;
}

// Linear search by string content; the returned pointer points into the static table, so it stays
// valid for the rest of the run.
const CliCommand* FindCliCommand(const std::string& strName)
{
    for (const CliCommand& command : CliCommandTable())
        if (strName == command.pszName)
            return &command;
    return nullptr;
}

// The global options and --version count as taken by every command. The others match by content,
// so pszName is turned into std::string rather than having its pointer compared.
bool CommandTakes(const CliCommand& command, const CliOption& option)
{
    if (IsGlobalCliOption(option) || option.pszName == std::string("--version"))
        return true;
    return std::any_of(command.options.begin(), command.options.end(),
                       [&](const char* psz) { return option.pszName == std::string(psz); });
}

namespace
{
// Edits from a to b: a letter changed, added, dropped, or two next to each
// other swapped (one edit, as a typist makes it).
size_t EditDistance(const std::string& a, const std::string& b)
{
    // d[i][j] is the distance between the first i letters of a and the first j letters of b; row
    // and column 0 cost i or j insertions.
    std::vector<std::vector<size_t>> d(a.size() + 1, std::vector<size_t>(b.size() + 1));
    for (size_t i = 0; i <= a.size(); ++i)
        d[i][0] = i;
    for (size_t j = 0; j <= b.size(); ++j)
        d[0][j] = j;
    for (size_t i = 1; i <= a.size(); ++i)
        for (size_t j = 1; j <= b.size(); ++j)
        {
            const size_t nCost = a[i - 1] == b[j - 1] ? 0 : 1;
            d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + nCost});
            // The adjacent swap: "inof" against "info" ends with a[2..3] = "of" and b[2..3] =
            // "fo", so d[4][4] = d[2][2] + 1 = 1 instead of 2.
            if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1])
                d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
        }
    return d[a.size()][b.size()];
}
} // namespace

std::optional<std::string> NearestCliCommand(const std::string& strName)
{
    // A longer name is far only after no more than anyone mistypes.
    const size_t nNames = 64;
    // The cap also bounds the (size+1) by (size+1) table EditDistance allocates for each command.
    if (strName.empty() || strName.size() > nNames)
        return std::nullopt;
    std::optional<std::string> nearest;
    size_t nBest = 0;
    for (const CliCommand& command : CliCommandTable())
    {
        const std::string strCommand = command.pszName;
        // The allowed distance depends on the command's length: 1 for names of four letters or
        // fewer, 2 for longer ones.
        const size_t nNear = strCommand.size() <= 4 ? 1 : 2;
        const size_t nDistance = EditDistance(strName, strCommand);
        // A distance equal to the command's length means nothing of it survives, so it is not
        // offered. A tie keeps the earlier entry: "of" is 1 from both "on" and "off", and "on"
        // wins because it comes first in the table.
        if (nDistance <= nNear && nDistance < strCommand.size() && (!nearest || nDistance < nBest))
        {
            nearest = strCommand;
            nBest = nDistance;
        }
    }
    return nearest;
}

namespace
{
// Help text starts at column 30 and wraps before column 79; argument lists use column 14 instead.
constexpr size_t HELP_COLUMN = 30;
constexpr size_t HELP_WIDTH = 79;
const char* const GLOBAL_FORM = "lumivo-cli [--port NAME] [--id N] [--panel P] ";

// One entry of a list: the term at two spaces, its text from the column on
// (on the next line when the term is too long), its words wrapped to fit a
// terminal of HELP_WIDTH.
std::string Entry(const std::string& strTerm, const std::string& strText, size_t nColumn)
{
    std::string str = "  " + strTerm;
    if (strText.empty())
        return str + "\n";
    // A term longer than the column minus two gets a line of its own, and its text starts on the
    // next line at the column. Otherwise the term opens the first text line, which keeps nColumn -
    // strLine.size() from going below zero.
    std::string strLine = str.size() + 2 > nColumn ? std::string() : str;
    if (strLine.empty())
        str += "\n";
    else
        str.clear();
    // The text is split on whitespace, so the '\n' in a command's pszHelp is dropped here and the
    // words are wrapped again to the column.
    std::istringstream words(strText);
    bool bFirst = true;
    for (std::string strWord; words >> strWord; bFirst = false)
    {
        // The first word of a line is always placed, even when it alone passes HELP_WIDTH, so an
        // overlong word never gives an empty line.
        if (!bFirst && strLine.size() + 1 + strWord.size() > HELP_WIDTH)
        {
            str += strLine + "\n";
            strLine.clear();
            bFirst = true;
        }
        // Example: term "  ports" is 7 long, so the first word is padded with 23 spaces to start
        // at column 30, and later words follow after one space each.
        if (bFirst)
            strLine += std::string(nColumn - strLine.size(), ' ') + strWord;
        else
            strLine += " " + strWord;
    }
    return str + strLine + "\n";
}

std::string OptionTerm(const CliOption& option)
{
    std::string str = option.pszName;
    if (str == "--help")
        str += ", -h";
    if (option.pszValue)
        str += std::string(" ") + option.pszValue;
    return str;
}

std::string CommandTerm(const CliCommand& command, const char* pszForm)
{
    // An empty form gives the bare name, such as "ports"; otherwise the form follows after a
    // space, as in "show N".
    return *pszForm ? std::string(command.pszName) + " " + pszForm : command.pszName;
}
} // namespace

std::string CliUsage()
{
    std::string str = std::string("usage: ") + GLOBAL_FORM + "COMMAND ...\n" +
                      "       lumivo-cli help COMMAND, or COMMAND --help: that command's usage\n";
    // A command with several forms gets its help text only on the last form's line, so download
    // prints "download FILE SLOT" alone and then the --folder form with the text.
    for (const CliCommand& command : CliCommandTable())
        for (size_t i = 0; i < command.forms.size(); ++i)
            str += Entry(CommandTerm(command, command.forms[i]),
                         i + 1 == command.forms.size() ? command.pszHelp : "", HELP_COLUMN);
    str += "Options of every command:\n";
    for (const CliOption& option : CliOptionTable())
        if (IsGlobalCliOption(option) || option.pszName == std::string("--version"))
            str += Entry(OptionTerm(option), option.strHelp, HELP_COLUMN);
    str += "Options of some commands (lumivo-cli help COMMAND names them):\n";
    // Each non-global option is followed by its owners in parentheses, found by asking
    // CommandTakes for every command in the table.
    for (const CliOption& option : CliOptionTable())
        if (!IsGlobalCliOption(option) && option.pszName != std::string("--version"))
        {
            std::string strOwners;
            for (const CliCommand& command : CliCommandTable())
                if (CommandTakes(command, option))
                    strOwners += (strOwners.empty() ? "" : ", ") + std::string(command.pszName);
            str += Entry(OptionTerm(option), option.strHelp + " (" + strOwners + ")", HELP_COLUMN);
        }
    str += "A manifest line may lay its picture its own way: 3 logo.png fit rotate=90\n"
           "Exit codes: 0 done, 1 usage, 2 port not found, 3 port busy or permission denied,\n"
           "4 module not identified, 5 picture unreadable or refused, 6 image number refused,\n"
           "7 write failed or timed out, 8 doctor found something in the way.\n";
    return str;
}

std::string CliCommandHelp(const CliCommand& command)
{
    std::string str;
    // Unlike CliUsage, every form line here starts with "lumivo-cli [OPTIONS]", and pszHelp is
    // printed as it stands, keeping its own line breaks.
    for (size_t i = 0; i < command.forms.size(); ++i)
        str += std::string(i == 0 ? "usage: " : "       ") + "lumivo-cli [OPTIONS] " +
               CommandTerm(command, command.forms[i]) + "\n";
    str += std::string(command.pszHelp) + "\n";
    if (!command.arguments.empty())
    {
        str += "Arguments:\n";
        for (const CliArgument& argument : command.arguments)
            str += Entry(argument.pszName, argument.pszHelp, 14);
    }
    str += "Options:\n";
    // CommandTakes counts --version as taken by every command, so it is filtered out again here;
    // it appears only in the global usage.
    for (const CliOption& option : CliOptionTable())
        if (CommandTakes(command, option) && option.pszName != std::string("--version"))
            str += Entry(OptionTerm(option), option.strHelp, HELP_COLUMN);
    str += "Examples:\n";
    for (const char* pszExample : command.examples)
        str += std::string("  ") + pszExample + "\n";
    return str;
}

namespace
{
// The options a command takes, as the completion offers them (-h aside).
std::vector<std::string> OptionsOf(const CliCommand* pCommand)
{
    std::vector<std::string> names;
    for (const CliOption& option : CliOptionTable())
        if (pCommand ? CommandTakes(*pCommand, option) && option.pszName != std::string("--version")
                     : IsGlobalCliOption(option) || option.pszName == std::string("--version"))
            names.emplace_back(option.pszName);
    return names;
}

std::string Joined(const std::vector<std::string>& words, const std::string& strSeparator)
{
    std::string str;
    for (const std::string& strWord : words)
        str += (str.empty() ? "" : strSeparator) + strWord;
    return str;
}

// What a value completes to, as one line of the script.
std::string CompleteLine(CliComplete complete, std::vector<std::string> (*pfnWords)())
{
    // Words calls pfnWords with no null check, so an entry marked Words must also set it, as
    // bright and help do. The other kinds give a fixed shell command that the script runs as it
    // stands.
    switch (complete)
    {
    case CliComplete::Nothing:
        return "";
    case CliComplete::Words:
        return "COMPREPLY=($(compgen -W '" + Joined(pfnWords(), " ") + "' -- \"$cur\"))";
    case CliComplete::Ports:
        return "_lumivo_cli_ports";
    case CliComplete::Pictures:
        return "_lumivo_cli_pictures";
    case CliComplete::Files:
        return "_filedir";
    case CliComplete::Png:
        return "_filedir png";
    case CliComplete::Folders:
        return "_filedir -d";
    }
    return "";
}
} // namespace

std::optional<std::string> CliCompletionScript(const std::string& strTemplate, std::string& strWhy)
{
    // Every word the script holds comes from the tables; each is checked to be
    // one the shell takes as it stands.
    const std::regex safe("^[A-Za-z0-9][A-Za-z0-9-]*$|^--?[a-z][a-z-]*$");
    std::vector<std::string> all;
    std::string strPrevious, strCommandOptions, strArguments;
    std::vector<std::string> valueOptions, instead;
    for (const CliOption& option : CliOptionTable())
    {
        // All names and word lists are collected in all and checked only after the script pieces
        // are built. Generated fragments such as the CompleteLine text are not in all, so the
        // pattern does not check them.
        all.emplace_back(option.pszName);
        if (option.pfnWords)
            for (const std::string& strWord : option.pfnWords())
                all.push_back(strWord);
        // Only options that take a value get a case arm: when the previous word is such an option,
        // the arm completes its value and returns.
        if (!option.pszValue)
            continue;
        strPrevious += "        " + std::string(option.pszName) + ")\n";
        const std::string strLine = CompleteLine(option.complete, option.pfnWords);
        if (!strLine.empty())
            strPrevious += "            " + strLine + "\n";
        strPrevious += "            return\n            ;;\n";
        (option.bInsteadOfArguments ? instead : valueOptions).emplace_back(option.pszName);
    }
    std::string strInsteadCase;
    if (!instead.empty())
        strInsteadCase = "            " + Joined(instead, " | ") +
                         ")\n                instead=1\n" +
                         "                ((i++))\n                ;;\n";
    // The "" arm gives the options offered while no command word has been typed yet.
    strCommandOptions =
        "            \"\") options=\"" + Joined(OptionsOf(nullptr), " ") + "\" ;;\n";
    for (const CliCommand& command : CliCommandTable())
    {
        all.emplace_back(command.pszName);
        strCommandOptions += "            " + std::string(command.pszName) + ") options=\"" +
                             Joined(OptionsOf(&command), " ") + "\" ;;\n";
        const std::string strLine = CompleteLine(command.complete, command.pfnWords);
        if (command.pfnWords)
            for (const std::string& strWord : command.pfnWords())
                all.push_back(strWord);
        // Only commands with a completion kind get an argument arm, and it fires only for the
        // first argument, while no instead option has been seen.
        if (!strLine.empty())
            strArguments += "        " + std::string(command.pszName) +
                            ")\n            ((nargs == 0)) && [[ -z $instead ]] && " + strLine +
                            "\n            ;;\n";
    }
    for (const std::string& strExtension : PictureExtensions())
        all.push_back(strExtension);
    for (const std::string& strWord : all)
        if (!std::regex_match(strWord, safe))
        {
            strWhy = "the word " + PrintableText(strWord) + " cannot go into the script";
            return std::nullopt;
        }
    // Placeholders are replaced in this order, each at its first occurrence only. A missing
    // placeholder stops the build with its name in strWhy.
    const std::pair<const char*, std::string> lists[] = {
        {"@PREVIOUS_CASES@", strPrevious},
        {"@VALUE_OPTIONS@", Joined(valueOptions, " | ")},
        {"@INSTEAD_CASE@", strInsteadCase},
        {"@COMMAND_OPTIONS@", strCommandOptions},
        {"@COMMANDS@", Joined(CommandWords(), " ")},
        {"@ARGUMENT_CASES@", strArguments},
        {"@PICTURE_EXTENSIONS@", Joined(PictureExtensions(), "|")},
    };
    std::string str = strTemplate;
    for (const auto& [pszKey, strList] : lists)
    {
        const size_t nAt = str.find(pszKey);
        if (nAt == std::string::npos)
        {
            strWhy = std::string("the template has no ") + pszKey;
            return std::nullopt;
        }
        // A list on a line of its own replaces the line.
        const size_t nLine = str.rfind('\n', nAt) + 1;
        const size_t nEnd = nAt + std::string(pszKey).size();
        // When the key stands alone on its line after spaces and the list ends in a newline, the
        // whole line, its newline included, is replaced. The list then keeps its own indentation
        // and no blank line is left. Otherwise only the key itself is replaced. When the key ends
        // the template, str[nEnd] reads the terminating '\0', which is not '\n'.
        if (str.find_first_not_of(' ', nLine) == nAt && str[nEnd] == '\n' && !strList.empty() &&
            strList.back() == '\n')
            str.replace(nLine, nEnd + 1 - nLine, strList);
        else
            str.replace(nAt, nEnd - nAt, strList);
    }
    return str;
}

std::string CliCompletionWords()
{
    // The first line starts with "-" for the state before any command word. The following lines
    // give each command's name and then its options, both in the same order OptionsOf uses for the
    // script.
    std::string str = "- " + Joined(OptionsOf(nullptr), " ") + "\n";
    for (const CliCommand& command : CliCommandTable())
        str += std::string(command.pszName) + " " + Joined(OptionsOf(&command), " ") + "\n";
    return str;
}
