// The CPU time lumivo-cli program --station takes while it waits for modules:
// the station is started on a watched folder of its own, left idle for 10 s,
// and its user and system time over those seconds read from /proc. The
// target: none (under the kernel's 10 ms accounting step). Then Ctrl+C
// (SIGINT) must end it with its totals.
//
// station_idle_bench [seconds]   (default 10)
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <spawn.h>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace
{
// utime + stime of a process, in ms.
double CpuMs(pid_t pid)
{
    std::ifstream file("/proc/" + std::to_string(pid) + "/stat");
    std::string strStat((std::istreambuf_iterator<char>(file)), {});
    // The fields after the command name, which may hold spaces, in brackets.
    std::istringstream fields(strStat.substr(strStat.rfind(')') + 2));
    std::string strField;
    unsigned long nUser = 0, nSystem = 0;
    for (int n = 3; n <= 15 && fields >> strField; ++n)
        if (n == 14)
            nUser = std::stoul(strField);
        else if (n == 15)
            nSystem = std::stoul(strField);
    return 1000.0 * static_cast<double>(nUser + nSystem) /
           static_cast<double>(::sysconf(_SC_CLK_TCK));
}
} // namespace

int main(int argc, char** argv)
{
    const int nSeconds = argc > 1 ? std::atoi(argv[1]) : 10;
    char szDir[] = "/tmp/lumivo-station-bench-XXXXXX";
    if (!::mkdtemp(szDir))
        return 1;
    const std::string strDir = szDir;
    const std::string strWatch = strDir + "/watch";
    ::mkdir(strWatch.c_str(), 0700);
    // A 1x1 24-bit BMP (one red pixel) and a manifest of one slot.
    {
        std::vector<unsigned char> bmp(58, 0);
        auto put32 = [&](size_t nAt, unsigned nValue)
        {
            for (int i = 0; i < 4; ++i)
                bmp[nAt + i] = static_cast<unsigned char>(nValue >> (8 * i));
        };
        bmp[0] = 'B';
        bmp[1] = 'M';
        put32(2, 58);  // file size
        put32(10, 54); // pixels' offset
        put32(14, 40); // header size
        put32(18, 1);  // width
        put32(22, 1);  // height
        bmp[26] = 1;   // planes
        bmp[28] = 24;  // bits a pixel
        put32(34, 4);  // pixel bytes, row padded to 4
        bmp[56] = 255; // blue, green, red
        std::ofstream(strDir + "/p.bmp", std::ios::binary)
            .write(reinterpret_cast<const char*>(bmp.data()),
                   static_cast<std::streamsize>(bmp.size()));
        std::ofstream(strDir + "/m.txt") << "1 p.bmp\n";
    }
    int pipeOut[2];
    if (::pipe(pipeOut) != 0)
        return 1;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeOut[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, pipeOut[0]);
    const std::string strManifest = strDir + "/m.txt";
    std::vector<std::string> args = {LUMIVO_CLI_PATH, "program", strManifest,
                                     "--station",     "--watch", strWatch};
    std::vector<char*> argv2;
    for (std::string& str : args)
        argv2.push_back(str.data());
    argv2.push_back(nullptr);
    pid_t pid = 0;
    if (::posix_spawn(&pid, LUMIVO_CLI_PATH, &actions, nullptr, argv2.data(), environ) != 0)
        return 1;
    ::close(pipeOut[1]);
    // Idle from its first line on.
    std::string strOut;
    char ch;
    while (strOut.find('\n') == std::string::npos && ::read(pipeOut[0], &ch, 1) == 1)
        strOut += ch;
    const double dStart = CpuMs(pid);
    std::this_thread::sleep_for(std::chrono::seconds(nSeconds));
    const double dIdle = CpuMs(pid) - dStart;
    ::kill(pid, SIGINT);
    for (ssize_t n; (n = ::read(pipeOut[0], &ch, 1)) == 1;)
        strOut += ch;
    int nStatus = 0;
    ::waitpid(pid, &nStatus, 0);
    std::printf("%s", strOut.c_str());
    std::printf("station idle for %d s: %.0f ms of CPU (target: 0, i.e. under the 10 ms tick); "
                "ended by SIGINT with exit %d\n",
                nSeconds, dIdle, WIFEXITED(nStatus) ? WEXITSTATUS(nStatus) : -1);
    std::error_code error;
    std::filesystem::remove_all(strDir, error);
    return dIdle < 10.0 && WIFEXITED(nStatus) ? 0 : 1;
}
