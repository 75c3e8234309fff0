#include "platform/comm.h"

#include "platform/lineerrors.h"
#include "platform/ports.h"
#include "platform/win/eventstate.h"
#include "platform/win/win32.h"

#include <functional>

namespace
{
// How long closing or CancelIo waits for the system to let go of an operation.
// Under Wine that takes about a millisecond; on Windows it is immediate.
constexpr DWORD kLetGoMs = 2000;
} // namespace

// The Windows side of an open port (see comm.h): the system's handle and what
// the port keeps to settle the cases the system leaves open.
struct CCommPortState
{
    HANDLE hPort = INVALID_HANDLE_VALUE;
    // The name GetDefaultCommConfig asks for ("COM3").
    std::string strComName;
    DWORD dwMask = 0;
    COMMTIMEOUTS timeouts{};
    // Line errors taken from the driver but not yet reported.
    CHeldLineErrors heldErrors;
    // A wait went pending and has not been seen to end.
    bool bWaitMayPend = false;
    // The records of reads and writes that went pending, until seen complete.
    OVERLAPPED* lpRead = nullptr;
    OVERLAPPED* lpWrite = nullptr;
};

namespace
{
// Without a record: the call on a record of our own, awaited.
BOOL RunToCompletion(CCommPortState& port, DWORD* pdwCount,
                     const std::function<BOOL(OVERLAPPED*)>& issue)
{
    auto event = CEvent::Create();
    if (!event)
        return FALSE;
    OVERLAPPED local{};
    local.hEvent = event->State().hEvent;
    if (!issue(&local) && ::GetLastError() != ERROR_IO_PENDING)
        return FALSE;
    DWORD dwCount = 0;
    const BOOL bOk = ::GetOverlappedResult(port.hPort, &local, &dwCount, TRUE);
    if (pdwCount)
        *pdwCount = dwCount;
    return bOk;
}

// Asks the driver how much input waits, keeping any line errors it reports.
bool ReadQueueEmpty(CCommPortState& port)
{
    DWORD dwErrors = 0;
    COMSTAT stat{};
    if (!::ClearCommError(port.hPort, &dwErrors, &stat))
        return false;
    port.heldErrors.Hold(dwErrors);
    return stat.cbInQue == 0;
}

void Forget(CCommPortState& port, const OVERLAPPED* lpOverlapped)
{
    if (port.lpRead == lpOverlapped)
        port.lpRead = nullptr;
    if (port.lpWrite == lpOverlapped)
        port.lpWrite = nullptr;
}

// Waits (bounded) until a read or write has let go of its record.
void AwaitRecord(CCommPortState& port, OVERLAPPED*& lpOverlapped)
{
    if (!lpOverlapped)
        return;
    DWORD dwCount = 0;
    if (lpOverlapped->hEvent)
        ::GetOverlappedResultEx(port.hPort, lpOverlapped, &dwCount, kLetGoMs, FALSE);
    else
        ::GetOverlappedResult(port.hPort, lpOverlapped, &dwCount, TRUE);
    lpOverlapped = nullptr;
}

// Ends a wait that may still be pending and waits until the system has let go
// of it, without touching its record (which may be gone if it ended long ago).
void EndPendingWait(CCommPortState& port)
{
    if (!port.bWaitMayPend)
        return;
    port.bWaitMayPend = false;
    auto event = CEvent::Create();
    if (!event)
    {
        ::SetCommMask(port.hPort, 0);
        ::SetCommMask(port.hPort, port.dwMask);
        return;
    }
    // A wait of our own is refused (error 87) while the old one still runs.
    const ULONGLONG qwStart = ::GetTickCount64();
    for (;;)
    {
        ::SetCommMask(port.hPort, 0);
        ::SetCommMask(port.hPort, EV_RXCHAR);
        OVERLAPPED own{};
        own.hEvent = event->State().hEvent;
        DWORD dwEvents = 0;
        const BOOL bDone = ::WaitCommEvent(port.hPort, &dwEvents, &own);
        if (bDone || ::GetLastError() == ERROR_IO_PENDING)
        {
            if (!bDone)
            {
                ::SetCommMask(port.hPort, 0);
                DWORD dwCount = 0;
                ::GetOverlappedResultEx(port.hPort, &own, &dwCount, kLetGoMs, FALSE);
            }
            break;
        }
        if (::GetTickCount64() - qwStart > kLetGoMs)
            break;
        ::Sleep(1);
    }
    ::SetCommMask(port.hPort, port.dwMask);
}

} // namespace

void BindOverlappedEvent(OVERLAPPED& ov, CEvent& event)
{
    ov.hEvent = event.State().hEvent;
}

BOOL SignalOverlappedEvent(const OVERLAPPED& ov)
{
    return ::SetEvent(ov.hEvent);
}

CCommPort::CCommPort() : m_pState(std::make_unique<CCommPortState>()) {}

CCommPort::~CCommPort()
{
    if (m_pState->hPort == INVALID_HANDLE_VALUE)
        return;
    CancelIo();
    ::CloseHandle(m_pState->hPort);
}

std::unique_ptr<CCommPort> CCommPort::Open(const std::string& strName)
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
    std::unique_ptr<CCommPort> pPort(new CCommPort());
    CCommPortState& port = *pPort->m_pState;
    port.hPort = hPort;
    port.strComName = CommConfigName(*path);
    // Only a serial port has line settings.
    DCB dcb{};
    dcb.DCBlength = sizeof dcb;
    if (!::GetCommState(hPort, &dcb))
    {
        pPort.reset();
        ::SetLastError(ERROR_FILE_NOT_FOUND);
        return nullptr;
    }
    ::GetCommTimeouts(hPort, &port.timeouts);
    ::GetCommMask(hPort, &port.dwMask);
    // Bytes the device sent while the port was closed belong to no transaction.
    ::PurgeComm(hPort, PURGE_RXABORT | PURGE_RXCLEAR);
    return pPort;
}

BOOL CCommPort::SetupComm(DWORD dwInQueue, DWORD dwOutQueue)
{
    return ::SetupComm(m_pState->hPort, dwInQueue, dwOutQueue);
}

BOOL CCommPort::GetCommState(DCB& dcb)
{
    dcb.DCBlength = sizeof dcb;
    return ::GetCommState(m_pState->hPort, &dcb);
}

BOOL CCommPort::SetCommState(const DCB& dcb)
{
    DCB copy = dcb;
    copy.DCBlength = sizeof copy;
    return ::SetCommState(m_pState->hPort, &copy);
}

BOOL CCommPort::GetCommTimeouts(COMMTIMEOUTS& timeouts)
{
    CCommPortState& port = *m_pState;
    if (!::GetCommTimeouts(port.hPort, &timeouts))
        return FALSE;
    port.timeouts = timeouts;
    return TRUE;
}

BOOL CCommPort::SetCommTimeouts(const COMMTIMEOUTS& timeouts)
{
    CCommPortState& port = *m_pState;
    COMMTIMEOUTS copy = timeouts;
    if (!::SetCommTimeouts(port.hPort, &copy))
        return FALSE;
    port.timeouts = timeouts;
    return TRUE;
}

BOOL CCommPort::GetDefaultCommConfig(COMMCONFIG& config)
{
    DWORD dwSize = sizeof config;
    config.dwSize = sizeof config;
    return ::GetDefaultCommConfigA(m_pState->strComName.c_str(), &config, &dwSize);
}

BOOL CCommPort::SetCommConfig(const COMMCONFIG& config)
{
    COMMCONFIG copy = config;
    return ::SetCommConfig(m_pState->hPort, &copy, sizeof copy);
}

BOOL CCommPort::SetCommMask(DWORD dwMask)
{
    CCommPortState& port = *m_pState;
    if (!::SetCommMask(port.hPort, dwMask))
        return FALSE;
    port.dwMask = dwMask;
    return TRUE;
}

BOOL CCommPort::WaitCommEvent(DWORD* pdwEvents, OVERLAPPED* lpOverlapped)
{
    CCommPortState& port = *m_pState;
    if (!lpOverlapped)
        return RunToCompletion(port, nullptr,
                               [&](OVERLAPPED* ov)
                               { return ::WaitCommEvent(port.hPort, pdwEvents, ov); });
    // The system takes one wait at a time: a new one means the last has ended.
    port.bWaitMayPend = false;
    if (::WaitCommEvent(port.hPort, pdwEvents, lpOverlapped))
        return TRUE;
    if (::GetLastError() == ERROR_IO_PENDING)
        port.bWaitMayPend = true;
    return FALSE;
}

BOOL CCommPort::WriteFile(const void* pData, DWORD dwCount, DWORD* pdwWritten,
                          OVERLAPPED* lpOverlapped)
{
    CCommPortState& port = *m_pState;
    if (!lpOverlapped)
        return RunToCompletion(port, pdwWritten,
                               [&](OVERLAPPED* ov)
                               { return ::WriteFile(port.hPort, pData, dwCount, nullptr, ov); });
    if (::WriteFile(port.hPort, pData, dwCount, pdwWritten, lpOverlapped))
        return TRUE;
    if (::GetLastError() == ERROR_IO_PENDING)
        port.lpWrite = lpOverlapped;
    return FALSE;
}

BOOL CCommPort::ReadFile(void* pBuffer, DWORD dwCount, DWORD* pdwRead, OVERLAPPED* lpOverlapped)
{
    CCommPortState& port = *m_pState;
    // Windows returns at once from a non-blocking read of an empty queue; Wine
    // would leave it pending. Answer it here, the same way for both.
    if (NonblockingReads(port.timeouts) && ReadQueueEmpty(port))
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
        return RunToCompletion(port, pdwRead,
                               [&](OVERLAPPED* ov)
                               { return ::ReadFile(port.hPort, pBuffer, dwCount, nullptr, ov); });
    if (::ReadFile(port.hPort, pBuffer, dwCount, pdwRead, lpOverlapped))
        return TRUE;
    if (::GetLastError() == ERROR_IO_PENDING)
        port.lpRead = lpOverlapped;
    return FALSE;
}

BOOL CCommPort::GetOverlappedResult(OVERLAPPED* lpOverlapped, DWORD* pdwCount, BOOL bWait)
{
    CCommPortState& port = *m_pState;
    DWORD dwCount = 0;
    const BOOL bOk = ::GetOverlappedResult(port.hPort, lpOverlapped, &dwCount, bWait);
    if (bOk || ::GetLastError() != ERROR_IO_INCOMPLETE)
        Forget(port, lpOverlapped);
    if (pdwCount)
        *pdwCount = dwCount;
    return bOk;
}

BOOL CCommPort::CancelIo()
{
    CCommPortState& port = *m_pState;
    const BOOL bOk = ::CancelIo(port.hPort);
    EndPendingWait(port);
    AwaitRecord(port, port.lpRead);
    AwaitRecord(port, port.lpWrite);
    return bOk;
}

BOOL CCommPort::PurgeComm(DWORD dwFlags)
{
    return ::PurgeComm(m_pState->hPort, dwFlags);
}

BOOL CCommPort::SetCommBreak()
{
    return ::SetCommBreak(m_pState->hPort);
}

BOOL CCommPort::ClearCommBreak()
{
    return ::ClearCommBreak(m_pState->hPort);
}

BOOL CCommPort::ClearCommError(DWORD* pdwErrors)
{
    CCommPortState& port = *m_pState;
    DWORD dwErrors = 0;
    COMSTAT stat{};
    if (!::ClearCommError(port.hPort, &dwErrors, &stat))
        return FALSE;
    const DWORD dwReported = port.heldErrors.Report(dwErrors);
    if (pdwErrors)
        *pdwErrors = dwReported;
    return TRUE;
}

BOOL CCommPort::GetCommModemStatus(DWORD* pdwStatus)
{
    DWORD dwStatus = 0;
    if (!::GetCommModemStatus(m_pState->hPort, &dwStatus))
        return FALSE;
    if (pdwStatus)
        *pdwStatus = dwStatus;
    return TRUE;
}
