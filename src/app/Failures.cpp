#include "app/Failures.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sys/stat.h>

std::string PictureFailure(const std::string& strPath, ImageSource source,
                           const char* pszLoadFailure)
{
    // A file that cannot be opened leaves the bitmap as it was (PreviousPicture,
    // or None on the first download): the reason is the open's.
    struct stat st
    {
    };
    if (::stat(strPath.c_str(), &st) != 0)
        return std::string("cannot be opened: ") + std::strerror(errno);
    if (!S_ISREG(st.st_mode))
        return "not a file";
    if (std::FILE* pFile = std::fopen(strPath.c_str(), "rb"))
        std::fclose(pFile);
    else
        return std::string("cannot be opened: ") + std::strerror(errno);

    if (source == ImageSource::None && pszLoadFailure)
        return pszLoadFailure;
    if (source == ImageSource::PreviousPicture)
        return "cannot be opened";
    return "no picture to send";
}
