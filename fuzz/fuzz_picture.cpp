// One picture decoder on any bytes (LUMIVO_FUZZ_DECODER names it: the BMP
// layouts, PNG, JPEG, GIF, WebP or HEIF): decoding twice must give the same picture,
// every pixel written (no leftover memory), and the picture must encode for a
// panel. The last input byte picks the panel.
#include "FuzzCheck.h"
#include "bitmap/PixelBitmap.h"
#include "download/DeviceImage.h"
#include "pictures/Reader.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t nSize)
{
    CRgbPicture first, second;
    const PictureResult firstWhy = LUMIVO_FUZZ_DECODER(pData, nSize, first);
    const PictureResult secondWhy = LUMIVO_FUZZ_DECODER(pData, nSize, second);
    Check(firstWhy.has_value() == secondWhy.has_value() &&
              (!firstWhy ||
               (firstWhy->kind == secondWhy->kind && firstWhy->pszWords == secondWhy->pszWords)),
          "the refusal differs between two decodings");
    if (firstWhy)
        return 0;
    Check(first.vecRgb == second.vecRgb && first.nWidth == second.nWidth &&
              first.nHeight == second.nHeight,
          "the pixels differ between two decodings");
    Check(first.vecRgb.size() == 3 * static_cast<size_t>(first.nWidth) * first.nHeight,
          "the picture's size and its pixels disagree");
    // Large pictures are decoded only: encoding them adds time, not code reached.
    if (static_cast<size_t>(first.nWidth) * first.nHeight > 1024 * 1024)
        return 0;
    static const int s_sizes[][2] = {{96, 64}, {96, 96}, {128, 128}};
    const auto& size = s_sizes[nSize ? pData[nSize - 1] % 3 : 0];
    std::vector<BYTE> vecBlock;
    Check(EncodePicture(first, size[0], size[1], vecBlock), "encode");
    return 0;
}
