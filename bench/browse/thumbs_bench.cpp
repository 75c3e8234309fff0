// Listing a folder of pictures in the thumbnail list: every picture decoded
// in full and made into an 80x62 thumbnail, from LoadFolder to the last
// thumbnail shown. run.sh puts the figures beside Pillow, ImageMagick and
// libvips making the same thumbnails of the same files.
//
//   thumbs_bench --make DIR N    writes N 24-bit BMP pictures of 640x480 into DIR
//   thumbs_bench --peak DIR      lists DIR once in this fresh process; prints the
//                                idle resident size and the peak above it, in bytes
//   thumbs_bench [benchmark options]
//                                LoadFolder of $LUMIVO_BENCH_FOLDER: a fresh
//                                list each time, and the same folder again
//
// Runs on Qt's offscreen platform unless QT_QPA_PLATFORM says otherwise.
#include "pictures/Picture.h"
#include "widgets/ThumbsListCtrl.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QDir>
#include <QEventLoop>
#include <QImage>
#include <QPainter>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <string>

namespace
{
// Lists the folder as the dialog does: LoadFolder, then the event loop runs
// until the last thumbnail is shown.
void ListFully(CThumbsListCtrl& list, const QString& strFolder)
{
    list.LoadFolder(strFolder);
    if (!list.IsMakingThumbnails())
        return;
    QEventLoop loop;
    QObject::connect(&list, &CThumbsListCtrl::thumbnailsMade, &loop, &QEventLoop::quit);
    loop.exec();
}

QString BenchFolder()
{
    return qEnvironmentVariable("LUMIVO_BENCH_FOLDER");
}

// The extensions the thumbnail dialog lists.
QStringList PictureExtensionList()
{
    QStringList extensions;
    for (const std::string& strExtension : PictureExtensions())
        extensions.push_back(QString::fromStdString(strExtension));
    return extensions;
}

// A picture with detail in it, different for each n.
QImage MakePicture(int n)
{
    QImage picture(640, 480, QImage::Format_RGB888);
    for (int y = 0; y < picture.height(); ++y)
    {
        uchar* pLine = picture.scanLine(y);
        for (int x = 0; x < picture.width(); ++x)
        {
            pLine[3 * x] = static_cast<uchar>(x + n * 7);
            pLine[3 * x + 1] = static_cast<uchar>(y * 2 + n);
            pLine[3 * x + 2] = static_cast<uchar>((x ^ y) + n * 13);
        }
    }
    QPainter painter(&picture);
    painter.setBrush(QColor::fromHsv((n * 37) % 360, 200, 230));
    painter.drawEllipse(QPoint(320, 240), 100 + n % 80, 80 + n % 60);
    return picture;
}

int MakeMode(const char* pszFolder, int nCount)
{
    if (!QDir().mkpath(QString::fromLocal8Bit(pszFolder)))
        return 1;
    for (int n = 0; n < nCount; ++n)
    {
        const QString strPath = QStringLiteral("%1/picture-%2.bmp")
                                    .arg(QString::fromLocal8Bit(pszFolder))
                                    .arg(n, 3, 10, QLatin1Char('0'));
        if (!MakePicture(n).save(strPath, "BMP"))
            return 1;
    }
    return 0;
}

long long StatusField(const char* pszField)
{
    std::ifstream status("/proc/self/status");
    std::string strLine;
    const size_t nLength = std::strlen(pszField);
    while (std::getline(status, strLine))
    {
        if (strLine.compare(0, nLength, pszField) == 0 && strLine.size() > nLength &&
            strLine[nLength] == ':')
            return std::atoll(strLine.c_str() + nLength + 1) * 1024;
    }
    return -1;
}

int PeakMode(const char* pszFolder)
{
    CThumbsListCtrl list;
    list.SetExtensions(PictureExtensionList());
    list.resize(480, 360);
    list.show();
    QApplication::processEvents();
    // Idle: the program up, the list shown and empty. Then the peak resident
    // size is reset (clear_refs 5) so that it counts the listing alone.
    const long long nIdle = StatusField("VmRSS");
    {
        std::ofstream clear("/proc/self/clear_refs");
        clear << "5";
    }
    ListFully(list, QString::fromLocal8Bit(pszFolder));
    const long long nPeak = StatusField("VmHWM");
    if (list.count() == 0 || nIdle < 0 || nPeak < 0)
        return 1;
    std::printf("%lld %lld %d\n", nIdle, nPeak - nIdle, list.count());
    return 0;
}

// CPU time of the whole process, every thread, in seconds.
double ProcessCpuSeconds()
{
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

void BM_LoadFolder(benchmark::State& state)
{
    const QString strFolder = BenchFolder();
    int nItems = 0;
    double dCpu = 0;
    for (auto _ : state)
    {
        state.PauseTiming();
        auto pList = std::make_unique<CThumbsListCtrl>();
        pList->SetExtensions(PictureExtensionList());
        const double dStart = ProcessCpuSeconds();
        state.ResumeTiming();
        ListFully(*pList, strFolder);
        state.PauseTiming();
        dCpu += ProcessCpuSeconds() - dStart;
        nItems = pList->count();
        pList.reset();
        state.ResumeTiming();
    }
    state.counters["pictures"] = nItems;
    // All threads' CPU time per listing: what the work costs, whatever the load.
    state.counters["cpu_s"] = benchmark::Counter(dCpu, benchmark::Counter::kAvgIterations);
    if (nItems == 0)
        state.SkipWithError("no pictures listed: set LUMIVO_BENCH_FOLDER");
}
BENCHMARK(BM_LoadFolder)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_LoadSameFolderAgain(benchmark::State& state)
{
    CThumbsListCtrl list;
    list.SetExtensions(PictureExtensionList());
    ListFully(list, BenchFolder());
    for (auto _ : state)
        list.LoadFolder(BenchFolder());
    state.counters["pictures"] = list.count();
}
BENCHMARK(BM_LoadSameFolderAgain)->Unit(benchmark::kMicrosecond)->UseRealTime();
} // namespace

int main(int argc, char** argv)
{
    if (argc == 4 && std::strcmp(argv[1], "--make") == 0)
        return MakeMode(argv[2], std::atoi(argv[3]));
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    int nQtArgc = 1;
    QApplication app(nQtArgc, argv);
    if (argc == 3 && std::strcmp(argv[1], "--peak") == 0)
        return PeakMode(argv[2]);

    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
