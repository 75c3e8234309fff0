// What laying a picture on the panel costs on top of the plain stretch: one
// 128x128 encode from a picture in memory, with the defaults and with fit,
// fill, rotation and dithering, for a 4:3 photo-sized source and a 128x128 one.
// The picture is reloaded every iteration (encoding scales it in place), in
// both the plain and the optioned runs, so their difference is the options'.
#include "bitmap/PixelBitmap.h"
#include "download/DeviceImage.h"

#include <benchmark/benchmark.h>

#include <vector>

namespace
{
constexpr int s_nPanel = 128;

// A smooth gradient: the kind of picture dithering is for.
std::vector<BYTE> Gradient(int nWidth, int nHeight)
{
    std::vector<BYTE> vecRgb;
    vecRgb.reserve(3 * static_cast<size_t>(nWidth) * nHeight);
    for (int y = 0; y < nHeight; ++y)
        for (int x = 0; x < nWidth; ++x)
            vecRgb.insert(vecRgb.end(), {static_cast<BYTE>(x * 255 / nWidth),
                                         static_cast<BYTE>(y * 255 / nHeight),
                                         static_cast<BYTE>((x + y) * 127 / (nWidth + nHeight))});
    return vecRgb;
}

void Encode(benchmark::State& state, const CPanelOptions& options)
{
    const int nWidth = static_cast<int>(state.range(0));
    const int nHeight = static_cast<int>(state.range(1));
    const std::vector<BYTE> vecRgb = Gradient(nWidth, nHeight);
    CPixelBitmap bitmap;
    std::vector<BYTE> vecBlock;
    for (auto _ : state)
    {
        bitmap.LoadFromRgb(nWidth, nHeight, vecRgb.data());
        if (!EncodeBitmap(bitmap, s_nPanel, s_nPanel, vecBlock, options))
            state.SkipWithError("not encoded");
        benchmark::DoNotOptimize(vecBlock.data());
    }
}

void Plain(benchmark::State& state)
{
    Encode(state, {});
}
void FitRotateDither(benchmark::State& state)
{
    Encode(state, {PanelFit::Fit, 90, 0x204060, true});
}
void FillRotateDither(benchmark::State& state)
{
    Encode(state, {PanelFit::Fill, 270, 0, true});
}
void DitherOnly(benchmark::State& state)
{
    Encode(state, {PanelFit::Stretch, 0, 0, true});
}

#define SOURCES ->Args({128, 128})->Args({640, 480})->Unit(benchmark::kMicrosecond)
BENCHMARK(Plain) SOURCES;
BENCHMARK(FitRotateDither) SOURCES;
BENCHMARK(FillRotateDither) SOURCES;
BENCHMARK(DitherOnly) SOURCES;
} // namespace

BENCHMARK_MAIN();
