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
    "  stop-wait                     end another process's pending reply wait\n"
    "  --port NAME   COM1 to COM256 or a device path (default COM1)\n"
    "  --id N        device id, read as the control panel reads it (default 1; 256 is 0,\n"
    "                -1 is 255; 255 addresses every module and is never answered)\n"
    "  --panel P     skip identification and use this panel type\n"
    "Exit codes: 0 done, 1 usage, 2 port not found, 3 port busy or permission denied,\n"
    "4 module not identified, 5 picture unreadable or refused, 6 image number refused,\n"
    "7 write failed or timed out.\n";

namespace
{
std::optional<DeviceType> ParsePanel(const std::string& str)
{
    for (DeviceType type : {DEVICE_96X64, DEVICE_96X96, DEVICE_128X128})
        if (str == GetPanelInfo(type).pszName)
            return type;
    return std::nullopt;
}
} // namespace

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
        else if (strArg == "--port")
        {
            if (!value() || strValue.empty())
                return refuse("--port takes a COM name or a device path");
            request.strPort = strValue;
        }
        else if (strArg == "--id" || strArg == "--header-id")
        {
            // Digits with an optional sign; the control panel keeps the low 8 bits.
            if (!value() ||
                !IsDigits(strValue.substr(strValue[0] == '-' || strValue[0] == '+' ? 1 : 0)))
                return refuse(strArg + " takes a number");
            (strArg == "--id" ? request.byDeviceID : request.headerId.emplace()) =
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
        else if (strArg == "--dry-run")
            request.bDryRun = true;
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
    if ((request.strFolder || request.strFirstSlot || request.bDryRun) && strCommand != "download")
        return refuse("--folder, --first-slot and --dry-run belong to download");
    return true;
}
