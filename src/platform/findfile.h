// Listing a folder as the directory enumeration of the system's classes gives
// it (FindFirstFile / FindNextFile): every entry, "." and ".." included, in
// the directory's own order, never sorted, with whether it is a folder. The
// listing ends with a result code: ERROR_NO_MORE_FILES at its normal end,
// otherwise the error that stopped it.
#pragma once

#ifdef _WIN32
// On Windows the listing is FindFirstFile itself (platform/win/findfile.h).
#include "platform/win/findfile.h"
#else

#include "platform/unique_fd.h"
#include "platform/win32.h"

#include <string>

struct FIND_DATA
{
    std::string strName;     // the entry's name, no folder
    bool bDirectory = false; // a folder, or a link to one
};

class CFindFile
{
public:
    CFindFile() = default;
    CFindFile(const CFindFile&) = delete;
    CFindFile& operator=(const CFindFile&) = delete;

    // Starts listing the folder and yields its first entry. FALSE with the
    // last error set when the folder cannot be listed (missing, not a folder,
    // no permission) or has no entry at all.
    BOOL First(const std::string& strFolder, FIND_DATA& data);
    // The next entry. FALSE at the end: the last error is then
    // ERROR_NO_MORE_FILES, or the error that ended the listing.
    BOOL Next(FIND_DATA& data);
    // Ends the listing (the destructor does it too).
    void Close() { m_pDir.reset(); }

private:
    CUniqueDir m_pDir;
};

#endif // _WIN32
