// The Windows facilities the system's classes are written against, in our own
// terms: integer types, result codes and the last-error slot.
#pragma once

#ifdef _WIN32
// On Windows the system's own types, result codes and calls are used.
#include "platform/win/win32.h"
#else

#include <cstdint>

using DWORD = std::uint32_t;
using LONG = std::int32_t;
using BYTE = std::uint8_t;
using WORD = std::uint16_t;
using BOOL = int;
using HRESULT = std::int32_t;

inline constexpr BOOL TRUE = 1;
inline constexpr BOOL FALSE = 0;

// Result codes keep their Windows values: callers act on them.
inline constexpr LONG ERROR_SUCCESS = 0;
inline constexpr LONG ERROR_INVALID_FUNCTION = 1;
inline constexpr LONG ERROR_FILE_NOT_FOUND = 2;
inline constexpr LONG ERROR_TOO_MANY_OPEN_FILES = 4;
inline constexpr LONG ERROR_ACCESS_DENIED = 5;
inline constexpr LONG ERROR_INVALID_HANDLE = 6;
inline constexpr LONG ERROR_NOT_ENOUGH_MEMORY = 8;
inline constexpr LONG ERROR_NO_MORE_FILES = 18;
inline constexpr LONG ERROR_GEN_FAILURE = 31;
inline constexpr LONG ERROR_INVALID_PARAMETER = 87;
inline constexpr LONG ERROR_OPERATION_ABORTED = 995;
inline constexpr LONG ERROR_IO_PENDING = 997;
inline constexpr LONG ERROR_ALREADY_INITIALIZED = 1247;
inline constexpr LONG ERROR_TIMEOUT = 1460;
inline constexpr LONG E_INVALIDARG = static_cast<LONG>(0x80070057u);

inline constexpr DWORD INFINITE = 0xFFFFFFFFu;
inline constexpr DWORD MAXDWORD = 0xFFFFFFFFu;

// Results of the waits.
inline constexpr DWORD WAIT_OBJECT_0 = 0;
inline constexpr DWORD WAIT_TIMEOUT = 258;
inline constexpr DWORD WAIT_FAILED = 0xFFFFFFFFu;

// Serial port event bits.
inline constexpr DWORD EV_RXCHAR = 0x0001;
inline constexpr DWORD EV_RXFLAG = 0x0002;
inline constexpr DWORD EV_TXEMPTY = 0x0004;
inline constexpr DWORD EV_CTS = 0x0008;
inline constexpr DWORD EV_DSR = 0x0010;
inline constexpr DWORD EV_RLSD = 0x0020;
inline constexpr DWORD EV_BREAK = 0x0040;
inline constexpr DWORD EV_ERR = 0x0080;
inline constexpr DWORD EV_RING = 0x0100;

// Line error flags reported by the port.
inline constexpr DWORD CE_RXOVER = 0x0001;
inline constexpr DWORD CE_OVERRUN = 0x0002;
inline constexpr DWORD CE_RXPARITY = 0x0004;
inline constexpr DWORD CE_FRAME = 0x0008;
inline constexpr DWORD CE_BREAK = 0x0010;

// Maps an errno value to the result code above that means the same. One table
// for the whole program, so every caller reports a failure the same way.
LONG ErrorFromErrno(int err);

// The calling thread's last error, as the system's classes read it after a failed call.
LONG GetLastError();
void SetLastError(LONG error);

// Sets the last error from errno and returns it.
LONG SetLastErrorFromErrno();

// nNumber x nNumerator / nDenominator in 64 bits, rounded half away from zero;
// -1 when the divisor is 0 or the result does not fit in 32 bits.
int MulDiv(int nNumber, int nNumerator, int nDenominator);

// Suspends the calling thread for the given milliseconds (INFINITE is not accepted).
void Sleep(DWORD dwMilliseconds);

#endif // _WIN32
