#include "platform/posix/commimpl.h"

#include "platform/ports.h"
#include "platform/posix/holders.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <linux/serial.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <utility>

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
} // namespace

// ---- operations in flight -------------------------------------------------

class CCommPortImpl::CWaitOp final : public CPendingIo
{
public:
    explicit CWaitOp(CCommPortImpl& port) : m_port(port) {}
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
    int PollFd() const override { return m_port.Fd(); }
    short PollEvents() const override
    {
        return (m_port.m_dwMask & (EV_RXCHAR | EV_RXFLAG)) ? POLLIN : 0;
    }
    int PollSliceMs() const override
    {
        bool counters = m_port.m_bHasCounters && (m_port.m_dwMask & kLineEvents);
        bool txEmpty = m_port.m_bTxPending && (m_port.m_dwMask & EV_TXEMPTY);
        return counters || txEmpty ? kCounterSliceMs : -1;
    }
    void TryComplete() override
    {
        if (DWORD events = m_port.PendingEvents())
            Complete(ERROR_SUCCESS, events);
        else if (m_port.HungUp())
            Complete(ERROR_GEN_FAILURE, 0);
    }

private:
    CCommPortImpl& m_port;
    DWORD* m_pdwEvents = nullptr;
    OVERLAPPED* m_lpOverlapped = nullptr;
};

class CCommPortImpl::CReadOp final : public CPendingIo
{
public:
    explicit CReadOp(CCommPortImpl& port) : m_port(port) {}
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
    int PollFd() const override { return m_port.Fd(); }
    short PollEvents() const override { return POLLIN; }
    void TryComplete() override
    {
        m_port.FillReadAhead(m_dwCount);
        auto& ahead = m_port.m_vecReadAhead;
        if (ahead.size() >= m_dwCount)
        {
            std::memcpy(m_pBuffer, ahead.data(), m_dwCount);
            m_port.ConsumeReadAhead(m_dwCount);
            Complete(ERROR_SUCCESS, m_dwCount);
        }
        else if (m_port.HungUp())
        {
            // What arrived stays in the read-ahead buffer: nothing is lost.
            Complete(ERROR_GEN_FAILURE, 0);
        }
    }

private:
    CCommPortImpl& m_port;
    BYTE* m_pBuffer = nullptr;
    DWORD m_dwCount = 0;
    OVERLAPPED* m_lpOverlapped = nullptr;
};

class CCommPortImpl::CWriteOp final : public CPendingIo
{
public:
    explicit CWriteOp(CCommPortImpl& port) : m_port(port) {}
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
    int PollFd() const override { return m_port.Fd(); }
    // While bytes remain, room in the driver; then the drain, which poll cannot
    // report (a hang-up it reports whatever is asked).
    short PollEvents() const override { return m_dwDone < m_dwCount ? POLLOUT : 0; }
    int PollSliceMs() const override { return m_dwDone < m_dwCount ? -1 : m_port.DrainSliceMs(); }
    void TryComplete() override
    {
        LONG result = m_port.WriteSome(m_pData, m_dwCount, m_dwDone);
        if (result != ERROR_SUCCESS)
            Complete(result);
        else if (m_dwDone < m_dwCount)
            return;
        else if (m_port.OutputQueued() == 0)
            Complete(ERROR_SUCCESS);
        else if (m_port.HungUp())
            Complete(ERROR_GEN_FAILURE);
    }

private:
    CCommPortImpl& m_port;
    const BYTE* m_pData = nullptr;
    DWORD m_dwCount = 0;
    DWORD m_dwDone = 0;
    OVERLAPPED* m_lpOverlapped = nullptr;
};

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

CCommPortImpl::CCommPortImpl()
    : m_pEventCounters(std::make_unique<serial_icounter_struct>()),
      m_pErrorCounters(std::make_unique<serial_icounter_struct>()),
      m_pWaitOp(std::make_unique<CWaitOp>(*this)), m_pReadOp(std::make_unique<CReadOp>(*this)),
      m_pWriteOp(std::make_unique<CWriteOp>(*this))
{
}

CCommPortImpl::~CCommPortImpl()
{
    // Closing ends whatever is still in flight as cancelled, so a caller that
    // waits on its own record's event wakes instead of waiting for ever.
    if (m_pWaitOp->IsPending())
        m_pWaitOp->Abort();
    if (m_pReadOp->IsPending())
        m_pReadOp->Complete(ERROR_OPERATION_ABORTED, 0);
    if (m_pWriteOp->IsPending())
        m_pWriteOp->Complete(ERROR_OPERATION_ABORTED);
    if (m_fd)
    {
        // Output that has not left by now never will: the close must not wait
        // for it (Linux holds a close up to 30 s for a line that does not drain).
        // Only then: a pseudo-terminal reports nothing queued, and a flush there
        // would take what its far side has not read yet.
        if (OutputQueued() > 0)
            ::tcflush(m_fd.Get(), TCOFLUSH);
        // A pseudo-terminal keeps exclusive mode after the close while its other
        // side is open, which would keep everybody but root from opening it again.
        ::ioctl(m_fd.Get(), TIOCNXCL);
    }
}

std::unique_ptr<CCommPortImpl> CCommPortImpl::Open(const std::string& strName)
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

    auto port = std::make_unique<CCommPortImpl>();
    port->m_fd = std::move(fd);
    port->m_bHasCounters = port->ReadCounters(*port->m_pEventCounters);
    *port->m_pErrorCounters = *port->m_pEventCounters;
    return port;
}

bool CCommPortImpl::ReadCounters(serial_icounter_struct& counters) const
{
    return ::ioctl(m_fd.Get(), TIOCGICOUNT, &counters) == 0;
}

bool CCommPortImpl::HungUp() const
{
    pollfd pfd{m_fd.Get(), 0, 0};
    return ::poll(&pfd, 1, 0) == 1 && (pfd.revents & (POLLHUP | POLLERR | POLLNVAL));
}

size_t CCommPortImpl::FillReadAhead(size_t nWanted)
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
        ssize_t n = ::read(m_fd.Get(), chunk, std::min(sizeof chunk, nLimit - nRead));
        if (n > 0)
        {
            const size_t nRoom = nLimit - std::min(nLimit, m_vecReadAhead.size());
            const size_t nKept = std::min(static_cast<size_t>(n), nRoom);
            m_vecReadAhead.insert(m_vecReadAhead.end(), chunk, chunk + nKept);
            if (nKept < static_cast<size_t>(n))
                m_bInputDropped = true;
            nRead += static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        break;
    }
    return nRead;
}

void CCommPortImpl::ConsumeReadAhead(size_t nCount)
{
    m_vecReadAhead.erase(m_vecReadAhead.begin(),
                         m_vecReadAhead.begin() + static_cast<std::ptrdiff_t>(nCount));
    m_nRxSeen -= std::min(m_nRxSeen, nCount);
    m_nRxWritten -= std::min(m_nRxWritten, nCount);
}

LONG CCommPortImpl::WriteSome(const BYTE* pData, DWORD dwCount, DWORD& dwDone)
{
    while (dwDone < dwCount)
    {
        ssize_t n = ::write(m_fd.Get(), pData + dwDone, dwCount - dwDone);
        if (n > 0)
        {
            dwDone += static_cast<DWORD>(n);
            m_bTxPending = true;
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

int CCommPortImpl::OutputQueued() const
{
    if (const OutputQueueFn& fnOverride = OutputQueueOverride())
        return fnOverride(m_fd.Get());
    int queued = 0;
    return ::ioctl(m_fd.Get(), TIOCOUTQ, &queued) == 0 ? queued : 0;
}

int CCommPortImpl::DrainSliceMs() const
{
    // About the time the queued bytes need on the line (10 bits a byte), so a
    // long block is not asked after every millisecond.
    termios tio{};
    const DWORD dwBaud =
        ::tcgetattr(m_fd.Get(), &tio) == 0 ? BaudFromSpeed(::cfgetospeed(&tio)) : 0;
    const long long nQueued = OutputQueued();
    if (dwBaud == 0 || nQueued <= 0)
        return 1;
    return static_cast<int>(std::clamp<long long>(nQueued * 10000 / dwBaud, 1, kDrainSliceMaxMs));
}

OutputQueueFn SetOutputQueueFn(OutputQueueFn fnQueued)
{
    return std::exchange(OutputQueueOverride(), std::move(fnQueued));
}

DWORD CCommPortImpl::PendingEvents()
{
    DWORD events = 0;
    if (m_dwMask & (EV_RXCHAR | EV_RXFLAG))
    {
        // Only bytes that came after the mask was set raise these events.
        FillReadAhead();
        const auto begin = m_vecReadAhead.begin() + static_cast<std::ptrdiff_t>(m_nRxSeen);
        if (begin != m_vecReadAhead.end())
        {
            if (m_dwMask & EV_RXCHAR)
                events |= EV_RXCHAR;
            if ((m_dwMask & EV_RXFLAG) &&
                std::find(begin, m_vecReadAhead.end(), static_cast<BYTE>(m_extras.chEvent)) !=
                    m_vecReadAhead.end())
                events |= EV_RXFLAG;
            m_nRxSeen = m_vecReadAhead.size();
        }
    }
    if (m_bHasCounters && (m_dwMask & kLineEvents))
    {
        serial_icounter_struct now{};
        if (ReadCounters(now))
        {
            events |= ChangedCounters(*m_pEventCounters, now, &CounterBits::dwEvent);
            *m_pEventCounters = now;
        }
    }
    if ((m_dwMask & EV_TXEMPTY) && m_bTxPending)
    {
        int queued = 0;
        if (::ioctl(m_fd.Get(), TIOCOUTQ, &queued) == 0 && queued == 0)
        {
            events |= EV_TXEMPTY;
            m_bTxPending = false;
        }
    }
    return events & m_dwMask;
}

BOOL CCommPortImpl::SetupComm(DWORD, DWORD)
{
    // Linux has no per-port queue sizes: accepted and otherwise ignored.
    termios tio{};
    return ::tcgetattr(m_fd.Get(), &tio) == 0 ? TRUE : Fail();
}

BOOL CCommPortImpl::GetCommState(DCB& dcb)
{
    termios tio{};
    if (::tcgetattr(m_fd.Get(), &tio) != 0)
        return Fail();
    DcbFromTermios(tio, m_extras, dcb);
    return TRUE;
}

BOOL CCommPortImpl::SetCommState(const DCB& dcb)
{
    if (!DcbFits(dcb))
        return FailWith(ERROR_INVALID_PARAMETER);
    termios tio{};
    if (::tcgetattr(m_fd.Get(), &tio) != 0)
        return Fail();
    LineExtras extras = m_extras;
    DcbToTermios(dcb, tio, extras);
    if (::tcsetattr(m_fd.Get(), TCSANOW, &tio) != 0)
        return Fail();
    m_extras = extras;
    // Drive the lines that are not handshaking; devices without them say no.
    int dtr = TIOCM_DTR, rts = TIOCM_RTS;
    ::ioctl(m_fd.Get(), m_extras.fDtrControl == DTR_CONTROL_DISABLE ? TIOCMBIC : TIOCMBIS, &dtr);
    if (dcb.fRtsControl != RTS_CONTROL_HANDSHAKE)
        ::ioctl(m_fd.Get(), m_extras.fRtsControl == RTS_CONTROL_DISABLE ? TIOCMBIC : TIOCMBIS,
                &rts);
    return TRUE;
}

BOOL CCommPortImpl::GetCommTimeouts(COMMTIMEOUTS& timeouts)
{
    termios tio{};
    if (::tcgetattr(m_fd.Get(), &tio) != 0)
        return Fail();
    timeouts = m_timeouts;
    return TRUE;
}

BOOL CCommPortImpl::SetCommTimeouts(const COMMTIMEOUTS& timeouts)
{
    termios tio{};
    if (::tcgetattr(m_fd.Get(), &tio) != 0)
        return Fail();
    m_timeouts = timeouts;
    return TRUE;
}

BOOL CCommPortImpl::GetDefaultCommConfig(COMMCONFIG& config)
{
    if (::tcgetattr(m_fd.Get(), &config.tio) != 0)
        return Fail();
    MakeDefaultTermios(config.tio);
    return TRUE;
}

BOOL CCommPortImpl::SetCommConfig(const COMMCONFIG& config)
{
    if (::tcsetattr(m_fd.Get(), TCSANOW, &config.tio) != 0)
        return Fail();
    m_extras = LineExtras{};
    return TRUE;
}

BOOL CCommPortImpl::SetCommMask(DWORD dwMask)
{
    termios tio{};
    if (::tcgetattr(m_fd.Get(), &tio) != 0)
        return Fail();
    // A new mask ends a pending wait with no events, as the system's does.
    if (m_pWaitOp->IsPending())
        m_pWaitOp->Complete(ERROR_SUCCESS, 0);
    m_dwMask = dwMask;
    // Bytes already waiting raise no event under the new mask (a late reply to
    // an earlier request must not end the next wait at once); they stay to be
    // read. Bytes that came after a write made since the last mask do count: on
    // a line without line time (a pseudo-terminal) the reply to that write may
    // be in before the mask that follows the write.
    FillReadAhead();
    m_nRxSeen = m_bWroteSinceMask ? m_nRxWritten : m_vecReadAhead.size();
    m_bWroteSinceMask = false;
    if (m_bHasCounters)
        ReadCounters(*m_pEventCounters);
    return TRUE;
}

// Without a record the call waits here until the operation completes, on an
// event of its own: the synchronous form of the same operation.
BOOL CCommPortImpl::RunToCompletion(CPendingIo& op, DWORD* pdwCount,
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

BOOL CCommPortImpl::WaitCommEvent(DWORD* pdwEvents, OVERLAPPED* lpOverlapped)
{
    if (m_dwMask == 0 || m_pWaitOp->IsPending() || (lpOverlapped && !lpOverlapped->hEvent))
        return FailWith(ERROR_INVALID_PARAMETER);
    // Starting an operation resets its record's event, as the system's calls do.
    if (lpOverlapped)
        lpOverlapped->hEvent->Reset();
    if (DWORD events = PendingEvents())
    {
        if (pdwEvents)
            *pdwEvents = events;
        if (lpOverlapped)
            lpOverlapped->Internal = ERROR_SUCCESS;
        return TRUE;
    }
    if (HungUp())
        return FailWith(ERROR_GEN_FAILURE);
    if (lpOverlapped)
    {
        m_pWaitOp->Start(*lpOverlapped->hEvent, pdwEvents, lpOverlapped);
        return FailWith(ERROR_IO_PENDING);
    }
    return RunToCompletion(*m_pWaitOp, nullptr,
                           [&](CEvent& event, OVERLAPPED& local)
                           { m_pWaitOp->Start(event, pdwEvents, &local); });
}

BOOL CCommPortImpl::WriteFile(const void* pData, DWORD dwCount, DWORD* pdwWritten,
                              OVERLAPPED* lpOverlapped)
{
    if (pdwWritten)
        *pdwWritten = 0;
    if (m_pWriteOp->IsPending() || (lpOverlapped && !lpOverlapped->hEvent))
        return FailWith(ERROR_INVALID_PARAMETER);
    // Starting an operation resets its record's event, as the system's calls do.
    if (lpOverlapped)
        lpOverlapped->hEvent->Reset();
    if (!m_bWroteSinceMask)
    {
        // What came before the write cannot be a reply to it.
        FillReadAhead();
        m_nRxWritten = m_vecReadAhead.size();
        m_bWroteSinceMask = true;
    }
    const BYTE* data = static_cast<const BYTE*>(pData);
    DWORD dwDone = 0;
    if (LONG result = WriteSome(data, dwCount, dwDone); result != ERROR_SUCCESS)
        return FailWith(result);
    // Complete once the bytes have left the driver, not when it took them.
    if (dwDone == dwCount && OutputQueued() == 0)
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
        m_pWriteOp->Start(*lpOverlapped->hEvent, data, dwCount, dwDone, lpOverlapped);
        return FailWith(ERROR_IO_PENDING);
    }
    return RunToCompletion(*m_pWriteOp, pdwWritten,
                           [&](CEvent& event, OVERLAPPED& local)
                           { m_pWriteOp->Start(event, data, dwCount, dwDone, &local); });
}

BOOL CCommPortImpl::ReadFile(void* pBuffer, DWORD dwCount, DWORD* pdwRead, OVERLAPPED* lpOverlapped)
{
    if (pdwRead)
        *pdwRead = 0;
    if (m_pReadOp->IsPending() || (lpOverlapped && !lpOverlapped->hEvent))
        return FailWith(ERROR_INVALID_PARAMETER);
    // Starting an operation resets its record's event, as the system's calls do.
    if (lpOverlapped)
        lpOverlapped->hEvent->Reset();
    BYTE* buffer = static_cast<BYTE*>(pBuffer);
    const bool bNonblocking = NonblockingReads(m_timeouts);
    FillReadAhead(dwCount);
    DWORD dwReady = static_cast<DWORD>(std::min<size_t>(m_vecReadAhead.size(), dwCount));
    if (bNonblocking || dwReady == dwCount)
    {
        if (dwReady == 0 && HungUp())
            return FailWith(ERROR_GEN_FAILURE);
        if (dwReady > 0) // an empty read-ahead's data() may be null, and so may the buffer
            std::memcpy(buffer, m_vecReadAhead.data(), dwReady);
        ConsumeReadAhead(dwReady);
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
        m_pReadOp->Start(*lpOverlapped->hEvent, buffer, dwCount, lpOverlapped);
        return FailWith(ERROR_IO_PENDING);
    }
    return RunToCompletion(*m_pReadOp, pdwRead,
                           [&](CEvent& event, OVERLAPPED& local)
                           { m_pReadOp->Start(event, buffer, dwCount, &local); });
}

BOOL CCommPortImpl::GetOverlappedResult(OVERLAPPED* lpOverlapped, DWORD* pdwCount, BOOL bWait)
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

BOOL CCommPortImpl::CancelIo()
{
    if (m_pWaitOp->IsPending())
        m_pWaitOp->Complete(ERROR_OPERATION_ABORTED, 0);
    if (m_pReadOp->IsPending())
        m_pReadOp->Complete(ERROR_OPERATION_ABORTED, 0);
    if (m_pWriteOp->IsPending())
    {
        // The unsent rest never goes out, neither what still waits in the driver.
        ::tcflush(m_fd.Get(), TCOFLUSH);
        m_pWriteOp->Complete(ERROR_OPERATION_ABORTED);
    }
    return TRUE;
}

BOOL CCommPortImpl::PurgeComm(DWORD dwFlags)
{
    termios tio{};
    if (::tcgetattr(m_fd.Get(), &tio) != 0)
        return Fail();
    if ((dwFlags & PURGE_TXABORT) && m_pWriteOp->IsPending())
        m_pWriteOp->Complete(ERROR_OPERATION_ABORTED);
    if ((dwFlags & PURGE_RXABORT) && m_pReadOp->IsPending())
        m_pReadOp->Complete(ERROR_OPERATION_ABORTED, 0);
    if ((dwFlags & PURGE_TXCLEAR) && ::tcflush(m_fd.Get(), TCOFLUSH) != 0)
        return Fail();
    if (dwFlags & PURGE_RXCLEAR)
    {
        if (::tcflush(m_fd.Get(), TCIFLUSH) != 0)
            return Fail();
        m_vecReadAhead.clear();
        m_nRxSeen = 0;
        m_nRxWritten = 0;
    }
    return TRUE;
}

BOOL CCommPortImpl::SetCommBreak()
{
    return ::ioctl(m_fd.Get(), TIOCSBRK) == 0 ? TRUE : Fail();
}

BOOL CCommPortImpl::ClearCommBreak()
{
    return ::ioctl(m_fd.Get(), TIOCCBRK) == 0 ? TRUE : Fail();
}

BOOL CCommPortImpl::ClearCommError(DWORD* pdwErrors)
{
    DWORD errors = 0;
    termios tio{};
    if (::tcgetattr(m_fd.Get(), &tio) != 0)
        return Fail();
    serial_icounter_struct now{};
    // Devices without counters cannot report line errors: none are known.
    if (m_bHasCounters && ReadCounters(now))
    {
        errors = ChangedCounters(*m_pErrorCounters, now, &CounterBits::dwError);
        *m_pErrorCounters = now;
    }
    if (std::exchange(m_bInputDropped, false))
        errors |= CE_RXOVER;
    if (pdwErrors)
        *pdwErrors = errors;
    return TRUE;
}

BOOL CCommPortImpl::GetCommModemStatus(DWORD* pdwStatus)
{
    int lines = 0;
    if (::ioctl(m_fd.Get(), TIOCMGET, &lines) != 0)
        return Fail();
    if (pdwStatus)
        *pdwStatus = ModemStatusFromLines(lines);
    return TRUE;
}
