// The host side of the line for the module's tests, in plain POSIX: opens the
// slave side raw and non-blocking, writes bytes, reads with a bound.
#pragma once

#include <chrono>
#include <cstdint>
#include <fcntl.h>
#include <filesystem>
#include <optional>
#include <poll.h>
#include <string>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>
#include <vector>

using Bytes = std::vector<std::uint8_t>;
using namespace std::chrono_literals;

inline Bytes Text(const std::string& str)
{
    return Bytes(str.begin(), str.end());
}

inline Bytes Join(Bytes a, const Bytes& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

class CTestHost
{
public:
    CTestHost() = default;
    ~CTestHost() { Close(); }
    CTestHost(const CTestHost&) = delete;
    CTestHost& operator=(const CTestHost&) = delete;

    // bExclusive: as the system's serial class opens a port (advisory lock,
    // exclusive mode, pending input flushed).
    bool Open(const std::string& strPath, bool bExclusive = false)
    {
        Close();
        m_fd = ::open(strPath.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        if (m_fd < 0)
            return false;
        termios tio{};
        if (tcgetattr(m_fd, &tio) != 0)
            return false;
        cfmakeraw(&tio);
        if (tcsetattr(m_fd, TCSANOW, &tio) != 0)
            return false;
        m_bExclusive = bExclusive;
        if (bExclusive)
        {
            if (flock(m_fd, LOCK_EX | LOCK_NB) != 0 || ioctl(m_fd, TIOCEXCL) != 0)
                return false;
            tcflush(m_fd, TCIFLUSH);
        }
        return true;
    }

    void Close()
    {
        if (m_fd < 0)
            return;
        // The exclusive mode of a pseudo-terminal outlives the descriptor that set it.
        if (m_bExclusive)
            ioctl(m_fd, TIOCNXCL);
        ::close(m_fd);
        m_fd = -1;
    }

    int Fd() const { return m_fd; }

    bool Write(const Bytes& vec)
    {
        std::size_t nDone = 0;
        const auto tEnd = std::chrono::steady_clock::now() + 10s;
        while (nDone < vec.size())
        {
            const ssize_t n = ::write(m_fd, vec.data() + nDone, vec.size() - nDone);
            if (n > 0)
            {
                nDone += static_cast<std::size_t>(n);
                continue;
            }
            if (n < 0 && errno != EAGAIN && errno != EINTR)
                return false;
            if (std::chrono::steady_clock::now() > tEnd)
                return false;
            pollfd pfd{m_fd, POLLOUT, 0};
            ::poll(&pfd, 1, 100);
        }
        return true;
    }

    // One read of at most nMax bytes once something is there; nothing on time-out.
    std::optional<Bytes> ReadChunk(std::chrono::milliseconds timeout = 10s, std::size_t nMax = 4096)
    {
        const auto tEnd = std::chrono::steady_clock::now() + timeout;
        for (;;)
        {
            Bytes buf(nMax);
            const ssize_t n = ::read(m_fd, buf.data(), nMax);
            if (n > 0)
            {
                buf.resize(static_cast<std::size_t>(n));
                return buf;
            }
            if (n < 0 && errno != EAGAIN && errno != EINTR)
                return std::nullopt;
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                tEnd - std::chrono::steady_clock::now());
            if (left.count() <= 0)
                return std::nullopt;
            pollfd pfd{m_fd, POLLIN, 0};
            ::poll(&pfd, 1, static_cast<int>(left.count()));
        }
    }

    // Reads until n bytes have come or the time-out passed; returns what came.
    Bytes Read(std::size_t n, std::chrono::milliseconds timeout = 10s)
    {
        Bytes vec;
        const auto tEnd = std::chrono::steady_clock::now() + timeout;
        while (vec.size() < n)
        {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                tEnd - std::chrono::steady_clock::now());
            if (left.count() <= 0)
                break;
            const auto chunk = ReadChunk(left, n - vec.size());
            if (!chunk)
                break;
            vec.insert(vec.end(), chunk->begin(), chunk->end());
        }
        return vec;
    }

private:
    int m_fd = -1;
    bool m_bExclusive = false;
};

// A fresh folder under the system's temporary folder, removed with what it holds.
class CTempDir
{
public:
    explicit CTempDir(const char* pszPrefix = "lumivo-sim-test")
    {
        std::string str =
            (std::filesystem::temp_directory_path() / (std::string(pszPrefix) + "-XXXXXX"))
                .string();
        if (mkdtemp(str.data()))
            m_path = str;
    }
    ~CTempDir()
    {
        std::error_code ec;
        if (!m_path.empty())
            std::filesystem::remove_all(m_path, ec);
    }
    CTempDir(const CTempDir&) = delete;
    CTempDir& operator=(const CTempDir&) = delete;
    const std::filesystem::path& Path() const { return m_path; }

private:
    std::filesystem::path m_path;
};
