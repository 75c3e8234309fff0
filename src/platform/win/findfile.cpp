/*
 * Lists a folder with FindFirstFileA and FindNextFileA. The search handle lives in CFindState,
 * inside a unique_ptr whose deleter calls FindClose, so Close, a new First or destruction ends the
 * search. Next continues only the search that First opened.
 */
#include "platform/findfile.h"

#include "platform/win/win32.h"

namespace
{
void Fill(const WIN32_FIND_DATAA& found, FIND_DATA& data)
{
    data.strName = found.cFileName;
    data.bDirectory = (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

struct CloseFind
{
    void operator()(HANDLE hFind) const { ::FindClose(hFind); }
};
} // namespace

struct CFindState
{
    std::unique_ptr<void, CloseFind> hFind;
};

CFindFile::CFindFile() : m_pState(std::make_unique<CFindState>()) {}

CFindFile::~CFindFile() = default;

void CFindFile::Close()
{
    m_pState->hFind.reset();
}

BOOL CFindFile::First(const std::string& strFolder, FIND_DATA& data)
{
    // A second First drops the previous search before starting a new one.
    m_pState->hFind.reset();
    std::string strPattern = strFolder;
    // For example, "C:\\data" becomes "C:\\data\\*". An empty folder becomes "*", which lists the
    // current directory.
    if (!strPattern.empty() && strPattern.back() != '\\' && strPattern.back() != '/')
        strPattern += '\\';
    strPattern += '*';
    WIN32_FIND_DATAA found{};
    HANDLE hFind = ::FindFirstFileA(strPattern.c_str(), &found);
    // On failure the holder stays empty, so a later Next fails with ERROR_INVALID_HANDLE.
    if (hFind == INVALID_HANDLE_VALUE)
        return FALSE;
    m_pState->hFind.reset(hFind);
    Fill(found, data);
    return TRUE;
}

BOOL CFindFile::Next(FIND_DATA& data)
{
    if (!m_pState->hFind)
    {
        ::SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    WIN32_FIND_DATAA found{};
    if (!::FindNextFileA(m_pState->hFind.get(), &found))
        return FALSE;
    Fill(found, data);
    return TRUE;
}
