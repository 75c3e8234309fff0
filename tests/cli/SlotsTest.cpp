// The slot map as the command line writes and lists it: a download and a
// program write the slots the module answered, and only those.
#include "CliRunner.h"

#include "BmpBuilder.h"
#include "CliSims.h"
#include "SimModule.h"
#include "download/Sha256.h"
#include "download/SlotMap.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>

namespace
{
using namespace std::chrono_literals;
using ::testing::HasSubstr;
using ::testing::MatchesRegex;
using Args = std::vector<std::string>;

// The picture and the slot map both live in the test's own temporary folder, so no test sees
// another's map or the user's.
class SlotsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // A 40x30 24-bit picture; the space in its name checks that names with spaces reach the
        // map and the listing whole.
        m_strPicture = m_dir.Write(
            "sun rise.bmp",
            BuildBmp(MakePicture(40, 30, 24, [](int x, int) { return x * 0x060402u; })));
        // Each test its own map.
        ::setenv("XDG_STATE_HOME", (m_dir.Path() + "/state").c_str(), 1);
    }
    // Reads the map and fails the test if Read left any notice, so a map that reads with
    // complaints does not pass as good.
    std::vector<SlotMapEntry> Map() const
    {
        std::string strNotice;
        std::vector<SlotMapEntry> entries = CSlotMap().Read(strNotice);
        EXPECT_EQ(strNotice, "");
        return entries;
    }
    CTempDir m_dir;
    std::string m_strPicture;
    CCliSims m_sims;
};

TEST_F(SlotsTest, ADownloadWritesTheStoredSlotAndSlotsListsIt)
{
    CSimModule& sim = m_sims.Add("KD-7703");
    const Args port = {"--port", sim.SlavePath()};
    CliResult result = RunCliInProcess(
        {"--port", sim.SlavePath(), "--fit", "fill", "download", m_strPicture, "7"});
    ASSERT_EQ(result.nExit, CLI_OK) << result.strErr;
    // Waits, for at most 30 seconds, until the simulated module holds slot 7, and only then reads
    // the map.
    ASSERT_TRUE(sim.WaitFor([](const SimState& s) { return s.mapSlots.count(7) > 0; }, 30s));

    const std::vector<SlotMapEntry> entries = Map();
    ASSERT_EQ(entries.size(), 1U);
    const SlotMapEntry& entry = entries[0];
    EXPECT_EQ(entry.strModule, "port:" + sim.SlavePath()) << "a pseudo-terminal has no adapter";
    EXPECT_EQ(entry.nDeviceID, 1);
    EXPECT_EQ(entry.nSlot, 7);
    EXPECT_EQ(entry.strName, "sun rise.bmp");
    EXPECT_EQ(entry.strPath, m_strPicture);
    // The digest is compared with the block the simulated module stores, not with the picture
    // file.
    EXPECT_EQ(entry.strSha256, Sha256Hex(*sim.Slot(7))) << "the block the module holds";
    EXPECT_EQ(entry.strOptions, "fill");
    // The panel the KD-7703 reports; the KD-7705 in the last test reports 128x128.
    EXPECT_EQ(entry.strPanel, "96x96");

    result = RunCliInProcess({"--port", sim.SlavePath(), "slots"});
    EXPECT_EQ(result.nExit, CLI_OK) << result.strErr;
    // The listing line: two spaces, the slot, two spaces, the name, two spaces, then a date and a
    // time.
    EXPECT_THAT(result.strOut,
                MatchesRegex("  7  sun rise\\.bmp  [0-9]{4}-[0-9]{2}-[0-9]{2} [0-9:]{8}\n"));
    result = RunCliInProcess({"--port", sim.SlavePath(), "slots", "--json"});
    // With --json, each entry is printed as FormatSlotMapLine writes it, one per line.
    EXPECT_EQ(result.strOut, FormatSlotMapLine(entry) + "\n");
    result = RunCliInProcess({"--port", sim.SlavePath(), "--id", "2", "slots"});
    // Device id 2 has nothing recorded on this port, so the listing says so.
    EXPECT_THAT(result.strOut, HasSubstr("no slots recorded for port:"));

    result = RunCliInProcess({"--port", sim.SlavePath(), "info", "--json"});
    EXPECT_EQ(result.nExit, CLI_USAGE);
}

// The module never answers: the frames go out, but nothing says the slot holds
// the picture, so the map keeps nothing.
TEST_F(SlotsTest, AStoreTheModuleNeverAnsweredWritesNothing)
{
    SimFaults silent;
    silent.bSilent = true;
    CSimModule& sim = m_sims.Add("KD-7703", 1, silent);
    CliOptions options;
    // A 300 ms reply silence lets the run give up soon on the module that never answers.
    options.timing.dwReplySilenceMs = 300;
    RunCliInProcess({"--port", sim.SlavePath(), "--panel", "96x96", "download", m_strPicture, "5"},
                    options);
    // The slot is held on the module, so the frames went out; the map stays empty only because no
    // answer came.
    ASSERT_TRUE(sim.WaitFor([](const SimState& s) { return s.mapSlots.count(5) > 0; }, 30s));
    EXPECT_TRUE(Map().empty());
}

// program writes every slot of every module, each module on its own thread.
TEST_F(SlotsTest, ProgramWritesEachModulesSlots)
{
    CSimModule& first = m_sims.Add("KD-7705");
    CSimModule& second = m_sims.Add("KD-7703", 2);
    const std::string strManifest =
        m_dir.Write("m.txt",
                    []
                    {
                        // Slot 1 takes the picture as it is, slot 2 adds the option dither; the
                        // name is quoted because of its space.
                        const std::string s = "1 \"sun rise.bmp\"\n2 \"sun rise.bmp\" dither\n";
                        return std::vector<uint8_t>(s.begin(), s.end());
                    }());
    const CliResult result = RunCliInProcess(
        {"--port", first.SlavePath() + "," + second.SlavePath() + ":id=2", "program", strManifest});
    ASSERT_EQ(result.nExit, CLI_OK) << result.strErr << result.strOut;
    const std::vector<SlotMapEntry> entries = Map();
    const auto one = ModuleSlots(entries, "port:" + first.SlavePath(), 1);
    const auto two = ModuleSlots(entries, "port:" + second.SlavePath(), 2);
    ASSERT_EQ(one.size(), 2U);
    ASSERT_EQ(two.size(), 2U);
    // The option from the manifest's second line reaches the second module's map entry.
    EXPECT_EQ(two[1].strOptions, "dither");
    EXPECT_EQ(two[1].strSha256, Sha256Hex(*second.Slot(2)));
    EXPECT_EQ(one[0].strPanel, "128x128");
}
} // namespace
