// lumivo-sim as a user runs it: first line, port registration, signals.
#include "SimHost.h"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <spawn.h>
#include <sys/wait.h>

extern char** environ;

namespace
{
constexpr auto WAIT = 10s;

// A private runtime folder for the child, so the test never touches the user's port map.

class CSimProcess
{
public:
    // A child still running is killed and reaped so no process outlives the test; after StopWith
    // the pid is -1 and this is skipped.
    ~CSimProcess()
    {
        if (m_pid > 0)
        {
            kill(m_pid, SIGKILL);
            waitpid(m_pid, nullptr, 0);
        }
        if (m_fdOut >= 0)
            close(m_fdOut);
    }

    // Starts the program with its standard output on a pipe and its error stream on /dev/null; the
    // runtime folder replaces any inherited XDG_RUNTIME_DIR, and vecExtraEnv entries follow it.
    // Returns whether posix_spawn succeeded.
    bool Spawn(const std::vector<std::string>& args, const std::string& strRuntime,
               const std::vector<std::string>& vecExtraEnv = {})
    {
        int fds[2];
        // Both ends close on exec, so the child keeps only the copy made onto descriptor 1, which
        // the spawn's dup2 leaves without that flag.
        if (pipe2(fds, O_CLOEXEC) != 0)
            return false;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
        // Its log and usage texts would only clutter the test's output.
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        std::vector<std::string> vecArgs = {LUMIVO_SIM_PATH};
        vecArgs.insert(vecArgs.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (auto& str : vecArgs)
            argv.push_back(str.data());
        argv.push_back(nullptr);
        // Drops every inherited XDG_RUNTIME_DIR entry, so the one added below is the only one the
        // child sees.
        std::vector<std::string> vecEnv;
        for (char** p = environ; *p; ++p)
            if (std::string(*p).rfind("XDG_RUNTIME_DIR=", 0) != 0)
                vecEnv.emplace_back(*p);
        vecEnv.push_back("XDG_RUNTIME_DIR=" + strRuntime);
        vecEnv.insert(vecEnv.end(), vecExtraEnv.begin(), vecExtraEnv.end());
        std::vector<char*> envp;
        for (auto& str : vecEnv)
            envp.push_back(str.data());
        envp.push_back(nullptr);
        const int nErr =
            posix_spawn(&m_pid, LUMIVO_SIM_PATH, &actions, nullptr, argv.data(), envp.data());
        posix_spawn_file_actions_destroy(&actions);
        // The parent drops its write end, so a read returns end of file once the child has exited
        // instead of waiting out the bound.
        close(fds[1]);
        m_fdOut = fds[0];
        return nErr == 0;
    }

    // The next line of standard output, waiting at most the bound.
    std::optional<std::string> Line()
    {
        const auto tEnd = std::chrono::steady_clock::now() + WAIT;
        for (;;)
        {
            const auto nl = m_strBuffer.find('\n');
            if (nl != std::string::npos)
            {
                std::string strLine = m_strBuffer.substr(0, nl);
                m_strBuffer.erase(0, nl + 1);
                return strLine;
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                tEnd - std::chrono::steady_clock::now());
            if (left.count() <= 0)
                return std::nullopt;
            pollfd pfd{m_fdOut, POLLIN, 0};
            // Waits only for the time still left, so one call never exceeds WAIT; a timeout or
            // error gives nullopt.
            if (poll(&pfd, 1, static_cast<int>(left.count())) <= 0)
                return std::nullopt;
            char buf[512];
            const ssize_t n = read(m_fdOut, buf, sizeof buf);
            // End of file gives nullopt too, so a child that exits without printing a line ends
            // the wait early.
            if (n <= 0)
                return std::nullopt;
            m_strBuffer.append(buf, static_cast<std::size_t>(n));
        }
    }

    // Sends the signal and returns the exit status.
    int StopWith(int nSignal)
    {
        // Blocks until the child has ended; with signal 0 nothing is sent, so this waits for the
        // child to exit by itself.
        kill(m_pid, nSignal);
        int nStatus = 0;
        waitpid(m_pid, &nStatus, 0);
        m_pid = -1;
        return nStatus;
    }

private:
    pid_t m_pid = -1;
    int m_fdOut = -1;
    std::string m_strBuffer;
};

TEST(SimProgramTest, RegistersAsComAnswersAndUnregistersOnSignal)
{
    struct Case
    {
        int nSignal;
        bool bWindow;
    };
    // Each case runs a fresh process in its own runtime folder; the windowed case is added only
    // when the build has a window.
    std::vector<Case> cases = {{SIGTERM, false}, {SIGINT, false}};
#ifdef LUMIVO_SIM_HAS_WINDOW
    cases.push_back({SIGTERM, true});
#endif
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.nSignal);
        SCOPED_TRACE(c.bWindow ? "window" : "no window");
        const int nSignal = c.nSignal;
        std::vector<std::string> args = {"--as",    "COM7",    "--id",   "5,3",
                                         "--model", "PW4010R", "--quiet"};
        if (c.bWindow)
            args.push_back("--window");
        CTempDir runtime("lumivo-sim-run");
        ASSERT_FALSE(runtime.Path().empty());
        CSimProcess sim;
        ASSERT_TRUE(sim.Spawn(args, runtime.Path().string(), {"QT_QPA_PLATFORM=offscreen"}));
        // The first line is the terminal path alone, the second a sentence naming the model and
        // the name the port is registered as.
        const auto path = sim.Line();
        ASSERT_TRUE(path);
        EXPECT_EQ(path->rfind("/dev/pts/", 0), 0u) << *path;
        const auto human = sim.Line();
        ASSERT_TRUE(human);
        EXPECT_NE(human->find("PW4010R"), std::string::npos);
        EXPECT_NE(human->find("COM7"), std::string::npos);

        // The registration is a link under the runtime folder named after the --as value, pointing
        // at the printed terminal path.
        const auto link = runtime.Path() / "lumivo" / "ports" / "COM7";
        ASSERT_TRUE(std::filesystem::is_symlink(link));
        EXPECT_EQ(std::filesystem::read_symlink(link).string(), *path);

        CTestHost host;
        ASSERT_TRUE(host.Open(link.string(), true));
        ASSERT_TRUE(host.Write({0x1B, 0x03, 0xFC, 0x49}));
        EXPECT_EQ(host.Read(16, WAIT), Join({0x1B, 0x03, 0xFC}, Text("PW4010R V1.00")));
        host.Close();

        // The folder follows "output in " (ten characters) and ends at the next ';', or at the
        // line's end when none follows.
        const auto outDir = human->substr(human->find("output in ") + 10);
        const auto dirEnd = outDir.find(';');
        // The frame was logged before it was answered.
        EXPECT_GT(std::filesystem::file_size(std::filesystem::path(outDir.substr(0, dirEnd)) /
                                             "frames.jsonl"),
                  0u);

        const int nStatus = sim.StopWith(nSignal);
        EXPECT_TRUE(WIFEXITED(nStatus));
        EXPECT_EQ(WEXITSTATUS(nStatus), 0);
        // symlink_status looks at the link itself, so even a link left dangling would fail this
        // check.
        EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(link)));
    }
}

TEST(SimProgramTest, BadArgumentsExitWithUsage)
{
    CTempDir runtime("lumivo-sim-run");
    for (const auto& args : std::vector<std::vector<std::string>>{{"--model", "KD-77"},
                                                                  {"--firmware", "V1"},
                                                                  {"--id", "256"},
                                                                  {"--id", "1,1"},
                                                                  {"--id", "1,"},
                                                                  {"--id", "2,x"},
                                                                  {"--as", "LPT1"},
                                                                  {"--fault", "loud"},
                                                                  {"--bogus"}})
    {
        CSimProcess sim;
        ASSERT_TRUE(sim.Spawn(args, runtime.Path().string()));
        EXPECT_FALSE(sim.Line()); // nothing on standard output
        // Signal 0 sends nothing; this only waits for the exit the bad arguments cause.
        const int nStatus = sim.StopWith(0);
        EXPECT_TRUE(WIFEXITED(nStatus));
        EXPECT_EQ(WEXITSTATUS(nStatus), 1) << args[0]; // as lumivo-cli's usage errors
    }
}
} // namespace
