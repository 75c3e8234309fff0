#include "CliCommands.h"

#include "CliPorts.h"
#include "platform/ports.h"
#include "platform/trace.h"
#include "protocol/Identification.h"

#include <cstdio>
#include <cstring>

namespace
{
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

// Bytes as hex with their printable characters, for "what was received": the
// reply as text, up to its first NUL.
std::string Received(const std::string& strReply)
{
    const size_t n = std::strlen(strReply.c_str());
    if (n == 0)
        return "nothing";
    return Hex(reinterpret_cast<const BYTE*>(strReply.data()), n) + " (\"" +
           PrintableText(std::string_view(strReply.data(), n)) + "\")";
}

std::string ReplyNote(const TransactResult& result)
{
    if (!result.bAwaited)
        return "no reply awaited (device id 255)";
    if (result.bReplied)
        return "reply received";
    return "no reply (the command may not have been carried out)";
}

// One command frame, and what it did.
int SendFrame(CCliRun& run, int nKind, const std::string& strPayload, const std::string& strWhat)
{
    if (int nExit = OpenModule(run))
        return nExit;
    CProtocol& protocol = *run.Protocol();
    const TransactResult result = protocol.SendCommand(nKind, strPayload.c_str());
    if (result.nResult != ERROR_SUCCESS)
        return run.WriteFailed(result.nResult, strWhat + " frame", "");
    const CommandFrame& frame = protocol.GetLastFrame();
    run.Out() << strWhat << ": sent " << Hex(frame.bytes.data(), static_cast<size_t>(frame.nLength))
              << "; " << ReplyNote(result) << std::endl;
    return CLI_OK;
}
} // namespace

int Identify(CCliRun& run, DeviceType& nType)
{
    std::string strWhy;
    if (int nExit = IdentifyModule(*run.Protocol(), run.Options().timing, nType, strWhy))
        return run.Fail(nExit, strWhy);
    return CLI_OK;
}

int IdentifyModule(CProtocol& protocol, const ProtocolTiming& timing, DeviceType& nType,
                   std::string& strWhy)
{
    const TransactResult result = protocol.SendCommand(FRAME_INFO);
    nType = protocol.DeviceTypeOfModel();
    const IdentifyVerdict nVerdict = JudgeIdentification(result, protocol.GetModel());
    if (nVerdict == IdentifyVerdict::Identified)
        return CLI_OK;
    if (nVerdict == IdentifyVerdict::WriteFailed)
    {
        strWhy = WriteFailedText(result.nResult, "info frame", protocol.GetPort(), timing);
        return CLI_WRITE_FAILED;
    }
    IdentifyFacts facts;
    facts.strPort = protocol.GetPort();
    facts.byDeviceID = protocol.GetDeviceID();
    facts.strModel = protocol.GetModel();
    facts.strReceived = Received(result.strReply);
    facts.nResult = result.nResult;
    facts.dwReplySilenceMs = timing.dwReplySilenceMs;
    strWhy = DescribeIdentifyFailure(nVerdict, facts, IdentifyWording::Command);
    return CLI_NOT_IDENTIFIED;
}

int RunInfo(CCliRun& run)
{
    if (int nExit = OpenModule(run))
        return nExit;
    DeviceType nType = DEVICE_UNKNOWN;
    if (int nExit = Identify(run, nType))
        return nExit;
    // A module's text, as any text from outside, never reaches the terminal raw.
    run.Out() << "model: " << PrintableText(run.Protocol()->GetModel()) << "\n"
              << "firmware: " << PrintableText(run.Protocol()->GetFirmware()) << "\n"
              << "panel: " << GetPanelInfo(nType).pszName << std::endl;
    return CLI_OK;
}

int RunShow(CCliRun& run, const std::string& strNumber)
{
    std::string strPadded;
    if (int nExit =
            run.CheckNumber(strNumber, strPadded, run.Request().panel.value_or(DEVICE_UNKNOWN)))
        return nExit;
    return SendFrame(run, FRAME_SHOW_IMAGE, strPadded, "show " + strPadded);
}

int RunBright(CCliRun& run, const std::string& strLevel)
{
    const std::optional<std::string> digits = NumberDigits(strLevel);
    if (!digits || digits->size() > static_cast<size_t>(BRIGHTNESS_DIGITS) ||
        std::stoi(*digits) > BRIGHTNESS_HIGHEST)
        return run.Usage("bright takes a level 0 to 15, not \"" + strLevel + "\"");
    const std::string strText = BrightnessText(std::stoi(*digits));
    return SendFrame(run, FRAME_BRIGHTNESS, strText, "brightness " + strText);
}

int RunPanel(CCliRun& run, bool bOn)
{
    return SendFrame(run, bOn ? FRAME_PANEL_ON : FRAME_PANEL_OFF, "",
                     bOn ? "panel on" : "panel off");
}

int RunStopWait(CCliRun& run)
{
    if (SignalStopEvent())
        run.Out() << "stop event signalled: the pending reply wait ends" << std::endl;
#ifndef _WIN32
    // Without the runtime folder there is no stop event to signal, and no way
    // to tell whether a wait is pending.
    else if (RuntimeDir().empty())
        return run.Fail(CLI_WRITE_FAILED,
                        "the runtime folder cannot be used (another user's, or open to others): "
                        "no stop event to signal");
#endif
    else
        run.Out() << "no reply wait is pending" << std::endl;
    return CLI_OK;
}
