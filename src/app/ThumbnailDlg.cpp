#include "app/ThumbnailDlg.h"

#include "pictures/Picture.h"
#include "widgets/FolderBrowser.h"
#include "widgets/MessageBox.h"
#include "widgets/Resources.h"

#include <QApplication>
#include <QComboBox>
#include <QFontInfo>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

namespace
{
constexpr const char* kNoImageId = "Please Specify ImageID Before Apply";
constexpr const char* kBrowseTitle = "Browse the specified folder before hit the \"FOLDER\" Button";
} // namespace

QString DefaultUiFontFace()
{
    // The family actually in use, so that the template font finds it installed.
    return QFontInfo(QApplication::font()).family();
}

CThumbnailDLG::CThumbnailDLG(QWidget* pParent) : CDialog(pParent), m_hIcon(LoadAppIcon())
{
    // "System" 10 is the platform's default UI font at 10 points.
    SetTemplate(QStringLiteral("Image Thumbnail"), 253, 235, DefaultUiFontFace(), 10);
    const CDialogUnits& units = DialogUnits();

    // The controls in template order, which is also the tab order.
    QPushButton* pExit = AddButton(IDOK, QStringLiteral("EXIT"), true, 204, 209, 42, 19);

    m_pFolderEdit = new QLineEdit(this);
    m_pFolderEdit->setGeometry(units.Rect(7, 7, 192, 14));
    SetDlgItemId(m_pFolderEdit, IDC_FOLDER);

    AddStatic(IDC_THUMB_AREA, QStringLiteral("Static"), SS_LEFT, 7, 26, 239, 180)->hide();

    QPushButton* pBrowser =
        AddButton(IDC_BROWSER, QStringLiteral("Browser"), false, 204, 7, 42, 14);
    connect(pBrowser, &QPushButton::clicked, this, [this] { OnBrowser(); });

    QPushButton* pApply = AddButton(IDC_APPLY, QStringLiteral("Apply"), false, 125, 209, 57, 19);
    connect(pApply, &QPushButton::clicked, this, [this] { OnApply(); });

    QPushButton* pSave = AddButton(IDC_SAVE, QStringLiteral("SAVE"), false, 184, 209, 20, 19);
    connect(pSave, &QPushButton::clicked, this, [this] { OnSave(); });
    pSave->setEnabled(false);
    pSave->hide();

    m_editImageID.setParent(this);
    m_editImageID.setGeometry(units.Rect(84, 212, 40, 14));
    SetDlgItemId(&m_editImageID, IDC_IMAGE_ID);

    auto* pCombo = new QComboBox(this);
    pCombo->setGeometry(units.Rect(14, 210, 26, 14)); // the closed box; 49 units with its list
    SetDlgItemId(pCombo, IDC_UNUSED_COMBO);
    pCombo->hide();

    AddStatic(-1, QStringLiteral("Image ID:"), SS_LEFT, 47, 216, 35, 8);

    QWidget::setTabOrder(pExit, m_pFolderEdit);
    QWidget::setTabOrder(m_pFolderEdit, pBrowser);
    QWidget::setTabOrder(pBrowser, pApply);
    QWidget::setTabOrder(pApply, &m_editImageID);
}

BOOL CThumbnailDLG::OnInitDialog()
{
    CDialog::OnInitDialog();
    setWindowIcon(m_hIcon);

    // The list takes the place of the hidden static, after the template's
    // controls in the tab order.
    m_wndThumbs.Create(GetDlgItem(IDC_THUMB_AREA)->geometry(), this, IDC_THUMBS);
    QWidget::setTabOrder(&m_editImageID, &m_wndThumbs);
    // Every format the picture library reads, by the name's last extension.
    QStringList extensions;
    for (const std::string& strExtension : PictureExtensions())
        extensions.push_back(QString::fromStdString(strExtension));
    m_wndThumbs.SetExtensions(extensions);

    PostWindowMessage(m_hMainWnd, WM_IMAGE_SELECTED, SEL_THUMB_WINDOW, this);

    m_wndThumbs.LoadFolder(g_ImageSelection.m_strFolder);
    m_strFolder = g_ImageSelection.m_strFolder;
    DoDataExchange(false);
    return TRUE;
}

void CThumbnailDLG::DoDataExchange(bool bSaveAndValidate)
{
    if (bSaveAndValidate)
        m_strFolder = m_pFolderEdit->text();
    else
        m_pFolderEdit->setText(m_strFolder);
}

void CThumbnailDLG::OnBrowser()
{
    // Only Apply moves g_ImageSelection's folder: browsing starts at the
    // folder of the last Apply.
    CFolderBrowser browser(TRUE, g_ImageSelection.m_strFolder, this);
    browser.SetTitle(QString::fromLatin1(kBrowseTitle));
    if (browser.DoModal() == IDCANCEL)
        return;
    m_strFolder = browser.GetFolderPath();
    DoDataExchange(false);
    m_wndThumbs.LoadFolder(m_strFolder);
}

void CThumbnailDLG::OnApply()
{
    if (!m_editImageID.HasDigits())
    {
        AfxMessageBox(QString::fromLatin1(kNoImageId), MB_OK, this);
        return;
    }
    const std::string strValue = m_editImageID.GetValue().toStdString();
    std::string strRefusal;
    if (!CheckImageNumber(ReadTypedNumber(strValue), m_nDeviceType, &strRefusal))
    {
        AfxMessageBox(QString::fromStdString(strRefusal), MB_OK, this);
        return;
    }
    g_ImageSelection.m_strImageID = QString::fromStdString(PadImageNumber(strValue));
    m_editImageID.Reset();

    m_strSelected = m_wndThumbs.GetSelectedName();
    g_ImageSelection.m_strFile = m_strSelected;
    g_ImageSelection.m_strFolder = m_strFolder;

    PostMessage(m_hMainWnd, WM_IMAGE_SELECTED, SEL_IMAGE_APPLIED, 0);
    GetDlgItem(IDC_APPLY)->setEnabled(false);
}

void CThumbnailDLG::OnSave()
{
    PostMessage(m_hMainWnd, WM_IMAGE_SELECTED, SEL_STORE_IMAGE, 1);
}

LRESULT CThumbnailDLG::OnThumbNotify(WPARAM wParam, LPARAM /*lParam*/)
{
    if (wParam == SEL_STORE_DONE)
        GetDlgItem(IDC_APPLY)->setEnabled(true);
    return 0;
}

void CThumbnailDLG::OnOK()
{
    m_strSelected = m_wndThumbs.GetSelectedName();
    DoDataExchange(true);
    CDialog::OnOK();
}

bool CThumbnailDLG::event(QEvent* pEvent)
{
    if (const CWindowMessage* pMsg = AsWindowMessage(pEvent, WM_THUMB_NOTIFY))
    {
        OnThumbNotify(pMsg->WParam(), pMsg->LParam());
        return true;
    }
    return CDialog::event(pEvent);
}
