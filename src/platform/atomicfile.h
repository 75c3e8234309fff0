// A file written whole or not at all. The bytes go to a temporary file in the
// same folder, which takes the file's name only once every byte is written
// and on disk; a file of that name that was there before stays as it was
// until then. A temporary file that is not committed is removed.
#pragma once

#include "platform/unique_fd.h"

#include <cstddef>
#include <string>

class CAtomicFile
{
public:
    CAtomicFile() = default;
    ~CAtomicFile() { Discard(); }
    CAtomicFile(const CAtomicFile&) = delete;
    CAtomicFile& operator=(const CAtomicFile&) = delete;

    // Creates the temporary file for strPath (new, never an existing file or
    // link, mode 0666 less the umask). False when it cannot be created.
    bool Create(const std::string& strPath);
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
