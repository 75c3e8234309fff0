/*
 * Turns picture refusals and slot-download outcomes into short sentences a user can act on.
 * PictureFailure words a refusal by its kind. SlotStoredLine and SlotNotStoredLine build the
 * thumbnail dialog's outcome lines. SlotOutcomeWhy picks a reason by the outcome's verdict and
 * uses WriteFailedWhy to describe the write that failed. Port and file names pass through
 * PrintableText before they go into a line.
 */
#include "app/Failures.h"

#include "platform/trace.h"
#include "protocol/Protocol.h"

std::string PictureFailure(const std::optional<CPictureRefusal>& refusal)
{
    if (!refusal)
        return "no picture to send";
    switch (refusal->kind)
    {
    case PictureRefusal::NotOpened:
        return "cannot be opened: " + refusal->Words();
    case PictureRefusal::Folder:
    case PictureRefusal::NotRegular:
        return "not a file";
    case PictureRefusal::FileTooLarge:
        return "file too large";
    case PictureRefusal::ReadFailed:
        // A read failure with nErrno zero carries no system error, so it is worded as out of
        // memory.
        return refusal->nErrno ? "cannot be read: " + refusal->Words() : "out of memory";
    default:
        return refusal->Words();
    }
}

namespace
{
// "3" for "003": the number as the user typed it, without the padding.
std::string SlotNumber(const std::string& strSlot)
{
    return std::to_string(ReadTypedNumber(strSlot));
}

// What a write that did not complete did.
std::string WriteFailedWhy(const SlotWrite& write, const std::string& strPort)
{
    // Only ERROR_TIMEOUT means the bytes did not go out; any other result is worded as a write
    // that went out but whose reply wait did not start.
    if (write.result.nResult == ERROR_TIMEOUT)
        return std::string("the ") + write.pszName + " did not go out to " + strPort + " in time";
    return std::string("the ") + write.pszName + " went out to " + strPort +
           " but its reply wait could not start (result " + std::to_string(write.result.nResult) +
           ")";
}
} // namespace

std::string SlotStoredLine(const std::string& strFile, const std::string& strSlot,
                           const char* pszPanel, const CPanelOptions& options)
{
    std::string strHow = std::string(pszPanel) + ", " + PanelFitName(options.fit);
    if (options.fit == PanelFit::Fit)
        strHow += " on " + BackgroundText(options.dwBackground);
    if (options.nRotate != 0)
        strHow += ", rotated " + std::to_string(options.nRotate) + "\u00B0";
    if (options.bDither)
        strHow += ", dither";
    return "Stored " + PrintableText(strFile) + " in slot " + SlotNumber(strSlot) + " (" + strHow +
           ")";
}

std::string SlotNotStoredLine(const std::string& strSlot, const std::string& strWhy)
{
    return "Slot " + SlotNumber(strSlot) + " not stored: " + strWhy;
}

std::string SlotOutcomeWhy(const SlotOutcome& outcome, const std::string& strPort)
{
    const std::string strWhere = PrintableText(strPort);
    switch (outcome.Verdict())
    {
    case SlotVerdict::PictureWriteFailed:
        // This relies on a PictureWriteFailed verdict always having a FailedWrite index to
        // dereference.
        return WriteFailedWhy(outcome.writes[*outcome.FailedWrite()], strWhere) + "; Apply again";
    case SlotVerdict::StoreWriteFailed:
        // If the store frame never went out, store is empty and there is no result to describe.
        if (!outcome.store)
            return "the store frame was not sent; Apply again";
        return WriteFailedWhy(*outcome.store, strWhere) + "; Apply again";
    case SlotVerdict::NoReply:
        return std::string("the module on ") + strWhere + " did not answer the " +
               outcome.Write(*outcome.MissingReply()).pszName + "; Apply again";
    case SlotVerdict::Stored:
        break;
    }
    // Stored has no reason, so the caller gets an empty string.
    return {};
}

std::string PortGoneWhy(const std::string& strPort)
{
    return PrintableText(strPort) + " went away; Apply again once it is back";
}
