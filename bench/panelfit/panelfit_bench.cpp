// What laying a picture on the panel costs on top of the plain stretch: one
// 128x128 encode from a picture in memory, with the defaults and with fit,
// fill, rotation and dithering, for a 4:3 photo-sized source and a 128x128 one.
// The decoded picture is laid on the panel and encoded every iteration, in
// both the plain and the optioned runs, so their difference is the options'.
// With Qt, also the window's preview after a selection change: a 1920x1080
// photo file read, laid on the panel with every option, decoded back and
// enlarged (target: within 30 ms).
#include "bitmap/PixelBitmap.h"
#include "download/DeviceImage.h"

#include <benchmark/benchmark.h>

#ifdef LUMIVO_BENCH_PREVIEW
#include "app/PanelPreview.h"

#include <QImage>

#include <cstdio>
#include <fstream>
#include <string>
#endif

#include <unistd.h>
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
    const CRgbPicture picture{nWidth, nHeight, CPixelBytes(vecRgb.begin(), vecRgb.end())};
    std::vector<BYTE> vecBlock;
    for (auto _ : state)
    {
        if (!EncodePicture(picture, s_nPanel, s_nPanel, vecBlock, options))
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

#ifdef LUMIVO_BENCH_PREVIEW
// A 24-bit BMP of the gradient, bottom row first.
std::string WriteBmp(int nWidth, int nHeight)
{
    const std::vector<BYTE> vecRgb = Gradient(nWidth, nHeight);
    const int nStride = (3 * nWidth + 3) & ~3;
    const int nImage = nStride * nHeight;
    std::vector<BYTE> file(54 + static_cast<size_t>(nImage), 0);
    auto put = [&](size_t nAt, unsigned nValue, int nBytes)
    {
        for (int i = 0; i < nBytes; ++i)
            file[nAt + i] = static_cast<BYTE>(nValue >> (8 * i));
    };
    file[0] = 'B';
    file[1] = 'M';
    put(2, static_cast<unsigned>(file.size()), 4);
    put(10, 54, 4);
    put(14, 40, 4);
    put(18, static_cast<unsigned>(nWidth), 4);
    put(22, static_cast<unsigned>(nHeight), 4);
    put(26, 1, 2);
    put(28, 24, 2);
    put(34, static_cast<unsigned>(nImage), 4);
    for (int y = 0; y < nHeight; ++y)
        for (int x = 0; x < nWidth; ++x)
        {
            const BYTE* pIn = &vecRgb[3 * (static_cast<size_t>(y) * nWidth + x)];
            BYTE* pOut = &file[54 + static_cast<size_t>(nHeight - 1 - y) * nStride + 3 * x];
            pOut[0] = pIn[2];
            pOut[1] = pIn[1];
            pOut[2] = pIn[0];
        }
    char szPath[] = "/tmp/panelfit_benchXXXXXX";
    const int fd = ::mkstemp(szPath);
    if (fd >= 0)
        ::close(fd);
    std::ofstream(szPath, std::ios::binary)
        .write(reinterpret_cast<const char*>(file.data()),
               static_cast<std::streamsize>(file.size()));
    return szPath;
}

void PreviewOfAFile(benchmark::State& state)
{
    const std::string strPath = WriteBmp(1920, 1080);
    const CPanelOptions options{PanelFit::Fill, 90, 0, true};
    for (auto _ : state)
    {
        const std::vector<BYTE> vecRgb = PanelViewRgb(strPath, s_nPanel, s_nPanel, options);
        const QImage image =
            QImage(vecRgb.data(), s_nPanel, s_nPanel, s_nPanel * 3, QImage::Format_RGB888)
                .scaled(s_nPanel * CPanelPreviewWnd::ENLARGE, s_nPanel * CPanelPreviewWnd::ENLARGE,
                        Qt::IgnoreAspectRatio, Qt::FastTransformation);
        benchmark::DoNotOptimize(image.constBits());
    }
    std::remove(strPath.c_str());
}
BENCHMARK(PreviewOfAFile)->Unit(benchmark::kMillisecond);
#endif
} // namespace

BENCHMARK_MAIN();
