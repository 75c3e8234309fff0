// lumivo-cli program --station: modules programmed as their links appear in a
// watched folder, several at once, one pulled mid-download, one plugged twice.
#include "CliPicture.h"
#include "CliRunner.h"
#include "CliStation.h"

#include "BmpBuilder.h"
#include "CliSims.h"
#include "PtyPair.h"
#include "SimModule.h"
#include "TwoUsers.h"
#include "platform/unique_fd.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <functional>
#include <mutex>
#include <poll.h>
#include <spawn.h>
#include <streambuf>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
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

// A manifest of nSlots slots of one small picture, in its own folder.
class CManifest
{
public:
    explicit CManifest(int nSlots = 1)
    {
        m_dir.Write("p.bmp", BuildBmp(MakePicture(16, 16, 24, [](int, int) { return 0xFF0000u; })));
        std::string strText;
        for (int i = 1; i <= nSlots; ++i)
            strText += std::to_string(i) + " p.bmp\n";
        m_strPath = m_dir.Write("m.txt", Bytes(strText.begin(), strText.end()));
    }
    const std::string& Path() const { return m_strPath; }

private:
    CTempDir m_dir;
    std::string m_strPath;
};

// A station on a folder, run in-process until the test ends it.
class CStationRun
{
public:
    CStationRun(const std::string& strManifest, const std::string& strWatch,
                const CliOptions& options = {})
        : m_out(&m_text), m_err(&m_errors)
    {
        m_thread = std::thread(
            [=, this]
            {
                m_nExit = CliMain({"program", strManifest, "--station", "--watch", strWatch}, m_out,
                                  m_err, options);
            });
        m_bWaiting = m_text.AwaitCount("station: waiting for modules in " + strWatch, 1);
    }
    ~CStationRun() { Stop(); }
    bool IsWaiting() const { return m_bWaiting; }
    CSharedText& Text() { return m_text; }
    std::string Errors() { return m_errors.Text(); }
    // Ends the station (once the modules under way are done); its exit code.
    int Stop()
    {
        if (m_thread.joinable())
        {
            StopStation();
            m_thread.join();
        }
        return m_nExit;
    }

private:
    CSharedText m_text, m_errors;
    std::ostream m_out, m_err;
    int m_nExit = -1;
    bool m_bWaiting = false;
    std::thread m_thread;
};

// A link named strName in strDir to strTarget.
std::string Plug(const std::string& strDir, const std::string& strName,
                 const std::string& strTarget)
{
    const std::string strLink = strDir + "/" + strName;
    EXPECT_EQ(::symlink(strTarget.c_str(), strLink.c_str()), 0) << strLink;
    return strLink;
}

// A reply wait far longer than any test takes: a silent module holds its run
// until the test hangs it up.
CliOptions PatientOptions(size_t nModulesAtOnce = STATION_MODULES_AT_ONCE)
{
    CliOptions options;
    options.timing.dwReplySilenceMs = 600000;
    options.nStationModules = nModulesAtOnce;
    return options;
}

SimFaults Silent()
{
    SimFaults faults;
    faults.bSilent = true;
    return faults;
}

// Waits (generously bounded) until the module got its first frame: its run is under way.
bool RunUnderWay(const CSimModule& sim)
{
    return sim.WaitFor([](const SimState& state) { return state.nFrames > 0; }, 120s);
}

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

    // Each picture is decoded once for the whole station, not once a module.
    std::atomic<int> nDecoded{0};
    const PictureDecodeHook previous =
        SetPictureDecodeHook([&](const std::string&) { ++nDecoded; });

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
    SetPictureDecodeHook(previous);
    EXPECT_EQ(nDecoded, 1);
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

TEST(Station, TakesOnlyAFolderOfItsOwnThatOthersCannotWriteTo)
{
    const CManifest manifest;
    CTempDir dir;
    const std::string strShared = dir.Path() + "/shared";
    ASSERT_EQ(::mkdir(strShared.c_str(), 0700), 0);
    ASSERT_EQ(::chmod(strShared.c_str(), 01777), 0);
    const std::string strGroup = dir.Path() + "/group";
    ASSERT_EQ(::mkdir(strGroup.c_str(), 0700), 0);
    ASSERT_EQ(::chmod(strGroup.c_str(), 0770), 0);
    const std::string strLink = dir.Path() + "/link";
    ASSERT_EQ(::symlink(dir.Path().c_str(), strLink.c_str()), 0);
    struct
    {
        std::string strDir;
        const char* pszWhy;
    } cases[] = {
        {strShared, "it can be written by others"},
        {strGroup, "it can be written by others"},
        {strLink, "it is a symbolic link"},
    };
    for (const auto& c : cases)
    {
        const CliResult result =
            RunCliInProcess({"program", manifest.Path(), "--station", "--watch", c.strDir});
        EXPECT_EQ(result.nExit, CLI_USAGE) << c.strDir;
        EXPECT_THAT(result.strErr, HasSubstr("cannot watch " + c.strDir + ": " + c.pszWhy +
                                             "; give a folder of your own"));
        EXPECT_EQ(result.strOut, "");
    }
    if (!CanSwitchUsers())
        GTEST_SKIP() << "another user's folder needs root to make";
    const std::string strTheirs = dir.Path() + "/theirs";
    ASSERT_EQ(::mkdir(strTheirs.c_str(), 0700), 0);
    ASSERT_EQ(::chown(strTheirs.c_str(), OTHER_UID, OTHER_UID), 0);
    const CliResult result =
        RunCliInProcess({"program", manifest.Path(), "--station", "--watch", strTheirs});
    EXPECT_EQ(result.nExit, CLI_USAGE);
    EXPECT_THAT(result.strErr, HasSubstr("cannot watch " + strTheirs +
                                         ": it belongs to another user; give a folder"));
}

// /dev/zero is a character device but no terminal: nothing is written to it
// nor read from it (it once grew the read-ahead by gigabytes and never let go
// of its run). An entry another user put in the folder may lead to any
// terminal (another user's session): it is not opened.
TEST(Station, RefusesWhatIsNoTerminalAndEntriesOfOthers)
{
    const CManifest manifest;
    CTempDir watched, staging;
    CCliSims sims;
    CSimModule& module = sims.Add("KD-7705");
    CPtyPair terminal;
    ASSERT_TRUE(terminal.IsValid());
    CStationRun station(manifest.Path(), watched.Path());
    ASSERT_TRUE(station.IsWaiting()) << station.Errors();

    const std::string strZero = Plug(watched.Path(), "usb-zero", "/dev/zero");
    EXPECT_TRUE(station.Text().AwaitCount(strZero + ": 0/1 slots, failed: port " + strZero +
                                              " not found: not a serial device (not a terminal)\n",
                                          1))
        << station.Text().Text();

    const std::string strFile = staging.Write("usb-file", {1, 2, 3});
    ASSERT_EQ(::rename(strFile.c_str(), (watched.Path() + "/usb-file").c_str()), 0);
    EXPECT_TRUE(station.Text().AwaitCount(
        "station: " + watched.Path() + "/usb-file ignored: not a link or a device node\n", 1))
        << station.Text().Text();

    if (CanSwitchUsers())
    {
        // Made elsewhere and moved in whole, so it is never there as root's.
        const std::string strStaged = Plug(staging.Path(), "usb-theirs", terminal.SlavePath());
        ASSERT_EQ(::lchown(strStaged.c_str(), OTHER_UID, OTHER_UID), 0);
        ASSERT_EQ(::rename(strStaged.c_str(), (watched.Path() + "/usb-theirs").c_str()), 0);
        EXPECT_TRUE(station.Text().AwaitCount("station: " + watched.Path() +
                                                  "/usb-theirs ignored: put there by another "
                                                  "user (uid " +
                                                  std::to_string(OTHER_UID) + ")\n",
                                              1))
            << station.Text().Text();
    }

    // A module plugged after all of them is programmed: they were dealt with first.
    const std::string strModule = Plug(watched.Path(), "usb-module", module.SlavePath());
    EXPECT_TRUE(
        station.Text().AwaitCount(strModule + ": KD-7705 V1.00, panel 128x128, 1/1 slots, OK\n", 1))
        << station.Text().Text();
    EXPECT_TRUE(terminal.ReceiveAvailable(0ms).empty());
    EXPECT_EQ(station.Stop(), CLI_PORT_NOT_FOUND);
    EXPECT_THAT(station.Text().Text(), HasSubstr("station: 2 modules, 1 OK, 1 failed\n"));
}

// udev removes /dev/serial/by-id (and /dev/serial) when the last adapter with a
// serial number goes, and makes them again for the next one: the station
// takes its folder up again, with what is in it by then.
TEST(Station, TakesItsFolderUpAgainWhenItComesBack)
{
    const CManifest manifest;
    CTempDir dir;
    CCliSims sims;
    const std::string strSerial = dir.Path() + "/serial";
    const std::string strById = strSerial + "/by-id";
    ASSERT_EQ(::mkdir(strSerial.c_str(), 0755), 0);
    ASSERT_EQ(::mkdir(strById.c_str(), 0755), 0);
    CStationRun station(manifest.Path(), strById);
    ASSERT_TRUE(station.IsWaiting()) << station.Errors();

    const struct
    {
        bool bParentToo;
        const char* pszName;
    } cases[] = {{false, "usb-first"}, {true, "usb-second"}, {false, "usb-third"}};
    size_t nGone = 0;
    for (const auto& c : cases)
    {
        ASSERT_EQ(::rmdir(strById.c_str()), 0);
        if (c.bParentToo)
        {
            ASSERT_EQ(::rmdir(strSerial.c_str()), 0);
        }
        EXPECT_TRUE(station.Text().AwaitCount(
            "station: " + strById + " went away; waiting for it to come back\n", ++nGone))
            << station.Text().Text();
        if (c.bParentToo)
        {
            ASSERT_EQ(::mkdir(strSerial.c_str(), 0755), 0);
        }
        ASSERT_EQ(::mkdir(strById.c_str(), 0755), 0);
        // At once, as udev does: the link may come before the folder is watched again.
        const std::string strPort = Plug(strById, c.pszName, sims.Add("KD-7705").SlavePath());
        EXPECT_TRUE(station.Text().AwaitCount(
            strPort + ": KD-7705 V1.00, panel 128x128, 1/1 slots, OK\n", 1))
            << c.pszName << "\n"
            << station.Text().Text();
        ASSERT_EQ(::unlink(strPort.c_str()), 0);
    }
    EXPECT_EQ(station.Stop(), CLI_OK);
    EXPECT_THAT(station.Text().Text(), HasSubstr("station: 3 modules, 3 OK, 0 failed\n"));
}

// A module plugged again while its run is under way is programmed again once
// that run ends: here the first module never answers and is pulled, and the
// one plugged in its place gets the pictures.
TEST(Station, AModulePluggedAgainWhileBeingProgrammedIsProgrammedAgain)
{
    const CManifest manifest;
    CTempDir watched;
    CCliSims sims;
    CSimModule& silent = sims.Add("KD-7705", 1, Silent());
    CSimModule& replacement = sims.Add("KD-7705");
    CSimModule& barrier = sims.Add("KD-7702");
    CStationRun station(manifest.Path(), watched.Path(), PatientOptions());
    ASSERT_TRUE(station.IsWaiting()) << station.Errors();

    const std::string strPort = Plug(watched.Path(), "usb-module", silent.SlavePath());
    ASSERT_TRUE(RunUnderWay(silent));
    ASSERT_EQ(::unlink(strPort.c_str()), 0);
    Plug(watched.Path(), "usb-module", replacement.SlavePath());
    // The station takes its entries in order: once this one is programmed,
    // the port plugged again was seen, while the silent run still waits.
    const std::string strBarrier = Plug(watched.Path(), "usb-barrier", barrier.SlavePath());
    ASSERT_TRUE(
        station.Text().AwaitCount(strBarrier + ": KD-7702 V1.00, panel 96x64, 1/1 slots, OK\n", 1))
        << station.Text().Text();
    EXPECT_EQ(station.Text().Count(strPort + ": "), 0u);

    silent.Stop(); // pulled: the first run fails
    EXPECT_TRUE(
        station.Text().AwaitCount(strPort + ": KD-7705 V1.00, panel 128x128, 1/1 slots, OK\n", 1))
        << station.Text().Text();
    const std::string strText = station.Text().Text();
    EXPECT_LT(strText.find(strPort + ": 0/1 slots, failed: "), strText.find(strPort + ": KD-7705"));
    EXPECT_EQ(station.Stop(), CLI_WRITE_FAILED);
    EXPECT_THAT(station.Text().Text(), HasSubstr("station: 3 modules, 2 OK, 1 failed\n"));
}

// More modules than the pool holds: the rest wait their turn, untouched, and
// every one is programmed.
TEST(Station, MoreModulesThanThePoolHoldsAllGetProgrammed)
{
    const CManifest manifest;
    CTempDir watched;
    CCliSims sims;
    CSimModule& first = sims.Add("KD-7705", 1, Silent());
    CSimModule& second = sims.Add("KD-7705", 1, Silent());
    CStationRun station(manifest.Path(), watched.Path(), PatientOptions(2));
    ASSERT_TRUE(station.IsWaiting()) << station.Errors();
    const std::string strFirst = Plug(watched.Path(), "usb-first", first.SlavePath());
    const std::string strSecond = Plug(watched.Path(), "usb-second", second.SlavePath());
    ASSERT_TRUE(RunUnderWay(first));
    ASSERT_TRUE(RunUnderWay(second));

    std::vector<CSimModule*> waiting;
    std::vector<std::string> ports;
    for (int i = 0; i < 4; ++i)
    {
        waiting.push_back(&sims.Add("KD-7702"));
        ports.push_back(
            Plug(watched.Path(), "usb-waiting-" + std::to_string(i), waiting.back()->SlavePath()));
        EXPECT_TRUE(
            station.Text().AwaitCount(ports.back() + ": waits its turn (2 modules at once)\n", 1))
            << station.Text().Text();
    }
    for (const CSimModule* pSim : waiting)
        EXPECT_EQ(pSim->FrameCount(), 0u);

    first.Stop();
    second.Stop();
    for (const std::string& strPort : ports)
        EXPECT_TRUE(
            station.Text().AwaitCount(strPort + ": KD-7702 V1.00, panel 96x64, 1/1 slots, OK\n", 1))
            << station.Text().Text();
    EXPECT_EQ(station.Stop(), CLI_WRITE_FAILED);
    EXPECT_THAT(station.Text().Text(), HasSubstr("station: 6 modules, 4 OK, 2 failed\n"));
}

// An id no other test takes: its count of processes and threads is the station's alone.
constexpr uid_t kLimitedUid = 65531;

// Reads the descriptor into strText until pred holds, it ends or a generous bound passes.
bool ReadUntil(int fd, std::string& strText, const std::function<bool()>& pred)
{
    const auto tEnd = std::chrono::steady_clock::now() + 120s;
    while (!pred())
    {
        if (std::chrono::steady_clock::now() > tEnd)
            return false;
        pollfd pfd{fd, POLLIN, 0};
        if (::poll(&pfd, 1, 100) <= 0)
            continue;
        char buffer[4096];
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n <= 0)
            return pred();
        strText.append(buffer, static_cast<size_t>(n));
    }
    return true;
}

size_t CountOf(const std::string& strText, const std::string& strPart)
{
    size_t n = 0;
    for (size_t i = strText.find(strPart); i != std::string::npos; i = strText.find(strPart, i + 1))
        ++n;
    return n;
}

// In a child that is kLimitedUid: lumivo-cli's station as its own process,
// that user allowed nTasks processes and threads in all, and nLinks links
// made in its folder at once (to nothing: each module fails at once). True
// when every module got its line (strEach in each), and Ctrl+C ended the
// station with its totals and exit code nExit.
bool StationUnderThreadLimit(rlim_t nTasks, size_t nLinks, const std::string& strEach, int nExit)
{
    const CManifest manifest;
    CTempDir watched;
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0)
        return false;
    CUniqueFd fdRead(fds[0]), fdWrite(fds[1]);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fdWrite.Get(), 1);
    posix_spawn_file_actions_adddup2(&actions, fdWrite.Get(), 2);
    std::vector<std::string> args = {LUMIVO_CLI_PATH, "program", manifest.Path(),
                                     "--station",     "--watch", watched.Path()};
    std::vector<char*> argv;
    for (std::string& str : args)
        argv.push_back(str.data());
    argv.push_back(nullptr);
    char szPath[] = "PATH=/usr/bin:/bin";
    // Under AddressSanitizer the leak check at exit needs a task of its own,
    // which the limit leaves none for; elsewhere the setting means nothing.
    char szNoLeakCheck[] = "ASAN_OPTIONS=detect_leaks=0";
    char* envp[] = {szPath, szNoLeakCheck, nullptr};
    const rlimit limit{nTasks, nTasks};
    pid_t pid = -1;
    const bool bSpawned = ::setrlimit(RLIMIT_NPROC, &limit) == 0 &&
                          ::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp) == 0;
    posix_spawn_file_actions_destroy(&actions);
    fdWrite.Reset();
    if (!bSpawned)
        return false;

    std::string strOut;
    bool bOk = ReadUntil(fdRead.Get(), strOut,
                         [&] { return strOut.find("station: waiting") != std::string::npos; });
    for (size_t i = 0; bOk && i < nLinks; ++i)
        bOk = ::symlink(("/nonexistent/usb-" + std::to_string(i)).c_str(),
                        (watched.Path() + "/usb-" + std::to_string(i)).c_str()) == 0;
    bOk =
        bOk && ReadUntil(fdRead.Get(), strOut, [&] { return CountOf(strOut, strEach) >= nLinks; });
    ::kill(pid, SIGINT);
    ReadUntil(fdRead.Get(), strOut, [] { return false; }); // to its end
    int nStatus = 0;
    ::waitpid(pid, &nStatus, 0);
    const std::string strTotals = "station: " + std::to_string(nLinks) + " modules, 0 OK, " +
                                  std::to_string(nLinks) + " failed\n";
    bOk = bOk && WIFEXITED(nStatus) && WEXITSTATUS(nStatus) == nExit &&
          CountOf(strOut, strEach) == nLinks && CountOf(strOut, strTotals) == 1;
    if (!bOk)
        std::fprintf(stderr, "status %d, output:\n%s\n", nStatus, strOut.c_str());
    return bOk;
}

// 150 links under a limit on threads once aborted the station (a thread that
// could not start threw out of it). Without any thread to spare each module
// is a failure of its own; with one, every module waits its turn for it.
TEST(Station, ALimitOnThreadsFailsModulesNotTheStation)
{
    if (!CanSwitchUsers())
        GTEST_SKIP() << "the limit counts every process of the user: it needs an id of its own";
    const struct
    {
        rlim_t nTasks; // the test's child and the station count
        const char* pszEach;
        int nExit;
    } cases[] = {
        {2, "0/1 slots, failed: not programmed: no thread to program it: ", CLI_WRITE_FAILED},
        {3, "0/1 slots, failed: port ", CLI_PORT_NOT_FOUND},
    };
    for (const auto& c : cases)
    {
        const UnprivilegedResult result = RunUnprivileged(
            [&] { return StationUnderThreadLimit(c.nTasks, 150, c.pszEach, c.nExit); },
            kLimitedUid);
        EXPECT_TRUE(result.bRan && result.bPassed) << c.nTasks << ": " << result.strWhy;
    }
}
} // namespace
