// The records and constants of the serial port calls that Windows gives its
// programs and Linux does not: the device control block, the time-outs, the
// port configuration and the overlapped record, in the system's own terms.
#pragma once

#include "platform/win32.h"

#include <functional>
#include <termios.h>

class CEvent;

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
