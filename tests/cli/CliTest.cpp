// lumivo-cli run in-process: against the simulated module (what it stores and
// records) and against a bare pseudo-terminal where the exact bytes matter.
#include "CliRunner.h"
#include "Preview.h"
#include "Progress.h"

#include "BmpBuilder.h"
#include "PtyPair.h"
#include "ScopedUserDirs.h"
#include "SimModule.h"
#include "UserDirsEnvironment.h"
#include "bitmap/PixelBitmap.h"
#include "download/DeviceImage.h"
#include "platform/ports.h"
#include "serial/serial.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <future>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace
{
using namespace std::chrono_literals;
using ::testing::HasSubstr;
using ::testing::Not;
using Bytes = std::vector<std::uint8_t>;
using Args = std::vector<std::string>;

const std::string s_strSample = LUMIVO_SAMPLE_BMP;

// Registered during static initialisation, so the environment is in place before any test runs;
// googletest takes ownership of the object and the pointer is kept only so the call has somewhere
// to go.
const auto* g_userDirs = ::testing::AddGlobalTestEnvironment(new CUserDirsEnvironment);

// Takes the first list by value and appends the second, so `Join({"--port", path}, args)` puts the
// global options before the command words without touching the caller's vector.
Args Join(Args a, const Args& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// The expected blocks are written out here, not computed by the encoder under
// test: RGB565 high byte first, as the module reads it.
const Bytes s_white = {0xFF, 0xFF};
// Red, green and blue each fill only their own RGB565 field: 0xF800 is the top five bits, 0x07E0
// the middle six and 0x001F the low five.
const Bytes s_red = {0xF8, 0x00};
const Bytes s_green = {0x07, 0xE0};
const Bytes s_blue = {0x00, 0x1F};

// A 24-bit picture of one colour.
std::string WritePicture(const CTempDir& dir, const std::string& strName, uint32_t dwColour,
                         int nWidth = 40, int nHeight = 30)
{
    // The colour is given as 0x00RRGGBB. AFolderGoesIntoConsecutiveSlotsInNameOrder relies on
    // this: 0x00FF0000 comes back from the module as the s_red block.
    return dir.Write(
        strName, BuildBmp(MakePicture(nWidth, nHeight, 24, [=](int, int) { return dwColour; })));
}

// The block of a one-colour picture on a width x height panel.
Bytes SolidBlock(const Bytes& pixel, int nWidth, int nHeight)
{
    Bytes block;
    // Repeats one two-byte pixel width times height times, so a 96x96 panel gives 9216 pixels and
    // an 18432-byte block, the same length the module records as "#18432".
    for (int i = 0; i < nWidth * nHeight; ++i)
        block.insert(block.end(), pixel.begin(), pixel.end());
    return block;
}

// A picture of four quarters: white and red on top, green and blue below, half
// the panel's size. Stretched to the panel (twice its size: the sampling steps
// are exact), each colour fills a quarter, so the block shows the scaling, the
// row order (top first) and each colour's bytes.
std::string WriteQuadrants(const CTempDir& dir, int nPanelWidth, int nPanelHeight)
{
    // The picture is half the panel in each direction, so each picture pixel becomes exactly two
    // panel pixels both ways. For example, a 96x96 panel gets a 48x48 picture.
    const int nWidth = nPanelWidth / 2;
    const int nHeight = nPanelHeight / 2;
    return dir.Write("quadrants.bmp", BuildBmp(MakePicture(nWidth, nHeight, 24,
                                                           [=](int x, int row)
                                                           {
                                                               // Stored row 0 is the bottom one.
                                                               const bool bLeft = x < nWidth / 2;
                                                               // The stored rows run from the bottom up, so the
                                                               // upper half of those indices is the top of the
                                                               // picture. In the 48x48 example, rows 24 to 47 hold
                                                               // white and red.
                                                               if (row >= nHeight / 2)
                                                                   return bLeft ? 0xFFFFFFu
                                                                                : 0xFF0000u;
                                                               return bLeft ? 0x00FF00u : 0x0000FFu;
                                                           })));
}

// Builds the expected panel block in panel order: row 0 is the top, and rows run left to right. It
// mirrors WriteQuadrants, but in screen coordinates instead of the stored bottom-up rows.
Bytes QuadrantBlock(int nWidth, int nHeight)
{
    Bytes block;
    for (int y = 0; y < nHeight; ++y)
        for (int x = 0; x < nWidth; ++x)
        {
            const bool bTop = y < nHeight / 2;
            const bool bLeft = x < nWidth / 2;
            const Bytes& pixel = bTop ? (bLeft ? s_white : s_red) : (bLeft ? s_green : s_blue);
            block.insert(block.end(), pixel.begin(), pixel.end());
        }
    return block;
}

Bytes Join(Bytes a, const Bytes& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// The opcodes and payloads the module saw, blocks as "#<bytes>".
std::vector<std::string> Seen(const SimState& state)
{
    // Reduces the module's record to comparable strings. A frame is its opcode followed by its
    // payload, except 'G', whose payload is a binary length and is dropped. Any record that is
    // neither a frame nor a block shows as "dropped".
    std::vector<std::string> seen;
    for (const SimRecord& record : state.vecRecords)
    {
        if (record.nKind == SimRecord::KIND_FRAME)
            seen.push_back(std::string(1, record.chOpcode) +
                           (record.chOpcode == 'G' ? "" : record.strPayload));
        else if (record.nKind == SimRecord::KIND_BLOCK)
            seen.push_back("#" + std::to_string(record.nBytes));
        else
            seen.push_back("dropped");
    }
    return seen;
}

// Each test starts its own simulated module and passes its slave path to the tool as --port. The
// module's log lines are discarded so test output stays readable.
class CliSimTest : public ::testing::Test
{
protected:
    void Start(const std::string& strModel = "KD-7705", SimFaults faults = {}, BYTE byId = 1)
    {
        SimConfig config;
        config.strModel = strModel;
        config.byId = byId;
        config.faults = faults;
        config.fnLog = [](const std::string&) {};
        ASSERT_TRUE(m_sim.Start(config));
    }
    Args Port() const { return {"--port", m_sim.SlavePath()}; }
    CSimModule m_sim;
};

// The test plays the module on a bare pseudo-terminal while the tool runs.
class CliWireTest : public ::testing::Test
{
protected:
    // Without a working pseudo-terminal pair no test in this fixture can run, so SetUp stops here
    // instead of failing later in a receive.
    void SetUp() override { ASSERT_TRUE(m_pty.IsValid()); }
    // The tool runs on its own thread so this thread can play the module at the same time. The
    // arguments and options are captured by value, so the task does not depend on the caller's
    // locals.
    std::future<CliResult> Launch(const Args& args, const CliOptions& options = {})
    {
        Args all = Join({"--port", m_pty.SlavePath()}, args);
        return std::async(std::launch::async,
                          [all, options] { return RunCliInProcess(all, options); });
    }
    // Reads a frame of n bytes and answers it with ESC id ~id <opcode> 'K'.
    Bytes Take(size_t n, BYTE byId = 1)
    {
        // The reply copies the frame's opcode from index 3 (ESC, id, complement, opcode). A frame
        // shorter than four bytes is answered with '?', so the reply still goes out.
        Bytes bytes = m_pty.Receive(n);
        const BYTE byOp = bytes.size() > 3 ? bytes[3] : '?';
        // The third byte is 0xFF minus the id. For id 2 the reply starts 1B 02 FD, matching the
        // tool's own frames.
        EXPECT_TRUE(m_pty.Send({0x1B, byId, static_cast<BYTE>(0xFF - byId), byOp, 'K'}));
        return bytes;
    }
    CPtyPair m_pty;
};

// ---- commands on the wire ----

struct FrameCase
{
    Args args;
    Bytes expected;
    const char* pszOut;
};

TEST_F(CliWireTest, EachCommandPutsTheControlPanelsFrameOnTheWire)
{
    // Each case pairs a command line with the exact frame expected on the wire. A slot is padded
    // to three digits ("7" becomes "007", and "0012" becomes "012"). Brightness is padded to two
    // digits. --id 12 gives 0x0C and 0xF3. --id 256 goes out as 0x00 with 0xFF.
    const FrameCase cases[] = {
        {{"show", "7"},
         {0x1B, 0x01, 0xFE, 'D', '0', '0', '7'},
         "show 007: sent 1B 01 FE 44 30 30 37"},
        {{"show", "0012"}, {0x1B, 0x01, 0xFE, 'D', '0', '1', '2'}, "show 012"},
        {{"show", "918"}, {0x1B, 0x01, 0xFE, 'D', '9', '1', '8'}, "show 918"},
        {{"--panel", "96x64", "show", "40"}, {0x1B, 0x01, 0xFE, 'D', '0', '4', '0'}, "show 040"},
        {{"--id", "12", "bright", "5"}, {0x1B, 0x0C, 0xF3, 'B', '0', '5'}, "brightness 05"},
        {{"bright", "15"}, {0x1B, 0x01, 0xFE, 'B', '1', '5'}, "brightness 15"},
        {{"on"}, {0x1B, 0x01, 0xFE, 'd', '1'}, "panel on"},
        {{"off"}, {0x1B, 0x01, 0xFE, 'd', '0'}, "panel off"},
        {{"--id", "256", "on"}, {0x1B, 0x00, 0xFF, 'd', '1'}, "panel on"},
    };
    for (const FrameCase& c : cases)
    {
        SCOPED_TRACE(::testing::PrintToString(c.args));
        auto future = Launch(c.args);
        // The reply uses the id the frame carries, so it matches what the tool sent, including the
        // wrapped 0x00 of --id 256.
        const BYTE byId = c.expected[1];
        EXPECT_EQ(Take(c.expected.size(), byId), c.expected);
        const CliResult result = future.get();
        EXPECT_EQ(result.nExit, CLI_OK) << result.strErr;
        EXPECT_THAT(result.strOut, HasSubstr(c.pszOut));
        EXPECT_THAT(result.strOut, HasSubstr("reply received"));
        // One frame and nothing more.
        EXPECT_TRUE(m_pty.ReceiveAvailable(50ms).empty());
    }
}

TEST_F(CliWireTest, InfoSendsTheInfoFrameAndPrintsTheModule)
{
    auto future = Launch({"info"});
    // Only the four-byte info frame goes out before the test answers. The reply is the three
    // address bytes followed by the model and the firmware, separated by a space.
    EXPECT_EQ(m_pty.Receive(4), (Bytes{0x1B, 0x01, 0xFE, 'I'}));
    const std::string strReply = "\x1B\x01\xFE"
                                 "KD-7703 V2.10";
    ASSERT_TRUE(m_pty.Send(Bytes(strReply.begin(), strReply.end())));
    const CliResult result = future.get();
    EXPECT_EQ(result.nExit, CLI_OK) << result.strErr;
    // The tool splits the reply text at the space and adds the panel size it associates with
    // KD-7703.
    EXPECT_EQ(result.strOut, "model: KD-7703\nfirmware: V2.10\npanel: 96x96\n");
}

// The sender's two writes, the pause between them, and the store frame, byte
// for byte.
TEST_F(CliWireTest, ADownloadToALargePanelIsHeaderThenBlockThenStore)
{
    CTempDir dir;
    auto future =
        Launch({"--id", "2", "--panel", "96x96", "download", WriteQuadrants(dir, 96, 96), "24"});
    // The header's length field 0x48 0x00 is 0x4800, which is 18432: the 96x96x2 bytes of the
    // block that follows.
    EXPECT_EQ(m_pty.Receive(7), (Bytes{0x1B, 0x02, 0xFD, 'G', 0x48, 0x00, 'S'}));
    // The block follows no sooner than 100 ms after the header's reply came. The
    // clock starts before the reply goes out: the tool may read it, and start
    // its pause, before this thread runs again.
    const auto tReply = std::chrono::steady_clock::now();
    ASSERT_TRUE(m_pty.Send({0x1B, 0x02, 0xFD, 'G', 'K'}));
    // ReceiveAvailable returns whatever part of the block has arrived so far. This is enough to
    // time its start, and the rest is collected next.
    Bytes block = m_pty.ReceiveAvailable(30s);
    EXPECT_GE(std::chrono::steady_clock::now() - tReply, 100ms);
    ASSERT_FALSE(block.empty());
    // Reads the remaining bytes of the 18432 and only then answers the block, as a module would
    // after it has the whole block.
    block = Join(block, Take(18432 - block.size(), 2));
    EXPECT_EQ(block, QuadrantBlock(96, 96));
    // The store frame carries the slot as three digits, so slot 24 goes out as '0' '2' '4'.
    EXPECT_EQ(Take(7, 2), (Bytes{0x1B, 0x02, 0xFD, 'S', '0', '2', '4'}));
    const CliResult result = future.get();
    EXPECT_EQ(result.nExit, CLI_OK) << result.strErr;
    EXPECT_TRUE(m_pty.ReceiveAvailable(50ms).empty());
}

// ---- downloads against the simulated module ----

struct PanelCase
{
    const char* pszModel;
    int nWidth;
    int nHeight;
    // Each length is width times height times two bytes per pixel: 96x64 gives 12288 (0x3000),
    // 96x96 gives 18432 (0x4800), and 128x128 gives 32768 (0x8000).
    BYTE byLengthHigh; // the header's length field: 0x3000, 0x4800, 0x8000
    std::vector<std::string> seen;
    const char* pszFirstWrite;
};

TEST_F(CliSimTest, ADownloadIsStoredExactlyOnEveryPanelType)
{
    // The three models cover the three panel sizes. On the 96x64 panel the header and the block go
    // out as one write: 12295 is 7 plus 12288 bytes. The larger panels use two writes, as the
    // first-write texts show.
    const PanelCase cases[] = {
        {"KD-7702",
         96,
         64,
         0x30,
         {"I", "G", "#12288", "S003"},
         "write 1/1: image header and data block, 12295 bytes"},
        {"PW4020R", 96, 96, 0x48, {"I", "G", "#18432", "S003"}, "write 1/2: image header, 7 bytes"},
        {"KD-7705",
         128,
         128,
         0x80,
         {"I", "G", "#32768", "S003"},
         "write 2/2: data block, 32768 bytes"},
    };
    CTempDir dir;
    for (const PanelCase& c : cases)
    {
        SCOPED_TRACE(c.pszModel);
        const std::string strPicture = WriteQuadrants(dir, c.nWidth, c.nHeight);
        Start(c.pszModel);
        // The slot is chosen the same for every model, so each case's expected record ends in
        // "S003".
        const CliResult result = RunCliInProcess(Join(Port(), {"download", strPicture, "3"}));
        EXPECT_EQ(result.nExit, CLI_OK) << result.strErr;
        EXPECT_THAT(result.strOut, HasSubstr(c.pszFirstWrite));
        EXPECT_THAT(result.strOut, HasSubstr("stored quadrants.bmp in slot 003"));
        // The simulated module files the block on its own thread, so the test waits for slot 3
        // instead of reading it at once.
        ASSERT_TRUE(m_sim.WaitFor([](const SimState& s) { return s.mapSlots.count(3) > 0; }, 30s));
        const Bytes block = QuadrantBlock(c.nWidth, c.nHeight);
        EXPECT_EQ(m_sim.Slot(3), block);
        EXPECT_EQ(Seen(m_sim.State()), c.seen);

        // encode writes exactly what went on the wire, with or without the header.
        const std::string strOut = dir.Path() + "/block.bin";
        const std::string strPanel = std::to_string(c.nWidth) + "x" + std::to_string(c.nHeight);
        EXPECT_EQ(RunCliInProcess({"encode", strPicture, "-o", strOut, "--panel", strPanel}).nExit,
                  CLI_OK);
        EXPECT_EQ(ReadFileBytes(strOut), block);
        EXPECT_EQ(RunCliInProcess({"encode", strPicture, "-o", strOut, "--panel", strPanel,
                                   "--header-id", "257"})
                      .nExit,
                  CLI_OK);
        // --header-id 257 writes the id byte as 0x01 and its complement 0xFE, so the id is carried
        // modulo 256, as --id 256 was on the wire.
        EXPECT_EQ(ReadFileBytes(strOut),
                  Join(Bytes{0x1B, 0x01, 0xFE, 'G', c.byLengthHigh, 0x00, 'S'}, block));
        // Each case starts the module again as a different model, so the previous one is stopped
        // first. Its slots and records then belong to one case only.
        m_sim.Stop();
    }
}

// A photo-like picture (a 4:3 gradient with a mark in one corner, so turns and
// cuts show) laid on the panel by the options: encode writes, and download
// stores, the library's block for the same options.
TEST_F(CliSimTest, PanelOptionsGiveTheSameBytesInTheFileAndOnTheModule)
{
    CTempDir dir;
    // The red component grows with x and the green component with the row, with blue fixed at
    // 0x40. The 10x10 magenta mark sits at the start of the stored rows, so a rotation or crop
    // moves or cuts it and changes the block.
    const std::string strPicture =
        dir.Write("photo.bmp",
                  BuildBmp(MakePicture(80, 60, 24,
                                       [](int x, int row) -> std::uint32_t
                                       {
                                           if (x < 10 && row < 10)
                                               return 0xFF00FFu;
                                           return static_cast<std::uint32_t>(x * 3) << 16 |
                                                  static_cast<std::uint32_t>(row * 4) << 8 | 0x40u;
                                       })));
    // Each case pairs command-line flags with the library options they should produce. The
    // expected bytes come from the library itself, so the test checks the mapping and not the
    // encoder.
    const struct
    {
        Args args;
        CPanelOptions options;
    } cases[] = {
        {{"--fit", "fit", "--background", "20A0ff"}, {PanelFit::Fit, 0, 0x20A0FF, false}},
        {{"--fit", "fill", "--rotate", "90", "--dither"}, {PanelFit::Fill, 90, 0, true}},
        {{"--rotate", "270"}, {PanelFit::Stretch, 270, 0, false}},
    };
    // The module is a KD-7703, and both encode and download work on 96x96. The plain encoding with
    // default options is the baseline every case must differ from.
    Start("KD-7703");
    Bytes plain;
    {
        CPixelBitmap bitmap;
        ASSERT_EQ(EncodeImage(bitmap, strPicture.c_str(), 96, 96, plain), ImageSource::File);
    }
    // Each case is downloaded into its own slot, counting up from 1, so waiting for a slot cannot
    // be satisfied by an earlier case's picture.
    int nSlot = 1;
    for (const auto& c : cases)
    {
        SCOPED_TRACE(::testing::PrintToString(c.args));
        CPixelBitmap bitmap;
        Bytes expected;
        ASSERT_EQ(EncodeImage(bitmap, strPicture.c_str(), 96, 96, expected, c.options),
                  ImageSource::File);
        // If an option had no effect, the file and the module could match each other trivially.
        // This check makes sure each case really changes the bytes.
        EXPECT_NE(expected, plain);

        const std::string strOut = dir.Path() + "/block.bin";
        const std::string strPreview = dir.Path() + "/preview.png";
        const CliResult encoded = RunCliInProcess(
            Join({"encode", strPicture, "-o", strOut, "--panel", "96x96", "--preview", strPreview},
                 c.args));
        EXPECT_EQ(encoded.nExit, CLI_OK) << encoded.strErr;
        // encode reports the options it applied, in the same text PanelOptionsText gives for the
        // library options.
        EXPECT_THAT(encoded.strOut, HasSubstr(PanelOptionsText(c.options)));
        EXPECT_EQ(ReadFileBytes(strOut), expected);

        const CliResult sent = RunCliInProcess(
            Join(Join(Port(), {"download", strPicture, std::to_string(nSlot)}), c.args));
        EXPECT_EQ(sent.nExit, CLI_OK) << sent.strErr;
        ASSERT_TRUE(
            m_sim.WaitFor([&](const SimState& s) { return s.mapSlots.count(nSlot) > 0; }, 30s));
        EXPECT_EQ(m_sim.Slot(nSlot), expected);
        ++nSlot;
    }
}

TEST(CliPanelOptions, BadValuesAreUsageErrors)
{
    const struct
    {
        Args args;
        const char* pszWhy;
    } cases[] = {
        {{"encode", "a.png", "-o", "x", "--fit", "zoom"}, "--fit takes stretch, fit or fill"},
        {{"encode", "a.png", "-o", "x", "--fit"}, "--fit takes stretch, fit or fill"},
        {{"download", "a.png", "3", "--rotate", "45"}, "--rotate takes 0, 90, 180 or 270"},
        {{"program", "m.txt", "--background", "12345"}, "--background takes a colour as RRGGBB"},
        {{"program", "m.txt", "--background", "#123456"}, "--background takes a colour as RRGGBB"},
        {{"show", "1", "--dither"}, "belong to encode, download and program"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(::testing::PrintToString(c.args));
        // A port that does not exist makes sure the usage check is what ends the run. If the tool
        // reached the port, it would exit with a different code.
        const CliResult result = RunCliInProcess(Join({"--port", "/nonexistent/tty"}, c.args));
        EXPECT_EQ(result.nExit, CLI_USAGE);
        EXPECT_THAT(result.strErr, HasSubstr(c.pszWhy));
    }
}

TEST_F(CliSimTest, PanelSkipsIdentificationAndId255NeverWaits)
{
    Start("KD-7703");
    CTempDir dir;
    const std::string strPicture = WriteQuadrants(dir, 96, 96);
    // A reply wait would last far beyond the bound below.
    CliOptions options;
    // The reply wait is set to ten minutes, far past the 120 s bound below. So a run that ends in
    // time cannot have waited for any reply.
    options.timing.dwReplySilenceMs = 600000;
    auto future =
        std::async(std::launch::async,
                   [&]
                   {
                       // --id -1 addresses device 255, as the test's name says. --panel removes
                       // the need to identify the module, so no info frame goes out first.
                       return RunCliInProcess(Join(Port(), {"--id", "-1", "--panel", "96x96",
                                                            "download", strPicture, "5"}),
                                              options);
                   });
    // If the run hangs, the stop event is signalled so it can return. A std::async future blocks
    // in its destructor until its task ends, so without this the test would not finish.
    if (future.wait_for(120s) != std::future_status::ready)
    {
        SignalStopEvent();
        FAIL() << "a reply was awaited for device 255";
    }
    const CliResult result = future.get();
    EXPECT_EQ(result.nExit, CLI_OK) << result.strErr;
    ASSERT_TRUE(m_sim.WaitFor([](const SimState& s) { return s.mapSlots.count(5) > 0; }, 30s));
    EXPECT_EQ(m_sim.Slot(5), QuadrantBlock(96, 96));
    // Without identification the record starts at the header. nReplies shows the module answered
    // nothing, so the run did not depend on answers.
    EXPECT_EQ(Seen(m_sim.State()), (std::vector<std::string>{"G", "#18432", "S005"}));
    EXPECT_EQ(m_sim.State().nReplies, 0u);
}

// A module that never answers costs each write its reply wait, and the
// download still ends with the store frame, as the control panel's does; the
// slot does not count as stored without the store's answer (exit 7, as
// program says).
TEST_F(CliSimTest, ADownloadToASilentModuleSendsTheStoreFrameButDoesNotCountItStored)
{
    SimFaults silent;
    silent.bSilent = true;
    Start("KD-7703", silent);
    CTempDir dir;
    CliOptions options;
    // With a 300 ms reply wait, each unanswered write costs at most that long, and the messages
    // name the figure.
    options.timing.dwReplySilenceMs = 300;
    const CliResult result = RunCliInProcess(
        Join(Port(), {"--panel", "96x96", "download", WriteQuadrants(dir, 96, 96), "5"}), options);
    // Every write still goes out, including the store frame, but without its answer the exit is
    // CLI_WRITE_FAILED. 18439 in the message is the 7-byte header plus the 18432-byte block.
    EXPECT_EQ(result.nExit, CLI_WRITE_FAILED) << result.strErr;
    EXPECT_THAT(result.strOut, HasSubstr("no reply to write 1 within 300 ms; going on\n"));
    EXPECT_THAT(result.strOut, HasSubstr("no reply to write 2 within 300 ms; going on\n"));
    EXPECT_THAT(result.strOut, Not(HasSubstr("stored quadrants.bmp")));
    EXPECT_THAT(result.strErr,
                HasSubstr("no reply to the image header from " + m_sim.SlavePath() +
                          " within 300 ms; the picture quadrants.bmp was sent (18439 bytes) "
                          "but slot 005 not stored"));
    // The module did file the block: only the tool's count of a stored slot depends on replies,
    // not what reached the line.
    ASSERT_TRUE(m_sim.WaitFor([](const SimState& s) { return s.mapSlots.count(5) > 0; }, 30s));
    EXPECT_EQ(m_sim.Slot(5), QuadrantBlock(96, 96));
    EXPECT_EQ(Seen(m_sim.State()), (std::vector<std::string>{"G", "#18432", "S005"}));
    EXPECT_EQ(m_sim.State().nReplies, 0u);
}

// On a terminal the bar ends at the bytes the summary names: the picture's
// writes and the store frame.
TEST_F(CliSimTest, TheBarAndTheSummaryCountTheSameBytes)
{
    Start();
    CliOptions options;
    // bTerminal makes the tool draw the progress bar, which the test then reads in strOut.
    options.bTerminal = true;
    const CliResult result = RunCliInProcess(
        Join(Port(), {"--panel", "128x128", "download", s_strSample, "2"}), options);
    ASSERT_EQ(result.nExit, CLI_OK) << result.strErr;
    // 32782 is the 7-byte header, the 32768-byte block and the 7-byte store frame. The bar must
    // end there and not at 32775, the picture's writes alone.
    EXPECT_THAT(result.strOut, HasSubstr("stored sample-128.bmp in slot 002: 32782 bytes in "));
    EXPECT_THAT(result.strOut, HasSubstr("32782/32782 bytes"));
    EXPECT_THAT(result.strOut, Not(HasSubstr("/32775 bytes")));
}

TEST_F(CliSimTest, AFolderGoesIntoConsecutiveSlotsInNameOrder)
{
    Start("KD-7703");
    CTempDir dir;
    // The files are written out of name order, and a.BMP uses upper case. Slot 7 receiving green
    // shows the extension is matched without regard to case and the names are sorted before slots
    // are assigned.
    WritePicture(dir, "b.bmp", 0x00FF0000);
    WritePicture(dir, "a.BMP", 0x0000FF00);
    WritePicture(dir, "c.bmp", 0x000000FF);
    // A file that is not a picture in the folder is skipped, not refused, since the run still ends
    // with CLI_OK.
    dir.Write("notes.txt", {'h', 'i'});

    const CliResult result =
        RunCliInProcess(Join(Port(), {"download", "--folder", dir.Path(), "--first-slot", "7"}));
    EXPECT_EQ(result.nExit, CLI_OK) << result.strErr;
    ASSERT_TRUE(m_sim.WaitFor([](const SimState& s) { return s.mapSlots.count(9) > 0; }, 30s));
    EXPECT_EQ(m_sim.Slot(7), SolidBlock(s_green, 96, 96));
    EXPECT_EQ(m_sim.Slot(8), SolidBlock(s_red, 96, 96));
    EXPECT_EQ(m_sim.Slot(9), SolidBlock(s_blue, 96, 96));
    // The module is identified once for the whole folder, then each picture is sent as header,
    // block and store frame in turn.
    EXPECT_EQ(Seen(m_sim.State()),
              (std::vector<std::string>{"I", "G", "#18432", "S007", "G", "#18432", "S008", "G",
                                        "#18432", "S009"}));
}

TEST_F(CliSimTest, ADryRunListsThePlanAndSendsNothing)
{
    Start("KD-7702");
    CTempDir dir;
    WritePicture(dir, "2.bmp", 0x00FF0000);
    WritePicture(dir, "1.bmp", 0x0000FF00);

    CliResult result =
        RunCliInProcess(Join(Port(), {"--panel", "96x64", "download", "--folder", dir.Path(),
                                      "--first-slot", "39", "--dry-run"}));
    EXPECT_EQ(result.nExit, CLI_OK) << result.strErr;
    // 12302 is the 7-byte header, the 12288-byte block and the 7-byte store frame. Two pictures
    // give 24604 bytes.
    EXPECT_THAT(result.strOut, HasSubstr("1.bmp -> slot 039 (96x64, 12302 bytes, 1.07 s)\n"
                                         "2.bmp -> slot 040 (96x64, 12302 bytes, 1.07 s)\n"
                                         "2 pictures, 24604 bytes, about 2.1 s on the wire"));
    EXPECT_THAT(result.strOut, HasSubstr("nothing sent"));

    // Without --panel it assumes a panel rather than identify; a slot refused
    // for the panel stops the run before anything is sent, too.
    result = RunCliInProcess(Join(Port(), {"download", s_strSample, "4", "--dry-run"}));
    EXPECT_EQ(result.nExit, CLI_OK) << result.strErr;
    EXPECT_THAT(result.strOut, HasSubstr("sample-128.bmp -> slot 004 (128x128, 32782 bytes"));
    // The options the pictures are laid with, when not the defaults.
    result = RunCliInProcess(
        Join(Port(), {"download", s_strSample, "4", "--dry-run", "--fit", "fill", "--dither"}));
    EXPECT_EQ(result.nExit, CLI_OK) << result.strErr;
    EXPECT_THAT(result.strOut, HasSubstr(" s, fill dither)\n"));
    // Starting at 40, the two pictures would go to slots 40 and 41. On the 96x64 panel 41 is over
    // the limit, so the whole run is refused with exit 6.
    result = RunCliInProcess(Join(Port(), {"--panel", "96x64", "download", "--folder", dir.Path(),
                                           "--first-slot", "40", "--dry-run"}));
    EXPECT_EQ(result.nExit, CLI_NUMBER_REFUSED);

    // The line is FIFO: a frame sent now is the first the module sees.
    EXPECT_EQ(RunCliInProcess(Join(Port(), {"on"})).nExit, CLI_OK);
    ASSERT_TRUE(m_sim.WaitFor([](const SimState& s) { return s.nFrames >= 1; }, 30s));
    EXPECT_EQ(Seen(m_sim.State()), (std::vector<std::string>{"d1"}));
    // Five bytes (ESC, id, complement, 'd', '1') are all that arrived, which shows the dry runs
    // sent nothing.
    EXPECT_EQ(m_sim.State().nBytesIn, 5u);
}

// ---- failures and their exit codes ----

TEST(CliUsage, MistakesInTheCommandLineExitWithOne)
{
    // Every case has a command line the parser itself must refuse: missing, extra or out-of-range
    // words, unknown options, and options given to a command that does not take them.
    const Args cases[] = {
        {},
        {"frobnicate"},
        {"show"},
        {"show", "seven"},
        {"show", "-5"},
        {"bright", "16"},
        {"bright", "x"},
        {"on", "now"},
        {"--panel", "100x100", "on"},
        {"--id", "abc", "on"},
        {"--port"},
        {"download", "a.bmp"},
        {"download", "--folder", "/tmp"},
        {"encode", "a.bmp"},
        {"show", "1", "-o", "x.bin"},
        {"on", "--dry-run"},
        {"on", "--verbose"},
    };
    for (const Args& args : cases)
    {
        SCOPED_TRACE(::testing::PrintToString(args));
        const CliResult result = RunCliInProcess(Join({"--port", "/nonexistent/tty"}, args));
        EXPECT_EQ(result.nExit, CLI_USAGE);
        EXPECT_THAT(result.strErr, HasSubstr("lumivo-cli --help"));
        // A usage error is one line on stderr, ending with the pointer to --help.
        EXPECT_EQ(std::count(result.strErr.begin(), result.strErr.end(), '\n'), 1);
    }
    const CliResult help = RunCliInProcess({"--help"});
    EXPECT_EQ(help.nExit, CLI_OK);
    EXPECT_THAT(help.strOut, HasSubstr("Exit codes"));
}

TEST(CliPort, APortThatIsNotThereExitsWithTwo)
{
    CTempDir dir;
    // A plain file exists but is not a serial device. Together with the missing path and the bad
    // COM name, it covers three different reasons, all exiting with 2.
    const std::string strFile = dir.Write("plain", {1, 2, 3});
    const struct
    {
        const char* pszPort;
        const char* pszWhy;
    } cases[] = {
        {"/nonexistent/tty0", "not found: No such file or directory"},
        {"LPT1", "give COM1 to COM256 or a device path"},
        {strFile.c_str(), "not a serial device"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.pszPort);
        const CliResult result = RunCliInProcess({"--port", c.pszPort, "on"});
        EXPECT_EQ(result.nExit, CLI_PORT_NOT_FOUND);
        EXPECT_THAT(result.strErr, HasSubstr(c.pszWhy));
    }
}

TEST_F(CliSimTest, APortInUseExitsWithThree)
{
    Start();
    // Another handle keeps the port open for the whole first run. Once it is closed, the same
    // command succeeds, so the busy report came from that handle alone.
    CSerial other;
    ASSERT_EQ(other.Open(m_sim.SlavePath().c_str()), ERROR_SUCCESS);
    const CliResult result = RunCliInProcess(Join(Port(), {"on"}));
    EXPECT_EQ(result.nExit, CLI_PORT_BUSY);
    EXPECT_THAT(result.strErr, HasSubstr("is busy: another program has it open"));
    other.Close();
    EXPECT_EQ(RunCliInProcess(Join(Port(), {"on"})).nExit, CLI_OK);
}

TEST(CliPort, APortWithoutPermissionExitsWithThreeNamingTheGroup)
{
    CPtyPair pty;
    ASSERT_TRUE(pty.IsValid());
    // Mode 0 takes away every permission on the slave, so opening it fails for any user who is not
    // root.
    ASSERT_EQ(::chmod(pty.SlavePath().c_str(), 0), 0);
    struct stat st
    {
    };
    ASSERT_EQ(::stat(pty.SlavePath().c_str(), &st), 0);
    // The message is expected to name the device's group, so the group name is looked up from the
    // slave's owner group.
    const group* pGroup = ::getgrgid(st.st_gid);
    ASSERT_NE(pGroup, nullptr);
    const std::string strGroup = pGroup->gr_name;

    // Root may open anything: the check runs in a child that has given root up.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0)
    {
        // As root the child changes to gid and uid 65534 before running the tool, since root would
        // open the device anyway. Exit 100 reports that the switch failed.
        if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0))
            ::_exit(100);
        const CliResult result = RunCliInProcess({"--port", pty.SlavePath(), "on"});
        const bool bSaid = result.strErr.find("permission denied") != std::string::npos &&
                           result.strErr.find("usermod -aG " + strGroup) != std::string::npos;
        ::_exit(result.nExit == CLI_PORT_BUSY && bSaid ? 0 : 1);
    }
    int nStatus = 0;
    ::waitpid(child, &nStatus, 0);
    EXPECT_TRUE(WIFEXITED(nStatus));
    EXPECT_EQ(WEXITSTATUS(nStatus), 0);
}

TEST_F(CliSimTest, AModuleNotIdentifiedExitsWithFourAndSaysWhatCame)
{
    Start("XY-1234");
    CliResult result = RunCliInProcess(Join(Port(), {"info"}));
    // An unknown model code is refused with the bytes received, shown in hex, so the user can see
    // what the module said.
    EXPECT_EQ(result.nExit, CLI_NOT_IDENTIFIED);
    EXPECT_THAT(result.strErr, HasSubstr("model code \"XY-1234\" is not in the table (received: "
                                         "1B 01 FE 58 59 2D 31 32 33 34 20 56 31 2E 30 30"));
    // A download stops there too, after the info frame alone.
    result = RunCliInProcess(Join(Port(), {"download", s_strSample, "1"}));
    EXPECT_EQ(result.nExit, CLI_NOT_IDENTIFIED);

    // Device 255 is never answered, so it cannot be identified.
    result = RunCliInProcess(Join(Port(), {"--id", "255", "info"}));
    EXPECT_EQ(result.nExit, CLI_NOT_IDENTIFIED);
    EXPECT_THAT(result.strErr, HasSubstr("give --panel"));
    ASSERT_TRUE(m_sim.WaitFor([](const SimState& s) { return s.nFrames >= 3; }, 30s));
    // There are three info frames in total: one from info, one from the download that stopped
    // after identification, and one addressed to device 255.
    EXPECT_EQ(Seen(m_sim.State()), (std::vector<std::string>{"I", "I", "I"}));

    // A silent module: nothing received.
    SimFaults silent;
    silent.bSilent = true;
    // The same module is made silent without restarting it, so the 300 ms wait ends with nothing
    // received.
    m_sim.SetFaults(silent);
    CliOptions options;
    options.timing.dwReplySilenceMs = 300;
    result = RunCliInProcess(Join(Port(), {"info"}), options);
    EXPECT_EQ(result.nExit, CLI_NOT_IDENTIFIED);
    EXPECT_THAT(result.strErr, HasSubstr("no reply on " + m_sim.SlavePath() +
                                         " within 300 ms (received: nothing)"));
}

TEST(CliPicture, APictureThatCannotBeReadExitsWithFiveBeforeThePortIsTouched)
{
    CTempDir dir;
    const std::string strText = dir.Write("note.bmp", {'h', 'e', 'l', 'l', 'o'});
    const std::string strOneBit =
        dir.Write("mono.bmp", BuildBmp(MakePicture(8, 8, 24, [](int, int) { return 0u; })));
    {
        // The same picture marked as 7 bits per pixel, a depth no reader knows.
        Bytes bytes = ReadFileBytes(strOneBit);
        // Offset 28 in a BMP file is the info header's bits-per-pixel field. Writing 7 there
        // leaves the rest of the file unchanged.
        bytes[28] = 7;
        WriteFileBytes(strOneBit, bytes);
    }
    CTempDir empty;
    const struct
    {
        Args args;
        std::string strWhy;
    } cases[] = {
        {{"download", dir.Path() + "/missing.bmp", "1"}, "No such file or directory"},
        {{"download", strText, "1"},
         "note.bmp is not a picture the utility reads: not a BMP, PNG, JPEG, GIF or WebP file"},
        {{"download", strOneBit, "1"}, "only 1, 2, 4, 8, 16, 24 and 32 bits per pixel are read"},
        {{"download", "--folder", empty.Path(), "--first-slot", "1"}, "no BMP pictures in"},
        // Name order: mono.bmp comes first.
        {{"download", "--folder", dir.Path(), "--first-slot", "1"},
         "mono.bmp is not a picture the utility reads"},
        {{"encode", strText, "-o", dir.Path() + "/out.bin"}, "not a BMP, PNG"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(::testing::PrintToString(c.args));
        // The port does not exist: a tool that opened it first would exit with 2.
        const CliResult result = RunCliInProcess(Join({"--port", "/nonexistent/tty"}, c.args));
        // Every case exits with 5 even though the port does not exist, so the picture is checked
        // before the port is opened.
        EXPECT_EQ(result.nExit, CLI_PICTURE_REFUSED);
        EXPECT_THAT(result.strErr, HasSubstr(c.strWhy));
    }
}

TEST_F(CliSimTest, AnImageNumberRefusedExitsWithSixAndTheControlPanelsMessage)
{
    Start("KD-7702");
    CliResult result = RunCliInProcess(Join(Port(), {"download", s_strSample, "41"}));
    EXPECT_EQ(result.nExit, CLI_NUMBER_REFUSED);
    // The whole stderr text is compared, including the program-name prefix and the single line
    // break.
    EXPECT_EQ(result.strErr, "lumivo-cli: image number 41 refused: ImageID supports for 96x64 "
                             "OLED type should less than 40\n");
    // Identified first, then refused: the info frame is all the module saw.
    ASSERT_TRUE(m_sim.WaitFor([](const SimState& s) { return s.nFrames >= 1; }, 30s));
    // The info frame is the only thing the module saw, so the slot was refused after
    // identification and before any picture bytes were sent.
    EXPECT_EQ(Seen(m_sim.State()), (std::vector<std::string>{"I"}));

    const struct
    {
        Args args;
        const char* pszWhy;
    } refused[] = {
        {{"--panel", "96x96", "show", "25"},
         "ImageID Supports for 96x96 OLED type should less than 24"},
        {{"--panel", "128x128", "show", "16"},
         "ImageID Supports for 128x128 OLED type should less than 15"},
        {{"show", "1000"}, "the frame carries three digits"},
    };
    for (const auto& c : refused)
    {
        SCOPED_TRACE(::testing::PrintToString(c.args));
        result = RunCliInProcess(Join(Port(), c.args));
        EXPECT_EQ(result.nExit, CLI_NUMBER_REFUSED);
        EXPECT_THAT(result.strErr, HasSubstr(c.pszWhy));
    }
    // The limit itself, and 918 on any panel, pass.
    EXPECT_EQ(RunCliInProcess(Join(Port(), {"--panel", "128x128", "show", "15"})).nExit, CLI_OK);
    EXPECT_EQ(RunCliInProcess(Join(Port(), {"--panel", "96x96", "show", "918"})).nExit, CLI_OK);
    EXPECT_EQ(RunCliInProcess(Join(Port(), {"download", s_strSample, "40"})).nExit, CLI_OK);
}

TEST_F(CliWireTest, AWriteThatCannotFinishExitsWithSeven)
{
    CliOptions options;
    options.timing.dwWriteTimeoutMs = 200;
    // HoldOutput keeps the line from draining, so the frame's write cannot finish and runs into
    // the 200 ms write timeout.
    ASSERT_TRUE(m_pty.HoldOutput(true));
    const CliResult result = RunCliInProcess({"--port", m_pty.SlavePath(), "show", "1"}, options);
    ASSERT_TRUE(m_pty.HoldOutput(false));
    EXPECT_EQ(result.nExit, CLI_WRITE_FAILED);
    EXPECT_THAT(result.strErr, HasSubstr("writing the show 001 frame to " + m_pty.SlavePath() +
                                         " timed out after 200 ms"));
}

TEST_F(CliWireTest, ADownloadThatFailsHalfWaySaysWhatWasSent)
{
    CliOptions options;
    options.timing.dwWriteTimeoutMs = 1000;
    auto future = Launch({"--panel", "128x128", "download", s_strSample, "2"}, options);
    // The header is answered so the tool goes on to the block. After that the line is held, so the
    // 32768-byte write times out.
    EXPECT_EQ(m_pty.Receive(7).size(), 7u);
    // The module stops reading before the data block.
    ASSERT_TRUE(m_pty.HoldOutput(true));
    ASSERT_TRUE(m_pty.Send({0x1B, 0x01, 0xFE, 'G', 'H'}));
    const CliResult result = future.get();
    ASSERT_TRUE(m_pty.HoldOutput(false));
    // The message lists what went out (the 7-byte header) and what failed (write 2/2). The store
    // frame is never sent after a failed write.
    EXPECT_EQ(result.nExit, CLI_WRITE_FAILED);
    EXPECT_THAT(result.strErr, HasSubstr("writing the data block (write 2/2, 32768 bytes) to " +
                                         m_pty.SlavePath() +
                                         " timed out after 1000 ms; sent of sample-128.bmp: "
                                         "image header (7 bytes); slot 002 not stored"));
    // No store frame followed.
    EXPECT_TRUE(m_pty.ReceiveAvailable(100ms).empty());
}

// Header and block answered, the store frame never: the module may not have
// filed the picture, so the slot does not count as stored (exit 7, as program).
TEST_F(CliWireTest, ADownloadWhoseStoreIsNeverAnsweredIsNotStored)
{
    CliOptions options;
    options.timing.dwReplySilenceMs = 500;
    auto future = Launch({"--panel", "128x128", "download", s_strSample, "2"}, options);
    // The header and block are read and answered in full. The store frame is read but left
    // unanswered, so the 500 ms reply wait runs out.
    EXPECT_EQ(Take(7).size(), 7u);
    EXPECT_EQ(Take(32768).size(), 32768u);
    EXPECT_EQ(m_pty.Receive(7), (Bytes{0x1B, 0x01, 0xFE, 'S', '0', '0', '2'}));
    ASSERT_EQ(future.wait_for(60s), std::future_status::ready);
    const CliResult result = future.get();
    EXPECT_EQ(result.nExit, CLI_WRITE_FAILED);
    // 32775 is the picture's header and block. The store frame is not counted in what the message
    // says was sent.
    EXPECT_THAT(result.strErr, HasSubstr("no reply to the store frame from " + m_pty.SlavePath() +
                                         " within 500 ms; the picture sample-128.bmp was sent "
                                         "(32775 bytes) but slot 002 not stored"));
    EXPECT_THAT(result.strOut, Not(HasSubstr("stored sample-128.bmp")));
}

TEST_F(CliSimTest, StopWaitEndsAnotherReplyWait)
{
    SimFaults silent;
    silent.bSilent = true;
    Start("KD-7705", silent);
    CliOptions options;
    // The wait would last ten minutes, so only stop-wait can end it within the 60 s loop below.
    options.timing.dwReplySilenceMs = 600000;
    auto future = std::async(std::launch::async,
                             [&] {
                                 return RunCliInProcess(Join(Port(), {"show", "2"}), options);
                             });
    // The wait may not have begun yet: signal until it has ended.
    const auto tEnd = std::chrono::steady_clock::now() + 60s;
    while (future.wait_for(20ms) != std::future_status::ready &&
           std::chrono::steady_clock::now() < tEnd)
        EXPECT_EQ(RunCliInProcess({"stop-wait"}).nExit, CLI_OK);
    ASSERT_EQ(future.wait_for(0s), std::future_status::ready);
    const CliResult result = future.get();
    // A reply wait ended by stop-wait still counts as a finished show, exiting OK with the frame
    // reported as sent.
    EXPECT_EQ(result.nExit, CLI_OK);
    EXPECT_THAT(result.strOut, HasSubstr("show 002: sent"));
    // Once no wait is pending, stop-wait still exits normally but says there was nothing to stop.
    EXPECT_THAT(RunCliInProcess({"stop-wait"}).strOut, HasSubstr("no reply wait is pending"));
}

TEST_F(CliSimTest, PortsListsTheComMapAndTheDevices)
{
    Start();
    // The map entry lasts only until it is unregistered. It is removed right after the listing,
    // before any check can fail, and registered again for the lookup below.
    ASSERT_TRUE(RegisterPort(3, m_sim.SlavePath()));
    const CliResult result = RunCliInProcess({"ports"});
    UnregisterPort(3, m_sim.SlavePath());
    EXPECT_EQ(result.nExit, CLI_OK);
    EXPECT_THAT(result.strOut,
                HasSubstr("COM3  " + m_sim.SlavePath() + "  (runtime map, present)"));
    EXPECT_THAT(result.strOut, HasSubstr("COM10 /dev/ttyS9  (default, "));
    EXPECT_THAT(result.strOut, HasSubstr("Serial devices:\n"));
    // The map entry is what --port COM3 resolves to.
    ASSERT_TRUE(RegisterPort(3, m_sim.SlavePath()));
    // The COM name is matched without regard to case: "com3" resolves to the mapped slave, and the
    // reply matches the simulated KD-7705.
    EXPECT_EQ(RunCliInProcess({"--port", "com3", "info"}).strOut,
              "model: KD-7705\nfirmware: V1.00\npanel: 128x128\n");
    UnregisterPort(3, m_sim.SlavePath());
}

TEST(CliEncode, ThePreviewShowsThePanelAfterQuantisation)
{
    CTempDir dir;
    // A 20x20 picture on a 96x64 panel makes the preview's size that of the panel, not of the
    // picture.
    const std::string strPicture = WritePicture(dir, "p.bmp", 0x00FF8040, 20, 20);
    const std::string strPng = dir.Path() + "/p.png";
    const CliResult result = RunCliInProcess({"encode", strPicture, "-o", dir.Path() + "/p.bin",
                                              "--panel", "96x64", "--preview", strPng});
#ifdef LUMIVO_HAVE_PNG
    EXPECT_EQ(result.nExit, CLI_OK) << result.strErr;
    const Bytes png = ReadFileBytes(strPng);
    ASSERT_GT(png.size(), 24u);
    // The first eight bytes are the fixed PNG signature.
    EXPECT_EQ(Bytes(png.begin(), png.begin() + 8),
              (Bytes{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'}));
    // Width and height in the header chunk.
    EXPECT_EQ(Bytes(png.begin() + 16, png.begin() + 24), (Bytes{0, 0, 0, 96, 0, 0, 0, 64}));
#else
    // Without PNG support the preview cannot be written, and the exit is CLI_WRITE_FAILED.
    EXPECT_EQ(result.nExit, CLI_WRITE_FAILED);
#endif
    // In both builds the 12288-byte block (96x64x2) is still written.
    EXPECT_EQ(ReadFileBytes(dir.Path() + "/p.bin").size(), 12288u);
}

// --preview-scale: the panel's pixels as squares, bounded; a bad N is a usage
// error that writes nothing.
TEST(CliEncode, PreviewScaleEnlargesThePanelsView)
{
    CTempDir dir;
    const std::string strPicture = WritePicture(dir, "p.bmp", 0x00FF8040, 20, 20);
    const std::string strPng = dir.Path() + "/big.png";
    const std::string strBin = dir.Path() + "/p.bin";
    // The bad values cover below and above 1 to 16, a value that is not a number, a negative, and
    // one too large for any integer type.
    for (const char* pszBad : {"0", "17", "x", "-2", "100000000000000000000"})
    {
        SCOPED_TRACE(pszBad);
        const CliResult result = RunCliInProcess(
            {"encode", strPicture, "-o", strBin, "--preview", strPng, "--preview-scale", pszBad});
        EXPECT_EQ(result.nExit, CLI_USAGE);
        EXPECT_THAT(result.strErr, HasSubstr("--preview-scale takes a whole number 1 to 16"));
    }
    CliResult result =
        RunCliInProcess({"encode", strPicture, "-o", strBin, "--preview-scale", "2"});
    EXPECT_EQ(result.nExit, CLI_USAGE);
    EXPECT_THAT(result.strErr, HasSubstr("--preview-scale belongs to --preview"));
    // The refused run created no preview file, so reading it gives nothing.
    EXPECT_TRUE(ReadFileBytes(strPng).empty());

    result = RunCliInProcess({"encode", strPicture, "-o", strBin, "--panel", "96x64", "--preview",
                              strPng, "--preview-scale", "4"});
#ifdef LUMIVO_HAVE_PNG
    EXPECT_EQ(result.nExit, CLI_OK) << result.strErr;
    EXPECT_THAT(result.strOut, HasSubstr("the panel's view, 96x64 at 4 times (384x256)"));
    const Bytes png = ReadFileBytes(strPng);
    ASSERT_GT(png.size(), 24u);
    // 384 is 0x180, stored as 0 0 1 128, and 256 is 0x100, stored as 0 0 1 0: four times 96x64 as
    // big-endian widths and heights.
    EXPECT_EQ(Bytes(png.begin() + 16, png.begin() + 24), (Bytes{0, 0, 1, 128, 0, 0, 1, 0}));
#else
    EXPECT_EQ(result.nExit, CLI_WRITE_FAILED);
#endif
}

TEST(CliEncode, ScalingRepeatsEachPixelAsASquare)
{
    // Two pixels in a row, red then blue.
    const std::vector<std::uint8_t> rgb = {255, 0, 0, 0, 0, 255};
    const std::vector<std::uint8_t> r = {255, 0, 0}, b = {0, 0, 255};
    std::vector<std::uint8_t> row;
    for (const auto* p : {&r, &r, &r, &b, &b, &b})
        row.insert(row.end(), p->begin(), p->end());
    std::vector<std::uint8_t> expected;
    for (int n = 0; n < 3; ++n)
        expected.insert(expected.end(), row.begin(), row.end());
    // A 2x1 picture at scale 3 becomes 6x3: each row repeats each pixel three times, and the row
    // is repeated three times.
    EXPECT_EQ(ScalePreview(rgb, 2, 1, 3), expected);
    // A scale of 1 returns the pixels unchanged.
    EXPECT_EQ(ScalePreview(rgb, 2, 1, 1), rgb);
}

TEST(CliProgress, TheBarShowsBytesRateAndTimeLeft)
{
    // At 16384 of 32768 bytes, half of 10 cells are filled. 16384 bytes in 2.0 s is 8192 bytes per
    // second, shown as 8.2 kB/s, and the remaining 16384 bytes take 2.0 s more.
    EXPECT_EQ(FormatProgressBar(16384, 32768, 2.0, 10),
              "[#####-----]  16384/32768 bytes  8.2 kB/s  2.0 s left");
    EXPECT_EQ(FormatProgressBar(0, 32768, 0.0, 4), "[----]  0/32768 bytes  -- kB/s  -- s left");
    // Seven bytes after 0.2 s still show dashes, not a rate or a time left.
    EXPECT_EQ(FormatProgressBar(7, 32775, 0.2, 4), "[----]  7/32775 bytes  -- kB/s  -- s left");
    EXPECT_EQ(FormatProgressBar(32768, 32768, 4.0, 4),
              "[####]  32768/32768 bytes  8.2 kB/s  0.0 s left");

    // On a terminal the bar is redrawn in place and ended with a line break.
    std::ostringstream out;
    {
        // The second argument marks the stream as a terminal. The inner block ends the progress
        // object before its output is read.
        CDownloadProgress progress(out, true);
        progress.BeginPicture({{"image header", 7}, {"data block", 100}});
        progress.OnWrite(1, 7);
        progress.OnWrite(2, 107);
        progress.EndPicture();
    }
    const std::string str = out.str();
    EXPECT_EQ(str.front(), '\r');
    EXPECT_THAT(str, HasSubstr("107/107 bytes"));
    EXPECT_EQ(str.back(), '\n');
    // On a terminal the per-write lines such as "write 1/2" are not printed; only the bar is
    // drawn.
    EXPECT_EQ(str.find("write 1/2"), std::string::npos);
}
} // namespace
