#include "HolderProcess.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

CHolderProcess::CHolderProcess(const std::string& strPath, const std::string& strName)
{
    int ready[2], hold[2];
    if (::pipe2(ready, O_CLOEXEC) != 0)
        return;
    if (::pipe2(hold, O_CLOEXEC) != 0)
    {
        ::close(ready[0]);
        ::close(ready[1]);
        return;
    }
    // Everything the child needs is made before the fork: it only makes calls
    // that are safe in a child of a threaded parent.
    const char* pszPath = strPath.c_str();
    const char* pszName = strName.data();
    const size_t nName = strName.size();
    m_pid = ::fork();
    if (m_pid == 0)
    {
        // Only what it opens itself: not the test's end of the line.
        for (int fd = 3; fd < 1024; ++fd)
            if (fd != ready[1] && fd != hold[0])
                ::close(fd);
        const int fdComm = ::open("/proc/self/comm", O_WRONLY);
        if (fdComm < 0 || ::write(fdComm, pszName, nName) < 0)
            ::_exit(1);
        ::close(fdComm);
        const int fd = ::open(pszPath, O_RDWR | O_NOCTTY | O_NONBLOCK);
        if (fd < 0 || ::ioctl(fd, TIOCEXCL) != 0 || ::write(ready[1], "r", 1) != 1)
            ::_exit(1);
        char ch;
        while (::read(hold[0], &ch, 1) > 0)
        {
        }
        ::_exit(0);
    }
    ::close(ready[1]);
    ::close(hold[0]);
    m_fdHold.Reset(hold[1]);
    char ch = 0;
    m_bReady = m_pid > 0 && ::read(ready[0], &ch, 1) == 1;
    ::close(ready[0]);
}

CHolderProcess::~CHolderProcess()
{
    m_fdHold.Reset();
    if (m_pid > 0)
        ::waitpid(m_pid, nullptr, 0);
}
