// The module's output folder when others could plant links in it: a folder
// another user can write to is refused, and a link under one of the names the
// module writes is replaced, never written through.
#include "SimHost.h"
#include "SimModule.h"
#include "TwoUsers.h"
#include "platform/atomicfile.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <vector>

namespace
{
constexpr auto WAIT = 10s;

std::string ReadText(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

bool WriteText(const std::filesystem::path& path, const std::string& str)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << str;
    return static_cast<bool>(out.flush());
}

// lumivo-sim run to its end; its exit status, or -1 when it was still running
// after the bound (and was stopped).
int RunSimToEnd(const std::vector<std::string>& args, const std::string& strErrFile)
{
    const pid_t pid = ::fork();
    if (pid < 0)
        return -1;
    if (pid == 0)
    {
        const int fdErr = ::open(strErrFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int fdNull = ::open("/dev/null", O_WRONLY);
        if (fdErr < 0 || fdNull < 0 || ::dup2(fdErr, 2) < 0 || ::dup2(fdNull, 1) < 0)
            ::_exit(120);
        std::vector<std::string> vecArgs = {LUMIVO_SIM_PATH};
        vecArgs.insert(vecArgs.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (auto& str : vecArgs)
            argv.push_back(str.data());
        argv.push_back(nullptr);
        ::execv(LUMIVO_SIM_PATH, argv.data());
        ::_exit(121);
    }
    const auto tEnd = std::chrono::steady_clock::now() + 30s;
    int nStatus = 0;
    while (::waitpid(pid, &nStatus, WNOHANG) == 0)
    {
        if (std::chrono::steady_clock::now() > tEnd)
        {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
            return -1;
        }
        std::this_thread::sleep_for(20ms); // polling a child's end, not ordering steps
    }
    return WIFEXITED(nStatus) ? WEXITSTATUS(nStatus) : -1;
}

TEST(SimOutFolderTest, AFolderAnotherUserCanWriteToIsRefused)
{
    if (!CanSwitchUsers())
        GTEST_SKIP() << "needs root to act as two users";
    CTempDir base;
    ASSERT_FALSE(base.Path().empty());
    ASSERT_EQ(::chmod(base.Path().c_str(), 0755), 0);
    // The victim's own folder and file; the other user's folder open to all.
    const auto victimDir = base.Path() / "victim";
    const auto shared = base.Path() / "simout";
    const auto victimFile = victimDir / "notes.txt";
    ASSERT_TRUE(std::filesystem::create_directory(victimDir));
    ASSERT_EQ(::chown(victimDir.c_str(), VICTIM_UID, VICTIM_UID), 0);
    ASSERT_TRUE(RunAsUser(VICTIM_UID, [&] { return WriteText(victimFile, "precious\n"); }));
    ASSERT_TRUE(std::filesystem::create_directory(shared));
    ASSERT_EQ(::chown(shared.c_str(), OTHER_UID, OTHER_UID), 0);
    ASSERT_TRUE(RunAsUser(
        OTHER_UID,
        [&]
        {
            return ::chmod(shared.c_str(), 0777) == 0 &&
                   ::symlink(victimFile.c_str(), (shared / "slot-001.bin").c_str()) == 0 &&
                   ::symlink(victimFile.c_str(), (shared / "frames.jsonl").c_str()) == 0;
        }));

    const std::string strErr = (victimDir / "err.txt").string();
    const auto runSim = [&](const std::filesystem::path& out, int nExpected) {
        return RunAsUser(VICTIM_UID,
                         [&] {
                             return RunSimToEnd({"--out", out}, strErr) == nExpected;
                         });
    };
    // Refused at once, before the module starts, with the reason.
    EXPECT_TRUE(runSim(shared, 1));
    EXPECT_NE(ReadText(strErr).find("--out " + shared.string() +
                                    " belongs to another user; give a folder of your own"),
              std::string::npos)
        << ReadText(strErr);
    // A folder of one's own that others can write to is refused as well.
    const auto open = victimDir / "open";
    ASSERT_TRUE(RunAsUser(
        VICTIM_UID,
        [&] { return ::mkdir(open.c_str(), 0777) == 0 && ::chmod(open.c_str(), 0777) == 0; }));
    EXPECT_TRUE(runSim(open, 1));
    EXPECT_NE(ReadText(strErr).find("can be written by others"), std::string::npos);
    EXPECT_EQ(ReadText(victimFile), "precious\n");

    // A new folder is made private.
    const auto fresh = victimDir / "fresh";
    EXPECT_TRUE(RunAsUser(VICTIM_UID,
                          [&]
                          {
                              std::string strWhy;
                              struct stat st = {};
                              return EnsurePrivateFolder(fresh, strWhy) &&
                                     ::lstat(fresh.c_str(), &st) == 0 &&
                                     (st.st_mode & 0777) == 0700 && st.st_uid == VICTIM_UID;
                          }));
}

// Even in a folder of one's own, each file is replaced whole or appended to
// only when it is a file of ours: a link there is never followed.
TEST(SimOutFolderTest, LinksUnderTheModulesNamesAreNotFollowed)
{
    CTempDir dir;
    CTempDir elsewhere;
    ASSERT_FALSE(dir.Path().empty());
    const auto victim = elsewhere.Path() / "victim.txt";
    ASSERT_TRUE(WriteText(victim, "precious\n"));
    for (const char* pszName : {"slot-001.bin", "slot-001.png", "panel.png", "frames.jsonl"})
        ASSERT_EQ(::symlink(victim.c_str(), (dir.Path() / pszName).c_str()), 0) << pszName;

    CSimModule module;
    SimConfig config;
    config.strModel = "KD-7703";
    config.strOutDir = dir.Path().string();
    std::vector<std::string> vecLog;
    std::mutex mutexLog;
    config.fnLog = [&](const std::string& str)
    {
        std::lock_guard lock(mutexLog);
        vecLog.push_back(str);
    };
    ASSERT_TRUE(module.Start(config));
    CTestHost host;
    ASSERT_TRUE(host.Open(module.SlavePath()));
    const Bytes block(18432, 0x5A);
    for (const Bytes& frame : {Bytes{0x1B, 0x01, 0xFE, 0x47, 0x48, 0x00, 0x53}, block,
                               Bytes{0x1B, 0x01, 0xFE, 0x53, 0x30, 0x30, 0x31},
                               Bytes{0x1B, 0x01, 0xFE, 0x44, 0x30, 0x30, 0x31}})
    {
        ASSERT_TRUE(host.Write(frame));
        ASSERT_EQ(host.Read(5, WAIT).size(), 5u);
    }
    ASSERT_TRUE(module.WaitFor([](const SimState& s) { return s.nShownSlot == 1; }, WAIT));
    module.Stop();

    EXPECT_EQ(ReadText(victim), "precious\n");
    struct stat st = {};
    ASSERT_EQ(::lstat((dir.Path() / "slot-001.bin").c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode)) << "the link itself is replaced";
    EXPECT_EQ(ReadText(dir.Path() / "slot-001.bin"), std::string(block.begin(), block.end()));
    ASSERT_EQ(::lstat((dir.Path() / "frames.jsonl").c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode)) << "the record is not appended through the link";
    std::lock_guard lock(mutexLog);
    EXPECT_TRUE(
        std::any_of(vecLog.begin(), vecLog.end(),
                    [](const std::string& str)
                    { return str.find("frames.jsonl: is a symbolic link") != std::string::npos; }));
    // No side file is left behind.
    for (const auto& entry : std::filesystem::directory_iterator(dir.Path()))
        EXPECT_EQ(entry.path().filename().string().find(".tmp-"), std::string::npos)
            << entry.path();
}
} // namespace
