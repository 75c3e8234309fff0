#include "CliStation.h"

#ifdef _WIN32

int RunStation(CCliRun& run)
{
    return run.Fail(CLI_USAGE, "--station watches Linux device folders only");
}

void StopStation() {}

#else

#include "CliProgram.h"
#include "CliProgramPlan.h"
#include "platform/atomicfile.h"
#include "platform/dirwatch.h"
#include "platform/trace.h"
#include "platform/unique_fd.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstring>
#include <deque>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <sstream>
#include <sys/stat.h>
#include <system_error>
#include <thread>
#include <unistd.h>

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

// The names in a folder, links not followed; empty when it cannot be read.
std::set<std::string> FolderEntries(const std::string& strDir)
{
    std::set<std::string> names;
    CUniqueFd fd(::open(strDir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd)
        return names;
    DIR* pDir = ::fdopendir(fd.Get());
    if (!pDir)
        return names;
    fd.Release();
    const std::unique_ptr<DIR, int (*)(DIR*)> dir(pDir, ::closedir);
    while (const dirent* pEntry = ::readdir(pDir))
    {
        const std::string strName = pEntry->d_name;
        if (strName != "." && strName != "..")
            names.insert(strName);
    }
    return names;
}

class CStation
{
public:
    explicit CStation(CCliRun& run) : m_run(run) {}
    int Run();

private:
    // A port's place in the station (under m_mutex).
    enum class PortState
    {
        Waiting, // for a free place in the pool
        Running,
        Again, // plugged again while running: programmed again once the run ends
    };

    // The folder and its entries (the watching thread only).
    bool Take(bool bPlug);
    void Scan(bool bPlug);
    void Entry(const std::string& strName);
    void OnEvent(const CDirWatch::Event& event);

    // The pool.
    void Plugged(const std::string& strPort); // under m_mutex
    void Work();
    ModuleResult ProgramPort(const std::string& strPort) const;
    // A module that was plugged but not programmed, and why.
    ModuleResult NotProgrammed(const std::string& strWhy) const;
    void Report(const std::string& strPort, const ModuleResult& result); // under m_mutex
    void Line(const std::string& strLine);                               // under m_mutex
    void LockedLine(const std::string& strLine);

    CCliRun& m_run;
    // Read and encoded once for every module and every try of the station.
    cli_program::Manifest m_manifest;

    CDirWatch m_watch;
    std::string m_strDir;             // as given (ports are named by it)
    std::filesystem::path m_absolute; // the same, absolute, for its ancestors
    bool m_bNodes = false;            // /dev: only ttyUSB and ttyACM nodes
    bool m_bTaken = false;            // the folder is watched
    std::set<std::string> m_setKnown; // its entries seen so far

    std::mutex m_mutex;
    std::condition_variable m_cvWork;
    std::map<std::string, PortState> m_mapPorts;
    std::deque<std::string> m_queue; // the ports waiting, in the order plugged
    std::vector<std::thread> m_workers;
    size_t m_nBusy = 0;
    bool m_bStopping = false;
    size_t m_nModules = 0;
    size_t m_nOk = 0;
    int m_nFirstExit = CLI_OK;
};

void CStation::Line(const std::string& strLine)
{
    m_run.Out() << strLine << std::endl;
}

void CStation::LockedLine(const std::string& strLine)
{
    std::lock_guard lock(m_mutex);
    Line(strLine);
}

// Watches the folder when it is there and may be used. While it is missing,
// or once it went away (udev removes /dev/serial/by-id when the last adapter
// with a serial number goes), its nearest ancestor that is there is watched
// too, so that the folder is taken up again when it comes back. The entries of
// a folder taken up again are modules plugged meanwhile (bPlug).
bool CStation::Take(bool bPlug)
{
    if (m_bTaken)
    {
        Scan(bPlug);
        return true;
    }
    // The ancestors first: the folder may come back while it is looked at.
    for (std::filesystem::path dir = m_absolute.parent_path();; dir = dir.parent_path())
    {
        if (m_watch.Add(dir.string()) || dir == dir.root_path() || dir.empty())
            break;
    }
    if (!Exists(m_strDir))
        return false;
    std::string strWhy;
    if (!CheckPrivateFolder(m_strDir, true, strWhy))
    {
        LockedLine("station: " + PrintableText(m_strDir) + " is back, but it " + strWhy +
                   "; not watched");
        return false;
    }
    if (!m_watch.Add(m_strDir))
        return false;
    m_bTaken = true;
    LockedLine("station: " + PrintableText(m_strDir) + " is back; waiting for modules in it");
    Scan(bPlug);
    return true;
}

// The folder's entries as they are now: the new ones plugged (bPlug) or only
// remembered, the gone ones forgotten.
void CStation::Scan(bool bPlug)
{
    const std::set<std::string> names = FolderEntries(m_strDir);
    std::erase_if(m_setKnown, [&](const std::string& str) { return !names.count(str); });
    for (const std::string& strName : names)
        if (m_setKnown.insert(strName).second && bPlug)
            Entry(strName);
}

// A new entry of the folder: a module plugged, when it is a link or a device
// node that this user or root put there (anyone else's could lead to a
// terminal that is not a module).
void CStation::Entry(const std::string& strName)
{
    if (m_bNodes && !strName.starts_with("ttyUSB") && !strName.starts_with("ttyACM"))
        return;
    const std::string strPort = m_strDir + "/" + strName;
    struct stat st = {};
    if (::lstat(strPort.c_str(), &st) != 0)
        return; // gone again
    std::string strWhy;
    if (!S_ISLNK(st.st_mode) && !S_ISCHR(st.st_mode))
        strWhy = "not a link or a device node";
    else if (st.st_uid != ::geteuid() && st.st_uid != 0)
        strWhy = "put there by another user (uid " + std::to_string(st.st_uid) + ")";
    std::lock_guard lock(m_mutex);
    if (!strWhy.empty())
        Line("station: " + PrintableText(strPort) + " ignored: " + strWhy);
    else
        Plugged(strPort);
}

void CStation::OnEvent(const CDirWatch::Event& event)
{
    const CDirWatch::Change& change = event.change;
    if (change.nKind == CDirWatch::ChangeKind::Lost)
    {
        if (event.strDir.empty()) // the queue overflowed: entries may have come unseen
            Take(true);
        else if (event.strDir == m_strDir)
        {
            m_bTaken = false;
            m_setKnown.clear();
            LockedLine("station: " + PrintableText(m_strDir) +
                       " went away; waiting for it to come back");
            Take(true);
        }
        else if (!m_bTaken) // an ancestor went: the nearest one left is watched
            Take(true);
        return;
    }
    if (event.strDir == m_strDir)
    {
        if (change.nKind == CDirWatch::ChangeKind::Added)
        {
            if (m_setKnown.insert(change.strName).second)
                Entry(change.strName);
        }
        else if (change.nKind == CDirWatch::ChangeKind::Removed)
            m_setKnown.erase(change.strName);
        return;
    }
    // In an ancestor: the folder, or a folder on the way to it, came.
    if (m_bTaken || change.nKind != CDirWatch::ChangeKind::Added)
        return;
    const std::filesystem::path came =
        (std::filesystem::path(event.strDir) / change.strName).lexically_normal();
    if (std::mismatch(came.begin(), came.end(), m_absolute.begin(), m_absolute.end()).first ==
        came.end())
        Take(true);
}

void CStation::Plugged(const std::string& strPort)
{
    if (const auto it = m_mapPorts.find(strPort); it != m_mapPorts.end())
    {
        if (it->second == PortState::Running)
            it->second = PortState::Again;
        return;
    }
    m_mapPorts[strPort] = PortState::Waiting;
    m_queue.push_back(strPort);
    if (m_nBusy + m_queue.size() > m_workers.size() &&
        m_workers.size() < std::max<size_t>(1, m_run.Options().nStationModules))
    {
        try
        {
            m_workers.emplace_back([this] { Work(); });
        }
        catch (const std::system_error& error)
        {
            // Without any thread the module cannot wait for one: it fails.
            if (m_workers.empty())
            {
                m_queue.pop_back();
                m_mapPorts.erase(strPort);
                Report(strPort,
                       NotProgrammed("no thread to program it: " + error.code().message()));
                return;
            }
        }
    }
    if (m_nBusy + m_queue.size() > m_workers.size())
        Line(PrintableText(strPort) + ": waits its turn (" + std::to_string(m_workers.size()) +
             " modules at once)");
    m_cvWork.notify_one();
}

// A thread of the pool: the waiting ports one after the other until the
// station stops; a port plugged again meanwhile is programmed again at once.
void CStation::Work()
{
    std::unique_lock lock(m_mutex);
    for (;;)
    {
        m_cvWork.wait(lock, [this] { return m_bStopping || !m_queue.empty(); });
        if (m_bStopping)
            return;
        const std::string strPort = m_queue.front();
        m_queue.pop_front();
        m_mapPorts[strPort] = PortState::Running;
        ++m_nBusy;
        for (;;)
        {
            lock.unlock();
            const ModuleResult result = ProgramPort(strPort);
            lock.lock();
            Report(strPort, result);
            PortState& state = m_mapPorts[strPort];
            if (state != PortState::Again || !Exists(strPort))
                break;
            if (m_bStopping)
            {
                Report(strPort, NotProgrammed("the station stopped before its turn"));
                break;
            }
            state = PortState::Running;
        }
        m_mapPorts.erase(strPort);
        --m_nBusy;
    }
}

// One module, with further tries while its port is new and still refused.
ModuleResult CStation::ProgramPort(const std::string& strPort) const
{
    CliRequest request = m_run.Request();
    request.strPort = strPort;
    request.vecPorts = {{strPort, std::nullopt}};
    request.byDeviceID = request.byIdOption;
    // The module's own lines (progress, table) stay out of the station's.
    CliOptions options = m_run.Options();
    options.bTerminal = false;
    const auto tStart = std::chrono::steady_clock::now();
    for (;;)
    {
        std::ostringstream sink;
        CCliRun run(sink, sink, options, request);
        const ModuleResult result = ProgramModule(run, m_manifest);
        const bool bRefused = result.nExit == CLI_PORT_NOT_FOUND || result.nExit == CLI_PORT_BUSY;
        if (!bRefused || std::chrono::steady_clock::now() - tStart > kSettle || !Exists(strPort))
            return result;
        std::this_thread::sleep_for(kSettleStep);
    }
}

ModuleResult CStation::NotProgrammed(const std::string& strWhy) const
{
    ModuleResult result;
    result.nExit = CLI_WRITE_FAILED;
    result.nSlots = m_manifest.slots.size();
    result.strFailure = "not programmed: " + strWhy;
    return result;
}

void CStation::Report(const std::string& strPort, const ModuleResult& result)
{
    std::string strLine = PrintableText(strPort) + ": ";
    if (!result.strModel.empty())
        strLine += result.strModel + " " + result.strFirmware + ", ";
    if (!result.strPanel.empty())
        strLine += "panel " + result.strPanel + ", ";
    strLine += std::to_string(result.nStored) + "/" + std::to_string(result.nSlots) + " slots, " +
               (result.nExit == CLI_OK ? "OK" : "failed: " + PrintableText(result.strFailure));
    Line(strLine);
    ++m_nModules;
    if (result.nExit == CLI_OK)
        ++m_nOk;
    else if (m_nFirstExit == CLI_OK)
        m_nFirstExit = result.nExit;
}

int CStation::Run()
{
    // The manifest is read, checked and encoded once, before anything is plugged.
    if (int nExit = ReadProgramManifest(m_run, m_manifest))
        return nExit;
    const CliRequest& request = m_run.Request();
    m_strDir = request.strWatch.value_or("/dev/serial/by-id");
    while (m_strDir.size() > 1 && m_strDir.back() == '/')
        m_strDir.pop_back();
    // Without by-id names (nothing with one plugged since boot), the nodes.
    m_bNodes = !request.strWatch && !Exists(m_strDir);
    if (m_bNodes)
        m_strDir = "/dev";
    std::error_code ec;
    m_absolute = std::filesystem::absolute(m_strDir, ec).lexically_normal();
    if (!Exists(m_strDir))
        return m_run.Fail(CLI_PORT_NOT_FOUND,
                          "cannot watch " + m_strDir + ": " + std::strerror(errno));
    // Any port in the folder gets the pictures: in a folder that others can
    // write to, anyone could point a name at their own terminal.
    std::string strWhy;
    if (!CheckPrivateFolder(m_strDir, true, strWhy))
        return m_run.Fail(CLI_USAGE, "cannot watch " + m_strDir + ": it " + strWhy +
                                         "; give a folder of your own that others cannot "
                                         "write to");
    if (!m_watch.Add(m_strDir))
        return m_run.Fail(CLI_PORT_NOT_FOUND,
                          "cannot watch " + m_strDir + ": " + std::strerror(errno));
    m_bTaken = true;
    // What is there already was plugged before the station started.
    Scan(false);
    {
        CInterruptScope interrupt;
        g_pStationWatch = &m_watch;
        LockedLine("station: waiting for modules in " + PrintableText(m_strDir) +
                   (m_bNodes ? " (ttyUSB, ttyACM)" : "") + "; Ctrl+C ends");
        std::vector<CDirWatch::Event> events;
        while (m_watch.Wait(events))
            for (const CDirWatch::Event& event : events)
                OnEvent(event);
        g_pStationWatch = nullptr;
    }
    std::vector<std::thread> workers;
    {
        std::lock_guard lock(m_mutex);
        if (m_nBusy > 0)
            Line("station: stopping once the modules under way are done");
        m_bStopping = true;
        workers.swap(m_workers);
    }
    m_cvWork.notify_all();
    for (std::thread& worker : workers)
        worker.join();
    std::lock_guard lock(m_mutex);
    for (const std::string& strPort : m_queue)
        Report(strPort, NotProgrammed("the station stopped before its turn"));
    m_queue.clear();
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
