// The Windows side of an open serial port (see comm.h): the system's handle and
// what the port keeps to settle the cases the system leaves open.
#pragma once

#include "platform/comm.h"
#include "platform/lineerrors.h"
#include "platform/win/win32.h"

#include <functional>
#include <memory>
#include <string>

class CCommPortImpl
{
public:
    CCommPortImpl() = default;
    ~CCommPortImpl();
    CCommPortImpl(const CCommPortImpl&) = delete;
    CCommPortImpl& operator=(const CCommPortImpl&) = delete;

    // Null on failure, with GetLastError set.
    static std::unique_ptr<CCommPortImpl> Open(const std::string& strName);

    BOOL SetupComm(DWORD dwInQueue, DWORD dwOutQueue);
    BOOL GetCommState(DCB& dcb);
    BOOL SetCommState(const DCB& dcb);
    BOOL GetCommTimeouts(COMMTIMEOUTS& timeouts);
    BOOL SetCommTimeouts(const COMMTIMEOUTS& timeouts);
    BOOL GetDefaultCommConfig(COMMCONFIG& config);
    BOOL SetCommConfig(const COMMCONFIG& config);
    BOOL SetCommMask(DWORD dwMask);
    BOOL WaitCommEvent(DWORD* pdwEvents, OVERLAPPED* lpOverlapped);
    BOOL WriteFile(const void* pData, DWORD dwCount, DWORD* pdwWritten, OVERLAPPED* lpOverlapped);
    BOOL ReadFile(void* pBuffer, DWORD dwCount, DWORD* pdwRead, OVERLAPPED* lpOverlapped);
    BOOL GetOverlappedResult(OVERLAPPED* lpOverlapped, DWORD* pdwCount, BOOL bWait);
    BOOL CancelIo();
    BOOL PurgeComm(DWORD dwFlags);
    BOOL SetCommBreak();
    BOOL ClearCommBreak();
    BOOL ClearCommError(DWORD* pdwErrors);
    BOOL GetCommModemStatus(DWORD* pdwStatus);

private:
    BOOL RunToCompletion(DWORD* pdwCount, const std::function<BOOL(OVERLAPPED*)>& issue);
    bool ReadQueueEmpty();
    void EndPendingWait();
    void AwaitRecord(OVERLAPPED*& lpOverlapped);
    void Forget(const OVERLAPPED* lpOverlapped);

    HANDLE m_hPort = INVALID_HANDLE_VALUE;
    // The name GetDefaultCommConfig asks for ("COM3").
    std::string m_strComName;
    DWORD m_dwMask = 0;
    COMMTIMEOUTS m_timeouts{};
    // Line errors taken from the driver but not yet reported.
    CHeldLineErrors m_heldErrors;
    // A wait went pending and has not been seen to end.
    bool m_bWaitMayPend = false;
    // The records of reads and writes that went pending, until seen complete.
    OVERLAPPED* m_lpRead = nullptr;
    OVERLAPPED* m_lpWrite = nullptr;
};
