/*
 * Writes a file through a temporary sibling that is flushed to disk and renamed over the target,
 * so the target holds either its old content or the complete new content. Calls go Create, then
 * Write any number of times, then Commit; any failure stores the errno text in m_strError and
 * removes the temporary file. The free functions read a descriptor to its end under a byte cap,
 * open regular files for reading or appending while refusing links and other file types, and check
 * that a folder belongs to this user and only this user can write to it.
 */
#include "platform/atomicfile.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>

// The errno text is taken before Discard, whose unlink may change errno; returning false lets
// callers write `return Fail();`.
bool CAtomicFile::Fail()
{
    m_strError = std::strerror(errno);
    Discard();
    return false;
}

bool CAtomicFile::Create(const std::string& strPath, mode_t mode)
{
    // Drops a temporary file left by an earlier unfinished Create.
    Discard();
    m_strPath = strPath;
    m_strError.clear();
    // O_EXCL: a name someone else made (a link planted there included) is
    // never followed; the next number is tried instead.
    for (int n = 0; n < 100; ++n)
    {
        // For "a.cfg", process 42 and n 3 this gives "a.cfg.tmp-42-3"; the process id keeps
        // concurrent writers apart.
        const std::string strTemp =
            strPath + ".tmp-" + std::to_string(::getpid()) + "-" + std::to_string(n);
        const int fd =
            ::open(strTemp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode);
        if (fd >= 0)
        {
            m_fd.Reset(fd);
            m_strTemp = strTemp;
            return true;
        }
        // Any error other than an existing name ends the search at once; after 100 taken names
        // errno is still EEXIST.
        if (errno != EEXIST)
            break;
    }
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
            // A write of zero bytes would repeat forever, so it is reported as an I/O error.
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
    // Data reaches the disk before the rename makes it visible; close is checked too, since it can
    // report a failed earlier write.
    if (::fsync(m_fd.Get()) != 0)
        return Fail();
    if (::close(m_fd.Release()) != 0)
        return Fail();
    if (std::rename(m_strTemp.c_str(), m_strPath.c_str()) != 0)
        return Fail();
    // The temporary name is now the target, so a later Discard must not unlink it.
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

LimitedRead ReadToEnd(int fd, size_t nMax, std::string& strText, std::string& strWhy)
{
    strText.clear();
    char buffer[65536];
    for (;;)
    {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
        {
            strWhy = std::strerror(errno);
            return LimitedRead::Failed;
        }
        if (n == 0)
            return LimitedRead::Read;
        strText.append(buffer, static_cast<size_t>(n));
        // Checked after each append, so on TooLarge strText can exceed nMax by up to one 64 KiB
        // chunk: with nMax 100 and a 150-byte read, all 150 bytes are kept.
        if (strText.size() > nMax)
            return LimitedRead::TooLarge;
    }
}

CUniqueFd OpenRegularFile(const std::string& strPath, bool bFollowLink, std::string& strWhy)
{
    // O_NONBLOCK stops the open from hanging on a FIFO with no writer; fstat then rejects the
    // FIFO.
    const int nFlags =
        O_RDONLY | O_NOCTTY | O_CLOEXEC | O_NONBLOCK | (bFollowLink ? 0 : O_NOFOLLOW);
    CUniqueFd fd(::open(strPath.c_str(), nFlags));
    if (!fd)
    {
        // O_NOFOLLOW's refusal reads as what it is.
        strWhy = errno == ELOOP && !bFollowLink ? "is a symbolic link" : std::strerror(errno);
        return {};
    }
    // fstat checks the object that was opened, not whatever the name points to later.
    struct stat st = {};
    if (::fstat(fd.Get(), &st) != 0)
    {
        strWhy = std::strerror(errno);
        return {};
    }
    if (S_ISDIR(st.st_mode))
    {
        strWhy = "is a folder";
        return {};
    }
    if (!S_ISREG(st.st_mode))
    {
        strWhy = "is not a regular file";
        return {};
    }
    // Reads of a regular file never wait anyway; blocking is the plain state.
    const int nStatus = ::fcntl(fd.Get(), F_GETFL);
    if (nStatus >= 0)
        ::fcntl(fd.Get(), F_SETFL, nStatus & ~O_NONBLOCK);
    return fd;
}

bool EnsurePrivateFolder(const std::string& strPath, std::string& strWhy)
{
    // An existing path is not trusted as made here; it must pass the ownership and permission
    // checks.
    if (::mkdir(strPath.c_str(), 0700) == 0)
        return true;
    if (errno != EEXIST)
    {
        strWhy = "cannot be created: " + std::string(std::strerror(errno));
        return false;
    }
    return CheckPrivateFolder(strPath, false, strWhy);
}

bool CheckPrivateFolder(const std::string& strPath, bool bRootToo, std::string& strWhy)
{
    struct stat st = {};
    if (::lstat(strPath.c_str(), &st) != 0)
    {
        strWhy = std::strerror(errno);
        return false;
    }
    if (S_ISLNK(st.st_mode))
        strWhy = "is a symbolic link";
    else if (!S_ISDIR(st.st_mode))
        strWhy = "is not a folder";
    else if (st.st_uid != ::geteuid() && !(bRootToo && st.st_uid == 0))
        strWhy = "belongs to another user";
    else if (st.st_mode & (S_IWGRP | S_IWOTH))
        strWhy = "can be written by others";
    else
        return true;
    return false;
}

CUniqueFd OpenAppendFile(const std::string& strPath, std::string& strWhy)
{
    CUniqueFd fd(::open(
        strPath.c_str(),
        O_WRONLY | O_APPEND | O_CREAT | O_NOCTTY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600));
    if (!fd)
    {
        strWhy = errno == ELOOP ? "is a symbolic link" : std::strerror(errno);
        return {};
    }
    struct stat st = {};
    // A failed fstat, a non-regular file and a file owned by another user all give the same
    // message.
    if (::fstat(fd.Get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid())
    {
        strWhy = "is not a regular file of this user";
        return {};
    }
    const int nStatus = ::fcntl(fd.Get(), F_GETFL);
    if (nStatus >= 0)
        ::fcntl(fd.Get(), F_SETFL, nStatus & ~O_NONBLOCK);
    return fd;
}
