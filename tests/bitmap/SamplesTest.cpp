// The sample pictures shipped in res/samples load with the size their names
// give, whatever their depth or row order, and show the pattern's colour bars
// where they were drawn.
#include "bitmap/PixelBitmap.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace
{

struct Sample
{
    const char* pszName;
    int nWidth;
    int nHeight;
    bool bPattern; // colour bars: white first, blue seventh of eight
};

const Sample kSamples[] = {
    {"sample-128.bmp", 128, 128, false},           {"pattern-96x64.bmp", 96, 64, true},
    {"pattern-128x128-32bit.bmp", 128, 128, true}, {"pattern-800x480-16bit.bmp", 800, 480, true},
    {"gradient-96x96-16bit.bmp", 96, 96, false},   {"gradient-128x128-8bit.bmp", 128, 128, false},
    {"text-96x64-8bit.bmp", 96, 64, false},        {"text-128x128-topdown.bmp", 128, 128, false},
};

// The 0x00RRGGBB word at column x, row y counted from the top.
DWORD PixelAt(CPixelBitmap& bitmap, int x, int yFromTop)
{
    const int nRow = bitmap.Height() - 1 - yFromTop; // held bottom-up
    DWORD dwPixel = 0;
    std::memcpy(&dwPixel, bitmap.Bits() + (static_cast<size_t>(nRow) * bitmap.Width() + x) * 4, 4);
    return dwPixel;
}

} // namespace

TEST(Samples, EachLoadsAtItsSizeAndThePatternsShowTheirBars)
{
    for (const Sample& sample : kSamples)
    {
        SCOPED_TRACE(sample.pszName);
        const std::string strPath = std::string(LUMIVO_SAMPLES_DIR) + "/" + sample.pszName;
        CPixelBitmap bitmap;
        ASSERT_TRUE(bitmap.LoadFromFile(strPath.c_str()));
        ASSERT_TRUE(bitmap.HasBits()) << (bitmap.LastLoadFailure() ? bitmap.LastLoadFailure() : "");
        EXPECT_EQ(bitmap.Width(), sample.nWidth);
        EXPECT_EQ(bitmap.Height(), sample.nHeight);
        if (sample.bPattern)
        {
            const int nBar = sample.nWidth / 8;
            const int y = sample.nHeight / 4;
            EXPECT_EQ(PixelAt(bitmap, nBar / 2, y), 0x00FFFFFFu);            // white
            EXPECT_EQ(PixelAt(bitmap, 5 * nBar + nBar / 2, y), 0x00FF0000u); // red
            EXPECT_EQ(PixelAt(bitmap, 6 * nBar + nBar / 2, y), 0x000000FFu); // blue
        }
    }
}
