// lumivo-cli program --station: modules programmed as their links appear in a
// watched folder, several at once, one pulled mid-download, one plugged twice.
#include "CliRunner.h"
#include "CliStation.h"

#include "BmpBuilder.h"
#include "CliSims.h"
#include "SimModule.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <streambuf>
#include <thread>
#include <unistd.h>

namespace
{
using namespace std::chrono_literals;
using ::testing::HasSubstr;
using Bytes = std::vector<std::uint8_t>;

// An output stream that the station's threads write to while the test reads it.
class CSharedText : public std::streambuf
{
public:
    std::string Text()
    {
        std::lock_guard lock(m_mutex);
        return m_str;
    }
    size_t Count(const std::string& strPart)
    {
        const std::string str = Text();
        size_t n = 0;
        for (size_t i = str.find(strPart); i != std::string::npos; i = str.find(strPart, i + 1))
            ++n;
        return n;
    }
    // Waits (generously bounded) until strPart is there nCount times.
    bool AwaitCount(const std::string& strPart, size_t nCount)
    {
        const auto tEnd = std::chrono::steady_clock::now() + 120s;
        while (Count(strPart) < nCount)
        {
            if (std::chrono::steady_clock::now() > tEnd)
                return false;
            std::this_thread::sleep_for(10ms);
        }
        return true;
    }

protected:
    int_type overflow(int_type ch) override
    {
        if (ch != traits_type::eof())
        {
            std::lock_guard lock(m_mutex);
            m_str += traits_type::to_char_type(ch);
        }
        return ch;
    }
    std::streamsize xsputn(const char* p, std::streamsize n) override
    {
        std::lock_guard lock(m_mutex);
        m_str.append(p, static_cast<size_t>(n));
        return n;
    }

private:
    std::mutex m_mutex;
    std::string m_str;
};

TEST(Station, ProgramsEachModuleAsItsPortAppearsUntilStopped)
{
    CTempDir dir, watched;
    CCliSims sims;
    CSimModule& first = sims.Add("KD-7705");
    CSimModule& second = sims.Add("KD-7702");
    SimFaults pulled;
    pulled.nHangupInBlock = 1000;
    CSimModule& third = sims.Add("KD-7705", 1, pulled);
    dir.Write("p.bmp", BuildBmp(MakePicture(16, 16, 24, [](int, int) { return 0xFF0000u; })));
    const std::string strText = "1 p.bmp\n2 p.bmp\n";
    const std::string strManifest = dir.Write("m.txt", Bytes(strText.begin(), strText.end()));
    const std::string strRecord = dir.Path() + "/record.jsonl";

    CSharedText text, errors;
    std::ostream out(&text), err(&errors);
    int nExit = -1;
    std::thread station(
        [&]
        {
            nExit = CliMain({"program", strManifest, "--station", "--watch", watched.Path(),
                             "--record", strRecord},
                            out, err);
        });
    ASSERT_TRUE(text.AwaitCount("station: waiting for modules in " + watched.Path(), 1))
        << errors.Text();
    const std::string strFirst = watched.Path() + "/usb-first";
    const std::string strSecond = watched.Path() + "/usb-second";
    const std::string strThird = watched.Path() + "/usb-third";
    // Two at once, then the one pulled in the middle of its first picture.
    ASSERT_EQ(::symlink(first.SlavePath().c_str(), strFirst.c_str()), 0);
    ASSERT_EQ(::symlink(second.SlavePath().c_str(), strSecond.c_str()), 0);
    ASSERT_EQ(::symlink(third.SlavePath().c_str(), strThird.c_str()), 0);
    EXPECT_TRUE(text.AwaitCount(strFirst + ": KD-7705 V1.00, panel 128x128, 2/2 slots, OK\n", 1))
        << text.Text();
    EXPECT_TRUE(text.AwaitCount(strSecond + ": KD-7702 V1.00, panel 96x64, 2/2 slots, OK\n", 1))
        << text.Text();
    EXPECT_TRUE(
        text.AwaitCount(strThird + ": KD-7705 V1.00, panel 128x128, 0/2 slots, failed: ", 1))
        << text.Text();

    // The first one unplugged and plugged again: programmed again.
    ASSERT_EQ(::unlink(strFirst.c_str()), 0);
    ASSERT_EQ(::symlink(first.SlavePath().c_str(), strFirst.c_str()), 0);
    EXPECT_TRUE(text.AwaitCount(strFirst + ": KD-7705 V1.00, panel 128x128, 2/2 slots, OK\n", 2))
        << text.Text();

    StopStation();
    station.join();
    EXPECT_EQ(nExit, CLI_WRITE_FAILED);
    EXPECT_THAT(text.Text(), HasSubstr("station: 4 modules, 3 OK, 1 failed\n"));
    EXPECT_EQ(errors.Text(), "");
    // Each stored slot a record line: 2 slots, 3 good runs.
    const Bytes record = ReadFileBytes(strRecord);
    EXPECT_EQ(std::count(record.begin(), record.end(), '\n'), 6);
}

TEST(Station, ItsOptionsGoTogether)
{
    const struct
    {
        std::vector<std::string> args;
        const char* pszWhy;
    } cases[] = {
        {{"info", "--station"}, "--station and --watch belong to program"},
        {{"program", "m.txt", "--watch", "/tmp"}, "--watch belongs to --station"},
        {{"--port", "COM3", "program", "m.txt", "--station"}, "--station finds its ports itself"},
        {{"program", "m.txt", "--station", "--dry-run"}, "--station finds its ports itself"},
    };
    for (const auto& c : cases)
    {
        const CliResult result = RunCliInProcess(c.args);
        EXPECT_EQ(result.nExit, CLI_USAGE);
        EXPECT_THAT(result.strErr, HasSubstr(c.pszWhy));
    }
    CTempDir dir;
    const std::string strText = "1 p.bmp\n";
    dir.Write("p.bmp", BuildBmp(MakePicture(16, 16, 24, [](int, int) { return 0xFF0000u; })));
    const std::string strManifest = dir.Write("m.txt", Bytes(strText.begin(), strText.end()));
    const CliResult result = RunCliInProcess(
        {"program", strManifest, "--station", "--watch", dir.Path() + "/no-such-folder"});
    EXPECT_EQ(result.nExit, CLI_PORT_NOT_FOUND);
    EXPECT_THAT(result.strErr, HasSubstr("cannot watch " + dir.Path() + "/no-such-folder"));
}
} // namespace
