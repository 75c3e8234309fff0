#include "SimModule.h"

#include "SimImage.h"
#include "platform/atomicfile.h"
#include "platform/trace.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <deque>
#include <fcntl.h>
#include <filesystem>
#include <poll.h>
#include <sstream>
#include <stdlib.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

namespace
{
using Clock = std::chrono::steady_clock;
using TimePoint = Clock::time_point;
using namespace std::chrono_literals;

constexpr std::uint8_t ESC = 0x1B;
constexpr double LINE_BYTES_PER_S = 11520.0; // 115200 baud, 8N1: 10 bits a byte
constexpr std::size_t PACED_CHUNK = 128;     // bytes taken off the line at a time when paced
constexpr std::size_t LOG_KEEP = 2000;       // log lines kept in the in-process state
constexpr std::size_t PIECES_KEEP = 4096;    // line pieces kept in the in-process state
const std::uint8_t GARBAGE[] = {0xA5, 0x5A, 0xC3, 0x3C};
constexpr std::size_t FILLER_BYTES = 100;

// The frame length an opcode fixes; 0 for an unknown opcode.
std::size_t FrameLength(std::uint8_t byOpcode)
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

// Reads n ASCII decimal digits; nothing when any byte is not a digit.
std::optional<int> Digits(const std::uint8_t* p, std::size_t n)
{
    int nValue = 0;
    for (std::size_t i = 0; i < n; ++i)
    {
        if (p[i] < '0' || p[i] > '9')
            return std::nullopt;
        nValue = nValue * 10 + (p[i] - '0');
    }
    return nValue;
}

// Printable ASCII as it is, other bytes as <hh>.
std::string Printable(const std::uint8_t* p, std::size_t n)
{
    std::string str;
    for (std::size_t i = 0; i < n; ++i)
    {
        if (p[i] >= 0x20 && p[i] < 0x7F)
            str += static_cast<char>(p[i]);
        else
        {
            char sz[8];
            std::snprintf(sz, sizeof sz, "<%02x>", p[i]);
            str += sz;
        }
    }
    return str;
}

std::string JsonString(const std::string& str)
{
    std::string out = "\"";
    for (unsigned char ch : str)
    {
        if (ch == '"' || ch == '\\')
        {
            out += '\\';
            out += static_cast<char>(ch);
        }
        else if (ch < 0x20 || ch >= 0x7F)
        {
            char sz[8];
            std::snprintf(sz, sizeof sz, "\\u%04x", ch);
            out += sz;
        }
        else
            out += static_cast<char>(ch);
    }
    return out + "\"";
}

std::string WallClockNow()
{
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    tm parts{};
    gmtime_r(&ts.tv_sec, &parts);
    char sz[80];
    std::snprintf(sz, sizeof sz, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", parts.tm_year + 1900,
                  parts.tm_mon + 1, parts.tm_mday, parts.tm_hour, parts.tm_min, parts.tm_sec,
                  static_cast<int>(ts.tv_nsec / 1000000));
    return sz;
}

// "1 s", "0.25 s": a window as the log names it.
std::string SecondsText(std::chrono::milliseconds ms)
{
    char sz[32];
    std::snprintf(sz, sizeof sz, "%g s", static_cast<double>(ms.count()) / 1000.0);
    return sz;
}

int BytesWaiting(int fd)
{
    int n = 0;
    if (fd < 0 || ioctl(fd, FIONREAD, &n) != 0)
        return 0;
    return n;
}
} // namespace

bool SimFaults::Parse(const std::string& strSpec)
{
    const auto nEq = strSpec.find('=');
    const std::string strName = strSpec.substr(0, nEq);
    const std::string strValue = nEq == std::string::npos ? "" : strSpec.substr(nEq + 1);
    auto number = [&](int& nOut)
    {
        if (strValue.empty() || strValue.size() > 7 ||
            !std::all_of(strValue.begin(), strValue.end(),
                         [](char c) { return c >= '0' && c <= '9'; }))
            return false;
        nOut = std::stoi(strValue);
        return true;
    };
    if (strName == "delay")
        return number(nDelayMs);
    if (strName == "hangup")
        return number(nHangupAfter) && nHangupAfter > 0;
    if (strName == "hangup-block")
        return number(nHangupInBlock) && nHangupInBlock > 0;
    if (!strValue.empty())
        return false;
    if (strName == "silent")
        bSilent = true;
    else if (strName == "no-esc")
        bNoEsc = true;
    else if (strName == "split")
        bSplit = true;
    else if (strName == "long")
        bLong = true;
    else if (strName == "garbage")
        bGarbage = true;
    else if (strName == "pace")
        bPace = true;
    else
        return false;
    return true;
}

void CSimModule::PanelSize(const std::string& strModel, int& nWidth, int& nHeight)
{
    if (strModel == "KD-7702" || strModel == "PW4010R")
    {
        nWidth = 96;
        nHeight = 64;
    }
    else if (strModel == "KD-7703" || strModel == "PW4020R")
    {
        nWidth = 96;
        nHeight = 96;
    }
    else
    {
        nWidth = 128;
        nHeight = 128;
    }
}

// Everything the module's thread works with; lives on that thread only.
class CSimModule::CEngine
{
public:
    explicit CEngine(CSimModule& module)
        : m_module(module), m_config(module.m_config),
          m_msFrameLimit(std::max(0, m_config.timing.nFrameLimitMs)),
          m_msBlockSilence(std::max(0, m_config.timing.nBlockSilenceMs)),
          m_msSplitGap(std::max(0, m_config.timing.nSplitGapMs)),
          m_msDrainLimit(std::max(0, m_config.timing.nDrainLimitMs))
    {
        PanelSize(m_config.strModel, m_nPanelWidth, m_nPanelHeight);
        m_fdMaster = module.m_fdMaster.Get();
        m_fdSlave = module.m_fdSlave.Get();
        if (!m_config.strOutDir.empty())
        {
            // Never through a link someone planted: the file is ours or not written.
            std::string strWhy;
            const std::string strPath = m_config.strOutDir + "/frames.jsonl";
            m_fdJsonl = OpenAppendFile(strPath, strWhy);
            if (!m_fdJsonl)
                Log("could not open " + strPath + ": " + strWhy);
        }
    }

    void Run()
    {
        WritePanel();
        for (;;)
        {
            {
                std::lock_guard lock(m_module.m_mutex);
                ++m_module.m_state.nWakeups;
                m_faults = m_module.m_faults;
            }
            TimePoint now = Clock::now();
            if (!m_vecPaced.empty() && now >= m_tPacedRelease)
            {
                std::vector<std::uint8_t> vec;
                vec.swap(m_vecPaced);
                const int nWaiting = BytesWaiting(m_fdMaster);
                // Bytes the host keeps waiting are on the line already: the next
                // piece follows this one without a gap, however late it is read.
                m_bLineBusy = nWaiting > 0;
                Feed(vec.data(), vec.size(), static_cast<std::size_t>(nWaiting));
            }
            CheckTimeouts(now);
            FlushReplies(now);
            std::optional<TimePoint> hangupCheck;
            if (!m_bHungUp && m_faults.nHangupAfter > 0 &&
                m_nFrames >= static_cast<std::size_t>(m_faults.nHangupAfter) && m_replies.empty())
            {
                // The last reply reaches the host first: hang up once it has been read.
                if (m_tHangupLimit == TimePoint{})
                    m_tHangupLimit = now + m_msDrainLimit;
                if (now >= m_tLastWrite + m_msSplitGap &&
                    (BytesWaiting(m_fdSlave) == 0 || now >= m_tHangupLimit))
                    HangUp();
                else
                    hangupCheck = std::max(now + 10ms, m_tLastWrite + m_msSplitGap);
            }

            std::optional<TimePoint> next;
            auto consider = [&](TimePoint t)
            {
                if (!next || t < *next)
                    next = t;
            };
            if (hangupCheck)
                consider(*hangupCheck);
            if (!m_vecPaced.empty())
                consider(m_tPacedRelease);
            if (m_nMode == MODE_FRAME)
                consider(m_tFrameStart + m_msFrameLimit);
            if (m_nMode == MODE_BLOCK)
                consider(m_tLastBlockByte + m_msBlockSilence);
            if (!m_replies.empty())
            {
                const Reply& reply = m_replies.front();
                // A second part waits for the host to read the first: look again shortly.
                consider(reply.bAfterDrain && reply.tDue <= now ? now + 10ms : reply.tDue);
            }
            int nTimeout = -1;
            if (next)
            {
                const auto ms = std::chrono::ceil<std::chrono::milliseconds>(*next - Clock::now());
                nTimeout = static_cast<int>(std::clamp<long long>(ms.count(), 0, 60000));
            }

            pollfd fds[2] = {{m_module.m_fdStop.Get(), POLLIN, 0}, {-1, POLLIN, 0}};
            const bool bListen = !m_bHungUp && m_vecPaced.empty() && !m_bMasterResting;
            if (bListen)
                fds[1].fd = m_fdMaster;
            if (m_bMasterResting)
            {
                // Only after an unexpected read error: come back to the master soon.
                nTimeout = nTimeout < 0 ? 50 : std::min(nTimeout, 50);
                m_bMasterResting = false;
            }
            const int nReady = poll(fds, 2, nTimeout);
            if (nReady < 0 && errno != EINTR)
                break;
            if (fds[0].revents & POLLIN)
                break;
            if (bListen && (fds[1].revents & (POLLIN | POLLHUP | POLLERR)))
                ReadMaster();
        }
    }

private:
    enum Mode
    {
        MODE_HUNT,
        MODE_FRAME,
        MODE_BLOCK,
    };

    struct Reply
    {
        TimePoint tDue;
        std::vector<std::uint8_t> vecBytes;
        bool bAfterDrain = false; // second part of a split reply
        bool bLast = true;        // counts as the reply once written
        TimePoint tDrainLimit;
    };

    void ReadMaster()
    {
        {
            std::lock_guard lock(m_module.m_mutex);
            m_faults = m_module.m_faults; // changed faults apply to the bytes read from now on
        }
        std::uint8_t buf[4096];
        const std::size_t nWant = m_faults.bPace ? PACED_CHUNK : sizeof buf;
        const ssize_t n = read(m_fdMaster, buf, nWant);
        if (n <= 0)
        {
            if (n < 0 && (errno == EAGAIN || errno == EINTR))
                return;
            // Not expected while our own slave descriptor is open; never spin on it.
            m_bMasterResting = true;
            return;
        }
        {
            std::lock_guard lock(m_module.m_mutex);
            m_module.m_state.nBytesIn += static_cast<std::size_t>(n);
            m_module.m_cv.notify_all();
        }
        if (m_faults.bPace)
        {
            // A piece read only now was waiting since the previous one left the line,
            // when the host kept bytes waiting: it starts where that one ended.
            const TimePoint tStart =
                m_bLineBusy ? m_tLineFree : std::max(Clock::now(), m_tLineFree);
            const auto duration = std::chrono::duration_cast<Clock::duration>(
                std::chrono::duration<double>(static_cast<double>(n) / LINE_BYTES_PER_S));
            m_tLineFree = tStart + duration;
            m_tPacedRelease = m_tLineFree;
            m_vecPaced.assign(buf, buf + n);
            const SimLinePiece piece{Seconds(tStart), Seconds(m_tLineFree),
                                     static_cast<std::size_t>(n)};
            std::lock_guard lock(m_module.m_mutex);
            auto& vecPieces = m_module.m_state.vecLinePieces;
            if (vecPieces.size() >= PIECES_KEEP)
                vecPieces.erase(vecPieces.begin(), vecPieces.begin() + PIECES_KEEP / 2);
            vecPieces.push_back(piece);
            return;
        }
        m_bLineBusy = false;
        Feed(buf, static_cast<std::size_t>(n), BytesWaiting(m_fdMaster));
    }

    // Runs the bytes through the frame reader; nAfter: bytes known to follow them.
    void Feed(const std::uint8_t* p, std::size_t n, std::size_t nAfter)
    {
        const TimePoint now = Clock::now();
        std::size_t i = 0;
        while (i < n && !m_bHungUp)
        {
            if (m_nMode == MODE_BLOCK)
            {
                std::size_t nTake = std::min(n - i, m_nBlockLength - m_nBlockReceived);
                // The line goes away this many bytes into the block: the rest never comes.
                const std::size_t nCut =
                    static_cast<std::size_t>(std::max(0, m_faults.nHangupInBlock));
                const bool bCut =
                    nCut > 0 && nCut < m_nBlockLength && m_nBlockReceived + nTake >= nCut;
                if (bCut)
                    nTake = nCut - m_nBlockReceived;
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
                         m_byBlockId);
                    m_vecBlock.clear();
                    m_nMode = MODE_HUNT;
                    HangUp();
                    return;
                }
                if (m_nBlockReceived == m_nBlockLength)
                    FinishBlock();
                continue;
            }
            if (m_nMode == MODE_HUNT)
            {
                const std::uint8_t* pEsc =
                    static_cast<const std::uint8_t*>(std::memchr(p + i, ESC, n - i));
                const std::size_t nEsc = pEsc ? static_cast<std::size_t>(pEsc - p) : n;
                if (nEsc > i)
                    Drop(nEsc - i, "bytes before 0x1B dropped", -1);
                i = nEsc;
                if (i == n)
                    break;
                m_vecFrame.assign(1, ESC);
                m_tFrameStart = now;
                m_nMode = MODE_FRAME;
                ++i;
                continue;
            }
            m_vecFrame.push_back(p[i++]);
            if (m_vecFrame.size() == 3 &&
                m_vecFrame[2] != static_cast<std::uint8_t>(0xFF - m_vecFrame[1]))
            {
                Resync("bad complement", p + i, n - i, nAfter);
                return;
            }
            if (m_vecFrame.size() == 4 && FrameLength(m_vecFrame[3]) == 0)
            {
                Resync("unknown opcode " + Printable(&m_vecFrame[3], 1), p + i, n - i, nAfter);
                return;
            }
            if (m_vecFrame.size() >= 4 && m_vecFrame.size() == FrameLength(m_vecFrame[3]))
            {
                if (m_vecFrame[3] == 'G' && m_vecFrame[6] != 'S')
                {
                    Resync("image header without 'S'", p + i, n - i, nAfter);
                    return;
                }
                Dispatch((n - i) + nAfter);
            }
        }
    }

    // Drops the collected frame up to the next 0x1B in it (one record), reads on
    // from there, then the rest of the input.
    void Resync(const std::string& strWhy, const std::uint8_t* pTail, std::size_t nTail,
                std::size_t nAfter)
    {
        const auto itNext = std::find(m_vecFrame.begin() + 1, m_vecFrame.end(), ESC);
        const std::vector<std::uint8_t> vecAgain(itNext, m_vecFrame.end());
        const std::size_t nDropped = static_cast<std::size_t>(itNext - m_vecFrame.begin());
        const std::string strWhat = Printable(m_vecFrame.data(), nDropped);
        const int nId = m_vecFrame.size() > 1 ? m_vecFrame[1] : -1;
        m_vecFrame.clear();
        m_nMode = MODE_HUNT;
        Drop(nDropped, strWhy + ", dropped " + strWhat, nId);
        if (!vecAgain.empty())
            Feed(vecAgain.data(), vecAgain.size(), nTail + nAfter);
        if (nTail > 0)
            Feed(pTail, nTail, nAfter);
    }

    void Dispatch(std::size_t nWaitingBehind)
    {
        const std::vector<std::uint8_t> f = std::move(m_vecFrame);
        m_vecFrame.clear();
        m_nMode = MODE_HUNT;
        ++m_nFrames;

        const std::uint8_t byId = f[1];
        const char chOp = static_cast<char>(f[3]);
        const bool bBroadcast = byId == 0xFF;
        const bool bAddressed = byId == m_config.byId || bBroadcast;
        const bool bAnswer = byId == m_config.byId && !bBroadcast;

        SimRecord record;
        record.nKind = SimRecord::KIND_FRAME;
        record.chOpcode = chOp;
        record.nId = byId;
        record.nBytes = f.size();
        record.strPayload = Printable(f.data() + 4, f.size() - 4);
        if (!bAddressed)
            record.strNote = "not addressed";
        else if (bBroadcast)
            record.strNote = "broadcast";

        std::vector<std::uint8_t> vecReply;
        auto ack = [&](bool bDone)
        {
            vecReply = {ESC, byId, static_cast<std::uint8_t>(0xFF - byId), f[3],
                        static_cast<std::uint8_t>(bDone ? 'K' : 'E')};
            if (!bDone)
                Log(std::string("refused ") + chOp + " " + record.strPayload);
        };
        bool bPanelChanged = false;
        std::optional<int> storedSlot;

        if (chOp == 'G')
        {
            const std::size_t nLength = static_cast<std::size_t>(f[4]) << 8 | f[5];
            record.strPayload = "length " + std::to_string(nLength);
            m_nMode = MODE_BLOCK;
            m_nBlockLength = nLength;
            m_nBlockReceived = 0;
            m_vecBlock.clear();
            if (bAddressed)
                m_vecBlock.reserve(nLength);
            m_bBlockAddressed = bAddressed;
            m_bBlockAnswer = bAnswer;
            m_byBlockId = byId;
            m_tLastBlockByte = Clock::now();
            if (bAnswer)
            {
                if (nWaitingBehind > 0 && nLength > 0)
                    record.strNote = "block follows in the same write; answered when complete";
                else
                    vecReply = {ESC, byId, static_cast<std::uint8_t>(0xFF - byId), 'G', 'H'};
            }
        }
        else if (bAddressed)
        {
            std::unique_lock lock(m_module.m_mutex);
            SimState& state = m_module.m_state;
            switch (chOp)
            {
            case 'I':
                if (bAnswer)
                {
                    vecReply = {ESC, byId, static_cast<std::uint8_t>(0xFF - byId)};
                    const std::string strText = m_config.strModel + " " + m_config.strFirmware;
                    vecReply.insert(vecReply.end(), strText.begin(), strText.end());
                }
                break;
            case 'D':
            {
                const auto slot = Digits(f.data() + 4, 3);
                if (slot)
                {
                    state.nShownSlot = *slot;
                    bPanelChanged = true;
                }
                lock.unlock();
                ack(slot.has_value());
                break;
            }
            case 'S':
            {
                const auto slot = Digits(f.data() + 4, 3);
                const bool bOk = slot && state.lastBlock.has_value();
                if (bOk)
                {
                    state.mapSlots[*slot] = *state.lastBlock;
                    storedSlot = *slot;
                    bPanelChanged = *slot == state.nShownSlot;
                }
                lock.unlock();
                if (slot && !bOk)
                    Log("store refused: no complete data block yet");
                ack(bOk);
                break;
            }
            case 'B':
            {
                const auto level = Digits(f.data() + 4, 2);
                const bool bOk = level && *level <= 15;
                if (bOk)
                {
                    state.nBrightness = *level;
                    bPanelChanged = true;
                }
                lock.unlock();
                ack(bOk);
                break;
            }
            case 'd':
            {
                const bool bOk = f[4] == '0' || f[4] == '1';
                if (bOk)
                {
                    state.bPanelOn = f[4] == '1';
                    bPanelChanged = true;
                }
                lock.unlock();
                ack(bOk);
                break;
            }
            default:
                break;
            }
        }
        if (!bAnswer)
            vecReply.clear();
        record.bAnswered = !vecReply.empty() && !m_faults.bSilent;
        if (!vecReply.empty())
            QueueReply(std::move(vecReply));
        if (storedSlot)
            WriteSlot(*storedSlot);
        if (bPanelChanged)
        {
            {
                std::lock_guard lock(m_module.m_mutex);
                ++m_module.m_state.nPanelVersion;
            }
            WritePanel();
        }
        if (m_config.bLogFrames)
            Log(Describe(record));
        AddRecord(std::move(record), [](SimState& s) { ++s.nFrames; });

        if (m_nMode == MODE_BLOCK && m_nBlockLength == 0)
            FinishBlock();
    }

    void FinishBlock()
    {
        m_nMode = MODE_HUNT;
        SimRecord record;
        record.nKind = SimRecord::KIND_BLOCK;
        record.chOpcode = 0;
        record.nId = m_byBlockId;
        record.nBytes = m_nBlockLength;
        record.strPayload = std::to_string(m_nBlockLength) + " bytes";
        if (!m_bBlockAddressed)
            record.strNote = "not addressed";
        else if (m_byBlockId == 0xFF)
            record.strNote = "broadcast";
        const std::size_t nPanelBytes =
            static_cast<std::size_t>(m_nPanelWidth) * static_cast<std::size_t>(m_nPanelHeight) * 2;
        if (m_bBlockAddressed && m_nBlockLength != nPanelBytes)
        {
            record.strNote += std::string(record.strNote.empty() ? "" : "; ") + "size mismatch";
            Log("size mismatch: data block of " + std::to_string(m_nBlockLength) + " bytes, the " +
                std::to_string(m_nPanelWidth) + "x" + std::to_string(m_nPanelHeight) +
                " panel takes " + std::to_string(nPanelBytes) + "; kept as received");
        }
        if (m_bBlockAnswer)
        {
            QueueReply({ESC, m_byBlockId, static_cast<std::uint8_t>(0xFF - m_byBlockId), 'G', 'K'});
            record.bAnswered = !m_faults.bSilent;
        }
        if (m_config.bLogFrames)
            Log(Describe(record));
        std::vector<std::uint8_t> vecBlock;
        vecBlock.swap(m_vecBlock);
        const bool bKeep = m_bBlockAddressed;
        AddRecord(std::move(record),
                  [&](SimState& s)
                  {
                      ++s.nBlocks;
                      if (bKeep)
                          s.lastBlock = std::move(vecBlock);
                  });
    }

    void CheckTimeouts(TimePoint now)
    {
        if (m_nMode == MODE_FRAME && now - m_tFrameStart >= m_msFrameLimit)
        {
            // Its bytes after the 0x1B may hold the start of a newer frame.
            Resync("command frame not complete within " + SecondsText(m_msFrameLimit), nullptr, 0,
                   0);
        }
        if (m_nMode == MODE_BLOCK && now - m_tLastBlockByte >= m_msBlockSilence)
        {
            Drop(m_nBlockReceived,
                 "data block silent for " + SecondsText(m_msBlockSilence) + ": " +
                     std::to_string(m_nBlockReceived) + " of " + std::to_string(m_nBlockLength) +
                     " bytes dropped",
                 m_byBlockId);
            m_vecBlock.clear();
            m_nMode = MODE_HUNT;
        }
    }

    void QueueReply(std::vector<std::uint8_t> vecReply)
    {
        if (m_faults.bSilent)
            return;
        if (m_faults.bNoEsc)
            std::replace(vecReply.begin(), vecReply.end(), ESC, static_cast<std::uint8_t>('?'));
        if (m_faults.bGarbage)
            vecReply.insert(vecReply.begin(), std::begin(GARBAGE), std::end(GARBAGE));
        if (m_faults.bLong)
            vecReply.insert(vecReply.begin(), FILLER_BYTES, static_cast<std::uint8_t>('#'));
        // Replies go out in order: a reply is never due before the one ahead of it.
        TimePoint tDue = Clock::now() + std::chrono::milliseconds(std::max(0, m_faults.nDelayMs));
        if (!m_replies.empty())
            tDue = std::max(tDue, m_replies.back().tDue);
        if (m_faults.bSplit && vecReply.size() > 1)
        {
            const std::size_t nHalf = vecReply.size() / 2;
            Reply first{tDue, {vecReply.begin(), vecReply.begin() + nHalf}, false, false, {}};
            Reply second{
                tDue + m_msSplitGap, {vecReply.begin() + nHalf, vecReply.end()}, true, true, {}};
            m_replies.push_back(std::move(first));
            m_replies.push_back(std::move(second));
            return;
        }
        m_replies.push_back(Reply{tDue, std::move(vecReply), false, true, {}});
    }

    void FlushReplies(TimePoint now)
    {
        while (!m_replies.empty() && !m_bHungUp)
        {
            Reply& reply = m_replies.front();
            if (reply.tDue > now)
                return;
            if (reply.bAfterDrain)
            {
                if (reply.tDrainLimit == TimePoint{})
                    reply.tDrainLimit = now + m_msDrainLimit;
                if (BytesWaiting(m_fdSlave) > 0 && now < reply.tDrainLimit)
                    return;
            }
            WriteAll(reply.vecBytes);
            m_tLastWrite = Clock::now();
            const bool bLast = reply.bLast;
            m_replies.pop_front();
            if (bLast)
            {
                std::lock_guard lock(m_module.m_mutex);
                ++m_module.m_state.nReplies;
                m_module.m_cv.notify_all();
            }
        }
    }

    void WriteAll(const std::vector<std::uint8_t>& vecBytes)
    {
        std::size_t nDone = 0;
        while (nDone < vecBytes.size())
        {
            const ssize_t n = write(m_fdMaster, vecBytes.data() + nDone, vecBytes.size() - nDone);
            if (n > 0)
            {
                nDone += static_cast<std::size_t>(n);
                continue;
            }
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0 && errno == EAGAIN)
            {
                // Nobody reads the slave side: give it a moment, then drop the rest.
                pollfd pfd{m_fdMaster, POLLOUT, 0};
                if (poll(&pfd, 1, 200) > 0)
                    continue;
            }
            Log("reply dropped: " + std::to_string(vecBytes.size() - nDone) +
                " bytes could not be written");
            return;
        }
    }

    void HangUp()
    {
        m_module.m_fdMaster.Reset();
        m_module.m_fdSlave.Reset();
        m_fdMaster = -1;
        m_fdSlave = -1;
        m_bHungUp = true;
        m_vecPaced.clear();
        m_bLineBusy = false;
        m_replies.clear(); // nothing can be written any more
        Log("hang-up: master closed after " + std::to_string(m_nFrames) + " frames");
        std::lock_guard lock(m_module.m_mutex);
        m_module.m_state.bHungUp = true;
        m_module.m_cv.notify_all();
    }

    void Drop(std::size_t nBytes, const std::string& strWhy, int nId)
    {
        SimRecord record;
        record.nKind = SimRecord::KIND_DROPPED;
        record.nId = nId;
        record.nBytes = nBytes;
        record.strNote = strWhy;
        Log(strWhy);
        AddRecord(std::move(record), [](SimState& s) { ++s.nDropped; });
    }

    template <typename Fn> void AddRecord(SimRecord record, Fn&& update)
    {
        record.dTime = Seconds(Clock::now());
        WriteJson(record);
        std::lock_guard lock(m_module.m_mutex);
        update(m_module.m_state);
        m_module.m_state.vecRecords.push_back(std::move(record));
        m_module.m_cv.notify_all();
    }

    void Log(const std::string& strLine)
    {
        if (m_config.fnLog)
            m_config.fnLog(strLine);
        else
            Trace("lumivo-sim: %s\n", strLine.c_str());
        std::lock_guard lock(m_module.m_mutex);
        auto& vecLog = m_module.m_state.vecLog;
        if (vecLog.size() >= LOG_KEEP)
            vecLog.erase(vecLog.begin(), vecLog.begin() + LOG_KEEP / 2);
        vecLog.push_back(strLine);
        m_module.m_cv.notify_all();
    }

    // Seconds since the module started.
    double Seconds(TimePoint t) const
    {
        return std::chrono::duration<double>(t - m_tStart).count();
    }

    static std::string Describe(const SimRecord& record)
    {
        std::string str;
        if (record.nKind == SimRecord::KIND_BLOCK)
            str = "data block";
        else
            str = std::string("frame ") + record.chOpcode;
        str += " id " + std::to_string(record.nId);
        if (!record.strPayload.empty())
            str += " " + record.strPayload;
        str += record.bAnswered ? ", answered" : ", not answered";
        if (!record.strNote.empty())
            str += " (" + record.strNote + ")";
        return str;
    }

    void WriteJson(const SimRecord& record)
    {
        if (!m_fdJsonl)
            return;
        static const char* const s_kinds[] = {"frame", "block", "dropped"};
        char szTime[32];
        std::snprintf(szTime, sizeof szTime, "%.3f", record.dTime);
        std::ostringstream line;
        line << "{\"time\":" << JsonString(WallClockNow()) << ",\"t\":" << szTime << ",\"kind\":\""
             << s_kinds[record.nKind] << "\",\"opcode\":"
             << (record.chOpcode ? JsonString(std::string(1, record.chOpcode)) : "null")
             << ",\"id\":" << record.nId << ",\"payload\":" << JsonString(record.strPayload)
             << ",\"bytes\":" << record.nBytes
             << ",\"answered\":" << (record.bAnswered ? "true" : "false")
             << ",\"note\":" << JsonString(record.strNote) << "}\n";
        // One write a line: a reader never sees half of one.
        const std::string strLine = line.str();
        if (::write(m_fdJsonl.Get(), strLine.data(), strLine.size()) !=
            static_cast<ssize_t>(strLine.size()))
            Log("could not write frames.jsonl");
    }

    void WritePanel()
    {
        if (m_config.strOutDir.empty())
            return;
        int nWidth = 0;
        int nHeight = 0;
        const auto vecRgb = m_module.PanelRgb(nWidth, nHeight);
        if (!WriteRgbPng(m_config.strOutDir + "/panel.png", vecRgb, nWidth, nHeight))
            NoteImageFailure("panel.png");
    }

    void WriteSlot(int nSlot)
    {
        if (m_config.strOutDir.empty())
            return;
        std::vector<std::uint8_t> vecBlock;
        {
            std::lock_guard lock(m_module.m_mutex);
            vecBlock = m_module.m_state.mapSlots[nSlot];
        }
        char szName[32];
        std::snprintf(szName, sizeof szName, "/slot-%03d", nSlot);
        const std::string strBase = m_config.strOutDir + szName;
        {
            // Replaces whatever has the name (a planted link included), never writes through it.
            CAtomicFile bin;
            if (!bin.Create(strBase + ".bin") || !bin.Write(vecBlock.data(), vecBlock.size()) ||
                !bin.Commit())
                Log("could not write " + strBase + ".bin: " + bin.ErrorText());
        }
        int nWidth = 0;
        int nHeight = 0;
        PictureSizeForBlock(vecBlock.size(), m_nPanelWidth, nWidth, nHeight);
        if (!WriteRgbPng(strBase + ".png", DecodeRgb565(vecBlock, nWidth, nHeight), nWidth,
                         nHeight))
            NoteImageFailure(strBase + ".png");
    }

    void NoteImageFailure(const std::string& strName)
    {
        if (m_bImageFailureLogged)
            return;
        m_bImageFailureLogged = true;
        Log("could not write " + strName + " (further picture failures are not logged)");
    }

    CSimModule& m_module;
    const SimConfig& m_config;
    const std::chrono::milliseconds m_msFrameLimit;
    const std::chrono::milliseconds m_msBlockSilence;
    const std::chrono::milliseconds m_msSplitGap;
    const std::chrono::milliseconds m_msDrainLimit;
    SimFaults m_faults;
    int m_nPanelWidth = 128;
    int m_nPanelHeight = 128;
    int m_fdMaster = -1;
    int m_fdSlave = -1;
    bool m_bHungUp = false;
    bool m_bMasterResting = false;
    bool m_bImageFailureLogged = false;
    TimePoint m_tStart = Clock::now();
    TimePoint m_tLastWrite;
    TimePoint m_tHangupLimit;
    std::size_t m_nFrames = 0;

    Mode m_nMode = MODE_HUNT;
    std::vector<std::uint8_t> m_vecFrame;
    TimePoint m_tFrameStart;
    std::size_t m_nBlockLength = 0;
    std::size_t m_nBlockReceived = 0;
    std::vector<std::uint8_t> m_vecBlock;
    bool m_bBlockAddressed = false;
    bool m_bBlockAnswer = false;
    std::uint8_t m_byBlockId = 0;
    TimePoint m_tLastBlockByte;

    std::vector<std::uint8_t> m_vecPaced; // read off the master, still "on the line"
    TimePoint m_tPacedRelease;
    TimePoint m_tLineFree;    // when the last piece read has left the line
    bool m_bLineBusy = false; // more bytes were waiting when the last piece was released

    std::deque<Reply> m_replies;
    CUniqueFd m_fdJsonl; // frames.jsonl, appended a line at a time
};

CSimModule::~CSimModule()
{
    Stop();
}

bool CSimModule::Start(const SimConfig& config)
{
    Stop();
    if (config.strModel.size() != 7 || config.strFirmware.size() != 5)
        return false;
    if (!config.strOutDir.empty())
    {
        std::error_code ec;
        std::filesystem::create_directories(config.strOutDir, ec);
        if (!std::filesystem::is_directory(config.strOutDir, ec))
            return false;
    }

    CUniqueFd fdMaster(open("/dev/ptmx", O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK));
    if (!fdMaster || grantpt(fdMaster.Get()) != 0 || unlockpt(fdMaster.Get()) != 0)
        return false;
    char szPath[128];
    if (ptsname_r(fdMaster.Get(), szPath, sizeof szPath) != 0)
        return false;
    // Opened before any host: a host that sets exclusive mode must not lock us out,
    // and with a slave descriptor of our own the master never sees a hang-up.
    CUniqueFd fdSlave(open(szPath, O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK));
    if (!fdSlave)
        return false;
    termios tio{};
    if (tcgetattr(fdSlave.Get(), &tio) != 0)
        return false;
    cfmakeraw(&tio);
    cfsetispeed(&tio, B115200);
    cfsetospeed(&tio, B115200);
    tio.c_cflag |= CLOCAL | CREAD;
    if (tcsetattr(fdSlave.Get(), TCSANOW, &tio) != 0)
        return false;
    CUniqueFd fdStop(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (!fdStop)
        return false;

    m_config = config;
    m_strSlavePath = szPath;
    m_fdMaster = std::move(fdMaster);
    m_fdSlave = std::move(fdSlave);
    m_fdStop = std::move(fdStop);
    {
        std::lock_guard lock(m_mutex);
        m_state = SimState{};
        m_faults = config.faults;
    }
    m_thread = std::thread([this] { Run(); });
    return true;
}

void CSimModule::Run()
{
    CEngine engine(*this);
    engine.Run();
}

void CSimModule::Stop()
{
    if (m_thread.joinable())
    {
        const std::uint64_t nOne = 1;
        if (write(m_fdStop.Get(), &nOne, sizeof nOne) < 0)
        {
            // An eventfd write fails only on overflow, which cannot happen here.
        }
        m_thread.join();
    }
    m_fdMaster.Reset();
    m_fdSlave.Reset();
    m_fdStop.Reset();
}

std::vector<std::uint8_t> CSimModule::PanelRgb(int& nWidth, int& nHeight) const
{
    PanelSize(m_config.strModel, nWidth, nHeight);
    std::vector<std::uint8_t> vecShown;
    int nBrightness = 0;
    {
        std::lock_guard lock(m_mutex);
        const auto it = m_state.mapSlots.find(m_state.nShownSlot);
        if (m_state.bPanelOn && it != m_state.mapSlots.end())
            vecShown = it->second;
        nBrightness = m_state.nBrightness;
    }
    // Brightness 15 is full light, 0 the dimmest (1/16); off is black.
    return DecodeRgb565(vecShown, nWidth, nHeight, nBrightness + 1, 16);
}

SimState CSimModule::State() const
{
    std::lock_guard lock(m_mutex);
    return m_state;
}

SimState CSimModule::Summary() const
{
    std::lock_guard lock(m_mutex);
    SimState summary;
    summary.nBrightness = m_state.nBrightness;
    summary.bPanelOn = m_state.bPanelOn;
    summary.nShownSlot = m_state.nShownSlot;
    summary.nFrames = m_state.nFrames;
    summary.nBlocks = m_state.nBlocks;
    summary.nDropped = m_state.nDropped;
    summary.nReplies = m_state.nReplies;
    summary.nBytesIn = m_state.nBytesIn;
    summary.nWakeups = m_state.nWakeups;
    summary.bHungUp = m_state.bHungUp;
    summary.nPanelVersion = m_state.nPanelVersion;
    return summary;
}

int CSimModule::Brightness() const
{
    std::lock_guard lock(m_mutex);
    return m_state.nBrightness;
}

bool CSimModule::PanelOn() const
{
    std::lock_guard lock(m_mutex);
    return m_state.bPanelOn;
}

int CSimModule::ShownSlot() const
{
    std::lock_guard lock(m_mutex);
    return m_state.nShownSlot;
}

std::optional<std::vector<std::uint8_t>> CSimModule::Slot(int nSlot) const
{
    std::lock_guard lock(m_mutex);
    const auto it = m_state.mapSlots.find(nSlot);
    if (it == m_state.mapSlots.end())
        return std::nullopt;
    return it->second;
}

std::size_t CSimModule::FrameCount() const
{
    std::lock_guard lock(m_mutex);
    return m_state.nFrames;
}

bool CSimModule::WaitFor(const std::function<bool(const SimState&)>& pred,
                         std::chrono::milliseconds timeout) const
{
    std::unique_lock lock(m_mutex);
    return m_cv.wait_for(lock, timeout, [&] { return pred(m_state); });
}

void CSimModule::SetFaults(const SimFaults& faults)
{
    std::lock_guard lock(m_mutex);
    m_faults = faults;
}
