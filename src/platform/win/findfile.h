// Windows: the folder listing is FindFirstFile / FindNextFile themselves, with
// the same record and results as on Linux.
#pragma once

#include "platform/win/win32.h"

#include <memory>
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

    // As on Linux: FALSE with the last error set when the folder cannot be
    // listed; Next ends with ERROR_NO_MORE_FILES or the error that ended it.
    BOOL First(const std::string& strFolder, FIND_DATA& data);
    BOOL Next(FIND_DATA& data);
    void Close() { m_hFind.reset(); }

private:
    struct CloseFind
    {
        void operator()(HANDLE hFind) const { ::FindClose(hFind); }
    };
    std::unique_ptr<void, CloseFind> m_hFind;
};
