/*
 * Simulates the module on a pseudo-terminal. Start opens the master and a slave of its own, sets
 * the line raw at 115200, and starts a thread whose engine polls the master and a stop eventfd.
 * Bytes read pass through the frame reader, and its events go to SimDispatch or SimFinishBlock
 * under m_mutex. CarryOut then does what the step asks: log lines, queued replies, slot and panel
 * files, and the record. Faults are copied from m_faults at each wakeup and before each read, so
 * SetFaults applies to bytes read afterwards. Other threads see m_state only under the mutex, and
 * WaitFor wakes on m_cv, which record, log, reply and hang-up changes notify. Stop signals the
 * eventfd, joins the thread, then closes the descriptors.
 */
#include "SimModule.h"

#include "SimBehaviour.h"
#include "SimFrameReader.h"
#include "SimImage.h"
#include "platform/atomicfile.h"
#include "platform/trace.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <deque>
#include <fcntl.h>
#include <filesystem>
#include <poll.h>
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

// 115200 baud over 10 bits a byte is 11520 bytes a second, so a 128-byte paced chunk spends about
// 11.1 ms on the line.
constexpr double LINE_BYTES_PER_S = 11520.0; // 115200 baud, 8N1: 10 bits a byte
constexpr std::size_t PACED_CHUNK = 128;     // bytes taken off the line at a time when paced
// When a list reaches its limit, its older half is erased before the new entry is added: at 2000
// log lines, 1000 are kept plus the new one.
constexpr std::size_t LOG_KEEP = 2000;       // log lines kept in the in-process state
constexpr std::size_t PIECES_KEEP = 4096;    // line pieces kept in the in-process state
const std::uint8_t GARBAGE[] = {0xA5, 0x5A, 0xC3, 0x3C};
constexpr std::size_t FILLER_BYTES = 100;

// FIONREAD counts unread bytes. On the master these are bytes the host sent that are not yet read;
// on the slave, reply bytes the host has not yet read. A closed descriptor or a failed call counts
// as none.
int BytesWaiting(int fd)
{
    int n = 0;
    if (fd < 0 || ioctl(fd, FIONREAD, &n) != 0)
        return 0;
    return n;
}
} // namespace

// Everything the module's thread works with; lives on that thread only.
class CSimModule::CEngine
{
public:
    // All windows are raised to at least zero. The reader takes every id the module answers, so
    // blocks for the other modules on the line are kept too.
    explicit CEngine(CSimModule& module)
        : m_module(module), m_config(module.m_config),
          m_msFrameLimit(std::max(0, m_config.timing.nFrameLimitMs)),
          m_msBlockSilence(std::max(0, m_config.timing.nBlockSilenceMs)),
          m_msSplitGap(std::max(0, m_config.timing.nSplitGapMs)),
          m_msDrainLimit(std::max(0, m_config.timing.nDrainLimitMs)),
          m_reader(SimOwnIds(m_config), m_msFrameLimit, m_msBlockSilence)
    {
        PanelSize(m_config.strModel, m_nPanelWidth, m_nPanelHeight);
        // Only the numbers are copied; the module's descriptor objects keep ownership, and HangUp
        // resets both.
        m_fdMaster = module.m_fdMaster.Get();
        m_fdSlave = module.m_fdSlave.Get();
        if (!m_config.strOutDir.empty())
        {
            std::string strWhy;
            // A recorder that cannot open is logged, and the module runs on without frames.jsonl.
            if (!m_recorder.Open(m_config.strOutDir, strWhy))
                Log("could not open " + m_config.strOutDir + "/frames.jsonl: " + strWhy);
        }
    }

    void Run()
    {
        // The panel picture is written once before any byte, so the output directory shows the
        // starting panel.
        WritePanel();
        for (;;)
        {
            {
                std::lock_guard lock(m_module.m_mutex);
                ++m_module.m_state.nWakeups;
                m_faults = m_module.m_faults;
            }
            TimePoint now = Clock::now();
            // Paced bytes are held until their modelled time on the line has passed and are fed
            // only then.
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
            // The hang-up fault fires once enough frames were read and every queued reply has gone
            // out. It then waits for the split gap since the last write and for the host to read
            // every reply byte, or for the drain limit. The drain limit is set once, at the first
            // check.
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
                // The poll wakes at the earliest of the hang-up check, the paced release, the
                // reader's window and the first reply.
                if (!next || t < *next)
                    next = t;
            };
            if (hangupCheck)
                consider(*hangupCheck);
            if (!m_vecPaced.empty())
                consider(m_tPacedRelease);
            if (const auto deadline = m_reader.Deadline())
                consider(*deadline);
            if (!m_replies.empty())
            {
                const Reply& reply = m_replies.front();
                // A second part waits for the host to read the first: look again shortly.
                consider(reply.bAfterDrain && reply.tDue <= now ? now + 10ms : reply.tDue);
            }
            int nTimeout = -1;
            if (next)
            {
                // Rounding up avoids waking just before the time. The wait is clamped to 0..60000
                // ms, and with no time at all -1 waits only for input or the stop signal.
                const auto ms = std::chrono::ceil<std::chrono::milliseconds>(*next - Clock::now());
                nTimeout = static_cast<int>(std::clamp<long long>(ms.count(), 0, 60000));
            }

            // poll ignores the second entry while its descriptor is -1.
            pollfd fds[2] = {{m_module.m_fdStop.Get(), POLLIN, 0}, {-1, POLLIN, 0}};
            // The master is not polled after a hang-up, while a paced chunk is still on the line
            // (so one chunk is in flight at a time), or for one round after a read error.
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
            // A poll error other than EINTR ends the thread, and so does the stop signal, which is
            // checked before any read.
            if (nReady < 0 && errno != EINTR)
                break;
            if (fds[0].revents & POLLIN)
                break;
            // POLLHUP and POLLERR also lead to a read, whose failure then sets the resting flag
            // instead of spinning.
            if (bListen && (fds[1].revents & (POLLIN | POLLHUP | POLLERR)))
                ReadMaster();
        }
    }

private:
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
        // Paced reads take at most 128 bytes, so each piece gets its own time on the line.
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
            // At 4096 pieces the oldest 2048 are erased.
            if (vecPieces.size() >= PIECES_KEEP)
                vecPieces.erase(vecPieces.begin(), vecPieces.begin() + PIECES_KEEP / 2);
            vecPieces.push_back(piece);
            return;
        }
        // Unpaced bytes are fed at once, with the host's unread bytes as those known to follow.
        m_bLineBusy = false;
        Feed(buf, static_cast<std::size_t>(n), BytesWaiting(m_fdMaster));
    }

    // Runs the bytes through the frame reader; nAfter: bytes known to follow them.
    void Feed(const std::uint8_t* p, std::size_t n, std::size_t nAfter)
    {
        // The line goes away this many bytes into a data block.
        m_reader.SetBlockCut(static_cast<std::size_t>(std::max(0, m_faults.nHangupInBlock)));
        // The cut is set again on every feed, so a changed hang-up-in-block fault applies from
        // these bytes on; a negative value becomes 0, no cut.
        Handle(m_reader.Feed(p, n, nAfter, Clock::now()));
    }

    void CheckTimeouts(TimePoint now) { Handle(m_reader.CheckTimeouts(now)); }

    void Handle(std::vector<SimReadEvent> vecEvents)
    {
        // Events are handled in the order read; a drop caused by a line cut also hangs up after
        // its record.
        for (SimReadEvent& event : vecEvents)
        {
            if (event.nKind == SimReadEvent::EVENT_FRAME)
                Dispatch(event.vecBytes, event.nBehind);
            else if (event.nKind == SimReadEvent::EVENT_BLOCK)
                FinishBlock(event);
            else
                Drop(event.nBytes, event.strWhy, event.nId);
            if (event.bLineCut)
                HangUp();
        }
    }

    void Dispatch(const std::vector<std::uint8_t>& vecFrame, std::size_t nWaitingBehind)
    {
        // This count, kept off the shared state, drives the hang-up fault; the state's own count
        // rises in CarryOut.
        ++m_nFrames;
        SimStep step;
        {
            std::lock_guard lock(m_module.m_mutex);
            // Only the state change runs under the lock. CarryOut's helpers take the lock
            // themselves, each for its own step.
            step = SimDispatch(m_config, m_module.m_state, vecFrame, nWaitingBehind);
        }
        CarryOut(std::move(step), [](SimState& s) { ++s.nFrames; });
    }

    void FinishBlock(SimReadEvent& block)
    {
        SimStep step;
        {
            std::lock_guard lock(m_module.m_mutex);
            step = SimFinishBlock(m_config, m_module.m_state, block);
        }
        CarryOut(std::move(step), [](SimState& s) { ++s.nBlocks; });
    }

    // What a frame or block did, done on the line and in the files: the log,
    // the reply, the stored slot's files, the panel; then the record and its count.
    template <typename Fn> void CarryOut(SimStep step, Fn&& count)
    {
        for (const std::string& strLine : step.vecLog)
            Log(strLine);
        // A frame counts as answered only when a reply exists and the module is not silent.
        step.record.bAnswered = !step.vecReply.empty() && !m_faults.bSilent;
        if (!step.vecReply.empty())
            QueueReply(std::move(step.vecReply));
        // The reply is only queued here; FlushReplies writes it, so slot files may be written
        // before the reply leaves.
        if (step.storedSlot)
            WriteSlot(*step.storedSlot);
        if (step.bPanelChanged)
        {
            {
                std::lock_guard lock(m_module.m_mutex);
                ++m_module.m_state.nPanelVersion;
            }
            WritePanel();
        }
        if (m_config.bLogFrames)
            Log(CSimRecorder::Describe(step.record));
        // The record and its count come last, after the reply, files and panel.
        AddRecord(std::move(step.record), std::forward<Fn>(count));
    }

    void QueueReply(std::vector<std::uint8_t> vecReply)
    {
        if (m_faults.bSilent)
            return;
        // Every 0x1B in the reply, the one that starts it included, becomes '?'.
        if (m_faults.bNoEsc)
            std::replace(vecReply.begin(), vecReply.end(), SIM_ESC, static_cast<std::uint8_t>('?'));
        // Garbage goes in front first, then the filler in front of that, so with both faults 100
        // '#' bytes lead, then the four garbage bytes, then the reply.
        if (m_faults.bGarbage)
            vecReply.insert(vecReply.begin(), std::begin(GARBAGE), std::end(GARBAGE));
        if (m_faults.bLong)
            vecReply.insert(vecReply.begin(), FILLER_BYTES, static_cast<std::uint8_t>('#'));
        // Replies go out in order: a reply is never due before the one ahead of it.
        TimePoint tDue = Clock::now() + std::chrono::milliseconds(std::max(0, m_faults.nDelayMs));
        if (!m_replies.empty())
            tDue = std::max(tDue, m_replies.back().tDue);
        // A 7-byte reply splits into 3 and 4 bytes. The second part is due a split gap later and
        // also waits for the host to read the first. Only the second counts as the reply, and a
        // one-byte reply is not split.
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
            // Stopping at the first reply not yet due keeps replies in order.
            if (reply.tDue > now)
                return;
            if (reply.bAfterDrain)
            {
                // The drain limit starts when the second part first becomes due. After that it
                // goes out once the slave has nothing unread, or when the limit passes.
                if (reply.tDrainLimit == TimePoint{})
                    reply.tDrainLimit = now + m_msDrainLimit;
                if (BytesWaiting(m_fdSlave) > 0 && now < reply.tDrainLimit)
                    return;
            }
            WriteAll(reply.vecBytes);
            // The hang-up check waits a split gap after this time.
            m_tLastWrite = Clock::now();
            const bool bLast = reply.bLast;
            m_replies.pop_front();
            // Each reply is counted once, when its last part has gone; a reply WriteAll could not
            // finish is still popped and counted.
            if (bLast)
            {
                std::lock_guard lock(m_module.m_mutex);
                ++m_module.m_state.nReplies;
                m_module.m_cv.notify_all();
            }
        }
    }

    // The master is non-blocking: EAGAIN waits up to 200 ms for room, and a timeout or any other
    // failure drops the rest with a log line.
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
        // Both of the module's descriptors are reset and the copies forgotten, so nothing polls or
        // writes them again. Queued replies and paced bytes are discarded with them.
        m_module.m_fdMaster.Reset();
        m_module.m_fdSlave.Reset();
        m_fdMaster = -1;
        m_fdSlave = -1;
        m_bHungUp = true;
        m_vecPaced.clear();
        m_bLineBusy = false;
        m_replies.clear(); // nothing can be written any more
        Log("hang-up: master closed after " + SimFramesText(m_nFrames));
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
        // A dropped run is both logged with its reason and recorded.
        Log(strWhy);
        AddRecord(std::move(record), [](SimState& s) { ++s.nDropped; });
    }

    template <typename Fn> void AddRecord(SimRecord record, Fn&& update)
    {
        // Records are stamped when added. A failed frames.jsonl write is logged, but the record
        // still goes into the state.
        record.dTime = Seconds(Clock::now());
        if (!m_recorder.Write(record))
            Log("could not write frames.jsonl");
        std::lock_guard lock(m_module.m_mutex);
        update(m_module.m_state);
        m_module.m_state.vecRecords.push_back(std::move(record));
        m_module.m_cv.notify_all();
    }

    void Log(const std::string& strLine)
    {
        // Lines go to the configured callback, or else to the trace; either way they are also kept
        // in the state's log.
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
        // Times are seconds since the engine was built.
        return std::chrono::duration<double>(t - m_tStart).count();
    }

    void WritePanel()
    {
        if (m_config.strOutDir.empty())
            return;
        int nWidth = 0;
        int nHeight = 0;
        // PanelRgb takes the lock itself, so it is called without holding it.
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
            // The block is copied under the lock, so the files are written without holding it.
            vecBlock = m_module.m_state.mapSlots[nSlot];
        }
        char szName[32];
        // Slot 7 gives "/slot-007"; the names pad to three digits.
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
        // A block of a panel's exact length is drawn at that size; other lengths at the panel
        // width with rows rounded up.
        PictureSizeForBlock(vecBlock.size(), m_nPanelWidth, nWidth, nHeight);
        if (!WriteRgbPng(strBase + ".png", DecodeRgb565(vecBlock, nWidth, nHeight), nWidth,
                         nHeight))
            NoteImageFailure(strBase + ".png");
    }

    void NoteImageFailure(const std::string& strName)
    {
        // Only the first picture failure is logged; without image support every write fails, and
        // this keeps the log to one line.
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
    // Copies of the module's descriptor numbers, -1 after a hang-up.
    int m_fdMaster = -1;
    int m_fdSlave = -1;
    bool m_bHungUp = false;
    bool m_bMasterResting = false;
    bool m_bImageFailureLogged = false;
    TimePoint m_tStart = Clock::now();
    TimePoint m_tLastWrite;
    // Zero until the hang-up check first finds the replies gone; then the latest moment to wait
    // for the host to read.
    TimePoint m_tHangupLimit;
    // Frames dispatched on this thread, compared with the hang-up fault.
    std::size_t m_nFrames = 0;

    std::vector<std::uint8_t> m_vecPaced; // read off the master, still "on the line"
    TimePoint m_tPacedRelease;
    TimePoint m_tLineFree;    // when the last piece read has left the line
    bool m_bLineBusy = false; // more bytes were waiting when the last piece was released

    std::deque<Reply> m_replies;
    CSimFrameReader m_reader;
    CSimRecorder m_recorder;
};

std::string SimFramesText(std::size_t nFrames)
{
    // "1 frame" for one, "0 frames" or "2 frames" otherwise.
    return std::to_string(nFrames) + (nFrames == 1 ? " frame" : " frames");
}

CSimModule::~CSimModule()
{
    Stop();
}

bool CSimModule::Start(const SimConfig& config)
{
    // Any earlier run is stopped first. A model code of 7 characters and a firmware string of 5
    // are required, or nothing starts.
    Stop();
    if (config.strModel.size() != 7 || config.strFirmware.size() != 5)
        return false;
    if (!config.strOutDir.empty())
    {
        std::error_code ec;
        // The error-code forms do not throw; the directory test decides, so an existing directory
        // passes.
        std::filesystem::create_directories(config.strOutDir, ec);
        if (!std::filesystem::is_directory(config.strOutDir, ec))
            return false;
    }

    CUniqueFd fdMaster(open("/dev/ptmx", O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK));
    // grantpt and unlockpt must succeed before the slave can be opened.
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
    // Raw mode turns off echo, line editing and byte translation, so bytes pass unchanged.
    cfmakeraw(&tio);
    cfsetispeed(&tio, B115200);
    cfsetospeed(&tio, B115200);
    // CLOCAL ignores modem control lines; CREAD enables receiving.
    tio.c_cflag |= CLOCAL | CREAD;
    if (tcsetattr(fdSlave.Get(), TCSANOW, &tio) != 0)
        return false;
    // The eventfd lets Stop wake the thread's poll.
    CUniqueFd fdStop(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (!fdStop)
        return false;

    // The members are set only after every step above succeeded; on failure false returns and the
    // members stay as Stop left them.
    m_config = config;
    m_strSlavePath = szPath;
    m_fdMaster = std::move(fdMaster);
    m_fdSlave = std::move(fdSlave);
    m_fdStop = std::move(fdStop);
    {
        std::lock_guard lock(m_mutex);
        // The state is reset and the configured faults installed under the lock, before the thread
        // exists.
        m_state = SimState{};
        m_faults = config.faults;
    }
    // The thread starts last, once everything it reads is in place.
    m_thread = std::thread([this] { Run(); });
    return true;
}

void CSimModule::Run()
{
    // The engine lives on the thread's stack and ends when its loop does.
    CEngine engine(*this);
    engine.Run();
}

void CSimModule::Stop()
{
    if (m_thread.joinable())
    {
        const std::uint64_t nOne = 1;
        // Writing 1 makes the eventfd readable, which ends the engine's poll loop.
        if (write(m_fdStop.Get(), &nOne, sizeof nOne) < 0)
        {
            // An eventfd write fails only on overflow, which cannot happen here.
        }
        m_thread.join();
    }
    // The descriptors are reset only after the join, so the thread never uses one that has gone.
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
        // The picture is the shown slot only while the panel is on and that slot holds a block;
        // otherwise the empty block decodes to black.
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
    // A full copy, logs, records, slots and pieces included.
    return m_state;
}

SimState CSimModule::Summary() const
{
    std::lock_guard lock(m_mutex);
    // Only the counters and panel fields are copied; the vectors and slots stay empty.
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
    // A copy of the slot's bytes, or nullopt for a slot never stored.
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
    // The predicate is checked at once and again on each notify. It returns its value at the
    // timeout, so false means it never held.
    return m_cv.wait_for(lock, timeout, [&] { return pred(m_state); });
}

void CSimModule::SetFaults(const SimFaults& faults)
{
    std::lock_guard lock(m_mutex);
    // The engine picks this up at its next wakeup or read.
    m_faults = faults;
}
