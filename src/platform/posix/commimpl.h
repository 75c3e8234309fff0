// The termios side of an open serial port (see comm.h): the descriptor, what
// termios cannot hold, the read-ahead buffer that events are taken from, and
// the operations in flight.
#pragma once

#include "platform/comm.h"
#include "platform/posix/termios_dcb.h"
#include "platform/unique_fd.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

struct serial_icounter_struct;

class CCommPortImpl
{
public:
    CCommPortImpl();
    ~CCommPortImpl();
    CCommPortImpl(const CCommPortImpl&) = delete;
    CCommPortImpl& operator=(const CCommPortImpl&) = delete;

    // Null on failure, with GetLastError set.
    static std::unique_ptr<CCommPortImpl> Open(const std::string& strName);

    int Fd() const { return m_fd.Get(); }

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
    class CWaitOp;
    class CReadOp;
    class CWriteOp;

    DWORD PendingEvents();
    // Reads what the device has, up to the input queue's bound (or nWanted,
    // when a read asks for more); the bytes read, kept or not.
    size_t FillReadAhead(size_t nWanted = 0);
    void ConsumeReadAhead(size_t nCount);
    LONG WriteSome(const BYTE* pData, DWORD dwCount, DWORD& dwDone);
    int OutputQueued() const;
    int DrainSliceMs() const;
    BOOL RunToCompletion(CPendingIo& op, DWORD* pdwCount,
                         const std::function<void(CEvent&, OVERLAPPED&)>& start);
    bool HungUp() const;
    bool ReadCounters(serial_icounter_struct& counters) const;

    CUniqueFd m_fd;
    DWORD m_dwMask = 0;
    // What termios cannot hold.
    LineExtras m_extras;
    COMMTIMEOUTS m_timeouts{};
    // Bytes read from the device but not yet handed out.
    std::vector<BYTE> m_vecReadAhead;
    // Bytes of the read-ahead buffer that raise no more events: those before the
    // mask was set, and those events were raised for.
    size_t m_nRxSeen = 0;
    // Bytes of the read-ahead buffer that came before the first write since the mask.
    size_t m_nRxWritten = 0;
    bool m_bWroteSinceMask = false;
    // Input came while the read-ahead buffer was full and was dropped.
    bool m_bInputDropped = false;
    bool m_bTxPending = false;
    bool m_bHasCounters = false;
    std::unique_ptr<serial_icounter_struct> m_pEventCounters;
    std::unique_ptr<serial_icounter_struct> m_pErrorCounters;
    std::unique_ptr<CWaitOp> m_pWaitOp;
    std::unique_ptr<CReadOp> m_pReadOp;
    std::unique_ptr<CWriteOp> m_pWriteOp;
};
