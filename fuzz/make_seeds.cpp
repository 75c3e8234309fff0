// Writes the fuzzer's seed corpus: small valid files of every bit depth and
// layout the reader takes, and a few it refuses.
#include "BmpBuilder.h"

#include <cstdio>
#include <string>

int main(int argc, char** argv)
{
    if (argc != 2)
    {
        std::fprintf(stderr, "usage: %s <folder>\n", argv[0]);
        return 2;
    }
    const std::string strDir = argv[1];
    auto colour = [](int x, int y) { return static_cast<uint32_t>((x * 40 + y * 7) * 0x030507); };
    int nWritten = 0;
    auto write = [&](const std::string& strName, const BmpImage& image)
    {
        if (WriteFileBytes(strDir + "/" + strName, BuildBmp(image)))
            ++nWritten;
    };
    for (int nBitCount : {8, 16, 24, 32})
    {
        const std::string strDepth = std::to_string(nBitCount);
        write("d" + strDepth + ".bmp", MakePicture(5, 3, nBitCount, colour));
        BmpImage topDown = MakePicture(3, 4, nBitCount, colour);
        topDown.nHeight = -4;
        write("d" + strDepth + "-topdown.bmp", topDown);
        BmpImage v5 = MakePicture(2, 2, nBitCount, colour);
        v5.dwInfoSize = 124;
        write("d" + strDepth + "-v5.bmp", v5);
    }
    BmpImage pal16 = MakePicture(4, 2, 8, colour);
    pal16.vecPalette.resize(16);
    pal16.dwClrUsed = 16;
    write("d8-16colours.bmp", pal16);
    BmpImage rgb565 = MakePicture(3, 3, 16, colour);
    rgb565.dwCompression = 3;
    rgb565.vecMasks = {0xF800, 0x07E0, 0x001F};
    write("d16-565.bmp", rgb565);
    BmpImage bitfields32 = MakePicture(3, 2, 32, colour);
    bitfields32.dwCompression = 3;
    bitfields32.vecMasks = {0x00FF0000, 0x0000FF00, 0x000000FF};
    write("d32-bitfields.bmp", bitfields32);
    BmpImage gap = MakePicture(2, 2, 24, colour);
    gap.vecGap.assign(10, 0xEE);
    write("d24-gap.bmp", gap);
    BmpImage truncated = MakePicture(6, 6, 24, colour);
    truncated.truncateTo = 80;
    write("d24-truncated.bmp", truncated);
    BmpImage oneBit = MakePicture(8, 2, 24, colour);
    oneBit.wBitCount = 1;
    write("d1.bmp", oneBit);
    BmpImage fourBit = MakePicture(8, 2, 24, colour);
    fourBit.wBitCount = 4;
    write("d4.bmp", fourBit);
    std::printf("%d seed files in %s\n", nWritten, strDir.c_str());
    return 0;
}
