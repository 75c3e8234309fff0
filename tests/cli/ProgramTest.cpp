// lumivo-cli program: a manifest into several simulated modules at once, the
// end table, the record, and the manifest's checks before anything is sent.
#include "CliManifest.h"
#include "CliProgram.h"
#include "CliRunner.h"
#include "Progress.h"
#include "download/Sha256.h"

#include "BmpBuilder.h"
#include "CliSims.h"
#include "SimModule.h"
#include "UserDirsEnvironment.h"
#include "bitmap/PixelBitmap.h"
#include "download/DeviceImage.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <vector>

namespace
{
using namespace std::chrono_literals;
using ::testing::HasSubstr;
using Bytes = std::vector<std::uint8_t>;
using Args = std::vector<std::string>;

// AddGlobalTestEnvironment takes ownership of the environment and runs its SetUp before any test
// in this binary; the pointer is kept only so that the call happens during static initialisation.
const auto* g_userDirs = ::testing::AddGlobalTestEnvironment(new CUserDirsEnvironment);

// RGB565, high byte first, written out here rather than computed by the encoder.
const Bytes s_white = {0xFF, 0xFF};
// Red fills the top five bits (0xF800), green the middle six (0x07E0) and blue the low five
// (0x001F), so white sets all sixteen and black none; each pixel goes out as two bytes, high
// first.
const Bytes s_red = {0xF8, 0x00};
const Bytes s_green = {0x07, 0xE0};
const Bytes s_blue = {0x00, 0x1F};
const Bytes s_black = {0x00, 0x00};

// A 48x32 picture of four quarters, white and red on top, green and blue
// below (bInverse swaps top and bottom). 48x32 stretches by exact steps to
// 96x64 (2) and to 128x128 (8/3 and 4), so each quarter fills a quarter of
// either panel.
std::string WriteQuarters(const CTempDir& dir, const std::string& strName, bool bInverse)
{
    // The picture is a 24-bit BMP, so each colour is written exactly and only the stretch and the
    // RGB565 conversion shape the block.
    return dir.Write(strName, BuildBmp(MakePicture(48, 32, 24,
                                                   [=](int x, int row)
                                                   {
                                                       // Stored row 0 is the bottom one.
                                                       const bool bTop = (row >= 16) != bInverse;
                                                       // For example, stored row 20 with bInverse false
                                                       // gives 20 >= 16, so it is a top row and is white
                                                       // left of x 24 and red right of it; with bInverse
                                                       // true the same row turns green and blue.
                                                       if (bTop)
                                                           return x < 24 ? 0xFFFFFFu : 0xFF0000u;
                                                       return x < 24 ? 0x00FF00u : 0x0000FFu;
                                                   })));
}

// Builds the block a module should hold for the quarters picture, in display order: row 0 is the
// top, rows run left to right, two bytes a pixel, so 96x64 gives 12288 bytes and 128x128 gives
// 32768.
Bytes QuarterBlock(int nWidth, int nHeight, bool bInverse)
{
    Bytes block;
    for (int y = 0; y < nHeight; ++y)
        for (int x = 0; x < nWidth; ++x)
        {
            // Here y counts from the top, unlike the stored rows of WriteQuarters, so y < nHeight
            // / 2 is the top half; on 96x64 that is rows 0 to 31.
            const bool bTop = (y < nHeight / 2) != bInverse;
            const bool bLeft = x < nWidth / 2;
            const Bytes& pixel = bTop ? (bLeft ? s_white : s_red) : (bLeft ? s_green : s_blue);
            block.insert(block.end(), pixel.begin(), pixel.end());
        }
    return block;
}

// Splits on '\n' only; text after the last newline is dropped and an empty string gives no lines,
// so every record or table line counted below must end in a newline.
std::vector<std::string> Lines(const std::string& str)
{
    std::vector<std::string> lines;
    size_t nStart = 0;
    for (size_t n; (n = str.find('\n', nStart)) != std::string::npos; nStart = n + 1)
        lines.push_back(str.substr(nStart, n - nStart));
    return lines;
}

// ---- the manifest ----

TEST(ProgramManifest, LinesCommentsQuotesAndProblems)
{
    // Fifteen physical lines, each counted for problem and entry line numbers, including the first
    // (a byte order mark then a comment), the blank and whitespace-only lines, and the last one,
    // which has no newline and is still read.
    const std::string strText = "\xEF\xBB\xBF# pictures for the front panel\r\n"
                                "1 logo.png\r\n"
                                "\n"
                                "   \t\n"
                                "002 \"with space/a b.bmp\"   # trailing comment\n"
                                "3\t/abs/pic#1.bmp\n"
                                "4 \"say \\\"hi\\\".png\"\n"
                                "x7 a.bmp\n"
                                "5\n"
                                "6 \"open.bmp\n"
                                "7 a.bmp b.bmp\n"
                                "2 again.bmp\n"
                                "8 \"\"\n"
                                "9 \"q.bmp\"x\n"
                                "10 last.bmp";
    std::vector<ManifestEntry> entries;
    std::vector<ManifestProblem> problems;
    // The directory given here is joined to relative file names, while an absolute name such as
    // /abs/pic#1.bmp is kept whole, its # included.
    ParseManifest(strText, "/lines/front", entries, problems);

    ASSERT_EQ(entries.size(), 5u);
    const struct
    {
        int nLine;
        const char* pszSlot;
        const char* pszFile;
    } expected[] = {
        {2, "1", "/lines/front/logo.png"},   {5, "002", "/lines/front/with space/a b.bmp"},
        {6, "3", "/abs/pic#1.bmp"},          {7, "4", "/lines/front/say \"hi\".png"},
        {15, "10", "/lines/front/last.bmp"},
    };
    // The slot keeps its text as written ("002" stays "002"), and a quoted name has its escaped
    // quotes turned into plain ones.
    for (size_t i = 0; i < entries.size(); ++i)
    {
        SCOPED_TRACE(i);
        EXPECT_EQ(entries[i].nLine, expected[i].nLine);
        EXPECT_EQ(entries[i].strSlot, expected[i].pszSlot);
        EXPECT_EQ(entries[i].strFile, expected[i].pszFile);
    }

    // bSlot is true only for problems in the slot number itself: not a number, or a duplicate.
    const struct
    {
        int nLine;
        const char* pszWhy;
        bool bSlot;
    } wrong[] = {
        {8, "slot \"x7\" is not a number", true},
        {9, "no file after slot 5", false},
        {10, "no closing quote", false},
        {11, "more than SLOT FILE on the line", false},
        {12, "slot 2 given twice (first on line 5)", true},
        {13, "empty file name", false},
        {14, "text right after the closing quote", false},
    };
    ASSERT_EQ(problems.size(), std::size(wrong));
    for (size_t i = 0; i < problems.size(); ++i)
    {
        SCOPED_TRACE(i);
        EXPECT_EQ(problems[i].nLine, wrong[i].nLine);
        EXPECT_THAT(problems[i].strWhy, HasSubstr(wrong[i].pszWhy));
        EXPECT_EQ(problems[i].bSlot, wrong[i].bSlot);
    }
}

// Words after the file set that line's options over the command line's.
TEST(ProgramManifest, OptionWordsAfterTheFile)
{
    const std::string strText = "1 a.png\n"
                                "2 a.png fit\n"
                                "3 \"b c.png\" fill rotate=90 background=ff8000 dither # note\n"
                                "4 a.png stretch rotate=0\n"
                                "5 a.png rotate=45\n"
                                "6 a.png background=red\n"
                                "7 a.png Fit\n";
    const CPanelOptions defaults{PanelFit::Stretch, 180, 0x101010, false};
    std::vector<ManifestEntry> entries;
    std::vector<ManifestProblem> problems;
    ParseManifest(strText, "/m", entries, problems, defaults);
    const CPanelOptions expected[] = {
        defaults,
        {PanelFit::Fit, 180, 0x101010, false},
        {PanelFit::Fill, 90, 0xFF8000, true},
        {PanelFit::Stretch, 0, 0x101010, false},
    };
    ASSERT_EQ(entries.size(), std::size(expected));
    for (size_t i = 0; i < entries.size(); ++i)
    {
        SCOPED_TRACE(i);
        EXPECT_EQ(entries[i].options, expected[i]);
    }
    EXPECT_EQ(entries[2].strFile, "/m/b c.png");
    ASSERT_EQ(problems.size(), 3u);
    for (size_t i = 0; i < problems.size(); ++i)
    {
        SCOPED_TRACE(i);
        // Each refused word gives one problem on its own line (5, 6 and 7), all with the message
        // that lists the fit words.
        EXPECT_EQ(problems[i].nLine, static_cast<int>(5 + i));
        EXPECT_THAT(problems[i].strWhy, HasSubstr("is not fit, fill, stretch"));
    }
}

// Every problem is said with its line, nothing is sent (the port does not
// exist: opening it would exit with 2), and the exit code is the first problem's.
TEST(ProgramManifest, AManifestWithAProblemSendsNothing)
{
    CTempDir dir;
    WriteQuarters(dir, "q.bmp", false);
    // A file that opens but holds two bytes of text, so the picture check, not the open, refuses
    // it.
    dir.Write("text.bmp", {'h', 'i'});
    const struct
    {
        std::string strManifest;
        Args extra;
        int nExit;
        std::vector<std::string> errors;
    } cases[] = {
        {"1 q.bmp\n2 missing.bmp\n", {}, CLI_PICTURE_REFUSED, {"m.txt:2: cannot open "}},
        {"1 text.bmp\n", {}, CLI_PICTURE_REFUSED, {"m.txt:1: ", "text.bmp is not a picture"}},
        {"1 q.bmp\n# two\n01 q.bmp\n", {}, CLI_NUMBER_REFUSED, {"m.txt:3: slot 01 given twice"}},
        {"seven q.bmp\n", {}, CLI_NUMBER_REFUSED, {"m.txt:1: slot \"seven\" is not a number"}},
        {"1000 q.bmp\n", {}, CLI_NUMBER_REFUSED, {"m.txt:1: image number 1000 refused"}},
        {"15 q.bmp\n16 q.bmp\n918 q.bmp\n",
         {"--panel", "128x128"},
         CLI_NUMBER_REFUSED,
         {"m.txt:2: image number 16 refused: ImageID Supports for 128x128 OLED type should less "
          "than 15"}},
        // Both problems are said, in line order; the first decides the code.
        {"1 q.bmp\n2 \"open\n1 q.bmp\n",
         {},
         CLI_PICTURE_REFUSED,
         {"m.txt:2: the quoted file name has no closing quote", "m.txt:3: slot 1 given twice"}},
        {"# nothing\n\n", {}, CLI_PICTURE_REFUSED, {"lists no slots"}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.strManifest);
        const std::string strManifest =
            dir.Write("m.txt", Bytes(c.strManifest.begin(), c.strManifest.end()));
        // Both ports are missing: had the run got as far as opening one, "not found" would appear
        // in the error output, which the last check of each case rules out.
        Args args = {"--port", "/nonexistent/tty0", "--port", "/nonexistent/tty1"};
        args.insert(args.end(), c.extra.begin(), c.extra.end());
        args.insert(args.end(), {"program", strManifest});
        const CliResult result = RunCliInProcess(args);
        EXPECT_EQ(result.nExit, c.nExit) << result.strErr;
        for (const std::string& str : c.errors)
            EXPECT_THAT(result.strErr, HasSubstr(str));
        // Nothing reached the ports, whatever problem the manifest had.
        EXPECT_EQ(result.strErr.find("not found"), std::string::npos);
    }
    // A manifest file that does not exist gives the picture exit code.
    EXPECT_EQ(RunCliInProcess({"program", dir.Path() + "/none.txt"}).nExit, CLI_PICTURE_REFUSED);
}

// Each case is refused as a usage error before any port is opened: several ports outside program,
// a malformed :id suffix or empty port name, --record outside program, a repeated port, or program
// without its manifest.
TEST(ProgramArgs, PortsRepeatedAsAListAndWithTheirOwnIds)
{
    const struct
    {
        Args args;
        int nExit;
        const char* pszErr;
    } cases[] = {
        {{"--port", "COM3,COM4", "info"}, CLI_USAGE, "only program takes several ports"},
        {{"--port", "COM3", "--port", "COM4", "on"}, CLI_USAGE, "only program takes several"},
        {{"--port", "COM3:id=x", "on"}, CLI_USAGE, "--port takes"},
        {{"--port", "COM3,", "program", "m.txt"}, CLI_USAGE, "--port takes"},
        {{"--port", ":id=3", "on"}, CLI_USAGE, "--port takes"},
        {{"--record", "r.jsonl", "on"}, CLI_USAGE, "--record belongs to program"},
        {{"--port", "/dev/null,/dev/null", "program", "m.txt"}, CLI_USAGE, "given twice"},
        {{"program"}, CLI_USAGE, "program takes one manifest file"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(::testing::PrintToString(c.args));
        const CliResult result = RunCliInProcess(c.args);
        EXPECT_EQ(result.nExit, c.nExit);
        EXPECT_THAT(result.strErr, HasSubstr(c.pszErr));
    }
}

// ---- several modules ----

class ProgramSimTest : public ::testing::Test
{
protected:
    // Every module defaults to id 1 and no faults unless the test asks otherwise.
    CSimModule& Add(const std::string& strModel, BYTE byId = 1, SimFaults faults = {})
    {
        return m_sims.Add(strModel, byId, faults);
    }
    CCliSims m_sims;
    CTempDir m_dir;
};

TEST_F(ProgramSimTest, FourModulesOfTwoPanelTypesGetEverySlotInOneRun)
{
    // By the table below, KD-7702 and PW4010R are 96x64 panels and KD-7705 and PW4030R are
    // 128x128, so one run encodes each picture for two sizes.
    CSimModule& small1 = Add("KD-7702");
    CSimModule& large1 = Add("KD-7705", 4);
    CSimModule& small2 = Add("PW4010R", 9);
    CSimModule& large2 = Add("PW4030R");
    WriteQuarters(m_dir, "up.bmp", false);
    ::mkdir((m_dir.Path() + "/sub dir").c_str(), 0700);
    WriteQuarters(m_dir, "sub dir/down.bmp", true);
    // The manifest's second line names a file in a folder with a space, so it is quoted.
    const std::string strManifest = m_dir.Write("line.txt", Bytes{});
    WriteFileBytes(strManifest,
                   []
                   {
                       const std::string str =
                           "# two pictures\n3 up.bmp\n12 \"sub dir/down.bmp\"\n";
                       return Bytes(str.begin(), str.end());
                   }());
    const std::string strRecord = m_dir.Path() + "/record.jsonl";

    // Repeated, as a comma list, with their own ids and the --id default.
    const CliResult result = RunCliInProcess(
        {"--id", "9", "--port", small1.SlavePath() + ":id=1," + large1.SlavePath() + ":id=4",
         "--port", small2.SlavePath(), "--port", large2.SlavePath() + ":id=1", "program",
         strManifest, "--record", strRecord});
    ASSERT_EQ(result.nExit, CLI_OK) << result.strErr << result.strOut;
    EXPECT_EQ(result.strErr, "");

    const struct
    {
        CSimModule* pSim;
        int nWidth;
        int nHeight;
        std::string strModel;
        int nId;
    } modules[] = {
        {&small1, 96, 64, "KD-7702", 1},
        {&large1, 128, 128, "KD-7705", 4},
        {&small2, 96, 64, "PW4010R", 9},
        {&large2, 128, 128, "PW4030R", 1},
    };
    const std::vector<std::string> table = Lines(result.strOut);
    for (const auto& m : modules)
    {
        SCOPED_TRACE(m.strModel);
        // The run has returned, but the simulator may still be catching up; wait until both slots
        // are in place before reading them.
        ASSERT_TRUE(m.pSim->WaitFor([](const SimState& s) { return s.mapSlots.size() == 2; }, 30s));
        EXPECT_EQ(m.pSim->Slot(3), QuarterBlock(m.nWidth, m.nHeight, false));
        EXPECT_EQ(m.pSim->Slot(12), QuarterBlock(m.nWidth, m.nHeight, true));
        // The table's row: port, id, model, firmware, panel, stored, no failure.
        const std::string strPanel = std::to_string(m.nWidth) + "x" + std::to_string(m.nHeight);
        const auto row = std::find_if(table.begin(), table.end(),
                                      [&](const std::string& str)
                                      { return str.rfind(m.pSim->SlavePath() + " ", 0) == 0; });
        ASSERT_NE(row, table.end()) << result.strOut;
        // The row ends in 2/2 and a dash: both slots stored and no failure named.
        EXPECT_THAT(*row,
                    ::testing::MatchesRegex(".* " + std::to_string(m.nId) + " +" + m.strModel +
                                            " +V1.00 +" + strPanel + " +2/2 +-"));
    }
    EXPECT_THAT(result.strOut, HasSubstr("4 of 4 modules got every slot"));

    // One line per stored slot, with the digest of the block each module got.
    const Bytes record = ReadFileBytes(strRecord);
    const std::vector<std::string> lines = Lines(std::string(record.begin(), record.end()));
    // Four modules times two stored slots gives eight record lines.
    ASSERT_EQ(lines.size(), 8u);
    for (const auto& m : modules)
        for (const auto& [nSlot, strFile, bInverse] :
             {std::tuple{3, m_dir.Path() + "/up.bmp", false},
              std::tuple{12, m_dir.Path() + "/sub dir/down.bmp", true}})
        {
            SCOPED_TRACE(m.strModel + " " + std::to_string(nSlot));
            const std::string strPanel = std::to_string(m.nWidth) + "x" + std::to_string(m.nHeight);
            // Nothing on the command line sets picture options, so every line records stretch, no
            // rotation, a black background and no dither; bytes is width times height times two,
            // 12288 or 32768.
            const std::string strExpected =
                "\"port\": \"" + m.pSim->SlavePath() + "\", \"id\": " + std::to_string(m.nId) +
                ", \"model\": \"" + m.strModel + "\", \"firmware\": \"V1.00\", \"panel\": \"" +
                strPanel + "\", \"slot\": " + std::to_string(nSlot) + ", \"file\": \"" + strFile +
                "\", \"bytes\": " + std::to_string(m.nWidth * m.nHeight * 2) + ", \"sha256\": \"" +
                Sha256Hex(QuarterBlock(m.nWidth, m.nHeight, bInverse)) +
                "\", \"fit\": \"stretch\", \"rotate\": 0, \"background\": \"000000\", "
                "\"dither\": false}";
            // Each module and slot must appear on exactly one line, which begins with its
            // timestamp field.
            EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                                    [&](const std::string& str) {
                                        return str.rfind("{\"time\": \"20", 0) == 0 &&
                                               str.find(strExpected) != std::string::npos;
                                    }),
                      1);
        }
}

// The command line's options for every line, a line's words over them: each
// slot holds the library's block for its options, and the record names them.
TEST_F(ProgramSimTest, ManifestLinesCarryTheirOwnOptions)
{
    CSimModule& module = Add("KD-7705");
    const std::string strPicture = WriteQuarters(m_dir, "up.bmp", false);
    const std::string strManifest = m_dir.Write("line.txt", Bytes{});
    const std::string strText = "3 up.bmp\n4 up.bmp fit rotate=90 background=00ff00\n";
    WriteFileBytes(strManifest, Bytes(strText.begin(), strText.end()));
    const std::string strRecord = m_dir.Path() + "/record.jsonl";
    const CliResult result = RunCliInProcess({"--port", module.SlavePath(), "program", strManifest,
                                              "--fit", "fill", "--dither", "--record", strRecord});
    ASSERT_EQ(result.nExit, CLI_OK) << result.strErr << result.strOut;

    const struct
    {
        int nSlot;
        CPanelOptions options;
        const char* pszRecord;
    } slots[] = {
        {3,
         {PanelFit::Fill, 0, 0, true},
         "\"fit\": \"fill\", \"rotate\": 0, \"background\": \"000000\", \"dither\": true}"},
        {4,
         {PanelFit::Fit, 90, 0x00FF00, true},
         "\"fit\": \"fit\", \"rotate\": 90, \"background\": \"00FF00\", \"dither\": true}"},
    };
    // Both slots must be stored before the record and the slots are compared.
    ASSERT_TRUE(module.WaitFor([](const SimState& s) { return s.mapSlots.size() == 2; }, 30s));
    const Bytes record = ReadFileBytes(strRecord);
    const std::string strRecordText(record.begin(), record.end());
    for (const auto& slot : slots)
    {
        SCOPED_TRACE(slot.nSlot);
        CPixelBitmap bitmap;
        Bytes expected;
        // The expected block comes from the same library call the window uses, with that slot's
        // options, so the module must hold exactly what EncodeImage makes.
        ASSERT_EQ(EncodeImage(bitmap, strPicture.c_str(), 128, 128, expected, slot.options),
                  ImageSource::File);
        EXPECT_EQ(module.Slot(slot.nSlot), expected);
        EXPECT_THAT(strRecordText, HasSubstr("\"slot\": " + std::to_string(slot.nSlot) +
                                             ", \"file\": \"" + strPicture + "\""));
        EXPECT_THAT(strRecordText, HasSubstr(Sha256Hex(expected) + "\", " + slot.pszRecord));
    }
}

TEST_F(ProgramSimTest, AModuleThatHangsUpLeavesTheOthersCompleteAndIsNamed)
{
    CSimModule& good1 = Add("KD-7705");
    SimFaults hangup;
    // Info, then the first slot's header and store frame: the module goes
    // away at the second slot.
    hangup.nHangupAfter = 3;
    CSimModule& broken = Add("KD-7705", 1, hangup);
    CSimModule& good2 = Add("KD-7702");
    WriteQuarters(m_dir, "up.bmp", false);
    WriteQuarters(m_dir, "down.bmp", true);
    const std::string str = "1 up.bmp\n2 down.bmp\n3 up.bmp\n";
    const std::string strManifest = m_dir.Write("m.txt", Bytes(str.begin(), str.end()));
    const std::string strRecord = m_dir.Path() + "/r.jsonl";

    const CliResult result = RunCliInProcess(
        {"--port", good1.SlavePath() + "," + broken.SlavePath() + "," + good2.SlavePath(),
         "program", strManifest, "--record", strRecord});
    EXPECT_EQ(result.nExit, CLI_WRITE_FAILED) << result.strErr << result.strOut;
    EXPECT_THAT(result.strErr, HasSubstr("not every module got every slot (1 of 3 incomplete)"));
    for (CSimModule* pSim : {&good1, &good2})
    {
        ASSERT_TRUE(pSim->WaitFor([](const SimState& s) { return s.mapSlots.size() == 3; }, 30s));
        EXPECT_THAT(result.strOut, HasSubstr(pSim->SlavePath()));
    }
    EXPECT_TRUE(broken.State().bHungUp);
    // Only slot 1 reached the broken module; its row names slot 2 as the failure and slot 3 as
    // never sent.
    EXPECT_EQ(broken.State().mapSlots.size(), 1u);
    const std::vector<std::string> table = Lines(result.strOut);
    const auto row = std::find_if(table.begin(), table.end(),
                                  [&](const std::string& s)
                                  { return s.rfind(broken.SlavePath() + " ", 0) == 0; });
    ASSERT_NE(row, table.end());
    EXPECT_THAT(*row, HasSubstr(" 1/3 "));
    EXPECT_THAT(*row, HasSubstr("slot 002: "));
    EXPECT_THAT(*row, HasSubstr("not sent: slot 003"));
    EXPECT_THAT(result.strOut, HasSubstr("2 of 3 modules got every slot"));
    // Seven stored slots, seven lines.
    const Bytes record = ReadFileBytes(strRecord);
    // Three slots on each good module plus one on the broken one.
    EXPECT_EQ(Lines(std::string(record.begin(), record.end())).size(), 7u);
}

// Every port's protocol object waits on the one named stop event: a signal
// ends the waits of all of them.
TEST_F(ProgramSimTest, TheStopEventEndsTheWaitsOfEveryPort)
{
    SimFaults silent;
    // Silent modules never answer, and the ten-minute reply wait below means only the stop event
    // can end the run within the test's time.
    silent.bSilent = true;
    CSimModule& a = Add("KD-7705", 1, silent);
    CSimModule& b = Add("KD-7705", 1, silent);
    WriteQuarters(m_dir, "up.bmp", false);
    const std::string str = "1 up.bmp\n";
    const std::string strManifest = m_dir.Write("m.txt", Bytes(str.begin(), str.end()));
    CliOptions options;
    options.timing.dwReplySilenceMs = 600000;
    auto future = std::async(std::launch::async,
                             [&]
                             {
                                 return RunCliInProcess({"--panel", "128x128", "--port",
                                                         a.SlavePath() + "," + b.SlavePath(),
                                                         "program", strManifest},
                                                        options);
                             });
    // The stop event is signalled every 20 ms until the run returns, for at most 120 s, so a
    // signal sent before a port starts waiting is followed by another.
    const auto tEnd = std::chrono::steady_clock::now() + 120s;
    while (future.wait_for(20ms) != std::future_status::ready &&
           std::chrono::steady_clock::now() < tEnd)
        SignalStopEvent();
    // Fails only when 120 s of signals did not end the run.
    ASSERT_EQ(future.wait_for(0s), std::future_status::ready);
    const CliResult result = future.get();
    // Every byte went out; no reply confirmed a slot.
    EXPECT_EQ(result.nExit, CLI_WRITE_FAILED);
    EXPECT_THAT(result.strOut, HasSubstr("slot 001: no reply to the image header"));
    // Each silent module still received slot 1's bytes, though no reply confirmed it.
    for (CSimModule* pSim : {&a, &b})
        EXPECT_TRUE(pSim->WaitFor([](const SimState& s) { return s.mapSlots.count(1) > 0; }, 30s));
}

TEST_F(ProgramSimTest, ADryRunPrintsThePlanAndTheWireTimeOfEachModule)
{
    CSimModule& a = Add("KD-7702");
    CSimModule& b = Add("KD-7702", 7);
    WriteQuarters(m_dir, "up.bmp", false);
    // Each line says how it lays its picture when not as plain stretch.
    const std::string str = "1 up.bmp\n40 up.bmp fit rotate=90 background=00ff00\n";
    const std::string strManifest = m_dir.Write("m.txt", Bytes(str.begin(), str.end()));
    const CliResult result = RunCliInProcess(
        {"--panel", "96x64", "--port", a.SlavePath() + "," + b.SlavePath() + ":id=7", "program",
         strManifest, "--dry-run", "--record", m_dir.Path() + "/r"});
    EXPECT_EQ(result.nExit, CLI_OK) << result.strErr;
    EXPECT_THAT(result.strOut,
                HasSubstr("line 1: up.bmp -> slot 001 (96x64, 12302 bytes, 1.07 s)\n"
                          "line 2: up.bmp -> slot 040 (96x64, 12302 bytes, 1.07 s, fit rotate=90 "
                          "background=00FF00)\n"));
    // Two slots of 12302 bytes make 24604; the modules run in parallel, so the total time is one
    // module's, not the sum.
    EXPECT_THAT(result.strOut, HasSubstr(a.SlavePath() + " (id 1): 2 slots, 24604 bytes, about "
                                                         "2.1 s on the wire\n"));
    EXPECT_THAT(result.strOut, HasSubstr(b.SlavePath() + " (id 7): 2 slots"));
    EXPECT_THAT(result.strOut, HasSubstr("2 modules in parallel: about 2.1 s"));
    EXPECT_THAT(result.strOut, HasSubstr("nothing sent"));
    // A dry run neither sends a byte nor writes the record file.
    EXPECT_EQ(a.State().nBytesIn + b.State().nBytesIn, 0u);
    EXPECT_TRUE(ReadFileBytes(m_dir.Path() + "/r").empty());
}

// ---- the pieces ----

TEST(ProgramRecord, OneJsonObjectALine)
{
    RecordEntry entry;
    // The quarter second shows up as .250 in the time field.
    entry.dTime = 1797238861.25; // 2026-12-14 09:01:01.250 UTC
    entry.strPort = "COM3";
    entry.byDeviceID = 4;
    entry.strPanel = "96x64";
    entry.nSlot = 7;
    entry.strFile = "/p/a \"b\"\\c\t.png";
    entry.nBytes = 12288;
    entry.strSha256 = "ab";
    entry.options = {PanelFit::Fill, 270, 0x00FF80, true};
    // Model and firmware are null when the entry has none, and the background is six upper-case
    // hex digits.
    EXPECT_EQ(FormatRecordLine(entry),
              "{\"time\": \"2026-12-14T09:01:01.250Z\", \"port\": \"COM3\", \"id\": 4, "
              "\"model\": null, \"firmware\": null, \"panel\": \"96x64\", \"slot\": 7, "
              "\"file\": \"/p/a \\\"b\\\"\\\\c\\u0009.png\", \"bytes\": 12288, \"sha256\": \"ab\", "
              "\"fit\": \"fill\", \"rotate\": 270, \"background\": \"00FF80\", \"dither\": true}");
}

TEST(ProgramProgress, OneLinePerPortRedrawnInPlaceOnATerminal)
{
    // 16384 of 65536 bytes is a quarter, so 4 of the 16 marks are filled; over 2.0 s that is 8192
    // bytes a second, shown as 8.2 kB/s, and the 49152 bytes left take 6.0 s; the port name is
    // padded to six characters.
    EXPECT_EQ(
        CPortsProgress::FormatPortLine("COM3", 6, "slot 003 (2/5)", 16384, 65536, 2.0),
        "COM3    slot 003 (2/5)  [####------------]  16384/65536 bytes  8.2 kB/s  6.0 s left");
    std::ostringstream out;
    {
        // On a terminal every port keeps one line, redrawn in place by moving the cursor up over
        // both lines (ESC[2A); Step messages are not printed there.
        CPortsProgress progress(out, true, {"COM3", "COM4"});
        progress.SetTotal(0, 100);
        progress.Begin();
        progress.BeginWrite(0, 100);
        progress.EndWrite(0);
        progress.SetState(0, "done");
        progress.Step(0, "not shown on a terminal");
        progress.End();
    }
    const std::string str = out.str();
    EXPECT_THAT(str, HasSubstr("\x1b[2A"));
    EXPECT_THAT(str, HasSubstr("COM3  done"));
    EXPECT_THAT(str, HasSubstr("100/100 bytes"));
    EXPECT_EQ(str.find("not shown"), std::string::npos);

    std::ostringstream plain;
    {
        // Without a terminal nothing is redrawn: each Step prints one line of port, colon and
        // text, and Begin and End print nothing.
        CPortsProgress progress(plain, false, {"COM3"});
        progress.Begin();
        progress.Step(0, "slot 001: a.bmp stored");
        progress.End();
    }
    EXPECT_EQ(plain.str(), "COM3: slot 001: a.bmp stored\n");
}
} // namespace
