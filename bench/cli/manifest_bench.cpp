// Peak memory of lumivo-cli program for a manifest that fills every slot the
// 96x64 panel takes (0 to 40, and 918), each a distinct 4000 x 3000 PNG: the
// run is a dry run (every picture read, decoded and encoded, nothing sent),
// measured as the child's peak resident size. The target: under 300 MB.
//
// manifest_bench [pictures]   (default: every slot of the 96x64 panel)
#include "protocol/CommandFrame.h"

#include <QColor>
#include <QImage>
#include <QString>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <spawn.h>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace
{
constexpr int WIDTH = 4000;
constexpr int HEIGHT = 3000;
constexpr double TARGET_MB = 300.0;

// A picture of its own for each slot: bands whose slope and colours follow n.
bool WritePicture(const std::string& strPath, int n)
{
    QImage image(WIDTH, HEIGHT, QImage::Format_RGB888);
    for (int y = 0; y < HEIGHT; ++y)
    {
        uchar* pRow = image.scanLine(y);
        for (int x = 0; x < WIDTH; ++x)
        {
            const int v = (x * (n + 1) + y * (n + 3)) / 16;
            pRow[3 * x] = static_cast<uchar>(v + n * 37);
            pRow[3 * x + 1] = static_cast<uchar>(v * 3);
            pRow[3 * x + 2] = static_cast<uchar>(255 - v);
        }
    }
    // Quality 100 is the PNG writer's fastest: the size of the file does not matter here.
    return image.save(QString::fromStdString(strPath), "PNG", 100);
}
} // namespace

int main(int argc, char** argv)
{
    const PanelInfo panel = GetPanelInfo(DEVICE_96X64);
    std::vector<int> vecSlots;
    for (int i = 0; i <= panel.nHighestImage; ++i)
        vecSlots.push_back(i);
    vecSlots.push_back(IMAGE_NUMBER_ANY_PANEL);
    if (argc > 1)
        vecSlots.resize(
            std::min(vecSlots.size(), static_cast<size_t>(std::max(1, std::atoi(argv[1])))));

    char szDir[] = "/tmp/lumivo-manifest-bench-XXXXXX";
    if (!::mkdtemp(szDir))
        return 1;
    const std::string strDir = szDir;
    const auto tStart = std::chrono::steady_clock::now();
    std::ofstream manifest(strDir + "/m.txt");
    for (size_t i = 0; i < vecSlots.size(); ++i)
    {
        const std::string strName = "p" + std::to_string(i) + ".png";
        if (!WritePicture(strDir + "/" + strName, static_cast<int>(i)))
        {
            std::fprintf(stderr, "manifest_bench: cannot write %s\n", strName.c_str());
            return 1;
        }
        manifest << vecSlots[i] << " " << strName << "\n";
    }
    manifest.close();
    const double dWriteS =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - tStart).count();

    std::vector<std::string> args = {LUMIVO_CLI_PATH, "--port",         "/nonexistent/tty0",
                                     "--panel",       "96x64",          "program",
                                     "--dry-run",     strDir + "/m.txt"};
    std::vector<char*> argv2;
    for (auto& str : args)
        argv2.push_back(str.data());
    argv2.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    const auto tRun = std::chrono::steady_clock::now();
    const int nErr = posix_spawn(&pid, LUMIVO_CLI_PATH, &actions, nullptr, argv2.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (nErr != 0)
        return 1;
    int nStatus = 0;
    rusage usage = {};
    ::wait4(pid, &nStatus, 0, &usage);
    const double dRunS =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - tRun).count();
    std::filesystem::remove_all(strDir);

    const double dPeakMb = static_cast<double>(usage.ru_maxrss) / 1024.0;
    const bool bOk = WIFEXITED(nStatus) && WEXITSTATUS(nStatus) == 0;
    std::printf("%zu distinct %dx%d PNG pictures (written in %.1f s), dry run of program "
                "--panel 96x64: exit %d in %.1f s, peak resident %.1f MB (target < %.0f MB): %s\n",
                vecSlots.size(), WIDTH, HEIGHT, dWriteS,
                WIFEXITED(nStatus) ? WEXITSTATUS(nStatus) : -1, dRunS, dPeakMb, TARGET_MB,
                bOk && dPeakMb < TARGET_MB ? "met" : "NOT met");
    return bOk && dPeakMb < TARGET_MB ? 0 : 2;
}
