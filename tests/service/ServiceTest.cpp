// lumivod end to end: the service in the foreground on simulated modules
// (several ids on one line), several clients at once, every frame on the line
// whole, each slot download one unit, a client killed mid-download, garbage
// and over-long lines on the socket, a client that never reads, the events.
#include "ScopedUserDirs.h"
#include "ServiceHarness.h"
#include "SimModule.h"
#include "TwoUsers.h"
#include "platform/ports.h"
#include "service/ServiceRequest.h"

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace
{
SimConfig Sim(const std::string& strModel, std::vector<std::uint8_t> vecIds = {1})
{
    SimConfig config;
    config.byId = vecIds.front();
    config.vecOtherIds.assign(vecIds.begin() + 1, vecIds.end());
    config.strModel = strModel;
    config.fnLog = [](const std::string&) {};
    // A test thread may stall on a loaded machine: windows it must never hit by accident.
    config.timing.nFrameLimitMs = 60000;
    config.timing.nBlockSilenceMs = 60000;
    config.timing.nDrainLimitMs = 60000;
    return config;
}

std::vector<BYTE> Block(std::size_t n, unsigned nSeed)
{
    std::vector<BYTE> vec(n);
    for (std::size_t i = 0; i < n; ++i)
        vec[i] = static_cast<BYTE>((i * 7 + nSeed * 131 + i / 256) & 0xFF);
    // Frame look-alikes inside the pixels: the line must carry them as data.
    const BYTE fake[] = {0x1B, 0x01, 0xFE, 0x53, 0x30, 0x30, 0x39};
    for (std::size_t at = 0; at + sizeof fake < n; at += 3000)
        std::copy(std::begin(fake), std::end(fake), vec.begin() + static_cast<std::ptrdiff_t>(at));
    return vec;
}

std::string DownloadRequest(const std::string& strPort, int nId, int nSlot,
                            const std::vector<BYTE>& block, const std::string& strTag = "")
{
    std::string str = R"({"kind":"download","port":)" + JsonString(strPort) +
                      ",\"id\":" + std::to_string(nId) + ",\"slot\":" + std::to_string(nSlot) +
                      ",\"block\":\"" + EncodeBase64(block.data(), block.size()) + "\"";
    if (!strTag.empty())
        str += ",\"tag\":" + JsonString(strTag);
    return str + "}";
}

std::string Simple(const std::string& strKind, const std::string& strPort, int nId,
                   const std::string& strMore = "")
{
    return "{\"kind\":" + JsonString(strKind) + ",\"port\":" + JsonString(strPort) +
           ",\"id\":" + std::to_string(nId) + strMore + "}";
}

// Every slot download on the line is one unit: an image header is followed by
// its block and its store frame, for the same id, before any other frame.
void ExpectUnits(const SimState& state)
{
    const auto& r = state.vecRecords;
    std::size_t nUnits = 0;
    for (std::size_t i = 0; i < r.size(); ++i)
    {
        if (r[i].nKind != SimRecord::KIND_FRAME || r[i].chOpcode != 'G')
            continue;
        ASSERT_LT(i + 2, r.size()) << "a download that did not end";
        EXPECT_EQ(r[i + 1].nKind, SimRecord::KIND_BLOCK) << "record " << i + 1;
        EXPECT_EQ(r[i + 1].nId, r[i].nId);
        EXPECT_EQ(r[i + 2].nKind, SimRecord::KIND_FRAME);
        EXPECT_EQ(r[i + 2].chOpcode, 'S') << "record " << i + 2;
        EXPECT_EQ(r[i + 2].nId, r[i].nId);
        ++nUnits;
    }
    EXPECT_GT(nUnits, 0u);
    // Every frame whole: nothing dropped.
    EXPECT_EQ(state.nDropped, 0u);
}

class ServiceTest : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(m_dirs.IsValid()); }

    void StartService(const std::vector<std::string>& args)
    {
        std::vector<std::string> all = {"--foreground"};
        all.insert(all.end(), args.begin(), args.end());
        ASSERT_TRUE(m_service.Spawn(all));
        ASSERT_TRUE(m_service.WaitReady()) << m_service.Stderr();
    }

    CScopedUserDirs m_dirs;
    CLumivod m_service;
};

TEST_F(ServiceTest, SeveralClientsShareTwoLinesAndEachDownloadIsOneUnit)
{
    CSimModule lineA; // three modules, 96x96: header and block in two writes
    CSimModule lineB; // one module, 96x64: header and block in one write
    ASSERT_TRUE(lineA.Start(Sim("KD-7703", {1, 2, 3})));
    ASSERT_TRUE(lineB.Start(Sim("KD-7702")));
    const std::string strA = lineA.SlavePath();
    const std::string strB = lineB.SlavePath();
    StartService({"--port", strA + "@1,2,3", "--port", strB});

    CClient watcher;
    ASSERT_TRUE(watcher.Connect());
    EXPECT_EQ(Fields(watcher.Version())["protocol"], std::to_string(SERVICE_PROTOCOL_VERSION));
    ASSERT_TRUE(watcher.Request(R"({"kind":"subscribe"})"));

    constexpr int CLIENTS = 6;
    constexpr int ROUNDS = 3;
    std::atomic<int> nFailures{0};
    std::vector<std::thread> threads;
    for (int k = 0; k < CLIENTS; ++k)
        threads.emplace_back(
            [&, k]
            {
                CClient client;
                if (!client.Connect())
                {
                    ++nFailures;
                    return;
                }
                const bool bLineB = k == CLIENTS - 1;
                const std::string strPort = bLineB ? strB : strA;
                const int nId = bLineB ? 1 : k % 3 + 1;
                const std::size_t nBytes = bLineB ? 12288 : 18432;
                for (int round = 0; round < ROUNDS; ++round)
                {
                    const int nSlot = ROUNDS * k + round; // within the 96x96 panel's 0 to 23
                    std::vector<std::string> other;
                    const auto reply = client.Request(
                        DownloadRequest(strPort, nId, nSlot,
                                        Block(nBytes, static_cast<unsigned>(nSlot)), "d"),
                        &other);
                    auto fields = Fields(reply.value_or(""));
                    if (fields["exit"] != "0" || fields["verdict"] != "stored" ||
                        fields["tag"] != "d" || other.empty())
                    {
                        ADD_FAILURE() << reply.value_or("no reply");
                        ++nFailures;
                    }
                    fields = Fields(client
                                        .Request(Simple("show", strPort, nId,
                                                        ",\"number\":" + std::to_string(nSlot)))
                                        .value_or(""));
                    if (fields["exit"] != "0" || fields["replied"] != "true")
                        ++nFailures;
                    fields = Fields(client.Request(Simple("info", strPort, nId)).value_or(""));
                    if (fields["exit"] != "0" ||
                        fields["model"] != (bLineB ? "KD-7702" : "KD-7703"))
                        ++nFailures;
                }
            });
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(nFailures.load(), 0);

    for (int k = 0; k < CLIENTS; ++k)
    {
        const bool bLineB = k == CLIENTS - 1;
        const SimState state = (bLineB ? lineB : lineA).State();
        const int nId = bLineB ? 1 : k % 3 + 1;
        for (int round = 0; round < ROUNDS; ++round)
        {
            const int nSlot = ROUNDS * k + round; // within the 96x96 panel's 0 to 23
            ASSERT_TRUE(state.mapIdSlots.count(nId) && state.mapIdSlots.at(nId).count(nSlot))
                << "id " << nId << " slot " << nSlot;
            EXPECT_EQ(state.mapIdSlots.at(nId).at(nSlot),
                      Block(bLineB ? 12288 : 18432, static_cast<unsigned>(nSlot)));
        }
    }
    ExpectUnits(lineA.State());
    ExpectUnits(lineB.State());

    // The watcher saw each download's verdict.
    int nVerdicts = 0;
    while (nVerdicts < CLIENTS * ROUNDS)
    {
        const auto line = watcher.Line();
        ASSERT_TRUE(line) << nVerdicts << " verdicts";
        auto fields = Fields(*line);
        if (fields["event"] == "verdict")
        {
            EXPECT_EQ(fields["verdict"], "stored");
            ++nVerdicts;
        }
    }
    EXPECT_EQ(WEXITSTATUS(m_service.Stop()), 0);
}

TEST_F(ServiceTest, AClientKilledMidDownloadLeavesTheUnitWhole)
{
    CSimModule sim;
    SimConfig config = Sim("KD-7705", {1, 2});
    config.faults.bPace = true; // 32 KiB at line speed: about three seconds on the line
    ASSERT_TRUE(sim.Start(config));
    const std::string strPort = sim.SlavePath();
    StartService({"--port", strPort + "@1,2"});
    CClient watcher;
    ASSERT_TRUE(watcher.Connect());
    ASSERT_TRUE(watcher.Request(R"({"kind":"subscribe"})"));

    const std::vector<BYTE> block = Block(32768, 5);
    const std::string strRequest = DownloadRequest(strPort, 2, 7, block) + "\n";
    const std::string strSocket = SocketPath();
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0)
    {
        // The client: asks for the download and waits to be killed.
        CClient client;
        if (!client.Connect(strSocket) || !client.Send(strRequest))
            _exit(1);
        for (;;)
            pause();
    }
    // Killed once the unit is under way (the service reports its first write).
    bool bStarted = false;
    while (!bStarted)
    {
        const auto line = watcher.Line();
        ASSERT_TRUE(line);
        auto fields = Fields(*line);
        bStarted = fields["event"] == "progress" && fields["slot"] == "7";
    }
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    // Another client's frame for the same line waits for the unit.
    CClient other;
    ASSERT_TRUE(other.Connect());
    const auto show = other.Request(Simple("show", strPort, 1, ",\"number\":3"));
    EXPECT_EQ(Fields(show.value_or(""))["exit"], "0") << show.value_or("");

    std::string strVerdict;
    while (strVerdict.empty())
    {
        const auto line = watcher.Line();
        ASSERT_TRUE(line);
        auto fields = Fields(*line);
        if (fields["event"] == "verdict")
            strVerdict = fields["verdict"];
    }
    EXPECT_EQ(strVerdict, "stored");
    const SimState state = sim.State();
    ASSERT_TRUE(state.mapIdSlots.count(2) && state.mapIdSlots.at(2).count(7));
    EXPECT_EQ(state.mapIdSlots.at(2).at(7), block);
    ExpectUnits(state);
    // The show frame went out after the store, not inside the unit.
    EXPECT_EQ(state.vecRecords.back().chOpcode, 'D');
}

TEST_F(ServiceTest, GarbageIsAnsweredAndTheConnectionKept)
{
    CSimModule sim;
    ASSERT_TRUE(sim.Start(Sim("KD-7705")));
    StartService({"--port", sim.SlavePath()});
    CClient client;
    ASSERT_TRUE(client.Connect());
    const std::string garbage[] = {
        std::string("\x00\xff\xfe{{{\x1b[2J", 10),
        "not json",
        R"({"kind":"format","port":"/dev/sda"})",
        R"({"kind":"info","port":["a"]})",
        R"({"kind":"download","port":"x","slot":1,"block":"****"})",
        R"({"kind":"show","port":"x","number":1234})",
        "{\"kind\":\"info\"",
    };
    for (const std::string& str : garbage)
    {
        SCOPED_TRACE(str);
        const auto reply = client.Request(str);
        ASSERT_TRUE(reply);
        auto fields = Fields(*reply);
        EXPECT_NE(fields["exit"], "0");
        EXPECT_FALSE(fields["error"].empty());
    }
    // Too many digits for the frame: the CLI's code for a refused number.
    EXPECT_EQ(Fields(*client.Request(R"({"kind":"show","port":"x","number":1234})"))["exit"], "6");
    // Still served.
    const auto info = client.Request(Simple("info", sim.SlavePath(), 1));
    EXPECT_EQ(Fields(info.value_or(""))["model"], "KD-7705");
    EXPECT_EQ(sim.State().nDropped, 0u);
}

TEST_F(ServiceTest, ALineLongerThanTheCapIsRefusedAndTheConnectionClosed)
{
    StartService({"--port", "/dev/null-nothing"});
    for (const bool bLineEnd : {false, true})
    {
        SCOPED_TRACE(bLineEnd ? "with a line end" : "without a line end");
        CClient client;
        ASSERT_TRUE(client.Connect());
        std::string str(SERVICE_LINE_LIMIT + 1, 'a');
        if (bLineEnd)
            str += '\n';
        client.Send(str); // the service may close before it has read it all
        const auto line = client.Line();
        ASSERT_TRUE(line);
        auto fields = Fields(*line);
        EXPECT_EQ(fields["kind"], "error");
        EXPECT_EQ(fields["exit"], "1");
        EXPECT_NE(fields["error"].find("longer than"), std::string::npos) << *line;
        EXPECT_TRUE(client.WaitClosed());
    }
    // A line just at the cap is read (and refused as what it is, not for its length).
    CClient client;
    ASSERT_TRUE(client.Connect());
    std::string str = R"({"kind":"lines","tag":")";
    str += std::string(SERVICE_LINE_LIMIT - str.size() - 2, 'x') + "\"}";
    ASSERT_EQ(str.size(), SERVICE_LINE_LIMIT);
    const auto reply = client.Request(str);
    EXPECT_EQ(Fields(reply.value_or(""))["exit"], "0");
}

TEST_F(ServiceTest, AClientThatNeverReadsIsDroppedAndBlocksNobody)
{
    CSimModule sim;
    ASSERT_TRUE(sim.Start(Sim("KD-7705")));
    StartService({"--port", sim.SlavePath()});
    CClient deaf;
    ASSERT_TRUE(deaf.Connect());
    std::atomic<bool> bSendFailed{false};
    std::thread flood(
        [&]
        {
            const std::string strBatch = [&]
            {
                std::string str;
                for (int i = 0; i < 1000; ++i)
                    str += R"({"kind":"lines","tag":"flood"})"
                           "\n";
                return str;
            }();
            // Far more answers than the backlog holds, never read.
            for (int i = 0; i < 200 && !bSendFailed; ++i)
                if (!deaf.Send(strBatch))
                    bSendFailed = true;
        });
    // Meanwhile another client is served.
    CClient other;
    ASSERT_TRUE(other.Connect());
    const auto info = other.Request(Simple("info", sim.SlavePath(), 1));
    EXPECT_EQ(Fields(info.value_or(""))["exit"], "0");
    flood.join();
    EXPECT_TRUE(bSendFailed || deaf.WaitClosed());
    EXPECT_EQ(Fields(other.Request(R"({"kind":"lines"})").value_or(""))["exit"], "0");
}

TEST_F(ServiceTest, AThousandClientsComeAndGo)
{
    StartService({}); // no line: nothing but the clients opens descriptors
    const auto fds = [&]
    {
        return std::distance(
            std::filesystem::directory_iterator("/proc/" + std::to_string(m_service.Pid()) + "/fd"),
            std::filesystem::directory_iterator());
    };
    CClient first;
    ASSERT_TRUE(first.Connect());
    ASSERT_TRUE(first.Request(R"({"kind":"lines"})"));
    const auto nBefore = fds();
    for (int nBatch = 0; nBatch < 20; ++nBatch)
    {
        std::vector<std::unique_ptr<CClient>> clients;
        for (int i = 0; i < 50; ++i)
        {
            clients.push_back(std::make_unique<CClient>());
            ASSERT_TRUE(clients.back()->Connect()) << nBatch << "/" << i;
            if (i % 2 == 0) // half of them leave with a request unanswered
                clients.back()->Send(R"({"kind":"lines"})"
                                     "\n");
        }
    }
    // Every connection that left is closed on the service's side too.
    ASSERT_TRUE(first.Request(R"({"kind":"lines"})"));
    bool bClosed = false;
    for (int i = 0; i < 100 && !bClosed; ++i)
    {
        // At most as many as before: the client WaitReady tried may not have been closed then.
        bClosed = fds() <= nBefore;
        if (!bClosed)
        {
            // A turn of its loop.
            ASSERT_TRUE(first.Request(R"({"kind":"lines"})"));
        }
    }
    EXPECT_TRUE(bClosed) << fds() << " descriptors, " << nBefore << " before";
}

TEST_F(ServiceTest, ModulesLostAndBackAreEvents)
{
    // A simulated module registered as COM7, as lumivo-sim --as does; restarted, it is back.
    auto sim = std::make_unique<CSimModule>();
    ASSERT_TRUE(sim->Start(Sim("KD-7703", {4})));
    ASSERT_TRUE(RegisterPort(7, sim->SlavePath()));
    StartService({"--port", "COM7@4"});
    CClient watcher;
    ASSERT_TRUE(watcher.Connect());
    ASSERT_TRUE(watcher.Request(R"({"kind":"subscribe"})"));
    // Held: identified at start (before the watcher came), then served.
    CClient client;
    ASSERT_TRUE(client.Connect());
    EXPECT_EQ(Fields(client.Request(Simple("info", "COM7", 4)).value_or(""))["exit"], "0");
    auto waitEvent = [&](const std::string& strEvent)
    {
        for (;;)
        {
            const auto line = watcher.Line();
            if (!line)
                return std::map<std::string, std::string>{};
            auto fields = Fields(*line);
            if (fields["event"] == strEvent)
                return fields;
        }
    };
    const std::string strOld = sim->SlavePath();
    UnregisterPort(7, strOld);
    sim.reset();
    auto lost = waitEvent("lost");
    EXPECT_EQ(lost["port"], "COM7");
    EXPECT_EQ(lost["id"], "4");

    sim = std::make_unique<CSimModule>();
    ASSERT_TRUE(sim->Start(Sim("KD-7703", {4})));
    ASSERT_TRUE(RegisterPort(7, sim->SlavePath()));
    EXPECT_EQ(waitEvent("back")["id"], "4");
    auto identified = waitEvent("identified");
    EXPECT_EQ(identified["model"], "KD-7703");
    EXPECT_EQ(identified["panel"], "96x96");
    EXPECT_EQ(
        Fields(client.Request(Simple("bright", "COM7", 4, ",\"level\":3")).value_or(""))["exit"],
        "0");
    EXPECT_EQ(sim->Brightness(), 3);
    UnregisterPort(7, sim->SlavePath());
}

TEST_F(ServiceTest, APortAskedForIsOpenedOnDemandAndLetGo)
{
    CSimModule sim;
    ASSERT_TRUE(sim.Start(Sim("KD-7705", {1, 3, 200})));
    StartService({"--idle", "1"}); // no config, no COM map entries: holds nothing
    CClient client;
    ASSERT_TRUE(client.Connect());
    std::vector<std::string> lines;
    ASSERT_TRUE(client.Request(R"({"kind":"lines"})", &lines));
    EXPECT_TRUE(lines.empty());

    std::vector<std::string> found;
    const auto scan = client.Request(R"({"kind":"scan","ids":"0-5,199-201","port":)" +
                                         JsonString(sim.SlavePath()) + "}",
                                     &found);
    EXPECT_EQ(Fields(scan.value_or(""))["ids"], "1,3,200") << scan.value_or("");
    EXPECT_EQ(found.size(), 3u);
    EXPECT_EQ(Fields(client.Request(Simple("info", sim.SlavePath(), 200)).value_or(""))["exit"],
              "0");
    // An id nobody has: not identified, the CLI's code 4.
    EXPECT_EQ(Fields(client.Request(Simple("info", sim.SlavePath(), 9)).value_or(""))["exit"], "4");
    // Let go after the idle second: "lines" no longer lists it.
    bool bReleased = false;
    const auto tEnd = std::chrono::steady_clock::now() + WAIT;
    while (!bReleased && std::chrono::steady_clock::now() < tEnd)
    {
        lines.clear();
        ASSERT_TRUE(client.Request(R"({"kind":"lines"})", &lines));
        bReleased = lines.empty();
        if (!bReleased)
            client.Line(200ms); // nothing comes: a pause between the looks
    }
    EXPECT_TRUE(bReleased);
}

TEST_F(ServiceTest, TheSocketIsTheUsersOnly)
{
    StartService({"--port", "/dev/null-nothing"});
    struct stat st
    {
    };
    ASSERT_EQ(stat(SocketPath().c_str(), &st), 0);
    EXPECT_TRUE(S_ISSOCK(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_EQ(stat(std::filesystem::path(SocketPath()).parent_path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    if (CanSwitchUsers())
    {
        const std::string strSocket = SocketPath();
        EXPECT_TRUE(RunAsUser(OTHER_UID,
                              [&]
                              {
                                  CClient stranger;
                                  return !stranger.Connect(strSocket);
                              }));
    }
    // A second service on the same socket refuses to start.
    CLumivod second;
    ASSERT_TRUE(second.Spawn({"--foreground"}));
    const auto status = second.WaitExit();
    ASSERT_TRUE(status);
    EXPECT_EQ(WEXITSTATUS(*status), 1);
    EXPECT_NE(second.Stderr().find("running already"), std::string::npos) << second.Stderr();
    CClient client;
    EXPECT_TRUE(client.Connect()); // the first one still serves
}

TEST_F(ServiceTest, AConfigOthersMayReadIsRefused)
{
    const std::string strConfig = m_dirs.Root() + "/config/lumivo/lumivod.conf";
    std::filesystem::create_directories(std::filesystem::path(strConfig).parent_path());
    {
        std::ofstream file(strConfig);
        file << "port = /dev/null-nothing@2\n";
    }
    ASSERT_EQ(chmod(strConfig.c_str(), 0644), 0);
    CLumivod refused;
    ASSERT_TRUE(refused.Spawn({"--foreground"}));
    const auto status = refused.WaitExit();
    ASSERT_TRUE(status);
    EXPECT_EQ(WEXITSTATUS(*status), 1);
    EXPECT_NE(refused.Stderr().find("chmod 600"), std::string::npos) << refused.Stderr();

    ASSERT_EQ(chmod(strConfig.c_str(), 0600), 0);
    StartService({});
    EXPECT_NE(m_service.Stderr().find("/dev/null-nothing (id 2)"), std::string::npos)
        << m_service.Stderr();
}
} // namespace
