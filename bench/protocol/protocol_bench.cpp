// The cost of one command transaction besides the bytes' time on the wire:
// write, reply wait, read, close and re-open, against a simulated module that
// answers at once on a pseudo-terminal (which has no wire time).
#include "SimModule.h"
#include "protocol/Protocol.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>
#include <unistd.h>

namespace
{
struct Fixture
{
    Fixture()
    {
        char dir[] = "/tmp/lumivo-bench-XXXXXX";
        if (::mkdtemp(dir))
            ::setenv("XDG_RUNTIME_DIR", dir, 1);
        m_sim.Start(SimConfig{});
        m_protocol.SetDeviceID(1);
        m_protocol.OpenPort(m_sim.SlavePath());
    }
    ~Fixture()
    {
        m_protocol.ClosePort();
        m_sim.Stop();
    }
    CSimModule m_sim;
    CProtocol m_protocol;
};

void BM_Command(benchmark::State& state)
{
    Fixture f;
    const int nKind = static_cast<int>(state.range(0));
    for (auto _ : state)
    {
        const int nResult = f.m_protocol.SendCommand(nKind, "007").nResult;
        if (nResult != ERROR_SUCCESS || !f.m_protocol.GetSerial().IsOpen())
        {
            state.SkipWithError("transaction failed");
            break;
        }
    }
    state.SetLabel(nKind == FRAME_INFO ? "info" : "show image");
}
BENCHMARK(BM_Command)
    ->Arg(FRAME_SHOW_IMAGE)
    ->Arg(FRAME_INFO)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);
} // namespace

BENCHMARK_MAIN();
