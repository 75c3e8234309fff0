// Serial devices through termios, with the calls and records the serial port
// class is written against (device control block, time-outs, event mask, event
// waits, overlapped reads and writes, purge, break, error flags, modem lines).
//
// What Linux offers and what it does not:
// - Line settings live in termios; the fields termios has no place for (DSR
//   output flow, DTR handshake, the event character) are kept per open port.
// - Queue sizes: Linux has no per-port queue sizes; SetupComm accepts and ignores them.
// - Opening is exclusive as on Windows: besides the advisory lock and TIOCEXCL,
//   a device another process holds open is refused (see holders.h).
// - EV_RXCHAR and EV_RXFLAG come from the data itself (poll and a read-ahead
//   buffer, so Read still returns the bytes scanned for the event character),
//   and only from bytes that came after the mask was set (or after the first
//   write since then); bytes already waiting stay to be read.
// - A write completes when the driver's output queue has drained (TIOCOUTQ),
//   not when the driver took the bytes; closing discards undelivered output.
// - EV_CTS, EV_DSR, EV_RLSD, EV_RING, EV_BREAK and EV_ERR come from the driver's
//   interrupt counters (TIOCGICOUNT), looked at every 10 ms while such a wait is
//   pending. Devices without counters (pseudo-terminals, many USB adapters)
//   never report them. EV_TXEMPTY fires when the output queue drains after a write.
// - Overlapped I/O is emulated without threads: an operation that cannot finish
//   at once is attached to its record's event and completed inside the waits of
//   event.h, which watch the port's descriptor.
#pragma once

#ifdef _WIN32
// On Windows the ports, records and calls are the system's own (platform/win/comm.h).
#include "platform/win/comm.h"
#else

#include "platform/event.h"
#include "platform/unique_fd.h"
#include "platform/win32.h"

#include <functional>
#include <memory>
#include <string>
#include <termios.h>
#include <vector>

inline constexpr BYTE NOPARITY = 0;
inline constexpr BYTE ODDPARITY = 1;
inline constexpr BYTE EVENPARITY = 2;
inline constexpr BYTE MARKPARITY = 3;
inline constexpr BYTE SPACEPARITY = 4;
inline constexpr BYTE ONESTOPBIT = 0;
inline constexpr BYTE ONE5STOPBITS = 1;
inline constexpr BYTE TWOSTOPBITS = 2;

inline constexpr DWORD DTR_CONTROL_DISABLE = 0;
inline constexpr DWORD DTR_CONTROL_ENABLE = 1;
inline constexpr DWORD DTR_CONTROL_HANDSHAKE = 2;
inline constexpr DWORD RTS_CONTROL_DISABLE = 0;
inline constexpr DWORD RTS_CONTROL_ENABLE = 1;
inline constexpr DWORD RTS_CONTROL_HANDSHAKE = 2;

inline constexpr DWORD PURGE_TXABORT = 0x0001;
inline constexpr DWORD PURGE_RXABORT = 0x0002;
inline constexpr DWORD PURGE_TXCLEAR = 0x0004;
inline constexpr DWORD PURGE_RXCLEAR = 0x0008;

inline constexpr DWORD MS_CTS_ON = 0x0010;
inline constexpr DWORD MS_DSR_ON = 0x0020;
inline constexpr DWORD MS_RING_ON = 0x0040;
inline constexpr DWORD MS_RLSD_ON = 0x0080;

// The device control block: the line settings of one port.
struct DCB
{
    DWORD DCBlength = 28;
    DWORD BaudRate = 0;
    DWORD fParity = 0;
    DWORD fOutxCtsFlow = 0;
    DWORD fOutxDsrFlow = 0;
    DWORD fDtrControl = DTR_CONTROL_ENABLE;
    DWORD fOutX = 0;
    DWORD fInX = 0;
    DWORD fRtsControl = RTS_CONTROL_ENABLE;
    BYTE ByteSize = 8;
    BYTE Parity = NOPARITY;
    BYTE StopBits = ONESTOPBIT;
    char EvtChar = 0;
};

struct COMMTIMEOUTS
{
    DWORD ReadIntervalTimeout = 0;
    DWORD ReadTotalTimeoutMultiplier = 0;
    DWORD ReadTotalTimeoutConstant = 0;
    DWORD WriteTotalTimeoutMultiplier = 0;
    DWORD WriteTotalTimeoutConstant = 0;
};

// A port's default configuration: raw mode with its current speed.
struct COMMCONFIG
{
    DWORD dwSize = 52;
    termios tio{};
};

// The record of one overlapped operation. Internal holds ERROR_IO_PENDING while
// the operation is in flight, then its result; InternalHigh the bytes moved.
struct OVERLAPPED
{
    DWORD Internal = 0;
    DWORD InternalHigh = 0;
    CEvent* hEvent = nullptr;
};

inline bool HasOverlappedIoCompleted(const OVERLAPPED* lpOverlapped)
{
    return lpOverlapped->Internal != static_cast<DWORD>(ERROR_IO_PENDING);
}

// The bytes written to a device that have not left it yet. Tests may stand in
// for the driver's count (a pseudo-terminal always says 0); an empty function
// puts it back. Returns the previous one.
using OutputQueueFn = std::function<int(int fd)>;
OutputQueueFn SetOutputQueueFn(OutputQueueFn fnQueued);

// Ties a record to the event its completion signals, and signals that event:
// written the same way for every platform (here the record holds the event).
inline void BindOverlappedEvent(OVERLAPPED& ov, CEvent& event)
{
    ov.hEvent = &event;
}
inline BOOL SignalOverlappedEvent(const OVERLAPPED& ov)
{
    return ov.hEvent->Set();
}

class CCommPort
{
public:
    ~CCommPort();
    CCommPort(const CCommPort&) = delete;
    CCommPort& operator=(const CCommPort&) = delete;

    // Opens a port by name (see ports.h) for reading and writing, exclusively:
    // a second open, by this or another process, fails with ERROR_ACCESS_DENIED.
    // Input that arrived while the port was closed is discarded. Null on
    // failure, with GetLastError set.
    static std::unique_ptr<CCommPort> Open(const std::string& strName);
    // Opens and closes again: the result of the open (ERROR_SUCCESS or the error).
    static LONG Probe(const std::string& strName);

    int Fd() const { return m_fd.Get(); }

    // Every call returns TRUE on success, else FALSE with GetLastError set.
    BOOL SetupComm(DWORD dwInQueue, DWORD dwOutQueue);
    BOOL GetCommState(DCB& dcb);
    BOOL SetCommState(const DCB& dcb);
    BOOL GetCommTimeouts(COMMTIMEOUTS& timeouts);
    BOOL SetCommTimeouts(const COMMTIMEOUTS& timeouts);
    BOOL GetDefaultCommConfig(COMMCONFIG& config);
    BOOL SetCommConfig(const COMMCONFIG& config);
    BOOL SetCommMask(DWORD dwMask);
    // Without a record the call blocks until it completes (synchronous port).
    // With one it completes at once or fails with ERROR_IO_PENDING; the
    // record's event fires when it completes inside a wait.
    BOOL WaitCommEvent(DWORD* pdwEvents, OVERLAPPED* lpOverlapped);
    BOOL WriteFile(const void* pData, DWORD dwCount, DWORD* pdwWritten, OVERLAPPED* lpOverlapped);
    BOOL ReadFile(void* pBuffer, DWORD dwCount, DWORD* pdwRead, OVERLAPPED* lpOverlapped);
    BOOL GetOverlappedResult(OVERLAPPED* lpOverlapped, DWORD* pdwCount, BOOL bWait);
    // Ends every operation in flight; a write's unsent bytes are discarded.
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

    CCommPort();
    DWORD PendingEvents();
    size_t FillReadAhead();
    void ConsumeReadAhead(size_t nCount);
    LONG WriteSome(const BYTE* pData, DWORD dwCount, DWORD& dwDone);
    int OutputQueued() const;
    int DrainSliceMs() const;
    BOOL RunToCompletion(CPendingIo& op, DWORD* pdwCount,
                         const std::function<void(CEvent&, OVERLAPPED&)>& start);
    bool HungUp() const;
    bool ReadCounters(struct serial_icounter_struct& counters) const;

    CUniqueFd m_fd;
    DWORD m_dwMask = 0;
    // What termios cannot hold.
    DWORD m_fOutxDsrFlow = 0;
    DWORD m_fDtrControl = DTR_CONTROL_ENABLE;
    DWORD m_fRtsControl = RTS_CONTROL_ENABLE;
    char m_chEvent = 0;
    COMMTIMEOUTS m_timeouts{};
    // Bytes read from the device but not yet handed out.
    std::vector<BYTE> m_vecReadAhead;
    // Bytes of the read-ahead buffer that raise no more events: those before the
    // mask was set, and those events were raised for.
    size_t m_nRxSeen = 0;
    // Bytes of the read-ahead buffer that came before the first write since the mask.
    size_t m_nRxWritten = 0;
    bool m_bWroteSinceMask = false;
    bool m_bTxPending = false;
    bool m_bHasCounters = false;
    std::unique_ptr<struct serial_icounter_struct> m_pEventCounters;
    std::unique_ptr<struct serial_icounter_struct> m_pErrorCounters;
    std::unique_ptr<CWaitOp> m_pWaitOp;
    std::unique_ptr<CReadOp> m_pReadOp;
    std::unique_ptr<CWriteOp> m_pWriteOp;
};

#endif // _WIN32
