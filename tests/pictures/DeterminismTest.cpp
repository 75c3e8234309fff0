// No byte of a block comes from anywhere but the file: lumivo-cli encodes every
// file of the malformed corpus and a set of cut and odd BMP layouts twice, with
// glibc filling fresh memory differently each time (MALLOC_PERTURB_), and must
// write the same block, or refuse the same way, both times.
#include "BmpBuilder.h"
#include "MalformedCorpus.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

namespace
{
using Bytes = std::vector<std::uint8_t>;

Bytes ReadAll(const std::string& strPath)
{
    std::ifstream in(strPath, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

struct Outcome
{
    int nExit = -1;
    Bytes block;
    Bytes err;
};

Outcome Encode(const std::string& strDir, const std::string& strFile, int nPerturb)
{
    const std::string strOut = strDir + "/out.bin", strErr = strDir + "/err.txt";
    std::remove(strOut.c_str());
    const std::string strCommand = "MALLOC_PERTURB_=" + std::to_string(nPerturb) + " '" +
                                   LUMIVO_CLI + "' encode '" + strFile + "' -o '" + strOut +
                                   "' --panel 128x128 >/dev/null 2>'" + strErr + "'";
    Outcome outcome;
    outcome.nExit = std::system(strCommand.c_str());
    outcome.block = ReadAll(strOut);
    outcome.err = ReadAll(strErr);
    return outcome;
}

// Layouts that leave a reader room to skip pixels: cut files and runs that stop early.
std::vector<std::string> WriteLayouts(const CTempDir& dir)
{
    std::vector<std::string> paths;
    const auto add = [&](const char* pszName, BmpImage image, size_t nCut)
    {
        const Bytes bytes = BuildBmp(image);
        image.truncateTo = bytes.size() - nCut;
        paths.push_back(dir.Write(pszName, BuildBmp(image)));
    };
    for (int nBits : {1, 2, 4, 8})
    {
        BmpImage image;
        image.nWidth = 64;
        image.nHeight = 64;
        image.wBitCount = static_cast<std::uint16_t>(nBits);
        image.vecPalette = {0xFFFFFF, 0xFF0000};
        image.dwClrUsed = 2;
        image.vecPixels.assign(static_cast<size_t>(8 * nBits * 64), 0x5A);
        add(("cut-" + std::to_string(nBits) + "bit.bmp").c_str(), image,
            image.vecPixels.size() / 2);
    }
    for (int nBits : {4, 8})
    {
        // One run of 8 pixels in the bottom row, then a jump far up; the end is missing.
        BmpImage image;
        image.nWidth = 64;
        image.nHeight = 64;
        image.wBitCount = static_cast<std::uint16_t>(nBits);
        image.dwCompression = nBits == 8 ? 1 : 2;
        image.vecPalette = {0xFFFFFF, 0xFF0000};
        image.dwClrUsed = 2;
        image.vecPixels = {8, 1, 0, 2, 10, 30, 4, 1, 0, 0, 0, 3, 1, 1, 1, 0};
        add(("runs-" + std::to_string(nBits) + "bit.bmp").c_str(), image, 5);
    }
    BmpImage masks;
    masks.nWidth = 64;
    masks.nHeight = 64;
    masks.wBitCount = 16;
    masks.dwCompression = 3;
    masks.vecMasks = {0xF00, 0xF0, 0xF};
    masks.vecPixels = PackRows(64, 64, 16, [](int x, int) { return x * 64u; });
    add("cut-masks.bmp", masks, 4000);
    return paths;
}

TEST(Determinism, EveryHostileFileGivesOneOutcome)
{
    CTempDir dir;
    std::vector<std::string> files = WriteLayouts(dir);
    for (const MalformedCase& c : ReadMalformedCorpus())
        files.push_back(MalformedCorpusDir() + "/" + c.strName);
    ASSERT_GT(files.size(), 20u);
    for (const std::string& strFile : files)
    {
        SCOPED_TRACE(strFile);
        const Outcome first = Encode(dir.Path(), strFile, 1);
        const Outcome second = Encode(dir.Path(), strFile, 171);
        EXPECT_EQ(first.nExit, second.nExit);
        EXPECT_EQ(first.err, second.err);
        EXPECT_TRUE(first.block == second.block) << "the blocks differ";
    }
}

// The tool reads pictures without Qt, so it starts at once and needs no desktop stack.
TEST(CliProcess, LinksNoQtLibrary)
{
    const std::string strCommand = std::string("ldd '") + LUMIVO_CLI + "'";
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen(strCommand.c_str(), "r"), &::pclose);
    ASSERT_TRUE(pipe);
    std::string strOut;
    char sz[4096];
    while (size_t n = std::fread(sz, 1, sizeof sz, pipe.get()))
        strOut.append(sz, n);
    EXPECT_NE(strOut.find("libc.so"), std::string::npos) << strOut;
    EXPECT_EQ(strOut.find("libQt"), std::string::npos) << strOut;
}
} // namespace
