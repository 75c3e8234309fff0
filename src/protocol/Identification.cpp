/*
 * Turns the outcome of the info frame's transaction, and the model code its reply gave, into one
 * verdict. It then turns that verdict into words for either the control panel's status or a
 * command line. JudgeIdentification decides the case. DescribeIdentifyFailure only words it, using
 * the facts the caller gathered.
 */
#include "protocol/Identification.h"

#include "platform/trace.h"

// The checks run in a fixed order and the first match wins. Example: nResult 0, bAwaited false and
// model "" give NeverAnswered. The same with bAwaited and bReplied true give UnknownModel.
IdentifyVerdict JudgeIdentification(const TransactResult& result, const std::string& strModel)
{
    // A non-zero nResult means either the write did not complete in time or the reply wait could
    // not start; neither leaves a reply to judge.
    if (result.nResult != ERROR_SUCCESS)
        return IdentifyVerdict::WriteFailed;
    // A known code decides, whatever the reply wait says: the model was read
    // from the reply's bytes.
    if (DeviceTypeFromModel(strModel) != DEVICE_UNKNOWN)
        return IdentifyVerdict::Identified;
    // Transact waits for no reply when the device id is 255, so bAwaited stays false only in that
    // case or on failures already caught above.
    if (!result.bAwaited)
        return IdentifyVerdict::NeverAnswered;
    if (!result.bReplied)
        return IdentifyVerdict::NoReply;
    return IdentifyVerdict::UnknownModel;
}

std::string DescribeIdentifyFailure(IdentifyVerdict nVerdict, const IdentifyFacts& facts,
                                    IdentifyWording nWording)
{
    // Each verdict has a short status form that names the device, and a command form that starts
    // with strCommand.
    const bool bStatus = nWording == IdentifyWording::Status;
    const std::string strDevice = "device " + std::to_string(facts.byDeviceID);
    const std::string strCommand = "module not identified: ";
    switch (nVerdict)
    {
    case IdentifyVerdict::Identified:
        return "";
    // The command form is empty because a command reports its failed write on a line of its own.
    case IdentifyVerdict::WriteFailed:
        return bStatus ? "the info frame could not be sent (error " +
                             std::to_string(facts.nResult) + ")"
                       : "";
    case IdentifyVerdict::NeverAnswered:
        return bStatus ? "device 255 addresses every module and none answers: it cannot be "
                         "identified"
                       : strCommand + "device id 255 is never answered; give --panel to address "
                                      "every module";
    case IdentifyVerdict::NoReply:
        return bStatus ? "no reply from " + strDevice + " on " + facts.strPort
                       : strCommand + "no reply on " + facts.strPort + " within " +
                             std::to_string(facts.dwReplySilenceMs) +
                             " ms (received: " + facts.strReceived +
                             "); check the port and the device id";
    case IdentifyVerdict::UnknownModel:
        // The model code may hold any bytes, so it goes through PrintableText before it is quoted.
        return bStatus ? "model code \"" + PrintableText(facts.strModel) + "\" of " + strDevice +
                             " is not one this utility knows"
                       : strCommand + "model code \"" + PrintableText(facts.strModel) +
                             "\" is not in the table (received: " + facts.strReceived + ")";
    }
    // Reached only for a value that is none of the enum's named ones.
    return "";
}
