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

std::vector<std::uint8_t> ScalePreview(const std::vector<std::uint8_t>& vecRgb, int nWidth,
                                       int nHeight, int nScale)
{
    if (nScale <= 1)
        return vecRgb;
    const size_t nW = static_cast<size_t>(nWidth);
    const size_t nS = static_cast<size_t>(nScale);
    std::vector<std::uint8_t> vecOut;
    vecOut.reserve(vecRgb.size() * nS * nS);
    for (size_t y = 0; y < static_cast<size_t>(nHeight); ++y)
    {
        std::vector<std::uint8_t> vecRow;
        vecRow.reserve(nW * nS * 3);
        for (size_t x = 0; x < nW; ++x)
            for (size_t k = 0; k < nS; ++k)
                vecRow.insert(vecRow.end(),
                              vecRgb.begin() + static_cast<std::ptrdiff_t>((y * nW + x) * 3),
                              vecRgb.begin() + static_cast<std::ptrdiff_t>((y * nW + x) * 3 + 3));
        for (size_t k = 0; k < nS; ++k)
            vecOut.insert(vecOut.end(), vecRow.begin(), vecRow.end());
    }
    return vecOut;
}
