#include "platform/findfile.h"

#include "platform/unique_fd.h"

#include <sys/stat.h>

#include <cerrno>

struct CFindState
{
    CUniqueDir pDir;
};

CFindFile::CFindFile() : m_pState(std::make_unique<CFindState>()) {}

CFindFile::~CFindFile() = default;

void CFindFile::Close()
{
    m_pState->pDir.reset();
}

BOOL CFindFile::First(const std::string& strFolder, FIND_DATA& data)
{
    m_pState->pDir.reset(::opendir(strFolder.c_str()));
    if (!m_pState->pDir)
    {
        SetLastErrorFromErrno();
        return FALSE;
    }
    return Next(data);
}

BOOL CFindFile::Next(FIND_DATA& data)
{
    if (!m_pState->pDir)
    {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    // readdir tells its end from an error only through errno.
    errno = 0;
    const dirent* pEntry = ::readdir(m_pState->pDir.get());
    if (!pEntry)
    {
        if (errno == 0)
            SetLastError(ERROR_NO_MORE_FILES);
        else
            SetLastErrorFromErrno();
        return FALSE;
    }
    data.strName = pEntry->d_name;
    data.bDirectory = pEntry->d_type == DT_DIR;
    if (pEntry->d_type == DT_UNKNOWN || pEntry->d_type == DT_LNK)
    {
        // Some file systems do not fill d_type; a link counts as what it
        // points to, as a folder reached through a junction does.
        struct stat st
        {
        };
        data.bDirectory = ::fstatat(::dirfd(m_pState->pDir.get()), pEntry->d_name, &st, 0) == 0 &&
                          S_ISDIR(st.st_mode);
    }
    return TRUE;
}
