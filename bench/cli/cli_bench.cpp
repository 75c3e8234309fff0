// lumivo-cli program against N simulated modules at line speed (the modules
// pace their input at 115200 baud): the time of the whole run, identification
// and table included, against the wire time of one module's bytes. The line,
// not the processor, should be the limit: the target is at most 1.15 times.
//
// cli_bench [slots] [repetitions]   (defaults 3 and 1)
#include "Cli.h"
#include "CliProgram.h"

#include "BmpBuilder.h"
#include "SimModule.h"
#include "download/DeviceImage.h"
#include "download/ImageTransfer.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace
{
// The bytes one module gets: the info frame, then each slot's header, block
// and store frame, with the pause between header and block.
double OneModuleWireMs(int nSlots)
{
    const PanelInfo panel = GetPanelInfo(DEVICE_128X128);
    const std::vector<BYTE> block(static_cast<size_t>(panel.nDataLength));
    const double dSlot =
        EstimateWireTimeMs(BuildImageBuffers(1, panel.nWidth, panel.nHeight, block)) +
        WireTimeMs(static_cast<size_t>(FrameLength(FRAME_STORE_IMAGE)));
    return WireTimeMs(static_cast<size_t>(FrameLength(FRAME_INFO))) + nSlots * dSlot;
}
} // namespace

int main(int argc, char** argv)
{
    const int nSlots = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
    const int nRepetitions = argc > 2 ? std::max(1, std::atoi(argv[2])) : 1;
    // Private runtime folder: the named stop event and port map stay ours.
    char szRuntime[] = "/tmp/lumivo-cli-bench-XXXXXX";
    if (!::mkdtemp(szRuntime))
        return 1;
    ::setenv("XDG_RUNTIME_DIR", szRuntime, 1);

    CTempDir dir;
    std::string strManifest;
    for (int i = 0; i < nSlots; ++i)
    {
        const std::string strName = "p" + std::to_string(i) + ".bmp";
        dir.Write(strName, BuildBmp(MakePicture(320, 240, 24,
                                                [i](int x, int y) {
                                                    return static_cast<uint32_t>(x * 977 + y * 131 +
                                                                                 i * 7919) &
                                                           0xFFFFFF;
                                                })));
        strManifest += std::to_string(i + 1) + " " + strName + "\n";
    }
    const std::string strManifestPath =
        dir.Write("manifest.txt", std::vector<uint8_t>(strManifest.begin(), strManifest.end()));

    const double dWireMs = OneModuleWireMs(nSlots);
    std::printf("%d slots of 128x128 a module, one module's wire time %.2f s\n", nSlots,
                dWireMs / 1000.0);
    std::printf("| modules | run (best of %d) | run / one module's wire time |\n", nRepetitions);
    std::printf("|---|---|---|\n");
    bool bAllHeld = true;
    for (int nModules : {1, 2, 4, 8})
    {
        double dBestMs = 1e30;
        for (int r = 0; r < nRepetitions; ++r)
        {
            std::vector<std::unique_ptr<CSimModule>> sims;
            std::string strPorts;
            for (int m = 0; m < nModules; ++m)
            {
                SimConfig config;
                config.faults.bPace = true;
                config.fnLog = [](const std::string&) {};
                sims.push_back(std::make_unique<CSimModule>());
                if (!sims.back()->Start(config))
                    return 1;
                strPorts += (m ? "," : "") + sims.back()->SlavePath();
            }
            std::ostringstream out, err;
            const auto tStart = std::chrono::steady_clock::now();
            const int nExit = CliMain({"--port", strPorts, "program", strManifestPath}, out, err);
            const double dMs =
                std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - tStart)
                    .count();
            bool bComplete = nExit == CLI_OK;
            for (const auto& sim : sims)
                bComplete =
                    bComplete && sim->State().mapSlots.size() == static_cast<size_t>(nSlots);
            if (!bComplete)
            {
                std::fprintf(stderr, "run with %d modules failed:\n%s%s", nModules,
                             out.str().c_str(), err.str().c_str());
                return 1;
            }
            dBestMs = std::min(dBestMs, dMs);
        }
        const double dRatio = dBestMs / dWireMs;
        bAllHeld = bAllHeld && dRatio <= 1.15;
        std::printf("| %d | %.2f s | %.3f |\n", nModules, dBestMs / 1000.0, dRatio);
    }
    std::printf("target (at most 1.15 times for every N): %s\n", bAllHeld ? "held" : "missed");
    return 0;
}
