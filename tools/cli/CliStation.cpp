#include "CliStation.h"

#ifdef _WIN32

int RunStation(CCliRun& run)
{
    return run.Fail(CLI_USAGE, "--station watches Linux device folders only");
}

void StopStation() {}

#else

#include "CliProgram.h"
#include "platform/dirwatch.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <list>
#include <map>
#include <mutex>
#include <sstream>
#include <sys/stat.h>
#include <thread>

namespace
{
// The running station's watch, for StopStation.
std::atomic<CDirWatch*> g_pStationWatch{nullptr};
static_assert(std::atomic<CDirWatch*>::is_always_lock_free, "used from a signal handler");

// A node of /dev appears before udev has given it its group, and a by-id link
// may be there a moment before its node opens: a port refused at first gets
// further tries for this long.
constexpr auto kSettle = std::chrono::seconds(2);
constexpr auto kSettleStep = std::chrono::milliseconds(100);

void OnInterrupt(int)
{
    StopStation();
}

// SIGINT ends the station while it runs; the earlier handler comes back after.
class CInterruptScope
{
public:
    CInterruptScope()
    {
        struct sigaction action = {};
        action.sa_handler = OnInterrupt;
        sigemptyset(&action.sa_mask);
        m_bSet = ::sigaction(SIGINT, &action, &m_previous) == 0;
    }
    ~CInterruptScope()
    {
        if (m_bSet)
            ::sigaction(SIGINT, &m_previous, nullptr);
    }
    CInterruptScope(const CInterruptScope&) = delete;
    CInterruptScope& operator=(const CInterruptScope&) = delete;

private:
    struct sigaction m_previous = {};
    bool m_bSet = false;
};

bool Exists(const std::string& strPath)
{
    struct stat st = {};
    return ::stat(strPath.c_str(), &st) == 0;
}

class CStation
{
public:
    explicit CStation(CCliRun& run) : m_run(run) {}
    int Run();

private:
    struct Job
    {
        std::thread thread;
        bool bDone = false; // under m_mutex
    };

    void Plugged(const std::string& strPort); // under m_mutex
    void Program(const std::string& strPort, Job& job);
    void Reap(bool bAll);
    void Line(const std::string& strLine); // under m_mutex

    CCliRun& m_run;
    std::mutex m_mutex;
    std::list<Job> m_jobs;
    // The ports under way; true: plugged again meanwhile, so programmed again.
    std::map<std::string, bool> m_mapBusy;
    size_t m_nModules = 0;
    size_t m_nOk = 0;
    int m_nFirstExit = CLI_OK;
};

void CStation::Line(const std::string& strLine)
{
    m_run.Out() << strLine << std::endl;
}

void CStation::Plugged(const std::string& strPort)
{
    if (const auto it = m_mapBusy.find(strPort); it != m_mapBusy.end())
    {
        it->second = true;
        return;
    }
    m_mapBusy[strPort] = false;
    Job& job = m_jobs.emplace_back();
    job.thread = std::thread([this, strPort, &job] { Program(strPort, job); });
}

// One module, on its own thread, again while it was plugged again meanwhile.
void CStation::Program(const std::string& strPort, Job& job)
{
    CliRequest request = m_run.Request();
    request.strPort = strPort;
    request.vecPorts = {{strPort, std::nullopt}};
    request.byDeviceID = request.byIdOption;
    for (bool bAgain = true; bAgain;)
    {
        const auto tStart = std::chrono::steady_clock::now();
        ModuleResult result;
        for (;;)
        {
            // The module's own lines (progress, table) stay out of the station's.
            std::ostringstream sink;
            CCliRun run(sink, sink, m_run.Options(), request);
            result = ProgramModule(run);
            const bool bRefused =
                result.nExit == CLI_PORT_NOT_FOUND || result.nExit == CLI_PORT_BUSY;
            if (!bRefused || std::chrono::steady_clock::now() - tStart > kSettle ||
                !Exists(strPort))
                break;
            std::this_thread::sleep_for(kSettleStep);
        }
        std::string strLine = strPort + ": ";
        if (!result.strModel.empty())
            strLine += result.strModel + " " + result.strFirmware + ", ";
        if (!result.strPanel.empty())
            strLine += "panel " + result.strPanel + ", ";
        strLine += std::to_string(result.nStored) + "/" + std::to_string(result.nSlots) +
                   " slots, " + (result.nExit == CLI_OK ? "OK" : "failed: " + result.strFailure);
        std::lock_guard lock(m_mutex);
        Line(strLine);
        ++m_nModules;
        if (result.nExit == CLI_OK)
            ++m_nOk;
        else if (m_nFirstExit == CLI_OK)
            m_nFirstExit = result.nExit;
        bAgain = std::exchange(m_mapBusy[strPort], false) && Exists(strPort);
        if (!bAgain)
        {
            m_mapBusy.erase(strPort);
            job.bDone = true;
        }
    }
}

void CStation::Reap(bool bAll)
{
    std::list<Job> done;
    {
        std::lock_guard lock(m_mutex);
        for (auto it = m_jobs.begin(); it != m_jobs.end();)
        {
            auto next = std::next(it);
            if (bAll || it->bDone)
                done.splice(done.end(), m_jobs, it);
            it = next;
        }
    }
    for (Job& job : done)
        job.thread.join();
}

int CStation::Run()
{
    // The manifest is read and checked once, before anything is plugged.
    if (int nExit = CheckProgramManifest(m_run))
        return nExit;
    const CliRequest& request = m_run.Request();
    std::string strDir = request.strWatch.value_or("/dev/serial/by-id");
    // Without by-id names (nothing with one plugged since boot), the nodes.
    const bool bNodes = !request.strWatch && !Exists(strDir);
    if (bNodes)
        strDir = "/dev";
    CDirWatch watch;
    if (!watch.Add(strDir))
        return m_run.Fail(CLI_PORT_NOT_FOUND,
                          "cannot watch " + strDir + ": " + std::strerror(errno));
    {
        CInterruptScope interrupt;
        g_pStationWatch = &watch;
        {
            std::lock_guard lock(m_mutex);
            Line("station: waiting for modules in " + strDir + (bNodes ? " (ttyUSB, ttyACM)" : "") +
                 "; Ctrl+C ends");
        }
        std::vector<CDirWatch::Event> events;
        while (watch.Wait(events))
        {
            {
                std::lock_guard lock(m_mutex);
                for (const CDirWatch::Event& event : events)
                {
                    const std::string& strName = event.change.strName;
                    if (event.change.nKind != CDirWatch::ChangeKind::Added ||
                        (bNodes && !strName.starts_with("ttyUSB") &&
                         !strName.starts_with("ttyACM")))
                        continue;
                    Plugged(strDir + "/" + strName);
                }
            }
            Reap(false);
        }
        g_pStationWatch = nullptr;
    }
    {
        std::lock_guard lock(m_mutex);
        if (std::any_of(m_jobs.begin(), m_jobs.end(), [](const Job& job) { return !job.bDone; }))
            Line("station: stopping once the modules under way are done");
    }
    Reap(true);
    Line("station: " + std::to_string(m_nModules) + " module" + (m_nModules == 1 ? "" : "s") +
         ", " + std::to_string(m_nOk) + " OK, " + std::to_string(m_nModules - m_nOk) + " failed");
    return m_nFirstExit;
}
} // namespace

int RunStation(CCliRun& run)
{
    CStation station(run);
    return station.Run();
}

void StopStation()
{
    if (CDirWatch* pWatch = g_pStationWatch.load())
        pWatch->Stop();
}

#endif // _WIN32
