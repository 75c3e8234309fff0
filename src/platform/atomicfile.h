// A file written whole or not at all. The bytes go to a temporary file in the
// same folder, which takes the file's name only once every byte is written
// and on disk; a file of that name that was there before stays as it was
// until then. A temporary file that is not committed is removed.
#pragma once

#include "platform/unique_fd.h"

#include <cstddef>
#include <string>

#include <sys/types.h>

class CAtomicFile
{
public:
    CAtomicFile() = default;
    ~CAtomicFile() { Discard(); }
    CAtomicFile(const CAtomicFile&) = delete;
    CAtomicFile& operator=(const CAtomicFile&) = delete;

    // Creates the temporary file for strPath (new, never an existing file or
    // link, the mode less the umask). False when it cannot be created.
    bool Create(const std::string& strPath, mode_t mode = 0666);
    // Appends the bytes. False when not all of them could be written.
    bool Write(const void* pData, std::size_t nBytes);
    // Flushes the temporary file to disk and renames it to the path given to
    // Create. False (and the temporary file removed) when any step fails.
    bool Commit();
    // Removes the temporary file, if there is one.
    void Discard();

    const std::string& TempPath() const { return m_strTemp; }
    // Why the last call failed (the system's text for its errno).
    const std::string& ErrorText() const { return m_strError; }

private:
    bool Fail();

    std::string m_strPath;
    std::string m_strTemp;
    CUniqueFd m_fd;
    std::string m_strError;
};

// Opens an existing regular file for reading. The descriptor is checked, not
// the name beforehand, and the open never waits (O_NONBLOCK), so a FIFO or a
// device put in the file's place is refused rather than hung on. With
// bFollowLink false a symbolic link is refused too. Invalid, with the reason
// in strWhy ("is a folder", "is not a regular file", or the system's text),
// when the file cannot be used.
CUniqueFd OpenRegularFile(const std::string& strPath, bool bFollowLink, std::string& strWhy);

// Reads an open file to its end into strText, but never much past nMax bytes,
// should the file grow meanwhile.
enum class LimitedRead
{
    Read,
    TooLarge, // more than nMax bytes: strText holds the first of them (its size > nMax)
    Failed,   // the system's text in strWhy
};
LimitedRead ReadToEnd(int fd, size_t nMax, std::string& strText, std::string& strWhy);

// A folder only this user can write to, for files written into it by name:
// created (mode 0700) when missing; an existing one must pass CheckPrivateFolder.
// False, with the reason in strWhy, otherwise.
bool EnsurePrivateFolder(const std::string& strPath, std::string& strWhy);

// An existing folder whose entries only this user (and, with bRootToo, root)
// can have placed: a real folder (not a link), this user's (or root's), and
// not writable by group or others. False, with the reason in strWhy
// ("is a symbolic link", "belongs to another user", "can be written by
// others", ...), otherwise.
bool CheckPrivateFolder(const std::string& strPath, bool bRootToo, std::string& strWhy);

// Opens a file of a private folder to append to: created (mode 0600) when
// missing, never through a link, only a regular file of this user. Invalid,
// with the reason in strWhy, otherwise.
CUniqueFd OpenAppendFile(const std::string& strPath, std::string& strWhy);
