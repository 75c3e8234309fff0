/*
 * Drives one slot download, the picture writes and then the store frame, and records each write in
 * a SlotOutcome whose queries judge the result. It also sizes a download and its line time for a
 * panel before any picture exists, from a zero-filled block of the panel's data length.
 */
#include "download/SlotDownload.h"

#include "download/DeviceImage.h"

namespace
{
// The store frame that ends every slot download.
size_t StoreBytes()
{
    return static_cast<size_t>(FrameLength(FRAME_STORE_IMAGE));
}

// A panel's writes for any picture: the block's bytes do not change them.
std::vector<std::vector<BYTE>> PanelBuffers(const PanelInfo& panel)
{
    // Any block of the panel's data length gives the same buffer sizes, so zeros serve; the device
    // id enters only header bytes, never lengths.
    const std::vector<BYTE> block(static_cast<size_t>(panel.nDataLength));
    return BuildImageBuffers(1, panel.nWidth, panel.nHeight, block);
}
} // namespace

size_t SlotBytes(const std::vector<std::vector<BYTE>>& buffers)
{
    size_t nBytes = StoreBytes();
    for (const std::vector<BYTE>& buffer : buffers)
        nBytes += buffer.size();
    return nBytes;
}

double SlotWireMs(const std::vector<std::vector<BYTE>>& buffers)
{
    return EstimateWireTimeMs(buffers) + WireTimeMs(StoreBytes());
}

size_t SlotBytes(const PanelInfo& panel)
{
    return SlotBytes(PanelBuffers(panel));
}

double SlotWireMs(const PanelInfo& panel)
{
    return SlotWireMs(PanelBuffers(panel));
}

std::vector<const char*> PictureWriteNames(size_t nBuffers)
{
    if (nBuffers == 1)
        return {WRITE_HEADER_AND_BLOCK};
    return {WRITE_HEADER, WRITE_BLOCK};
}

std::optional<size_t> SlotOutcome::FailedWrite() const
{
    for (size_t i = 0; i < writes.size(); ++i)
        if (!writes[i].Completed())
            return i;
    return std::nullopt;
}

std::optional<size_t> SlotOutcome::MissingReply() const
{
    for (size_t i = 0; i < writes.size(); ++i)
    {
        // What follows a failed write says nothing more.
        if (!writes[i].Completed())
            return std::nullopt;
        if (writes[i].ReplyMissing())
            return i;
    }
    if (store && store->ReplyMissing())
        return writes.size();
    return std::nullopt;
}

const SlotWrite& SlotOutcome::Write(size_t nIndex) const
{
    // Indexes past the picture writes name the store, matching MissingReply returning
    // writes.size(); store must be set before such an index is used.
    return nIndex < writes.size() ? writes[nIndex] : *store;
}

size_t SlotOutcome::PictureBytes() const
{
    size_t nBytes = 0;
    // Only completed writes count, so if the block write fails only the header's bytes are
    // counted.
    for (const SlotWrite& write : writes)
        if (write.Completed())
            nBytes += write.nBytes;
    return nBytes;
}

SlotVerdict SlotOutcome::Verdict() const
{
    // Checked in send order: a failed picture write outranks the store, and missing replies count
    // only once every write has completed.
    if (FailedWrite())
        return SlotVerdict::PictureWriteFailed;
    if (!StoreCompleted())
        return SlotVerdict::StoreWriteFailed;
    if (MissingReply())
        return SlotVerdict::NoReply;
    return SlotVerdict::Stored;
}

SlotOutcome SendSlotPicture(CProtocol& protocol, const std::vector<std::vector<BYTE>>& buffers,
                            const ImageTransferProgress& progress)
{
    const std::vector<TransactResult> results = SendImageBuffers(protocol, buffers, progress);
    const std::vector<const char*> names = PictureWriteNames(buffers.size());
    SlotOutcome outcome;
    for (size_t i = 0; i < results.size(); ++i)
        outcome.writes.push_back(
            {i < names.size() ? names[i] : WRITE_BLOCK, buffers[i].size(), results[i]});
    return outcome;
}

SlotWrite SendSlotStore(CProtocol& protocol, const std::string& strSlot)
{
    return {WRITE_STORE, static_cast<size_t>(FrameLength(FRAME_STORE_IMAGE)),
            protocol.SendCommand(FRAME_STORE_IMAGE, strSlot.c_str())};
}

SlotOutcome DownloadSlot(CProtocol& protocol, const std::vector<std::vector<BYTE>>& buffers,
                         const std::string& strSlot, const SlotProgress& progress)
{
    SlotOutcome outcome = SendSlotPicture(protocol, buffers, progress.onPictureWrite);
    // After a failed picture write, store stays empty and onStore is not called: no store frame
    // follows a partial picture.
    if (outcome.FailedWrite())
        return outcome;
    if (progress.onStore)
        progress.onStore();
    outcome.store = SendSlotStore(protocol, strSlot);
    if (progress.onStoreDone)
        progress.onStoreDone();
    return outcome;
}
