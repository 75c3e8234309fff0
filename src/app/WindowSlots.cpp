/*
 * Records a finished download in the slot map once every write was confirmed, and traces any
 * notice the map returns.
 */
#include "app/WindowSlots.h"

#include "download/SlotMap.h"
#include "platform/trace.h"
#include "protocol/CommandFrame.h"

void RememberWindowSlot(const CDownloadedSlot& slot, const std::string& strPort, int nDeviceID,
                        const std::string& strSlot)
{
    // A failed or unconfirmed write returns before any CSlotMap is made, so the map is left
    // untouched.
    if (slot.outcome.FailedWrite() || !slot.outcome.Confirmed())
        return;
    std::string strNotice;
    CSlotMap().Record(StoredSlotEntry(strPort, nDeviceID, ReadTypedNumber(strSlot), slot.strPath,
                                      slot.vecBlock, slot.options, slot.strPanel),
                      strNotice);
    if (!strNotice.empty())
        Trace("RememberWindowSlot - %s\n", strNotice.c_str());
}
