// The service's end-to-end tests: lumivod started as a process in the
// foreground (in the test's private user folders), clients on its socket, and
// simulated modules in the test's own process.
#pragma once

#include "platform/jsonlines.h"

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

using namespace std::chrono_literals;

// Generous: a loaded two-core machine may stall any step for seconds.
inline constexpr auto WAIT = 30s;

// A line's fields by name (strings as they are; numbers and booleans as their text).
std::map<std::string, std::string> Fields(const std::string& strLine);

class CLumivod
{
public:
    CLumivod() = default;
    ~CLumivod();
    CLumivod(const CLumivod&) = delete;
    CLumivod& operator=(const CLumivod&) = delete;

    // Starts lumivod (arguments after the program name); standard error is kept.
    bool Spawn(const std::vector<std::string>& args, const std::string& strProgram = "");
    // Waits until its socket answers; false when it exited or did not within the bound.
    bool WaitReady();
    // Waits until its standard error holds the text.
    bool WaitStderr(const std::string& strText);
    // SIGTERM, then its exit status (waitpid's).
    int Stop();
    // Waits for it to exit by itself; its status, or nothing on time-out.
    std::optional<int> WaitExit();
    std::string Stderr();
    pid_t Pid() const { return m_pid; }

private:
    pid_t m_pid = -1;
    int m_fdErr = -1;
    std::string m_strErr;
};

class CClient
{
public:
    CClient() = default;
    ~CClient();
    CClient(const CClient&) = delete;
    CClient& operator=(const CClient&) = delete;

    // Connects to the service's socket and reads the version object.
    bool Connect(const std::string& strPath = "");
    int Fd() const { return m_fd; }
    bool Send(const std::string& strBytes);
    // The next line, or nothing at the end of the stream or on time-out.
    std::optional<std::string> Line(std::chrono::milliseconds timeout = WAIT);
    // Sends one request and reads until its final answer (a "reply" or an
    // "error"); the lines before it (progress, found, events) in vecOther.
    std::optional<std::string> Request(const std::string& strRequest,
                                       std::vector<std::string>* pvecOther = nullptr);
    // True once the service has closed the connection (what it sent first is read and dropped).
    bool WaitClosed();
    void Close();
    const std::string& Version() const { return m_strVersion; }

private:
    int m_fd = -1;
    std::string m_strIn;
    std::string m_strVersion;
};

std::string SocketPath();
