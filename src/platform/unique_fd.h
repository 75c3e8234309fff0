// Owns one file descriptor (CUniqueFd) or one directory stream (CUniqueDir).
#pragma once

#include <dirent.h>
#include <memory>
#include <unistd.h>
#include <utility>

// Holds a descriptor, -1 meaning none; closing happens on destruction and on Reset.
class CUniqueFd
{
public:
    CUniqueFd() = default;
    explicit CUniqueFd(int fd) : m_fd(fd) {}
    ~CUniqueFd() { Reset(); }
    CUniqueFd(CUniqueFd&& other) noexcept : m_fd(other.Release()) {}
    CUniqueFd& operator=(CUniqueFd&& other) noexcept
    {
        // Self-move would otherwise close the descriptor it keeps.
        if (this != &other)
            Reset(other.Release());
        return *this;
    }
    CUniqueFd(const CUniqueFd&) = delete;
    CUniqueFd& operator=(const CUniqueFd&) = delete;

    int Get() const { return m_fd; }
    bool IsValid() const { return m_fd >= 0; }
    explicit operator bool() const { return IsValid(); }
    // Gives up ownership without closing.
    int Release() { return std::exchange(m_fd, -1); }
    void Reset(int fd = -1)
    {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = fd;
    }

private:
    int m_fd = -1;
};

struct CCloseDir
{
    // unique_ptr skips the deleter for null, so closedir never sees a failed opendir.
    void operator()(DIR* pDir) const { ::closedir(pDir); }
};
using CUniqueDir = std::unique_ptr<DIR, CCloseDir>;
