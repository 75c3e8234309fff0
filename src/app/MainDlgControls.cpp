// The control panel's template: its controls placed in dialog units, in
// template order (which is also the tab order), with their handlers wired.
#include "app/MainDlg.h"

#include "platform/version.h"
#include "widgets/CxStatic.h"
#include "widgets/NumEdit.h"

#include <QApplication>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTextEdit>

#include <algorithm>

void CMainDlg::CreateControls()
{
    const CDialogUnits& du = DialogUnits();
    // A closed combo box is as high as the template's edit boxes; the
    // template's height is that of its dropped list.
    const int nComboHeight = du.Y(14);
    auto placeCombo = [&](QComboBox* pCombo, int nID, int x, int y, int cx, int cy)
    {
        const QRect rc = du.Rect(x, y, cx, cy);
        pCombo->setGeometry(rc.x(), rc.y(), rc.width(), std::min(rc.height(), nComboHeight));
        SetDlgItemId(pCombo, nID);
    };
    auto addEdit = [&](QLineEdit* pEdit, int nID, int x, int y, int cx, int cy)
    {
        pEdit->setGeometry(du.Rect(x, y, cx, cy));
        SetDlgItemId(pEdit, nID);
        return pEdit;
    };
    auto addRadio = [&](int nID, const QString& strText, int x, int y, int cx, int cy)
    {
        auto* pRadio = new QRadioButton(strText, this);
        pRadio->setGeometry(du.Rect(x, y, cx, cy));
        SetDlgItemId(pRadio, nID);
    };
    auto addGroup = [&](const QString& strText, int x, int y, int cx, int cy)
    {
        auto* pGroup = new QGroupBox(strText, this);
        pGroup->setGeometry(du.Rect(x, y, cx, cy));
        return pGroup;
    };

    // In template order, which is also the tab order.
    AddButton(IDOK, QStringLiteral("OK"), true, 89, 116, 56, 19);
    AddButton(IDCANCEL, QStringLiteral("Cancel"), false, 146, 116, 56, 19);

    m_ctlLog = new QTextEdit(this);
    m_ctlLog->setGeometry(du.Rect(7, 1, 295, 6));
    m_ctlLog->setUndoRedoEnabled(false);
    m_ctlLog->setAcceptRichText(false);
    m_ctlLog->setEnabled(false);
    m_ctlLog->hide();
    SetDlgItemId(m_ctlLog, IDC_LOG);

    m_cbBrightness = new QComboBox(this);
    m_cbBrightness->setEditable(true);
    m_cbBrightness->setInsertPolicy(QComboBox::NoInsert);
    placeCombo(m_cbBrightness, IDC_BRIGHTNESS, 185, 51, 53, 67);

    QGroupBox* pPanelGroup = addGroup(QStringLiteral("OLED Control Panel"), 123, 10, 178, 100);
    addRadio(IDC_RADIO_IMAGE, QStringLiteral("IMAGE"), 136, 24, 39, 10);
    addRadio(IDC_RADIO_DISPLAY, QStringLiteral("DISPLAY"), 136, 38, 46, 10);
    addRadio(IDC_RADIO_BRIGHT, QStringLiteral("BRIGHT"), 136, 52, 43, 10);
    addRadio(IDC_RADIO_ON, QStringLiteral("ON"), 136, 66, 27, 10);
    addRadio(IDC_RADIO_OFF, QStringLiteral("OFF"), 136, 78, 29, 10);

    QPushButton* pApply = AddButton(IDC_APPLY, QStringLiteral("APPLY"), false, 243, 21, 51, 63);
    pApply->setEnabled(false);
    connect(pApply, &QPushButton::clicked, this, &CMainDlg::OnApply);

    m_editImageID = new CNumEdit(this);
    addEdit(m_editImageID, IDC_IMAGE_ID, 185, 36, 53, 14);
    addEdit(new QLineEdit(this), IDC_UNUSED_EDIT, 185, 21, 53, 14)->hide();

    QGroupBox* pComGroup = addGroup(QStringLiteral("COM Setup"), 7, 10, 113, 100);
    AddStatic(-1, QStringLiteral("COM Port:"), SS_LEFT, 13, 23, 38, 8);
    m_cbComPort = new QComboBox(this);
    m_cbComPort->setEditable(true);
    m_cbComPort->setInsertPolicy(QComboBox::NoInsert);
    placeCombo(m_cbComPort, IDC_COM_PORT, 55, 20, 59, 67);
    AddStatic(-1, QStringLiteral("Baud Rate:"), SS_LEFT, 13, 36, 38, 8);
    addEdit(new QLineEdit(this), IDC_BAUD_RATE, 55, 34, 59, 14)->setEnabled(false);

    QPushButton* pConnect =
        AddButton(IDC_CONNECT, QStringLiteral("Connect"), false, 13, 92, 104, 16);
    connect(pConnect, &QPushButton::clicked, this, &CMainDlg::OnConnect);
    QPushButton* pSendBinary = AddButton(IDC_SEND_BINARY_FILE, QStringLiteral("Send Binary File"),
                                         false, 232, 113, 70, 10);
    pSendBinary->hide();
    connect(pSendBinary, &QPushButton::clicked, this, &CMainDlg::OnSendBinaryFile);

    m_ctlStatus = AddStatic(IDC_STATUS, QString(), SS_CENTER | SS_CENTERIMAGE, 13, 78, 103, 12);
    m_ctlStatus->setFrameStyle(QFrame::StyledPanel | QFrame::Sunken); // static edge
    // Ours: the status's reason, readable without hovering. The template has
    // no room under the status box, so the window grows by this one line.
    m_ctlStatusReason =
        AddStatic(IDC_STATUS_REASON, QString(), SS_LEFT, 7, TEMPLATE_HEIGHT_DLU - 4, 295, 9);

    AddStatic(-1, QStringLiteral("Device ID:"), SS_LEFT, 13, 52, 38, 8);
    m_editDeviceID = new CNumEdit(this);
    addEdit(m_editDeviceID, IDC_DEVICE_ID, 55, 49, 59, 14);

    QPushButton* pGetInfo =
        AddButton(IDC_GET_INFO, QStringLiteral("Get Info"), false, 210, 120, 17, 15);
    pGetInfo->setEnabled(false);
    pGetInfo->hide();
    connect(pGetInfo, &QPushButton::clicked, this, &CMainDlg::OnGetInfo);

    m_ctlVersion = new CxStatic(this);
    m_ctlVersion->Create(QStringLiteral("Ver: " LUMIVO_VERSION), SS_CENTER | SS_CENTERIMAGE,
                         du.Rect(7, 121, 44, 14), this, IDC_VERSION, WS_EX_CLIENTEDGE);

    AddStatic(-1, QStringLiteral("Device TP:"), SS_LEFT, 13, 66, 39, 8);
    // A simple combo box of one line: it shows its selection in an edit field.
    m_cbDeviceType = new QComboBox(this);
    m_cbDeviceType->setEditable(true);
    m_cbDeviceType->setInsertPolicy(QComboBox::NoInsert);
    placeCombo(m_cbDeviceType, IDC_DEVICE_TYPE, 55, 64, 59, 12);
    m_cbDeviceType->setEnabled(false);
    connect(m_cbDeviceType, &QComboBox::activated, this, &CMainDlg::OnSelchangeDeviceType);

    QPushButton* pSendCmd =
        AddButton(IDC_SEND_CMD_ONLY, QStringLiteral("Send CMD Only"), false, 233, 125, 34, 10);
    pSendCmd->hide();
    connect(pSendCmd, &QPushButton::clicked, this, &CMainDlg::OnSendCmdOnly);
    QPushButton* pSendFile =
        AddButton(IDC_SEND_FILE, QStringLiteral("Send File"), false, 269, 125, 33, 10);
    pSendFile->hide();
    connect(pSendFile, &QPushButton::clicked, this, &CMainDlg::OnSendFile);

    m_ctlFirmware = new CxStatic(this);
    m_ctlFirmware->Create(QString(), SS_CENTER | SS_CENTERIMAGE | WS_BORDER,
                          du.Rect(128, 90, 167, 17), this, IDC_FIRMWARE);

    // Group boxes only frame the controls they surround: behind them, so that
    // those controls (the brightness combo comes first in the template) take the mouse.
    pPanelGroup->lower();
    pComGroup->lower();

    // Enter in a combo box's edit field presses the default button, as it does
    // in the edit boxes (a Qt combo box would keep the key for itself).
    m_cbComPort->lineEdit()->installEventFilter(this);
    m_cbBrightness->lineEdit()->installEventFilter(this);

    // Focus entering the image-number box or the brightness combo (or its edit field).
    m_focusWatch =
        connect(qApp, &QApplication::focusChanged, this,
                [this](QWidget*, QWidget* pNow)
                {
                    if (!pNow || m_bProgramFocus)
                        return;
                    if (pNow == m_editImageID)
                        OnSetfocusImageID();
                    else if (pNow == m_cbBrightness || m_cbBrightness->isAncestorOf(pNow))
                        OnSetfocusBrightness();
                });
}
