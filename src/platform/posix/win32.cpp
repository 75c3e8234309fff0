/*
 * Win32 calls the port code uses, on POSIX: errno mapped to Win32 error codes, a per-thread last
 * error, Sleep and MulDiv.
 */
#include "platform/win32.h"

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <limits>

LONG ErrorFromErrno(int err)
{
    // Errno values not listed become ERROR_GEN_FAILURE.
    switch (err)
    {
    case 0:
        return ERROR_SUCCESS;
    case ENOENT:
    case ENXIO:
    case ENODEV:
    case ENOTDIR:
        return ERROR_FILE_NOT_FOUND;
    case EACCES:
    case EPERM:
    case EBUSY:
    case EWOULDBLOCK:
    case EROFS:
        return ERROR_ACCESS_DENIED;
    case EBADF:
        return ERROR_INVALID_HANDLE;
    case ENOTTY:
    case ENOSYS:
    case EOPNOTSUPP:
        return ERROR_INVALID_FUNCTION;
    case EINVAL:
        return ERROR_INVALID_PARAMETER;
    case ENOMEM:
        return ERROR_NOT_ENOUGH_MEMORY;
    case EMFILE:
    case ENFILE:
        return ERROR_TOO_MANY_OPEN_FILES;
    case ETIMEDOUT:
        return ERROR_TIMEOUT;
    case ECANCELED:
        return ERROR_OPERATION_ABORTED;
    default:
        return ERROR_GEN_FAILURE;
    }
}

namespace
{
// thread_local, so each thread sees only its own last error.
thread_local LONG t_lLastError = ERROR_SUCCESS;
}

LONG GetLastError()
{
    return t_lLastError;
}

void SetLastError(LONG error)
{
    t_lLastError = error;
}

LONG SetLastErrorFromErrno()
{
    // Reads errno now, so it must follow the failing call with no errno-changing call between.
    t_lLastError = ErrorFromErrno(errno);
    return t_lLastError;
}

void Sleep(DWORD dwMilliseconds)
{
    timespec ts{static_cast<time_t>(dwMilliseconds / 1000),
                static_cast<long>(dwMilliseconds % 1000) * 1000000L};
    // nanosleep leaves the time still to sleep in ts, so a signal only shortens one step and the
    // full delay is kept.
    while (nanosleep(&ts, &ts) != 0 && errno == EINTR)
    {
    }
}

// The product is taken in 64 bits, so it cannot overflow. -1 for a zero denominator or an
// out-of-range result; MulDiv(5, 1, 2) gives 2 remainder 1, rounded to 3, and MulDiv(-5, 1, 2)
// gives -3.
int MulDiv(int nNumber, int nNumerator, int nDenominator)
{
    if (nDenominator == 0)
        return -1;
    const std::int64_t product = static_cast<std::int64_t>(nNumber) * nNumerator;
    std::int64_t quotient = product / nDenominator;
    const std::int64_t remainder = product % nDenominator;
    // Round half away from zero.
    if (std::llabs(remainder) * 2 >= std::llabs(static_cast<std::int64_t>(nDenominator)))
        quotient += ((product < 0) != (nDenominator < 0)) ? -1 : 1;
    if (quotient > std::numeric_limits<int>::max() || quotient < std::numeric_limits<int>::min())
        return -1;
    return static_cast<int>(quotient);
}
