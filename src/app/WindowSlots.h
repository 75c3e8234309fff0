// What the control panel keeps of a download between its turns (the
// picture's writes on one, the store frame on the next), so that the slot map
// is written once the module has answered the store.
#pragma once

#include "download/PanelFit.h"
#include "download/SlotDownload.h"

#include <string>
#include <vector>

struct CDownloadedSlot
{
    SlotOutcome outcome; // the picture's writes; the store frame once it went out
    std::string strPath; // the picture file
    std::vector<BYTE> vecBlock;
    CPanelOptions options;
    std::string strPanel; // "128x128"
};

// Writes the slot to the user's slot map when every write of the outcome,
// the store frame's included, went out and was answered. A map that cannot be
// written, or a damaged one set aside, is said in the trace.
void RememberWindowSlot(const CDownloadedSlot& slot, const std::string& strPort, int nDeviceID,
                        const std::string& strSlot);
