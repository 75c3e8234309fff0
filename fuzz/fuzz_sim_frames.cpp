// Feeds any bytes to a running simulated module through its pseudo-terminal, as
// a host would: the module's frame reader sits behind the line and is reached
// only through it. Each input gets a fresh module with short windows.
//
// Input: a fault byte (bits: silent, no-esc, split, long, garbage, hang-up
// after the frame count in the next byte, pace, delay), the module's id, a
// model pick, then pieces: a control byte (low 6 bits the length, 63 for a
// two-byte length that follows, high first; 0x40 waits out the module's
// windows after the piece; 0x80 lets the module read the piece before the
// next is written) and the piece's bytes.
//
// Checked, beside what the sanitizers catch: the module reads every byte,
// then answers an info frame (its parser came back to looking for frames),
// does not spin, and stops when told. Without faults, every byte it wrote is
// part of a well-formed reply to its own id.
#include "FuzzCheck.h"
#include "SimHost.h"
#include "SimModule.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

namespace
{
using Clock = std::chrono::steady_clock;

constexpr int s_nWindowMs = 5;       // the module's frame limit and block silence
constexpr size_t s_nPacedMax = 1024; // paced bytes take their wire time: keep it short
constexpr int s_nMaxPauses = 2;
constexpr auto s_bound = 10s; // for anything the module must do: the machine may be loaded

const char* const s_models[] = {"KD-7702", "PW4010R", "KD-7703", "PW4020R",
                                "KD-7705", "PW4030R", "XX-0000"};

struct Piece
{
    Bytes bytes;
    bool bPause = false;
    bool bSync = false;
};

std::vector<Piece> ParsePieces(const uint8_t* p, size_t n)
{
    std::vector<Piece> pieces;
    size_t i = 0;
    int nPauses = 0;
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
        piece.bPause = (byCtl & 0x40) && nPauses < s_nMaxPauses;
        nPauses += piece.bPause ? 1 : 0;
        piece.bSync = byCtl & 0x80;
        const size_t nTake = std::min(nLength, n - i);
        piece.bytes.assign(p + i, p + i + nTake);
        i += nTake;
        pieces.push_back(std::move(piece));
    }
    return pieces;
}

// Everything the host can read now.
void Drain(CTestHost& host, Bytes& received)
{
    while (const auto chunk = host.ReadChunk(std::chrono::milliseconds(0)))
        received.insert(received.end(), chunk->begin(), chunk->end());
}

enum class ERead
{
    Whole,   // replies only
    Partial, // replies, then the start of one
    Bad,     // a byte that starts or continues no reply
};

// Splits what the host received into replies to module id byId, counting them.
// A reply is the frame start followed by the info text, or by an opcode with
// K or E (G with H or K).
ERead ReadReplies(const Bytes& received, uint8_t byId, const std::string& strInfo, size_t& nReplies)
{
    const std::string strOpcodes = "DSBdG";
    nReplies = 0;
    size_t i = 0;
    while (i < received.size())
    {
        const uint8_t* p = received.data() + i;
        const size_t nLeft = received.size() - i;
        const uint8_t start[] = {0x1B, byId, static_cast<uint8_t>(0xFF - byId)};
        if (!std::equal(p, p + std::min<size_t>(3, nLeft), start))
            return ERead::Bad;
        if (nLeft <= 3)
            return ERead::Partial;
        const std::string strRest(p + 3, p + std::min(nLeft, 3 + strInfo.size()));
        if (strInfo.compare(0, strRest.size(), strRest) == 0)
        {
            if (strRest.size() < strInfo.size())
                return ERead::Partial;
            i += 3 + strInfo.size();
        }
        else if (strOpcodes.find(static_cast<char>(p[3])) != std::string::npos)
        {
            if (nLeft == 4)
                return ERead::Partial;
            const bool bBlockAck = p[3] == 'G' && (p[4] == 'H' || p[4] == 'K');
            const bool bAck = p[3] != 'G' && (p[4] == 'K' || p[4] == 'E');
            if (!bBlockAck && !bAck)
                return ERead::Bad;
            i += 5;
        }
        else
            return ERead::Bad;
        ++nReplies;
    }
    return ERead::Whole;
}

size_t AnsweredRecords(const SimState& state)
{
    return static_cast<size_t>(std::count_if(state.vecRecords.begin(), state.vecRecords.end(),
                                             [](const SimRecord& r) { return r.bAnswered; }));
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t nSize)
{
    if (nSize < 3)
        return 0;
    const uint8_t byFaults = pData[0];
    const uint8_t byId = pData[1];
    const std::vector<Piece> pieces = ParsePieces(pData + 3, nSize - 3);
    size_t nTotal = 0;
    for (const Piece& piece : pieces)
        nTotal += piece.bytes.size();

    SimConfig config;
    config.byId = byId;
    config.strModel = s_models[pData[2] % std::size(s_models)];
    config.fnLog = [](const std::string&) {};
    config.timing.nFrameLimitMs = s_nWindowMs;
    config.timing.nBlockSilenceMs = s_nWindowMs;
    config.timing.nSplitGapMs = 2;
    config.timing.nDrainLimitMs = 50;
    SimFaults& faults = config.faults;
    faults.bSilent = byFaults & 0x01;
    faults.bNoEsc = byFaults & 0x02;
    faults.bSplit = byFaults & 0x04;
    faults.bLong = byFaults & 0x08;
    faults.bGarbage = byFaults & 0x10;
    faults.nHangupAfter = byFaults & 0x20 ? 1 + byId % 8 : 0;
    faults.bPace = (byFaults & 0x40) && nTotal <= s_nPacedMax;
    faults.nDelayMs = byFaults & 0x80 ? 3 : 0;
    // Split, paced and delayed replies still make a stream of whole replies.
    const bool bWellFormed =
        !faults.bNoEsc && !faults.bLong && !faults.bGarbage && !faults.nHangupAfter;

    CSimModule module;
    Check(module.Start(config), "the module did not start");
    CTestHost host;
    Check(host.Open(module.SlavePath()), "the host could not open the line");
    const auto tStart = Clock::now();

    Bytes received;
    size_t nWritten = 0;
    auto readAll = [&]
    {
        // Waits until the module has read every byte written (not after a hang-up).
        const auto tEnd = Clock::now() + s_bound;
        while (!module.WaitFor([&](const SimState& s)
                               { return s.nBytesIn >= nWritten || s.bHungUp; },
                               std::chrono::milliseconds(5)))
        {
            Drain(host, received);
            Check(Clock::now() < tEnd, "the module stopped reading");
        }
    };
    for (const Piece& piece : pieces)
    {
        if (module.Summary().bHungUp)
            break;
        if (!piece.bytes.empty() && host.Write(piece.bytes))
            nWritten += piece.bytes.size();
        Drain(host, received);
        if (piece.bSync)
            readAll();
        if (piece.bPause)
        {
            std::this_thread::sleep_for(std::chrono::milliseconds(3 * s_nWindowMs));
            Drain(host, received);
        }
    }
    readAll();

    if (!faults.nHangupAfter)
    {
        // The parser must come back to looking for frames: an info frame for the
        // module's own id is read as one. A probe that lands inside an unfinished
        // frame or data block is dropped with it once the window passes; the next
        // one then gets through.
        const Bytes probe = {0x1B, byId, static_cast<uint8_t>(0xFF - byId), 'I'};
        auto probeSeen = [&](const SimState& s)
        {
            if (s.vecRecords.empty())
                return false;
            const SimRecord& r = s.vecRecords.back();
            return r.nKind == SimRecord::KIND_FRAME && r.chOpcode == 'I' && r.nId == byId &&
                   r.nBytes == 4;
        };
        const auto tEnd = Clock::now() + s_bound;
        bool bSeen = false;
        while (!bSeen)
        {
            Check(Clock::now() < tEnd, "the module did not come back to reading frames");
            Check(host.Write(probe), "the probe could not be written");
            const auto tRetry = Clock::now() + std::chrono::milliseconds(4 * s_nWindowMs);
            while (!bSeen && Clock::now() < tRetry)
            {
                bSeen = module.WaitFor(probeSeen, std::chrono::milliseconds(5));
                Drain(host, received);
            }
        }
        // Every reply due is written (a split one once the host has read its first part).
        while (!module.WaitFor([](const SimState& s) { return s.nReplies >= AnsweredRecords(s); },
                               std::chrono::milliseconds(5)))
        {
            Drain(host, received);
            Check(Clock::now() < tEnd, "a reply was never written");
        }
    }

    const SimState state = module.State();
    const auto msElapsed =
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - tStart).count();
    // A module that waits on its line wakes for reads, replies and its windows; one
    // that spins wakes thousands of times a millisecond.
    Check(state.nWakeups <= 256 + state.nBytesIn / 16 + 4 * static_cast<size_t>(msElapsed),
          "the module spins");

    if (bWellFormed)
    {
        // What the module wrote is all there once it has been read.
        const std::string strInfo = config.strModel + " " + config.strFirmware;
        const auto tEnd = Clock::now() + s_bound;
        for (;;)
        {
            Drain(host, received);
            size_t nReplies = 0;
            const ERead read = ReadReplies(received, byId, strInfo, nReplies);
            Check(read != ERead::Bad, "a byte the module wrote is part of no reply");
            if (read == ERead::Whole && nReplies >= state.nReplies)
                break;
            Check(Clock::now() < tEnd, "replies written never arrived");
            if (const auto chunk = host.ReadChunk(std::chrono::milliseconds(5)))
                received.insert(received.end(), chunk->begin(), chunk->end());
        }
    }
    module.Stop();
    return 0;
}
