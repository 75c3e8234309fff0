/*
 * Sends one download's buffers through the protocol in order, one transaction each, and reports
 * progress before each write and once after the last. It also totals the line time the same
 * sequence would take, counting the same pauses.
 */
#include "download/ImageTransfer.h"

std::vector<TransactResult> SendImageBuffers(CProtocol& protocol,
                                             const std::vector<std::vector<BYTE>>& buffers,
                                             const ImageTransferProgress& progress)
{
    std::vector<TransactResult> results;
    size_t nTotal = 0;
    for (const auto& buffer : buffers)
        nTotal += buffer.size();
    size_t nSent = 0;
    for (size_t i = 0; i < buffers.size(); ++i)
    {
        // The pause comes only between writes, so a single buffer goes out at once;
        // EstimateWireTimeMs adds the pause on the same condition (i > 0).
        if (i > 0)
            ::Sleep(IMAGE_WRITE_PAUSE_MS);
        if (progress)
            progress(i, nSent, nTotal, results);
        results.push_back(
            protocol.Transact(static_cast<int>(buffers[i].size()), buffers[i].data()));
        nSent += buffers[i].size();
        // The two-write senders clear the flag after each write; the one-write
        // sender leaves it to the store frame's SendCommand.
        if (buffers.size() > 1)
            protocol.ClearTimeOut();
    }
    if (progress)
        progress(buffers.size(), nSent, nTotal, results);
    return results;
}

double EstimateWireTimeMs(const std::vector<std::vector<BYTE>>& buffers)
{
    double dMs = 0;
    for (size_t i = 0; i < buffers.size(); ++i)
        dMs +=
            WireTimeMs(buffers[i].size()) + (i ? static_cast<double>(IMAGE_WRITE_PAUSE_MS) : 0.0);
    return dMs;
}
