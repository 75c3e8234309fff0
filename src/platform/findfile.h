// Listing a folder as the directory enumeration of the system's classes gives
// it (FindFirstFile / FindNextFile; on Linux opendir / readdir): every entry,
// "." and ".." included, in the directory's own order, never sorted, with
// whether it is a folder. The listing ends with a result code:
// ERROR_NO_MORE_FILES at its normal end, otherwise the error that stopped it.
#pragma once

#include "platform/win32.h"

#include <memory>
#include <string>

struct FIND_DATA
{
    std::string strName;     // the entry's name, no folder
    bool bDirectory = false; // a folder, or a link to one
};

// The open listing, defined by each backend.
struct CFindState;

class CFindFile
{
public:
    CFindFile();
    ~CFindFile();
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
    void Close();

private:
    std::unique_ptr<CFindState> m_pState;
};
