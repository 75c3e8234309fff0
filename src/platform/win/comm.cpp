#include "platform/win/commimpl.h"

#include "platform/ports.h"
#include "platform/win/eventstate.h"

namespace
{
// How long closing or CancelIo waits for the system to let go of an operation.
// Under Wine that takes about a millisecond; on Windows it is immediate.
constexpr DWORD kLetGoMs = 2000;
} // namespace

void BindOverlappedEvent(OVERLAPPED& ov, CEvent& event)
{
    ov.hEvent = event.State().hEvent;
}

BOOL SignalOverlappedEvent(const OVERLAPPED& ov)
{
    return ::SetEvent(ov.hEvent);
}

CCommPortImpl::~CCommPortImpl()
{
    if (m_hPort == INVALID_HANDLE_VALUE)
        return;
    CancelIo();
    ::CloseHandle(m_hPort);
}

std::unique_ptr<CCommPortImpl> CCommPortImpl::Open(const std::string& strName)
{
    const std::optional<std::string> path = ResolvePortName(strName);
    if (!path)
    {
        ::SetLastError(ERROR_FILE_NOT_FOUND);
        return nullptr;
    }
    HANDLE hPort = ::CreateFileA(path->c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                 OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
    if (hPort == INVALID_HANDLE_VALUE)
    {
        // A device path through a missing folder names no device either.
        if (::GetLastError() == ERROR_PATH_NOT_FOUND)
            ::SetLastError(ERROR_FILE_NOT_FOUND);
        return nullptr;
    }
    auto port = std::make_unique<CCommPortImpl>();
    port->m_hPort = hPort;
    port->m_strComName = CommConfigName(*path);
    // Only a serial port has line settings.
    DCB dcb{};
    dcb.DCBlength = sizeof dcb;
    if (!::GetCommState(hPort, &dcb))
    {
        port.reset();
        ::SetLastError(ERROR_FILE_NOT_FOUND);
        return nullptr;
    }
    ::GetCommTimeouts(hPort, &port->m_timeouts);
    ::GetCommMask(hPort, &port->m_dwMask);
    // Bytes the device sent while the port was closed belong to no transaction.
    ::PurgeComm(hPort, PURGE_RXABORT | PURGE_RXCLEAR);
    return port;
}

BOOL CCommPortImpl::SetupComm(DWORD dwInQueue, DWORD dwOutQueue)
{
    return ::SetupComm(m_hPort, dwInQueue, dwOutQueue);
}

BOOL CCommPortImpl::GetCommState(DCB& dcb)
{
    dcb.DCBlength = sizeof dcb;
    return ::GetCommState(m_hPort, &dcb);
}

BOOL CCommPortImpl::SetCommState(const DCB& dcb)
{
    DCB copy = dcb;
    copy.DCBlength = sizeof copy;
    return ::SetCommState(m_hPort, &copy);
}

BOOL CCommPortImpl::GetCommTimeouts(COMMTIMEOUTS& timeouts)
{
    if (!::GetCommTimeouts(m_hPort, &timeouts))
        return FALSE;
    m_timeouts = timeouts;
    return TRUE;
}

BOOL CCommPortImpl::SetCommTimeouts(const COMMTIMEOUTS& timeouts)
{
    COMMTIMEOUTS copy = timeouts;
    if (!::SetCommTimeouts(m_hPort, &copy))
        return FALSE;
    m_timeouts = timeouts;
    return TRUE;
}

BOOL CCommPortImpl::GetDefaultCommConfig(COMMCONFIG& config)
{
    DWORD dwSize = sizeof config;
    config.dwSize = sizeof config;
    return ::GetDefaultCommConfigA(m_strComName.c_str(), &config, &dwSize);
}

BOOL CCommPortImpl::SetCommConfig(const COMMCONFIG& config)
{
    COMMCONFIG copy = config;
    return ::SetCommConfig(m_hPort, &copy, sizeof copy);
}

BOOL CCommPortImpl::SetCommMask(DWORD dwMask)
{
    if (!::SetCommMask(m_hPort, dwMask))
        return FALSE;
    m_dwMask = dwMask;
    return TRUE;
}

// Without a record: the call on a record of our own, awaited.
BOOL CCommPortImpl::RunToCompletion(DWORD* pdwCount, const std::function<BOOL(OVERLAPPED*)>& issue)
{
    auto event = CEvent::Create();
    if (!event)
        return FALSE;
    OVERLAPPED local{};
    local.hEvent = event->State().hEvent;
    if (!issue(&local) && ::GetLastError() != ERROR_IO_PENDING)
        return FALSE;
    DWORD dwCount = 0;
    const BOOL bOk = ::GetOverlappedResult(m_hPort, &local, &dwCount, TRUE);
    if (pdwCount)
        *pdwCount = dwCount;
    return bOk;
}

BOOL CCommPortImpl::WaitCommEvent(DWORD* pdwEvents, OVERLAPPED* lpOverlapped)
{
    if (!lpOverlapped)
        return RunToCompletion(nullptr, [&](OVERLAPPED* ov)
                               { return ::WaitCommEvent(m_hPort, pdwEvents, ov); });
    // The system takes one wait at a time: a new one means the last has ended.
    m_bWaitMayPend = false;
    if (::WaitCommEvent(m_hPort, pdwEvents, lpOverlapped))
        return TRUE;
    if (::GetLastError() == ERROR_IO_PENDING)
        m_bWaitMayPend = true;
    return FALSE;
}

BOOL CCommPortImpl::WriteFile(const void* pData, DWORD dwCount, DWORD* pdwWritten,
                              OVERLAPPED* lpOverlapped)
{
    if (!lpOverlapped)
        return RunToCompletion(pdwWritten, [&](OVERLAPPED* ov)
                               { return ::WriteFile(m_hPort, pData, dwCount, nullptr, ov); });
    if (::WriteFile(m_hPort, pData, dwCount, pdwWritten, lpOverlapped))
        return TRUE;
    if (::GetLastError() == ERROR_IO_PENDING)
        m_lpWrite = lpOverlapped;
    return FALSE;
}

// Asks the driver how much input waits, keeping any line errors it reports.
bool CCommPortImpl::ReadQueueEmpty()
{
    DWORD dwErrors = 0;
    COMSTAT stat{};
    if (!::ClearCommError(m_hPort, &dwErrors, &stat))
        return false;
    m_heldErrors.Hold(dwErrors);
    return stat.cbInQue == 0;
}

BOOL CCommPortImpl::ReadFile(void* pBuffer, DWORD dwCount, DWORD* pdwRead, OVERLAPPED* lpOverlapped)
{
    // Windows returns at once from a non-blocking read of an empty queue; Wine
    // would leave it pending. Answer it here, the same way for both.
    if (NonblockingReads(m_timeouts) && ReadQueueEmpty())
    {
        if (pdwRead)
            *pdwRead = 0;
        if (lpOverlapped)
        {
            lpOverlapped->Internal = 0;
            lpOverlapped->InternalHigh = 0;
            if (lpOverlapped->hEvent)
                ::SetEvent(lpOverlapped->hEvent);
        }
        return TRUE;
    }
    if (!lpOverlapped)
        return RunToCompletion(pdwRead, [&](OVERLAPPED* ov)
                               { return ::ReadFile(m_hPort, pBuffer, dwCount, nullptr, ov); });
    if (::ReadFile(m_hPort, pBuffer, dwCount, pdwRead, lpOverlapped))
        return TRUE;
    if (::GetLastError() == ERROR_IO_PENDING)
        m_lpRead = lpOverlapped;
    return FALSE;
}

void CCommPortImpl::Forget(const OVERLAPPED* lpOverlapped)
{
    if (m_lpRead == lpOverlapped)
        m_lpRead = nullptr;
    if (m_lpWrite == lpOverlapped)
        m_lpWrite = nullptr;
}

BOOL CCommPortImpl::GetOverlappedResult(OVERLAPPED* lpOverlapped, DWORD* pdwCount, BOOL bWait)
{
    DWORD dwCount = 0;
    const BOOL bOk = ::GetOverlappedResult(m_hPort, lpOverlapped, &dwCount, bWait);
    if (bOk || ::GetLastError() != ERROR_IO_INCOMPLETE)
        Forget(lpOverlapped);
    if (pdwCount)
        *pdwCount = dwCount;
    return bOk;
}

// Waits (bounded) until a read or write has let go of its record.
void CCommPortImpl::AwaitRecord(OVERLAPPED*& lpOverlapped)
{
    if (!lpOverlapped)
        return;
    DWORD dwCount = 0;
    if (lpOverlapped->hEvent)
        ::GetOverlappedResultEx(m_hPort, lpOverlapped, &dwCount, kLetGoMs, FALSE);
    else
        ::GetOverlappedResult(m_hPort, lpOverlapped, &dwCount, TRUE);
    lpOverlapped = nullptr;
}

// Ends a wait that may still be pending and waits until the system has let go
// of it, without touching its record (which may be gone if it ended long ago).
void CCommPortImpl::EndPendingWait()
{
    if (!m_bWaitMayPend)
        return;
    m_bWaitMayPend = false;
    auto event = CEvent::Create();
    if (!event)
    {
        ::SetCommMask(m_hPort, 0);
        ::SetCommMask(m_hPort, m_dwMask);
        return;
    }
    // A wait of our own is refused (error 87) while the old one still runs.
    const ULONGLONG qwStart = ::GetTickCount64();
    for (;;)
    {
        ::SetCommMask(m_hPort, 0);
        ::SetCommMask(m_hPort, EV_RXCHAR);
        OVERLAPPED own{};
        own.hEvent = event->State().hEvent;
        DWORD dwEvents = 0;
        const BOOL bDone = ::WaitCommEvent(m_hPort, &dwEvents, &own);
        if (bDone || ::GetLastError() == ERROR_IO_PENDING)
        {
            if (!bDone)
            {
                ::SetCommMask(m_hPort, 0);
                DWORD dwCount = 0;
                ::GetOverlappedResultEx(m_hPort, &own, &dwCount, kLetGoMs, FALSE);
            }
            break;
        }
        if (::GetTickCount64() - qwStart > kLetGoMs)
            break;
        ::Sleep(1);
    }
    ::SetCommMask(m_hPort, m_dwMask);
}

BOOL CCommPortImpl::CancelIo()
{
    const BOOL bOk = ::CancelIo(m_hPort);
    EndPendingWait();
    AwaitRecord(m_lpRead);
    AwaitRecord(m_lpWrite);
    return bOk;
}

BOOL CCommPortImpl::PurgeComm(DWORD dwFlags)
{
    return ::PurgeComm(m_hPort, dwFlags);
}

BOOL CCommPortImpl::SetCommBreak()
{
    return ::SetCommBreak(m_hPort);
}

BOOL CCommPortImpl::ClearCommBreak()
{
    return ::ClearCommBreak(m_hPort);
}

BOOL CCommPortImpl::ClearCommError(DWORD* pdwErrors)
{
    DWORD dwErrors = 0;
    COMSTAT stat{};
    if (!::ClearCommError(m_hPort, &dwErrors, &stat))
        return FALSE;
    const DWORD dwReported = m_heldErrors.Report(dwErrors);
    if (pdwErrors)
        *pdwErrors = dwReported;
    return TRUE;
}

BOOL CCommPortImpl::GetCommModemStatus(DWORD* pdwStatus)
{
    DWORD dwStatus = 0;
    if (!::GetCommModemStatus(m_hPort, &dwStatus))
        return FALSE;
    if (pdwStatus)
        *pdwStatus = dwStatus;
    return TRUE;
}
