#include "Cli.h"

#include "Preview.h"
#include "Progress.h"
#include "bitmap/PixelBitmap.h"
#include "download/DeviceImage.h"
#include "download/ImageTransfer.h"
#include "platform/comm.h"
#include "platform/ports.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fstream>
#include <grp.h>
#include <memory>
#include <optional>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

const char* const g_szCliUsage =
    "usage: lumivo-cli [--port NAME] [--id N] [--panel 96x64|96x96|128x128] COMMAND ...\n"
    "  ports                         the COM map (COM1 to COM10) and the serial devices found\n"
    "  info                          identify the module: model, firmware, panel\n"
    "  show N                        show stored picture N\n"
    "  bright N                      brightness 0 to 15\n"
    "  on | off                      switch the panel on or off\n"
    "  download FILE SLOT            send a BMP picture and store it in SLOT\n"
    "  download --folder DIR --first-slot N [--dry-run]\n"
    "                                every BMP of DIR, in name order, into consecutive slots\n"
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
struct CFailure
{
    int nExit = CLI_OK;
    std::string strWhy;
};

std::string Hex(const BYTE* p, size_t n)
{
    std::string str;
    char sz[4];
    for (size_t i = 0; i < n; ++i)
    {
        std::snprintf(sz, sizeof sz, "%s%02X", i ? " " : "", p[i]);
        str += sz;
    }
    return str;
}

// Bytes as hex with their printable characters, for "what was received".
std::string Received(const char* psz)
{
    const size_t n = std::strlen(psz);
    if (n == 0)
        return "nothing";
    std::string strText;
    for (size_t i = 0; i < n; ++i)
    {
        const unsigned char c = static_cast<unsigned char>(psz[i]);
        strText += (c >= 0x20 && c < 0x7F) ? static_cast<char>(c) : '.';
    }
    return Hex(reinterpret_cast<const BYTE*>(psz), n) + " (\"" + strText + "\")";
}

bool IsDigits(const std::string& str)
{
    return !str.empty() &&
           std::all_of(str.begin(), str.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// A picture number as the number edits hold it: digits only, leading zeros
// dropped ("0" stays). Nothing when the text is not digits.
std::optional<std::string> NumberDigits(const std::string& str)
{
    if (!IsDigits(str))
        return std::nullopt;
    const size_t nFirst = str.find_first_not_of('0');
    return nFirst == std::string::npos ? std::string("0") : str.substr(nFirst);
}

std::optional<DeviceType> ParsePanel(const std::string& str)
{
    for (DeviceType type : {DEVICE_96X64, DEVICE_96X96, DEVICE_128X128})
        if (str == GetPanelInfo(type).pszName)
            return type;
    return std::nullopt;
}

std::string LowerExtension(const std::string& strName)
{
    const size_t nDot = strName.rfind('.');
    if (nDot == std::string::npos)
        return {};
    std::string str = strName.substr(nDot + 1);
    for (char& c : str)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return str;
}

std::string BaseName(const std::string& strPath)
{
    const size_t nSlash = strPath.rfind('/');
    return nSlash == std::string::npos ? strPath : strPath.substr(nSlash + 1);
}

std::string GroupName(gid_t gid)
{
    if (const group* pGroup = ::getgrgid(gid))
        return pGroup->gr_name;
    return std::to_string(gid);
}

// The picture steps of a download.
struct PictureJob
{
    std::string strPath;
    std::string strSlot; // three characters, as the store frame carries it
    std::vector<BYTE> vecBlock;
    std::vector<std::vector<BYTE>> buffers;
};

// Why a picture file cannot be loaded, or nothing when it can.
std::optional<std::string> PictureRefusal(const std::string& strPath)
{
    struct stat st
    {
    };
    if (::stat(strPath.c_str(), &st) != 0)
        return "cannot open " + strPath + ": " + std::strerror(errno);
    if (S_ISDIR(st.st_mode))
        return strPath + " is a folder";
    if (::access(strPath.c_str(), R_OK) != 0)
        return "cannot open " + strPath + ": " + std::strerror(errno);
    CPixelBitmap bitmap;
    if (bitmap.LoadFromFile(strPath.c_str()) && bitmap.HasBits())
        return std::nullopt;
    std::string strWhy = bitmap.LastLoadFailure() ? bitmap.LastLoadFailure() : "";
    if (strWhy == "bit count not read")
        strWhy = "only 8, 16, 24 and 32 bits per pixel are read";
    return strPath + " is not a picture the utility reads" +
           (strWhy.empty() ? std::string() : ": " + strWhy);
}

class CCli
{
public:
    CCli(std::ostream& out, std::ostream& err, const CliOptions& options)
        : m_out(out), m_err(err), m_options(options)
    {
    }

    int Run(const std::vector<std::string>& args);

private:
    int Fail(int nExit, const std::string& strWhy)
    {
        m_err << "lumivo-cli: " << strWhy << std::endl;
        return nExit;
    }
    int Usage(const std::string& strWhy)
    {
        return Fail(CLI_USAGE, strWhy + " (lumivo-cli --help shows the usage)");
    }

    int Ports();
    int Info();
    int Command(int nKind, const std::string& strPayload, const std::string& strWhat);
    int Show(const std::string& strNumber);
    int Bright(const std::string& strLevel);
    int Download();
    int Encode();
    int StopWait();

    int OpenModule();
    int Identify();
    int WriteFailed(int nResult, const std::string& strWhat, const std::string& strSent);
    std::string ReplyNote(const TransactResult& result) const;
    int CheckNumber(const std::string& strText, std::string& strPadded, int nDeviceType);
    int SendPictures(std::vector<PictureJob>& jobs);

    std::ostream& m_out;
    std::ostream& m_err;
    CliOptions m_options;

    std::string m_strPort = "COM1";
    BYTE m_byDeviceID = 1;
    std::optional<DeviceType> m_panel;
    std::vector<std::string> m_vecWords;
    std::optional<std::string> m_strOutput;
    std::optional<BYTE> m_headerId;
    std::optional<std::string> m_strPreview;
    std::optional<std::string> m_strFolder;
    std::optional<std::string> m_strFirstSlot;
    bool m_bDryRun = false;

    std::unique_ptr<CProtocol> m_protocol;
    DeviceType m_nDeviceType = DEVICE_UNKNOWN;
};

int CCli::Run(const std::vector<std::string>& args)
{
    for (size_t i = 0; i < args.size(); ++i)
    {
        const std::string& strArg = args[i];
        auto value = [&](std::string& strValue) -> bool
        {
            if (i + 1 >= args.size())
                return false;
            strValue = args[++i];
            return true;
        };
        std::string strValue;
        if (strArg == "--help" || strArg == "-h")
        {
            m_out << g_szCliUsage;
            return CLI_OK;
        }
        else if (strArg == "--port")
        {
            if (!value(strValue) || strValue.empty())
                return Usage("--port takes a COM name or a device path");
            m_strPort = strValue;
        }
        else if (strArg == "--id" || strArg == "--header-id")
        {
            // Digits with an optional sign; the control panel keeps the low 8 bits.
            if (!value(strValue) ||
                !IsDigits(strValue.substr(strValue[0] == '-' || strValue[0] == '+' ? 1 : 0)))
                return Usage(strArg + " takes a number");
            (strArg == "--id" ? m_byDeviceID : m_headerId.emplace()) = ReadDeviceID(strValue);
        }
        else if (strArg == "--panel")
        {
            if (!value(strValue) || !(m_panel = ParsePanel(strValue)))
                return Usage("--panel takes 96x64, 96x96 or 128x128");
        }
        else if (strArg == "-o")
        {
            if (!value(strValue) || strValue.empty())
                return Usage("-o takes a file");
            m_strOutput = strValue;
        }
        else if (strArg == "--preview")
        {
            if (!value(strValue) || strValue.empty())
                return Usage("--preview takes a file");
            m_strPreview = strValue;
        }
        else if (strArg == "--folder")
        {
            if (!value(strValue) || strValue.empty())
                return Usage("--folder takes a folder");
            m_strFolder = strValue;
        }
        else if (strArg == "--first-slot")
        {
            if (!value(strValue))
                return Usage("--first-slot takes a number");
            m_strFirstSlot = strValue;
        }
        else if (strArg == "--dry-run")
            m_bDryRun = true;
        else if (strArg.size() > 1 && strArg[0] == '-' && !IsDigits(strArg.substr(1)))
            return Usage("unknown option " + strArg);
        else
            m_vecWords.push_back(strArg);
    }
    if (m_vecWords.empty())
        return Usage("no command given");

    const std::string strCommand = m_vecWords[0];
    const size_t nArgs = m_vecWords.size() - 1;
    const bool bEncodeOptions = m_strOutput || m_headerId || m_strPreview;
    const bool bFolderOptions = m_strFolder || m_strFirstSlot || m_bDryRun;
    if (bEncodeOptions && strCommand != "encode")
        return Usage("-o, --header-id and --preview belong to encode");
    if (bFolderOptions && strCommand != "download")
        return Usage("--folder, --first-slot and --dry-run belong to download");

    auto expect = [&](size_t n) { return nArgs == n; };
    if (strCommand == "ports")
        return expect(0) ? Ports() : Usage("ports takes no arguments");
    if (strCommand == "info")
        return expect(0) ? Info() : Usage("info takes no arguments");
    if (strCommand == "show")
        return expect(1) ? Show(m_vecWords[1]) : Usage("show takes a picture number");
    if (strCommand == "bright")
        return expect(1) ? Bright(m_vecWords[1]) : Usage("bright takes a level 0 to 15");
    if (strCommand == "on" || strCommand == "off")
    {
        if (!expect(0))
            return Usage(strCommand + " takes no arguments");
        const bool bOn = strCommand == "on";
        return Command(bOn ? FRAME_PANEL_ON : FRAME_PANEL_OFF, "", bOn ? "panel on" : "panel off");
    }
    if (strCommand == "download")
        return Download();
    if (strCommand == "encode")
        return expect(1) ? Encode() : Usage("encode takes one picture file");
    if (strCommand == "stop-wait")
        return expect(0) ? StopWait() : Usage("stop-wait takes no arguments");
    return Usage("unknown command " + strCommand);
}

// ---- the port ----

int CCli::OpenModule()
{
    m_protocol = std::make_unique<CProtocol>(nullptr, m_options.timing);
    m_protocol->SetDeviceID(m_byDeviceID);
    m_protocol->OpenPort(m_strPort);
    if (m_protocol->GetSerial().IsOpen())
        return CLI_OK;

    const std::optional<std::string> path = ResolvePortName(m_strPort);
    if (!path)
        return Fail(CLI_PORT_NOT_FOUND,
                    "port " + m_strPort + " not found: give COM1 to COM256 or a device path");
    const std::string strWhere = *path == m_strPort ? m_strPort : m_strPort + " (" + *path + ")";
    struct stat st
    {
    };
    if (::stat(path->c_str(), &st) != 0)
        return Fail(CLI_PORT_NOT_FOUND,
                    "port " + strWhere + " not found: " + std::strerror(errno) +
                        (ParseComName(m_strPort) ? "; lumivo-cli ports lists the COM map" : ""));
    if (!S_ISCHR(st.st_mode))
        return Fail(CLI_PORT_NOT_FOUND, "port " + strWhere + " not found: not a serial device");
    if (::access(path->c_str(), R_OK | W_OK) != 0)
    {
        const std::string strGroup = GroupName(st.st_gid);
        return Fail(CLI_PORT_BUSY, "permission denied on port " + strWhere + " (group " + strGroup +
                                       "): join the group with 'sudo usermod -aG " + strGroup +
                                       " $USER' and log in again");
    }
    const LONG lError = CCommPort::Probe(m_strPort);
    if (lError == ERROR_FILE_NOT_FOUND)
        return Fail(CLI_PORT_NOT_FOUND, "port " + strWhere + " not found");
    if (lError == ERROR_ACCESS_DENIED)
        return Fail(CLI_PORT_BUSY, "port " + strWhere + " is busy: another program has it open");
    return Fail(CLI_PORT_BUSY,
                "port " + strWhere + " could not be opened (error " + std::to_string(lError) + ")");
}

std::string CCli::ReplyNote(const TransactResult& result) const
{
    if (!result.bAwaited)
        return "no reply awaited (device id 255)";
    if (result.bReplied)
        return "reply received";
    return "no reply (the command may not have been carried out)";
}

int CCli::WriteFailed(int nResult, const std::string& strWhat, const std::string& strSent)
{
    std::string strWhy = nResult == ERROR_TIMEOUT
                             ? "writing the " + strWhat + " to " + m_strPort + " timed out after " +
                                   std::to_string(m_options.timing.dwWriteTimeoutMs) + " ms"
                             : "the port " + m_strPort + " failed at the " + strWhat + " (result " +
                                   std::to_string(nResult) + ": the reply wait could not start)";
    if (!strSent.empty())
        strWhy += "; " + strSent;
    return Fail(CLI_WRITE_FAILED, strWhy);
}

// The identification of Connect: the info frame, then the model table.
int CCli::Identify()
{
    const TransactResult result = m_protocol->SendCommand(FRAME_INFO);
    if (result.nResult != ERROR_SUCCESS)
        return WriteFailed(result.nResult, "info frame", "");
    m_nDeviceType = m_protocol->DeviceTypeOfModel();
    if (m_nDeviceType != DEVICE_UNKNOWN)
        return CLI_OK;
    const std::string strReceived = Received(result.strReply.c_str());
    if (m_byDeviceID == BROADCAST_DEVICE_ID)
        return Fail(CLI_NOT_IDENTIFIED, "module not identified: device id 255 is never answered; "
                                        "give --panel to address every module");
    if (m_protocol->GetModel().empty())
        return Fail(CLI_NOT_IDENTIFIED,
                    "module not identified: no reply on " + m_strPort + " within " +
                        std::to_string(m_options.timing.dwReplySilenceMs) +
                        " ms (received: " + strReceived + "); check the port and the device id");
    return Fail(CLI_NOT_IDENTIFIED, "module not identified: model code \"" +
                                        m_protocol->GetModel() +
                                        "\" is not in the table (received: " + strReceived + ")");
}

// ---- commands ----

int CCli::Ports()
{
    m_out << "COM map:" << std::endl;
    const std::string strRuntime = RuntimePortMapDir();
    const std::string strUser = UserPortMapDir();
    for (int n = 1; n <= 10; ++n)
    {
        const std::string strName = "COM" + std::to_string(n);
        struct stat st
        {
        };
        std::string strSource = "default";
        if (!strRuntime.empty() && ::lstat((strRuntime + "/" + strName).c_str(), &st) == 0)
            strSource = "runtime map";
        else if (!strUser.empty() && ::lstat((strUser + "/" + strName).c_str(), &st) == 0)
            strSource = "user map";
        const std::string strPath = ResolvePortName(strName).value_or("");
        std::string strState;
        if (::stat(strPath.c_str(), &st) != 0)
            strState = "missing";
        else if (!S_ISCHR(st.st_mode))
            strState = "not a serial device";
        else if (::access(strPath.c_str(), R_OK | W_OK) != 0)
            strState = "present, no access (group " + GroupName(st.st_gid) + ")";
        else
            strState = "present";
        char sz[64];
        std::snprintf(sz, sizeof sz, "  %-6s", strName.c_str());
        m_out << sz << strPath << "  (" << strSource << ", " << strState << ")" << std::endl;
    }
    m_out << "Serial devices:" << std::endl;
    const std::vector<SerialDeviceInfo> devices = EnumerateSerialDevices();
    if (devices.empty())
        m_out << "  none found" << std::endl;
    for (const SerialDeviceInfo& device : devices)
    {
        m_out << "  " << device.strPath;
        if (!device.strById.empty())
            m_out << "  by-id " << device.strById;
        m_out << std::endl;
    }
    return CLI_OK;
}

int CCli::Info()
{
    if (int nExit = OpenModule())
        return nExit;
    if (int nExit = Identify())
        return nExit;
    m_out << "model: " << m_protocol->GetModel() << "\n"
          << "firmware: " << m_protocol->GetFirmware() << "\n"
          << "panel: " << GetPanelInfo(m_nDeviceType).pszName << std::endl;
    return CLI_OK;
}

int CCli::Command(int nKind, const std::string& strPayload, const std::string& strWhat)
{
    if (int nExit = OpenModule())
        return nExit;
    const TransactResult result = m_protocol->SendCommand(nKind, strPayload.c_str());
    if (result.nResult != ERROR_SUCCESS)
        return WriteFailed(result.nResult, strWhat + " frame", "");
    const CommandFrame& frame = m_protocol->GetLastFrame();
    m_out << strWhat << ": sent " << Hex(frame.bytes.data(), static_cast<size_t>(frame.nLength))
          << "; " << ReplyNote(result) << std::endl;
    return CLI_OK;
}

// The picture-number rule of DISPLAY and of the thumbnail dialog: the number
// checked against the panel type, then zero-padded to the three characters the
// frame carries.
int CCli::CheckNumber(const std::string& strText, std::string& strPadded, int nDeviceType)
{
    const std::optional<std::string> digits = NumberDigits(strText);
    if (!digits)
        return Usage("a picture number is digits only, not \"" + strText + "\"");
    // A fourth digit would not reach the module: the frame takes three.
    if (digits->size() > 3)
        return Fail(CLI_NUMBER_REFUSED, "image number " + strText +
                                            " refused: the frame carries three digits (0 to 999)");
    std::string strRefusal;
    if (!CheckImageNumber(ReadTypedNumber(*digits), nDeviceType, &strRefusal))
        return Fail(CLI_NUMBER_REFUSED, "image number " + *digits + " refused: " + strRefusal);
    strPadded = PadImageNumber(*digits);
    return CLI_OK;
}

int CCli::Show(const std::string& strNumber)
{
    std::string strPadded;
    if (int nExit = CheckNumber(strNumber, strPadded, m_panel.value_or(DEVICE_UNKNOWN)))
        return nExit;
    return Command(FRAME_SHOW_IMAGE, strPadded, "show " + strPadded);
}

int CCli::Bright(const std::string& strLevel)
{
    const std::optional<std::string> digits = NumberDigits(strLevel);
    if (!digits || digits->size() > 2 || std::stoi(*digits) > 15)
        return Usage("bright takes a level 0 to 15, not \"" + strLevel + "\"");
    const std::string strText = BrightnessText(std::stoi(*digits));
    return Command(FRAME_BRIGHTNESS, strText, "brightness " + strText);
}

int CCli::Download()
{
    const bool bFolder = m_strFolder.has_value();
    if (bFolder ? (m_vecWords.size() != 1 || !m_strFirstSlot)
                : (m_vecWords.size() != 3 || m_strFirstSlot))
        return Usage("download takes FILE SLOT, or --folder DIR --first-slot N");

    // The pictures, in name order; each must be readable before anything is sent.
    std::vector<PictureJob> jobs;
    if (bFolder)
    {
        std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(m_strFolder->c_str()), &::closedir);
        if (!dir)
            return Fail(CLI_PICTURE_REFUSED,
                        "cannot read folder " + *m_strFolder + ": " + std::strerror(errno));
        std::vector<std::string> names;
        while (const dirent* pEntry = ::readdir(dir.get()))
            if (LowerExtension(pEntry->d_name) == "bmp")
                names.push_back(pEntry->d_name);
        std::sort(names.begin(), names.end());
        if (names.empty())
            return Fail(CLI_PICTURE_REFUSED, "no BMP pictures in " + *m_strFolder);
        for (const std::string& strName : names)
            jobs.push_back({JoinImagePath(*m_strFolder, strName), {}, {}, {}});
    }
    else
        jobs.push_back({m_vecWords[1], {}, {}, {}});
    for (const PictureJob& job : jobs)
        if (std::optional<std::string> why = PictureRefusal(job.strPath))
            return Fail(CLI_PICTURE_REFUSED, *why);

    const std::string strFirst = bFolder ? *m_strFirstSlot : m_vecWords[2];
    const std::optional<std::string> firstDigits = NumberDigits(strFirst);
    if (!firstDigits)
        return Usage("a slot is digits only, not \"" + strFirst + "\"");
    if (firstDigits->size() > 3)
        return Fail(CLI_NUMBER_REFUSED, "image number " + strFirst +
                                            " refused: the frame carries three digits (0 to 999)");

    // The panel: given, identified, or (for a dry run, which sends nothing) assumed.
    if (m_panel)
        m_nDeviceType = *m_panel;
    else if (m_bDryRun)
    {
        m_nDeviceType = DEVICE_128X128;
        m_out << "panel 128x128 assumed (a dry run does not identify the module; give --panel)"
              << std::endl;
    }
    else
    {
        if (int nExit = OpenModule())
            return nExit;
        if (int nExit = Identify())
            return nExit;
        m_out << "module: " << m_protocol->GetModel() << " " << m_protocol->GetFirmware()
              << ", panel " << GetPanelInfo(m_nDeviceType).pszName << std::endl;
    }

    // The thumbnail dialog's check for each slot, then the encoding.
    const PanelInfo panel = GetPanelInfo(m_nDeviceType);
    const int nFirst = std::stoi(*firstDigits);
    for (size_t i = 0; i < jobs.size(); ++i)
    {
        if (int nExit = CheckNumber(std::to_string(nFirst + static_cast<int>(i)), jobs[i].strSlot,
                                    m_nDeviceType))
            return nExit;
        CPixelBitmap bitmap;
        if (EncodeImage(bitmap, jobs[i].strPath.c_str(), panel.nWidth, panel.nHeight,
                        jobs[i].vecBlock) != ImageSource::File)
            return Fail(CLI_PICTURE_REFUSED, jobs[i].strPath + " could not be encoded for the " +
                                                 panel.pszName + " panel");
        jobs[i].buffers =
            BuildImageBuffers(m_byDeviceID, panel.nWidth, panel.nHeight, jobs[i].vecBlock);
    }

    if (m_bDryRun)
    {
        double dTotalMs = 0;
        size_t nTotalBytes = 0;
        // The store frame that follows each picture.
        const double dStoreMs = WireTimeMs(FrameLength(FRAME_STORE_IMAGE));
        for (const PictureJob& job : jobs)
        {
            size_t nBytes = FrameLength(FRAME_STORE_IMAGE);
            for (const auto& buffer : job.buffers)
                nBytes += buffer.size();
            const double dMs = EstimateWireTimeMs(job.buffers) + dStoreMs;
            char sz[96];
            std::snprintf(sz, sizeof sz, " (%s, %zu bytes, %.2f s)", panel.pszName, nBytes,
                          dMs / 1000.0);
            m_out << BaseName(job.strPath) << " -> slot " << job.strSlot << sz << std::endl;
            dTotalMs += dMs;
            nTotalBytes += nBytes;
        }
        char sz[160];
        std::snprintf(sz, sizeof sz,
                      "%zu picture%s, %zu bytes, about %.1f s on the wire at 115200 baud "
                      "(reply waits not counted); nothing sent",
                      jobs.size(), jobs.size() == 1 ? "" : "s", nTotalBytes, dTotalMs / 1000.0);
        m_out << sz << std::endl;
        return CLI_OK;
    }

    if (!m_protocol)
        if (int nExit = OpenModule())
            return nExit;
    return SendPictures(jobs);
}

// The senders' write sequence, then the store frame, for each picture.
int CCli::SendPictures(std::vector<PictureJob>& jobs)
{
    CDownloadProgress progress(m_out, m_options.bTerminal);
    std::string strStored; // what is done, for a failure's report
    for (size_t nJob = 0; nJob < jobs.size(); ++nJob)
    {
        PictureJob& job = jobs[nJob];
        const auto tStart = std::chrono::steady_clock::now();
        CDownloadProgress::Writes writes;
        if (job.buffers.size() == 1)
            writes.push_back({"image header and data block", job.buffers[0].size()});
        else
        {
            writes.push_back({"image header", job.buffers[0].size()});
            writes.push_back({"data block", job.buffers[1].size()});
        }
        progress.Line("picture " + std::to_string(nJob + 1) + "/" + std::to_string(jobs.size()) +
                      ": " + BaseName(job.strPath) + " -> slot " + job.strSlot);
        progress.BeginPicture(writes);
        const std::vector<TransactResult> results = SendImageBuffers(
            *m_protocol, job.buffers,
            [&](size_t nWrite, size_t nSent, size_t, const std::vector<TransactResult>& vecDone)
            {
                // The reply to the write before: the download goes on without
                // one, as the control panel's does.
                if (nWrite > 0 && vecDone[nWrite - 1].bAwaited && !vecDone[nWrite - 1].bReplied)
                    progress.Line("  no reply to write " + std::to_string(nWrite) + " within " +
                                  std::to_string(m_options.timing.dwReplySilenceMs) +
                                  " ms; going on");
                progress.OnWrite(nWrite, nSent);
            });
        progress.EndPicture();

        // A picture write that failed leaves a block the module did not take in
        // full; storing now would file the wrong picture, so the store frame is
        // not sent.
        for (size_t i = 0; i < results.size(); ++i)
        {
            if (results[i].nResult == ERROR_SUCCESS)
                continue;
            std::string strSent;
            for (size_t k = 0; k < results.size(); ++k)
                if (k != i && results[k].nResult == ERROR_SUCCESS)
                    strSent += (strSent.empty() ? "" : ", ") + writes[k].first + " (" +
                               std::to_string(writes[k].second) + " bytes)";
            std::string strReport = "sent of " + BaseName(job.strPath) + ": " +
                                    (strSent.empty() ? std::string("nothing complete") : strSent) +
                                    "; slot " + job.strSlot + " not stored";
            if (!strStored.empty())
                strReport += "; stored before: " + strStored;
            return WriteFailed(results[i].nResult,
                               writes[i].first + " (write " + std::to_string(i + 1) + "/" +
                                   std::to_string(results.size()) + ", " +
                                   std::to_string(writes[i].second) + " bytes)",
                               strReport);
        }

        if (results.back().bAwaited && !results.back().bReplied)
            progress.Line("  no reply to write " + std::to_string(results.size()) + " within " +
                          std::to_string(m_options.timing.dwReplySilenceMs) + " ms; going on");
        if (!m_options.bTerminal)
            progress.Line("  store: slot " + job.strSlot);
        const TransactResult store =
            m_protocol->SendCommand(FRAME_STORE_IMAGE, job.strSlot.c_str());
        if (store.nResult != ERROR_SUCCESS)
        {
            size_t nBytes = 0;
            for (const auto& buffer : job.buffers)
                nBytes += buffer.size();
            std::string strReport = "the picture " + BaseName(job.strPath) + " was sent (" +
                                    std::to_string(nBytes) + " bytes) but slot " + job.strSlot +
                                    " not stored";
            if (!strStored.empty())
                strReport += "; stored before: " + strStored;
            return WriteFailed(store.nResult, "store frame", strReport);
        }
        size_t nBytes = FrameLength(FRAME_STORE_IMAGE);
        for (const auto& buffer : job.buffers)
            nBytes += buffer.size();
        const double dSeconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - tStart).count();
        char sz[160];
        std::snprintf(sz, sizeof sz, "stored %s in slot %s: %zu bytes in %.1f s%s",
                      BaseName(job.strPath).c_str(), job.strSlot.c_str(), nBytes, dSeconds,
                      !store.bAwaited || store.bReplied ? "" : " (no reply to the store frame)");
        progress.Line(sz);
        strStored += (strStored.empty() ? "" : ", ") + BaseName(job.strPath) + " in " + job.strSlot;
    }
    return CLI_OK;
}

int CCli::Encode()
{
    if (!m_strOutput)
        return Usage("encode needs -o OUT");
    const std::string strPath = m_vecWords[1];
    if (std::optional<std::string> why = PictureRefusal(strPath))
        return Fail(CLI_PICTURE_REFUSED, *why);
    const PanelInfo panel = GetPanelInfo(m_panel.value_or(DEVICE_128X128));
    CPixelBitmap bitmap;
    std::vector<BYTE> vecBlock;
    if (EncodeImage(bitmap, strPath.c_str(), panel.nWidth, panel.nHeight, vecBlock) !=
        ImageSource::File)
        return Fail(CLI_PICTURE_REFUSED,
                    strPath + " could not be encoded for the " + panel.pszName + " panel");

    std::vector<BYTE> vecOut;
    if (m_headerId)
    {
        const auto header = BuildImageHeader(*m_headerId, static_cast<WORD>(vecBlock.size()));
        vecOut.assign(header.begin(), header.end());
    }
    vecOut.insert(vecOut.end(), vecBlock.begin(), vecBlock.end());
    {
        std::ofstream file(*m_strOutput, std::ios::binary | std::ios::trunc);
        file.write(reinterpret_cast<const char*>(vecOut.data()),
                   static_cast<std::streamsize>(vecOut.size()));
        file.close();
        if (!file)
            return Fail(CLI_WRITE_FAILED,
                        "cannot write " + *m_strOutput + ": " + std::strerror(errno));
    }
    m_out << "wrote " << *m_strOutput << ": " << vecOut.size() << " bytes ("
          << (m_headerId ? "7-byte image header for device " + std::to_string(*m_headerId) + " and "
                         : std::string())
          << panel.pszName << " data block)" << std::endl;

    if (m_strPreview)
    {
        // RGB565 back to 8 bits a channel, the top bits repeated into the low ones.
        std::vector<std::uint8_t> vecRgb;
        vecRgb.reserve(vecBlock.size() / 2 * 3);
        for (size_t i = 0; i + 1 < vecBlock.size(); i += 2)
        {
            const unsigned nPixel = (unsigned{vecBlock[i]} << 8) | vecBlock[i + 1];
            const unsigned r = (nPixel >> 11) & 0x1F, g = (nPixel >> 5) & 0x3F, b = nPixel & 0x1F;
            vecRgb.push_back(static_cast<std::uint8_t>((r << 3) | (r >> 2)));
            vecRgb.push_back(static_cast<std::uint8_t>((g << 2) | (g >> 4)));
            vecRgb.push_back(static_cast<std::uint8_t>((b << 3) | (b >> 2)));
        }
        std::string strWhy;
        if (!WritePreviewPng(*m_strPreview, vecRgb, panel.nWidth, panel.nHeight, &strWhy))
            return Fail(CLI_WRITE_FAILED, "preview not written: " + strWhy);
        m_out << "wrote " << *m_strPreview << ": the panel's view, " << panel.pszName << std::endl;
    }
    return CLI_OK;
}

int CCli::StopWait()
{
    if (SignalStopEvent())
        m_out << "stop event signalled: the pending reply wait ends" << std::endl;
    else
        m_out << "no reply wait is pending" << std::endl;
    return CLI_OK;
}
} // namespace

int CliMain(const std::vector<std::string>& args, std::ostream& out, std::ostream& err,
            const CliOptions& options)
{
    CCli cli(out, err, options);
    return cli.Run(args);
}
