// Feeds any bytes straight to the simulated module's frame reader: no line, no
// thread, thousands of inputs a second.
//
// Input (the same layout as fuzz_sim_frames, so the two share their seeds): a
// flag byte (0x20: the line is cut the third byte's value + 1 bytes into a data
// block), the module's id, a third byte, then pieces: a control byte (low 6 bits
// the length, 63 for a two-byte length that follows, high first; 0x40 lets the
// windows pass after the piece) and the piece's bytes. Each piece arrives 1 ms
// after the one before.
//
// Checked, beside what the sanitizers catch: every frame is well formed, every
// block follows its header and is kept exactly when addressed, every byte fed
// ends up in exactly one frame, block or drop once the windows pass, and the
// events do not depend on how the bytes were split into reads.
#include "FuzzCheck.h"
#include "SimFrameReader.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <tuple>
#include <utility>
#include <vector>

namespace
{
using namespace std::chrono_literals;
using Bytes = std::vector<uint8_t>;
using TimePoint = CSimFrameReader::TimePoint;

constexpr auto s_frameLimit = 1000ms;
constexpr auto s_blockSilence = 3000ms;

size_t FrameLength(uint8_t byOpcode)
{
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

struct Piece
{
    Bytes bytes;
    bool bWait = false;
};

std::vector<Piece> ParsePieces(const uint8_t* p, size_t n)
{
    std::vector<Piece> pieces;
    size_t i = 0;
    while (i < n)
    {
        const uint8_t byCtl = p[i++];
        size_t nLength = byCtl & 0x3F;
        if (nLength == 0x3F)
        {
            if (i + 2 > n)
                break;
            nLength = static_cast<size_t>(p[i]) << 8 | p[i + 1];
            i += 2;
        }
        Piece piece;
        piece.bWait = byCtl & 0x40;
        const size_t nTake = std::min(nLength, n - i);
        piece.bytes.assign(p + i, p + i + nTake);
        i += nTake;
        pieces.push_back(std::move(piece));
    }
    return pieces;
}

// The frames and blocks, each with the bytes dropped before it, and the bytes
// dropped after the last: what does not depend on how the bytes were split
// into reads (garbage split over two reads is dropped in two pieces).
using Outline = std::vector<std::tuple<size_t, int, Bytes, int, size_t, bool>>;
Outline MakeOutline(const std::vector<SimReadEvent>& events)
{
    Outline outline;
    size_t nDropped = 0;
    for (const SimReadEvent& e : events)
    {
        if (e.nKind == SimReadEvent::EVENT_DROPPED)
        {
            nDropped += e.nBytes;
            continue;
        }
        outline.emplace_back(nDropped, e.nKind, e.vecBytes, e.nId, e.nBytes, e.bAddressed);
        nDropped = 0;
    }
    outline.emplace_back(nDropped, -1, Bytes{}, 0, 0, false);
    return outline;
}

void CheckEvents(const std::vector<SimReadEvent>& events, uint8_t byId)
{
    for (size_t k = 0; k < events.size(); ++k)
    {
        const SimReadEvent& e = events[k];
        if (e.nKind == SimReadEvent::EVENT_FRAME)
        {
            const Bytes& f = e.vecBytes;
            Check(f.size() >= 4 && f[0] == SIM_ESC && f[2] == 0xFF - f[1],
                  "a frame does not start with ESC, id, 255 - id");
            Check(f.size() == FrameLength(f[3]), "a frame's length is not its opcode's");
            Check(f[3] != 'G' || f[6] == 'S', "an image header without 'S'");
            Check(e.nId == f[1] && e.nBytes == f.size(), "a frame's id or size is wrong");
        }
        else if (e.nKind == SimReadEvent::EVENT_BLOCK)
        {
            Check(k > 0 && events[k - 1].nKind == SimReadEvent::EVENT_FRAME &&
                      events[k - 1].vecBytes[3] == 'G',
                  "a block without its header");
            const Bytes& h = events[k - 1].vecBytes;
            Check(e.nId == h[1] && e.nBytes == (static_cast<size_t>(h[4]) << 8 | h[5]),
                  "a block is not the one its header announced");
            const bool bAddressed = e.nId == byId || e.nId == 0xFF;
            Check(e.bAddressed == bAddressed, "a block addressed wrongly");
            Check(e.vecBytes.size() == (bAddressed ? e.nBytes : 0), "a block kept wrongly");
        }
        else
            Check(!e.strWhy.empty(), "a drop without a reason");
    }
}

size_t Accounted(const std::vector<SimReadEvent>& events)
{
    size_t n = 0;
    for (const SimReadEvent& e : events)
        n += e.nBytes;
    return n;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t nSize)
{
    if (nSize < 3)
        return 0;
    const uint8_t byId = pData[1];
    const size_t nCut = pData[0] & 0x20 ? 1 + static_cast<size_t>(pData[2]) : 0;
    const std::vector<Piece> pieces = ParsePieces(pData + 3, nSize - 3);

    CSimFrameReader reader(byId, s_frameLimit, s_blockSilence);
    reader.SetBlockCut(nCut);
    std::vector<SimReadEvent> events;
    auto add = [&](std::vector<SimReadEvent> more)
    {
        for (SimReadEvent& e : more)
            events.push_back(std::move(e));
    };
    // The bytes already written behind each piece: up to the next wait.
    std::vector<size_t> vecAfter(pieces.size(), 0);
    for (size_t k = pieces.size(); k-- > 1;)
        if (!pieces[k - 1].bWait)
            vecAfter[k - 1] = pieces[k].bytes.size() + vecAfter[k];
    TimePoint t = TimePoint{} + 1h;
    Bytes all;
    bool bWaited = false;
    for (size_t k = 0; k < pieces.size(); ++k)
    {
        const Piece& piece = pieces[k];
        add(reader.Feed(piece.bytes.data(), piece.bytes.size(), vecAfter[k], t));
        all.insert(all.end(), piece.bytes.begin(), piece.bytes.end());
        t += 1ms;
        if (piece.bWait)
        {
            bWaited = true;
            t += s_blockSilence;
            add(reader.CheckTimeouts(t));
            Check(!reader.Deadline() || *reader.Deadline() > t, "a window passed unseen");
        }
    }
    CheckEvents(events, byId);

    if (!bWaited)
    {
        // The same bytes in one read give the same events.
        CSimFrameReader whole(byId, s_frameLimit, s_blockSilence);
        whole.SetBlockCut(nCut);
        const auto wholeEvents = whole.Feed(all.data(), all.size(), 0, TimePoint{} + 1h);
        Check(MakeOutline(wholeEvents) == MakeOutline(events),
              "reads split otherwise gave other frames or blocks");
        Check(whole.LineCut() == reader.LineCut(), "reads split otherwise cut the line elsewhere");
    }

    if (!reader.LineCut())
    {
        // Once every window has passed, each byte is in exactly one event. A
        // dropped frame may leave a newer frame start open: at most a few rounds.
        for (int nRound = 0; nRound < 8 && reader.Deadline(); ++nRound)
        {
            t += s_blockSilence;
            add(reader.CheckTimeouts(t));
        }
        Check(!reader.Deadline(), "the reader never settles");
        CheckEvents(events, byId);
        Check(Accounted(events) == all.size(), "bytes lost or counted twice");
    }
    return 0;
}
