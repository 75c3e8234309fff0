#include "platform/comm.h"

#include "platform/ports.h"
#include "platform/posix/holders.h"
#include "platform/posix/termios_dcb.h"
#include "platform/unique_fd.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <linux/serial.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <utility>
#include <vector>

namespace
{
BOOL Fail()
{
    SetLastErrorFromErrno();
    return FALSE;
}

BOOL FailWith(LONG error)
{
    SetLastError(error);
    return FALSE;
}

constexpr DWORD kLineEvents = EV_CTS | EV_DSR | EV_RLSD | EV_RING | EV_BREAK | EV_ERR;

// What a change of each interrupt counter of the driver stands for: the event
// it raises and the error flag it sets (0: none).
struct CounterBits
{
    int serial_icounter_struct::*pnCount;
    DWORD dwEvent;
    DWORD dwError;
};

constexpr CounterBits kCounters[] = {
    {&serial_icounter_struct::cts, EV_CTS, 0},
    {&serial_icounter_struct::dsr, EV_DSR, 0},
    {&serial_icounter_struct::dcd, EV_RLSD, 0},
    {&serial_icounter_struct::rng, EV_RING, 0},
    {&serial_icounter_struct::brk, EV_BREAK, CE_BREAK},
    {&serial_icounter_struct::frame, EV_ERR, CE_FRAME},
    {&serial_icounter_struct::overrun, EV_ERR, CE_OVERRUN},
    {&serial_icounter_struct::parity, EV_ERR, CE_RXPARITY},
    {&serial_icounter_struct::buf_overrun, EV_ERR, CE_RXOVER},
};

// The events or error flags (by pBits) of the counters that moved between two readings.
DWORD ChangedCounters(const serial_icounter_struct& was, const serial_icounter_struct& now,
                      DWORD CounterBits::*pBits)
{
    DWORD bits = 0;
    for (const CounterBits& counter : kCounters)
        if (now.*counter.pnCount != was.*counter.pnCount)
            bits |= counter.*pBits;
    return bits;
}
// How often counters the descriptor cannot report are looked at during a wait.
constexpr int kCounterSliceMs = 10;
// The longest a draining write sleeps before it asks the driver again.
constexpr int kDrainSliceMaxMs = 50;

OutputQueueFn& OutputQueueOverride()
{
    static OutputQueueFn s_fnOverride;
    return s_fnOverride;
}
class CWaitOp;
class CReadOp;
class CWriteOp;
} // namespace

// The termios side of an open port (see comm.h): the descriptor, what termios
// cannot hold, the read-ahead buffer that events are taken from, and the
// operations in flight.
struct CCommPortState
{
    CUniqueFd fd;
    DWORD dwMask = 0;
    // What termios cannot hold.
    LineExtras extras;
    COMMTIMEOUTS timeouts{};
    // Bytes read from the device but not yet handed out.
    std::vector<BYTE> vecReadAhead;
    // Bytes of the read-ahead buffer that raise no more events: those before the
    // mask was set, and those events were raised for.
    size_t nRxSeen = 0;
    // Bytes of the read-ahead buffer that came before the first write since the mask.
    size_t nRxWritten = 0;
    bool bWroteSinceMask = false;
    // Input came while the read-ahead buffer was full and was dropped.
    bool bInputDropped = false;
    bool bTxPending = false;
    bool bHasCounters = false;
    // The driver's interrupt counters when events and when errors were last taken.
    serial_icounter_struct eventCounters{};
    serial_icounter_struct errorCounters{};
    std::unique_ptr<CWaitOp> pWaitOp;
    std::unique_ptr<CReadOp> pReadOp;
    std::unique_ptr<CWriteOp> pWriteOp;
};

namespace
{
bool ReadCounters(const CCommPortState& port, serial_icounter_struct& counters)
{
    return ::ioctl(port.fd.Get(), TIOCGICOUNT, &counters) == 0;
}

bool HungUp(const CCommPortState& port)
{
    pollfd pfd{port.fd.Get(), 0, 0};
    return ::poll(&pfd, 1, 0) == 1 && (pfd.revents & (POLLHUP | POLLERR | POLLNVAL));
}

// Reads what the device has, up to the input queue's bound (or nWanted,
// when a read asks for more); the bytes read, kept or not.
size_t FillReadAhead(CCommPortState& port, size_t nWanted = 0)
{
    // The input queue's bound: a device that never stops sending costs no more
    // memory than this, and one call reads no more than this, so the caller
    // always gets its turn back. Bytes beyond it are dropped, as a full input
    // queue drops them, and ClearCommError says so.
    const size_t nLimit = std::max(COMM_INPUT_QUEUE_BYTES, nWanted);
    BYTE chunk[4096];
    size_t nRead = 0;
    while (nRead < nLimit)
    {
        ssize_t n = ::read(port.fd.Get(), chunk, std::min(sizeof chunk, nLimit - nRead));
        if (n > 0)
        {
            const size_t nRoom = nLimit - std::min(nLimit, port.vecReadAhead.size());
            const size_t nKept = std::min(static_cast<size_t>(n), nRoom);
            port.vecReadAhead.insert(port.vecReadAhead.end(), chunk, chunk + nKept);
            if (nKept < static_cast<size_t>(n))
                port.bInputDropped = true;
            nRead += static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        break;
    }
    return nRead;
}

void ConsumeReadAhead(CCommPortState& port, size_t nCount)
{
    port.vecReadAhead.erase(port.vecReadAhead.begin(),
                            port.vecReadAhead.begin() + static_cast<std::ptrdiff_t>(nCount));
    port.nRxSeen -= std::min(port.nRxSeen, nCount);
    port.nRxWritten -= std::min(port.nRxWritten, nCount);
}

LONG WriteSome(CCommPortState& port, const BYTE* pData, DWORD dwCount, DWORD& dwDone)
{
    while (dwDone < dwCount)
    {
        ssize_t n = ::write(port.fd.Get(), pData + dwDone, dwCount - dwDone);
        if (n > 0)
        {
            dwDone += static_cast<DWORD>(n);
            port.bTxPending = true;
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno == EAGAIN)
            break;
        return ErrorFromErrno(n < 0 ? errno : EIO);
    }
    return ERROR_SUCCESS;
}

int OutputQueued(const CCommPortState& port)
{
    if (const OutputQueueFn& fnOverride = OutputQueueOverride())
        return fnOverride(port.fd.Get());
    int queued = 0;
    return ::ioctl(port.fd.Get(), TIOCOUTQ, &queued) == 0 ? queued : 0;
}

int DrainSliceMs(const CCommPortState& port)
{
    // About the time the queued bytes need on the line (10 bits a byte), so a
    // long block is not asked after every millisecond.
    termios tio{};
    const DWORD dwBaud =
        ::tcgetattr(port.fd.Get(), &tio) == 0 ? BaudFromSpeed(::cfgetospeed(&tio)) : 0;
    const long long nQueued = OutputQueued(port);
    if (dwBaud == 0 || nQueued <= 0)
        return 1;
    return static_cast<int>(std::clamp<long long>(nQueued * 10000 / dwBaud, 1, kDrainSliceMaxMs));
}

DWORD PendingEvents(CCommPortState& port)
{
    DWORD events = 0;
    if (port.dwMask & (EV_RXCHAR | EV_RXFLAG))
    {
        // Only bytes that came after the mask was set raise these events.
        FillReadAhead(port);
        const auto begin = port.vecReadAhead.begin() + static_cast<std::ptrdiff_t>(port.nRxSeen);
        if (begin != port.vecReadAhead.end())
        {
            if (port.dwMask & EV_RXCHAR)
                events |= EV_RXCHAR;
            if ((port.dwMask & EV_RXFLAG) &&
                std::find(begin, port.vecReadAhead.end(), static_cast<BYTE>(port.extras.chEvent)) !=
                    port.vecReadAhead.end())
                events |= EV_RXFLAG;
            port.nRxSeen = port.vecReadAhead.size();
        }
    }
    if (port.bHasCounters && (port.dwMask & kLineEvents))
    {
        serial_icounter_struct now{};
        if (ReadCounters(port, now))
        {
            events |= ChangedCounters(port.eventCounters, now, &CounterBits::dwEvent);
            port.eventCounters = now;
        }
    }
    if ((port.dwMask & EV_TXEMPTY) && port.bTxPending)
    {
        int queued = 0;
        if (::ioctl(port.fd.Get(), TIOCOUTQ, &queued) == 0 && queued == 0)
        {
            events |= EV_TXEMPTY;
            port.bTxPending = false;
        }
    }
    return events & port.dwMask;
}

// Without a record the call waits here until the operation completes, on an
// event of its own: the synchronous form of the same operation.
BOOL RunToCompletion(CPendingIo& op, DWORD* pdwCount,
                     const std::function<void(CEvent&, OVERLAPPED&)>& start)
{
    auto event = CEvent::Create();
    if (!event)
        return FALSE;
    OVERLAPPED local{};
    local.hEvent = event.get();
    start(*event, local);
    if (WaitForSingleObject(*event, INFINITE) != WAIT_OBJECT_0)
        return op.Detach(), FALSE;
    if (pdwCount)
        *pdwCount = local.InternalHigh;
    return local.Internal == ERROR_SUCCESS ? TRUE : FailWith(static_cast<LONG>(local.Internal));
}

class CWaitOp final : public CPendingIo
{
public:
    explicit CWaitOp(CCommPortState& port) : m_port(port) {}
    void Start(CEvent& event, DWORD* pdwEvents, OVERLAPPED* lpOverlapped)
    {
        m_pdwEvents = pdwEvents;
        m_lpOverlapped = lpOverlapped;
        m_lpOverlapped->Internal = static_cast<DWORD>(ERROR_IO_PENDING);
        Attach(event);
    }
    void Complete(LONG result, DWORD dwEvents)
    {
        if (m_pdwEvents)
            *m_pdwEvents = dwEvents;
        m_lpOverlapped->Internal = static_cast<DWORD>(result);
        m_lpOverlapped->InternalHigh = 0;
        Finish();
    }
    // Cut off by closing the port: the events variable is not written.
    void Abort()
    {
        m_lpOverlapped->Internal = static_cast<DWORD>(ERROR_OPERATION_ABORTED);
        m_lpOverlapped->InternalHigh = 0;
        Finish();
    }
    int PollFd() const override { return m_port.fd.Get(); }
    short PollEvents() const override
    {
        return (m_port.dwMask & (EV_RXCHAR | EV_RXFLAG)) ? POLLIN : 0;
    }
    int PollSliceMs() const override
    {
        bool counters = m_port.bHasCounters && (m_port.dwMask & kLineEvents);
        bool txEmpty = m_port.bTxPending && (m_port.dwMask & EV_TXEMPTY);
        return counters || txEmpty ? kCounterSliceMs : -1;
    }
    void TryComplete() override
    {
        if (DWORD events = PendingEvents(m_port))
            Complete(ERROR_SUCCESS, events);
        else if (HungUp(m_port))
            Complete(ERROR_GEN_FAILURE, 0);
    }

private:
    CCommPortState& m_port;
    DWORD* m_pdwEvents = nullptr;
    OVERLAPPED* m_lpOverlapped = nullptr;
};

class CReadOp final : public CPendingIo
{
public:
    explicit CReadOp(CCommPortState& port) : m_port(port) {}
    void Start(CEvent& event, BYTE* pBuffer, DWORD dwCount, OVERLAPPED* lpOverlapped)
    {
        m_pBuffer = pBuffer;
        m_dwCount = dwCount;
        m_lpOverlapped = lpOverlapped;
        m_lpOverlapped->Internal = static_cast<DWORD>(ERROR_IO_PENDING);
        Attach(event);
    }
    void Complete(LONG result, DWORD dwDone)
    {
        m_lpOverlapped->Internal = static_cast<DWORD>(result);
        m_lpOverlapped->InternalHigh = dwDone;
        Finish();
    }
    int PollFd() const override { return m_port.fd.Get(); }
    short PollEvents() const override { return POLLIN; }
    void TryComplete() override
    {
        FillReadAhead(m_port, m_dwCount);
        auto& ahead = m_port.vecReadAhead;
        if (ahead.size() >= m_dwCount)
        {
            std::memcpy(m_pBuffer, ahead.data(), m_dwCount);
            ConsumeReadAhead(m_port, m_dwCount);
            Complete(ERROR_SUCCESS, m_dwCount);
        }
        else if (HungUp(m_port))
        {
            // What arrived stays in the read-ahead buffer: nothing is lost.
            Complete(ERROR_GEN_FAILURE, 0);
        }
    }

private:
    CCommPortState& m_port;
    BYTE* m_pBuffer = nullptr;
    DWORD m_dwCount = 0;
    OVERLAPPED* m_lpOverlapped = nullptr;
};

class CWriteOp final : public CPendingIo
{
public:
    explicit CWriteOp(CCommPortState& port) : m_port(port) {}
    void Start(CEvent& event, const BYTE* pData, DWORD dwCount, DWORD dwDone,
               OVERLAPPED* lpOverlapped)
    {
        m_pData = pData;
        m_dwCount = dwCount;
        m_dwDone = dwDone;
        m_lpOverlapped = lpOverlapped;
        m_lpOverlapped->Internal = static_cast<DWORD>(ERROR_IO_PENDING);
        Attach(event);
    }
    void Complete(LONG result)
    {
        m_lpOverlapped->Internal = static_cast<DWORD>(result);
        m_lpOverlapped->InternalHigh = m_dwDone;
        Finish();
    }
    int PollFd() const override { return m_port.fd.Get(); }
    // While bytes remain, room in the driver; then the drain, which poll cannot
    // report (a hang-up it reports whatever is asked).
    short PollEvents() const override { return m_dwDone < m_dwCount ? POLLOUT : 0; }
    int PollSliceMs() const override { return m_dwDone < m_dwCount ? -1 : DrainSliceMs(m_port); }
    void TryComplete() override
    {
        LONG result = WriteSome(m_port, m_pData, m_dwCount, m_dwDone);
        if (result != ERROR_SUCCESS)
            Complete(result);
        else if (m_dwDone < m_dwCount)
            return;
        else if (OutputQueued(m_port) == 0)
            Complete(ERROR_SUCCESS);
        else if (HungUp(m_port))
            Complete(ERROR_GEN_FAILURE);
    }

private:
    CCommPortState& m_port;
    const BYTE* m_pData = nullptr;
    DWORD m_dwCount = 0;
    DWORD m_dwDone = 0;
    OVERLAPPED* m_lpOverlapped = nullptr;
};

} // namespace

OutputQueueFn SetOutputQueueFn(OutputQueueFn fnQueued)
{
    return std::exchange(OutputQueueOverride(), std::move(fnQueued));
}

// ---- the records ------------------------------------------------------------

void BindOverlappedEvent(OVERLAPPED& ov, CEvent& event)
{
    ov.hEvent = &event;
}

BOOL SignalOverlappedEvent(const OVERLAPPED& ov)
{
    return ov.hEvent->Set();
}

// ---- the port ---------------------------------------------------------------

CCommPort::CCommPort() : m_pState(std::make_unique<CCommPortState>())
{
    m_pState->pWaitOp = std::make_unique<CWaitOp>(*m_pState);
    m_pState->pReadOp = std::make_unique<CReadOp>(*m_pState);
    m_pState->pWriteOp = std::make_unique<CWriteOp>(*m_pState);
}

CCommPort::~CCommPort()
{
    CCommPortState& port = *m_pState;
    // Closing ends whatever is still in flight as cancelled, so a caller that
    // waits on its own record's event wakes instead of waiting for ever.
    if (port.pWaitOp->IsPending())
        port.pWaitOp->Abort();
    if (port.pReadOp->IsPending())
        port.pReadOp->Complete(ERROR_OPERATION_ABORTED, 0);
    if (port.pWriteOp->IsPending())
        port.pWriteOp->Complete(ERROR_OPERATION_ABORTED);
    if (port.fd)
    {
        // Output that has not left by now never will: the close must not wait
        // for it (Linux holds a close up to 30 s for a line that does not drain).
        // Only then: a pseudo-terminal reports nothing queued, and a flush there
        // would take what its far side has not read yet.
        if (OutputQueued(port) > 0)
            ::tcflush(port.fd.Get(), TCOFLUSH);
        // A pseudo-terminal keeps exclusive mode after the close while its other
        // side is open, which would keep everybody but root from opening it again.
        ::ioctl(port.fd.Get(), TIOCNXCL);
    }
}

std::unique_ptr<CCommPort> CCommPort::Open(const std::string& strName)
{
    std::optional<std::string> path = ResolvePortName(strName);
    if (!path)
    {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return nullptr;
    }
    BeforeDeviceOpen();
    CUniqueFd fd(::open(path->c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
    if (!fd)
    {
        // A folder is no device either.
        SetLastError(errno == EISDIR ? ERROR_FILE_NOT_FOUND : ErrorFromErrno(errno));
        return nullptr;
    }
    struct stat st = {};
    // A character device that is not a terminal (/dev/zero, /dev/null, a sound
    // card) has no line settings: it is no serial port, and nothing is written
    // to it or read from it.
    termios tio{};
    if (::fstat(fd.Get(), &st) != 0 || !S_ISCHR(st.st_mode) || ::tcgetattr(fd.Get(), &tio) != 0)
    {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return nullptr;
    }
    // Exclusive like a port opened for sole use: the advisory lock stops every
    // other open (root too); TIOCEXCL also stops programs that do not lock.
    if (::flock(fd.Get(), LOCK_EX | LOCK_NB) != 0)
    {
        SetLastError(errno == EWOULDBLOCK ? ERROR_ACCESS_DENIED : ErrorFromErrno(errno));
        return nullptr;
    }
    // A program that holds the device without asking for sole use (a terminal
    // program, a modem prober) is found among the processes: the port is theirs,
    // as a port that any program holds is on Windows. Their unread input stays.
    if (OpenedDeviceHeldElsewhere(fd.Get()))
    {
        SetLastError(ERROR_ACCESS_DENIED);
        return nullptr;
    }
    ::ioctl(fd.Get(), TIOCEXCL);
    // Bytes the device sent while the port was closed belong to no transaction.
    ::tcflush(fd.Get(), TCIFLUSH);

    std::unique_ptr<CCommPort> pPort(new CCommPort());
    CCommPortState& port = *pPort->m_pState;
    port.fd = std::move(fd);
    port.bHasCounters = ReadCounters(port, port.eventCounters);
    port.errorCounters = port.eventCounters;
    return pPort;
}

int CCommPort::Fd() const
{
    return m_pState->fd.Get();
}

BOOL CCommPort::SetupComm(DWORD, DWORD)
{
    CCommPortState& port = *m_pState;
    // Linux has no per-port queue sizes: accepted and otherwise ignored.
    termios tio{};
    return ::tcgetattr(port.fd.Get(), &tio) == 0 ? TRUE : Fail();
}

BOOL CCommPort::GetCommState(DCB& dcb)
{
    CCommPortState& port = *m_pState;
    termios tio{};
    if (::tcgetattr(port.fd.Get(), &tio) != 0)
        return Fail();
    DcbFromTermios(tio, port.extras, dcb);
    return TRUE;
}

BOOL CCommPort::SetCommState(const DCB& dcb)
{
    CCommPortState& port = *m_pState;
    if (!DcbFits(dcb))
        return FailWith(ERROR_INVALID_PARAMETER);
    termios tio{};
    if (::tcgetattr(port.fd.Get(), &tio) != 0)
        return Fail();
    LineExtras extras = port.extras;
    DcbToTermios(dcb, tio, extras);
    if (::tcsetattr(port.fd.Get(), TCSANOW, &tio) != 0)
        return Fail();
    port.extras = extras;
    // Drive the lines that are not handshaking; devices without them say no.
    int dtr = TIOCM_DTR, rts = TIOCM_RTS;
    ::ioctl(port.fd.Get(), port.extras.fDtrControl == DTR_CONTROL_DISABLE ? TIOCMBIC : TIOCMBIS,
            &dtr);
    if (dcb.fRtsControl != RTS_CONTROL_HANDSHAKE)
        ::ioctl(port.fd.Get(), port.extras.fRtsControl == RTS_CONTROL_DISABLE ? TIOCMBIC : TIOCMBIS,
                &rts);
    return TRUE;
}

BOOL CCommPort::GetCommTimeouts(COMMTIMEOUTS& timeouts)
{
    CCommPortState& port = *m_pState;
    termios tio{};
    if (::tcgetattr(port.fd.Get(), &tio) != 0)
        return Fail();
    timeouts = port.timeouts;
    return TRUE;
}

BOOL CCommPort::SetCommTimeouts(const COMMTIMEOUTS& timeouts)
{
    CCommPortState& port = *m_pState;
    termios tio{};
    if (::tcgetattr(port.fd.Get(), &tio) != 0)
        return Fail();
    port.timeouts = timeouts;
    return TRUE;
}

BOOL CCommPort::GetDefaultCommConfig(COMMCONFIG& config)
{
    if (::tcgetattr(m_pState->fd.Get(), &config.tio) != 0)
        return Fail();
    MakeDefaultTermios(config.tio);
    return TRUE;
}

BOOL CCommPort::SetCommConfig(const COMMCONFIG& config)
{
    CCommPortState& port = *m_pState;
    if (::tcsetattr(port.fd.Get(), TCSANOW, &config.tio) != 0)
        return Fail();
    port.extras = LineExtras{};
    return TRUE;
}

BOOL CCommPort::SetCommMask(DWORD dwMask)
{
    CCommPortState& port = *m_pState;
    termios tio{};
    if (::tcgetattr(port.fd.Get(), &tio) != 0)
        return Fail();
    // A new mask ends a pending wait with no events, as the system's does.
    if (port.pWaitOp->IsPending())
        port.pWaitOp->Complete(ERROR_SUCCESS, 0);
    port.dwMask = dwMask;
    // Bytes already waiting raise no event under the new mask (a late reply to
    // an earlier request must not end the next wait at once); they stay to be
    // read. Bytes that came after a write made since the last mask do count: on
    // a line without line time (a pseudo-terminal) the reply to that write may
    // be in before the mask that follows the write.
    FillReadAhead(port);
    port.nRxSeen = port.bWroteSinceMask ? port.nRxWritten : port.vecReadAhead.size();
    port.bWroteSinceMask = false;
    if (port.bHasCounters)
        ReadCounters(port, port.eventCounters);
    return TRUE;
}

BOOL CCommPort::WaitCommEvent(DWORD* pdwEvents, OVERLAPPED* lpOverlapped)
{
    CCommPortState& port = *m_pState;
    if (port.dwMask == 0 || port.pWaitOp->IsPending() || (lpOverlapped && !lpOverlapped->hEvent))
        return FailWith(ERROR_INVALID_PARAMETER);
    // Starting an operation resets its record's event, as the system's calls do.
    if (lpOverlapped)
        lpOverlapped->hEvent->Reset();
    if (DWORD events = PendingEvents(port))
    {
        if (pdwEvents)
            *pdwEvents = events;
        if (lpOverlapped)
            lpOverlapped->Internal = ERROR_SUCCESS;
        return TRUE;
    }
    if (HungUp(port))
        return FailWith(ERROR_GEN_FAILURE);
    if (lpOverlapped)
    {
        port.pWaitOp->Start(*lpOverlapped->hEvent, pdwEvents, lpOverlapped);
        return FailWith(ERROR_IO_PENDING);
    }
    return RunToCompletion(*port.pWaitOp, nullptr,
                           [&](CEvent& event, OVERLAPPED& local)
                           { port.pWaitOp->Start(event, pdwEvents, &local); });
}

BOOL CCommPort::WriteFile(const void* pData, DWORD dwCount, DWORD* pdwWritten,
                          OVERLAPPED* lpOverlapped)
{
    CCommPortState& port = *m_pState;
    if (pdwWritten)
        *pdwWritten = 0;
    if (port.pWriteOp->IsPending() || (lpOverlapped && !lpOverlapped->hEvent))
        return FailWith(ERROR_INVALID_PARAMETER);
    // Starting an operation resets its record's event, as the system's calls do.
    if (lpOverlapped)
        lpOverlapped->hEvent->Reset();
    if (!port.bWroteSinceMask)
    {
        // What came before the write cannot be a reply to it.
        FillReadAhead(port);
        port.nRxWritten = port.vecReadAhead.size();
        port.bWroteSinceMask = true;
    }
    const BYTE* data = static_cast<const BYTE*>(pData);
    DWORD dwDone = 0;
    if (LONG result = WriteSome(port, data, dwCount, dwDone); result != ERROR_SUCCESS)
        return FailWith(result);
    // Complete once the bytes have left the driver, not when it took them.
    if (dwDone == dwCount && OutputQueued(port) == 0)
    {
        if (pdwWritten)
            *pdwWritten = dwCount;
        if (lpOverlapped)
        {
            lpOverlapped->Internal = ERROR_SUCCESS;
            lpOverlapped->InternalHigh = dwCount;
        }
        return TRUE;
    }
    if (lpOverlapped)
    {
        port.pWriteOp->Start(*lpOverlapped->hEvent, data, dwCount, dwDone, lpOverlapped);
        return FailWith(ERROR_IO_PENDING);
    }
    return RunToCompletion(*port.pWriteOp, pdwWritten,
                           [&](CEvent& event, OVERLAPPED& local)
                           { port.pWriteOp->Start(event, data, dwCount, dwDone, &local); });
}

BOOL CCommPort::ReadFile(void* pBuffer, DWORD dwCount, DWORD* pdwRead, OVERLAPPED* lpOverlapped)
{
    CCommPortState& port = *m_pState;
    if (pdwRead)
        *pdwRead = 0;
    if (port.pReadOp->IsPending() || (lpOverlapped && !lpOverlapped->hEvent))
        return FailWith(ERROR_INVALID_PARAMETER);
    // Starting an operation resets its record's event, as the system's calls do.
    if (lpOverlapped)
        lpOverlapped->hEvent->Reset();
    BYTE* buffer = static_cast<BYTE*>(pBuffer);
    const bool bNonblocking = NonblockingReads(port.timeouts);
    FillReadAhead(port, dwCount);
    DWORD dwReady = static_cast<DWORD>(std::min<size_t>(port.vecReadAhead.size(), dwCount));
    if (bNonblocking || dwReady == dwCount)
    {
        if (dwReady == 0 && HungUp(port))
            return FailWith(ERROR_GEN_FAILURE);
        if (dwReady > 0) // an empty read-ahead's data() may be null, and so may the buffer
            std::memcpy(buffer, port.vecReadAhead.data(), dwReady);
        ConsumeReadAhead(port, dwReady);
        if (pdwRead)
            *pdwRead = dwReady;
        if (lpOverlapped)
        {
            lpOverlapped->Internal = ERROR_SUCCESS;
            lpOverlapped->InternalHigh = dwReady;
        }
        return TRUE;
    }
    if (lpOverlapped)
    {
        port.pReadOp->Start(*lpOverlapped->hEvent, buffer, dwCount, lpOverlapped);
        return FailWith(ERROR_IO_PENDING);
    }
    return RunToCompletion(*port.pReadOp, pdwRead,
                           [&](CEvent& event, OVERLAPPED& local)
                           { port.pReadOp->Start(event, buffer, dwCount, &local); });
}

BOOL CCommPort::GetOverlappedResult(OVERLAPPED* lpOverlapped, DWORD* pdwCount, BOOL bWait)
{
    if (!HasOverlappedIoCompleted(lpOverlapped))
    {
        if (!bWait || !lpOverlapped->hEvent)
            return FailWith(996); // ERROR_IO_INCOMPLETE
        while (!HasOverlappedIoCompleted(lpOverlapped))
            if (WaitForSingleObject(*lpOverlapped->hEvent, INFINITE) != WAIT_OBJECT_0)
                return FALSE;
    }
    if (pdwCount)
        *pdwCount = lpOverlapped->InternalHigh;
    if (lpOverlapped->Internal != ERROR_SUCCESS)
        return FailWith(static_cast<LONG>(lpOverlapped->Internal));
    return TRUE;
}

BOOL CCommPort::CancelIo()
{
    CCommPortState& port = *m_pState;
    if (port.pWaitOp->IsPending())
        port.pWaitOp->Complete(ERROR_OPERATION_ABORTED, 0);
    if (port.pReadOp->IsPending())
        port.pReadOp->Complete(ERROR_OPERATION_ABORTED, 0);
    if (port.pWriteOp->IsPending())
    {
        // The unsent rest never goes out, neither what still waits in the driver.
        ::tcflush(port.fd.Get(), TCOFLUSH);
        port.pWriteOp->Complete(ERROR_OPERATION_ABORTED);
    }
    return TRUE;
}

BOOL CCommPort::PurgeComm(DWORD dwFlags)
{
    CCommPortState& port = *m_pState;
    termios tio{};
    if (::tcgetattr(port.fd.Get(), &tio) != 0)
        return Fail();
    if ((dwFlags & PURGE_TXABORT) && port.pWriteOp->IsPending())
        port.pWriteOp->Complete(ERROR_OPERATION_ABORTED);
    if ((dwFlags & PURGE_RXABORT) && port.pReadOp->IsPending())
        port.pReadOp->Complete(ERROR_OPERATION_ABORTED, 0);
    if ((dwFlags & PURGE_TXCLEAR) && ::tcflush(port.fd.Get(), TCOFLUSH) != 0)
        return Fail();
    if (dwFlags & PURGE_RXCLEAR)
    {
        if (::tcflush(port.fd.Get(), TCIFLUSH) != 0)
            return Fail();
        port.vecReadAhead.clear();
        port.nRxSeen = 0;
        port.nRxWritten = 0;
    }
    return TRUE;
}

BOOL CCommPort::SetCommBreak()
{
    return ::ioctl(m_pState->fd.Get(), TIOCSBRK) == 0 ? TRUE : Fail();
}

BOOL CCommPort::ClearCommBreak()
{
    return ::ioctl(m_pState->fd.Get(), TIOCCBRK) == 0 ? TRUE : Fail();
}

BOOL CCommPort::ClearCommError(DWORD* pdwErrors)
{
    CCommPortState& port = *m_pState;
    DWORD errors = 0;
    termios tio{};
    if (::tcgetattr(port.fd.Get(), &tio) != 0)
        return Fail();
    serial_icounter_struct now{};
    // Devices without counters cannot report line errors: none are known.
    if (port.bHasCounters && ReadCounters(port, now))
    {
        errors = ChangedCounters(port.errorCounters, now, &CounterBits::dwError);
        port.errorCounters = now;
    }
    if (std::exchange(port.bInputDropped, false))
        errors |= CE_RXOVER;
    if (pdwErrors)
        *pdwErrors = errors;
    return TRUE;
}

BOOL CCommPort::GetCommModemStatus(DWORD* pdwStatus)
{
    int lines = 0;
    if (::ioctl(m_pState->fd.Get(), TIOCMGET, &lines) != 0)
        return Fail();
    if (pdwStatus)
        *pdwStatus = ModemStatusFromLines(lines);
    return TRUE;
}
