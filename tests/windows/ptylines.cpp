// A preload library for the Windows tests under Wine, and for nothing else.
//
// Wine serves the modem-line requests of a COM port (SetCommState driving DTR
// and RTS, the modem status its event wait polls) with TIOCMGET, TIOCMSET,
// TIOCMBIS and TIOCMBIC, which the kernel refuses on a pseudo-terminal: the
// event wait then fails or ends at once with no events. This library answers
// them for /dev/pts/* as a line with CTS, DSR and carrier up would, keeping
// what DTR and RTS were set to. Loaded with LD_PRELOAD into the program's own
// process (the wine command); everything else goes to the real ioctl.
#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <dlfcn.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace
{
int g_nDriven = TIOCM_DTR | TIOCM_RTS;

bool IsPseudoTerminal(int fd)
{
    char szLink[64];
    std::snprintf(szLink, sizeof szLink, "/proc/self/fd/%d", fd);
    char szTarget[PATH_MAX];
    const ssize_t n = ::readlink(szLink, szTarget, sizeof szTarget - 1);
    return n > 9 && std::strncmp(szTarget, "/dev/pts/", 9) == 0;
}
} // namespace

extern "C" int ioctl(int fd, unsigned long request, ...) noexcept
{
    va_list args;
    va_start(args, request);
    void* pArg = va_arg(args, void*);
    va_end(args);

    using IoctlFn = int (*)(int, unsigned long, void*);
    static const IoctlFn s_pfnReal = reinterpret_cast<IoctlFn>(::dlsym(RTLD_NEXT, "ioctl"));

    const bool bModemLines =
        request == TIOCMGET || request == TIOCMSET || request == TIOCMBIS || request == TIOCMBIC;
    if (!bModemLines || !pArg || !IsPseudoTerminal(fd))
        return s_pfnReal ? s_pfnReal(fd, request, pArg) : (errno = ENOSYS, -1);

    int* pLines = static_cast<int*>(pArg);
    const int nDrivable = TIOCM_DTR | TIOCM_RTS;
    if (request == TIOCMGET)
        *pLines = g_nDriven | TIOCM_CTS | TIOCM_DSR | TIOCM_CD;
    else if (request == TIOCMSET)
        g_nDriven = *pLines & nDrivable;
    else if (request == TIOCMBIS)
        g_nDriven |= *pLines & nDrivable;
    else
        g_nDriven &= ~(*pLines & nDrivable);
    return 0;
}
