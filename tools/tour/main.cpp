// lumivo-tour: the control panel and the thumbnail dialog at work, without a
// display. It runs the real dialogs on Qt's offscreen platform against a
// simulated 128x128 module in this process, and drives them as a user would:
// mouse clicks on the controls where they are drawn and typed keys, never
// calls to the handlers. Each step is printed with its outcome; a picture of
// each dialog state and of the simulated panel goes to ./out/tour/. Exits 1
// when a step does not do what it should.
#include "app/MainDlg.h"
#include "app/ThumbnailDlg.h"

#include "SimModule.h"
#include "platform/ports.h"

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>

namespace
{
using namespace std::chrono_literals;

// Generous bounds: the tour also runs on loaded machines.
constexpr int kWaitMs = 30000;

class CTour
{
public:
    CTour(QString strOutDir, QString strSamples)
        : m_strOutDir(std::move(strOutDir)), m_strSamples(std::move(strSamples))
    {
    }

    int Run();

private:
    // One step: its outcome is printed; a failed step fails the tour.
    bool Step(const char* pszWhat, bool bOk, const QString& strDetail = {})
    {
        ++m_nStep;
        std::printf("%2d. %-58s %s%s%s\n", m_nStep, pszWhat, bOk ? "ok" : "FAILED",
                    strDetail.isEmpty() ? "" : ": ", qPrintable(strDetail));
        std::fflush(stdout);
        m_bFailed |= !bOk;
        return bOk;
    }

    template <typename T = QWidget> T* Item(CDialog* pDlg, int nID) const
    {
        return pDlg ? qobject_cast<T*>(pDlg->GetDlgItem(nID)) : nullptr;
    }

    // A left click in the middle of a control, as the mouse gives it.
    static void Click(QWidget* pWidget)
    {
        if (pWidget)
            QTest::mouseClick(pWidget, Qt::LeftButton, {}, pWidget->rect().center());
    }
    // Clicks into a text field, empties it with Ctrl+A and Backspace, then types.
    static void Type(QWidget* pField, const QString& strText)
    {
        if (!pField)
            return;
        Click(pField);
        QTest::keyClick(pField, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClick(pField, Qt::Key_Backspace);
        QTest::keyClicks(pField, strText);
    }

    void Shot(QWidget* pWidget, const QString& strName)
    {
        if (pWidget)
            pWidget->grab().save(m_strOutDir + "/" + strName + ".png");
    }
    // The simulated panel at 4x, as a user next to the module would see it.
    void PanelShot(const QString& strName)
    {
        int nWidth = 0, nHeight = 0;
        const std::vector<std::uint8_t> rgb = m_sim.PanelRgb(nWidth, nHeight);
        if (nWidth <= 0 || nHeight <= 0)
            return;
        QImage image(rgb.data(), nWidth, nHeight, nWidth * 3, QImage::Format_RGB888);
        image.scaled(nWidth * 4, nHeight * 4).save(m_strOutDir + "/" + strName + ".png");
    }

    // The modal dialog of type T once it is up and shown; null when none came.
    template <typename T> static T* AwaitModal()
    {
        T* pDlg = nullptr;
        (void)QTest::qWaitFor(
            [&]
            {
                pDlg = qobject_cast<T*>(QApplication::activeModalWidget());
                return pDlg != nullptr && pDlg->isVisible();
            },
            kWaitMs);
        return pDlg;
    }

    bool WaitFor(const std::function<bool(const SimState&)>& pred)
    {
        return m_sim.WaitFor(pred, std::chrono::milliseconds(kWaitMs));
    }

    void Connect();
    void Download();
    void DriveThumbnailDialog();
    void DriveFolderDialog();
    void Commands();

    QString m_strOutDir;
    QString m_strSamples;
    CSimModule m_sim;
    std::unique_ptr<CMainDlg> m_pMain;
    int m_nStep = 0;
    bool m_bFailed = false;
};

int CTour::Run()
{
    SimConfig config;
    config.strModel = "KD-7705";
    config.byId = 1;
    config.strOutDir = (m_strOutDir + "/module").toStdString();
    QDir().mkpath(QString::fromStdString(config.strOutDir));
    config.fnLog = [](const std::string&) {};
    const bool bStarted = m_sim.Start(config);
    if (!Step("start a simulated KD-7705 module (128x128, device id 1)", bStarted,
              QString::fromStdString(m_sim.SlavePath())))
        return 1;
    if (!Step("register it as COM1", RegisterPort(1, m_sim.SlavePath())))
        return 1;

    m_pMain = std::make_unique<CMainDlg>();
    m_pMain->show();
    Step("open the control panel", QTest::qWaitForWindowExposed(m_pMain.get(), kWaitMs));
    Shot(m_pMain.get(), "01-control-panel");

    Connect();
    if (m_pMain->IsConnected())
    {
        Download();
        Commands();
    }
    m_pMain->close();
    m_pMain.reset();
    UnregisterPort(1, m_sim.SlavePath());
    m_sim.Stop();

    std::printf("\nPictures: %s/*.png; the module's files: %s/module/\n", qPrintable(m_strOutDir),
                qPrintable(m_strOutDir));
    std::printf("%s\n", m_bFailed ? "The tour FAILED." : "The tour passed.");
    return m_bFailed ? 1 : 0;
}

void CTour::Connect()
{
    CMainDlg* pDlg = m_pMain.get();
    // The port as a user picks it: COM1 from the list, which the tour's own
    // port map points at the module (the pictures show no pty number).
    auto* pCombo = Item<QComboBox>(pDlg, CMainDlg::IDC_COM_PORT);
    if (pCombo)
        pCombo->setCurrentIndex(0);
    Type(Item(pDlg, CMainDlg::IDC_DEVICE_ID), QStringLiteral("1"));
    Click(Item(pDlg, CMainDlg::IDC_CONNECT));
    const QString strStatus = Item<QLabel>(pDlg, CMainDlg::IDC_STATUS)->text();
    Step("pick COM1, type device id 1, click Connect", strStatus == "** Connected **", strStatus);
    const QString strType = Item<QComboBox>(pDlg, CMainDlg::IDC_DEVICE_TYPE)->currentText();
    Step("the panel type is identified", strType == "128x128", strType);
    Shot(pDlg, "02-connected");
}

void CTour::Download()
{
    CMainDlg* pDlg = m_pMain.get();
    Click(Item(pDlg, CMainDlg::IDC_RADIO_IMAGE));
    // APPLY with IMAGE runs the thumbnail dialog modally: it is driven from
    // inside its own loop, and the click returns when it has closed.
    QTimer::singleShot(0, [this] { DriveThumbnailDialog(); });
    Click(Item(pDlg, CMainDlg::IDC_APPLY));
    Step("click EXIT: the thumbnail dialog closes",
         qobject_cast<CThumbnailDLG*>(QApplication::activeModalWidget()) == nullptr);
}

void CTour::DriveThumbnailDialog()
{
    CThumbnailDLG* pThumbs = AwaitModal<CThumbnailDLG>();
    if (!Step("select IMAGE, click APPLY: the thumbnail dialog opens", pThumbs != nullptr))
        return;

    QTimer::singleShot(0, [this] { DriveFolderDialog(); });
    Click(Item(pThumbs, CThumbnailDLG::IDC_BROWSER));
    CThumbsListCtrl& list = pThumbs->GetThumbs();
    (void)QTest::qWaitFor([&] { return list.count() > 0 && !list.IsMakingThumbnails(); }, kWaitMs);
    Step("the sample pictures are listed", list.count() > 0,
         QStringLiteral("%1 pictures").arg(list.count()));
    Shot(pThumbs, "03-thumbnails");

    const QList<QListWidgetItem*> found =
        list.findItems(QStringLiteral("sample-128.bmp"), Qt::MatchExactly);
    if (!Step("sample-128.bmp is among them", !found.isEmpty()))
    {
        QTest::keyClick(pThumbs, Qt::Key_Escape);
        return;
    }
    list.scrollToItem(found.first());
    const QRect rect = list.visualItemRect(found.first());
    QTest::mouseClick(list.viewport(), Qt::LeftButton, {}, rect.center());
    Step("click sample-128.bmp", pThumbs->GetThumbs().GetSelectedName() == "sample-128.bmp",
         pThumbs->GetThumbs().GetSelectedName());

    Type(&pThumbs->GetImageIDEdit(), QStringLiteral("1"));
    auto* pApply = Item<QAbstractButton>(pThumbs, CThumbnailDLG::IDC_APPLY);
    Click(pApply);
    // The download runs in the control panel once this dialog's loop delivers
    // the posted choice; Apply comes back when the store frame has gone out.
    const bool bStored = QTest::qWaitFor(
        [&] { return m_sim.Slot(1).has_value() && pApply && pApply->isEnabled(); }, kWaitMs);
    const std::size_t nBytes = m_sim.Slot(1) ? m_sim.Slot(1)->size() : 0;
    Step("type 1, click Apply: the picture is stored in slot 001", bStored && nBytes == 32768,
         QStringLiteral("%1 bytes").arg(nBytes));
    Shot(pThumbs, "04-downloaded");
    Click(Item(pThumbs, IDOK)); // EXIT
}

void CTour::DriveFolderDialog()
{
    QFileDialog* pFiles = AwaitModal<QFileDialog>();
    if (!Step("click Browser: the folder dialog opens", pFiles != nullptr))
        return;
    // The browser opens in the current directory, the samples folder (as
    // scripts/run starts the program there): Choose takes it as it is.
    Shot(pFiles, "03-folder");
    auto* pButtons = pFiles->findChild<QDialogButtonBox*>();
    Click(pButtons ? pButtons->button(QDialogButtonBox::Open) : nullptr);
    Step("click Choose: the samples folder, where the browser opened", !pFiles->isVisible(),
         m_strSamples);
}

void CTour::Commands()
{
    CMainDlg* pDlg = m_pMain.get();
    Click(Item(pDlg, CMainDlg::IDC_RADIO_DISPLAY));
    Type(Item(pDlg, CMainDlg::IDC_IMAGE_ID), QStringLiteral("1"));
    Click(Item(pDlg, CMainDlg::IDC_APPLY));
    Step("DISPLAY 1: the module shows slot 1",
         WaitFor([](const SimState& s) { return s.nShownSlot == 1; }));
    Shot(pDlg, "05-display");
    PanelShot("panel-1-display");

    // Brightness 4 from the combo's list: open it, pick the entry with the keys.
    auto* pBright = Item<QComboBox>(pDlg, CMainDlg::IDC_BRIGHTNESS);
    Click(Item(pDlg, CMainDlg::IDC_RADIO_BRIGHT));
    Type(pBright ? pBright->lineEdit() : nullptr, QStringLiteral("4"));
    Click(Item(pDlg, CMainDlg::IDC_APPLY));
    Step("BRIGHT 4: the module dims the panel",
         WaitFor([](const SimState& s) { return s.nBrightness == 4; }));
    PanelShot("panel-2-bright-4");

    Click(Item(pDlg, CMainDlg::IDC_RADIO_OFF));
    Click(Item(pDlg, CMainDlg::IDC_APPLY));
    Step("OFF: the panel goes dark", WaitFor([](const SimState& s) { return !s.bPanelOn; }));
    PanelShot("panel-3-off");

    Click(Item(pDlg, CMainDlg::IDC_RADIO_ON));
    Click(Item(pDlg, CMainDlg::IDC_APPLY));
    Step("ON: the panel lights again", WaitFor([](const SimState& s) { return s.bPanelOn; }));
    PanelShot("panel-4-on");
    Shot(pDlg, "06-commands");

    Click(Item(pDlg, CMainDlg::IDC_CONNECT));
    const QString strStatus = Item<QLabel>(pDlg, CMainDlg::IDC_STATUS)->text();
    Step("click Disconnect", strStatus == "** DIS-CONNECT **", strStatus);
    Shot(pDlg, "07-disconnected");
}

} // namespace

int main(int argc, char** argv)
{
    // No display needed: the dialogs draw into memory.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);

    QString strSamples = QStringLiteral(LUMIVO_SAMPLES_DIR);
    QString strOut = QDir::current().filePath(QStringLiteral("out/tour"));
    const QStringList args = app.arguments();
    for (int i = 1; i < args.size(); ++i)
    {
        if (args[i] == "--samples" && i + 1 < args.size())
            strSamples = args[++i];
        else if (args[i] == "--out" && i + 1 < args.size())
            strOut = args[++i];
        else
        {
            std::fprintf(stderr, "usage: lumivo-tour [--samples FOLDER] [--out FOLDER]\n");
            return 1;
        }
    }
    strSamples = QDir(strSamples).absolutePath();
    strOut = QDir(strOut).absolutePath();
    if (!QDir().mkpath(strOut))
    {
        std::fprintf(stderr, "lumivo-tour: cannot make %s\n", qPrintable(strOut));
        return 1;
    }
    // The folder browser starts in the current directory while nothing has
    // been applied: there the samples are offered first.
    if (!QDir::setCurrent(strSamples))
    {
        std::fprintf(stderr, "lumivo-tour: no folder %s\n", qPrintable(strSamples));
        return 1;
    }
    // A port map of the tour's own: its COM1 leaves the user's COM1 (a module
    // that scripts/run or the user registered) alone.
    QTemporaryDir runtime;
    if (!runtime.isValid() || !qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime.path())))
    {
        std::fprintf(stderr, "lumivo-tour: cannot make a private runtime folder\n");
        return 1;
    }
    // A slot map of its own too: the tour's module is no module of the user's.
    QTemporaryDir state;
    if (!state.isValid() || !qputenv("XDG_STATE_HOME", QFile::encodeName(state.path())))
    {
        std::fprintf(stderr, "lumivo-tour: cannot make a private state folder\n");
        return 1;
    }
    std::printf("The Lumivo Image Utility, toured offscreen against a simulated module.\n\n");
    CTour tour(strOut, strSamples);
    return tour.Run();
}
