/*
 * Opens a pseudo-terminal master and keeps its slave open in raw mode so a test can play the
 * device with bounded writes and reads. All descriptors are non-blocking, so Send and the readers
 * wait in poll rather than in read or write. AwaitQueued and HoldOutput act on the kept slave
 * descriptor, the port's side of the line.
 */
#include "PtyPair.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <thread>
#include <unistd.h>

CPtyPair::CPtyPair()
{
    m_master.Reset(::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK));
    // The slave can be opened only once grantpt and unlockpt have succeeded; a failure here leaves
    // IsValid false.
    if (!m_master || ::grantpt(m_master.Get()) != 0 || ::unlockpt(m_master.Get()) != 0)
        return;
    char name[128];
    if (::ptsname_r(m_master.Get(), name, sizeof name) != 0)
        return;
    m_strSlave = name;
    m_slaveKeep.Reset(::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK));
    termios tio{};
    if (m_slaveKeep && ::tcgetattr(m_slaveKeep.Get(), &tio) == 0)
    {
        ::cfmakeraw(&tio);
        ::tcsetattr(m_slaveKeep.Get(), TCSANOW, &tio);
    }
}

bool CPtyPair::Send(const std::vector<std::uint8_t>& bytes)
{
    size_t done = 0;
    while (done < bytes.size())
    {
        ssize_t n = ::write(m_master.Get(), bytes.data() + done, bytes.size() - done);
        // EAGAIN means the buffer is full, so wait up to a second for room; EINTR retries, and any
        // other result, a zero write too, fails.
        if (n > 0)
            done += static_cast<size_t>(n);
        else if (n < 0 && errno == EAGAIN)
        {
            pollfd pfd{m_master.Get(), POLLOUT, 0};
            ::poll(&pfd, 1, 1000);
        }
        else if (!(n < 0 && errno == EINTR))
            return false;
    }
    return true;
}

std::vector<std::uint8_t> CPtyPair::Receive(size_t n, std::chrono::milliseconds bound)
{
    std::vector<std::uint8_t> bytes;
    auto deadline = std::chrono::steady_clock::now() + bound;
    while (bytes.size() < n)
    {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            break;
        pollfd pfd{m_master.Get(), POLLIN, 0};
        if (::poll(&pfd, 1, static_cast<int>(left.count())) <= 0)
            continue;
        std::uint8_t chunk[4096];
        // Reading no more than is missing leaves later bytes for the next call: with n 10 and 6
        // received, at most 4 are read.
        ssize_t got = ::read(m_master.Get(), chunk, std::min(sizeof chunk, n - bytes.size()));
        if (got > 0)
            bytes.insert(bytes.end(), chunk, chunk + got);
    }
    return bytes;
}

std::vector<std::uint8_t> CPtyPair::ReceiveAvailable(std::chrono::milliseconds bound)
{
    std::vector<std::uint8_t> bytes;
    pollfd pfd{m_master.Get(), POLLIN, 0};
    if (::poll(&pfd, 1, static_cast<int>(bound.count())) <= 0)
        return bytes;
    std::uint8_t chunk[4096];
    ssize_t got;
    // With the master non-blocking, read fails once the side is drained, which ends the loop.
    while ((got = ::read(m_master.Get(), chunk, sizeof chunk)) > 0)
        bytes.insert(bytes.end(), chunk, chunk + got);
    return bytes;
}

bool CPtyPair::AwaitQueued(size_t n, std::chrono::milliseconds bound)
{
    // The pty moves bytes to the other side asynchronously; there is nothing to
    // wait on, so look now and then within a generous bound.
    auto deadline = std::chrono::steady_clock::now() + bound;
    for (;;)
    {
        int queued = 0;
        // FIONREAD on the slave counts the bytes sent by the device that the port has not read
        // yet.
        if (::ioctl(m_slaveKeep.Get(), FIONREAD, &queued) == 0 && static_cast<size_t>(queued) >= n)
            return true;
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::yield();
    }
}

bool CPtyPair::HoldOutput(bool bHold)
{
    // TCOOFF suspends the slave's output, so the port's writes wait unsent until TCOON resumes it.
    return ::tcflow(m_slaveKeep.Get(), bHold ? TCOOFF : TCOON) == 0;
}
