// Windows: the serial port class is a thin pass-through to the system's calls
// (CreateFile on \\.\COMn, DCB, time-outs, event mask, WaitCommEvent,
// overlapped ReadFile and WriteFile); the records (DCB, COMMTIMEOUTS,
// COMMCONFIG, OVERLAPPED) are the system's own.
//
// What it adds, for behaviour the callers rely on and the system leaves open:
// - The port is always opened for overlapped use; a call without a record
//   runs on a record of the port's own and waits until it completes, as on a
//   port opened for synchronous use.
// - Opening discards input that arrived while the port was closed, as on Linux.
// - A read with the non-blocking time-outs (ReadIntervalTimeout = MAXDWORD, no
//   totals) returns 0 bytes at once when the input queue is empty, without
//   asking the driver: Wine leaves such a read pending. Line errors seen by that
//   look are kept for the next ClearCommError.
// - Closing the port or CancelIo ends a wait that may still be pending and
//   waits until the system has let go of it: Wine runs the wait as a polling
//   thread that CancelIo does not end and that outlives a closed port, writing
//   into a record or signalling an event that may be gone by then. The port
//   needs no record for that: it ends the wait with SetCommMask(0), then starts
//   a wait of its own until one is accepted (the system takes one wait at a
//   time), and ends that one too.
// - The record of a read or write that went pending stays valid until
//   GetOverlappedResult has reported it, CancelIo has returned or the port is
//   closed (CancelIo waits for those operations to let go of their records).
#pragma once

#include "platform/lineerrors.h"
#include "platform/win/event.h"
#include "platform/win/win32.h"

#include <functional>
#include <memory>
#include <string>

// Ties a record to the event its completion signals, and signals that event:
// written the same way for every platform (here the record holds its handle).
inline void BindOverlappedEvent(OVERLAPPED& ov, CEvent& event)
{
    ov.hEvent = event.Handle();
}
inline BOOL SignalOverlappedEvent(const OVERLAPPED& ov)
{
    return ::SetEvent(ov.hEvent);
}

class CCommPort
{
public:
    ~CCommPort();
    CCommPort(const CCommPort&) = delete;
    CCommPort& operator=(const CCommPort&) = delete;

    // Opens a port by name (see ports.h) for reading and writing, exclusively.
    // A name that is no device, or a device that is no serial port, fails with
    // ERROR_FILE_NOT_FOUND. Null on failure, with GetLastError set.
    static std::unique_ptr<CCommPort> Open(const std::string& strName);
    // Opens and closes again: the result of the open (ERROR_SUCCESS or the error).
    static LONG Probe(const std::string& strName);

    HANDLE Handle() const { return m_hPort; }

    // Every call returns TRUE on success, else FALSE with GetLastError set.
    BOOL SetupComm(DWORD dwInQueue, DWORD dwOutQueue);
    BOOL GetCommState(DCB& dcb);
    BOOL SetCommState(const DCB& dcb);
    BOOL GetCommTimeouts(COMMTIMEOUTS& timeouts);
    BOOL SetCommTimeouts(const COMMTIMEOUTS& timeouts);
    // The port's default configuration, by its COM name.
    BOOL GetDefaultCommConfig(COMMCONFIG& config);
    BOOL SetCommConfig(const COMMCONFIG& config);
    BOOL SetCommMask(DWORD dwMask);
    BOOL WaitCommEvent(DWORD* pdwEvents, OVERLAPPED* lpOverlapped);
    BOOL WriteFile(const void* pData, DWORD dwCount, DWORD* pdwWritten, OVERLAPPED* lpOverlapped);
    BOOL ReadFile(void* pBuffer, DWORD dwCount, DWORD* pdwRead, OVERLAPPED* lpOverlapped);
    BOOL GetOverlappedResult(OVERLAPPED* lpOverlapped, DWORD* pdwCount, BOOL bWait);
    // Ends every operation in flight and waits until each has let go of its record.
    BOOL CancelIo();
    BOOL PurgeComm(DWORD dwFlags);
    BOOL SetCommBreak();
    BOOL ClearCommBreak();
    BOOL ClearCommError(DWORD* pdwErrors);
    BOOL GetCommModemStatus(DWORD* pdwStatus);

private:
    CCommPort() = default;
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
