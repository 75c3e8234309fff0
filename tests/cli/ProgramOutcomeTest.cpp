// lumivo-cli program: what a run counts as stored, what it writes to the
// record, and the exit code of a module that never got going.
#include "CliRunner.h"

#include "BmpBuilder.h"
#include "CliSims.h"
#include "PtyPair.h"
#include "SimModule.h"
#include "serial/serial.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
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

std::vector<std::string> Lines(const std::string& str)
{
    std::vector<std::string> lines;
    size_t nStart = 0;
    for (size_t n; (n = str.find('\n', nStart)) != std::string::npos; nStart = n + 1)
        lines.push_back(str.substr(nStart, n - nStart));
    return lines;
}

std::vector<std::string> FileLines(const std::string& strPath)
{
    const Bytes bytes = ReadFileBytes(strPath);
    return Lines(std::string(bytes.begin(), bytes.end()));
}

// The table row of a port, or "" when there is none.
std::string Row(const std::string& strOut, const std::string& strPort)
{
    for (const std::string& str : Lines(strOut))
        if (str.rfind(strPort + " ", 0) == 0)
            return str;
    return "";
}

class ProgramOutcomeTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // A grey picture: what it looks like does not matter here.
        m_dir.Write("p.bmp", BuildBmp(MakePicture(48, 32, 24, [](int, int) { return 0x808080u; })));
    }
    CSimModule& AddSim(const std::string& strModel = "KD-7705") { return m_sims.Add(strModel); }
    std::string Manifest(const std::string& strName, const std::string& strText) const
    {
        return m_dir.Write(strName, Bytes(strText.begin(), strText.end()));
    }
    CTempDir m_dir;
    CCliSims m_sims;
};

// A second run adds its lines to the record of the first: a production line
// keeps one record for the whole day.
TEST_F(ProgramOutcomeTest, TheRecordKeepsTheLinesOfEveryRun)
{
    CSimModule& sim = AddSim();
    const std::string strRecord = m_dir.Path() + "/day.jsonl";
    const std::string strFirst = Manifest("first.txt", "1 p.bmp\n2 p.bmp\n");
    const std::string strSecond = Manifest("second.txt", "7 p.bmp\n");
    for (const std::string& strManifest : {strFirst, strSecond})
    {
        const CliResult result = RunCliInProcess(
            {"--port", sim.SlavePath(), "program", strManifest, "--record", strRecord});
        ASSERT_EQ(result.nExit, CLI_OK) << result.strErr << result.strOut;
    }
    const std::vector<std::string> lines = FileLines(strRecord);
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_THAT(lines[0], HasSubstr("\"slot\": 1, "));
    EXPECT_THAT(lines[1], HasSubstr("\"slot\": 2, "));
    EXPECT_THAT(lines[2], HasSubstr("\"slot\": 7, "));
    for (const std::string& str : lines)
        EXPECT_THAT(str, HasSubstr("\"port\": \"" + sim.SlavePath() + "\""));
}

// The test plays the module and leaves one write of each slot unanswered: the
// header of slot 1, the block of slot 2, the store frame of slot 3. Only slot 4,
// every write answered, counts as stored and has its line in the record.
TEST_F(ProgramOutcomeTest, ASlotWithAWriteUnansweredIsNeitherCountedNorRecorded)
{
    CPtyPair pty;
    ASSERT_TRUE(pty.IsValid());
    const std::string strManifest = Manifest("m.txt", "1 p.bmp\n2 p.bmp\n3 p.bmp\n4 p.bmp\n");
    const std::string strRecord = m_dir.Path() + "/r.jsonl";
    CliOptions options;
    // Long enough for this thread's answers on a loaded machine; each slot
    // waits this long once, for the write left unanswered.
    options.timing.dwReplySilenceMs = 2500;
    auto future =
        std::async(std::launch::async,
                   [&]
                   {
                       return RunCliInProcess({"--panel", "128x128", "--port", pty.SlavePath(),
                                               "program", strManifest, "--record", strRecord},
                                              options);
                   });
    // The write each slot leaves unanswered (slot 4: none).
    enum
    {
        HEADER,
        BLOCK,
        STORE
    };
    for (int nSlot = 1; nSlot <= 4; ++nSlot)
    {
        SCOPED_TRACE(nSlot);
        const int nUnanswered = nSlot - 1;
        const Bytes header = pty.Receive(7);
        ASSERT_EQ(header, (Bytes{0x1B, 0x01, 0xFE, 'G', 0x80, 0x00, 'S'}));
        if (nUnanswered != HEADER)
        {
            ASSERT_TRUE(pty.Send({0x1B, 0x01, 0xFE, 'G', 'H'}));
        }
        ASSERT_EQ(pty.Receive(32768, 30s).size(), 32768u);
        if (nUnanswered != BLOCK)
        {
            ASSERT_TRUE(pty.Send({0x1B, 0x01, 0xFE, 'G', 'K'}));
        }
        const Bytes store = pty.Receive(7);
        ASSERT_EQ(store, (Bytes{0x1B, 0x01, 0xFE, 'S', '0', '0', static_cast<BYTE>('0' + nSlot)}));
        if (nUnanswered != STORE)
        {
            ASSERT_TRUE(pty.Send({0x1B, 0x01, 0xFE, 'S', 'K'}));
        }
    }
    ASSERT_EQ(future.wait_for(60s), std::future_status::ready);
    const CliResult result = future.get();

    EXPECT_EQ(result.nExit, CLI_WRITE_FAILED);
    EXPECT_THAT(result.strErr, HasSubstr("not every module got every slot (1 of 1 incomplete)"));
    for (const char* psz : {"slot 001: p.bmp sent, no reply to the image header; not counted",
                            "slot 002: p.bmp sent, no reply to the data block; not counted",
                            "slot 003: p.bmp sent, no reply to the store frame; not counted",
                            "slot 004: p.bmp stored"})
        EXPECT_THAT(result.strOut, HasSubstr(psz));
    const std::string strRow = Row(result.strOut, pty.SlavePath());
    EXPECT_THAT(strRow, HasSubstr(" 1/4 "));
    EXPECT_THAT(strRow, HasSubstr("slot 003: no reply to the store frame within 2500 ms"));
    EXPECT_THAT(result.strOut, HasSubstr("0 of 1 module got every slot"));

    const std::vector<std::string> lines = FileLines(strRecord);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_THAT(lines[0], HasSubstr("\"slot\": 4, "));
}

// The code of the first module (in --port order) that did not get every slot:
// 2 for a port that is not there, 3 for one in use, 4 for a module that does
// not identify; the others go on all the same.
TEST_F(ProgramOutcomeTest, AModuleThatNeverGotGoingGivesItsOwnExitCode)
{
    CSimModule& good = AddSim();
    CSimModule& busy = AddSim();
    CSimModule& unknown = AddSim("XY-1234");
    CSerial holder;
    ASSERT_EQ(holder.Open(busy.SlavePath().c_str()), ERROR_SUCCESS);
    const std::string strMissing = "/nonexistent/tty0";
    const std::string strManifest = Manifest("m.txt", "5 p.bmp\n");
    const struct
    {
        std::vector<std::string> ports;
        int nExit;
        const char* pszWhy; // in the row of the first port
    } cases[] = {
        {{strMissing}, CLI_PORT_NOT_FOUND, "not found: No such file or directory"},
        {{busy.SlavePath()}, CLI_PORT_BUSY, "is busy: another program has it open"},
        {{unknown.SlavePath()}, CLI_NOT_IDENTIFIED, "model code \"XY-1234\" is not in the table"},
        {{good.SlavePath(), unknown.SlavePath(), strMissing}, CLI_NOT_IDENTIFIED, nullptr},
        {{strMissing, busy.SlavePath()}, CLI_PORT_NOT_FOUND, "not found"},
        {{good.SlavePath(), busy.SlavePath()}, CLI_PORT_BUSY, nullptr},
    };
    for (const auto& c : cases)
    {
        std::string strPorts;
        for (const std::string& str : c.ports)
            strPorts += (strPorts.empty() ? "" : ",") + str;
        SCOPED_TRACE(strPorts);
        const CliResult result = RunCliInProcess({"--port", strPorts, "program", strManifest});
        EXPECT_EQ(result.nExit, c.nExit) << result.strErr << result.strOut;
        EXPECT_THAT(result.strErr, HasSubstr("not every module got every slot"));
        if (c.pszWhy)
        {
            EXPECT_THAT(Row(result.strOut, c.ports.front()), HasSubstr(c.pszWhy));
        }
        if (c.ports.front() == good.SlavePath())
        {
            EXPECT_THAT(Row(result.strOut, good.SlavePath()), HasSubstr(" 1/1 "));
        }
    }
    EXPECT_TRUE(good.Slot(5).has_value());
    EXPECT_FALSE(busy.Slot(5).has_value());
    EXPECT_FALSE(unknown.Slot(5).has_value());
}
} // namespace
