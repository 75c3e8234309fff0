// PNG writing through the picture library's libpng writer: no GUI library.
#include "Preview.h"

#include "pictures/PngWriter.h"

bool WritePreviewPng(const std::string& strPath, const std::vector<std::uint8_t>& vecRgb,
                     int nWidth, int nHeight, std::string* pstrWhy)
{
    std::string strWhy;
    if (!CanWritePng())
    {
        if (pstrWhy)
            *pstrWhy = "this build has no PNG writer (built without libpng)";
        return false;
    }
    if (WritePngFile(strPath, vecRgb, nWidth, nHeight, strWhy))
        return true;
    if (pstrWhy)
        *pstrWhy = strWhy;
    return false;
}
