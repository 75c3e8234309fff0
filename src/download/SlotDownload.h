// One picture into one numbered slot: the picture's writes (ImageTransfer),
// then the store frame, and an outcome record that says what each write did.
// Every sender (the control panel, lumivo-cli download and program) goes
// through it and only puts the outcome into words.
#pragma once

#include "download/ImageTransfer.h"

#include <functional>
#include <optional>
#include <string>
#include <vector>

// The names reports give a slot's writes: one object each (inline arrays), so a
// name can be told by its address as well as by its text.
inline constexpr char WRITE_HEADER_AND_BLOCK[] = "image header and data block";
inline constexpr char WRITE_HEADER[] = "image header";
inline constexpr char WRITE_BLOCK[] = "data block";
inline constexpr char WRITE_STORE[] = "store frame";

// What a slot download puts on the line: the picture's writes (buffers from
// BuildImageBuffers) and the store frame; its bytes, and its time at the line's
// rate with the pauses between writes (reply waits not counted).
size_t SlotBytes(const std::vector<std::vector<BYTE>>& buffers);
double SlotWireMs(const std::vector<std::vector<BYTE>>& buffers);
// The same for any picture on a panel: every block of a panel has its size.
size_t SlotBytes(const PanelInfo& panel);
double SlotWireMs(const PanelInfo& panel);

// The names of the picture's writes when it goes out in nBuffers writes
// (one: header and block together; two: header, then block).
std::vector<const char*> PictureWriteNames(size_t nBuffers);

// One write of a slot download and what its transaction did.
struct SlotWrite
{
    const char* pszName = "";
    size_t nBytes = 0;
    TransactResult result;

    bool Completed() const { return result.nResult == ERROR_SUCCESS; }
    // Written, but the reply it awaited did not come within the silence bound.
    bool ReplyMissing() const { return Completed() && result.bAwaited && !result.bReplied; }
};

// What a slot download comes to: the one verdict every sender reports.
enum class SlotVerdict
{
    Stored,             // the store frame went out and every awaited reply came
                        // (device 255 is awaited for none: nothing answers it)
    PictureWriteFailed, // a picture write did not complete: no store frame was sent
    StoreWriteFailed,   // the picture went out whole, the store frame did not
    NoReply,            // every write went out, an awaited reply did not come: the
                        // module may not hold the picture, so the slot is not stored
};

// What a slot download did.
struct SlotOutcome
{
    std::vector<SlotWrite> writes;  // the picture's writes, in order
    std::optional<SlotWrite> store; // the store frame, when it went out

    // The first picture write that did not complete (the store is not sent then).
    std::optional<size_t> FailedWrite() const;
    // The first write, the store frame counted last (index writes.size()),
    // that completed but whose reply did not come.
    std::optional<size_t> MissingReply() const;
    // The write at an index of MissingReply: a picture write or the store frame.
    const SlotWrite& Write(size_t nIndex) const;
    // The store frame went out and completed.
    bool StoreCompleted() const { return store && store->Completed(); }
    // The store frame completed and every write's reply came: the module
    // confirmed each step.
    bool Confirmed() const { return StoreCompleted() && !MissingReply(); }
    // The bytes of the picture's writes that completed.
    size_t PictureBytes() const;
    // The verdict: a write failure first, then a missing reply.
    SlotVerdict Verdict() const;
};

// The steps a caller may show while a slot goes out.
struct SlotProgress
{
    ImageTransferProgress onPictureWrite; // as SendImageBuffers calls it
    std::function<void()> onStore;        // the store frame goes out next
    std::function<void()> onStoreDone;    // the store frame's transaction ended
};

// The picture's writes of a slot (buffers from BuildImageBuffers), named;
// a failed write does not stop the sequence.
SlotOutcome SendSlotPicture(CProtocol& protocol, const std::vector<std::vector<BYTE>>& buffers,
                            const ImageTransferProgress& progress = {});

// The store frame for a slot (three digits), as SendCommand sends it.
SlotWrite SendSlotStore(CProtocol& protocol, const std::string& strSlot);

// The picture's writes, then the store frame unless a picture write failed:
// the module did not take that block in full, and storing it would file the
// wrong picture.
SlotOutcome DownloadSlot(CProtocol& protocol, const std::vector<std::vector<BYTE>>& buffers,
                         const std::string& strSlot, const SlotProgress& progress = {});
