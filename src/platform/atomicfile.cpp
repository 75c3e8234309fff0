/*
 * Writes a file whole through a temporary sibling. Create makes a new, uniquely named file and
 * Write appends to it. Commit flushes, closes and renames it over the path, while Discard or the
 * destructor removes one that was never committed. Any failing step records the system's text and
 * drops the temporary file.
 */
#include "platform/atomicfile.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <fcntl.h>

bool CAtomicFile::Fail()
{
    // The error text is taken before Discard, because its unlink may change errno.
    m_strError = std::strerror(errno);
    Discard();
    return false;
}

bool CAtomicFile::Create(const std::string& strPath)
{
    Discard();
    m_strPath = strPath;
    m_strError.clear();
    // O_EXCL: a name someone else made (a link planted there included) is
    // never followed; the next number is tried instead.
    for (int n = 0; n < 100; ++n)
    {
        // The name is the path, ".tmp-", the process id, "-" and the try number. On EEXIST the
        // next number is tried, up to 100 times, and any other error stops the loop at once.
        const std::string strTemp =
            strPath + ".tmp-" + std::to_string(::getpid()) + "-" + std::to_string(n);
        const int fd =
            ::open(strTemp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
        if (fd >= 0)
        {
            m_fd.Reset(fd);
            m_strTemp = strTemp;
            return true;
        }
        if (errno != EEXIST)
            break;
    }
    // After 100 taken names errno is still EEXIST, so the text says the file exists.
    m_strError = std::strerror(errno);
    return false;
}

bool CAtomicFile::Write(const void* pData, std::size_t nBytes)
{
    if (!m_fd)
    {
        errno = EBADF;
        return Fail();
    }
    const auto* p = static_cast<const char*>(pData);
    while (nBytes > 0)
    {
        const ssize_t n = ::write(m_fd.Get(), p, nBytes);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
        {
            if (n == 0)
                errno = EIO;
            return Fail();
        }
        p += n;
        nBytes -= static_cast<std::size_t>(n);
    }
    return true;
}

bool CAtomicFile::Commit()
{
    if (!m_fd)
    {
        errno = EBADF;
        return Fail();
    }
    if (::fsync(m_fd.Get()) != 0)
        return Fail();
    if (::close(m_fd.Release()) != 0)
        return Fail();
    if (std::rename(m_strTemp.c_str(), m_strPath.c_str()) != 0)
        return Fail();
    m_strTemp.clear();
    return true;
}

void CAtomicFile::Discard()
{
    m_fd.Reset();
    if (!m_strTemp.empty())
    {
        ::unlink(m_strTemp.c_str());
        m_strTemp.clear();
    }
}
