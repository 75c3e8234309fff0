// Load + scale + encode of BMP files for the 128x128 panel, against a plain
// read of the same file from the page cache and against ImageMagick and
// libvips doing the same nearest-neighbour shrink. Prints a summary of ratios
// and peak memory after the usual benchmark output.
//
//   bitmap_bench                 all benchmarks, then the summary
//   bitmap_bench --peak <file>   (internal) one download in a fresh process;
//                                prints the pipeline's peak memory in bytes
#include "BmpBuilder.h"
#include "bitmap/PixelBitmap.h"
#include "download/DeviceImage.h"

#include <benchmark/benchmark.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <memory>
#include <spawn.h>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace
{
// Side of the square panel picture: the pipeline and both peer programs all scale each case to
// 128x128.
constexpr int s_nPanel = 128;

// One test picture. main fills strPath and nFileSize once the file is written; the benchmarks keep
// pointers into the cases vector, so it must not grow after registration.
struct Case
{
    std::string strName;
    int nWidth, nHeight, nBitCount;
    std::string strPath;
    long long nFileSize = 0;
};

// Succeeds only when EncodeImage reports the picture as coming from the file and BuildImageBuffers
// yields exactly two buffers. The caller's bitmap and vecBlock are reused across calls, so the
// benchmarks decide whether memory is fresh.
bool Pipeline(CPixelBitmap& bitmap, const std::string& strPath, std::vector<BYTE>& vecBlock)
{
    if (EncodeImage(bitmap, strPath.c_str(), s_nPanel, s_nPanel, vecBlock) != ImageSource::File)
        return false;
    const auto buffers = BuildImageBuffers(1, s_nPanel, s_nPanel, vecBlock);
    benchmark::DoNotOptimize(buffers.data());
    return buffers.size() == 2;
}

// What `cat file > /dev/null` does: the file through one small reused buffer.
bool PlainRead(const std::string& strPath)
{
    // Static, so every call shares one 128 KiB buffer and the read loop allocates nothing.
    static char s_buffer[128 * 1024];
    const int fd = ::open(strPath.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    ssize_t n;
    while ((n = ::read(fd, s_buffer, sizeof s_buffer)) > 0)
        benchmark::DoNotOptimize(s_buffer[0]);
    ::close(fd);
    // read returns 0 at end of file and a negative value on error, so only a complete read counts
    // as success.
    return n == 0;
}

// The second field of statm is resident pages; times the page size gives bytes. Yields 0 when the
// file cannot be opened or parsed.
long long CurrentRss()
{
    long long nPages = 0, nResident = 0;
    if (std::FILE* f = std::fopen("/proc/self/statm", "r"))
    {
        if (std::fscanf(f, "%lld %lld", &nPages, &nResident) != 2)
            nResident = 0;
        std::fclose(f);
    }
    return nResident * ::sysconf(_SC_PAGESIZE);
}

// Run by BM_Pipeline in a fresh process so earlier allocations in the benchmark process do not
// raise the peak. ru_maxrss is in KiB on Linux: 51200 KiB gives 52,428,800 bytes, and with
// 20,000,000 resident before, the first number printed is 32,428,800.
int PeakMode(const char* pszPath)
{
    const long long nBefore = CurrentRss();
    CPixelBitmap bitmap;
    std::vector<BYTE> block;
    if (!Pipeline(bitmap, pszPath, block))
        return 1;
    struct rusage usage;
    ::getrusage(RUSAGE_SELF, &usage);
    std::printf("%lld %lld\n", usage.ru_maxrss * 1024LL - nBefore, usage.ru_maxrss * 1024LL);
    return 0;
}

// Sets this process's peak resident size back to its current size. A spawned
// program's peak starts from ours (the kernel carries the parent's peak over
// the exec of a child that shares its memory), so without this the peers would
// be charged for the test files this program wrote.
void ResetPeakRss()
{
    // Writing 5 to clear_refs resets the peak resident size; if the file cannot be opened the
    // reset is skipped.
    if (std::FILE* f = std::fopen("/proc/self/clear_refs", "w"))
    {
        std::fputs("5", f);
        std::fclose(f);
    }
}

// Runs a program to its end; returns false when it cannot be run or fails.
bool RunProgram(const std::vector<std::string>& args, long long& nPeakBytes)
{
    ResetPeakRss();
    std::vector<char*> argv;
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The peers' stdout and stderr go to /dev/null so their output cannot mix into the benchmark
    // table.
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid;
    // posix_spawn does not search PATH, which is why the peers are named by absolute path.
    const int nError = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (nError != 0)
        return false;
    int nStatus = 0;
    struct rusage usage;
    // Retried on EINTR; wait4 also returns the child's rusage, whose ru_maxrss is the child's own
    // peak.
    while (::wait4(pid, &nStatus, 0, &usage) < 0)
        if (errno != EINTR)
            return false;
    nPeakBytes = usage.ru_maxrss * 1024LL;
    // A child killed by a signal or exiting non-zero counts as failure.
    return WIFEXITED(nStatus) && WEXITSTATUS(nStatus) == 0;
}

bool Executable(const char* pszPath)
{
    return ::access(pszPath, X_OK) == 0;
}

// Path of this executable, used to re-run it with --peak.
std::string g_strSelf;
// Where the peers write their output; each iteration overwrites the same files.
std::string g_strOutDir;

void BM_Read(benchmark::State& state, const Case* c)
{
    for (auto _ : state)
        if (!PlainRead(c->strPath))
            state.SkipWithError("read failed");
    // Reporting bytes makes the benchmark print throughput as file bytes per second.
    state.SetBytesProcessed(state.iterations() * c->nFileSize);
}

// The control panel keeps one bitmap for every download.
void BM_Pipeline(benchmark::State& state, const Case* c)
{
    CPixelBitmap bitmap;
    std::vector<BYTE> block;
    for (auto _ : state)
        if (!Pipeline(bitmap, c->strPath, block))
            state.SkipWithError("pipeline failed");
    state.SetBytesProcessed(state.iterations() * c->nFileSize);
    long long nPeak = 0, nTotal = 0;
    // Measured once after the timing loop. If the child's output does not parse, both peak
    // counters stay 0.
    if (std::FILE* p = ::popen((g_strSelf + " --peak '" + c->strPath + "'").c_str(), "r"))
    {
        if (std::fscanf(p, "%lld %lld", &nPeak, &nTotal) != 2)
            nPeak = nTotal = 0;
        ::pclose(p);
    }
    state.counters["peak_MB"] = static_cast<double>(nPeak) / 1e6;
    state.counters["proc_MB"] = static_cast<double>(nTotal) / 1e6;
    // The file size plus 4 bytes per pixel; for 4000x3000 the picture term alone is 48,000,000
    // bytes.
    state.counters["limit_MB"] =
        static_cast<double>(c->nFileSize + 4LL * c->nWidth * c->nHeight) / 1e6;
}

// A new bitmap, so fresh memory, for every download.
void BM_PipelineFresh(benchmark::State& state, const Case* c)
{
    // Only the bitmap is recreated each iteration; the block buffer is still reused.
    std::vector<BYTE> block;
    for (auto _ : state)
    {
        CPixelBitmap bitmap;
        if (!Pipeline(bitmap, c->strPath, block))
            state.SkipWithError("pipeline failed");
    }
    state.SetBytesProcessed(state.iterations() * c->nFileSize);
}

void BM_Peer(benchmark::State& state, const Case* c, bool bVips)
{
    std::vector<std::string> args;
    if (bVips)
    {
        char szScale[32], szVScale[32];
        // Separate horizontal and vertical factors give exactly 128x128: 320x240 gives 0.4 and
        // 0.533333333.
        std::snprintf(szScale, sizeof szScale, "%.9g", double(s_nPanel) / c->nWidth);
        std::snprintf(szVScale, sizeof szVScale, "%.9g", double(s_nPanel) / c->nHeight);
        args = {"/usr/bin/vips", "resize",   c->strPath, g_strOutDir + "/vips.v",
                szScale,         "--vscale", szVScale,   "--kernel",
                "nearest"};
    }
    else
        args = {"/usr/bin/convert",
                c->strPath,
                "-sample",
                "128x128!",
                "-depth",
                "8",
                "rgb:" + g_strOutDir + "/magick.raw"};
    // A missing peer marks the benchmark as errored, which keeps it out of the summary.
    if (!Executable(args[0].c_str()))
    {
        state.SkipWithError((args[0] + " missing: run bench/bitmap/run.sh").c_str());
        return;
    }
    long long nPeak = 0, nMaxPeak = 0;
    for (auto _ : state)
    {
        if (!RunProgram(args, nPeak))
        {
            state.SkipWithError("peer failed");
            // Stops at the first failure rather than timing further failing runs.
            break;
        }
        // The largest child peak over the iterations is reported.
        nMaxPeak = std::max(nMaxPeak, nPeak);
    }
    state.counters["proc_MB"] = static_cast<double>(nMaxPeak) / 1e6;
    // This process's own resident size, for comparison with the peers' peaks.
    state.counters["bench_MB"] = static_cast<double>(CurrentRss()) / 1e6;
}

// Collects every result for the summary.
class CSummaryReporter : public benchmark::ConsoleReporter
{
public:
    // Colour only when stdout is a terminal.
    CSummaryReporter() : ConsoleReporter(::isatty(1) ? OO_ColorTabular : OO_Tabular) {}

    // Records only successful per-iteration runs, skipping aggregates. Times are keyed by the full
    // name, e.g. "Pipeline/320x240x24", and counters by name plus counter, e.g.
    // "Pipeline/320x240x24.peak_MB"; a repeated name overwrites. The console output is then
    // produced as usual.
    void ReportRuns(const std::vector<Run>& reports) override
    {
        for (const Run& run : reports)
            if (!run.error_occurred && run.run_type == Run::RT_Iteration)
            {
                const std::string& strName = run.run_name.function_name;
                m_times[strName] = run.GetAdjustedRealTime();
                for (const auto& [name, counter] : run.counters)
                    m_counters[strName + "." + name] = counter.value;
            }
        ConsoleReporter::ReportRuns(reports);
    }

    // An absent name yields 0, which PrintSummary treats as no result.
    double Time(const std::string& strName) const
    {
        auto it = m_times.find(strName);
        return it == m_times.end() ? 0 : it->second;
    }

    double Counter(const std::string& strName) const
    {
        auto it = m_counters.find(strName);
        return it == m_counters.end() ? 0 : it->second;
    }

private:
    std::map<std::string, double> m_times;
    std::map<std::string, double> m_counters;
};

void PrintSummary(const CSummaryReporter& r, const std::vector<Case>& cases)
{
    std::printf("\nSummary (wall times in ms; pipeline = load + scale to %dx%d + encode)\n",
                s_nPanel, s_nPanel);
    std::printf("%-16s %8s %9s %6s %9s %6s %9s %7s %9s %7s %8s %8s %8s %8s\n", "file", "read",
                "pipeline", "x read", "fresh", "x read", "convert", "x ours", "vips", "x ours",
                "peak MB", "limit MB", "cvt MB", "vips MB");
    for (const Case& c : cases)
    {
        auto t = [&](const char* pszKind)
        { return r.Time(std::string(pszKind) + "/" + c.strName); };
        const double read = t("Read"), ours = t("Pipeline"), fresh = t("PipelineFresh"),
                     magick = t("ImageMagick"), vips = t("Vips");
        // A missing divisor gives a ratio of 0 instead of dividing by zero.
        auto ratio = [](double a, double b) { return b > 0 ? a / b : 0.0; };
        // Rows whose read and pipeline benchmarks both did not run, for example because of
        // --benchmark_filter, are left out.
        if (read == 0 && ours == 0)
            continue;
        std::printf("%-16s %8.3f %9.3f %6.2f %9.3f %6.2f %9.1f %7.0f %9.1f %7.0f %8.1f %8.1f %8.1f "
                    "%8.1f\n",
                    c.strName.c_str(), read, ours, ratio(ours, read), fresh, ratio(fresh, read),
                    magick, ratio(magick, ours), vips, ratio(vips, ours),
                    r.Counter("Pipeline/" + c.strName + ".peak_MB"),
                    r.Counter("Pipeline/" + c.strName + ".limit_MB"),
                    r.Counter("ImageMagick/" + c.strName + ".proc_MB"),
                    r.Counter("Vips/" + c.strName + ".proc_MB"));
    }
    std::printf("x read: pipeline time / plain read time; x ours: peer time / pipeline time.\n"
                "peak MB: the pipeline's own peak in a fresh process; limit MB: file size + "
                "32-bit picture; cvt/vips MB: the peers' whole-process peaks.\n");
}

// A fixed pattern per pixel, each channel masked to 0..255; for x=3, y=2 it gives red 15, green 5,
// blue 6, i.e. 0x0F0506.
uint32_t Colour(int x, int y)
{
    return static_cast<uint32_t>(((x * 7) ^ (y * 13)) & 0xFF) << 16 |
           static_cast<uint32_t>((x + y) & 0xFF) << 8 | static_cast<uint32_t>((x * y) & 0xFF);
}
} // namespace

int main(int argc, char** argv)
{
    // The --peak child does its one download and exits before any files are written or benchmarks
    // registered.
    if (argc == 3 && std::strcmp(argv[1], "--peak") == 0)
        return PeakMode(argv[2]);

    char szSelf[4096];
    // readlink does not null-terminate, so only the returned length is used; on failure argv[0] is
    // the fallback.
    const ssize_t n = ::readlink("/proc/self/exe", szSelf, sizeof szSelf - 1);
    g_strSelf = n > 0 ? std::string(szSelf, static_cast<size_t>(n)) : argv[0];

    CTempDir dir;
    g_strOutDir = dir.Path();
    std::vector<Case> cases = {
        {"320x240x24", 320, 240, 24, "", 0},
        {"1920x1080x24", 1920, 1080, 24, "", 0},
        {"4000x3000x24", 4000, 3000, 24, "", 0},
        {"1920x1080x8", 1920, 1080, 8, "", 0},
    };
    for (Case& c : cases)
    {
        // The picture files are written into the temporary directory, which lives until main
        // returns, so every benchmark can read them.
        c.strPath = dir.Write(c.strName + ".bmp",
                              BuildBmp(MakePicture(c.nWidth, c.nHeight, c.nBitCount, Colour)));
        struct stat st;
        // stat both confirms the write and supplies the file size for throughput and limit_MB.
        if (::stat(c.strPath.c_str(), &st) != 0)
        {
            std::fprintf(stderr, "cannot write %s\n", c.strPath.c_str());
            return 1;
        }
        c.nFileSize = st.st_size;
        PlainRead(c.strPath); // into the page cache
    }
    for (const Case& c : cases)
    {
        // Each benchmark gets a pointer to its case in cases, which is not resized after this
        // point.
        benchmark::RegisterBenchmark(("Read/" + c.strName).c_str(), BM_Read, &c)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
        benchmark::RegisterBenchmark(("Pipeline/" + c.strName).c_str(), BM_Pipeline, &c)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
        benchmark::RegisterBenchmark(("PipelineFresh/" + c.strName).c_str(), BM_PipelineFresh, &c)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
        // Fixed at five iterations because each one spawns a whole program.
        benchmark::RegisterBenchmark(("ImageMagick/" + c.strName).c_str(), BM_Peer, &c, false)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime()
            ->Iterations(5);
        benchmark::RegisterBenchmark(("Vips/" + c.strName).c_str(), BM_Peer, &c, true)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime()
            ->Iterations(5);
    }
    // Parses benchmark flags only after registration, so filters apply to the benchmarks
    // registered above.
    benchmark::Initialize(&argc, argv);
    CSummaryReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    // The summary reads what the reporter collected during the run.
    PrintSummary(reporter, cases);
    benchmark::Shutdown();
    return 0;
}
