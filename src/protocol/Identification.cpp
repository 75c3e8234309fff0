#include "protocol/Identification.h"

IdentifyVerdict JudgeIdentification(const TransactResult& result, const std::string& strModel)
{
    if (result.nResult != ERROR_SUCCESS)
        return IdentifyVerdict::WriteFailed;
    // A known code decides, whatever the reply wait says: the model was read
    // from the reply's bytes.
    if (DeviceTypeFromModel(strModel) != DEVICE_UNKNOWN)
        return IdentifyVerdict::Identified;
    if (!result.bAwaited)
        return IdentifyVerdict::NeverAnswered;
    if (!result.bReplied)
        return IdentifyVerdict::NoReply;
    return IdentifyVerdict::UnknownModel;
}
