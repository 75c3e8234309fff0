/*
 * Wraps one serial port handle and an optional event for overlapped I/O behind a call-and-check
 * interface: each method first resets m_lError, then stores the system's last error or its own
 * code there and returns it. Open must come first. It creates the event only when overlapped I/O
 * is asked for, sets the default event mask and nonblocking reads, and Close releases both.
 * WaitEvent, Write and Read share RunIo, which issues the call and then returns at once, leaves
 * the call pending on the caller's record, or waits on the object's own event up to a timeout. The
 * setters and getters read the device control block, then change or report its fields.
 */
#include "serial/serial.h"

#include "platform/trace.h"

#include <cstring>

#ifndef _WIN32
#include <poll.h>
#endif

// The texts of one I/O operation, for the shared pattern below.
struct IoTexts
{
    // Only pszNoResult may be null: it is read only when a count is asked for, and WaitEvent asks
    // for none.
    const char* pszNotOpen;
    const char* pszIllegal;
    const char* pszCallFailed;
    const char* pszWaitFailed;
    const char* pszNoResult;
};

constexpr IoTexts kWaitTexts = {
    "CSerial::WaitEvent - Device is not opened\n",
    "CSerial::WaitEvent - Overlapped I/O is disabled, specified parameters are illegal.\n",
    "CSerial::WaitEvent - Unable to wait for COM event\n",
    "CSerial::WaitEvent - Unable to wait until COM event has arrived\n",
    nullptr,
};

constexpr IoTexts kWriteTexts = {
    "CSerial::Write - Device is not opened\n",
    "CSerial::Write - Overlapped I/O is disabled, specified parameters are illegal.\n",
    "CSerial::Write - Unable to write the data\n",
    "CSerial::Write - Unable to wait until data has been sent\n",
    "CSerial::Write - Overlapped completed without result\n",
};

constexpr IoTexts kReadTexts = {
    "CSerial::Read - Device is not opened\n",
    "CSerial::Read - Overlapped I/O is disabled, specified parameters are illegal.\n",
    "CSerial::Read - Unable to read the data\n",
    "CSerial::Read - Unable to wait until data has been read\n",
    "CSerial::Read - Overlapped completed without result\n",
};

namespace
{
// A count above what a DWORD holds is cut to MAXDWORD, so one call moves at most that many bytes.
// The count the call reports tells how many actually passed.
DWORD ClampCount(size_t iLen)
{
    return iLen > MAXDWORD ? MAXDWORD : static_cast<DWORD>(iLen);
}
} // namespace

// Starts closed, with no event and no recorded error; Open is the only way to get a port.
CSerial::CSerial()
    : m_lError(ERROR_SUCCESS), m_hPort(), m_dwEvents(0), m_dwMask(0), m_hevtOverlapped()
{
}

// Only the qualified CSerial::Close runs here. A derived class's override is not reached from a
// destructor, because that part of the object is already gone.
CSerial::~CSerial()
{
    if (m_hPort)
    {
        Trace("CSerial::~CSerial - Serial port not closed\n");
        CSerial::Close();
    }
}

// With fOverlapped false, later waits and reads may use neither a record nor a timeout (see
// RunIo). The result is what SetupReadTimeouts recorded; trouble with the default configuration is
// only traced.
LONG CSerial::Open(const char* lpszDevice, DWORD dwInQueue, DWORD dwOutQueue, bool fOverlapped)
{
    m_lError = ERROR_SUCCESS;
    // Opening twice is refused and leaves the open port as it was.
    if (m_hPort)
    {
        m_lError = ERROR_ALREADY_INITIALIZED;
        Trace("CSerial::Open - Port already opened\n");
        return m_lError;
    }

    m_hPort = CCommPort::Open(lpszDevice ? lpszDevice : "");
    if (!m_hPort)
        return Failed("CSerial::Open - Unable to open port\n");

    LUMIVO_ASSERT(m_hevtOverlapped == 0);
    if (fOverlapped)
    {
        // The event exists only on overlapped ports; RunIo tells the two modes apart by it.
        m_hevtOverlapped = CEvent::Create();
        if (!m_hevtOverlapped)
        {
            m_lError = ::GetLastError();
            Trace("CSerial::Open - Unable to create event\n");
            // The port is released so that a failed Open leaves the object closed and Open may be
            // tried again.
            m_hPort.reset();
            return m_lError;
        }
    }

    if (dwInQueue || dwOutQueue)
    {
        LUMIVO_ASSERT(dwInQueue >= 16);
        LUMIVO_ASSERT(dwOutQueue >= 16);
        if (!m_hPort->SetupComm(dwInQueue, dwOutQueue))
        {
            // The error is taken before Trace and Close, because Close resets m_lError and other
            // calls may change the system's last error.
            LONG lLastError = ::GetLastError();
            Trace("CSerial::Open - Unable to setup the COM-port\n");
            Close();
            m_lError = lLastError;
            return m_lError;
        }
    }

    // Received bytes, breaks and line errors are what WaitEvent reports until SetMask or
    // SetEventChar changes the mask.
    SetMask(EV_RXCHAR | EV_BREAK | EV_ERR);
    SetupReadTimeouts(ReadNonblocking);

    COMMCONFIG commConfig{};
    commConfig.dwSize = sizeof(DWORD) * 13;
    if (!m_hPort->GetDefaultCommConfig(commConfig))
        Trace("CSerial::Open - Unable to obtain default communication configuration.\n");
    else if (!m_hPort->SetCommConfig(commConfig))
        Trace("CSerial::Open - Unable to set default communication configuration.\n");

    return m_lError;
}

// Closing a closed port only traces; it still returns success. The event goes before the port it
// served.
LONG CSerial::Close()
{
    m_lError = ERROR_SUCCESS;
    if (!m_hPort)
    {
        Trace("CSerial::Close - Method called when device is not open\n");
        return m_lError;
    }
    m_hevtOverlapped.reset();
    m_hPort.reset();
    return m_lError;
}

// The current block is read first, so fields not named here, such as handshaking and the event
// character, keep their values.
LONG CSerial::Setup(DWORD dwBaudrate, BYTE byDataBits, BYTE byParity, BYTE byStopBits)
{
    m_lError = ERROR_SUCCESS;
    if (!m_hPort)
        return NotOpen("CSerial::Setup - Device is not opened\n");
    DCB dcb{};
    if (!m_hPort->GetCommState(dcb))
        return Failed("CSerial::Setup - Unable to obtain DCB information\n");
    dcb.BaudRate = dwBaudrate;
    dcb.ByteSize = byDataBits;
    dcb.Parity = byParity;
    dcb.StopBits = byStopBits;
    // The parity check flag follows the parity asked for. GetParity relies on it and reports
    // NOPARITY whenever the flag is off.
    dcb.fParity = byParity != NOPARITY ? 1 : 0;
    if (!m_hPort->SetCommState(dcb))
        return Failed("CSerial::Setup - Unable to set DCB information\n");
    return m_lError;
}

// With fAdjustMask the mask gains EV_RXFLAG, so WaitEvent wakes when the character arrives. The
// mask is changed before the block is written back.
LONG CSerial::SetEventChar(BYTE bEventChar, bool fAdjustMask)
{
    m_lError = ERROR_SUCCESS;
    if (!m_hPort)
        return NotOpen("CSerial::SetEventChar - Device is not opened\n");
    DCB dcb{};
    if (!m_hPort->GetCommState(dcb))
        return Failed("CSerial::SetEventChar - Unable to obtain DCB information\n");
    dcb.EvtChar = static_cast<char>(bEventChar);
    if (fAdjustMask)
        SetMask(GetEventMask() | EV_RXFLAG);
    if (!m_hPort->SetCommState(dcb))
        return Failed("CSerial::SetEventChar - Unable to set DCB information\n");
    return m_lError;
}

LONG CSerial::SetMask(DWORD dwMask)
{
    m_lError = ERROR_SUCCESS;
    if (!m_hPort)
        return NotOpen("CSerial::SetMask - Device is not opened\n");
    if (!m_hPort->SetCommMask(dwMask))
        return Failed("CSerial::SetMask - Unable to set event mask\n");
    // The cached mask changes only when the port accepted it, so GetEventMask reports the mask in
    // force.
    m_dwMask = dwMask;
    return m_lError;
}

// The events are written to m_dwEvents, at once or when a pending wait completes; GetEventType
// reads them and clears them.
LONG CSerial::WaitEvent(OVERLAPPED* lpOverlapped, DWORD dwTimeout)
{
    m_lError = ERROR_SUCCESS;
    return RunIo(kWaitTexts, lpOverlapped, dwTimeout, nullptr,
                 [this](OVERLAPPED* ov) { return m_hPort->WaitCommEvent(&m_dwEvents, ov); });
}

LONG CSerial::Write(const void* pData, size_t iLen, DWORD* pdwWritten, OVERLAPPED* lpOverlapped,
                    DWORD dwTimeout)
{
    // With a caller's record the write may finish after this returns, so the count must be the
    // caller's and not the local fallback below.
    LUMIVO_ASSERT(!lpOverlapped || pdwWritten);
    m_lError = ERROR_SUCCESS;
    DWORD dwWritten = 0;
    if (!pdwWritten)
        pdwWritten = &dwWritten;
    *pdwWritten = 0;
    return RunIo(kWriteTexts, lpOverlapped, dwTimeout, pdwWritten,
                 [=, this](OVERLAPPED* ov)
                 { return m_hPort->WriteFile(pData, ClampCount(iLen), pdwWritten, ov); });
}

LONG CSerial::Write(const char* pString, DWORD* pdwWritten, OVERLAPPED* lpOverlapped,
                    DWORD dwTimeout)
{
    // The terminating zero is not sent; pString must not be null.
    return Write(static_cast<const void*>(pString), std::strlen(pString), pdwWritten, lpOverlapped,
                 dwTimeout);
}

LONG CSerial::Read(void* pData, size_t iLen, DWORD* pdwRead, OVERLAPPED* lpOverlapped,
                   DWORD dwTimeout)
{
    LUMIVO_ASSERT(!lpOverlapped || pdwRead);
    m_lError = ERROR_SUCCESS;
    DWORD dwRead = 0;
    if (!pdwRead)
        pdwRead = &dwRead;
    *pdwRead = 0;
    // A fixed filler is written over the whole buffer first, so the bytes past the count read hold
    // that filler and not old data.
    if (m_hPort)
        std::memset(pData, 0xDC, iLen);
    return RunIo(kReadTexts, lpOverlapped, dwTimeout, pdwRead,
                 [=, this](OVERLAPPED* ov)
                 { return m_hPort->ReadFile(pData, ClampCount(iLen), pdwRead, ov); });
}

// Worked case: on an overlapped port, Read with dwTimeout 500 and no data goes pending on the own
// record. The wait times out, the I/O is cancelled, the count becomes 0 and ERROR_TIMEOUT is
// returned.
LONG CSerial::RunIo(const IoTexts& texts, OVERLAPPED* lpOverlapped, DWORD dwTimeout,
                    DWORD* pdwCount, const std::function<BOOL(OVERLAPPED*)>& issue)
{
    if (!m_hPort)
        return NotOpen(texts.pszNotOpen);
    // Without the event only a plain call works: no record of the caller's and an INFINITE
    // timeout.
    if (!m_hevtOverlapped && (lpOverlapped || dwTimeout != INFINITE))
    {
        m_lError = ERROR_INVALID_FUNCTION;
        Trace("%s", texts.pszIllegal);
        return m_lError;
    }

    // The own record lives on this stack, so every path that leaves it pending must end or cancel
    // the operation before returning.
    OVERLAPPED ovInternal{};
    if (m_hevtOverlapped && !lpOverlapped)
    {
        BindOverlappedEvent(ovInternal, *m_hevtOverlapped);
        lpOverlapped = &ovInternal;
    }
    // A record may carry one operation at a time.
    LUMIVO_ASSERT(!m_hevtOverlapped || HasOverlappedIoCompleted(lpOverlapped));

    if (issue(lpOverlapped))
    {
        // A call that finished at once still has its record's event signalled, like one that
        // completed later.
        if (lpOverlapped)
            SignalOverlappedEvent(*lpOverlapped);
        return m_lError;
    }

    if (::GetLastError() != ERROR_IO_PENDING)
        return Failed(texts.pszCallFailed);
    // The call is pending on the caller's record: success is returned and the caller waits and
    // collects the result.
    if (lpOverlapped != &ovInternal)
        return m_lError;

    switch (WaitForSingleObject(*m_hevtOverlapped, dwTimeout))
    {
    case WAIT_OBJECT_0:
        // WaitEvent passes no count, so a finished wait needs no result query.
        if (pdwCount && !m_hPort->GetOverlappedResult(lpOverlapped, pdwCount, FALSE))
            Failed(texts.pszNoResult);
        break;
    case WAIT_TIMEOUT:
        // CancelCommIo records its own result, which ERROR_TIMEOUT then replaces; the count is
        // zeroed because nothing is reported as moved.
        CancelCommIo();
        if (pdwCount)
            *pdwCount = 0;
        m_lError = ERROR_TIMEOUT;
        break;
    default:
        // The wait's error is read before CancelIo and Trace can change it.
        m_lError = ::GetLastError();
        // The operation may not outlive its record, which lives on this stack.
        m_hPort->CancelIo();
        Trace("%s", texts.pszWaitFailed);
        break;
    }
    return m_lError;
}

LONG CSerial::NotOpen(const char* pszTrace)
{
    m_lError = ERROR_INVALID_HANDLE;
    Trace("%s", pszTrace);
    return m_lError;
}

LONG CSerial::Failed(const char* pszTrace)
{
    // The system's error is read before Trace, whose own calls could change it.
    m_lError = ::GetLastError();
    Trace("%s", pszTrace);
    return m_lError;
}

// Unlike the other calls it writes no trace, so RunIo's timeout path adds no line.
LONG CSerial::CancelCommIo()
{
    m_lError = ERROR_SUCCESS;
    if (!m_hPort)
    {
        m_lError = ERROR_INVALID_HANDLE;
        return m_lError;
    }
    if (!m_hPort->CancelIo())
        m_lError = ::GetLastError();
    return m_lError;
}

LONG CSerial::SetupHandshaking(int eHandshake)
{
    m_lError = ERROR_SUCCESS;
    if (!m_hPort)
        return NotOpen("CSerial::SetupHandshaking - Device is not opened\n");
    DCB dcb{};
    if (!m_hPort->GetCommState(dcb))
        return Failed("CSerial::SetupHandshaking - Unable to obtain DCB information\n");
    // Hardware uses CTS and DSR for outgoing flow and drives DTR and RTS as handshake lines.
    // Software uses XON/XOFF in both directions. Off disables all six settings.
    switch (eHandshake)
    {
    case HandshakeOff:
        dcb.fOutxCtsFlow = 0;
        dcb.fOutxDsrFlow = 0;
        dcb.fDtrControl = DTR_CONTROL_DISABLE;
        dcb.fOutX = 0;
        dcb.fInX = 0;
        dcb.fRtsControl = RTS_CONTROL_DISABLE;
        break;
    case HandshakeHardware:
        dcb.fOutxCtsFlow = 1;
        dcb.fOutxDsrFlow = 1;
        dcb.fDtrControl = DTR_CONTROL_HANDSHAKE;
        dcb.fOutX = 0;
        dcb.fInX = 0;
        dcb.fRtsControl = RTS_CONTROL_HANDSHAKE;
        break;
    case HandshakeSoftware:
        dcb.fOutxCtsFlow = 0;
        dcb.fOutxDsrFlow = 0;
        dcb.fDtrControl = DTR_CONTROL_DISABLE;
        dcb.fOutX = 1;
        dcb.fInX = 1;
        dcb.fRtsControl = RTS_CONTROL_DISABLE;
        break;
    // An unknown value leaves the port unchanged and returns E_INVALIDARG.
    default:
        LUMIVO_ASSERT(false);
        m_lError = E_INVALIDARG;
        return m_lError;
    }
    if (!m_hPort->SetCommState(dcb))
        return Failed("CSerial::SetupHandshaking - Unable to set DCB information\n");
    return m_lError;
}

LONG CSerial::SetupReadTimeouts(int eReadTimeout)
{
    m_lError = ERROR_SUCCESS;
    if (!m_hPort)
        return NotOpen("CSerial::SetupReadTimeouts - Device is not opened\n");
    COMMTIMEOUTS cto{};
    if (!m_hPort->GetCommTimeouts(cto))
        return Failed("CSerial::SetupReadTimeouts - Unable to obtain timeout information\n");
    switch (eReadTimeout)
    {
    case ReadBlocking:
        cto.ReadIntervalTimeout = 0;
        cto.ReadTotalTimeoutConstant = 0;
        cto.ReadTotalTimeoutMultiplier = 0;
        break;
    // By the Win32 timeout rules, a maximal interval with zero totals makes a read return at once
    // with whatever is buffered, possibly nothing. All zeros make it wait until the full count
    // arrives.
    case ReadNonblocking:
        cto.ReadIntervalTimeout = MAXDWORD;
        cto.ReadTotalTimeoutConstant = 0;
        cto.ReadTotalTimeoutMultiplier = 0;
        break;
    default:
        LUMIVO_ASSERT(false);
        m_lError = E_INVALIDARG;
        return m_lError;
    }
    if (!m_hPort->SetCommTimeouts(cto))
        return Failed("CSerial::SetupReadTimeouts - Unable to set timeout information\n");
    return m_lError;
}

// Reads the device control block for the queries; false (traced) on failure.
bool CSerial::QueryState(DCB& dcb, const char* pszNotOpen, const char* pszNoState)
{
    m_lError = ERROR_SUCCESS;
    if (!m_hPort)
    {
        NotOpen(pszNotOpen);
        return false;
    }
    if (!m_hPort->GetCommState(dcb))
    {
        Failed(pszNoState);
        return false;
    }
    return true;
}

int CSerial::GetBaudrate()
{
    DCB dcb{};
    if (!QueryState(dcb, "CSerial::GetBaudrate - Device is not opened\n",
                    "CSerial::GetBaudrate - Unable to obtain DCB information\n"))
        return -1;
    // -1 from the numeric getters means the query failed; the port never reports it as a setting.
    return static_cast<int>(dcb.BaudRate);
}

int CSerial::GetDataBits()
{
    DCB dcb{};
    if (!QueryState(dcb, "CSerial::GetDataBits - Device is not opened\n",
                    "CSerial::GetDataBits - Unable to obtain DCB information\n"))
        return -1;
    return dcb.ByteSize;
}

int CSerial::GetParity()
{
    DCB dcb{};
    if (!QueryState(dcb, "CSerial::GetParity - Device is not opened\n",
                    "CSerial::GetParity - Unable to obtain DCB information\n"))
        return -1;
    return dcb.fParity ? dcb.Parity : NOPARITY;
}

int CSerial::GetStopBits()
{
    DCB dcb{};
    if (!QueryState(dcb, "CSerial::GetStopBits - Device is not opened\n",
                    "CSerial::GetStopBits - Unable to obtain DCB information\n"))
        return -1;
    return dcb.StopBits;
}

int CSerial::GetHandshaking()
{
    DCB dcb{};
    if (!QueryState(dcb, "CSerial::GetHandshaking - Device is not opened\n",
                    "CSerial::GetHandshaking - Unable to obtain DCB information\n"))
        return HandshakeUnknown;
    // The state is read back by the same fields the setter writes: both DTR and RTS in handshake
    // mode give Hardware, and both XON/XOFF flags give Software. Anything else, including mixtures
    // set elsewhere, reads as Off.
    if (dcb.fDtrControl == DTR_CONTROL_HANDSHAKE && dcb.fRtsControl == RTS_CONTROL_HANDSHAKE)
        return HandshakeHardware;
    if (dcb.fOutX && dcb.fInX)
        return HandshakeSoftware;
    return HandshakeOff;
}

DWORD CSerial::GetEventMask()
{
    m_lError = ERROR_SUCCESS;
    if (!m_hPort)
    {
        NotOpen("CSerial::GetEventMask - Device is not opened\n");
        return 0;
    }
    // The cached value from the last successful SetMask; the port is not asked.
    return m_dwMask;
}

BYTE CSerial::GetEventChar()
{
    DCB dcb{};
    if (!QueryState(dcb, "CSerial::GetEventChar - Device is not opened\n",
                    "CSerial::GetEventChar - Unable to obtain DCB information\n"))
        return 0;
    // 0 is both the failure value and a valid event character; GetLastError tells them apart.
    return static_cast<BYTE>(dcb.EvtChar);
}

// Worked case: events EV_RXCHAR|EV_TXEMPTY with mask EV_RXCHAR|EV_BREAK|EV_ERR give EV_RXCHAR.
// Clearing the events makes each wait's result read once; a second call returns 0.
DWORD CSerial::GetEventType()
{
    if ((m_dwEvents & m_dwMask) == 0)
        Trace("CSerial::GetEventType - Event %08Xh not within mask %08Xh.\n",
              static_cast<unsigned>(m_dwEvents), static_cast<unsigned>(m_dwMask));
    DWORD dwEvent = m_dwEvents & m_dwMask;
    m_dwEvents = 0;
    return dwEvent;
}

LONG CSerial::Purge()
{
    m_lError = ERROR_SUCCESS;
    if (!m_hPort)
        return NotOpen("CSerial::Purge - Device is not opened\n");
    // Clears both directions, pending output included; PurgeInput keeps the output.
    if (!m_hPort->PurgeComm(PURGE_TXCLEAR | PURGE_RXCLEAR))
        return Failed("CSerial::Purge - Unable to purge the COM-port buffers\n");
    return m_lError;
}

LONG CSerial::PurgeInput()
{
    m_lError = ERROR_SUCCESS;
    if (!m_hPort)
        return NotOpen("CSerial::PurgeInput - Device is not opened\n");
    if (!m_hPort->PurgeComm(PURGE_RXCLEAR))
        return Failed("CSerial::PurgeInput - Unable to purge the COM-port input buffer\n");
    return m_lError;
}

LONG CSerial::Break()
{
    m_lError = ERROR_SUCCESS;
    if (!m_hPort)
        return NotOpen("CSerial::Break - Device is not opened\n");
    // The line is held in break for 100 ms, blocking the calling thread, then released.
    m_hPort->SetCommBreak();
    ::Sleep(100);
    m_hPort->ClearCommBreak();
    return m_lError;
}

DWORD CSerial::GetError()
{
    m_lError = ERROR_SUCCESS;
    if (!m_hPort)
    {
        NotOpen("CSerial::GetError - Device is not opened\n");
        return 0;
    }
    DWORD dwErrors = 0;
    // The port's error flags are returned and cleared by the same call. 0 means no errors or a
    // failed query; GetLastError tells which.
    if (!m_hPort->ClearCommError(&dwErrors))
    {
        Failed("CSerial::GetError - Unable to obtain COM status\n");
        return 0;
    }
    return dwErrors;
}

bool CSerial::ModemLine(DWORD dwBit, const char* pszTrace)
{
    m_lError = ERROR_SUCCESS;
    DWORD dwModemStatus = 0;
    // A closed port fails like the system call on a null handle.
    BOOL bOk = m_hPort ? m_hPort->GetCommModemStatus(&dwModemStatus)
                       : (::SetLastError(ERROR_INVALID_HANDLE), FALSE);
    if (!bOk)
    {
        Failed(pszTrace);
        return false;
    }
    // false means the line is off or the query failed; GetLastError tells which.
    return (dwModemStatus & dwBit) != 0;
}

bool CSerial::GetCTS()
{
    return ModemLine(MS_CTS_ON, "CSerial::GetCTS - Unable to obtain the modem status\n");
}

bool CSerial::GetDSR()
{
    return ModemLine(MS_DSR_ON, "CSerial::GetDSR - Unable to obtain the modem status\n");
}

bool CSerial::GetRing()
{
    return ModemLine(MS_RING_ON, "CSerial::GetRing - Unable to obtain the modem status");
}

bool CSerial::GetRLSD()
{
    return ModemLine(MS_RLSD_ON, "CSerial::GetRLSD - Unable to obtain the modem status");
}

// Tests a device without keeping it open: free, absent, busy (access denied), or any other
// failure.
CSerial::EPort CSerial::ProbePort(const char* lpszDevice)
{
    switch (CCommPort::Probe(lpszDevice ? lpszDevice : ""))
    {
    case ERROR_SUCCESS:
        return PortFree;
    case ERROR_FILE_NOT_FOUND:
        return PortAbsent;
    case ERROR_ACCESS_DENIED:
        return PortBusy;
    default:
        return PortError;
    }
}

#ifndef _WIN32
bool CSerial::IsHungUp() const
{
    if (!m_hPort)
        return false;
    // No events asked for: poll reports a hang-up (or an error) and nothing else.
    pollfd pfd{m_hPort->Fd(), 0, 0};
    // Only one of the three hang-up bits counts. A failed poll returns -1 and is read as not hung
    // up.
    return ::poll(&pfd, 1, 0) == 1 && (pfd.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0;
}
#endif
