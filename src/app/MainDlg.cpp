#include "app/MainDlg.h"
#include "widgets/WaitCursor.h"

#include "app/AboutDlg.h"
#include "app/Failures.h"
#include "app/PanelPreview.h"
#include "app/SetupCOMDLG.h"
#include "download/DeviceImage.h"
#include "download/SlotDownload.h"
#include "platform/ports.h"
#include "platform/trace.h"
#include "protocol/Identification.h"
#include "serial/PortFailure.h"
#include "widgets/CxStatic.h"
#include "widgets/MessageBox.h"
#include "widgets/NumEdit.h"
#include "widgets/PlainText.h"
#include "widgets/Resources.h"

#include "StringTable.h"

#include <QAbstractItemView>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QFile>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QRadioButton>
#include <QScopedValueRollback>
#include <QTextEdit>

namespace
{
// The status texts.
const QString STATUS_CONNECTED = QStringLiteral("** Connected **");
const QString STATUS_FAILED = QStringLiteral("** FAILED **");
const QString STATUS_DISCONNECT = QStringLiteral("** DIS-CONNECT **");
const QString STATUS_COM_FAILED = QStringLiteral("** COM Failed **");

// A file name as the file system spells it.
std::string LocalPath(const QString& str)
{
    return QFile::encodeName(str).toStdString();
}

// The panel-type combo's index as a DeviceType: its last entry is "un-known type".
int DeviceTypeOfIndex(int nIndex)
{
    return nIndex >= 0 && nIndex < CMainDlg::UNKNOWN_TYPE_INDEX ? nIndex : DEVICE_UNKNOWN;
}

int IndexOfDeviceType(int nDeviceType)
{
    return nDeviceType >= 0 && nDeviceType < CMainDlg::UNKNOWN_TYPE_INDEX
               ? nDeviceType
               : CMainDlg::UNKNOWN_TYPE_INDEX;
}
} // namespace

CMainDlg::CMainDlg(QWidget* pParent, ProtocolTiming timing)
    : CDialog(pParent), m_protocol(this, timing), m_hIcon(LoadAppIcon())
{
    SetTemplate(QStringLiteral("Lumivo Image Utility"), 309, WINDOW_HEIGHT_DLU,
                QStringLiteral("MS Sans Serif"), 8);
    // A window of its own in the task bar, not a dialog that belongs to another.
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
    CreateControls();
    m_pPortWatch = new CPortWatch(m_protocol, this);
    connect(m_pPortWatch, &CPortWatch::Lost, this,
            [this](const std::string& strWhy) { SetConnection(ConnectionState::Lost, strWhy); });
    connect(m_pPortWatch, &CPortWatch::Back, this,
            [this](int nDeviceType)
            {
                m_nDeviceType = nDeviceType;
                SetConnection(ConnectionState::Connected);
            });
}

CMainDlg::~CMainDlg()
{
    // The controls go after this body: focus leaving them must not reach a
    // handler of a dialog that is being destroyed.
    disconnect(m_focusWatch);
}

BOOL CMainDlg::OnInitDialog()
{
    CDialog::OnInitDialog();

    m_ctlLog->moveCursor(QTextCursor::Start);
    // The system menu's "&About Lumivo..." lives in the context menu (CreateSystemMenu).
    setWindowIcon(m_hIcon);

    InitComControls();
    for (int i = 0; i <= 15; ++i)
        m_cbBrightness->addItem(QString::asprintf("%d", i));
    m_cbBrightness->setCurrentIndex(10);

    m_editDeviceID->setText(QStringLiteral("1"));

    m_ctlFirmware->SetTextColor(0xFF0000);
    // Its background is the palette's button face: on a dark desktop the blue
    // would be unreadable there, so the label draws on the light face instead.
    if (ContrastRatio(m_ctlFirmware->GetTextColor(), m_ctlFirmware->GetBkColor()) <
        READABLE_CONTRAST)
        m_ctlFirmware->SetBkColor(LIGHT_BUTTON_FACE);
    m_ctlFirmware->SetFont(QStringLiteral("Arial"), 24, 700, TRUE);
    m_ctlVersion->SetTextColor(0x143CFA);
    m_ctlVersion->SetBkColor(0xF0FAFF, 0, 0);
    m_ctlVersion->SetFont(QStringLiteral("Arial"), 14, 700, TRUE);
    return TRUE;
}

void CMainDlg::InitComControls()
{
    GetDlgItem(IDC_BAUD_RATE)->setProperty("text", QString::number(LINE_BAUD));
    for (unsigned nID = IDS_COM1; nID <= IDS_COM10; ++nID)
        m_cbComPort->addItem(LoadString(nID));
    // Then the serial devices of this machine, under their stable names where
    // they have one.
    for (const SerialDeviceInfo& device : EnumerateSerialDevices())
        m_cbComPort->addItem(
            QFile::decodeName((device.strById.empty() ? device.strPath : device.strById).c_str()));
    m_cbComPort->setCurrentIndex(0);
    for (unsigned nID = IDS_DEVICE_96X64; nID <= IDS_DEVICE_UNKNOWN; ++nID)
        m_cbDeviceType->addItem(LoadString(nID));
    m_cbDeviceType->setCurrentIndex(0);
}

BOOL CMainDlg::UpdateData(BOOL bSaveAndValidate)
{
    DoDataExchange(bSaveAndValidate);
    return TRUE;
}

void CMainDlg::DoDataExchange(BOOL bSaveAndValidate)
{
    if (bSaveAndValidate)
    {
        m_nCommand = -1;
        for (int nID = IDC_RADIO_IMAGE; nID <= IDC_RADIO_OFF; ++nID)
            if (Radio(nID)->isChecked())
                m_nCommand = nID - IDC_RADIO_IMAGE;
        m_strImageID = m_editImageID->text();
        m_strDeviceID = m_editDeviceID->text();
        return;
    }
    CheckCommandRadio(m_nCommand >= 0 ? IDC_RADIO_IMAGE + m_nCommand : 0);
    m_editImageID->setText(m_strImageID);
    m_editDeviceID->setText(m_strDeviceID);
}

QRadioButton* CMainDlg::Radio(int nID) const
{
    return qobject_cast<QRadioButton*>(GetDlgItem(nID));
}

bool CMainDlg::eventFilter(QObject* pWatched, QEvent* pEvent)
{
    if (pEvent->type() == QEvent::KeyPress &&
        (pWatched == m_cbComPort->lineEdit() || pWatched == m_cbBrightness->lineEdit()))
    {
        const int nKey = static_cast<QKeyEvent*>(pEvent)->key();
        auto* pCombo = static_cast<QComboBox*>(static_cast<QWidget*>(pWatched)->parentWidget());
        if ((nKey == Qt::Key_Return || nKey == Qt::Key_Enter) && !pCombo->view()->isVisible())
        {
            if (auto* pDefault = qobject_cast<QPushButton*>(GetDlgItem(IDOK)))
                pDefault->click();
            return true;
        }
    }
    return CDialog::eventFilter(pWatched, pEvent);
}

// ---- system menu, painting, timers, messages ----

std::unique_ptr<QMenu> CMainDlg::CreateSystemMenu()
{
    auto pMenu = std::make_unique<QMenu>(this);
    const QString strAboutMenu = LoadString(IDS_ABOUTBOX);
    if (!strAboutMenu.isEmpty())
        connect(pMenu->addAction(strAboutMenu), &QAction::triggered, this,
                [this] { OnSysCommand(ID_SYSMENU_ABOUT); });
    return pMenu;
}

void CMainDlg::contextMenuEvent(QContextMenuEvent* pEvent)
{
    // X11 windows have no menu of the application's own behind the caption:
    // the system menu's item opens from a right click on the dialog.
    std::unique_ptr<QMenu> pMenu = CreateSystemMenu();
    pMenu->exec(pEvent->globalPos());
    pEvent->accept();
}

void CMainDlg::OnSysCommand(UINT nID)
{
    if ((nID & 0xFFF0) == ID_SYSMENU_ABOUT)
    {
        CAboutDlg dlgAbout(this);
        dlgAbout.DoModal();
    }
}

void CMainDlg::OnTimer(UINT_PTR nIDEvent)
{
    if (nIDEvent == 1)
        AfxMessageBox(QStringLiteral("time out"), MB_OK, this);
}

void CMainDlg::customEvent(QEvent* pEvent)
{
    if (const CWindowMessage* pMsg = AsWindowMessage(pEvent, WM_IMAGE_SELECTED))
    {
        OnImageSelected(pMsg->WParam(), pMsg->LParam(), pMsg->Window());
        return;
    }
    CDialog::customEvent(pEvent);
}

LRESULT CMainDlg::OnImageSelected(WPARAM wParam, LPARAM /*lParam*/,
                                  const QPointer<QObject>& pWindow)
{
    // The port went away under a download: nothing goes to a closed port, no
    // store frame goes out, and the thumbnail dialog is told so.
    if (wParam == SEL_IMAGE_APPLIED)
    {
        m_strSelFile = g_ImageSelection.m_strFile;
        m_strSelFolder = g_ImageSelection.m_strFolder;
        m_strSelImageID = g_ImageSelection.m_strImageID;
        m_bSelShowStored = g_ImageSelection.m_bShowStored;
    }
    if (m_pPortWatch->IsLost() && (wParam == SEL_IMAGE_APPLIED || wParam == SEL_STORE_IMAGE))
    {
        Trace("CMainDlg::OnImageSelected - the port went away: nothing sent\n");
        m_downloaded.reset();
        ReportSlot(false, SlotNotStoredLine(m_strSelImageID.toStdString(),
                                            PortGoneWhy(m_protocol.GetPort())));
        return 0;
    }
    switch (wParam)
    {
    case SEL_IMAGE_APPLIED:
        m_ctlLog->moveCursor(QTextCursor::End);
        m_ctlLog->insertPlainText(
            QStringLiteral("<The Image Being Selected is : %1>\n").arg(m_strSelFile));
        switch (m_nDeviceType)
        {
        case DEVICE_96X64:
            SendImage96x64();
            break;
        case DEVICE_96X96:
            SendImage96x96();
            break;
        case DEVICE_128X128:
            SendImage128x128();
            break;
        case DEVICE_UNKNOWN:
            Trace("un-known type");
            // Nothing was sent: the dialog takes the next choice.
            ReportSlot(false, SlotNotStoredLine(m_strSelImageID.toStdString(),
                                                "the panel type is not known; connect to the "
                                                "module again"));
            break;
        default:
            break;
        }
        break;
    case SEL_STORE_IMAGE:
    {
        UpdateData(TRUE);
        // The picture's writes of the download (none for a store on its own).
        CDownloadedSlot pending = m_downloaded.value_or(
            CDownloadedSlot{{}, {}, {}, {}, GetPanelInfo(m_nDeviceType).pszName});
        m_downloaded.reset();
        const std::string strSlot = m_strSelImageID.toLatin1().toStdString();
        bool bShown = false;
        {
            CWaitCursor wait;
            // A picture write that failed left a block the module did not
            // take whole: storing it would file a broken picture.
            if (!pending.outcome.FailedWrite())
                pending.outcome.store = SendSlotStore(m_protocol, strSlot);
            if (pending.outcome.Verdict() == SlotVerdict::Stored && m_bSelShowStored)
                bShown = m_protocol.SendCommand(FRAME_SHOW_IMAGE, PadImageNumber(strSlot).c_str())
                             .nResult == ERROR_SUCCESS;
        }
        if (pending.outcome.Verdict() != SlotVerdict::Stored)
        {
            ReportSlot(false, SlotNotStoredLine(strSlot, SlotFailureWhy(pending.outcome)));
            break;
        }
        // A picture sent by this window: the slot map learns what the slot holds.
        if (!pending.strPath.empty())
            RememberWindowSlot(pending, m_protocol.GetPort(), m_protocol.GetDeviceID(), strSlot);
        std::string strLine = SlotStoredLine(LocalPath(m_strSelFile), strSlot,
                                             pending.strPanel.c_str(), pending.options);
        if (bShown)
            strLine += "; shown on the panel";
        ReportSlot(true, strLine);
        break;
    }
    case SEL_THUMB_WINDOW:
        m_hWndThumb = pWindow;
        break;
    default:
        break;
    }
    return 0;
}

void CMainDlg::OnComFailed()
{
    m_ctlStatus->setText(STATUS_COM_FAILED);
    ShowStatusReason("a write to " + PrintableText(m_protocol.GetPort()) +
                     " did not go out in time, or its reply wait could not start");
}

void CMainDlg::OnStoreDone()
{
    NotifyStoreDone();
}

void CMainDlg::NotifyStoreDone()
{
    g_ImageSelection.m_strFile.clear();
    g_ImageSelection.m_strImageID.clear();
    PostMessage(m_hWndThumb, WM_THUMB_NOTIFY, SEL_STORE_DONE, 1);
}

void CMainDlg::ReportSlot(bool bStored, const std::string& strLine)
{
    Trace("CMainDlg - %s\n", strLine.c_str());
    g_ImageSelection.m_strFile.clear();
    g_ImageSelection.m_strImageID.clear();
    PostTextMessage(m_hWndThumb, WM_THUMB_NOTIFY, SEL_SLOT_OUTCOME, bStored ? 1 : 0,
                    QString::fromStdString(strLine));
}

std::string CMainDlg::SlotFailureWhy(const SlotOutcome& outcome)
{
    // A line that hung up under the download: the port is what to wait for.
    if (!m_protocol.GetSerial().IsOpen() || m_protocol.GetSerial().IsHungUp())
        return PortGoneWhy(m_protocol.GetPort());
    return SlotOutcomeWhy(outcome, m_protocol.GetPort());
}

void CMainDlg::ShowStatusReason(const std::string& strReason)
{
    const QString strText = QString::fromStdString(PrintableText(strReason));
    m_ctlStatus->setToolTip(PlainToolTip(strText));
    // The line keeps to one row; the whole reason stays in its tooltip.
    m_ctlStatusReason->setText(
        QFontMetrics(m_ctlStatusReason->font())
            .elidedText(strText, Qt::ElideRight, m_ctlStatusReason->width()));
    m_ctlStatusReason->setToolTip(PlainToolTip(strText));
}

// ---- connection ----

std::string CMainDlg::PortName() const
{
    return LocalPath(m_cbComPort->currentText().trimmed());
}

void CMainDlg::SetConnection(ConnectionState state, const std::string& strReason)
{
    const bool bConnected = state == ConnectionState::Connected;
    // The enable states below move the focus; the radio buttons stay as the
    // user left them. APPLY's focus goes to Connect, the button that matters
    // while not connected (Qt would hand it on to the number box).
    const QScopedValueRollback<bool> programFocus(m_bProgramFocus, true);
    if (!bConnected && GetDlgItem(IDC_APPLY)->hasFocus())
        GetDlgItem(IDC_CONNECT)->setFocus(Qt::OtherFocusReason);
    // A lost port still counts as connected: the button disconnects, and the
    // panel reconnects when the port comes back.
    m_bConnected = bConnected || state == ConnectionState::Lost;
    if (!bConnected)
        m_protocol.ClosePort();

    switch (state)
    {
    case ConnectionState::Connected:
        m_ctlStatus->setText(STATUS_CONNECTED);
        m_cbDeviceType->setCurrentIndex(IndexOfDeviceType(m_nDeviceType));
        break;
    case ConnectionState::Failed:
        m_ctlStatus->setText(STATUS_FAILED);
        m_nDeviceType = DEVICE_UNKNOWN;
        m_cbDeviceType->setCurrentIndex(UNKNOWN_TYPE_INDEX);
        break;
    case ConnectionState::Disconnected:
        // The panel type stays the one last identified or chosen.
        m_ctlStatus->setText(STATUS_DISCONNECT);
        break;
    case ConnectionState::Lost:
        m_ctlStatus->setText(STATUS_COM_FAILED);
        break;
    }
    // Why a connect failed goes to the status control's tooltip and the line
    // under it; the status text itself is one of the fixed ones.
    ShowStatusReason(strReason);
    // The module's text shown as the terminal shows it: no control bytes in a label.
    m_ctlFirmware->SetText(
        bConnected
            ? QString::asprintf("Firmware Ver: %s", PrintableText(m_protocol.GetFirmware()).c_str())
            : QString());
    GetDlgItem(IDC_CONNECT)
        ->setProperty("text",
                      m_bConnected ? QStringLiteral("Disconnect") : QStringLiteral("Connect"));
    m_editDeviceID->setEnabled(!m_bConnected);
    GetDlgItem(IDC_APPLY)->setEnabled(bConnected);

    // A lost port stays watched, so that it reconnects when it comes back.
    if (bConnected)
        m_pPortWatch->Watch();
    else if (state != ConnectionState::Lost)
        m_pPortWatch->Stop();
}

void CMainDlg::UpdateDeviceType()
{
    m_nDeviceType = m_protocol.DeviceTypeOfModel();
}

void CMainDlg::OnConnect()
{
    CWaitCursor wait;
    const std::string strPort = PortName();
    m_nDeviceType = DeviceTypeOfIndex(m_cbDeviceType->currentIndex());
    UpdateData(TRUE);

    if (m_bConnected)
    {
        SetConnection(ConnectionState::Disconnected);
        return;
    }

    auto fail = [this](const std::string& strWhy)
    {
        Trace("CMainDlg::OnConnect - %s\n", strWhy.c_str());
        SetConnection(ConnectionState::Failed, strWhy);
    };

    if (strPort.empty())
    {
        fail(DescribePortFailure(strPort).strWhy);
        return;
    }
    m_protocol.OpenPort(strPort);
    std::string strOpenFailure;
    if (!m_protocol.GetSerial().IsOpen())
    {
        strOpenFailure = DescribePortFailure(strPort).strWhy;
        Trace("CMainDlg::OnConnect - %s\n", strOpenFailure.c_str());
    }
    m_protocol.SetDeviceID(ReadDeviceID(m_strDeviceID.toStdString()));
    const TransactResult result = m_protocol.SendCommand(FRAME_INFO);
    UpdateDeviceType();

    if (m_nDeviceType == DEVICE_UNKNOWN)
    {
        std::string strWhy = strOpenFailure;
        if (strWhy.empty())
        {
            IdentifyFacts facts;
            facts.strPort = strPort;
            facts.byDeviceID = m_protocol.GetDeviceID();
            facts.strModel = m_protocol.GetModel();
            facts.nResult = result.nResult;
            strWhy = DescribeIdentifyFailure(JudgeIdentification(result, m_protocol.GetModel()),
                                             facts, IdentifyWording::Status);
        }
        fail(strWhy);
        return;
    }

    SetConnection(ConnectionState::Connected);
}

void CMainDlg::OnSelchangeDeviceType()
{
    m_nDeviceType = DeviceTypeOfIndex(m_cbDeviceType->currentIndex());
}

// ---- commands ----

void CMainDlg::OnApply()
{
    UpdateData(TRUE);
    // No radio button checked: there is no command to send.
    if (m_nCommand < 0)
        return;
    const QString strCaption = Radio(IDC_RADIO_IMAGE + m_nCommand)->text();

    if (strCaption == QLatin1String("IMAGE"))
    {
        OnLoad();
    }
    else if (strCaption == QLatin1String("DISPLAY"))
    {
        std::string strRefusal;
        if (!CheckImageNumber(ReadTypedNumber(m_strImageID.toStdString()), m_nDeviceType,
                              &strRefusal))
        {
            AfxMessageBox(QString::fromStdString(strRefusal), MB_OK, this);
            return;
        }
        SendDisplayImage(m_strImageID);
    }
    else if (strCaption == QLatin1String("BRIGHT"))
    {
        SendBrightness();
    }
    else if (strCaption == QLatin1String("ON"))
    {
        CWaitCursor wait;
        m_protocol.SendCommand(FRAME_PANEL_ON);
    }
    else if (strCaption == QLatin1String("OFF"))
    {
        CWaitCursor wait;
        m_protocol.SendCommand(FRAME_PANEL_OFF);
    }
}

void CMainDlg::SendDisplayImage(const QString& strImageID)
{
    CWaitCursor wait;
    const std::string strNumber = PadImageNumber(strImageID.toStdString());
    m_protocol.SendCommand(FRAME_SHOW_IMAGE, strNumber.c_str());
}

int CMainDlg::SelectedBrightness() const
{
    // The entry the combo shows; text typed into its edit field selects the
    // entry it names.
    return m_cbBrightness->findText(m_cbBrightness->currentText().trimmed(), Qt::MatchExactly);
}

void CMainDlg::SendBrightness()
{
    const int nIndex = SelectedBrightness();
    // No entry: a brightness of "-1" is no brightness, so nothing is sent.
    if (nIndex < 0)
    {
        Trace("CMainDlg::SendBrightness - no brightness selected\n");
        return;
    }
    CWaitCursor wait;
    const std::string strLevel = BrightnessText(nIndex);
    m_protocol.SendCommand(FRAME_BRIGHTNESS, strLevel.c_str());
}

void CMainDlg::CheckCommandRadio(int nID)
{
    for (int nRadio = IDC_RADIO_IMAGE; nRadio <= IDC_RADIO_OFF; ++nRadio)
    {
        QRadioButton* pRadio = Radio(nRadio);
        // A checked auto-exclusive button cannot be cleared on its own.
        pRadio->setAutoExclusive(false);
        pRadio->setChecked(nRadio == nID);
        pRadio->setAutoExclusive(true);
    }
}

void CMainDlg::OnSetfocusImageID()
{
    CheckCommandRadio(IDC_RADIO_DISPLAY);
}

void CMainDlg::OnSetfocusBrightness()
{
    CheckCommandRadio(IDC_RADIO_BRIGHT);
}

void CMainDlg::OnGetInfo()
{
    CWaitCursor wait;
    m_protocol.SendCommand(FRAME_INFO);
}

// ---- the download ----

void CMainDlg::OnLoad()
{
    // Qt reads pictures without an imaging service to start first.
    RunThumbnailDialog();
}

void CMainDlg::SendImage96x64()
{
    SendImage(DEVICE_96X64);
}

void CMainDlg::SendImage96x96()
{
    SendImage(DEVICE_96X96);
}

void CMainDlg::SendImage128x128()
{
    SendImage(DEVICE_128X128);
}

void CMainDlg::SendImage(int nDeviceType)
{
    m_downloaded.reset();
    const PanelInfo panel = GetPanelInfo(nDeviceType);
    const std::string strPath = JoinImagePath(LocalPath(m_strSelFolder), LocalPath(m_strSelFile));
    std::string strFailure;
    {
        CWaitCursor wait;
        std::vector<BYTE> vecBlock;
        const CPanelOptions options = LoadPanelOptions();
        const ImageSource source =
            EncodeImage(m_bitmap, strPath.c_str(), panel.nWidth, panel.nHeight, vecBlock, options);
        if (source == ImageSource::File)
        {
            // The store step follows on a later turn and looks at what the writes did.
            SlotOutcome pictureWrites = SendSlotPicture(
                m_protocol,
                BuildImageBuffers(m_protocol.GetDeviceID(), panel.nWidth, panel.nHeight, vecBlock));
            m_downloaded = CDownloadedSlot{std::move(pictureWrites), strPath, std::move(vecBlock),
                                           options, panel.pszName};
            PostMessage(QPointer<QObject>(this), WM_IMAGE_SELECTED, SEL_STORE_IMAGE, 1);
            return;
        }
        // Never the previous download's picture again, nor nothing under a number.
        strFailure = PictureFailure(strPath, source, m_bitmap.LastLoadFailure());
    }
    AbandonDownload(strPath, strFailure);
}

void CMainDlg::AbandonDownload(const std::string& strPath, const std::string& strWhy)
{
    Trace("CMainDlg::SendImage - %s: %s\n", strPath.c_str(), strWhy.c_str());
    AfxMessageBox(QStringLiteral("The picture %1 cannot be sent: %2.")
                      .arg(QFile::decodeName(strPath.c_str()), QString::fromStdString(strWhy)),
                  MB_OK | MB_ICONEXCLAMATION, this);
    // Nothing went out, so no store is done: only the outcome is reported.
    ReportSlot(false, SlotNotStoredLine(m_strSelImageID.toStdString(),
                                        PrintableText(LocalPath(m_strSelFile)) + ": " + strWhy));
}

// ---- the COM port setup dialog and the developer senders ----

BOOL CMainDlg::OnCommand(UINT nID)
{
    switch (nID)
    {
    case ID_SETUP:
        OnSetup();
        return TRUE;
    case ID_LOAD:
        OnLoad();
        return TRUE;
    default:
        return FALSE;
    }
}

void CMainDlg::OnSetup()
{
    // Owned by the control panel, as a dialog made without a parent is by the
    // program's main window: it opens over it and stays with it.
    CSetupCOMDLG dlg(this);
    const int nResult = dlg.DoModal();
    // Cancel, Escape and the close box end it with IDIGNORE; anything but OK
    // (a run that failed included) opens nothing.
    if (nResult != IDOK)
    {
        if (nResult != IDIGNORE)
            Trace("CMainDlg::OnSetup - the setup dialog ended with %d: no port opened\n", nResult);
        return;
    }
    const int nIndex = dlg.GetPortIndex();
    if (nIndex < 0 || nIndex > int(IDS_COM10 - IDS_COM1))
    {
        // No port chosen: as if cancelled.
        Trace("CMainDlg::OnSetup - no port chosen\n");
        return;
    }
    // An open port is not closed first: the open fails and keeps its handle,
    // while the name is the one the next re-open of a transaction uses.
    m_protocol.OpenPort(LocalPath(LoadString(IDS_COM1 + unsigned(nIndex))));
}

void CMainDlg::OnSendCmdOnly()
{
    CWaitCursor wait;
    SendImageHeaderOnly(m_protocol);
}

void CMainDlg::OnSendFile()
{
    CWaitCursor wait;
    std::string strFailure;
    if (!SendCommandFile(m_protocol, m_devFolders.strCommandFiles, &strFailure))
        Trace("CMainDlg::OnSendFile - %s\n", strFailure.c_str());
}

void CMainDlg::OnSendBinaryFile()
{
    CWaitCursor wait;
    std::string strFailure;
    if (!SendTestImage(m_protocol, m_devFolders.strTestImages, &strFailure))
        Trace("CMainDlg::OnSendBinaryFile - %s\n", strFailure.c_str());
}
