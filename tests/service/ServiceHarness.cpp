/*
 * Runs the service as a child process and talks to it over its Unix socket, for end-to-end tests.
 * CLumivod starts the program with standard output sent to /dev/null and standard error sent to a
 * nonblocking pipe. Each Stderr call appends what has arrived to m_strErr; the waits poll that
 * text or waitpid until WAIT runs out. CClient connects and requires the first line to be a
 * "version" object. It then splits received bytes into newline-ended lines, buffered in m_strIn,
 * and Request reads lines until its "reply" or "error". Fields flattens a line's JSON object into
 * text for the tests' checks.
 */
#include "ServiceHarness.h"

#include "service/ServiceConfig.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

// A line that ReadJsonObject cannot read as an object gives an empty map. Because assignment into
// the map replaces, a repeated key keeps its last value.
std::map<std::string, std::string> Fields(const std::string& strLine)
{
    std::map<std::string, std::string> fields;
    std::vector<std::pair<std::string, JsonValue>> vec;
    std::string strWhy;
    if (!ReadJsonObject(strLine, vec, strWhy))
        return fields;
    for (const auto& [strKey, value] : vec)
        switch (value.nKind)
        {
        case JsonValue::STRING:
            fields[strKey] = value.str;
            break;
        case JsonValue::NUMBER:
            fields[strKey] = std::to_string(value.n);
            break;
        case JsonValue::BOOLEAN:
            fields[strKey] = value.b ? "true" : "false";
            break;
        case JsonValue::NONE:
            fields[strKey] = "null";
            break;
        }
    return fields;
}

std::string SocketPath()
{
    return ServiceSocketPath();
}

// SIGKILL plus waitpid means a test that fails before Stop leaves neither a running service nor a
// zombie behind.
CLumivod::~CLumivod()
{
    if (m_pid > 0)
    {
        kill(m_pid, SIGKILL);
        waitpid(m_pid, nullptr, 0);
    }
    if (m_fdErr >= 0)
        close(m_fdErr);
}

bool CLumivod::Spawn(const std::vector<std::string>& args, const std::string& strProgram)
{
    int fds[2];
    // O_CLOEXEC keeps both pipe ends out of the child. The dup2 onto descriptor 2 makes a copy
    // without close-on-exec, so only the child's standard error survives exec.
    if (pipe2(fds, O_CLOEXEC) != 0)
        return false;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 2);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    const std::string strPath = strProgram.empty() ? LUMIVOD_PATH : strProgram;
    std::vector<std::string> vecArgs = {strPath};
    vecArgs.insert(vecArgs.end(), args.begin(), args.end());
    std::vector<char*> argv;
    // argv points into the strings of vecArgs, so vecArgs must stay unchanged until posix_spawn
    // returns.
    for (auto& str : vecArgs)
        argv.push_back(str.data());
    argv.push_back(nullptr);
    const int nErr = posix_spawn(&m_pid, strPath.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent drops its write end so the child is the pipe's only writer. Poll then reports a
    // hangup once the child exits, which WaitStderr relies on.
    close(fds[1]);
    m_fdErr = fds[0];
    // Nonblocking lets Stderr read until the pipe is empty, where read returns -1, instead of
    // stalling.
    fcntl(m_fdErr, F_SETFL, O_NONBLOCK);
    return nErr == 0;
}

bool CLumivod::WaitReady()
{
    // It says so on standard error once its socket listens.
    if (!WaitStderr("serving on"))
        return false;
    // Connecting also proves the socket accepts connections and sends its version line, which the
    // stderr text alone does not.
    CClient client;
    return client.Connect();
}

bool CLumivod::WaitStderr(const std::string& strText)
{
    const auto tEnd = std::chrono::steady_clock::now() + WAIT;
    // Each pass drains the pipe into m_strErr, so text that arrives in several pieces is still
    // found.
    while (Stderr().find(strText) == std::string::npos)
    {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            tEnd - std::chrono::steady_clock::now());
        if (left.count() <= 0 || m_pid <= 0)
            return false;
        pollfd pfd{m_fdErr, POLLIN, 0};
        // POLLHUP without POLLIN means the child closed its end with nothing left to read, so it
        // exited before printing the text. POLLIN, even with a hangup, loops so the data is read
        // first.
        if (poll(&pfd, 1, static_cast<int>(left.count())) > 0 && (pfd.revents & POLLHUP) &&
            !(pfd.revents & POLLIN))
            return false; // it exited
    }
    return true;
}

int CLumivod::Stop()
{
    // -1 means there is no child: it was never spawned, or it was already reaped by Stop or
    // WaitExit.
    if (m_pid <= 0)
        return -1;
    kill(m_pid, SIGTERM);
    int nStatus = 0;
    waitpid(m_pid, &nStatus, 0);
    // Forgetting the pid keeps the destructor from signalling a process that was already reaped.
    m_pid = -1;
    return nStatus;
}

std::optional<int> CLumivod::WaitExit()
{
    const auto tEnd = std::chrono::steady_clock::now() + WAIT;
    while (m_pid > 0 && std::chrono::steady_clock::now() < tEnd)
    {
        int nStatus = 0;
        // WNOHANG checks without blocking. Between checks the pipe is drained, so the child cannot
        // block on a full pipe and m_strErr keeps its last output.
        if (waitpid(m_pid, &nStatus, WNOHANG) == m_pid)
        {
            m_pid = -1;
            return nStatus;
        }
        pollfd pfd{m_fdErr, POLLIN, 0};
        poll(&pfd, 1, 50);
        Stderr();
    }
    return std::nullopt;
}

std::string CLumivod::Stderr()
{
    char buf[4096];
    for (;;)
    {
        // The loop ends at end of stream (0) or on an empty pipe (-1). The whole accumulated text
        // is returned, not only the new part.
        const ssize_t n = read(m_fdErr, buf, sizeof buf);
        if (n <= 0)
            break;
        m_strErr.append(buf, static_cast<std::size_t>(n));
    }
    return m_strErr;
}

CClient::~CClient()
{
    Close();
}

void CClient::Close()
{
    if (m_fd >= 0)
        close(m_fd);
    m_fd = -1;
    // Dropping buffered bytes keeps a partial line from an earlier connection out of the next one.
    m_strIn.clear();
}

bool CClient::Connect(const std::string& strPath)
{
    Close();
    const std::string strSocket = strPath.empty() ? SocketPath() : strPath;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The zero-filled address supplies the terminating zero, so a path as long as sun_path itself
    // is refused.
    if (strSocket.size() >= sizeof address.sun_path)
        return false;
    strSocket.copy(address.sun_path, strSocket.size());
    m_fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (m_fd < 0 || connect(m_fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
    {
        Close();
        return false;
    }
    // The first line must arrive within WAIT and have kind "version"; otherwise the connection is
    // closed and Connect fails.
    const auto version = Line();
    if (!version || Fields(*version)["kind"] != "version")
    {
        Close();
        return false;
    }
    m_strVersion = *version;
    return true;
}

bool CClient::Send(const std::string& strBytes)
{
    std::size_t nDone = 0;
    while (nDone < strBytes.size())
    {
        const ssize_t n =
            send(m_fd, strBytes.data() + nDone, strBytes.size() - nDone, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        nDone += static_cast<std::size_t>(n);
    }
    return true;
}

std::optional<std::string> CClient::Line(std::chrono::milliseconds timeout)
{
    const auto tEnd = std::chrono::steady_clock::now() + timeout;
    for (;;)
    {
        // A complete buffered line is handed out before anything more is read, so one read that
        // carried several lines serves several calls. The newline is dropped.
        const std::size_t nEnd = m_strIn.find('\n');
        if (nEnd != std::string::npos)
        {
            std::string strLine = m_strIn.substr(0, nEnd);
            m_strIn.erase(0, nEnd + 1);
            return strLine;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            tEnd - std::chrono::steady_clock::now());
        if (left.count() <= 0 || m_fd < 0)
            return std::nullopt;
        pollfd pfd{m_fd, POLLIN, 0};
        // A poll time-out or interruption loops back to recheck the deadline.
        if (poll(&pfd, 1, static_cast<int>(left.count())) <= 0)
            continue;
        char buf[65536];
        const ssize_t n = read(m_fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        // 0 is end of stream; buffered text without a newline is never returned.
        if (n <= 0)
            return std::nullopt;
        m_strIn.append(buf, static_cast<std::size_t>(n));
    }
}

std::optional<std::string> CClient::Request(const std::string& strRequest,
                                            std::vector<std::string>* pvecOther)
{
    if (!Send(strRequest + "\n"))
        return std::nullopt;
    for (;;)
    {
        auto line = Line();
        if (!line)
            return std::nullopt;
        // A line that is not JSON has an empty kind and counts as "other". Without pvecOther such
        // lines are discarded.
        const std::string strKind = Fields(*line)["kind"];
        if (strKind == "reply" || strKind == "error")
            return line;
        if (pvecOther)
            pvecOther->push_back(*line);
    }
}

bool CClient::WaitClosed()
{
    const auto tEnd = std::chrono::steady_clock::now() + WAIT;
    // Whatever arrives is read and thrown away. End of stream or a real read error means closed;
    // still open after WAIT gives false.
    while (std::chrono::steady_clock::now() < tEnd)
    {
        pollfd pfd{m_fd, POLLIN, 0};
        if (poll(&pfd, 1, 100) <= 0)
            continue;
        char buf[65536];
        const ssize_t n = read(m_fd, buf, sizeof buf);
        if (n == 0 || (n < 0 && errno != EINTR && errno != EAGAIN))
            return true;
    }
    return false;
}
