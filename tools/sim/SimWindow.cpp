// lumivo-sim --window: the panel live at 4x, with the shown slot and brightness.
#include "SimWindow.h"

#include <QApplication>
#include <QImage>
#include <QLabel>
#include <QPixmap>
#include <QScreen>
#include <QSocketNotifier>
#include <QTimer>
#include <QVBoxLayout>
#include <QWidget>

#include <sys/signalfd.h>
#include <unistd.h>

namespace
{
// Each panel pixel is drawn as a 4x4 square, so a 128x128 panel shows as 512x512.
constexpr int SCALE = 4;
constexpr int REFRESH_MS = 100; // the state is looked at ten times a second
} // namespace

// QApplication keeps the argc reference and argv, so they are members declared before app:
// constructed first and destroyed after it.
struct CSimWindow::Impl
{
    int argc = 1;
    char szName[11] = "lumivo-sim";
    char* argv[2] = {szName, nullptr};
    QApplication app{argc, argv};
};

CSimWindow::CSimWindow() : m_pImpl(std::make_unique<Impl>()) {}

CSimWindow::~CSimWindow() = default;

int CSimWindow::Run(CSimModule& module, int fdSignal, const std::string& strTitle)
{
    QApplication& app = m_pImpl->app;

    QWidget window;
    window.setWindowTitle(QString::fromStdString(strTitle));
    auto* pLayout = new QVBoxLayout(&window);
    auto* pPanel = new QLabel(&window);
    auto* pInfo = new QLabel(&window);
    pPanel->setAlignment(Qt::AlignCenter);
    pLayout->addWidget(pPanel);
    pLayout->addWidget(pInfo);

    // The largest size_t is taken as "nothing drawn yet", so the first refresh draws the picture.
    std::size_t nShownVersion = static_cast<std::size_t>(-1);
    std::string strShownInfo;
    auto refresh = [&]
    {
        // Summary skips slots, records and log, so taking it ten times a second stays cheap; only
        // a new panel version triggers PanelRgb.
        const SimState state = module.Summary();
        if (state.nPanelVersion != nShownVersion)
        {
            nShownVersion = state.nPanelVersion;
            int nWidth = 0;
            int nHeight = 0;
            const auto vecRgb = module.PanelRgb(nWidth, nHeight);
            // The image wraps vecRgb without copying, with rows of width times 3 bytes; scaled()
            // makes its own copy before vecRgb goes away.
            const QImage image(vecRgb.data(), nWidth, nHeight, nWidth * 3, QImage::Format_RGB888);
            // Fast transformation repeats pixels rather than blending them, keeping each panel
            // pixel a sharp square.
            pPanel->setPixmap(QPixmap::fromImage(image.scaled(
                nWidth * SCALE, nHeight * SCALE, Qt::IgnoreAspectRatio, Qt::FastTransformation)));
        }
        // A slot is shown as three digits, like the wire's payload: slot 5 reads "005".
        char szSlot[16] = "none";
        if (state.nShownSlot >= 0)
            std::snprintf(szSlot, sizeof szSlot, "%03d", state.nShownSlot);
        const std::string strInfo =
            std::string("Slot ") + szSlot + ", brightness " + std::to_string(state.nBrightness) +
            ", panel " + (state.bPanelOn ? "on" : "off") + ", " + std::to_string(state.nFrames) +
            " frames" + (state.bHungUp ? ", hung up" : "");
        // The label is only set when the text changed, sparing a relayout on each tick.
        if (strInfo != strShownInfo)
        {
            strShownInfo = strInfo;
            pInfo->setText(QString::fromStdString(strInfo));
        }
    };
    // Filling both labels before the window is sized lets adjustSize account for the picture.
    refresh();

    QTimer timer;
    QObject::connect(&timer, &QTimer::timeout, &app, refresh);
    timer.start(REFRESH_MS);

    QSocketNotifier notifier(fdSignal, QSocketNotifier::Read);
    QObject::connect(&notifier, &QSocketNotifier::activated, &app,
                     [&]
                     {
                         // Reading takes the pending signal off the signalfd; otherwise the
                         // notifier would keep firing.
                         signalfd_siginfo info{};
                         if (read(fdSignal, &info, sizeof info) > 0)
                             app.quit();
                     });
    // At the screen's right edge: scripts/run opens the control panel at the
    // left, so neither window hides the other.
    window.adjustSize();
    if (const QScreen* pScreen = window.screen())
    {
        const QRect area = pScreen->availableGeometry();
        // Placed 32 pixels in from the right and top of the screen's usable area.
        window.move(area.right() - window.width() - 32, area.top() + 32);
    }
    window.show();
    // Blocks until a signal arrives on fdSignal and returns the event loop's exit code.
    return app.exec();
}
