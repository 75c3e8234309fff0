// The control panel's two figures:
//
// 1. Start-up: from starting the program to its first frame painted, the median
//    of 10 starts. Each start is a fresh process that runs exactly lumivo's
//    start (CUtilityApp, InitInstance, the control panel run modally) and ends
//    once the control panel's first paint has been handled. On the offscreen
//    platform, and on xcb as well when a display is there (Xvfb or a desktop).
// 2. A paced download: a 128x128 picture into a simulated module that receives
//    at line speed (115200 baud, 8N1), from the thumbnail dialog's
//    SEL_IMAGE_APPLIED to the SEL_STORE_DONE that follows the store frame,
//    against the wire time of every byte sent plus the 100 ms pause plus the
//    module's reply delays plus 50 ms.
// 3. Replug: connected through a link as an adapter's by-id name, the module
//    stopped, then the process's CPU time over 10 s of waiting for the port to
//    come back, and the time from the link re-pointed at a new module to
//    "** Connected **" (median of 5; target 300 ms).
// 4. With --first-row DIR: the thumbnail dialog opened on DIR (a folder of
//    large photos), from show() to the first row of thumbnails painted, the
//    median of 5 openings, each a fresh dialog (target 300 ms).
//
// Not part of ctest: run build/bench/app/app_bench [--first-row DIR].
#include "BmpBuilder.h"
#include "SimModule.h"
#include "app/MainDlg.h"
#include "app/ThumbnailDlg.h"
#include "app/UtilityApp.h"
#include "download/ImageTransfer.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QEventLoop>
#include <QLabel>
#include <QLineEdit>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <spawn.h>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace
{
using Clock = std::chrono::steady_clock;

long long NowNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch())
        .count();
}

// ---- 1. start-up ----

// Ends the process once the control panel's first paint has been handled,
// printing the clock then.
class CFirstFrame : public QObject
{
protected:
    bool eventFilter(QObject* pWatched, QEvent* pEvent) override
    {
        if (pEvent->type() == QEvent::Paint && qobject_cast<CMainDlg*>(pWatched))
            QMetaObject::invokeMethod(
                this,
                []
                {
                    std::printf("%lld\n", NowNs());
                    std::fflush(stdout);
                    std::_Exit(0);
                },
                Qt::QueuedConnection);
        return false;
    }
};

int RunFirstFrame(int argc, char** argv)
{
    CUtilityApp theApp(argc, argv);
    CFirstFrame watch;
    theApp.installEventFilter(&watch);
    theApp.InitInstance();
    return 1; // the control panel closed without a frame
}

// Starts this program in first-frame mode and returns the milliseconds to the frame.
double TimeOneStart(const char* pszSelf, const char* pszPlatform)
{
    std::string strPlatform = std::string("QT_QPA_PLATFORM=") + pszPlatform;
    std::vector<char*> env;
    for (char** p = environ; *p; ++p)
        if (std::strncmp(*p, "QT_QPA_PLATFORM=", 16) != 0)
            env.push_back(*p);
    env.push_back(strPlatform.data());
    env.push_back(nullptr);

    int fds[2];
    if (::pipe(fds) != 0)
        return -1;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    char szMode[] = "--first-frame";
    char* args[] = {const_cast<char*>(pszSelf), szMode, nullptr};

    const long long nStart = NowNs();
    pid_t pid = 0;
    const int nSpawn = posix_spawn(&pid, pszSelf, &actions, nullptr, args, env.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    if (nSpawn != 0)
    {
        ::close(fds[0]);
        return -1;
    }
    std::string strOut;
    char buf[64];
    ssize_t n;
    while ((n = ::read(fds[0], buf, sizeof buf)) > 0)
        strOut.append(buf, static_cast<size_t>(n));
    ::close(fds[0]);
    int nStatus = 0;
    ::waitpid(pid, &nStatus, 0);
    if (strOut.empty())
        return -1;
    return static_cast<double>(std::atoll(strOut.c_str()) - nStart) / 1e6;
}

void StartupFigures(const char* pszSelf)
{
    std::vector<const char*> platforms{"offscreen"};
    if (std::getenv("DISPLAY"))
        platforms.push_back("xcb");
    for (const char* pszPlatform : platforms)
    {
        TimeOneStart(pszSelf, pszPlatform); // warms the page cache
        std::vector<double> times;
        for (int i = 0; i < 10; ++i)
        {
            const double dMs = TimeOneStart(pszSelf, pszPlatform);
            if (dMs < 0)
            {
                std::printf("start-up on %s: the program gave no frame\n", pszPlatform);
                return;
            }
            times.push_back(dMs);
        }
        std::sort(times.begin(), times.end());
        std::printf("start-up to first frame (%s): median %.1f ms (min %.1f, max %.1f) over "
                    "10 starts; target 300 ms: %s\n",
                    pszPlatform, (times[4] + times[5]) / 2, times.front(), times.back(),
                    (times[4] + times[5]) / 2 <= 300 ? "met" : "MISSED");
    }
}

// ---- 2. a paced download ----

class CThumbStandIn : public QObject
{
public:
    int m_nDone = 0;

protected:
    void customEvent(QEvent* pEvent) override
    {
        if (const CWindowMessage* pMsg = AsWindowMessage(pEvent, WM_THUMB_NOTIFY))
            m_nDone += pMsg->WParam() == SEL_STORE_DONE;
    }
};

void DownloadFigures(int nReplyDelayMs)
{
    SimConfig config;
    config.strModel = "KD-7705";
    config.faults.bPace = true;
    config.faults.nDelayMs = nReplyDelayMs;
    config.fnLog = [](const std::string&) {};
    CSimModule sim;
    if (!sim.Start(config))
    {
        std::printf("download: the simulated module did not start\n");
        return;
    }
    CTempDir dir;
    const std::string strFile = "gradient.bmp";
    dir.Write(strFile, BuildBmp(MakePicture(128, 128, 24,
                                            [](int x, int row) {
                                                return uint32_t(x * 2) << 16 | uint32_t(row * 2);
                                            })));

    CMainDlg dlg;
    dlg.EnsureInitDialog();
    CThumbStandIn thumbs;
    PostWindowMessage(QPointer<QObject>(&dlg), WM_IMAGE_SELECTED, SEL_THUMB_WINDOW, &thumbs);
    QCoreApplication::sendPostedEvents();
    qobject_cast<QComboBox*>(dlg.GetDlgItem(CMainDlg::IDC_COM_PORT))
        ->setEditText(QString::fromStdString(sim.SlavePath()));
    qobject_cast<QAbstractButton*>(dlg.GetDlgItem(CMainDlg::IDC_CONNECT))->click();
    if (!dlg.IsConnected())
    {
        std::printf("download: the control panel did not connect\n");
        return;
    }

    // What goes on the wire: header, block, store frame.
    const size_t nBytes = 7 + 128 * 128 * 2 + 7;
    const int nReplies = 3;
    const double dBudget = WireTimeMs(nBytes) + 100 + nReplies * nReplyDelayMs + 50;
    std::vector<double> times;
    for (int i = 0; i < 5; ++i)
    {
        g_ImageSelection.m_strFolder = QString::fromStdString(dir.Path());
        g_ImageSelection.m_strFile = QString::fromStdString(strFile);
        g_ImageSelection.m_strImageID = QStringLiteral("001");
        const int nDoneBefore = thumbs.m_nDone;
        const auto tStart = Clock::now();
        PostMessage(QPointer<QObject>(&dlg), WM_IMAGE_SELECTED, SEL_IMAGE_APPLIED, 0);
        if (!QTest::qWaitFor([&] { return thumbs.m_nDone > nDoneBefore; }, 60000))
        {
            std::printf("download: no SEL_STORE_DONE within 60 s\n");
            return;
        }
        times.push_back(std::chrono::duration<double, std::milli>(Clock::now() - tStart).count());
    }
    std::sort(times.begin(), times.end());
    std::printf("paced 128x128 download, reply delay %d ms: median %.0f ms (min %.0f, max %.0f) "
                "over 5; budget %.0f ms (wire %.0f + pause 100 + replies %d + 50): %s\n",
                nReplyDelayMs, times[2], times.front(), times.back(), dBudget, WireTimeMs(nBytes),
                nReplies * nReplyDelayMs, times.back() <= dBudget ? "met" : "MISSED");
    sim.Stop();
}
// ---- 3. replug ----

double ProcessCpuMs()
{
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e3 +
           (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e3;
}

bool StartQuietModule(CSimModule& sim)
{
    SimConfig config;
    config.strModel = "KD-7705";
    config.fnLog = [](const std::string&) {};
    return sim.Start(config);
}

void ReplugFigures()
{
    CTempDir dir;
    const std::string strLink = dir.Path() + "/usb-adapter";
    auto plugInto = [&](const std::string& strDevice)
    {
        const std::string strNew = strLink + ".new";
        return ::symlink(strDevice.c_str(), strNew.c_str()) == 0 &&
               ::rename(strNew.c_str(), strLink.c_str()) == 0;
    };
    CSimModule sim;
    if (!StartQuietModule(sim) || !plugInto(sim.SlavePath()))
    {
        std::printf("replug: the simulated module did not start\n");
        return;
    }
    CMainDlg dlg;
    dlg.EnsureInitDialog();
    auto* pStatus = qobject_cast<QLabel*>(dlg.GetDlgItem(CMainDlg::IDC_STATUS));
    qobject_cast<QComboBox*>(dlg.GetDlgItem(CMainDlg::IDC_COM_PORT))
        ->setEditText(QString::fromStdString(strLink));
    qobject_cast<QAbstractButton*>(dlg.GetDlgItem(CMainDlg::IDC_CONNECT))->click();

    std::vector<double> times;
    double dIdleCpuMs = -1;
    for (int i = 0; i < 5; ++i)
    {
        sim.Stop();
        if (!QTest::qWaitFor([&] { return dlg.PortWatch().IsLost(); }, 30000))
        {
            std::printf("replug: the lost port was not noticed\n");
            return;
        }
        if (i == 0)
        {
            // Waiting with nothing happening: the event loop asleep.
            const double dBefore = ProcessCpuMs();
            QEventLoop loop;
            QTimer::singleShot(10000, &loop, &QEventLoop::quit);
            loop.exec();
            dIdleCpuMs = ProcessCpuMs() - dBefore;
        }
        if (!StartQuietModule(sim))
            return;
        const auto tStart = Clock::now();
        if (!plugInto(sim.SlavePath()) ||
            !QTest::qWaitFor([&] { return pStatus->text() == "** Connected **"; }, 30000))
        {
            std::printf("replug: no reconnect within 30 s\n");
            return;
        }
        times.push_back(std::chrono::duration<double, std::milli>(Clock::now() - tStart).count());
    }
    sim.Stop();
    std::sort(times.begin(), times.end());
    std::printf("replug: CPU while waiting 10 s for the port: %.1f ms\n", dIdleCpuMs);
    std::printf("replug: link re-pointed to \"** Connected **\": median %.1f ms (min %.1f, max "
                "%.1f) over 5; target 300 ms: %s\n",
                times[2], times.front(), times.back(), times[2] <= 300 ? "met" : "MISSED");
}

// ---- 4. the thumbnail dialog's first row ----

// Milliseconds from show() to the first row's thumbnails painted; -1 when they
// did not come within a minute.
double TimeFirstRow(const QString& strFolder)
{
    g_ImageSelection.m_strFolder = strFolder;
    CThumbnailDLG dlg;
    const auto tStart = Clock::now();
    dlg.show();
    CThumbsListCtrl& list = dlg.GetThumbs();
    // The first row: the items level with item 0.
    auto firstRowShown = [&list]
    {
        if (list.count() == 0)
            return false;
        const int nTop = list.visualItemRect(list.item(0)).top();
        for (int i = 0; i < list.count() && list.visualItemRect(list.item(i)).top() == nTop; ++i)
            if (list.GetThumbnail(i).isNull())
                return false;
        return true;
    };
    if (!QTest::qWaitFor(firstRowShown, 60000))
        return -1;
    list.viewport()->repaint();
    const double dMs = std::chrono::duration<double, std::milli>(Clock::now() - tStart).count();
    list.WaitForThumbnails(); // the rest, before the dialog goes
    return dMs;
}

void FirstRowFigures(const QString& strFolder)
{
    std::vector<double> times;
    for (int i = 0; i < 5; ++i)
    {
        const double dMs = TimeFirstRow(strFolder);
        if (dMs < 0)
        {
            std::printf("first row: no thumbnails within a minute\n");
            return;
        }
        times.push_back(dMs);
    }
    std::sort(times.begin(), times.end());
    std::printf("thumbnail dialog on %s: opened to the first row painted: median %.1f ms (min "
                "%.1f, max %.1f) over 5; target 300 ms: %s\n",
                qPrintable(strFolder), times[2], times.front(), times.back(),
                times[2] <= 300 ? "met" : "MISSED");
}
} // namespace

int main(int argc, char** argv)
{
    if (argc > 1 && std::strcmp(argv[1], "--first-frame") == 0)
        return RunFirstFrame(argc, argv);
    if (argc > 2 && std::strcmp(argv[1], "--first-row") == 0)
    {
        if (!std::getenv("QT_QPA_PLATFORM"))
            ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
        QApplication app(argc, argv);
        FirstRowFigures(QString::fromLocal8Bit(argv[2]));
        return 0;
    }

    char dir[] = "/tmp/lumivo-bench-XXXXXX";
    if (::mkdtemp(dir))
        ::setenv("XDG_RUNTIME_DIR", dir, 1);
    char szSelf[4096] = {};
    if (::realpath("/proc/self/exe", szSelf) == nullptr)
        return 1;
    StartupFigures(szSelf);

    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QApplication app(argc, argv);
    for (int nDelay : {0, 20})
        DownloadFigures(nDelay);
    ReplugFigures();
    return 0;
}
