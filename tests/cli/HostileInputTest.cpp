// lumivo-cli against input made to hurt: a manifest of many spellings of one
// large picture, a manifest too large, pictures over the pixel limit, a FIFO in
// a picture's place, a module whose text holds terminal controls and bytes
// that are not UTF-8, and a runtime folder that cannot be used.
#include "CliManifest.h"
#include "CliPicture.h"
#include "CliRunner.h"

#include "BmpBuilder.h"
#include "SimModule.h"
#include "UserDirsEnvironment.h"
#include "platform/trace.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace
{
using ::testing::HasSubstr;
using Bytes = std::vector<std::uint8_t>;
using Args = std::vector<std::string>;

// Registered during static initialisation; gtest takes ownership of the environment and sets it up
// before any test runs.
const auto* g_userDirs = ::testing::AddGlobalTestEnvironment(new CUserDirsEnvironment);

// Counts the pictures decoded while it lives, by path.
class CDecodeCount
{
public:
    // Installs the counting hook, keeping whatever hook was set before. The destructor puts it
    // back, so counters may nest. Copying is deleted because the hook captures this.
    CDecodeCount()
    {
        m_previous =
            SetPictureDecodeHook([this](const std::string& str) { m_vecPaths.push_back(str); });
    }
    ~CDecodeCount() { SetPictureDecodeHook(m_previous); }
    CDecodeCount(const CDecodeCount&) = delete;
    CDecodeCount& operator=(const CDecodeCount&) = delete;
    // Counts every decode reported, not distinct paths.
    size_t Count() const { return m_vecPaths.size(); }

private:
    PictureDecodeHook m_previous;
    std::vector<std::string> m_vecPaths;
};

// Writes a 16x16, 24-bit checkerboard, white where x + row is odd, and returns the file's path.
std::string WriteSmallBmp(const CTempDir& dir, const std::string& strName)
{
    return dir.Write(strName, BuildBmp(MakePicture(16, 16, 24,
                                                   [](int x, int row)
                                                   { return (x + row) % 2 ? 0xFFFFFFu : 0u; })));
}

TEST(HostileManifest, EverySpellingOfOneFileIsDecodedOnce)
{
    CTempDir dir;
    WriteSmallBmp(dir, "a.bmp");
    std::filesystem::create_directory(dir.Path() + "/sub");
    std::filesystem::create_symlink(dir.Path() + "/a.bmp", dir.Path() + "/link.bmp");
    std::filesystem::create_hard_link(dir.Path() + "/a.bmp", dir.Path() + "/hard.bmp");
    // Seven lines, slots 0 to 6, each a different spelling of a.bmp. The hard link shares no path
    // text with a.bmp, so a single decode shows that sameness is judged by the file, not by its
    // name.
    const std::string strManifest = "0 a.bmp\n1 ./a.bmp\n2 .//a.bmp\n3 sub/../a.bmp\n4 " +
                                    dir.Path() + "/a.bmp\n5 link.bmp\n6 hard.bmp\n";
    const std::string strPath = dir.Write("m.txt", Bytes(strManifest.begin(), strManifest.end()));
    CDecodeCount decodes;
    // The port does not exist, yet the --dry-run still succeeds.
    const CliResult result = RunCliInProcess(
        {"--port", "/nonexistent/tty0", "--panel", "128x128", "program", "--dry-run", strPath});
    EXPECT_EQ(result.nExit, CLI_OK) << result.strErr;
    EXPECT_EQ(decodes.Count(), 1u);
    EXPECT_THAT(result.strOut, HasSubstr("line 7: hard.bmp -> slot 006"));
}

TEST(HostileManifest, AFaultInTheTextDecodesNothing)
{
    CTempDir dir;
    WriteSmallBmp(dir, "a.bmp");
    WriteSmallBmp(dir, "b.bmp");
    // The last text is "1 a.bmp\n" (8 bytes) plus CLI_MANIFEST_MAX '#' plus "\n", totalling
    // 1048585. So CLI_MANIFEST_MAX is 1048576 and the file is 9 bytes over.
    const struct
    {
        std::string strText;
        std::string strError;
    } cases[] = {
        {"1 a.bmp\n2 b.bmp\n2 a.bmp\n", "m.txt:3: slot 2 given twice"},
        {"1 a.bmp\n2 b.bmp\n3 \"c.bmp\n", "m.txt:3: the quoted file name has no closing quote"},
        {"1 a.bmp\n1000 b.bmp\n", "m.txt:2: image number 1000 refused"},
        // Over 1 MiB: refused before a line is read.
        {"1 a.bmp\n" + std::string(CLI_MANIFEST_MAX, '#') + "\n",
         "is too large (1048585 bytes; at most 1 MiB is read)"},
    };
    // The same m.txt is overwritten for each case, with a fresh counter each time.
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.strError);
        const std::string strPath = dir.Write("m.txt", Bytes(c.strText.begin(), c.strText.end()));
        CDecodeCount decodes;
        const CliResult result =
            RunCliInProcess({"--port", "/nonexistent/tty0", "program", "--dry-run", strPath});
        EXPECT_NE(result.nExit, CLI_OK);
        EXPECT_THAT(result.strErr, HasSubstr(c.strError));
        // No decode happens even when the earlier lines are valid, so the whole manifest is
        // checked before any picture is read.
        EXPECT_EQ(decodes.Count(), 0u);
    }
}

TEST(HostileFolder, NamesOfOneFileAreDecodedOnceAndPrintedSafely)
{
    CTempDir dir;
    WriteSmallBmp(dir, "a.bmp");
    // b.bmp is a symlink to a.bmp.
    std::filesystem::create_symlink(dir.Path() + "/a.bmp", dir.Path() + "/b.bmp");
    // A name that would clear the screen if printed as it is.
    WriteSmallBmp(dir, "c\x1b[2J.bmp");
    CDecodeCount decodes;
    const CliResult result = RunCliInProcess({"--panel", "128x128", "download", "--folder",
                                              dir.Path(), "--first-slot", "1", "--dry-run"});
    EXPECT_EQ(result.nExit, CLI_OK) << result.strErr;
    // Two decodes: one for a.bmp and b.bmp together, one for the ESC name.
    EXPECT_EQ(decodes.Count(), 2u);
    // The ESC shows as '.'. Slot 003, counting a, b, c from slot 1, means b.bmp keeps a slot of
    // its own though not decoded again.
    EXPECT_THAT(result.strOut, HasSubstr("c.[2J.bmp -> slot 003"));
    EXPECT_EQ(result.strOut.find('\x1b'), std::string::npos);
}

// A PNG of the given size whose pixel data is a stub: its header alone tells the size.
Bytes PngHeaderOnly(std::uint32_t nWidth, std::uint32_t nHeight)
{
    // The CRC-32 that PNG chunks carry, in reflected form: it starts from all ones, runs over the
    // bytes from nFrom and is inverted at the end.
    const auto crc = [](const Bytes& bytes, size_t nFrom)
    {
        std::uint32_t c = 0xFFFFFFFFu;
        for (size_t i = nFrom; i < bytes.size(); ++i)
        {
            c ^= bytes[i];
            for (int k = 0; k < 8; ++k)
                c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1u)));
        }
        return ~c;
    };
    // Appends n big-endian, as PNG stores lengths and sizes.
    const auto put32 = [](Bytes& out, std::uint32_t n)
    {
        for (int shift = 24; shift >= 0; shift -= 8)
            out.push_back(static_cast<std::uint8_t>(n >> shift));
    };
    Bytes png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    // IHDR length 13: width 4 + height 4 + five one-byte fields.
    put32(png, 13);
    // Marks where the chunk type starts, because the CRC covers type and data but not the length.
    const size_t nType = png.size();
    png.insert(png.end(), {'I', 'H', 'D', 'R'});
    put32(png, nWidth);
    put32(png, nHeight);
    // The three zeros are compression, filter and interlace.
    png.insert(png.end(), {8, 2, 0, 0, 0}); // 8-bit RGB
    const Bytes chunk(png.begin() + static_cast<std::ptrdiff_t>(nType), png.end());
    put32(png, crc(chunk, 0));
    // IDAT carries only two data bytes.
    put32(png, 2);
    const Bytes idat = {'I', 'D', 'A', 'T', 0x78, 0x9C};
    png.insert(png.end(), idat.begin(), idat.end());
    put32(png, crc(idat, 0));
    // IEND has no data, only its type and CRC.
    put32(png, 0);
    png.insert(png.end(), {'I', 'E', 'N', 'D'});
    put32(png, crc(Bytes{'I', 'E', 'N', 'D'}, 0));
    return png;
}

TEST(HostilePicture, MoreThanTheLimitOfPixelsIsRefusedFromTheHeader)
{
    CTempDir dir;
    BmpImage wide;
    wide.nWidth = 10000;
    wide.nHeight = -5000; // top row first: the size is its magnitude
    wide.truncateTo = 54; // the header alone
    // 10000 x 5000 = 50,000,000 and 8001 x 6000 = 48,006,000 pixels, both refused. Neither file
    // holds pixel data, so the refusal comes from the header. The PNG case exists only in builds
    // with PNG support.
    const struct
    {
        std::string strName;
        Bytes bytes;
        std::string strError;
    } cases[] = {
        {"wide.bmp", BuildBmp(wide), "wide.bmp is too large: 10000 x 5000 pixels (at most 48"},
#ifdef LUMIVO_HAVE_PNG
        {"wide.png", PngHeaderOnly(8001, 6000), "wide.png is too large: 8001 x 6000 pixels"},
#endif
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.strName);
        const std::string strPath = dir.Write(c.strName, c.bytes);
        const CliResult result = RunCliInProcess({"encode", strPath, "-o", dir.Path() + "/out"});
        EXPECT_EQ(result.nExit, CLI_PICTURE_REFUSED);
        EXPECT_THAT(result.strErr, HasSubstr(c.strError));
    }
}

// A FIFO, in a picture's place or a manifest's, is refused at once, never waited on.
TEST(HostilePicture, AFifoIsRefusedWithoutWaiting)
{
    CTempDir dir;
    const std::string strFifo = dir.Path() + "/p.bmp";
    // A FIFO with no writer; a plain open for reading would block, so the test finishing at all
    // shows it is refused first.
    ASSERT_EQ(::mkfifo(strFifo.c_str(), 0600), 0);
    CliResult result = RunCliInProcess({"encode", strFifo, "-o", dir.Path() + "/out"});
    EXPECT_EQ(result.nExit, CLI_PICTURE_REFUSED);
    EXPECT_THAT(result.strErr, HasSubstr(strFifo + " is not a regular file"));

    CliPictureFile file;
    // On refusal, OpenPictureFile returns a reason and must leave the file closed.
    const std::optional<std::string> why = OpenPictureFile(strFifo, file);
    ASSERT_TRUE(why.has_value());
    EXPECT_FALSE(file.file.IsOpen()) << "nothing is left open";

    // The same FIFO given as a manifest gets manifest wording and the same exit code.
    result = RunCliInProcess({"--port", "/nonexistent/tty0", "program", strFifo});
    EXPECT_EQ(result.nExit, CLI_PICTURE_REFUSED);
    EXPECT_THAT(result.strErr,
                HasSubstr("cannot read manifest " + strFifo + ": is not a regular file"));
}

// A module whose text holds ESC, NUL, DEL and a byte that is not UTF-8.
TEST(HostileModule, ItsTextNeverReachesTheTerminalRawAndTheRecordParses)
{
    CTempDir dir;
    WriteSmallBmp(dir, "a.bmp");
    const std::string strManifest = "1 a.bmp\n";
    const std::string strPath = dir.Write("m.txt", Bytes(strManifest.begin(), strManifest.end()));
    // In the cases, 0xFF is not UTF-8 and prints as '.', DEL prints as '.', é keeps its two bytes,
    // and the NUL cuts the reply to "V1", so only the model line is checked there.
    const struct
    {
        std::string strFirmware;
        std::string strShown;    // as printed
        std::string strRecorded; // as the record writes it
    } cases[] = {
        {std::string("\x1b[2J\xff", 5), "firmware: .[2J.", "\"\\u001b[2J\\u00ff\""},
        {std::string("V\x7f\xc3\xa9X", 5), "firmware: V.\xc3\xa9X", "\"V\\u007f\xc3\xa9X\""},
        // The reply's text ends at a NUL, as the module's replies are read.
        {std::string("V1\0\x1b"
                     "9",
                     5),
         "model: KD-7705", ""},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.strShown);
        CSimModule sim;
        SimConfig config;
        config.strFirmware = c.strFirmware;
        config.fnLog = [](const std::string&) {};
        config.timing.nFrameLimitMs = 30000;
        config.timing.nBlockSilenceMs = 30000;
        // The module log is silenced and both timing limits are set to 30000 ms.
        ASSERT_TRUE(sim.Start(config));

        CliResult result = RunCliInProcess({"--port", sim.SlavePath(), "info"});
        EXPECT_EQ(result.nExit, CLI_OK) << result.strErr;
        EXPECT_THAT(result.strOut, HasSubstr(c.strShown));
        EXPECT_EQ(result.strOut.find('\x1b'), std::string::npos);

        const std::string strRecord = dir.Path() + "/record.jsonl";
        // Removed first so the file holds only this run's record.
        std::filesystem::remove(strRecord);
        result =
            RunCliInProcess({"--port", sim.SlavePath(), "program", "--record", strRecord, strPath});
        EXPECT_EQ(result.nExit, CLI_OK) << result.strErr;
        EXPECT_EQ(result.strOut.find('\x1b'), std::string::npos);
        EXPECT_EQ(result.strErr.find('\x1b'), std::string::npos);
        const Bytes record = ReadFileBytes(strRecord);
        const std::string strLine(record.begin(), record.end());
        ASSERT_FALSE(strLine.empty());
        // Valid UTF-8 throughout, no raw control but the line's end.
        for (size_t i = 0; i < strLine.size();)
        {
            const size_t n = Utf8CharLength(strLine, i);
            ASSERT_NE(n, 0u) << "byte " << i << " is not UTF-8";
            if (n == 1)
            {
                EXPECT_TRUE(static_cast<unsigned char>(strLine[i]) >= 0x20 || strLine[i] == '\n')
                    << "byte " << i;
            }
            i += n;
        }
        if (!c.strRecorded.empty())
        {
            EXPECT_THAT(strLine, HasSubstr("\"firmware\": " + c.strRecorded));
        }
    }
}

// stop-wait says when the runtime folder, where the stop event lives, cannot be used.
TEST(HostileRuntime, StopWaitSaysTheRuntimeFolderCannotBeUsed)
{
    CTempDir dir;
    // Something not a folder where the runtime folder would be.
    dir.Write("lumivo", {'x'});
    // Saved so the environment can be put back exactly, including when it was unset.
    const char* pszSaved = std::getenv("XDG_RUNTIME_DIR");
    const std::optional<std::string> saved =
        pszSaved ? std::optional<std::string>(pszSaved) : std::nullopt;
    ::setenv("XDG_RUNTIME_DIR", dir.Path().c_str(), 1);
    const CliResult result = RunCliInProcess({"stop-wait"});
    // Restored before any expectation, so a failed check cannot leave XDG_RUNTIME_DIR pointing at
    // the temp folder.
    if (saved)
        ::setenv("XDG_RUNTIME_DIR", saved->c_str(), 1);
    else
        ::unsetenv("XDG_RUNTIME_DIR");
    EXPECT_EQ(result.nExit, CLI_WRITE_FAILED);
    EXPECT_THAT(result.strErr, HasSubstr("the runtime folder cannot be used"));
    // The failure message replaces the ordinary "nothing pending" line.
    EXPECT_EQ(result.strOut.find("no reply wait is pending"), std::string::npos);
    // With the environment restored, stop-wait reports that no wait is pending.
    EXPECT_EQ(RunCliInProcess({"stop-wait"}).strOut, "no reply wait is pending\n");
}
} // namespace
