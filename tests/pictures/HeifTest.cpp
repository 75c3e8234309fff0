// HEIC and AVIF through libheif, on pictures the encoders make as the test runs
// (heif-enc, avifenc): the picture as the tools themselves read it back, the
// rotation the file records, the pixel limit from the header and cut files.
// Skipped where the encoders are not installed.
#include "pictures/Picture.h"
#include "pictures/PngWriter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <unistd.h>

namespace
{
using Bytes = std::vector<std::uint8_t>;
namespace fs = std::filesystem;

constexpr int WIDTH = 16, HEIGHT = 8;

bool HaveTool(const char* pszTool)
{
    return std::system((std::string("command -v ") + pszTool + " >/dev/null 2>&1").c_str()) == 0;
}

Bytes ReadAll(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A folder of this test's own, gone at the end.
class HeifFiles : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (!HaveTool("heif-enc") || !HaveTool("heif-convert") || !HaveTool("avifenc") ||
            !HaveTool("avifdec"))
            GTEST_SKIP() << "heif-enc, heif-convert, avifenc or avifdec not installed";
        m_dir = fs::temp_directory_path() / ("lumivo-heif-" + std::to_string(::getpid()));
        fs::create_directories(m_dir);
        // Bands of colour, a grey ramp and two black rows: corners that tell a
        // turn from a mirror.
        std::vector<std::uint8_t> vecRgb;
        for (int y = 0; y < HEIGHT; ++y)
            for (int x = 0; x < WIDTH; ++x)
            {
                const std::uint8_t r =
                    y >= HEIGHT - 2 ? 0 : static_cast<std::uint8_t>(x < 8 ? 255 : 0);
                const std::uint8_t g = static_cast<std::uint8_t>(16 * x);
                const std::uint8_t b = static_cast<std::uint8_t>(30 * y);
                vecRgb.insert(vecRgb.end(), {r, g, b});
            }
        std::string strWhy;
        ASSERT_TRUE(WritePngFile(Path("source.png"), vecRgb, WIDTH, HEIGHT, strWhy)) << strWhy;
    }
    void TearDown() override
    {
        std::error_code ec;
        if (!m_dir.empty())
            fs::remove_all(m_dir, ec);
    }

    std::string Path(const std::string& strName) const { return (m_dir / strName).string(); }

    // Runs a tool on files of the folder, its output kept out of the log.
    bool Run(const std::string& strCommand) const
    {
        return std::system(
                   ("cd '" + m_dir.string() + "' && " + strCommand + " >/dev/null 2>&1").c_str()) ==
               0;
    }

    fs::path m_dir;
};

CRgbPicture Decode(const Bytes& bytes)
{
    CRgbPicture picture;
    const std::optional<CPictureRefusal> refusal =
        DecodePicture(bytes.data(), bytes.size(), picture);
    EXPECT_FALSE(refusal) << (refusal ? refusal->Words() : "");
    return picture;
}

int LargestDifference(const CRgbPicture& a, const CRgbPicture& b)
{
    if (a.nWidth != b.nWidth || a.nHeight != b.nHeight || a.vecRgb.size() != b.vecRgb.size())
        return 256;
    int nMax = 0;
    for (size_t i = 0; i < a.vecRgb.size(); ++i)
        nMax = std::max(nMax, std::abs(int{a.vecRgb[i]} - int{b.vecRgb[i]}));
    return nMax;
}

TEST_F(HeifFiles, EachGivesThePictureItsToolReadsBack)
{
    const struct
    {
        const char* pszFile;
        const char* pszEncode;
        const char* pszDecode;
    } cases[] = {
        {"band.heic", "heif-enc -L -p chroma=444 -o band.heic source.png",
         "heif-convert band.heic back.heic.png"},
        {"band.avif", "avifenc --lossless source.png band.avif", "avifdec band.avif back.avif.png"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.pszFile);
        ASSERT_TRUE(Run(c.pszEncode));
        ASSERT_TRUE(Run(c.pszDecode));
        const CRgbPicture ours = Decode(ReadAll(Path(c.pszFile)));
        const CRgbPicture theirs =
            Decode(ReadAll(Path(std::string("back.") + (c.pszFile + 5) + ".png")));
        EXPECT_EQ(ours.nWidth, WIDTH);
        EXPECT_EQ(ours.nHeight, HEIGHT);
        // The same decoder underneath; only the colour conversion may round apart.
        EXPECT_LE(LargestDifference(ours, theirs), 2);
        // And close to the source itself: the encoders were asked for no loss.
        EXPECT_LE(LargestDifference(ours, Decode(ReadAll(Path("source.png")))), 8);
    }
}

TEST_F(HeifFiles, TheRecordedRotationIsApplied)
{
    // irot 1: a quarter turn anticlockwise, kept in the file as a property.
    ASSERT_TRUE(Run("avifenc --lossless --irot 1 source.png turned.avif"));
    ASSERT_TRUE(Run("avifenc --lossless source.png plain.avif"));
    const CRgbPicture turned = Decode(ReadAll(Path("turned.avif")));
    const CRgbPicture plain = Decode(ReadAll(Path("plain.avif")));
    ASSERT_EQ(turned.nWidth, HEIGHT);
    ASSERT_EQ(turned.nHeight, WIDTH);
    for (int y = 0; y < turned.nHeight; ++y)
        for (int x = 0; x < turned.nWidth; ++x)
            for (int c = 0; c < 3; ++c)
                ASSERT_EQ(turned.vecRgb[3 * (static_cast<size_t>(y) * HEIGHT + x) + c],
                          plain.vecRgb[3 * (static_cast<size_t>(x) * WIDTH + (WIDTH - 1 - y)) + c])
                    << x << "," << y;
}

TEST_F(HeifFiles, HugeAndCutFilesAreRefused)
{
    ASSERT_TRUE(Run("heif-enc -L -p chroma=444 -o band.heic source.png"));
    ASSERT_TRUE(Run("avifenc --lossless source.png band.avif"));
    for (const char* pszFile : {"band.heic", "band.avif"})
    {
        SCOPED_TRACE(pszFile);
        const Bytes file = ReadAll(Path(pszFile));
        // The picture's declared size (its ispe property: version and flags,
        // width, height) made 20000 x 20000: refused from the header.
        Bytes huge = file;
        // Every ispe: a file may hold more than one picture (one for the
        // colours, one for the alpha channel).
        const std::string strIspe = "ispe";
        int nPatched = 0;
        for (auto at = std::search(huge.begin(), huge.end(), strIspe.begin(), strIspe.end());
             at != huge.end() && at + 16 <= huge.end();
             at = std::search(at + 1, huge.end(), strIspe.begin(), strIspe.end()), ++nPatched)
            for (auto n = at + 8; n != at + 16; n += 4)
            {
                n[0] = 0;
                n[1] = 0;
                n[2] = 0x4E; // 20000
                n[3] = 0x20;
            }
        ASSERT_GT(nPatched, 0);
        CRgbPicture picture;
        std::optional<CPictureRefusal> refusal = DecodePicture(huge.data(), huge.size(), picture);
        ASSERT_TRUE(refusal);
        EXPECT_EQ(refusal->kind, PictureRefusal::TooManyPixels);
        EXPECT_EQ(refusal->nWidth, 20000u);
        EXPECT_EQ(refusal->nHeight, 20000u);

        for (size_t nKeep : {size_t{12}, size_t{40}, file.size() / 2, file.size() - 10})
        {
            SCOPED_TRACE(nKeep);
            const Bytes cut(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(nKeep));
            refusal = DecodePicture(cut.data(), cut.size(), picture);
            ASSERT_TRUE(refusal);
            EXPECT_TRUE(refusal->kind == PictureRefusal::Damaged ||
                        refusal->kind == PictureRefusal::NotAPicture);
            EXPECT_TRUE(picture.vecRgb.empty());
        }
    }
}

TEST_F(HeifFiles, AStoppedDecodeEndsWithoutAPicture)
{
    ASSERT_TRUE(Run("avifenc --lossless source.png band.avif"));
    const Bytes file = ReadAll(Path("band.avif"));
    std::stop_source source;
    source.request_stop();
    CRgbPicture picture;
    const std::optional<CPictureRefusal> refusal =
        DecodePicture(file.data(), file.size(), picture, {0, source.get_token()});
    ASSERT_TRUE(refusal);
    EXPECT_EQ(refusal->kind, PictureRefusal::Stopped);
    EXPECT_TRUE(picture.vecRgb.empty());
}
} // namespace
