#include "platform/console.h"

#include <cerrno>

void ConsolePause(int fdIn, std::FILE* pOut)
{
    if (!::isatty(fdIn))
        return;
    std::fputs("Press Enter to continue . . . ", pOut);
    std::fflush(pOut);
    // Byte by byte, so nothing after the line end is taken from the input.
    char ch = 0;
    for (;;)
    {
        const ssize_t n = ::read(fdIn, &ch, 1);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0 || ch == '\n')
            return;
    }
}
