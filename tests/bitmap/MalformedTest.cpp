// The malformed-picture corpus (tests/data/malformed, drawn by make_corpus.py):
// every file gets the outcome its table gives, and a refused file leaves the
// bitmap without pixels and says why.
#include "bitmap/PixelBitmap.h"

#include "MalformedCorpus.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace
{

std::string LoadOutcome(const std::string& strPath)
{
    CPixelBitmap bitmap;
    const bool bLoaded = bitmap.LoadFromFile(strPath.c_str());
    if (bLoaded && bitmap.HasBits() && bitmap.Bits() != nullptr)
        return "loads " + std::to_string(bitmap.Width()) + "x" + std::to_string(bitmap.Height());
    if (bitmap.LastLoadFailure() != nullptr)
        return std::string("refused: ") + bitmap.LastLoadFailure();
    return "not opened";
}

} // namespace

TEST(MalformedPictures, EachFileGetsTheOutcomeOfItsTable)
{
    const std::vector<MalformedCase> cases = ReadMalformedCorpus();
    ASSERT_GE(cases.size(), 30u);
    for (const MalformedCase& c : cases)
    {
        SCOPED_TRACE(c.strName);
        EXPECT_EQ(LoadOutcome(MalformedCorpusDir() + "/" + c.strName), c.strReader);
    }
}

TEST(MalformedPictures, AFolderOrAnUnreadableFileIsNotOpened)
{
    const std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("lumivo-malformed-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir / "x.bmp");
    const std::filesystem::path locked = dir / "locked.bmp";
    std::filesystem::copy_file(std::filesystem::path(MalformedCorpusDir()) / "good-24bit.bmp",
                               locked);
    chmod(locked.c_str(), 0);

    EXPECT_EQ(LoadOutcome((dir / "x.bmp").string()), "not opened");
    // Root reads a file whatever its mode: the case only exists for other users.
    if (geteuid() != 0)
    {
        EXPECT_EQ(LoadOutcome(locked.string()), "not opened");
    }
    std::filesystem::remove_all(dir);
}
