// Runs whole transactions against a scripted module: the fuzzer's bytes are the
// module's replies, written on the far side of a pseudo-terminal in pieces the
// input chooses, some of them late (after the reply wait has ended, so the next
// transaction meets them). Each input gets a fresh line and a fresh CProtocol
// with short limits.
//
// Input: the device id, then up to four transactions, each
//   kind (low 3 bits: 1 to 6 the frame kinds, 0 and 7 unknown ones),
//   three payload bytes, a piece count (low 3 bits), and the pieces:
//   a length byte (low 7 bits; the top bit holds the piece back until the
//   reply wait has gone silent) and that many bytes.
//
// Checked: the frame on the wire is the kind's (built here independently);
// result codes are 0, 1460 or 5; a reply chunk never holds more than 100 bytes,
// all of them bytes the module sent, in order; a wait ends on a reply only with
// 0x1B ahead of any NUL in the last chunk or in a full chunk read just before
// it (the reads go on while they fill whole chunks); the model and firmware are the first 7 and the
// last 5 characters of the last chunk's text (never longer, never from past the chunk), empty after
// a silent wait, the previous reply's for device 255.
#include "FuzzCheck.h"
#include "PtyPair.h"
#include "ScopedUserDirs.h"
#include "protocol/Protocol.h"

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace
{
using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;

// Short limits keep a run quick; a held-back piece waits out a few silences.
constexpr DWORD s_dwSilenceMs = 10;
constexpr auto s_lateBy = 30ms;
constexpr int s_nMaxTransactions = 4;
constexpr int s_nMaxLatePieces = 2;

struct Piece
{
    Bytes bytes;
    bool bLate = false;
};

struct Step
{
    int nKind = 0;
    char szPayload[4] = {};
    std::vector<Piece> pieces;
};

// Reads the input into steps; a step cut short by the input's end is dropped.
std::vector<Step> ParseSteps(const uint8_t* p, size_t n)
{
    std::vector<Step> steps;
    size_t i = 0;
    int nLate = 0;
    while (steps.size() < static_cast<size_t>(s_nMaxTransactions) && i + 5 <= n)
    {
        Step step;
        step.nKind = p[i] & 7;
        std::memcpy(step.szPayload, p + i + 1, 3);
        const int nPieces = p[i + 4] & 7;
        i += 5;
        for (int k = 0; k < nPieces && i < n; ++k)
        {
            Piece piece;
            const size_t nLength = p[i] & 0x7F;
            piece.bLate = (p[i] & 0x80) && nLate < s_nMaxLatePieces;
            nLate += piece.bLate ? 1 : 0;
            ++i;
            const size_t nTake = std::min(nLength, n - i);
            piece.bytes.assign(p + i, p + i + nTake);
            i += nTake;
            step.pieces.push_back(std::move(piece));
        }
        steps.push_back(std::move(step));
    }
    return steps;
}

// The frame of a kind, written out from the frame table: 0x1B, id, 255 - id,
// the opcode, then the payload (three characters for D and S, two for B; a
// payload shorter than that stops at its NUL and the rest stays zero).
Bytes ExpectedFrame(int nKind, BYTE byId, const char* pszPayload)
{
    Bytes frame{0x1B, byId, static_cast<BYTE>(255 - byId)};
    size_t nDigits = 0;
    switch (nKind)
    {
    case 1:
        frame.push_back('D');
        nDigits = 3;
        break;
    case 2:
        frame.push_back('S');
        nDigits = 3;
        break;
    case 3:
        frame.insert(frame.end(), {'d', '0'});
        break;
    case 4:
        frame.insert(frame.end(), {'d', '1'});
        break;
    case 5:
        frame.push_back('B');
        nDigits = 2;
        break;
    case 6:
        frame.push_back('I');
        break;
    default:
        return {};
    }
    const size_t nText = strnlen(pszPayload, nDigits);
    for (size_t k = 0; k < nDigits; ++k)
        frame.push_back(k < nText ? static_cast<BYTE>(pszPayload[k]) : 0);
    return frame;
}

// The model table: seven-character codes, exact and case-sensitive.
DeviceType PanelOfModel(const std::string& strModel)
{
    static const std::pair<const char*, DeviceType> s_models[] = {
        {"KD-7702", DEVICE_96X64}, {"PW4010R", DEVICE_96X64},   {"KD-7703", DEVICE_96X96},
        {"PW4020R", DEVICE_96X96}, {"KD-7705", DEVICE_128X128}, {"PW4030R", DEVICE_128X128},
    };
    for (const auto& [pszCode, type] : s_models)
        if (strModel == pszCode)
            return type;
    return DEVICE_UNKNOWN;
}

// The info text of a chunk: from byte 3 to the first NUL.
std::string InfoText(const std::string& strChunk)
{
    if (strChunk.size() <= 3)
        return {};
    const std::string strText = strChunk.substr(3);
    return strText.substr(0, strText.find('\0'));
}

bool EscAheadOfNul(std::string_view chunk)
{
    const size_t nEsc = chunk.find('\x1B');
    return nEsc != std::string_view::npos && chunk.find('\0') > nEsc;
}

// Whether, somewhere the chunk was sent, full 100-byte chunks read back to
// back just before it include one holding 0x1B ahead of a NUL.
bool EndedByFullChunkBefore(const std::string& strSent, const std::string& strChunk)
{
    const std::string_view sent(strSent);
    for (size_t nAt = sent.find(strChunk); nAt != std::string_view::npos;
         nAt = sent.find(strChunk, nAt + 1))
        for (size_t nStart = nAt; nStart >= 100; nStart -= 100)
            if (EscAheadOfNul(sent.substr(nStart - 100, 100)))
                return true;
    return false;
}

CScopedUserDirs& UserDirs()
{
    // Named events live in a private runtime folder: no other program's stop
    // event can end these waits.
    static CScopedUserDirs s_dirs;
    return s_dirs;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t nSize)
{
    if (nSize < 1 || !UserDirs().IsValid())
        return 0;
    const BYTE byId = pData[0];
    const std::vector<Step> steps = ParseSteps(pData + 1, nSize - 1);
    if (steps.empty())
        return 0;

    CPtyPair pty;
    if (!pty.IsValid())
        return 0;
    CProtocol protocol(nullptr, ProtocolTiming{1000, s_dwSilenceMs});
    protocol.SetDeviceID(byId);
    protocol.OpenPort(pty.SlavePath());
    Check(protocol.GetSerial().IsOpen(), "the line did not open");

    // Everything the module sent, in order; a chunk read must be part of it.
    std::mutex mutex;
    std::string strSent;
    std::vector<Bytes> vecFramesSeen;
    std::thread peer(
        [&]
        {
            for (const Step& step : steps)
            {
                const size_t nFrame = ExpectedFrame(step.nKind, byId, step.szPayload).size();
                Bytes frame = nFrame ? pty.Receive(nFrame, 5s) : Bytes{};
                {
                    std::lock_guard lock(mutex);
                    vecFramesSeen.push_back(std::move(frame));
                }
                for (const Piece& piece : step.pieces)
                {
                    if (piece.bLate)
                        std::this_thread::sleep_for(s_lateBy);
                    {
                        std::lock_guard lock(mutex);
                        strSent.append(piece.bytes.begin(), piece.bytes.end());
                    }
                    pty.Send(piece.bytes);
                }
            }
        });

    std::string strLastChunk; // the reply buffer's contents: the last wait's last chunk
    for (const Step& step : steps)
    {
        const TransactResult result = protocol.SendCommand(step.nKind, step.szPayload);
        const int nResult = result.nResult;
        Check(nResult == 0 || nResult == 1460 || nResult == 5, "result code");
        if (nResult != 0)
            continue;
        Check(result.bAwaited == (byId != 255),
              "a reply awaited for device 255, or none for another");
        Check(result.dwWritten == ExpectedFrame(step.nKind, byId, step.szPayload).size(),
              "bytes written");
        Check(!protocol.IsTimedOut(), "time-out left set after SendCommand");

        if (result.bAwaited)
        {
            const std::string& strChunk = result.strReply;
            Check(strChunk.size() <= 100, "chunk longer than 100 bytes");
            Check(protocol.GetReplyLength() == strChunk.size(), "reply length");
            Check(std::memcmp(protocol.GetReply(), strChunk.data(), strChunk.size()) == 0 &&
                      protocol.GetReply()[strChunk.size()] == '\0',
                  "reply buffer is not the chunk");
            std::lock_guard lock(mutex);
            Check(strSent.find(strChunk) != std::string::npos,
                  "chunk holds bytes the module never sent");
            // The reads go on while they fill whole chunks, so the chunk that
            // ended the wait is this one or a full one read just before it.
            if (result.bReplied && !EscAheadOfNul(strChunk))
                Check(EndedByFullChunkBefore(strSent, strChunk),
                      "wait ended without 0x1B ahead of a NUL");
            strLastChunk = strChunk;
        }

        std::string strModel;
        std::string strFirmware;
        if (!result.bAwaited || result.bReplied)
        {
            const std::string strText = InfoText(strLastChunk);
            strModel = strText.substr(0, 7);
            strFirmware = strText.size() > 5 ? strText.substr(strText.size() - 5) : strText;
        }
        if (step.nKind == FRAME_INFO)
        {
            Check(protocol.GetModel().size() <= 7 && protocol.GetFirmware().size() <= 5,
                  "model or firmware too long");
            Check(protocol.GetModel() == strModel, "model");
            Check(protocol.GetFirmware() == strFirmware, "firmware");
            Check(protocol.DeviceTypeOfModel() == PanelOfModel(strModel), "panel type");
        }
    }
    peer.join();

    for (size_t k = 0; k < steps.size() && k < vecFramesSeen.size(); ++k)
        Check(vecFramesSeen[k] == ExpectedFrame(steps[k].nKind, byId, steps[k].szPayload),
              "the frame on the wire");
    protocol.ClosePort();
    return 0;
}
