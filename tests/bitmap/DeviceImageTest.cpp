/*
 * Checks how pictures become panel data. Pixels with blue, green and red bytes are turned into
 * RGB565 values, each written high byte first, with the block starting at the top row. It also
 * checks decoding such a block back, the 7-byte header, and how header and block are split into
 * send buffers. EncodeImage is tested on BMP files written into a temporary folder: how it
 * stretches a picture, its report of where the picture came from, and its reuse of the last good
 * picture. The fixture keeps one CPixelBitmap across calls, and that shared bitmap is what lets a
 * later call fall back to the earlier picture.
 */
#include "download/DeviceImage.h"
#include "BmpBuilder.h"
#include "bitmap/PixelBitmap.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
using Bytes = std::vector<BYTE>;

TEST(DeviceImageTest, EncodesColoursAsRgb565HighByteFirst)
{
    // Each case is one pixel in blue, green, red order and the two bytes it must encode to.
    const struct
    {
        const char* pszName;
        BYTE blue, green, red;
        BYTE first, second;
    } cases[] = {
        {"white", 0xFF, 0xFF, 0xFF, 0xFF, 0xFF},
        {"black", 0, 0, 0, 0x00, 0x00},
        {"red", 0, 0, 0xFF, 0xF8, 0x00},
        {"green", 0, 0xFF, 0, 0x07, 0xE0},
        {"blue", 0xFF, 0, 0, 0x00, 0x1F},
        {"mixed", 0x12, 0x34, 0x56, 0x51, 0xA2},
        {"low bits dropped", 0x07, 0x03, 0x07, 0x00, 0x00},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.pszName);
        // A 1x1 picture whose single row is padded to 4 bytes.
        const BYTE pixel[4] = {c.blue, c.green, c.red, 0};
        BYTE block[2] = {};
        EncodeDataBlock(pixel, 1, 1, block);
        EXPECT_EQ(block[0], c.first);
        EXPECT_EQ(block[1], c.second);
    }
}

TEST(DeviceImageTest, DecodesTheBlockAsThePanelShowsIt)
{
    // White, pure red, green and blue, the mixed colour's encoding, and a
    // dangling odd byte that is no pixel.
    const Bytes block = {0xFF, 0xFF, 0xF8, 0x00, 0x07, 0xE0, 0x00, 0x1F, 0x51, 0xA2, 0x7E};
    // Decoding gives red, green and blue bytes per pixel. Each field's top bits are repeated into
    // its low bits: red 01010 becomes 0x52 and blue 00010 becomes 0x10. The odd last byte, 0x7E,
    // yields nothing, and an empty block decodes to empty.
    EXPECT_EQ(DecodeDataBlock(block), (Bytes{0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0xFF, 0x00,
                                             0x00, 0x00, 0xFF, 0x52, 0x34, 0x10}));
    EXPECT_TRUE(DecodeDataBlock({}).empty());
}

TEST(DeviceImageTest, BlockStartsWithTheTopRow)
{
    // 3x2, rows padded to 12 bytes; the copy's first row is the picture's bottom row.
    const Bytes copy = {0xFF, 0xFF, 0xFF, 0, 0,    0, 0, 0, 0xFF, 0, 0, 0,
                        0xFF, 0,    0,    0, 0xFF, 0, 0, 0, 0,    0, 0, 0};
    // The block is pre-filled with 0xAA, so the check also shows every byte is written.
    Bytes block(12, 0xAA);
    EncodeDataBlock(copy.data(), 3, 2, block.data());
    EXPECT_EQ(block,
              (Bytes{0x00, 0x1F, 0x07, 0xE0, 0x00, 0x00, 0xFF, 0xFF, 0x00, 0x00, 0xF8, 0x00}));
}

TEST(DeviceImageTest, HeaderCarriesIdComplementAndBigEndianLength)
{
    const struct
    {
        BYTE byDeviceID;
        WORD wLength;
        Bytes header;
    } cases[] = {
        {0, 12288, {0x1B, 0x00, 0xFF, 'G', 0x30, 0x00, 'S'}},
        {5, 18432, {0x1B, 0x05, 0xFA, 'G', 0x48, 0x00, 'S'}},
        {255, 32768, {0x1B, 0xFF, 0x00, 'G', 0x80, 0x00, 'S'}},
        {200, 0x1234, {0x1B, 200, 55, 'G', 0x12, 0x34, 'S'}},
    };
    for (const auto& c : cases)
    {
        const auto header = BuildImageHeader(c.byDeviceID, c.wLength);
        EXPECT_EQ(Bytes(header.begin(), header.end()), c.header) << c.wLength;
    }
    // The panels' block lengths are the ones their headers carry.
    EXPECT_EQ(ImageDataLength(96, 64), 12288);
    EXPECT_EQ(ImageDataLength(96, 96), 18432);
    EXPECT_EQ(ImageDataLength(128, 128), 32768);
}

TEST(DeviceImageTest, BuffersAsTheSendersHandThemOver)
{
    const struct
    {
        int nWidth, nHeight;
        std::vector<size_t> sizes;
    } cases[] = {
        {96, 64, {12295}},
        {96, 96, {7, 18432}},
        {128, 128, {7, 32768}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.nWidth * 1000 + c.nHeight);
        Bytes block(static_cast<size_t>(ImageDataLength(c.nWidth, c.nHeight)));
        for (size_t i = 0; i < block.size(); ++i)
            block[i] = static_cast<BYTE>(i * 7);
        const auto buffers = BuildImageBuffers(9, c.nWidth, c.nHeight, block);
        ASSERT_EQ(buffers.size(), c.sizes.size());
        for (size_t i = 0; i < buffers.size(); ++i)
            EXPECT_EQ(buffers[i].size(), c.sizes[i]);
        Bytes joined;
        for (const Bytes& b : buffers)
            joined.insert(joined.end(), b.begin(), b.end());
        const auto header = BuildImageHeader(9, static_cast<WORD>(block.size()));
        EXPECT_EQ(Bytes(joined.begin(), joined.begin() + 7), Bytes(header.begin(), header.end()));
        EXPECT_EQ(Bytes(joined.begin() + 7, joined.end()), block);
    }
    // A block whose length does not match the panel size gives no buffers at all.
    EXPECT_TRUE(BuildImageBuffers(9, 96, 64, Bytes(100)).empty());
}

class EncodeImageTest : public ::testing::Test
{
protected:
    std::string Write(const BmpImage& image, const std::string& strName)
    {
        return m_dir.Write(strName, BuildBmp(image));
    }

    CTempDir m_dir;
    CPixelBitmap m_bitmap;
    Bytes m_block;
};

TEST_F(EncodeImageTest, BottomRowOfTheFileEndsTheBlock)
{
    // The first stored row of a bottom-up file is red, the others black; a
    // top-down file of the same picture stores it last.
    auto bottomRed = [](int, int y) { return y == 0 ? 0xFF0000u : 0u; };
    BmpImage bottomUp = MakePicture(96, 64, 24, bottomRed);
    // The top-down picture is the bottom-up one flipped, so both show the same image.
    BmpImage topDown = MakePicture(96, 64, 24, [&](int x, int y) { return bottomRed(x, 63 - y); });
    // A negative height marks a BMP that stores its rows top-down.
    topDown.nHeight = -64;
    for (const BmpImage& image : {bottomUp, topDown})
    {
        SCOPED_TRACE(image.nHeight);
        ASSERT_EQ(EncodeImage(m_bitmap, Write(image, "red.bmp").c_str(), 96, 64, m_block),
                  ImageSource::File);
        ASSERT_EQ(m_block.size(), 12288u);
        for (size_t i = 0; i < m_block.size(); ++i)
        {
            // The block ends with the bottom row, which is the last 96 * 2 = 192 bytes, each red
            // pixel encoding to 0xF8 then 0x00.
            const bool bRed = i >= 12288 - 192;
            ASSERT_EQ(m_block[i], bRed ? (i % 2 ? 0x00 : 0xF8) : 0x00) << "byte " << i;
        }
    }
}

TEST_F(EncodeImageTest, StretchesToThePanel)
{
    // A 2x2 picture: bottom-left blue, bottom-right green, top row white.
    BmpImage image = MakePicture(2, 2, 24,
                                 [](int x, int y)
                                 { return y == 1 ? 0xFFFFFFu : (x == 0 ? 0x0000FFu : 0x00FF00u); });
    ASSERT_EQ(EncodeImage(m_bitmap, Write(image, "quad.bmp").c_str(), 128, 128, m_block),
              ImageSource::File);
    ASSERT_EQ(m_block.size(), 32768u);
    auto at = [&](int x, int y)
    {
        // Each row is 128 pixels of 2 bytes, so pixel (x, y) starts at y * 256 + 2 * x, high byte
        // first.
        return m_block[static_cast<size_t>(y * 256 + 2 * x)] << 8 |
               m_block[static_cast<size_t>(y * 256 + 2 * x + 1)];
    };
    // Each source pixel covers a 64x64 quarter: the top half is white, the bottom-left blue and
    // the bottom-right green.
    EXPECT_EQ(at(0, 0), 0xFFFF);
    EXPECT_EQ(at(127, 63), 0xFFFF);
    EXPECT_EQ(at(0, 64), 0x001F);
    EXPECT_EQ(at(63, 127), 0x001F);
    EXPECT_EQ(at(64, 127), 0x07E0);
}

TEST_F(EncodeImageTest, ReportsWhereThePictureCameFrom)
{
    const std::string strGood =
        Write(MakePicture(4, 4, 24, [](int, int) { return 0xFFFFFFu; }), "white.bmp");
    // A bit count no reader takes.
    BmpImage oneBit = MakePicture(4, 4, 24, [](int, int) { return 0u; });
    oneBit.wBitCount = 7;
    const std::string strOneBit = Write(oneBit, "odd.bmp");
    const std::string strMissing = m_dir.Path() + "/missing.bmp";

    // A missing file with no earlier picture gives None and an empty block.
    EXPECT_EQ(EncodeImage(m_bitmap, strMissing.c_str(), 96, 64, m_block), ImageSource::None);
    EXPECT_TRUE(m_block.empty());
    EXPECT_EQ(EncodeImage(m_bitmap, strGood.c_str(), 96, 64, m_block), ImageSource::File);
    // After one good load, a missing file falls back to that picture, re-encoded for the new 96x96
    // size; its last byte is still white.
    EXPECT_EQ(EncodeImage(m_bitmap, strMissing.c_str(), 96, 96, m_block),
              ImageSource::PreviousPicture);
    ASSERT_EQ(m_block.size(), 18432u);
    EXPECT_EQ(m_block[18431], 0xFF);
    // An unreadable file gives None and empties the block; it does not fall back to the earlier
    // picture.
    EXPECT_EQ(EncodeImage(m_bitmap, strOneBit.c_str(), 96, 64, m_block), ImageSource::None);
    EXPECT_TRUE(m_block.empty());
    // A 256x256 panel is refused even for a readable file.
    EXPECT_EQ(EncodeImage(m_bitmap, strGood.c_str(), 256, 256, m_block), ImageSource::None);
}

TEST(DeviceImageTest, JoinsFolderAndFile)
{
    EXPECT_EQ(JoinImagePath("/pics", "a.bmp"), "/pics/a.bmp");
    // A trailing slash on the folder is not doubled.
    EXPECT_EQ(JoinImagePath("/pics/", "a.bmp"), "/pics/a.bmp");
}
} // namespace
