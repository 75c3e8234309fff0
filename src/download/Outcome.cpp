/*
 * Turns transaction results into the report lines that every client prints: hex dumps of frames,
 * the wording of write failures and refused numbers, and the identification of a module.
 * IdentifyModule sends the info frame, asks JudgeIdentification for a verdict, and maps each
 * verdict to a CliExit code with a reason built from the port, device id, model and reply.
 */
#include "download/Outcome.h"

#include "platform/trace.h"
#include "protocol/Identification.h"

#include <cstdio>
#include <cstring>

namespace
{
// Bytes as hex with their printable characters, for "what was received": the
// reply as text, up to its first NUL.
std::string Received(const std::string& strReply)
{
    // strlen stops at the first NUL, so anything after an embedded NUL is left out of both the hex
    // and the text; an empty reply, or one that starts with NUL, reads "nothing".
    const size_t n = std::strlen(strReply.c_str());
    if (n == 0)
        return "nothing";
    return HexText(reinterpret_cast<const BYTE*>(strReply.data()), n) + " (\"" +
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

} // namespace

std::string HexText(const BYTE* p, size_t n)
{
    std::string str;
    // Room for one separating space, two hex digits and the terminator; a BYTE never needs more
    // than two digits.
    char sz[4];
    for (size_t i = 0; i < n; ++i)
    {
        std::snprintf(sz, sizeof sz, "%s%02X", i ? " " : "", p[i]);
        str += sz;
    }
    return str;
}

std::string FrameSentText(const std::string& strWhat, const CommandFrame& frame,
                          const TransactResult& result)
{
    return strWhat + ": sent " + HexText(frame.bytes.data(), static_cast<size_t>(frame.nLength)) +
           "; " + ReplyNote(result);
}

std::string WriteFailedText(int nResult, const std::string& strWhat, const std::string& strPort,
                            const ProtocolTiming& timing)
{
    return nResult == ERROR_TIMEOUT
               ? "writing the " + strWhat + " to " + strPort + " timed out after " +
                     std::to_string(timing.dwWriteTimeoutMs) + " ms"
               : "the port " + strPort + " failed at the " + strWhat + " (result " +
                     std::to_string(nResult) + ": the reply wait could not start)";
}

std::string TooManyDigitsText(const std::string& strText)
{
    static_assert(IMAGE_NUMBER_DIGITS == 3, "the text says three");
    return "image number " + strText + " refused: the frame carries three digits (0 to 999)";
}

int IdentifyModule(CProtocol& protocol, const ProtocolTiming& timing, DeviceType& nType,
                   std::string& strWhy)
{
    const TransactResult result = protocol.SendCommand(FRAME_INFO);
    // nType is set before the verdict is judged, so it is written on every return, failures
    // included.
    nType = protocol.DeviceTypeOfModel();
    const IdentifyVerdict nVerdict = JudgeIdentification(result, protocol.GetModel());
    if (nVerdict == IdentifyVerdict::Identified)
        return CLI_OK;
    if (nVerdict == IdentifyVerdict::WriteFailed)
    {
        strWhy = WriteFailedText(result.nResult, "info frame", protocol.GetPort(), timing);
        return CLI_WRITE_FAILED;
    }
    // Every verdict other than Identified and WriteFailed ends here as CLI_NOT_IDENTIFIED, worded
    // from these facts.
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
