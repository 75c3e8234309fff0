// lumivo-cli's pictures: BMP files our reader refuses for their layout and
// pictures of other formats go through the picture library, then through the
// same stretching and encoding as a BMP.
#include "CliPicture.h"
#include "CliRunner.h"

#include "BmpBuilder.h"
#include "MalformedCorpus.h"
#include "bitmap/PixelBitmap.h"
#include "download/DeviceImage.h"
#include "pictures/Picture.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#ifdef LUMIVO_HAVE_PNG
#include <png.h>
#endif

#include <string>
#include <vector>

namespace
{
using ::testing::HasSubstr;
using Bytes = std::vector<std::uint8_t>;

const std::string s_strCorpus = MalformedCorpusDir();

// An 8x4 picture of four colours: two columns of each, in every row; the
// bottom row is darker. Row 0 is the stored (bottom) row.
constexpr int PICTURE_WIDTH = 8;
constexpr int PICTURE_HEIGHT = 4;
const std::uint32_t s_palette[] = {0x000000, 0xFF0000, 0x00FF00, 0x2040FF};
int IndexAt(int x, int row)
{
    return row == 0 ? 0 : x / 2;
}
std::uint32_t ColourAt(int x, int row)
{
    return s_palette[IndexAt(x, row)];
}

// The encode command's block for a picture file on a panel, and what it said.
CliResult Encode(const std::string& strPath, const std::string& strPanel, Bytes& block)
{
    const std::string strOut = strPath + ".bin";
    CliResult result = RunCliInProcess({"encode", strPath, "-o", strOut, "--panel", strPanel});
    block = ReadFileBytes(strOut);
    return result;
}

// The picture as a 1-bit file: two colours (rows of the picture's first two).
BmpImage OneBit()
{
    BmpImage image;
    image.nWidth = PICTURE_WIDTH;
    image.nHeight = PICTURE_HEIGHT;
    image.wBitCount = 1;
    image.dwClrUsed = 2;
    image.vecPalette = {s_palette[0], s_palette[1]};
    for (int row = 0; row < PICTURE_HEIGHT; ++row)
    {
        std::uint8_t by = 0;
        for (int x = 0; x < PICTURE_WIDTH; ++x)
            if (IndexAt(x, row) % 2)
                by |= static_cast<std::uint8_t>(0x80 >> x);
        image.vecPixels.insert(image.vecPixels.end(), {by, 0, 0, 0});
    }
    return image;
}
std::uint32_t OneBitColour(int x, int row)
{
    return s_palette[IndexAt(x, row) % 2];
}

// The picture as 4-bit run-length coding: runs of two pixels.
BmpImage Rle4()
{
    BmpImage image;
    image.nWidth = PICTURE_WIDTH;
    image.nHeight = PICTURE_HEIGHT;
    image.wBitCount = 4;
    image.dwCompression = 2;
    image.dwClrUsed = 4;
    image.vecPalette.assign(std::begin(s_palette), std::end(s_palette));
    for (int row = 0; row < PICTURE_HEIGHT; ++row)
    {
        for (int x = 0; x < PICTURE_WIDTH; x += 2)
        {
            const auto nIndex = static_cast<std::uint8_t>(IndexAt(x, row));
            image.vecPixels.push_back(2);
            image.vecPixels.push_back(static_cast<std::uint8_t>(nIndex << 4 | nIndex));
        }
        image.vecPixels.insert(image.vecPixels.end(), {0, 0}); // end of line
    }
    image.vecPixels.insert(image.vecPixels.end(), {0, 1}); // end of picture
    image.dwSizeImage = static_cast<std::uint32_t>(image.vecPixels.size());
    return image;
}

// The picture with an OS/2 core header: 16-bit fields, a full table of 256
// 3-byte entries (the header has no colour count).
Bytes Os2Core()
{
    Bytes pixels;
    for (int row = 0; row < PICTURE_HEIGHT; ++row)
        for (int x = 0; x < PICTURE_WIDTH; ++x)
            pixels.push_back(static_cast<std::uint8_t>(IndexAt(x, row)));
    return BuildCoreBmp(PICTURE_WIDTH, PICTURE_HEIGHT, 8,
                        std::vector<std::uint32_t>(std::begin(s_palette), std::end(s_palette)), 256,
                        pixels);
}

TEST(CliPicture, MalformedFilesAreRefusedWithTheirReason)
{
    const struct
    {
        const char* pszFile;
        const char* pszWhy;
    } cases[] = {
        {"bits-7.bmp", "only 1, 2, 4, 8, 16, 24 and 32 bits per pixel are read"},
        {"cut-before-bit-count.bmp", "header cut short"},
        {"width-zero.bmp", "picture size out of range"},
        {"bitfields-24bit.bmp", "compression not read"},
        {"empty.bmp", "not a BMP, PNG, JPEG, GIF, WebP, HEIC or AVIF file"},
        {"jpeg-inside.bmp", "picture inside not read"},
        {"not-a-bmp.bmp", "GIF data broken"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.pszFile);
        const std::string strPath = s_strCorpus + "/" + c.pszFile;
        const CliResult result = RunCliInProcess({"encode", strPath, "-o", "/nonexistent/out.bin"});
        EXPECT_EQ(result.nExit, CLI_PICTURE_REFUSED);
        EXPECT_EQ(result.strErr, "lumivo-cli: " + strPath +
                                     " is not a picture the utility reads: " +
                                     result.strErr.substr(result.strErr.find(": ", 13) + 2));
        EXPECT_THAT(result.strErr, HasSubstr(c.pszWhy));
    }
}

TEST(CliPicture, OtherBmpLayoutsGiveTheBlockOfTheSamePictureAtTwentyFourBits)
{
    CTempDir dir;
    const std::string strTwin =
        dir.Write("twin.bmp", BuildBmp(MakePicture(PICTURE_WIDTH, PICTURE_HEIGHT, 24, ColourAt)));
    const std::string strOneBitTwin = dir.Write(
        "onebit-twin.bmp", BuildBmp(MakePicture(PICTURE_WIDTH, PICTURE_HEIGHT, 24, OneBitColour)));
    const struct
    {
        std::string strPath;
        std::string strTwin;
    } cases[] = {
        {dir.Write("onebit.bmp", BuildBmp(OneBit())), strOneBitTwin},
        {dir.Write("rle4.bmp", BuildBmp(Rle4())), strTwin},
        {dir.Write("os2.bmp", Os2Core()), strTwin},
    };
    for (const char* pszPanel : {"96x64", "128x128"})
        for (const auto& c : cases)
        {
            SCOPED_TRACE(c.strPath + " " + pszPanel);
            Bytes block, twin;
            const CliResult result = Encode(c.strPath, pszPanel, block);
            ASSERT_EQ(result.nExit, CLI_OK) << result.strErr;
            ASSERT_EQ(Encode(c.strTwin, pszPanel, twin).nExit, CLI_OK);
            EXPECT_EQ(block, twin);
        }
}

#ifdef LUMIVO_HAVE_PNG

// A PNG of the picture, written by libpng; with bTransparent, the first red
// pixel of the top row is wholly transparent white.
Bytes Png(bool bTransparent)
{
    Bytes rgba;
    for (int y = 0; y < PICTURE_HEIGHT; ++y)
        for (int x = 0; x < PICTURE_WIDTH; ++x)
        {
            const std::uint32_t c = ColourAt(x, PICTURE_HEIGHT - 1 - y);
            const bool bClear = bTransparent && x == 2 && y == 0;
            rgba.insert(rgba.end(), {static_cast<std::uint8_t>(bClear ? 0xFF : c >> 16),
                                     static_cast<std::uint8_t>(bClear ? 0xFF : c >> 8),
                                     static_cast<std::uint8_t>(bClear ? 0xFF : c),
                                     static_cast<std::uint8_t>(bClear ? 0 : 0xFF)});
        }
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = PICTURE_WIDTH;
    image.height = PICTURE_HEIGHT;
    image.format = PNG_FORMAT_RGBA;
    png_alloc_size_t nSize = 0;
    EXPECT_TRUE(png_image_write_to_memory(&image, nullptr, &nSize, 0, rgba.data(), 0, nullptr));
    Bytes out(nSize);
    EXPECT_TRUE(png_image_write_to_memory(&image, out.data(), &nSize, 0, rgba.data(), 0, nullptr));
    out.resize(nSize);
    return out;
}

TEST(CliPicture, APngAndItsBmpTwinGiveTheSameBytes)
{
    CTempDir dir;
    const std::string strBmp =
        dir.Write("twin.bmp", BuildBmp(MakePicture(PICTURE_WIDTH, PICTURE_HEIGHT, 24, ColourAt)));
    const Bytes png = Png(false);
    // Named as anything: the contents tell the format.
    const std::string strPng = dir.Write("picture.dat", png);

    // A PNG inside a BMP file is handed over as the PNG it holds.
    BmpImage inside;
    inside.nWidth = PICTURE_WIDTH;
    inside.nHeight = PICTURE_HEIGHT;
    inside.dwCompression = 5;
    inside.wBitCount = 0;
    inside.vecPixels = png;
    inside.dwSizeImage = static_cast<std::uint32_t>(png.size());
    const std::string strInside = dir.Write("inside.bmp", BuildBmp(inside));

    for (const char* pszPanel : {"96x64", "96x96", "128x128"})
    {
        SCOPED_TRACE(pszPanel);
        Bytes fromBmp, fromPng, fromInside;
        ASSERT_EQ(Encode(strBmp, pszPanel, fromBmp).nExit, CLI_OK);
        const CliResult result = Encode(strPng, pszPanel, fromPng);
        ASSERT_EQ(result.nExit, CLI_OK) << result.strErr;
        EXPECT_EQ(fromPng, fromBmp);
        ASSERT_EQ(Encode(strInside, pszPanel, fromInside).nExit, CLI_OK);
        EXPECT_EQ(fromInside, fromBmp);
    }

    // A transparent pixel is the unlit panel: black, whatever its colour.
    const std::string strClear = dir.Write("clear.png", Png(true));
    const std::string strDark =
        dir.Write("dark.bmp", BuildBmp(MakePicture(PICTURE_WIDTH, PICTURE_HEIGHT, 24,
                                                   [](int x, int row) {
                                                       return x == 2 && row == PICTURE_HEIGHT - 1
                                                                  ? 0u
                                                                  : ColourAt(x, row);
                                                   })));
    Bytes clear, dark, opaque;
    ASSERT_EQ(Encode(strClear, "96x64", clear).nExit, CLI_OK);
    ASSERT_EQ(Encode(strDark, "96x64", dark).nExit, CLI_OK);
    ASSERT_EQ(Encode(strBmp, "96x64", opaque).nExit, CLI_OK);
    EXPECT_EQ(clear, dark);
    EXPECT_NE(clear, opaque);
}
#endif

// The control panel's download (EncodeImage, as the thumbnail dialog's Apply
// runs it) and lumivo-cli give one block for one file, in every format; a
// photo big enough is reduced in the JPEG decoder, the same way for both.
TEST(CliPicture, TheWindowAndTheToolGiveOneBlock)
{
    CTempDir dir;
    const std::string strFixtures = LUMIVO_PICTURES_DIR;
    std::vector<std::string> paths = {dir.Write("onebit.bmp", BuildBmp(OneBit())),
                                      dir.Write("rle4.bmp", BuildBmp(Rle4())),
                                      dir.Write("os2.bmp", Os2Core())};
    if (DecodedFormats().rfind("PNG, JPEG, GIF, WebP", 0) == 0)
        for (const char* pszName : {"band.png", "band-clear.png", "band.jpg", "band-cmyk.jpg",
                                    "photo-400.jpg", "band.gif", "band-lossy.webp"})
            paths.push_back(strFixtures + "/" + pszName);
    for (const DeviceType nType : {DEVICE_96X64, DEVICE_96X96, DEVICE_128X128})
        for (const std::string& strPath : paths)
        {
            const PanelInfo panel = GetPanelInfo(nType);
            const char* pszPanel = panel.pszName;
            SCOPED_TRACE(strPath + " " + pszPanel);
            CPixelBitmap bitmap;
            std::vector<BYTE> window;
            ASSERT_EQ(EncodeImage(bitmap, strPath.c_str(), panel.nWidth, panel.nHeight, window),
                      ImageSource::File);
            Bytes tool;
            const CliResult result = Encode(strPath, pszPanel, tool);
            ASSERT_EQ(result.nExit, CLI_OK) << result.strErr;
            EXPECT_TRUE(tool == window) << "the blocks differ";
        }
    if (DecodedFormats().rfind("PNG, JPEG, GIF, WebP", 0) == 0)
    {
        // The 400 x 300 photo is decoded at half size: still above 128 x 128.
        CRgbPicture picture;
        const Bytes photo = ReadFileBytes(strFixtures + "/photo-400.jpg");
        ASSERT_FALSE(DecodePicture(photo.data(), photo.size(), picture, PanelPictureRequest()));
        EXPECT_EQ(picture.nWidth, 200);
        EXPECT_EQ(picture.nHeight, 150);
    }
}
} // namespace
