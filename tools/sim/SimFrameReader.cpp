/*
 * Splits an incoming byte stream into frame, block and dropped-byte events, in three modes. It
 * hunts for 0x1B, collects a frame whose fourth byte (the opcode) fixes its length, and counts a
 * data block whose length comes from a 'G' header. Feed and CheckTimeouts each clear the event
 * list, run, and move the list out, so events belong to that call alone. Resync drops a broken
 * frame only up to the next 0x1B inside it and reads on from there through Read, so a frame start
 * caught inside a bad frame is not lost. A line cut ends a block part-way and stops all later
 * reading for good. Windows are judged only when the caller calls CheckTimeouts, with Deadline
 * telling it when.
 */
#include "SimFrameReader.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace
{
// The frame length an opcode fixes; 0 for an unknown opcode.
std::size_t FrameLength(std::uint8_t byOpcode)
{
    // The lengths count ESC, id, complement and opcode. 'I' carries nothing more, 'd' one byte,
    // 'B' two, and D, S, G three; for 'G' these are the two length bytes and the 'S'.
    switch (byOpcode)
    {
    case 'I':
        return 4;
    case 'd':
        return 5;
    case 'B':
        return 6;
    case 'D':
    case 'S':
    case 'G':
        return 7;
    default:
        return 0;
    }
}

// "1 s", "0.25 s": a window as the log names it.
std::string SecondsText(std::chrono::milliseconds ms)
{
    char sz[32];
    // %g gives "1 s" for 1000 ms and "0.25 s" for 250 ms.
    std::snprintf(sz, sizeof sz, "%g s", static_cast<double>(ms.count()) / 1000.0);
    return sz;
}
} // namespace

std::vector<std::uint8_t> SimFrameStart(std::uint8_t byId)
{
    // The third byte is the id's complement: id 0x01 gives 0xFE, and id 255 gives 0x00.
    return {SIM_ESC, byId, static_cast<std::uint8_t>(0xFF - byId)};
}

std::string SimPrintable(const std::uint8_t* p, std::size_t n)
{
    std::string str;
    for (std::size_t i = 0; i < n; ++i)
    {
        if (p[i] >= 0x20 && p[i] < 0x7F)
            str += static_cast<char>(p[i]);
        else
        {
            char sz[8];
            // For example, 0x1B becomes "<1b>"; the 8-byte buffer holds the four characters and
            // the terminator.
            std::snprintf(sz, sizeof sz, "<%02x>", p[i]);
            str += sz;
        }
    }
    return str;
}

CSimFrameReader::CSimFrameReader(std::uint8_t byId, std::chrono::milliseconds msFrameLimit,
                                 std::chrono::milliseconds msBlockSilence)
    : CSimFrameReader(std::vector<std::uint8_t>{byId}, msFrameLimit, msBlockSilence)
{
}

CSimFrameReader::CSimFrameReader(std::vector<std::uint8_t> vecIds,
                                 std::chrono::milliseconds msFrameLimit,
                                 std::chrono::milliseconds msBlockSilence)
    : m_vecIds(std::move(vecIds)),
      m_msFrameLimit(std::max(msFrameLimit, std::chrono::milliseconds(0))),
      m_msBlockSilence(std::max(msBlockSilence, std::chrono::milliseconds(0)))
{
}

std::vector<SimReadEvent> CSimFrameReader::Feed(const std::uint8_t* p, std::size_t n,
                                                std::size_t nAfter, TimePoint now)
{
    // Clearing first also resets the vector left behind by the previous call's move.
    m_vecEvents.clear();
    Read(p, n, nAfter, now);
    return std::move(m_vecEvents);
}

std::vector<SimReadEvent> CSimFrameReader::CheckTimeouts(TimePoint now)
{
    m_vecEvents.clear();
    // No new input comes with a timeout, so Resync gets no tail and nAfter 0. Any bytes after a
    // later 0x1B in the frame start a new frame timed from now.
    if (m_nMode == MODE_FRAME && now - m_tFrameStart >= m_msFrameLimit)
    {
        // Its bytes after the 0x1B may hold the start of a newer frame.
        Resync("command frame not complete within " + SecondsText(m_msFrameLimit), nullptr, 0, 0,
               now);
    }
    if (m_nMode == MODE_BLOCK && now - m_tLastBlockByte >= m_msBlockSilence)
    {
        // The whole block is dropped, kept bytes included. Its remaining bytes, should they arrive
        // later, are hunted through and dropped as bytes before 0x1B.
        Drop(m_nBlockReceived,
             "data block silent for " + SecondsText(m_msBlockSilence) + ": " +
                 std::to_string(m_nBlockReceived) + " of " + std::to_string(m_nBlockLength) +
                 " bytes dropped",
             m_byBlockId);
        m_vecBlock.clear();
        m_nMode = MODE_HUNT;
    }
    return std::move(m_vecEvents);
}

std::optional<CSimFrameReader::TimePoint> CSimFrameReader::Deadline() const
{
    if (m_nMode == MODE_FRAME)
        return m_tFrameStart + m_msFrameLimit;
    if (m_nMode == MODE_BLOCK)
        return m_tLastBlockByte + m_msBlockSilence;
    return std::nullopt;
}

void CSimFrameReader::Read(const std::uint8_t* p, std::size_t n, std::size_t nAfter, TimePoint now)
{
    std::size_t i = 0;
    // Once the line is cut, no byte is read again, in this call or any later one.
    while (i < n && !m_bLineCut)
    {
        if (m_nMode == MODE_BLOCK)
        {
            std::size_t nTake = std::min(n - i, m_nBlockLength - m_nBlockReceived);
            // The line goes away this many bytes into the block: the rest never comes.
            const bool bCut = m_nBlockCut > 0 && m_nBlockCut < m_nBlockLength &&
                              m_nBlockReceived + nTake >= m_nBlockCut;
            if (bCut)
                nTake = m_nBlockCut - m_nBlockReceived;
            // A block for another id is counted to find its end but not stored.
            if (m_bBlockAddressed)
                m_vecBlock.insert(m_vecBlock.end(), p + i, p + i + nTake);
            m_nBlockReceived += nTake;
            i += nTake;
            m_tLastBlockByte = now;
            if (bCut)
            {
                Drop(m_nBlockReceived,
                     "hang-up in a data block: " + std::to_string(m_nBlockReceived) + " of " +
                         std::to_string(m_nBlockLength) + " bytes dropped",
                     m_byBlockId, true);
                m_vecBlock.clear();
                m_nMode = MODE_HUNT;
                m_bLineCut = true;
                return;
            }
            // A zero-length block never gets here; Complete finishes it at once.
            if (m_nBlockReceived == m_nBlockLength)
                FinishBlock();
            // Bytes after a finished block go round again in hunt mode.
            continue;
        }
        if (m_nMode == MODE_HUNT)
        {
            const std::uint8_t* pEsc =
                static_cast<const std::uint8_t*>(std::memchr(p + i, SIM_ESC, n - i));
            // All bytes up to the next 0x1B become one dropped record with no id.
            const std::size_t nEsc = pEsc ? static_cast<std::size_t>(pEsc - p) : n;
            if (nEsc > i)
                Drop(nEsc - i, "bytes before 0x1B dropped", -1);
            i = nEsc;
            if (i == n)
                break;
            m_vecFrame.assign(1, SIM_ESC);
            m_tFrameStart = now;
            m_nMode = MODE_FRAME;
            ++i;
            continue;
        }
        m_vecFrame.push_back(p[i++]);
        if (m_vecFrame.size() == 3 &&
            m_vecFrame[2] != static_cast<std::uint8_t>(0xFF - m_vecFrame[1]))
        {
            // Returning is needed because Resync has already read the rest of this input itself.
            Resync("bad complement", p + i, n - i, nAfter, now);
            return;
        }
        if (m_vecFrame.size() == 4 && FrameLength(m_vecFrame[3]) == 0)
        {
            Resync("unknown opcode " + SimPrintable(&m_vecFrame[3], 1), p + i, n - i, nAfter, now);
            return;
        }
        // The length is checked only once the opcode is known, because the opcode fixes it.
        if (m_vecFrame.size() >= 4 && m_vecFrame.size() == FrameLength(m_vecFrame[3]))
        {
            // An image header whose seventh byte is not 'S' is refused, so its length bytes never
            // open a block.
            if (m_vecFrame[3] == 'G' && m_vecFrame[6] != 'S')
            {
                Resync("image header without 'S'", p + i, n - i, nAfter, now);
                return;
            }
            // The bytes known to follow are the rest of this input plus what the caller said
            // follows it. The loop goes on, and after a 'G' header the rest goes into the block.
            Complete((n - i) + nAfter, now);
        }
    }
}

// Drops the collected frame up to the next 0x1B in it (one record), reads on
// from there, then the rest of the input.
void CSimFrameReader::Resync(const std::string& strWhy, const std::uint8_t* pTail,
                             std::size_t nTail, std::size_t nAfter, TimePoint now)
{
    // The search starts after the frame's own leading 0x1B. With none found the whole frame is
    // dropped and nothing is re-read. For example, 1B 05 1B fails the complement check, drops
    // "<1b><05>", and re-reads the second 1B as a new frame start.
    const auto itNext = std::find(m_vecFrame.begin() + 1, m_vecFrame.end(), SIM_ESC);
    const std::vector<std::uint8_t> vecAgain(itNext, m_vecFrame.end());
    const std::size_t nDropped = static_cast<std::size_t>(itNext - m_vecFrame.begin());
    const std::string strWhat = SimPrintable(m_vecFrame.data(), nDropped);
    // A frame that timed out holding only its 0x1B has no id, so the record gets -1.
    const int nId = m_vecFrame.size() > 1 ? m_vecFrame[1] : -1;
    m_vecFrame.clear();
    m_nMode = MODE_HUNT;
    Drop(nDropped, strWhy + ", dropped " + strWhat, nId);
    if (!vecAgain.empty())
        Read(vecAgain.data(), vecAgain.size(), nTail + nAfter, now);
    if (nTail > 0)
        Read(pTail, nTail, nAfter, now);
}

void CSimFrameReader::Complete(std::size_t nBehind, TimePoint now)
{
    SimReadEvent event;
    event.nKind = SimReadEvent::EVENT_FRAME;
    event.vecBytes = std::move(m_vecFrame);
    // Clearing after the move leaves m_vecFrame certainly empty for the next frame.
    m_vecFrame.clear();
    event.nId = event.vecBytes[1];
    event.nBytes = event.vecBytes.size();
    event.nBehind = nBehind;
    m_nMode = MODE_HUNT;
    const std::vector<std::uint8_t>& f = event.vecBytes;
    if (f[3] == 'G')
    {
        m_nMode = MODE_BLOCK;
        // The length is two bytes, high byte first, so at most 65535: 0x30 0x00 gives 12288, a
        // 96x64 picture.
        m_nBlockLength = static_cast<std::size_t>(f[4]) << 8 | f[5];
        m_nBlockReceived = 0;
        m_byBlockId = f[1];
        // Id 255 is for everyone, so its block is kept like one for an own id.
        m_bBlockAddressed = m_byBlockId == 0xFF || std::find(m_vecIds.begin(), m_vecIds.end(),
                                                             m_byBlockId) != m_vecIds.end();
        m_vecBlock.clear();
        if (m_bBlockAddressed)
            m_vecBlock.reserve(m_nBlockLength);
        m_tLastBlockByte = now;
    }
    m_vecEvents.push_back(std::move(event));
    // A zero-length block finishes here, after the header's event, so the caller sees the header
    // first.
    if (m_nMode == MODE_BLOCK && m_nBlockLength == 0)
        FinishBlock();
}

void CSimFrameReader::FinishBlock()
{
    m_nMode = MODE_HUNT;
    SimReadEvent event;
    event.nKind = SimReadEvent::EVENT_BLOCK;
    event.nId = m_byBlockId;
    event.nBytes = m_nBlockLength;
    event.bAddressed = m_bBlockAddressed;
    // Swapping hands over the kept bytes and leaves m_vecBlock empty.
    event.vecBytes.swap(m_vecBlock);
    m_vecEvents.push_back(std::move(event));
}

void CSimFrameReader::Drop(std::size_t nBytes, const std::string& strWhy, int nId, bool bLineCut)
{
    SimReadEvent event;
    event.nKind = SimReadEvent::EVENT_DROPPED;
    event.nId = nId;
    event.nBytes = nBytes;
    event.bLineCut = bLineCut;
    event.strWhy = strWhy;
    m_vecEvents.push_back(std::move(event));
}
