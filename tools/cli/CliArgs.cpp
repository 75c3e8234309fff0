#include "CliArgs.h"

#include "Cli.h"

#include <algorithm>

const char* const g_szCliUsage =
    "usage: lumivo-cli [--port NAME] [--id N] [--panel 96x64|96x96|128x128] COMMAND ...\n"
    "  ports                         the COM map (COM1 to COM10) and the serial devices found\n"
    "  info                          identify the module: model, firmware, panel\n"
    "  show N                        show stored picture N\n"
    "  bright N                      brightness 0 to 15\n"
    "  on | off                      switch the panel on or off\n"
    "  download FILE SLOT            send a picture (BMP, PNG, JPEG, ...) and store it in SLOT\n"
    "  download --folder DIR --first-slot N [--dry-run]\n"
    "                                every picture of DIR, in name order, into consecutive slots\n"
    "  encode FILE -o OUT [--header-id N] [--preview PNG]\n"
    "                                write the panel's data block (default panel 128x128)\n"
    "  --fit stretch|fit|fill  --rotate 0|90|180|270  --background RRGGBB  --dither\n"
    "                                how encode, download and program lay a picture on the\n"
    "                                panel (default: stretched, unturned, black, undithered);\n"
    "                                a manifest line may add its own: 3 logo.png fit rotate=90\n"
    "  program MANIFEST [--dry-run] [--record FILE]\n"
    "                                the manifest's pictures into their slots, on every\n"
    "                                --port at once; a table at the end\n"
    "  program MANIFEST --station [--watch DIR] [--record FILE]\n"
    "                                each module as it is plugged (new entries of\n"
    "                                /dev/serial/by-id, else ttyUSB/ttyACM nodes, or of DIR),\n"
    "                                one line a module, until Ctrl+C prints the totals\n"
    "  slots [--json]                what the slot map says the module holds: one line a\n"
    "                                slot (number, picture, time it was stored); --json for\n"
    "                                scripts. Every download and program writes it\n"
    "  stop-wait                     end another process's pending reply wait\n"
    "  doctor                        what stands in the way of the serial ports (of --port\n"
    "                                when given), each with the command that fixes it\n"
    "  udev-rule                     the udev rule that gives the --port adapter to the\n"
    "                                desktop user, keeps ModemManager off and links it\n"
    "                                as /dev/lumivo/NAME; the install line with it; a\n"
    "                                port that is no USB adapter is a usage error (1)\n"
    "  --port NAME   COM1 to COM256 or a device path (default COM1); NAME:id=N gives the\n"
    "                module there its own device id; program takes several ports\n"
    "                (--port repeated, or a comma list)\n"
    "  --id N        device id, read as the control panel reads it (default 1; 256 is 0,\n"
    "                -1 is 255; 255 addresses every module and is never answered)\n"
    "  --panel P     skip identification and use this panel type\n"
    "  --version     print the version and exit\n"
    "Exit codes: 0 done, 1 usage, 2 port not found, 3 port busy or permission denied,\n"
    "4 module not identified, 5 picture unreadable or refused, 6 image number refused,\n"
    "7 write failed or timed out, 8 doctor found something in the way.\n";

namespace
{
// Digits with an optional sign, read as the control panel reads a device id.
bool IsDeviceIdText(const std::string& str)
{
    return !str.empty() && IsDigits(str.substr(str[0] == '-' || str[0] == '+' ? 1 : 0));
}

// A --port value: NAME[:id=N], several separated by commas.
bool ParsePorts(const std::string& strValue, std::vector<CliPort>& vecPorts)
{
    size_t nStart = 0;
    for (;;)
    {
        const size_t nComma = strValue.find(',', nStart);
        std::string strPart = strValue.substr(nStart, nComma - nStart);
        CliPort port;
        // A device path may hold ':' (by-path names do): only a last ":id=N" counts.
        const size_t nId = strPart.rfind(":id=");
        if (nId != std::string::npos)
        {
            const std::string strId = strPart.substr(nId + 4);
            if (!IsDeviceIdText(strId))
                return false;
            port.id = ReadDeviceID(strId);
            strPart.resize(nId);
        }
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
    for (DeviceType type : {DEVICE_96X64, DEVICE_96X96, DEVICE_128X128})
        if (str == GetPanelInfo(type).pszName)
            return type;
    return std::nullopt;
}
} // namespace

BYTE PortDeviceID(const CliRequest& request, const CliPort& port)
{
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
    const size_t nFirst = str.find_first_not_of('0');
    return nFirst == std::string::npos ? std::string("0") : str.substr(nFirst);
}

bool ParseCliArgs(const std::vector<std::string>& args, CliRequest& request, std::string& strWhy)
{
    auto refuse = [&](const std::string& str)
    {
        strWhy = str;
        return false;
    };
    for (size_t i = 0; i < args.size(); ++i)
    {
        const std::string& strArg = args[i];
        // The option's value: the next argument, whatever it looks like.
        std::string strValue;
        auto value = [&]() -> bool
        {
            if (i + 1 >= args.size())
                return false;
            strValue = args[++i];
            return true;
        };
        if (strArg == "--help" || strArg == "-h")
        {
            request.bHelp = true;
            return true;
        }
        else if (strArg == "--version")
        {
            request.bVersion = true;
            return true;
        }
        else if (strArg == "--port")
        {
            if (!value() || !ParsePorts(strValue, request.vecPorts))
                return refuse("--port takes a COM name or a device path, optionally with :id=N, "
                              "several separated by commas");
        }
        else if (strArg == "--id" || strArg == "--header-id")
        {
            // Digits with an optional sign; the control panel keeps the low 8 bits.
            if (!value() || !IsDeviceIdText(strValue))
                return refuse(strArg + " takes a number");
            (strArg == "--id" ? request.byIdOption : request.headerId.emplace()) =
                ReadDeviceID(strValue);
        }
        else if (strArg == "--panel")
        {
            if (!value() || !(request.panel = ParsePanel(strValue)))
                return refuse("--panel takes 96x64, 96x96 or 128x128");
        }
        else if (strArg == "-o")
        {
            if (!value() || strValue.empty())
                return refuse("-o takes a file");
            request.strOutput = strValue;
        }
        else if (strArg == "--preview")
        {
            if (!value() || strValue.empty())
                return refuse("--preview takes a file");
            request.strPreview = strValue;
        }
        else if (strArg == "--folder")
        {
            if (!value() || strValue.empty())
                return refuse("--folder takes a folder");
            request.strFolder = strValue;
        }
        else if (strArg == "--first-slot")
        {
            if (!value())
                return refuse("--first-slot takes a number");
            request.strFirstSlot = strValue;
        }
        else if (strArg == "--record")
        {
            if (!value() || strValue.empty())
                return refuse("--record takes a file");
            request.strRecord = strValue;
        }
        else if (strArg == "--watch")
        {
            if (!value() || strValue.empty())
                return refuse("--watch takes a folder");
            request.strWatch = strValue;
        }
        else if (strArg == "--fit")
        {
            const std::optional<PanelFit> fit = value() ? ParsePanelFit(strValue) : std::nullopt;
            if (!fit)
                return refuse("--fit takes stretch, fit or fill");
            request.panelOptions.fit = *fit;
            request.bPanelOptions = true;
        }
        else if (strArg == "--rotate")
        {
            const std::optional<int> degrees = value() ? ParseRotation(strValue) : std::nullopt;
            if (!degrees)
                return refuse("--rotate takes 0, 90, 180 or 270 (degrees clockwise)");
            request.panelOptions.nRotate = *degrees;
            request.bPanelOptions = true;
        }
        else if (strArg == "--background")
        {
            const std::optional<DWORD> colour = value() ? ParseBackground(strValue) : std::nullopt;
            if (!colour)
                return refuse("--background takes a colour as RRGGBB (six hexadecimal digits)");
            request.panelOptions.dwBackground = *colour;
            request.bPanelOptions = true;
        }
        else if (strArg == "--dither")
        {
            request.panelOptions.bDither = true;
            request.bPanelOptions = true;
        }
        else if (strArg == "--station")
            request.bStation = true;
        else if (strArg == "--dry-run")
            request.bDryRun = true;
        else if (strArg == "--json")
            request.bJson = true;
        else if (strArg.size() > 1 && strArg[0] == '-' && !IsDigits(strArg.substr(1)))
            return refuse("unknown option " + strArg);
        else
            request.vecWords.push_back(strArg);
    }
    if (request.vecWords.empty())
        return refuse("no command given");

    const std::string& strCommand = request.vecWords[0];
    if ((request.strOutput || request.headerId || request.strPreview) && strCommand != "encode")
        return refuse("-o, --header-id and --preview belong to encode");
    if ((request.strFolder || request.strFirstSlot) && strCommand != "download")
        return refuse("--folder and --first-slot belong to download");
    if (request.bPanelOptions && strCommand != "encode" && strCommand != "download" &&
        strCommand != "program")
        return refuse("--fit, --rotate, --background and --dither belong to encode, download and "
                      "program");
    if (request.bDryRun && strCommand != "download" && strCommand != "program")
        return refuse("--dry-run belongs to download and program");
    if (request.bJson && strCommand != "slots")
        return refuse("--json belongs to slots");
    if (request.strRecord && strCommand != "program")
        return refuse("--record belongs to program");
    if ((request.bStation || request.strWatch) && strCommand != "program")
        return refuse("--station and --watch belong to program");
    if (request.strWatch && !request.bStation)
        return refuse("--watch belongs to --station");
    if (request.bStation && (request.bDryRun || !request.vecPorts.empty()))
        return refuse("--station finds its ports itself: no --port or --dry-run with it");
    if (request.vecPorts.size() > 1 && strCommand != "program")
        return refuse("only program takes several ports");
    if (strCommand == "udev-rule" && request.vecPorts.empty())
        return refuse("udev-rule takes the adapter's --port");
    request.byDeviceID = request.byIdOption;
    if (!request.vecPorts.empty())
    {
        request.strPort = request.vecPorts[0].strName;
        request.byDeviceID = PortDeviceID(request, request.vecPorts[0]);
    }
    return true;
}
