/*
 * Tests Scale on 32-bit pictures in which every pixel encodes its own row and column, so each
 * scaled pixel shows which source pixel it was taken from. Each test gets its picture from the
 * fixture's Picture, which writes a BMP into a temporary directory and returns the path for
 * LoadFromFile. The main case table expects target pixel (j, i) to come from source column
 * j*stepX/256 and row i*stepY/256, where each step is the source size times 256 divided by the
 * target size, truncated. The remaining tests cover the file header after a scale, requests past
 * the size limit, and 24-bit pictures.
 */
#include "BmpBuilder.h"
#include "bitmap/PixelBitmap.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace
{
DWORD PixelAt(CPixelBitmap& bitmap, int x, int y)
{
    // Rows are read in stored order at Stride bytes apart, and the four bytes are joined low byte
    // first into one word.
    const BYTE* p = bitmap.Bits() + y * bitmap.Stride() + 4 * x;
    return DWORD{p[0]} | DWORD{p[1]} << 8 | DWORD{p[2]} << 16 | DWORD{p[3]} << 24;
}

// Every source pixel names its own position: row << 16 | column.
DWORD Position(int x, int y)
{
    // Position(2, 1) is 0x00010002, so a read pixel can be compared with the source pixel it was
    // expected to come from.
    return static_cast<DWORD>(y) << 16 | static_cast<DWORD>(x);
}

class ScaleTest : public ::testing::Test
{
protected:
    std::string Picture(int nWidth, int nHeight)
    {
        // Every call writes the same file name, so each new picture replaces the previous one.
        return m_dir.Write("positions.bmp", BuildBmp(MakePicture(nWidth, nHeight, 32, Position)));
    }

    CTempDir m_dir;
};

TEST_F(ScaleTest, SamplesAtTruncatedFixedPointSteps)
{
    const struct
    {
        // Worked example for 95 to 96 columns: the step is 95*256/96 = 253.33, truncated to 253.
        // The last column is 95*253/256 = 93.9, truncated to 93, so source column 94 is never
        // sampled.
        int nSrcW, nSrcH, nReqW, nReqH;
        int nNewW, nNewH;
        int nStepX, nStepY;
        // Another example, for 240 to 64 rows: the step is 960, and the last row is 63*960/256 =
        // 236.25, truncated to 236.
        int nLastCol, nLastRow;
    } cases[] = {
        {96, 96, 96, 96, 96, 96, 256, 256, 95, 95}, // same size: the source itself
        {48, 4, 96, 4, 96, 4, 128, 256, 47, 3},     // each column twice
        {95, 2, 96, 2, 96, 2, 253, 256, 93, 1},     // column 94 never used
        {100, 2, 96, 2, 96, 2, 266, 256, 98, 1},    // column 99 never used
        {2, 150, 2, 64, 2, 64, 256, 600, 1, 147},   // ratio 2.34375 exactly
        {320, 240, 96, 64, 96, 64, 853, 960, 316, 236},
        {1, 3, 96, 3, 96, 3, 2, 256, 0, 2},     // one column repeated
        {10, 10, 0, 0, 1, 1, 2560, 2560, 0, 0}, // sizes below 1 taken as 1
        {10, 10, -5, 3, 1, 3, 2560, 853, 0, 6},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(testing::Message()
                     << c.nSrcW << "x" << c.nSrcH << " -> " << c.nReqW << "x" << c.nReqH);
        CPixelBitmap bitmap;
        ASSERT_TRUE(bitmap.LoadFromFile(Picture(c.nSrcW, c.nSrcH).c_str()));
        bitmap.Scale(c.nReqW, c.nReqH);
        ASSERT_EQ(bitmap.Width(), c.nNewW);
        ASSERT_EQ(bitmap.Height(), c.nNewH);
        // The expected stride is exactly 4 bytes per pixel, so scaled rows carry no padding.
        EXPECT_EQ(bitmap.Stride(), 4 * c.nNewW);
        EXPECT_EQ(bitmap.ImageSize(), 4 * c.nNewW * c.nNewH);
        EXPECT_EQ(PixelAt(bitmap, c.nNewW - 1, c.nNewH - 1), Position(c.nLastCol, c.nLastRow));
        for (int i = 0; i < c.nNewH; ++i)
            for (int j = 0; j < c.nNewW; ++j)
                ASSERT_EQ(PixelAt(bitmap, j, i), Position(j * c.nStepX / 256, i * c.nStepY / 256))
                    << "target " << j << "," << i;
    }
}

TEST_F(ScaleTest, KeepsTheFileHeaderUntilTheNextConversion)
{
    CPixelBitmap bitmap;
    ASSERT_TRUE(bitmap.LoadFromFile(Picture(10, 10).c_str()));
    bitmap.Scale(4, 2);
    // Copied out: the packed header's fields are misaligned for a reference.
    EXPECT_EQ(DWORD{bitmap.FileHeader().bfSize}, 4u * 100 + 54);
    bitmap.ConvertTo32Bits();
    // After the conversion it gives the scaled 4x2 picture: 32 + 54 = 86.
    EXPECT_EQ(DWORD{bitmap.FileHeader().bfSize}, 4u * 8 + 54);
}

TEST_F(ScaleTest, SizesPastTheLimitLeaveThePicture)
{
    CPixelBitmap bitmap;
    ASSERT_TRUE(bitmap.LoadFromFile(Picture(3, 2).c_str()));
    bitmap.Scale(40000, 2);
    bitmap.Scale(20000, 20000);
    // Both requests are ignored, so the size and the corner pixel are still those of the loaded
    // 3x2 picture.
    EXPECT_EQ(bitmap.Width(), 3);
    EXPECT_EQ(bitmap.Height(), 2);
    EXPECT_EQ(PixelAt(bitmap, 2, 1), Position(2, 1));
}

// Scaling a picture left at 24 bits copies 3-byte pixels and stays inside the rows.
TEST_F(ScaleTest, TwentyFourBitPictureScalesLikeItsThirtyTwoBitForm)
{
    CPixelBitmap viaWide, viaNarrow;
    ASSERT_TRUE(viaWide.LoadFromFile(Picture(7, 5).c_str()));
    ASSERT_TRUE(viaNarrow.LoadFromFile(Picture(7, 5).c_str()));
    // The two pictures take the steps in opposite orders, scale then convert and convert then
    // scale, and the test expects identical bytes.
    viaWide.Scale(5, 3);
    viaWide.ConvertTo24Bits();
    viaNarrow.ConvertTo24Bits();
    viaNarrow.Scale(5, 3);
    EXPECT_EQ(viaNarrow.BytesPerPixel(), 3);
    ASSERT_EQ(viaNarrow.ImageSize(), viaWide.ImageSize());
    EXPECT_EQ(
        std::memcmp(viaNarrow.Bits(), viaWide.Bits(), static_cast<size_t>(viaWide.ImageSize())), 0);
}
} // namespace
