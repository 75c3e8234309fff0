// Serial ports with the calls and records the serial port class is written
// against (device control block, time-outs, event mask, event waits, overlapped
// reads and writes, purge, break, error flags, modem lines). On Windows they
// pass through to the system's own (platform/win/comm.cpp); on Linux they are
// built on termios (platform/posix/comm.cpp).
//
// What every platform promises the callers:
// - Opening is exclusive: a second open, by this or another process, fails with
//   ERROR_ACCESS_DENIED. A name that is no device, or a device that is no
//   serial port, fails with ERROR_FILE_NOT_FOUND.
// - Input that arrived while the port was closed is discarded on opening.
// - A call without a record blocks until it completes, as on a port opened for
//   synchronous use. With one it completes at once or fails with
//   ERROR_IO_PENDING; the record's event fires when it completes. The record of
//   an operation that went pending stays in use until GetOverlappedResult has
//   reported it, CancelIo has returned or the port is closed.
// - A read with the non-blocking time-outs (ReadIntervalTimeout = MAXDWORD, no
//   totals) returns at once with what is there, possibly 0 bytes.
// - CancelIo ends every operation in flight (a write's unsent bytes are
//   discarded) and returns once each has let go of its record; closing does
//   the same.
//
// What Linux offers and what it does not:
// - Line settings live in termios (posix/termios_dcb.h); the fields termios has
//   no place for (DSR output flow, DTR handshake, the event character) are kept
//   per open port.
// - Queue sizes: Linux has no per-port queue sizes; SetupComm accepts and ignores them.
// - Besides the advisory lock and TIOCEXCL, a device another process holds open
//   is refused (see posix/holders.h).
// - EV_RXCHAR and EV_RXFLAG come from the data itself (poll and a read-ahead
//   buffer, so Read still returns the bytes scanned for the event character),
//   and only from bytes that came after the mask was set (or after the first
//   write since then); bytes already waiting stay to be read.
// - The read-ahead buffer is the input queue: it holds at most
//   COMM_INPUT_QUEUE_BYTES (or what one read asks for, when that is more);
//   what arrives beyond is dropped and ClearCommError reports CE_RXOVER.
// - A character device that is not a terminal (tcgetattr fails) is no serial port.
// - A write completes when the driver's output queue has drained (TIOCOUTQ),
//   not when the driver took the bytes; closing discards undelivered output.
// - EV_CTS, EV_DSR, EV_RLSD, EV_RING, EV_BREAK and EV_ERR come from the driver's
//   interrupt counters (TIOCGICOUNT), looked at every 10 ms while such a wait is
//   pending. Devices without counters (pseudo-terminals, many USB adapters)
//   never report them. EV_TXEMPTY fires when the output queue drains after a write.
// - Overlapped I/O is emulated without threads: an operation that cannot finish
//   at once is attached to its record's event and completed inside the waits of
//   event.h, which watch the port's descriptor.
//
// What Windows (and Wine) leave open, and the port settles:
// - The port is always opened for overlapped use; a call without a record runs
//   on a record of the port's own.
// - A non-blocking read does not ask the driver when the input queue is empty:
//   Wine leaves such a read pending. Line errors seen by that look are kept for
//   the next ClearCommError.
// - Closing the port or CancelIo ends a wait that may still be pending and
//   waits until the system has let go of it: Wine runs the wait as a polling
//   thread that CancelIo does not end and that outlives a closed port, writing
//   into a record or signalling an event that may be gone by then. The port
//   ends the wait with SetCommMask(0), then starts a wait of its own until one
//   is accepted (the system takes one wait at a time), and ends that one too.
// - GetDefaultCommConfig asks for the port's default configuration by its COM name.
#pragma once

#include "platform/event.h"
#include "platform/win32.h"

#ifndef _WIN32
#include "platform/posix/commtypes.h"
#endif

#include <cstddef>
#include <memory>
#include <string>

#ifndef _WIN32
// The most received bytes a port keeps unread (see above).
inline constexpr size_t COMM_INPUT_QUEUE_BYTES = 64 * 1024;
#endif

// Ties a record to the event its completion signals, and signals that event.
void BindOverlappedEvent(OVERLAPPED& ov, CEvent& event);
BOOL SignalOverlappedEvent(const OVERLAPPED& ov);

// Whether reads under these time-outs are the non-blocking ones: they return at
// once with what is there.
inline bool NonblockingReads(const COMMTIMEOUTS& timeouts)
{
    return timeouts.ReadIntervalTimeout == MAXDWORD && timeouts.ReadTotalTimeoutMultiplier == 0 &&
           timeouts.ReadTotalTimeoutConstant == 0;
}

// What the system holds for an open port; each backend defines it beside the
// port's methods (posix/comm.cpp, win/comm.cpp).
struct CCommPortState;

// Declared once; each backend defines the methods in its comm.cpp.
class CCommPort
{
public:
    ~CCommPort();
    CCommPort(const CCommPort&) = delete;
    CCommPort& operator=(const CCommPort&) = delete;

    // Opens a port by name (see ports.h) for reading and writing, exclusively.
    // Null on failure, with GetLastError set.
    static std::unique_ptr<CCommPort> Open(const std::string& strName);
    // Opens and closes again: the result of the open (ERROR_SUCCESS or the error).
    static LONG Probe(const std::string& strName)
    {
        return Open(strName) ? ERROR_SUCCESS : static_cast<LONG>(GetLastError());
    }

#ifndef _WIN32
    // The device's descriptor (tests look at its line settings).
    int Fd() const;
#endif

    // Every call returns TRUE on success, else FALSE with GetLastError set.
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
    CCommPort();

    std::unique_ptr<CCommPortState> m_pState;
};
