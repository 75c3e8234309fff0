// lumivod: the module service. It owns the serial lines it is given (and
// those clients ask for, while they are used), and clients share the modules
// through its socket, $XDG_RUNTIME_DIR/lumivo/lumivod.sock. The protocol is in
// docs/service.md.
#include "platform/trace.h"
#include "platform/version.h"
#include "service/Service.h"
#include "service/ServiceConfig.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace
{
const char* const s_szUsage =
    "usage: lumivod [--port P[@IDS][,P...]]... [--foreground] [--poll SECONDS] [--idle SECONDS]\n"
    "  --port P         hold this port for as long as the service runs (repeatable, or a\n"
    "                   comma list); @IDS: the device ids of its modules, e.g.\n"
    "                   /dev/ttyUSB0@1,2,5-7 (default 1). Without --port: the ports of\n"
    "                   ~/.config/lumivo/lumivod.conf, else the entries of the COM map\n"
    "  --foreground     stay in the terminal (default: run in the background)\n"
    "  --poll SECONDS   a held port's modules are asked for their info this often (30)\n"
    "  --idle SECONDS   a port a client asked for is let go after this idle time (10)\n"
    "  --version        print the version and exit\n"
    "Clients connect to $XDG_RUNTIME_DIR/lumivo/lumivod.sock (see docs/service.md).\n";

// The first descriptor systemd passes (sd_listen_fds(3): LISTEN_FDS, LISTEN_PID).
constexpr int LISTEN_FDS_START = 3;

// Prints the reason and the usage text to stderr, then returns exit status 1.
int Usage(const std::string& strWhy)
{
    // Reasons may hold port names and paths from the config file or the COM map.
    std::fprintf(stderr, "lumivod: %s\n%s", PrintableText(strWhy).c_str(), s_szUsage);
    return 1;
}

int Fail(const std::string& strWhy)
{
    std::fprintf(stderr, "lumivod: %s\n", PrintableText(strWhy).c_str());
    return 1;
}

// Accepts only a whole decimal number from 1 to 86400 with nothing after it. A missing value, "",
// "0" or "30x" fails, and so does a number too large for long, which strtol clamps.
bool ReadSeconds(const char* sz, int& nSeconds)
{
    char* pEnd = nullptr;
    const long n = sz ? std::strtol(sz, &pEnd, 10) : 0;
    if (!sz || *sz == '\0' || *pEnd != '\0' || n < 1 || n > 86400)
        return false;
    nSeconds = static_cast<int>(n);
    return true;
}

// The socket systemd opened for us, when it started us on it: fd 3, once.
int ActivatedSocket(std::string& strWhy)
{
    // Returns the descriptor, -1 when no socket was passed to this process, or -2 with strWhy set
    // when the passed socket cannot be used.
    const char* szPid = std::getenv("LISTEN_PID");
    const char* szFds = std::getenv("LISTEN_FDS");
    if (!szPid || !szFds)
        return -1;
    // LISTEN_PID names the process the sockets are meant for; variables inherited from another
    // process do not count.
    const bool bOurs = std::strtol(szPid, nullptr, 10) == static_cast<long>(getpid());
    const long nFds = std::strtol(szFds, nullptr, 10);
    // Not for the programs we start.
    unsetenv("LISTEN_PID");
    unsetenv("LISTEN_FDS");
    unsetenv("LISTEN_FDNAMES");
    if (!bOurs || nFds < 1)
        return -1;
    if (nFds > 1)
    {
        strWhy = "systemd passed " + std::to_string(nFds) + " sockets; lumivod takes one";
        return -2;
    }
    int nType = 0;
    socklen_t nLength = sizeof nType;
    // Only one stream socket is accepted, since clients connect to it as a stream.
    if (getsockopt(LISTEN_FDS_START, SOL_SOCKET, SO_TYPE, &nType, &nLength) != 0 ||
        nType != SOCK_STREAM)
    {
        strWhy = "the socket systemd passed is not a stream socket (ListenStream=)";
        return -2;
    }
    // FD_CLOEXEC keeps programs started from this process from inheriting the listening socket.
    fcntl(LISTEN_FDS_START, F_SETFD, FD_CLOEXEC);
    return LISTEN_FDS_START;
}

std::string PortsText(const std::vector<HeldPort>& vecPorts)
{
    std::string str;
    for (const HeldPort& held : vecPorts)
    {
        // For example, "/dev/ttyUSB0 (id 1,2), /dev/ttyUSB1 (id 1)"; "none" when no port is held.
        str += (str.empty() ? "" : ", ") + PrintableText(held.strPort) + " (id";
        for (std::size_t i = 0; i < held.vecIds.size(); ++i)
            str += (i ? "," : " ") + std::to_string(held.vecIds[i]);
        str += ")";
    }
    return str.empty() ? "none" : str;
}
} // namespace

int main(int argc, char** argv)
{
    std::vector<HeldPort> vecPorts;
    bool bPortsGiven = false;
    bool bForeground = false;
    ServiceOptions options;
    options.strVersion = LUMIVO_VERSION;
    for (int i = 1; i < argc; ++i)
    {
        const std::string strArg = argv[i];
        // szValue is the next argument or null. Options that use it skip past it with ++i.
        const char* szValue = i + 1 < argc ? argv[i + 1] : nullptr;
        if (strArg == "--help" || strArg == "-h")
        {
            std::fputs(s_szUsage, stdout);
            return 0;
        }
        if (strArg == "--version")
        {
            std::fputs("lumivod " LUMIVO_VERSION "\n", stdout);
            return 0;
        }
        if (strArg == "--foreground")
            bForeground = true;
        else if (strArg == "--port")
        {
            std::string strWhy;
            if (!szValue)
                return Usage("--port takes a port name");
            if (!ReadPortList(szValue, vecPorts, strWhy))
                return Usage(strWhy);
            bPortsGiven = true;
            ++i;
        }
        else if (strArg == "--poll" || strArg == "--idle")
        {
            int nSeconds = 0;
            if (!ReadSeconds(szValue, nSeconds))
                return Usage(strArg + " takes whole seconds, 1 to 86400");
            (strArg == "--poll" ? options.timing.poll : options.timing.idle) =
                std::chrono::seconds(nSeconds);
            ++i;
        }
        else
            return Usage("unknown argument " + strArg);
    }

    // The config file is read in any case: one that others may read or change
    // is refused, even when --port makes its ports unused.
    const std::string strConfig = ServiceConfigPath();
    std::vector<HeldPort> vecConfigPorts;
    bool bConfig = false;
    std::string strWhy;
    // An empty path means there is no config file. A config that cannot be read or is refused ends
    // the service before any socket is opened.
    if (!strConfig.empty() && !ReadServiceConfig(strConfig, vecConfigPorts, bConfig, strWhy))
        return Fail(strWhy);
    if (!bPortsGiven)
        vecPorts = !vecConfigPorts.empty() ? vecConfigPorts : ComMapPorts();
    options.vecHeld = vecPorts;

    // With SIGPIPE ignored, writing to a client that has gone fails with an error instead of
    // ending the process.
    std::signal(SIGPIPE, SIG_IGN);
    std::string strSocketPath;
    CUniqueFd fdListen;
    // An activated socket is checked first. Only without one is a socket made at the runtime path;
    // an empty strSocketPath marks the activated case from here on.
    const int fdActivated = ActivatedSocket(strWhy);
    if (fdActivated == -2)
        return Fail(strWhy);
    if (fdActivated >= 0)
        fdListen.Reset(fdActivated);
    else
    {
        strSocketPath = ServiceSocketPath();
        if (strSocketPath.empty())
            return Fail("no private runtime folder ($XDG_RUNTIME_DIR/lumivo, owner only) for "
                        "the socket");
        fdListen = ListenAt(strSocketPath, strWhy);
        if (!fdListen)
            return Fail(strWhy);
    }

    if (!bForeground)
    {
        // In the background: the parent returns once the socket is there, so
        // that a script may connect at once.
        const pid_t pid = fork();
        if (pid < 0)
            return Fail(std::string("cannot go into the background: ") + std::strerror(errno));
        if (pid > 0)
        {
            std::printf("lumivod: serving on %s (process %ld)\n",
                        strSocketPath.empty() ? "the socket systemd passed" : strSocketPath.c_str(),
                        static_cast<long>(pid));
            return 0;
        }
        // The child leaves the terminal's session, and its standard streams go to /dev/null.
        setsid();
        const int fdNull = open("/dev/null", O_RDWR | O_CLOEXEC);
        if (fdNull >= 0)
        {
            dup2(fdNull, 0);
            dup2(fdNull, 1);
            dup2(fdNull, 2);
            close(fdNull);
        }
    }

    // The signals are taken by a thread of their own, which ends the service.
    sigset_t setStop;
    sigemptyset(&setStop);
    sigaddset(&setStop, SIGINT);
    sigaddset(&setStop, SIGTERM);
    sigaddset(&setStop, SIGHUP);
    // The signals are blocked before CService and the signal thread are made, so every later
    // thread inherits the mask and only sigwait takes these signals.
    pthread_sigmask(SIG_BLOCK, &setStop, nullptr);

    CService service(options);
    std::thread threadSignals(
        [&]
        {
            int nSignal = 0;
            sigwait(&setStop, &nSignal);
            // Stop makes Run return, which lets main go on to join this thread.
            service.Stop();
        });
    if (bForeground)
    {
        std::fprintf(stderr, "lumivod %s: serving on %s; holding %s\n", LUMIVO_VERSION,
                     strSocketPath.empty() ? "the socket systemd passed" : strSocketPath.c_str(),
                     PrintableText(PortsText(vecPorts)).c_str());
        std::fflush(stderr);
    }
    const bool bServed = service.Run(fdListen.Get(), strWhy);
    if (!bServed)
    {
        // The signal thread still waits: end it with the signal it waits for.
        pthread_kill(threadSignals.native_handle(), SIGTERM);
    }
    threadSignals.join();
    // The socket file is removed only when this process made it; a socket passed by systemd is
    // left alone.
    if (!strSocketPath.empty())
        unlink(strSocketPath.c_str());
    if (!bServed)
        return Fail(strWhy);
    if (bForeground)
        std::fprintf(stderr, "lumivod: stopped\n");
    return 0;
}
