/*
 * Command handlers that reach the module through the run's protocol. RunInfo opens and identifies
 * the module, then prints its model, firmware and panel; show, bright and panel check their
 * argument and go through SendFrame, which opens the module, sends one frame and prints what was
 * sent. RunStopWait only signals the stop event.
 */
#include "CliCommands.h"

#include "CliPorts.h"
#include "platform/ports.h"
#include "platform/trace.h"
#include "protocol/Identification.h"

#include <cstdio>
#include <cstring>

namespace
{
// One command frame, and what it did.
int SendFrame(CCliRun& run, int nKind, const std::string& strPayload, const std::string& strWhat)
{
    // A nonzero OpenModule result is already the exit code and is passed on as is.
    if (int nExit = OpenModule(run))
        return nExit;
    CProtocol& protocol = *run.Protocol();
    const TransactResult result = protocol.SendCommand(nKind, strPayload.c_str());
    // A failed transaction becomes a write failure naming the frame, e.g. "panel on frame".
    if (result.nResult != ERROR_SUCCESS)
        return run.WriteFailed(result.nResult, strWhat + " frame", "");
    run.Out() << FrameSentText(strWhat, protocol.GetLastFrame(), result) << std::endl;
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
    // The number is checked against the --panel type when one was given, else against
    // DEVICE_UNKNOWN, since show does not identify the module.
    if (int nExit =
            run.CheckNumber(strNumber, strPadded, run.Request().panel.value_or(DEVICE_UNKNOWN)))
        return nExit;
    return SendFrame(run, FRAME_SHOW_IMAGE, strPadded, "show " + strPadded);
}

int RunBright(CCliRun& run, const std::string& strLevel)
{
    const std::optional<std::string> digits = NumberDigits(strLevel);
    // The digit count is checked before stoi so long input cannot overflow it; leading zeros are
    // dropped first, so "07" reads as 7.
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
    // Off Windows, a signal that fails is told apart: an unusable runtime folder is a failure,
    // otherwise no wait was pending.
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
