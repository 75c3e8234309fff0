// What opening a port costs, on a pseudo-terminal: the whole open and close
// of CSerial (as every transaction does it), and within it the look through
// the other processes' descriptors that keeps a port another program holds.
#include "serial/serial.h"

#include "PtyPair.h"
#include "platform/posix/holders.h"

#include <benchmark/benchmark.h>

#include <sys/stat.h>

namespace
{
void BM_OpenClose(benchmark::State& state)
{
    CPtyPair pty;
    CSerial serial;
    for (auto _ : state)
    {
        if (serial.Open(pty.SlavePath().c_str(), 0, 0, true) != ERROR_SUCCESS ||
            serial.Setup(115200, 8, NOPARITY, ONESTOPBIT) != ERROR_SUCCESS)
        {
            state.SkipWithError("open failed");
            break;
        }
        serial.Close();
    }
}
BENCHMARK(BM_OpenClose)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_HolderScan(benchmark::State& state)
{
    CPtyPair pty;
    struct stat st = {};
    if (::stat(pty.SlavePath().c_str(), &st) != 0)
    {
        state.SkipWithError("no pseudo-terminal");
        return;
    }
    for (auto _ : state)
        benchmark::DoNotOptimize(DeviceHeldElsewhere(st.st_rdev));
}
BENCHMARK(BM_HolderScan)->Unit(benchmark::kMicrosecond)->UseRealTime();
} // namespace

BENCHMARK_MAIN();
