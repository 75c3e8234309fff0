// The image senders' write sequence: the buffers of one download on the serial
// line, each in one transaction, the way the control panel sends them. The
// store frame is the caller's next step (SendCommand with FRAME_STORE_IMAGE).
#pragma once

#include "protocol/Protocol.h"

#include <functional>
#include <vector>

// Called before each write with its index, the bytes sent so far, the total and
// what the writes before it did (nWrite entries); once more when all are done.
using ImageTransferProgress = std::function<void(size_t nWrite, size_t nSent, size_t nTotal,
                                                 const std::vector<TransactResult>& vecDone)>;

// Sends the buffers BuildImageBuffers made: one buffer (96x64: header and block
// together) in one transaction; two (header, block) with 100 ms between them and
// the reply time-out flag cleared after each. Returns what each transaction
// did; like the senders, a failed write does not stop the sequence.
std::vector<TransactResult> SendImageBuffers(CProtocol& protocol,
                                             const std::vector<std::vector<BYTE>>& buffers,
                                             const ImageTransferProgress& progress = {});

// The time the bytes of a download take on the line, in milliseconds, pauses included.
double EstimateWireTimeMs(const std::vector<std::vector<BYTE>>& buffers);
