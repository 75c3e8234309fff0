// The systemd user units: verified as systemd reads them, and lumivod started
// on the socket systemd passes (systemd-socket-activate plays the manager; no
// user session needed). Skipped where the tools are missing or cannot run.
#include "ScopedUserDirs.h"
#include "ServiceHarness.h"
#include "service/ServiceConfig.h"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/wait.h>

namespace
{
// Reads the whole file into one string; a file that cannot be opened gives an empty string rather
// than an error, so the checks that follow fail on their text instead of throwing.
std::string ReadText(const std::string& strPath)
{
    std::ifstream file(strPath);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

// The units as installed: the service's ExecStart names the built program.
std::filesystem::path WriteUnits(const std::string& strRoot)
{
    const std::filesystem::path dir = std::filesystem::path(strRoot) / "units";
    std::filesystem::create_directories(dir);
    std::filesystem::copy_file(LUMIVO_SYSTEMD_DIR "/lumivod.socket", dir / "lumivod.socket");
    std::string strService = ReadText(LUMIVO_SYSTEMD_DIR "/lumivod.service.in");
    // Swaps only the first "@LUMIVOD_BINARY@" (16 characters, hence the 16) for the built
    // program's path; if the template lacks it, find returns npos and replace throws.
    strService.replace(strService.find("@LUMIVOD_BINARY@"), 16, LUMIVOD_PATH);
    // The unnamed stream is closed at the end of this statement, so the service unit is complete
    // on disk before systemd-analyze reads it.
    std::ofstream(dir / "lumivod.service") << strService;
    return dir;
}

TEST(ServiceUnitsTest, UnitsKeepTheSocketTheUsersOnly)
{
    const std::string strSocket = ReadText(LUMIVO_SYSTEMD_DIR "/lumivod.socket");
    // Each setting is searched with its trailing newline, so only a line holding exactly this
    // value matches, not one that merely starts with it.
    EXPECT_NE(strSocket.find("ListenStream=%t/lumivo/lumivod.sock\n"), std::string::npos);
    EXPECT_NE(strSocket.find("SocketMode=0600\n"), std::string::npos);
    EXPECT_NE(strSocket.find("DirectoryMode=0700\n"), std::string::npos);
    EXPECT_NE(ReadText(LUMIVO_SYSTEMD_DIR "/lumivod.service.in").find("--foreground"),
              std::string::npos);
}

TEST(ServiceUnitsTest, SystemdVerifiesTheUnits)
{
    if (!std::filesystem::exists("/usr/bin/systemd-analyze"))
        GTEST_SKIP() << "systemd-analyze is not installed";
    CScopedUserDirs dirs;
    ASSERT_TRUE(dirs.IsValid());
    const std::filesystem::path dir = WriteUnits(dirs.Root());
    CLumivod verify;
    ASSERT_TRUE(verify.Spawn(
        {"--user", "verify", (dir / "lumivod.socket").string(), (dir / "lumivod.service").string()},
        "/usr/bin/systemd-analyze"));
    const auto status = verify.WaitExit();
    ASSERT_TRUE(status);
    const std::string strErr = verify.Stderr();
    // These messages mean systemd-analyze could not set up a user manager here, so the test is
    // skipped; any other failure still counts against the units.
    if (strErr.find("Failed to initialize manager") != std::string::npos ||
        strErr.find("Failed to lookup") != std::string::npos)
        GTEST_SKIP() << "systemd-analyze cannot run here: " << strErr;
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << strErr;
    // A clean exit is not enough: any complaint that names lumivod on stderr is a warning about
    // these units.
    EXPECT_EQ(strErr.find("lumivod"), std::string::npos) << strErr;
}

TEST(ServiceUnitsTest, LumivodStartsOnTheSocketSystemdPasses)
{
    const char* szActivate = "/usr/bin/systemd-socket-activate";
    if (!std::filesystem::exists(szActivate))
        GTEST_SKIP() << "systemd-socket-activate is not installed";
    CScopedUserDirs dirs;
    ASSERT_TRUE(dirs.IsValid());
    const std::string strSocket = ServiceSocketPath(); // makes the runtime folder
    ASSERT_FALSE(strSocket.empty());
    CLumivod activate;
    ASSERT_TRUE(activate.Spawn(
        {"--listen=" + strSocket, LUMIVOD_PATH, "--foreground", "--port", "/dev/null-nothing"},
        szActivate));
    // The client must not connect before systemd-socket-activate has bound the socket, or Connect
    // would find nothing listening.
    ASSERT_TRUE(activate.WaitStderr("Listening on")) << activate.Stderr();
    // The first client starts the service on the socket; it answers as it would on its own.
    CClient client;
    ASSERT_TRUE(client.Connect());
    EXPECT_EQ(Fields(client.Version())["service"], "lumivod");
    std::vector<std::string> lines;
    const auto reply = client.Request(R"({"kind":"lines"})", &lines);
    EXPECT_EQ(Fields(reply.value_or(""))["exit"], "0");
    // Exactly one line: the single --port the activated service was given, which shows its
    // arguments reached it through the activator.
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(Fields(lines[0])["port"], "/dev/null-nothing");
    // The service's log must say it took the passed socket, not one it bound itself on the same
    // path.
    EXPECT_TRUE(activate.WaitStderr("the socket systemd passed")) << activate.Stderr();
    const int nStatus = activate.Stop();
    EXPECT_TRUE(WIFEXITED(nStatus) && WEXITSTATUS(nStatus) == 0) << activate.Stderr();
}
} // namespace
