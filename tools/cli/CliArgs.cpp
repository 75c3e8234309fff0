/*
 * Parses the command line into a CliRequest. A static option table pairs each option with its
 * value placeholder, help and refusal texts, and a reader made from small templates that each set
 * one request member. ParseCliArgs looks each argument up there, hands the next argument to the
 * reader as its value and keeps the others as words. It then checks the options against the
 * command and each other, and settles the port and device id of single-port commands.
 */
#include "CliArgs.h"

#include "Cli.h"
#include "CliTable.h"
#include "platform/trace.h"

#include <algorithm>

namespace
{
// Digits with an optional sign, read as the control panel reads a device id.
bool IsDeviceIdText(const std::string& str)
{
    // One leading sign is skipped before the digit check, so "+7" and "-1" pass while "", "-"
    // alone and "--1" do not.
    return !str.empty() && IsDigits(str.substr(str[0] == '-' || str[0] == '+' ? 1 : 0));
}

// A --port value: NAME[:id=N], several separated by commas.
bool ParsePorts(const std::string& strValue, std::vector<CliPort>& vecPorts)
{
    // Each pass takes the text up to the next comma: "COM1:id=3,COM2" gives COM1 with id 3, then
    // COM2 with no id of its own.
    size_t nStart = 0;
    for (;;)
    {
        const size_t nComma = strValue.find(',', nStart);
        std::string strPart = strValue.substr(nStart, nComma - nStart);
        CliPort port;
        // A device path may hold ':' (by-path names do): only a last ":id=N" counts.
        const size_t nId = strPart.rfind(":id=");
        // An id text that is empty or not a signed number refuses the whole value, as "COM1:id="
        // does.
        if (nId != std::string::npos)
        {
            const std::string strId = strPart.substr(nId + 4);
            if (!IsDeviceIdText(strId))
                return false;
            port.id = ReadDeviceID(strId);
            strPart.resize(nId);
        }
        // An empty name refuses the whole value: a leading or trailing comma, two commas in a row,
        // or a bare ":id=3".
        if (strPart.empty())
            return false;
        port.strName = strPart;
        vecPorts.push_back(port);
        if (nComma == std::string::npos)
            return true;
        nStart = nComma + 1;
    }
}

std::optional<DeviceType> ParsePanel(const std::string& str)
{
    for (DeviceType type : AllPanelTypes())
        if (str == GetPanelInfo(type).pszName)
            return type;
    return std::nullopt;
}
} // namespace

BYTE PortDeviceID(const CliRequest& request, const CliPort& port)
{
    // A port's own ":id=N" wins over --id: with --id 5, --port COM2:id=7 gives 7 and a plain COM2
    // gives 5.
    return port.id.value_or(request.byIdOption);
}

bool IsDigits(const std::string& str)
{
    return !str.empty() &&
           std::all_of(str.begin(), str.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::optional<std::string> NumberDigits(const std::string& str)
{
    if (!IsDigits(str))
        return std::nullopt;
    // Leading zeros go: "007" gives "7", and "000", with no other digit, gives "0".
    const size_t nFirst = str.find_first_not_of('0');
    return nFirst == std::string::npos ? std::string("0") : str.substr(nFirst);
}

namespace
{
// "a", "a and b", "a, b and c" (or "a, b or c").
std::string Listed(const std::vector<std::string>& names, const std::string& strLast = "and")
{
    std::string str;
    for (size_t i = 0; i < names.size(); ++i)
        str += (i == 0 ? "" : i + 1 == names.size() ? " " + strLast + " " : ", ") + names[i];
    return str;
}

std::vector<std::string> PanelWords()
{
    std::vector<std::string> words;
    for (DeviceType type : AllPanelTypes())
        words.emplace_back(GetPanelInfo(type).pszName);
    return words;
}

std::vector<std::string> FitWords()
{
    std::vector<std::string> words;
    for (PanelFit fit : {PanelFit::Stretch, PanelFit::Fit, PanelFit::Fill})
        words.emplace_back(PanelFitName(fit));
    return words;
}

std::vector<std::string> RotationWords()
{
    std::vector<std::string> words;
    // Only the quarter turns ParseRotation accepts are listed, so the offered words follow the
    // parser.
    for (int nDegrees = 0; nDegrees < 360; nDegrees += 90)
        if (ParseRotation(std::to_string(nDegrees)))
            words.push_back(std::to_string(nDegrees));
    return words;
}

// A value that names a file or folder: anything but nothing.
template <std::optional<std::string> CliRequest::*member>
bool ReadName(CliRequest& request, const std::string& strValue)
{
    // An empty value is refused; any other text is stored as given, with no check that the file or
    // folder exists.
    if (strValue.empty())
        return false;
    request.*member = strValue;
    return true;
}

// A device id: digits with an optional sign, of which the control panel
// keeps the low 8 bits.
template <auto member> bool ReadDeviceIdInto(CliRequest& request, const std::string& strValue)
{
    if (!IsDeviceIdText(strValue))
        return false;
    request.*member = ReadDeviceID(strValue);
    return true;
}

template <bool CliRequest::*member> bool ReadFlag(CliRequest& request, const std::string&)
{
    request.*member = true;
    return true;
}

// A panel option: how pictures are laid on the panel.
template <typename T, std::optional<T> (*parse)(const std::string&), T CPanelOptions::*member>
bool ReadPanelOption(CliRequest& request, const std::string& strValue)
{
    const std::optional<T> value = parse(strValue);
    if (!value)
        return false;
    request.panelOptions.*member = *value;
    // bPanelOptions records that some panel option was typed, even one set to its default value.
    request.bPanelOptions = true;
    return true;
}

// The option families: those named together when given to the wrong command.
enum OptionFamily
{
    // A FAMILY_NONE option is named alone when refused; options that share any other family are
    // named together.
    FAMILY_NONE,
    FAMILY_ENCODE,
    FAMILY_FOLDER,
    FAMILY_PANEL,
    FAMILY_STATION,
};
} // namespace

const std::vector<CliOption>& CliOptionTable()
{
    // Built once, on first use; the help and refusal texts of --panel and --preview-scale are made
    // from the same word list and limit their readers check. A null value placeholder marks an
    // option that takes no value.
    static const std::vector<CliOption> s_options = {
        {"--port", "NAME",
         "COM1 to COM256 or a device path (default COM1); NAME:id=N gives the\n"
         "module there its own device id; program takes several ports\n"
         "(--port repeated, or a comma list)",
         "--port takes a COM name or a device path, optionally with :id=N, several separated by "
         "commas",
         [](CliRequest& request, const std::string& strValue)
         { return ParsePorts(strValue, request.vecPorts); },
         CliComplete::Ports},
        {"--id", "N",
         "device id, read as the control panel reads it (default 1; 256 is 0,\n"
         "-1 is 255; 255 addresses every module and is never answered)",
         "--id takes a number", &ReadDeviceIdInto<&CliRequest::byIdOption>},
        {"--panel", "P",
         "skip identification and use this panel type: " + Listed(PanelWords(), "or"),
         "--panel takes " + Listed(PanelWords(), "or"),
         [](CliRequest& request, const std::string& strValue)
         { return (request.panel = ParsePanel(strValue)).has_value(); },
         CliComplete::Words, &PanelWords},
        {"-o", "OUT", "the file the data block is written to", "-o takes a file",
         &ReadName<&CliRequest::strOutput>, CliComplete::Files, nullptr, FAMILY_ENCODE},
        {"--header-id", "N", "put the image header for device N in front of the block",
         "--header-id takes a number", &ReadDeviceIdInto<&CliRequest::headerId>,
         CliComplete::Nothing, nullptr, FAMILY_ENCODE},
        {"--preview", "PNG", "also write the panel's view of the block as a PNG",
         "--preview takes a file", &ReadName<&CliRequest::strPreview>, CliComplete::Png, nullptr,
         FAMILY_ENCODE},
        {"--preview-scale", "N",
         "the --preview N times the panel's size, each pixel a square (1 to " +
             std::to_string(PREVIEW_SCALE_HIGHEST) + "; default 1)",
         "--preview-scale takes a whole number 1 to " + std::to_string(PREVIEW_SCALE_HIGHEST),
         [](CliRequest& request, const std::string& strValue)
         {
             // Leading zeros go first and more than two digits are refused before stoi, so it
             // cannot overflow: "0016" gives 16, "0" and "17" are out of range and "123" is too
             // long.
             const std::optional<std::string> digits = NumberDigits(strValue);
             if (!digits || digits->size() > 2 || std::stoi(*digits) < 1 ||
                 std::stoi(*digits) > PREVIEW_SCALE_HIGHEST)
                 return false;
             request.previewScale = std::stoi(*digits);
             return true;
         },
         CliComplete::Nothing, nullptr, FAMILY_ENCODE},
        {"--folder", "DIR", "every picture of DIR, in name order, into consecutive slots",
         "--folder takes a folder", &ReadName<&CliRequest::strFolder>, CliComplete::Folders,
         nullptr, FAMILY_FOLDER, true},
        {"--first-slot", "N", "the slot of the folder's first picture",
         "--first-slot takes a number",
         [](CliRequest& request, const std::string& strValue)
         {
             // Any text is kept here, the empty one included; this reader does not read it as a
             // number.
             request.strFirstSlot = strValue;
             return true;
         },
         CliComplete::Nothing, nullptr, FAMILY_FOLDER},
        {"--fit", "MODE", "stretch (default), fit (whole, with a background) or fill (the middle)",
         "--fit takes stretch, fit or fill",
         &ReadPanelOption<PanelFit, &ParsePanelFit, &CPanelOptions::fit>, CliComplete::Words,
         &FitWords, FAMILY_PANEL},
        {"--rotate", "DEGREES", "turn the picture clockwise first: 0, 90, 180 or 270",
         "--rotate takes 0, 90, 180 or 270 (degrees clockwise)",
         &ReadPanelOption<int, &ParseRotation, &CPanelOptions::nRotate>, CliComplete::Words,
         &RotationWords, FAMILY_PANEL},
        {"--background", "RRGGBB", "where a fitted picture leaves the panel (default black)",
         "--background takes a colour as RRGGBB (six hexadecimal digits)",
         &ReadPanelOption<DWORD, &ParseBackground, &CPanelOptions::dwBackground>,
         CliComplete::Nothing, nullptr, FAMILY_PANEL},
        {"--dither", nullptr, "dither to the panel's colours (default: nearest colour)", "",
         [](CliRequest& request, const std::string&)
         {
             request.panelOptions.bDither = true;
             request.bPanelOptions = true;
             return true;
         },
         CliComplete::Nothing, nullptr, FAMILY_PANEL},
        {"--dry-run", nullptr, "the plan (slots, bytes, wire time, options); nothing is sent", "",
         &ReadFlag<&CliRequest::bDryRun>},
        {"--json", nullptr, "JSON lines for scripts", "", &ReadFlag<&CliRequest::bJson>},
        {"--record", "FILE", "append a JSON line for every slot stored to FILE",
         "--record takes a file", &ReadName<&CliRequest::strRecord>, CliComplete::Files},
        {"--station", nullptr, "program each module as it is plugged, until Ctrl+C", "",
         &ReadFlag<&CliRequest::bStation>, CliComplete::Nothing, nullptr, FAMILY_STATION},
        {"--watch", "DIR",
         "with --station: the folder whose new entries are the modules' ports\n"
         "(default /dev/serial/by-id, else ttyUSB/ttyACM nodes)",
         "--watch takes a folder", &ReadName<&CliRequest::strWatch>, CliComplete::Folders, nullptr,
         FAMILY_STATION},
        {"--help", nullptr, "this usage; after a command, that command's", "",
         &ReadFlag<&CliRequest::bHelp>},
        {"--version", nullptr, "print the version and exit", "", &ReadFlag<&CliRequest::bVersion>},
    };
    return s_options;
}

const CliOption* FindCliOption(const std::string& strName)
{
    // -h is the one alias; every other name must match the table exactly, found by a linear scan
    // in table order.
    const std::string& strLong = strName == "-h" ? "--help" : strName;
    for (const CliOption& option : CliOptionTable())
        if (strLong == option.pszName)
            return &option;
    return nullptr;
}

bool IsGlobalCliOption(const CliOption& option)
{
    for (const char* psz : {"--port", "--id", "--panel", "--help"})
        if (std::string(psz) == option.pszName)
            return true;
    return false;
}

namespace
{
// "--folder and --first-slot belong to download": the option's family and
// the commands that take it.
std::string BelongsText(const CliOption& given)
{
    std::vector<std::string> family;
    for (const CliOption& option : CliOptionTable())
        if (&option == &given || (given.nFamily != FAMILY_NONE && option.nFamily == given.nFamily))
            family.emplace_back(option.pszName);
    std::vector<std::string> owners;
    for (const CliCommand& command : CliCommandTable())
        if (CommandTakes(command, given))
            owners.emplace_back(command.pszName);
    // The verb agrees with the count: one option "belongs to", several "belong to"; the owners are
    // the commands CommandTakes accepts for the given option.
    return Listed(family) + (family.size() == 1 ? " belongs to " : " belong to ") + Listed(owners);
}
} // namespace

std::string UnknownCommandText(const std::string& strName)
{
    // The typed name goes through PrintableText before being shown; a suggestion is added only
    // when NearestCliCommand finds one.
    std::string str = "unknown command " + PrintableText(strName);
    if (const std::optional<std::string> nearest = NearestCliCommand(strName))
        str += "; did you mean " + *nearest + "?";
    return str;
}

bool ParseCliArgs(const std::vector<std::string>& args, CliRequest& request, std::string& strWhy)
{
    auto refuse = [&](const std::string& str)
    {
        strWhy = str;
        return false;
    };
    std::vector<const CliOption*> given;
    for (size_t i = 0; i < args.size(); ++i)
    {
        const std::string& strArg = args[i];
        const CliOption* pOption = FindCliOption(strArg);
        if (!pOption)
        {
            // A dash followed only by digits, such as "-1", or a lone "-" is kept as a word, not
            // taken for an option.
            if (strArg.size() > 1 && strArg[0] == '-' && !IsDigits(strArg.substr(1)))
                return refuse("unknown option " + PrintableText(strArg));
            request.vecWords.push_back(strArg);
            continue;
        }
        // The option's value: the next argument, whatever it looks like.
        std::string strValue;
        if (pOption->pszValue)
        {
            // An option that needs a value but comes last is refused with its own text, e.g. "--id
            // takes a number".
            if (i + 1 >= args.size())
                return refuse(pOption->strRefusal);
            strValue = args[++i];
        }
        // Value-less options get an empty string; a false from the reader refuses with the
        // option's text, which is empty only for value-less options whose readers always succeed.
        if (!pOption->pfnRead(request, strValue))
            return refuse(pOption->strRefusal);
        // Nothing after --help or --version is read.
        if (request.bHelp || request.bVersion)
            return true;
        given.push_back(pOption);
    }
    // Reached only without --help or --version, which return true above even when no command was
    // typed.
    if (request.vecWords.empty())
        return refuse("no command given");

    const CliCommand* pCommand = FindCliCommand(request.vecWords[0]);
    if (!pCommand)
        return refuse(UnknownCommandText(request.vecWords[0]));
    // Walking the table rather than given means the first offending option in table order is the
    // one reported.
    for (const CliOption& option : CliOptionTable())
        if (std::find(given.begin(), given.end(), &option) != given.end() &&
            !CommandTakes(*pCommand, option))
            return refuse(BelongsText(option));
    if (request.strWatch && !request.bStation)
        return refuse("--watch belongs to --station");
    if (request.previewScale && !request.strPreview)
        return refuse("--preview-scale belongs to --preview");
    if (request.bStation && (request.bDryRun || !request.vecPorts.empty()))
        return refuse("--station finds its ports itself: no --port or --dry-run with it");
    // A repeated --port or a comma list gives several ports, which every command but program
    // refuses.
    if (request.vecPorts.size() > 1 && pCommand->pszName != std::string("program"))
        return refuse("only program takes several ports");
    if (pCommand->pszName == std::string("udev-rule") && request.vecPorts.empty())
        return refuse("udev-rule takes the adapter's --port");
    // Without --port the default strPort stays and the device id is --id's; otherwise the first
    // port's name is used, with its own id, else --id's.
    request.byDeviceID = request.byIdOption;
    if (!request.vecPorts.empty())
    {
        request.strPort = request.vecPorts[0].strName;
        request.byDeviceID = PortDeviceID(request, request.vecPorts[0]);
    }
    return true;
}
