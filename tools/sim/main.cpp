// lumivo-sim: a simulated module on a pseudo-terminal, for demos and for users
// whose module has not arrived yet. Prints the slave path alone on the first line
// of standard output, then a line about the module; runs until interrupted.
#include "SimModule.h"

#include "platform/atomicfile.h"
#include "platform/ports.h"
#include "platform/version.h"

#ifdef LUMIVO_SIM_WINDOW
#include "SimWindow.h"
#include <sys/signalfd.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <pthread.h>
#include <signal.h>
#include <string>

namespace
{
// The same text goes to standard output with exit 0 for --help and -h, and to standard error after
// a reason for every usage error.
const char* const s_szUsage =
    "usage: lumivo-sim [--as COMn] [--id N[,N]...] [--model CODE] [--firmware TEXT] [--out DIR]\n"
    "                  [--fault NAME[=VALUE]]... [--pace] [--quiet] [--window]\n"
    "  --as COMn        register the module as COMn in the runtime port map\n"
    "  --id N[,N]...    device id, 0 to 255 (default 1); a list puts one module for each\n"
    "                   id on the line, each answering its own frames (255 reaches all\n"
    "                   and is never answered)\n"
    "  --model CODE     model code, 7 characters (default KD-7705)\n"
    "  --firmware TEXT  firmware version, 5 characters (default V1.00)\n"
    "  --out DIR        output folder, created 0700 or one of your own that others cannot\n"
    "                   write to (default: a fresh folder in the runtime folder)\n"
    "  --fault NAME     silent, no-esc, delay=MS, split, long, garbage, hangup=N,\n"
    "                   hangup-block=N, pace\n"
    "  --pace           receive at line speed, 115200 8N1 (same as --fault pace)\n"
    "  --quiet          no line per frame on standard error\n"
    "  --window         show the panel live at 4x (needs a display)\n"
    "  --version        print the version and exit\n";

// A usage error exits 1, as lumivo-cli's does.
int Usage(const char* szWhy)
{
    // With a null reason only the usage text is printed; the 1 it returns lets callers write
    // return Usage(...) straight from main.
    if (szWhy)
        std::fprintf(stderr, "lumivo-sim: %s\n", szWhy);
    std::fputs(s_szUsage, stderr);
    return 1;
}

// "1,2,3": distinct ids 0 to 255, at least one.
bool ParseIds(const std::string& strList, std::vector<std::uint8_t>& vecIds)
{
    // The list is rebuilt from empty, so a second --id replaces the first rather than adding to
    // it.
    vecIds.clear();
    std::size_t nAt = 0;
    for (;;)
    {
        const std::size_t nComma = strList.find(',', nAt);
        // On the last item nComma is npos, so the length runs past the end and substr takes the
        // rest; for "1,2" the items are "1", then "2" from nAt 2.
        const std::string strItem = strList.substr(nAt, nComma - nAt);
        char* pEnd = nullptr;
        // pEnd is set only for a non-empty item, and the test below checks empty first, so it is
        // never read unset.
        const long n = strItem.empty() ? -1 : std::strtol(strItem.c_str(), &pEnd, 10);
        // This rejects an empty item ("1,,2" or a trailing comma), trailing text ("3x"), values
        // outside 0 to 255, and repeats such as "1,1".
        if (strItem.empty() || *pEnd != '\0' || n < 0 || n > 255 ||
            std::find(vecIds.begin(), vecIds.end(), n) != vecIds.end())
            return false;
        vecIds.push_back(static_cast<std::uint8_t>(n));
        if (nComma == std::string::npos)
            return true;
        nAt = nComma + 1;
    }
}

// The main id comes first, then the others in the order given: "device id 1" for one, "device ids
// 1,2,3" for a list.
std::string IdsText(const SimConfig& config)
{
    std::string str = "device id";
    str += config.vecOtherIds.empty() ? " " : "s ";
    str += std::to_string(config.byId);
    for (const std::uint8_t byId : config.vecOtherIds)
        str += "," + std::to_string(byId);
    return str;
}

// This uses the same names that --fault accepts, joined by ", "; for example, a delay of 50 with
// split gives "delay=50, split", and no fault gives "none".
std::string FaultText(const SimFaults& f)
{
    std::string str;
    auto add = [&](const std::string& strName)
    {
        if (!str.empty())
            str += ", ";
        str += strName;
    };
    if (f.bSilent)
        add("silent");
    if (f.bNoEsc)
        add("no-esc");
    if (f.nDelayMs > 0)
        add("delay=" + std::to_string(f.nDelayMs));
    if (f.bSplit)
        add("split");
    if (f.bLong)
        add("long");
    if (f.bGarbage)
        add("garbage");
    if (f.nHangupAfter > 0)
        add("hangup=" + std::to_string(f.nHangupAfter));
    if (f.nHangupInBlock > 0)
        add("hangup-block=" + std::to_string(f.nHangupInBlock));
    if (f.bPace)
        add("pace");
    return str.empty() ? "none" : str;
}
} // namespace

int main(int argc, char** argv)
{
    SimConfig config;
    std::optional<int> comNumber;
    bool bQuiet = false;
    bool bWindow = false;
    for (int i = 1; i < argc; ++i)
    {
        const std::string strArg = argv[i];
        // This steps i past the option's argument, so the loop skips it; it returns null when the
        // option is the last word.
        auto value = [&]() -> const char*
        {
            if (i + 1 >= argc)
                return nullptr;
            return argv[++i];
        };
        if (strArg == "--help" || strArg == "-h")
        {
            std::fputs(s_szUsage, stdout);
            return 0;
        }
        if (strArg == "--version")
        {
            std::fputs("lumivo-sim " LUMIVO_VERSION "\n", stdout);
            return 0;
        }
        if (strArg == "--pace")
            config.faults.bPace = true;
        else if (strArg == "--quiet")
            bQuiet = true;
        else if (strArg == "--window")
        {
#ifdef LUMIVO_SIM_WINDOW
            bWindow = true;
#else
            return Usage("--window is not available in this build (no Qt)");
#endif
        }
        else if (strArg == "--as")
        {
            const char* sz = value();
            // ParseComName's empty result fails the test, and a number stays in comNumber for
            // registering later.
            if (!sz || !(comNumber = ParseComName(sz)))
                return Usage("--as takes a name COM1 to COM256");
        }
        else if (strArg == "--id")
        {
            const char* sz = value();
            std::vector<std::uint8_t> vecIds;
            if (!sz || !ParseIds(sz, vecIds))
                return Usage("--id takes a number 0 to 255, or a list of different ones (1,2,3)");
            // The first id becomes the main one and the rest follow, the same order IdsText
            // prints.
            config.byId = vecIds.front();
            config.vecOtherIds.assign(vecIds.begin() + 1, vecIds.end());
        }
        else if (strArg == "--model")
        {
            const char* sz = value();
            if (!sz || std::strlen(sz) != 7)
                return Usage("--model takes exactly 7 characters");
            config.strModel = sz;
        }
        else if (strArg == "--firmware")
        {
            const char* sz = value();
            if (!sz || std::strlen(sz) != 5)
                return Usage("--firmware takes exactly 5 characters");
            config.strFirmware = sz;
        }
        else if (strArg == "--out")
        {
            const char* sz = value();
            if (!sz || *sz == '\0')
                return Usage("--out takes a folder");
            config.strOutDir = sz;
        }
        else if (strArg == "--fault")
        {
            const char* sz = value();
            if (!sz || !config.faults.Parse(sz))
                return Usage("unknown fault");
        }
        else
            return Usage(("unknown argument " + strArg).c_str());
    }

    // QT_QPA_PLATFORM counts as a display, so a platform such as offscreen can be named without X
    // or Wayland.
    if (bWindow && !std::getenv("DISPLAY") && !std::getenv("WAYLAND_DISPLAY") &&
        !std::getenv("QT_QPA_PLATFORM"))
    {
        std::fprintf(stderr, "lumivo-sim: --window needs a display (DISPLAY or WAYLAND_DISPLAY)\n");
        return 1;
    }

    if (!config.strOutDir.empty())
    {
        // In a folder others can write to, anyone could plant a link under the
        // names the module writes; such a folder is refused, not fixed.
        std::string strWhy;
        // strWhy is filled with the reason and printed right after the folder's name.
        if (!EnsurePrivateFolder(config.strOutDir, strWhy))
        {
            std::fprintf(stderr,
                         "lumivo-sim: --out %s %s; give a folder of your own that others cannot "
                         "write to (or a new one)\n",
                         config.strOutDir.c_str(), strWhy.c_str());
            return 1;
        }
    }
    else
    {
        // An empty result means there is no runtime folder to use, so --out is required instead.
        const std::string strRuntime = RuntimeDir();
        if (strRuntime.empty())
        {
            std::fprintf(stderr, "lumivo-sim: no private runtime folder; give --out DIR\n");
            return 1;
        }
        std::string strTemplate = strRuntime + "/sim-XXXXXX";
        // mkdtemp replaces the XXXXXX in the string's own buffer, so afterwards strTemplate holds
        // the path of the created folder.
        if (!mkdtemp(strTemplate.data()))
        {
            std::fprintf(stderr, "lumivo-sim: cannot create a folder in %s: %s\n",
                         strRuntime.c_str(), std::strerror(errno));
            return 1;
        }
        config.strOutDir = strTemplate;
    }

    // A reader that takes only the first line and goes away must not kill the module.
    std::signal(SIGPIPE, SIG_IGN);
    // The signals are taken by sigwait below; the module's thread inherits the mask.
    sigset_t setStop;
    // The mask is set before the window object and the module's thread exist, so every thread
    // blocks these signals and they queue for sigwait or the signalfd alone.
    sigemptyset(&setStop);
    sigaddset(&setStop, SIGINT);
    sigaddset(&setStop, SIGTERM);
    sigaddset(&setStop, SIGHUP);
    pthread_sigmask(SIG_BLOCK, &setStop, nullptr);

    // It is static so the captureless log lambda can reach it; it keeps frame lines from the
    // module's thread and the final "stopped" line from interleaving.
    static std::mutex s_mutexErr;
    config.bLogFrames = !bQuiet;
    config.fnLog = [](const std::string& strLine)
    {
        std::lock_guard lock(s_mutexErr);
        std::fprintf(stderr, "lumivo-sim: %s\n", strLine.c_str());
    };

#ifdef LUMIVO_SIM_WINDOW
    std::unique_ptr<CSimWindow> pWindow;
    // This is created before module.Start, as the window's constructor requires, so Qt takes this
    // thread as its main one.
    if (bWindow)
        pWindow = std::make_unique<CSimWindow>();
#endif

    CSimModule module;
    if (!module.Start(config))
    {
        std::fprintf(stderr, "lumivo-sim: cannot start the module (pseudo-terminal or folder %s)\n",
                     config.strOutDir.c_str());
        return 1;
    }
    const std::string strPath = module.SlavePath();
    std::string strAs;
    if (comNumber)
    {
        // If registration fails, the module that has already started is stopped before exiting.
        if (!RegisterPort(*comNumber, strPath))
        {
            std::fprintf(stderr, "lumivo-sim: cannot register COM%d in %s\n", *comNumber,
                         RuntimePortMapDir().c_str());
            module.Stop();
            return 1;
        }
        strAs = " as COM" + std::to_string(*comNumber);
    }

    int nWidth = 0;
    int nHeight = 0;
    // The panel size comes from the model code alone and is only used in the message below.
    CSimModule::PanelSize(config.strModel, nWidth, nHeight);
    // The slave path is flushed alone first, so a reader that takes only the first line has it
    // before the longer second line.
    std::printf("%s\n", strPath.c_str());
    std::fflush(stdout);
    std::printf("Simulated module %s %s (%dx%d panel), %s, on %s%s; output in %s; "
                "faults: %s. Ctrl+C ends it.\n",
                config.strModel.c_str(), config.strFirmware.c_str(), nWidth, nHeight,
                IdsText(config).c_str(), strPath.c_str(), strAs.c_str(), config.strOutDir.c_str(),
                FaultText(config.faults).c_str());
    std::fflush(stdout);

    int nSignal = 0;
#ifdef LUMIVO_SIM_WINDOW
    if (bWindow)
    {
        // The signalfd can fail and return -1; it is still passed to Run and closed only when
        // valid.
        const int fdSignal = signalfd(-1, &setStop, SFD_CLOEXEC | SFD_NONBLOCK);
        pWindow->Run(module, fdSignal,
                     "lumivo-sim " + config.strModel + " " + IdsText(config) + strAs);
        if (fdSignal >= 0)
            close(fdSignal);
        // When the window closes on its own, no signal was received, so SIGTERM is only a
        // placeholder and is not printed.
        nSignal = SIGTERM;
    }
    else
#endif
        sigwait(&setStop, &nSignal);

    // The module stops before its COM entry is removed from the port map.
    module.Stop();
    if (comNumber)
        UnregisterPort(*comNumber, strPath);
    {
        std::lock_guard lock(s_mutexErr);
        // With the window, the line is just "stopped"; otherwise the received signal's description
        // follows in parentheses.
        std::fprintf(stderr, "lumivo-sim: stopped%s%s%s\n", bWindow ? "" : " (",
                     bWindow ? "" : strsignal(nSignal), bWindow ? "" : ")");
    }
    return 0;
}
