// Why a picture the control panel was asked to send cannot be sent, and what
// a download attempt came to, in words a user can act on (why a port does not
// open: serial/PortFailure.h). The texts go to a tooltip, the trace, the
// download's message box or the thumbnail dialog's outcome line; the status
// texts themselves stay as they are. No Qt.
#pragma once

#include "download/DeviceImage.h"
#include "download/PanelFit.h"
#include "download/SlotDownload.h"
#include "pictures/Picture.h"

#include <optional>
#include <string>

// Why a picture gave nothing to send: the refusal EncodeImage reported, or
// none when only the panel's size could not be encoded.
std::string PictureFailure(const std::optional<CPictureRefusal>& refusal);

// The outcome line of a stored slot:
// "Stored sunrise.jpg in slot 3 (128x128, fill, dither)".
std::string SlotStoredLine(const std::string& strFile, const std::string& strSlot,
                           const char* pszPanel, const CPanelOptions& options);
// The outcome line of a slot that was not stored: "Slot 3 not stored: " and why.
std::string SlotNotStoredLine(const std::string& strSlot, const std::string& strWhy);
// Why a slot download whose verdict is not Stored did not store the slot,
// with what to do next.
std::string SlotOutcomeWhy(const SlotOutcome& outcome, const std::string& strPort);
// Why nothing was stored because the port went away.
std::string PortGoneWhy(const std::string& strPort);
