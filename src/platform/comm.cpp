// The port's calls, passed to the platform's side (posix/ or win/commimpl.h).
#include "platform/comm.h"

#ifdef _WIN32
#include "platform/win/commimpl.h"
#else
#include "platform/posix/commimpl.h"
#endif

// The port only forwards its calls. The platform's implementation does the work and holds the
// state.
CCommPort::CCommPort(std::unique_ptr<CCommPortImpl> pImpl) : m_pImpl(std::move(pImpl)) {}

// Defaulted here, where CCommPortImpl is a complete type, because unique_ptr's deleter needs it.
CCommPort::~CCommPort() = default;

std::unique_ptr<CCommPort> CCommPort::Open(const std::string& strName)
{
    std::unique_ptr<CCommPortImpl> pImpl = CCommPortImpl::Open(strName);
    // A failed implementation Open gives null, and Probe then reports GetLastError.
    if (!pImpl)
        return nullptr;
    return std::unique_ptr<CCommPort>(new CCommPort(std::move(pImpl)));
}

LONG CCommPort::Probe(const std::string& strName)
{
    // The opened port lives only to the end of this statement, so probing closes it again at once.
    // Success is ERROR_SUCCESS.
    return Open(strName) ? ERROR_SUCCESS : static_cast<LONG>(GetLastError());
}

#ifndef _WIN32
int CCommPort::Fd() const
{
    // Only on POSIX builds: the descriptor the implementation holds.
    return m_pImpl->Fd();
}
#endif

// This call and every call below hand their arguments to the implementation's call of the same
// name and return its result unchanged. A port made by Open always has an implementation.
BOOL CCommPort::SetupComm(DWORD dwInQueue, DWORD dwOutQueue)
{
    return m_pImpl->SetupComm(dwInQueue, dwOutQueue);
}

BOOL CCommPort::GetCommState(DCB& dcb)
{
    return m_pImpl->GetCommState(dcb);
}

BOOL CCommPort::SetCommState(const DCB& dcb)
{
    return m_pImpl->SetCommState(dcb);
}

BOOL CCommPort::GetCommTimeouts(COMMTIMEOUTS& timeouts)
{
    return m_pImpl->GetCommTimeouts(timeouts);
}

BOOL CCommPort::SetCommTimeouts(const COMMTIMEOUTS& timeouts)
{
    return m_pImpl->SetCommTimeouts(timeouts);
}

BOOL CCommPort::GetDefaultCommConfig(COMMCONFIG& config)
{
    return m_pImpl->GetDefaultCommConfig(config);
}

BOOL CCommPort::SetCommConfig(const COMMCONFIG& config)
{
    return m_pImpl->SetCommConfig(config);
}

BOOL CCommPort::SetCommMask(DWORD dwMask)
{
    return m_pImpl->SetCommMask(dwMask);
}

BOOL CCommPort::WaitCommEvent(DWORD* pdwEvents, OVERLAPPED* lpOverlapped)
{
    return m_pImpl->WaitCommEvent(pdwEvents, lpOverlapped);
}

BOOL CCommPort::WriteFile(const void* pData, DWORD dwCount, DWORD* pdwWritten,
                          OVERLAPPED* lpOverlapped)
{
    return m_pImpl->WriteFile(pData, dwCount, pdwWritten, lpOverlapped);
}

BOOL CCommPort::ReadFile(void* pBuffer, DWORD dwCount, DWORD* pdwRead, OVERLAPPED* lpOverlapped)
{
    return m_pImpl->ReadFile(pBuffer, dwCount, pdwRead, lpOverlapped);
}

BOOL CCommPort::GetOverlappedResult(OVERLAPPED* lpOverlapped, DWORD* pdwCount, BOOL bWait)
{
    // bWait is passed through as given, so whether the call blocks is up to the implementation.
    return m_pImpl->GetOverlappedResult(lpOverlapped, pdwCount, bWait);
}

BOOL CCommPort::CancelIo()
{
    return m_pImpl->CancelIo();
}

BOOL CCommPort::PurgeComm(DWORD dwFlags)
{
    return m_pImpl->PurgeComm(dwFlags);
}

BOOL CCommPort::SetCommBreak()
{
    return m_pImpl->SetCommBreak();
}

BOOL CCommPort::ClearCommBreak()
{
    return m_pImpl->ClearCommBreak();
}

// pdwErrors is handed over as it is, null included.
BOOL CCommPort::ClearCommError(DWORD* pdwErrors)
{
    return m_pImpl->ClearCommError(pdwErrors);
}

BOOL CCommPort::GetCommModemStatus(DWORD* pdwStatus)
{
    return m_pImpl->GetCommModemStatus(pdwStatus);
}
