#include "app/SetupCOMDLG.h"

#include "app/ThumbnailDlg.h"
#include "protocol/Wire.h"

#include "StringTable.h"

#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>

CSetupCOMDLG::CSetupCOMDLG(QWidget* pParent) : CDialog(pParent)
{
    // "System" 10 is the platform's default UI font at 10 points.
    SetTemplate(QStringLiteral("COM Port Setup Dialog"), 116, 112, DefaultUiFontFace(), 10);
    const CDialogUnits& du = DialogUnits();

    // In template order, which is also the tab order.
    AddButton(IDOK, QStringLiteral("OK"), true, 7, 91, 50, 14);
    AddButton(IDCANCEL, QStringLiteral("Cancel"), false, 59, 91, 50, 14);
    AddStatic(-1, QStringLiteral("COM Port:"), SS_LEFT, 8, 18, 38, 8);

    // A drop-down with an editable field: only the list's selection counts.
    // (Text typed there that names an entry selects it, as Qt's combo box
    // does; Enter in the field reaches the dialog and presses OK.)
    m_cbPort = new QComboBox(this);
    m_cbPort->setEditable(true);
    m_cbPort->setInsertPolicy(QComboBox::NoInsert);
    const QRect rc = du.Rect(52, 17, 53, 50);
    // The template's height is that of the dropped list; closed, it is one line.
    m_cbPort->setGeometry(rc.x(), rc.y(), rc.width(), std::min(rc.height(), du.Y(12)));
    SetDlgItemId(m_cbPort, IDC_PORT);
    connect(m_cbPort, &QComboBox::activated, this, &CSetupCOMDLG::OnSelchangePort);

    AddStatic(-1, QStringLiteral("BaudRate:"), SS_LEFT, 9, 38, 38, 8);
    auto* pBaud = new QLineEdit(this);
    pBaud->setGeometry(du.Rect(52, 37, 53, 12));
    pBaud->setEnabled(false);
    SetDlgItemId(pBaud, IDC_BAUD_RATE);
}

BOOL CSetupCOMDLG::OnInitDialog()
{
    CDialog::OnInitDialog();
    GetDlgItem(IDC_BAUD_RATE)->setProperty("text", QString::number(LINE_BAUD));
    for (unsigned nID = IDS_COM1; nID <= IDS_COM10; ++nID)
        m_cbPort->addItem(LoadString(nID));
    m_cbPort->setCurrentIndex(0);
    return TRUE;
}

void CSetupCOMDLG::OnSelchangePort()
{
    m_nPortIndex = m_cbPort->currentIndex();
}

void CSetupCOMDLG::OnOK()
{
    m_nPortIndex = m_cbPort->currentIndex();
    CDialog::OnOK();
}

void CSetupCOMDLG::OnCancel()
{
    EndDialog(IDIGNORE);
}
