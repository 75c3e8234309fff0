/*
 * Checks how CPixelBitmap reads BMP files and what it keeps afterwards. Files are built with
 * BmpBuilder, written to a temporary directory and loaded, and pixels are read back through
 * PixelAt from the 32-bit array the loader produces. The cases cover 8-, 16-, 24- and 32-bit
 * depths, 40- and 124-byte headers, colour counts, pixel offsets, truncation, refused files with
 * their single trace line, and header rewriting. They also cover stride changes between 24 and 32
 * bits. Several tests require a bitmap whose conversion is deferred, or one reused from load to
 * load, to give byte-for-byte the results of an eagerly converted or fresh one.
 */
#include "bitmap/PixelBitmap.h"
#include "BmpBuilder.h"
#include "platform/trace.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace
{
DWORD PixelAt(CPixelBitmap& bitmap, int x, int y)
{
    // y counts rows from the start of Bits(). The truncation cases show that this is the picture's
    // bottom row, since the rows are kept in bottom-up file order.
    const BYTE* p = bitmap.Bits() + y * bitmap.Stride() + 4 * x;
    // The four stored bytes B, G, R, top byte are assembled little-endian into 0xTTRRGGBB.
    return DWORD{p[0]} | DWORD{p[1]} << 8 | DWORD{p[2]} << 16 | DWORD{p[3]} << 24;
}

// A colour table whose entries differ in every channel.
uint32_t Pal(uint32_t i)
{
    // R is i, G is 255 - i and B is i ^ 0x5A, e.g. Pal(3) = 0x03FC59, so an index read in the
    // wrong channel or from the wrong entry shows.
    return i << 16 | (255 - i) << 8 | (i ^ 0x5A);
}

std::vector<uint32_t> Palette(int nCount)
{
    std::vector<uint32_t> table;
    for (int i = 0; i < nCount; ++i)
        table.push_back(Pal(static_cast<uint32_t>(i % 256)));
    return table;
}

BmpImage Image(int nWidth, int nHeight, int nBitCount, std::vector<uint32_t> values)
{
    BmpImage image;
    image.nWidth = nWidth;
    image.nHeight = nHeight;
    image.wBitCount = static_cast<uint16_t>(nBitCount);
    // values are indexed y * nWidth + x, in the builder's row order, and packed at the requested
    // depth.
    image.vecPixels =
        PackRows(nWidth, nHeight, nBitCount,
                 [&](int x, int y) { return values[static_cast<size_t>(y * nWidth + x)]; });
    return image;
}

BmpImage Indexed(int nWidth, int nHeight, uint32_t dwClrUsed, int nTable,
                 std::vector<uint32_t> indices)
{
    BmpImage image = Image(nWidth, nHeight, 8, std::move(indices));
    // The header's colour count and the number of entries actually written are set separately, so
    // the two can disagree on purpose.
    image.dwClrUsed = dwClrUsed;
    image.vecPalette = Palette(nTable);
    return image;
}

template <class F> BmpImage With(BmpImage image, F change)
{
    // The image is taken by value, so the shared base image passed in stays unchanged for the
    // other cases.
    change(image);
    return image;
}

class PixelBitmapTest : public ::testing::Test
{
protected:
    std::string Write(const BmpImage& image, const std::string& strName = "picture.bmp")
    {
        // With the default name each write replaces the previous file, so a picture must be loaded
        // before the next Write.
        return m_dir.Write(strName, BuildBmp(image));
    }

    CTempDir m_dir;
};

struct Expect
{
    int x, y;
    DWORD dwColour;
};

struct LoadCase
{
    const char* pszName;
    BmpImage image;
    std::vector<Expect> pixels;
    // -1 leaves the palette count unchecked.
    int nPaletteCount = -1;
};

std::vector<LoadCase> LoadCases()
{
    // Four distinct colours for a 2x2 picture; expectGrid lists where each must appear.
    const std::vector<uint32_t> vecGrid = {0x112233, 0x445566, 0x778899, 0xAABBCC};
    const std::vector<Expect> expectGrid = {
        {0, 0, 0x112233}, {1, 0, 0x445566}, {0, 1, 0x778899}, {1, 1, 0xAABBCC}};
    // A 14-byte file header plus a 40-byte info header is 54 bytes. With 16 colours the table ends
    // at 54 + 64 = 118, so an offset of 70 points inside it and is ignored. Indices 16 and 200 lie
    // beyond the 16 entries and read as 0. A colour count of 0 at 8 bits means 256 entries, and
    // offBits 0 puts the pixels straight after the table.
    return {
        {"colour count 0 reads 256 entries, pixels after them",
         With(Indexed(3, 2, 0, 256, {0, 1, 255, 7, 128, 3}), [](BmpImage& i) { i.offBits = 0; }),
         {{0, 0, Pal(0)}, {2, 0, Pal(255)}, {1, 1, Pal(128)}, {2, 1, Pal(3)}},
         256},
        {"colour count 16, offset inside the table ignored",
         With(Indexed(4, 1, 16, 16, {0, 15, 16, 200}), [](BmpImage& i) { i.offBits = 70; }),
         {{0, 0, Pal(0)}, {1, 0, Pal(15)}, {2, 0, 0}, {3, 0, 0}},
         16},
        {"colour count 256",
         Indexed(2, 1, 256, 256, {255, 0}),
         {{0, 0, Pal(255)}, {1, 0, Pal(0)}},
         256},
        {"colour count above 256 steps over the extra entries",
         With(Indexed(2, 1, 300, 300, {255, 1}), [](BmpImage& i) { i.offBits = 0; }),
         {{0, 0, Pal(255)}, {1, 0, Pal(1)}},
         256},
        {"offset after a gap is followed",
         With(Indexed(2, 1, 2, 2, {1, 0}), [](BmpImage& i) { i.vecGap.assign(8, 0xEE); }),
         {{0, 0, Pal(1)}, {1, 0, Pal(0)}},
         2},
        {"offset past the end falls back to after the headers",
         With(Image(2, 2, 24, vecGrid), [](BmpImage& i) { i.offBits = 100000; }), expectGrid},
        {"124-byte info header",
         With(Image(2, 2, 24, vecGrid), [](BmpImage& i) { i.dwInfoSize = 124; }), expectGrid},
        {"124-byte info header, no offset",
         With(Image(2, 2, 24, vecGrid),
              [](BmpImage& i)
              {
                  // With no offset, the pixels are looked for right after the 14 + 124 header
                  // bytes.
                  i.dwInfoSize = 124;
                  i.offBits = 0;
              }),
         expectGrid},
        {"124-byte info header with a colour table",
         With(Indexed(2, 1, 4, 4, {3, 2}),
              [](BmpImage& i)
              {
                  // Here the pixels must be found after 14 + 124 bytes plus 4 * 4 table bytes.
                  i.dwInfoSize = 124;
                  i.offBits = 0;
              }),
         {{0, 0, Pal(3)}, {1, 0, Pal(2)}},
         4},
        {"16-bit 5-5-5 widened to 8 bits",
         Image(6, 1, 16, {0x7FFF, 0x8000, 0x7C00, 0x03E0, 0x001F, 0x4210}),
         {{0, 0, 0xFFFFFF},
          {1, 0, 0},
          {2, 0, 0xFF0000},
          {3, 0, 0x00FF00},
          {4, 0, 0x0000FF},
          {5, 0, 0x848484}}},
        {"16-bit 5-6-5 bit fields after a 40-byte header",
         With(Image(5, 1, 16, {0xFFFF, 0xF800, 0x07E0, 0x001F, 0x8410}),
              [](BmpImage& i)
              {
                  // Channels are widened by repeating their top bits. 5-5-5 0x4210 holds 16 in
                  // each channel, giving (16 << 3) | (16 >> 2) = 132 = 0x84. In 5-6-5, 0x8410
                  // holds R 16, G 32 and B 16, and G widens to (32 << 2) | (32 >> 4) = 130 = 0x82,
                  // hence 0x848284. The top bit of 0x8000 belongs to no 5-5-5 channel, so it reads
                  // black.
                  i.dwCompression = 3;
                  i.vecMasks = {0xF800, 0x07E0, 0x001F};
                  i.offBits = 0;
              }),
         {{0, 0, 0xFFFFFF},
          {1, 0, 0xFF0000},
          {2, 0, 0x00FF00},
          {3, 0, 0x0000FF},
          {4, 0, 0x848284}}},
        {"16-bit 5-6-5 bit fields inside a 124-byte header",
         With(Image(2, 1, 16, {0xF800, 0x001F}),
              [](BmpImage& i)
              {
                  i.dwCompression = 3;
                  i.dwInfoSize = 124;
                  // No offBits is set here, unlike the 40-byte case, and the masks must still be
                  // read from the header.
                  i.vecMasks = {0xF800, 0x07E0, 0x001F};
              }),
         {{0, 0, 0xFF0000}, {1, 0, 0x0000FF}}},
        {"16-bit 5-5-5 bit fields",
         With(Image(1, 1, 16, {0x7C00}),
              [](BmpImage& i)
              {
                  i.dwCompression = 3;
                  i.vecMasks = {0x7C00, 0x03E0, 0x001F};
              }),
         {{0, 0, 0xFF0000}}},
        {"32-bit keeps the top byte",
         Image(2, 1, 32, {0xFF102030, 0x00ABCDEF}),
         {{0, 0, 0xFF102030}, {1, 0, 0x00ABCDEF}}},
        {"32-bit bit fields with the usual masks",
         With(Image(2, 1, 32, {0xFF102030, 0x00ABCDEF}),
              [](BmpImage& i)
              {
                  i.dwCompression = 3;
                  // With the usual masks the result must be identical to plain 32-bit, top byte
                  // included.
                  i.vecMasks = {0x00FF0000, 0x0000FF00, 0x000000FF};
              }),
         {{0, 0, 0xFF102030}, {1, 0, 0x00ABCDEF}}},
        {"truncated file gives zero pixels for the missing part",
         With(Image(2, 3, 24, std::vector<uint32_t>(6, 0x112233)),
              [](BmpImage& i) { i.truncateTo = 54 + 8 + 3; }),
         {{0, 0, 0x112233}, {1, 0, 0x112233}, {0, 1, 0x112233}, {1, 1, 0}, {0, 2, 0}, {1, 2, 0}}},
        {"truncated top-down file misses its bottom rows",
         With(Image(2, 3, 24, std::vector<uint32_t>(6, 0x112233)),
              [](BmpImage& i)
              {
                  // The negative height makes the file top-down. Its single remaining row is the
                  // picture's top row, which is array row 2 in the bottom-first layout.
                  i.nHeight = -3;
                  i.truncateTo = 54 + 8;
              }),
         {{0, 2, 0x112233}, {1, 2, 0x112233}, {0, 1, 0}, {1, 0, 0}}},
    };
}

TEST_F(PixelBitmapTest, LoadsEveryDepthAndLayout)
{
    for (const LoadCase& c : LoadCases())
    {
        SCOPED_TRACE(c.pszName);
        CPixelBitmap bitmap;
        // Every depth loads into 4 bytes per pixel with no row padding, and the height is positive
        // even for top-down files.
        ASSERT_TRUE(bitmap.LoadFromFile(Write(c.image).c_str()));
        ASSERT_TRUE(bitmap.HasBits());
        EXPECT_EQ(bitmap.LastLoadFailure(), nullptr);
        EXPECT_EQ(bitmap.Width(), c.image.nWidth);
        EXPECT_EQ(bitmap.Height(), std::abs(c.image.nHeight));
        EXPECT_EQ(bitmap.BytesPerPixel(), 4);
        EXPECT_EQ(bitmap.Stride(), 4 * c.image.nWidth);
        for (const Expect& e : c.pixels)
            EXPECT_EQ(PixelAt(bitmap, e.x, e.y), e.dwColour) << "pixel " << e.x << "," << e.y;
        // Only the indexed cases check the palette; 300 entries still count as 256.
        if (c.nPaletteCount >= 0)
        {
            EXPECT_EQ(bitmap.PaletteCount(), c.nPaletteCount);
        }
    }
}

TEST_F(PixelBitmapTest, RefusedFilesLeaveNoPixels)
{
    const BmpImage good = Image(2, 2, 24, {1, 2, 3, 4});
    const struct
    {
        const char* pszName;
        BmpImage image;
    } cases[] = {
        {"not a BMP", With(good, [](BmpImage& i) { i.wSignature = 0x4E50; })},
        {"12-byte info header", With(good, [](BmpImage& i) { i.dwInfoSize = 12; })},
        {"run-length 8-bit",
         With(Indexed(2, 2, 0, 256, {1, 2, 3, 4}), [](BmpImage& i) { i.dwCompression = 1; })},
        {"24-bit with bit fields", With(good, [](BmpImage& i) { i.dwCompression = 3; })},
        {"16-bit with 4-4-4 masks", With(Image(2, 2, 16, {1, 2, 3, 4}),
                                         [](BmpImage& i)
                                         {
                                             i.dwCompression = 3;
                                             i.vecMasks = {0x0F00, 0x00F0, 0x000F};
                                         })},
        {"1-bit", With(good, [](BmpImage& i) { i.wBitCount = 1; })},
        {"4-bit", With(good, [](BmpImage& i) { i.wBitCount = 4; })},
        {"12-bit", With(good, [](BmpImage& i) { i.wBitCount = 12; })},
        {"48-bit", With(good, [](BmpImage& i) { i.wBitCount = 48; })},
        {"width 0", With(good, [](BmpImage& i) { i.nWidth = 0; })},
        {"negative width", With(good, [](BmpImage& i) { i.nWidth = -3; })},
        {"height 0", With(good, [](BmpImage& i) { i.nHeight = 0; })},
        {"width above 32768", With(good, [](BmpImage& i) { i.nWidth = 40000; })},
        {"above 256 MiB", With(good,
                               [](BmpImage& i)
                               {
                                   // 10000 x 10000 x 4 bytes = 400,000,000, above 256 MiB =
                                   // 268,435,456. The negative height keeps the header otherwise
                                   // valid, so only the size can refuse it.
                                   i.nWidth = 10000;
                                   i.nHeight = -10000;
                               })},
        {"empty file", With(good, [](BmpImage& i) { i.truncateTo = 0; })},
        {"cut inside the file header", With(good, [](BmpImage& i) { i.truncateTo = 10; })},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.pszName);
        CPixelBitmap bitmap;
        // A good picture is loaded first, so each case shows that a refusal also drops the earlier
        // picture's pixels.
        ASSERT_TRUE(bitmap.LoadFromFile(Write(good).c_str()));
        CTraceCapture trace;
        EXPECT_FALSE(bitmap.LoadFromFile(Write(c.image).c_str()));
        // Each refusal traces exactly one line, which starts with the method's prefix and contains
        // the same text LastLoadFailure returns.
        ASSERT_EQ(trace.Lines().size(), 1u);
        EXPECT_EQ(trace.Lines()[0].rfind("CPixelBitmap::LoadFromFile - ", 0), 0u);
        ASSERT_NE(bitmap.LastLoadFailure(), nullptr);
        EXPECT_NE(trace.Lines()[0].find(bitmap.LastLoadFailure()), std::string::npos);
        EXPECT_FALSE(bitmap.HasBits());
        EXPECT_EQ(bitmap.Bits(), nullptr);
    }
}

TEST_F(PixelBitmapTest, OneBitFileReplacesTheHeaders)
{
    CPixelBitmap bitmap;
    ASSERT_TRUE(bitmap.LoadFromFile(Write(Image(2, 2, 24, {1, 2, 3, 4})).c_str()));
    BmpImage oneBit;
    oneBit.nWidth = 9;
    oneBit.nHeight = 3;
    oneBit.wBitCount = 1;
    oneBit.vecPalette = {0, 0xFFFFFF};
    // A 9-wide 1-bit row needs 2 bytes, padded to 4, so three rows take 12 bytes.
    oneBit.vecPixels.assign(12, 0xFF);
    // The load is refused as a 1-bit file, yet the headers below are those of this file, not of
    // the earlier 24-bit picture.
    bitmap.LoadFromFile(Write(oneBit).c_str());
    EXPECT_FALSE(bitmap.HasBits());
    EXPECT_EQ(bitmap.InfoHeader().biWidth, 9);
    EXPECT_EQ(bitmap.InfoHeader().biBitCount, 1);
}

TEST_F(PixelBitmapTest, UnopenablePathsKeepThePicture)
{
    const std::string strGood = Write(Image(2, 1, 24, {0x010203, 0x040506}));
    const std::string strMissing = m_dir.Path() + "/missing.bmp";
    for (const char* pszPath :
         {static_cast<const char*>(nullptr), strMissing.c_str(), m_dir.Path().c_str()})
    {
        SCOPED_TRACE(pszPath ? pszPath : "null");
        CPixelBitmap bitmap;
        ASSERT_TRUE(bitmap.LoadFromFile(strGood.c_str()));
        // The scaled 3x2 state must survive each failed open. Its pixel (2,1) comes from the
        // second source pixel.
        bitmap.Scale(3, 2);
        EXPECT_FALSE(bitmap.LoadFromFile(pszPath));
        ASSERT_TRUE(bitmap.HasBits());
        EXPECT_EQ(bitmap.Width(), 3);
        EXPECT_EQ(bitmap.Height(), 2);
        EXPECT_EQ(PixelAt(bitmap, 2, 1), 0x040506u);
    }
}

TEST_F(PixelBitmapTest, LoadingRewritesFileSizeAndOffsetOnly)
{
    BmpImage image = Image(3, 2, 24, std::vector<uint32_t>(6, 0x808080));
    image.dwSizeImage = 12345;
    // A gap before the pixels makes the file's own offset 60, so the rewritten offset below must
    // come from the loader, not from the file.
    image.vecGap.assign(6, 0);
    CPixelBitmap bitmap;
    ASSERT_TRUE(bitmap.LoadFromFile(Write(image).c_str()));
    EXPECT_EQ(bitmap.FileHeader().bfType, 0x4D42);
    // Copied out: the packed header's fields are misaligned for a reference.
    EXPECT_EQ(DWORD{bitmap.FileHeader().bfSize}, 4u * 3 * 2 + 54);
    // The pixels are now described as following the 54 header bytes directly, whatever offset the
    // file had.
    EXPECT_EQ(DWORD{bitmap.FileHeader().bfOffBits}, 54u);
    // The file's size-of-image field is kept as read, not recomputed.
    EXPECT_EQ(bitmap.InfoHeader().biSizeImage, 12345u);
    EXPECT_EQ(bitmap.InfoHeader().biBitCount, 32);
    EXPECT_EQ(bitmap.InfoHeader().biXPelsPerMeter, 2835);
    EXPECT_EQ(bitmap.ImageSize(), 4 * 3 * 2);
}

TEST_F(PixelBitmapTest, FiveWide24BitStridesAndConversions)
{
    std::vector<uint32_t> values;
    for (uint32_t i = 0; i < 10; ++i)
        values.push_back(0x010101 * (i + 1));
    CPixelBitmap bitmap;
    ASSERT_TRUE(bitmap.LoadFromFile(Write(Image(5, 2, 24, values)).c_str()));
    EXPECT_EQ(bitmap.Stride(), 20);

    // Five 3-byte pixels take 15 bytes, padded to 16. The 0xCC fill proves that CopyBits24 writes
    // zeros into the padding.
    std::vector<BYTE> copy(16 * 2, 0xCC);
    bitmap.CopyBits24(copy.data());
    std::vector<BYTE> expected(16 * 2, 0);
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 5; ++x)
            for (int b = 0; b < 3; ++b)
                expected[static_cast<size_t>(y * 16 + x * 3 + b)] =
                    static_cast<BYTE>(y * 5 + x + 1);
    EXPECT_EQ(copy, expected) << "rows of 16 bytes, padding zero";
    EXPECT_EQ(bitmap.Stride(), 20);
    EXPECT_EQ(bitmap.BytesPerPixel(), 4);

    // Converting to 24 bits changes the stride, ImageSize, bit count and file size together: 16 *
    // 2 = 32 and 32 + 54 = 86.
    bitmap.ConvertTo24Bits();
    EXPECT_EQ(bitmap.Stride(), 16);
    EXPECT_EQ(bitmap.BytesPerPixel(), 3);
    EXPECT_EQ(bitmap.ImageSize(), 32);
    EXPECT_EQ(bitmap.InfoHeader().biBitCount, 24);
    EXPECT_EQ(DWORD{bitmap.FileHeader().bfSize}, 32u + 54);
    EXPECT_EQ(std::vector<BYTE>(bitmap.Bits(), bitmap.Bits() + 32), expected);

    bitmap.ConvertTo32Bits();
    EXPECT_EQ(bitmap.Stride(), 20);
    // Back at 32 bits, 20 * 2 = 40 pixel bytes plus 54. The last pixel is 10 in every channel with
    // a zero top byte.
    EXPECT_EQ(DWORD{bitmap.FileHeader().bfSize}, 40u + 54);
    EXPECT_EQ(PixelAt(bitmap, 4, 1), 0x0A0A0Au);
}

TEST_F(PixelBitmapTest, CopyBits24ClearsTheTopByte)
{
    // Once while the conversion is deferred, once after the array was asked for.
    for (bool bMaterialise : {false, true})
    {
        SCOPED_TRACE(bMaterialise ? "materialised" : "deferred");
        CPixelBitmap bitmap;
        ASSERT_TRUE(bitmap.LoadFromFile(Write(Image(1, 1, 32, {0xFF102030})).c_str()));
        if (bMaterialise)
        {
            EXPECT_EQ(PixelAt(bitmap, 0, 0), 0xFF102030u);
        }
        BYTE copy[4] = {9, 9, 9, 9};
        bitmap.CopyBits24(copy);
        EXPECT_EQ(copy[0], 0x30);
        EXPECT_EQ(copy[1], 0x20);
        EXPECT_EQ(copy[2], 0x10);
        // The zero padding byte is the fourth byte of the single 4-byte row.
        EXPECT_EQ(copy[3], 0);
        EXPECT_EQ(PixelAt(bitmap, 0, 0), 0x00102030u);
    }
}

TEST_F(PixelBitmapTest, TopDownFilesMatchTheirBottomUpTwin)
{
    for (int nBitCount : {8, 16, 24, 32})
    {
        SCOPED_TRACE(nBitCount);
        auto colour = [](int x, int y)
        { return static_cast<uint32_t>(0x081020 * (x + 3 * y + 1)); };
        BmpImage bottomUp = MakePicture(7, 3, nBitCount, colour);
        // The top-down twin stores its rows in the opposite order, so both must load to identical
        // bytes.
        BmpImage topDown =
            MakePicture(7, 3, nBitCount, [&](int x, int y) { return colour(x, 2 - y); });
        topDown.nHeight = -3;
        CPixelBitmap a, b;
        ASSERT_TRUE(a.LoadFromFile(Write(bottomUp, "a.bmp").c_str()));
        ASSERT_TRUE(b.LoadFromFile(Write(topDown, "b.bmp").c_str()));
        EXPECT_EQ(b.Height(), 3);
        EXPECT_EQ(std::memcmp(a.Bits(), b.Bits(), static_cast<size_t>(a.ImageSize())), 0);
    }
}

// Deferring the conversion must give exactly the results of converting first.
TEST_F(PixelBitmapTest, DeferredConversionMatchesConvertingFirst)
{
    std::vector<BmpImage> images;
    for (int nBitCount : {8, 16, 24, 32})
        images.push_back(MakePicture(
            13, 11, nBitCount,
            [](int x, int y) { return static_cast<uint32_t>((x * 37 + y * 91) * 0x010203); }));
    // The 32-bit picture is also loaded as a top-down copy, and a 5-6-5 bit-field picture is
    // added.
    images.push_back(With(images[3], [](BmpImage& i) { i.nHeight = -11; }));
    images.push_back(With(Image(3, 1, 16, {0xF800, 0x07E0, 0xFFFF}),
                          [](BmpImage& i)
                          {
                              i.dwCompression = 3;
                              i.vecMasks = {0xF800, 0x07E0, 0x001F};
                          }));
    for (size_t n = 0; n < images.size(); ++n)
    {
        SCOPED_TRACE(n);
        const std::string strPath = Write(images[n]);
        // One size shrinks and one enlarges the 13x11 pictures, so both scaling directions go
        // through the deferred path.
        for (auto [nWidth, nHeight] : {std::pair{5, 4}, std::pair{29, 23}})
        {
            CPixelBitmap deferred, converted;
            ASSERT_TRUE(deferred.LoadFromFile(strPath.c_str()));
            ASSERT_TRUE(converted.LoadFromFile(strPath.c_str()));
            // Asking for Bits() forces the conversion before scaling; the other bitmap scales with
            // the conversion still deferred.
            ASSERT_NE(converted.Bits(), nullptr);
            deferred.Scale(nWidth, nHeight);
            converted.Scale(nWidth, nHeight);
            ASSERT_EQ(deferred.ImageSize(), converted.ImageSize());
            EXPECT_EQ(std::memcmp(deferred.Bits(), converted.Bits(),
                                  static_cast<size_t>(deferred.ImageSize())),
                      0);
        }
        CPixelBitmap deferred, converted;
        ASSERT_TRUE(deferred.LoadFromFile(strPath.c_str()));
        ASSERT_TRUE(converted.LoadFromFile(strPath.c_str()));
        ASSERT_NE(converted.Bits(), nullptr);
        deferred.ConvertTo24Bits();
        converted.ConvertTo24Bits();
        EXPECT_EQ(std::memcmp(deferred.Bits(), converted.Bits(),
                              static_cast<size_t>(deferred.ImageSize())),
                  0);
    }
}

// The control panel loads every picture into one bitmap, which keeps its file
// buffer from load to load: nothing of an earlier picture may show through.
TEST_F(PixelBitmapTest, ReusedBitmapReadsLikeAFreshOne)
{
    auto colour = [](int x, int y) { return static_cast<uint32_t>((x * 53 + y * 29) * 0x030507); };
    // The truncated pictures follow larger ones. A 9-wide 24-bit row takes 27 bytes, padded to 28,
    // so 54 + 28 * 3 + 5 keeps three rows and 5 bytes. The second 40x30 cut keeps 12 of its
    // 160-byte rows. Any leftover pixels of the earlier picture would show in the missing part.
    const std::vector<BmpImage> images = {
        MakePicture(40, 30, 32, colour),
        With(MakePicture(9, 7, 24, colour), [](BmpImage& i) { i.truncateTo = 54 + 28 * 3 + 5; }),
        With(MakePicture(13, 5, 8, colour), [](BmpImage& i) { i.nHeight = -5; }),
        With(MakePicture(40, 30, 32, colour), [](BmpImage& i) { i.truncateTo = 54 + 160 * 12; }),
        MakePicture(11, 3, 16, colour),
        MakePicture(40, 30, 32, colour),
    };
    CPixelBitmap reused;
    for (size_t n = 0; n < images.size(); ++n)
    {
        SCOPED_TRACE(n);
        const std::string strPath = Write(images[n], "picture" + std::to_string(n) + ".bmp");
        CPixelBitmap fresh;
        ASSERT_TRUE(fresh.LoadFromFile(strPath.c_str()));
        ASSERT_TRUE(reused.LoadFromFile(strPath.c_str()));
        // Every other picture is asked for whole, the others only scaled.
        if (n % 2 == 0)
        {
            ASSERT_EQ(reused.ImageSize(), fresh.ImageSize());
            EXPECT_EQ(
                std::memcmp(reused.Bits(), fresh.Bits(), static_cast<size_t>(fresh.ImageSize())),
                0);
        }
        reused.Scale(17, 9);
        fresh.Scale(17, 9);
        ASSERT_EQ(reused.ImageSize(), fresh.ImageSize());
        EXPECT_EQ(std::memcmp(reused.Bits(), fresh.Bits(), static_cast<size_t>(fresh.ImageSize())),
                  0);
    }
}

TEST_F(PixelBitmapTest, EmptyBitmapIgnoresEveryOperation)
{
    CPixelBitmap bitmap;
    EXPECT_FALSE(bitmap.HasBits());
    // A new bitmap resamples with nearest by default.
    EXPECT_EQ(bitmap.GetResampleMode(), ResampleNearest);
    EXPECT_EQ(bitmap.ImageSize(), 0);
    bitmap.ConvertTo32Bits();
    bitmap.ConvertTo24Bits();
    bitmap.Scale(96, 64);
    BYTE copy[4] = {7, 7, 7, 7};
    bitmap.CopyBits24(copy);
    EXPECT_EQ(copy[0], 7);
    EXPECT_FALSE(bitmap.HasBits());
    EXPECT_EQ(bitmap.Bits(), nullptr);
}

TEST_F(PixelBitmapTest, LoadFromMemoryReadsTheSameAsAFile)
{
    const std::vector<uint8_t> bytes = BuildBmp(Indexed(3, 1, 0, 256, {4, 5, 6}));
    CPixelBitmap bitmap;
    ASSERT_TRUE(bitmap.LoadFromMemory(bytes.data(), bytes.size()));
    // The third index is 6, so pixel 2 must be palette entry 6, as a file load would give.
    EXPECT_EQ(PixelAt(bitmap, 2, 0), Pal(6));
}
} // namespace
