/*
 * Builds the thumbnail dialog in dialog units after its template, then adds the options row and
 * slot line below it. At init, a thumbnail list takes the place of the hidden static. Apply checks
 * the typed number against the device type, writes the choice into g_ImageSelection, posts
 * WM_IMAGE_SELECTED and disables itself. WM_THUMB_NOTIFY arrives through event; it re-enables
 * Apply on SEL_STORE_DONE and always rereads the slot map. Panel options from the row or the
 * context menu all pass through SetPanelOptions, which stores, saves and shows them. Resizing
 * moves the anchored controls by how far the dialog exceeds its default size.
 */
#include "app/ThumbnailDlg.h"

#include "app/PanelOptionsRow.h"
#include "app/SlotView.h"
#include "download/DeviceImage.h"
#include "pictures/Picture.h"
#include "widgets/FolderBrowser.h"
#include "widgets/MessageBox.h"
#include "widgets/Resources.h"

#include <QActionGroup>
#include <QApplication>
#include <QColorDialog>
#include <QComboBox>
#include <QFile>
#include <QFontInfo>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QResizeEvent>

namespace
{
constexpr const char* kNoImageId = "Please Specify ImageID Before Apply";
constexpr const char* kBrowseTitle = "Browse the specified folder before hit the \"FOLDER\" Button";
// The template's 235 units, and below them the options row and the slot line.
constexpr int kTemplateHeight = 235;
constexpr int kDialogHeight = 277;
} // namespace

QString DefaultUiFontFace()
{
    // The family actually in use, so that the template font finds it installed.
    return QFontInfo(QApplication::font()).family();
}

// Panel options start from the user's saved settings.
CThumbnailDLG::CThumbnailDLG(QWidget* pParent)
    : CDialog(pParent), m_panelOptions(LoadPanelOptions()), m_hIcon(LoadAppIcon())
{
    // "System" 10 is the platform's default UI font at 10 points.
    SetTemplate(QStringLiteral("Image Thumbnail"), 253, kDialogHeight, DefaultUiFontFace(), 10);
    const CDialogUnits& units = DialogUnits();

    // The controls in template order, which is also the tab order.
    QPushButton* pExit = AddButton(IDOK, QStringLiteral("EXIT"), true, 204, 209, 42, 19);

    m_pFolderEdit = new QLineEdit(this);
    m_pFolderEdit->setGeometry(units.Rect(7, 7, 192, 14));
    SetDlgItemId(m_pFolderEdit, IDC_FOLDER);

    // Only the static's geometry is used; the list is created over it at init.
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

    QLabel* pImageIdLabel = AddStatic(-1, QStringLiteral("Image ID:"), SS_LEFT, 47, 216, 35, 8);

    // Our own controls, under the template's.
    m_pOptionsRow = new CPanelOptionsRow(this);
    // The row starts two units above the template's bottom edge, at 233, and is 16 units high.
    m_pOptionsRow->setGeometry(units.Rect(7, kTemplateHeight - 2, 239, 16));
    m_pOptionsRow->SetOptions(m_panelOptions);
    connect(m_pOptionsRow, &CPanelOptionsRow::optionsChanged, this,
            [this](const CPanelOptions& options) { SetPanelOptions(options); });
    connect(m_pOptionsRow, &CPanelOptionsRow::previewRequested, this, [this] { OpenPreview(); });
    m_pSlotView = new CSlotView(this);
    // The slot line starts at 235 + 16 = 251 and is 277 − 235 − 18 = 24 units high, ending at 275,
    // two units above the dialog's bottom.
    m_pSlotView->setGeometry(
        units.Rect(7, kTemplateHeight + 16, 239, kDialogHeight - kTemplateHeight - 18));
    connect(&m_editImageID, &QLineEdit::textChanged, this, [this] { ShowTypedSlot(); });

    // Larger than the template at will: the list takes the room.
    m_sizeDefault = size();
    setMinimumSize(m_sizeDefault);
    setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
    // Arguments are move-right, move-down, grow-wide, grow-tall: EXIT follows the bottom-right
    // corner, and the folder box stretches with the width.
    AddAnchor(pExit, true, true, false, false);
    AddAnchor(m_pFolderEdit, false, false, true, false);
    AddAnchor(pBrowser, true, false, false, false);
    AddAnchor(GetDlgItem(IDC_THUMB_AREA), false, false, true, true);
    for (QWidget* pControl : {static_cast<QWidget*>(pApply), static_cast<QWidget*>(pSave),
                              static_cast<QWidget*>(&m_editImageID), static_cast<QWidget*>(pCombo),
                              static_cast<QWidget*>(pImageIdLabel)})
        AddAnchor(pControl, false, true, false, false);
    AddAnchor(m_pOptionsRow, false, true, true, false);
    AddAnchor(m_pSlotView, false, true, true, false);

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
    QWidget::setTabOrder(&m_wndThumbs, m_pOptionsRow);
    AddAnchor(&m_wndThumbs, false, false, true, true);
    // Every format the picture library reads, by the name's last extension.
    QStringList extensions;
    for (const std::string& strExtension : PictureExtensions())
        extensions.push_back(QString::fromStdString(strExtension));
    m_wndThumbs.SetExtensions(extensions);
    // The panel options live in the list's context menu: the template stays as it is.
    m_wndThumbs.setContextMenuPolicy(Qt::CustomContextMenu);
    connect(&m_wndThumbs, &QWidget::customContextMenuRequested, this,
            [this](const QPoint& point) { OnThumbsMenu(point); });
    connect(&m_wndThumbs, &QListWidget::itemSelectionChanged, this, [this] { UpdatePreview(); });

    // Tells the main window which dialog is the thumbnail window, with a pointer to it.
    PostWindowMessage(m_hMainWnd, WM_IMAGE_SELECTED, SEL_THUMB_WINDOW, this);

    // The list and the folder box open on g_ImageSelection's folder, which only Apply changes.
    m_wndThumbs.LoadFolder(g_ImageSelection.m_strFolder);
    m_strFolder = g_ImageSelection.m_strFolder;
    DoDataExchange(false);
    MarkStoredPictures();
    NameControlsForAccessibility();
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
    // On cancel nothing changes; otherwise the folder box, the list and the stored marks follow
    // the chosen folder, while g_ImageSelection stays as it was.
    if (browser.DoModal() == IDCANCEL)
        return;
    m_strFolder = browser.GetFolderPath();
    DoDataExchange(false);
    m_wndThumbs.LoadFolder(m_strFolder);
    MarkStoredPictures();
}

void CThumbnailDLG::OnApply()
{
    // An image number with no digits is refused before any range check.
    if (!m_editImageID.HasDigits())
    {
        AfxMessageBox(QString::fromLatin1(kNoImageId), MB_OK, this);
        return;
    }
    const std::string strValue = m_editImageID.GetValue().toStdString();
    std::string strRefusal;
    // CheckImageNumber fills strRefusal with the message shown when the number is out of range for
    // m_nDeviceType.
    if (!CheckImageNumber(ReadTypedNumber(strValue), m_nDeviceType, &strRefusal))
    {
        AfxMessageBox(QString::fromStdString(strRefusal), MB_OK, this);
        return;
    }
    g_ImageSelection.m_strImageID = QString::fromStdString(PadImageNumber(strValue));
    m_editImageID.Reset();

    // Apply takes m_strFolder, set at init and by Browser. Text typed into the folder box reaches
    // that member only at OnOK.
    m_strSelected = m_wndThumbs.GetSelectedName();
    g_ImageSelection.m_strFile = m_strSelected;
    g_ImageSelection.m_strFolder = m_strFolder;

    PostMessage(m_hMainWnd, WM_IMAGE_SELECTED, SEL_IMAGE_APPLIED, 0);
    // Stays disabled until OnThumbNotify receives SEL_STORE_DONE.
    GetDlgItem(IDC_APPLY)->setEnabled(false);
}

void CThumbnailDLG::SetPanelOptions(const CPanelOptions& options)
{
    // Kept, saved to the settings, shown in the row, then redrawn in the preview if it is open.
    m_panelOptions = options;
    SavePanelOptions(options);
    m_pOptionsRow->SetOptions(options);
    UpdatePreview();
}

void CThumbnailDLG::SetModule(const std::string& strPort, int nDeviceID)
{
    m_pSlotView->SetModule(strPort, nDeviceID);
    MarkStoredPictures();
}

void CThumbnailDLG::ShowTypedSlot()
{
    // Blank or spaces-only text shows the hint; anything else is read as a number.
    const QString strText = m_editImageID.text().trimmed();
    m_pSlotView->ShowSlot(strText.isEmpty()
                              ? std::nullopt
                              : std::optional<int>(ReadTypedNumber(strText.toStdString())));
}

void CThumbnailDLG::MarkStoredPictures()
{
    // Uses the folder the list actually loaded, not m_strFolder.
    m_pSlotView->MarkStored(m_wndThumbs, m_wndThumbs.GetFolder());
}

void CThumbnailDLG::AddAnchor(QWidget* pControl, bool bMoveX, bool bMoveY, bool bGrowX, bool bGrowY)
{
    // The geometry is recorded now, so anchors must be added while the dialog is at its default
    // size.
    if (pControl)
        m_vecAnchors.push_back({pControl, pControl->geometry(), bMoveX, bMoveY, bGrowX, bGrowY});
}

void CThumbnailDLG::resizeEvent(QResizeEvent* pEvent)
{
    CDialog::resizeEvent(pEvent);
    if (m_sizeDefault.isEmpty())
        return;
    // Clamped at zero, so a size below the default moves nothing.
    const int dx = std::max(0, width() - m_sizeDefault.width());
    const int dy = std::max(0, height() - m_sizeDefault.height());
    // Moving shifts both edges and growing shifts only the far edge. A dialog 40 pixels wider puts
    // EXIT 40 to the right and makes the folder box 40 wider.
    for (const CAnchor& anchor : m_vecAnchors)
        if (anchor.pControl)
            anchor.pControl->setGeometry(anchor.rect.adjusted(
                anchor.bMoveX ? dx : 0, anchor.bMoveY ? dy : 0,
                anchor.bMoveX || anchor.bGrowX ? dx : 0, anchor.bMoveY || anchor.bGrowY ? dy : 0));
}

void CThumbnailDLG::FillOptionsMenu(QMenu& menu)
{
    // Each choice is a checkable action in an exclusive group. Triggering it copies the current
    // options, applies its change and passes the copy to SetPanelOptions.
    const auto addChoice =
        [&](QActionGroup* pGroup, const QString& strText, bool bChecked, auto change)
    {
        QAction* pAction = menu.addAction(strText);
        pAction->setCheckable(true);
        pAction->setChecked(bChecked);
        pAction->setActionGroup(pGroup);
        connect(pAction, &QAction::triggered, this,
                [this, change]
                {
                    CPanelOptions options = m_panelOptions;
                    change(options);
                    SetPanelOptions(options);
                });
    };
    auto* pFits = new QActionGroup(&menu);
    for (PanelFit fit : {PanelFit::Stretch, PanelFit::Fit, PanelFit::Fill})
        addChoice(pFits, QString::fromLatin1(PanelFitCaption(fit)), m_panelOptions.fit == fit,
                  [fit](CPanelOptions& options) { options.fit = fit; });
    menu.addSeparator();
    auto* pTurns = new QActionGroup(&menu);
    for (int nDegrees : {0, 90, 180, 270})
        addChoice(pTurns, RotationCaption(nDegrees), m_panelOptions.nRotate == nDegrees,
                  [nDegrees](CPanelOptions& options) { options.nRotate = nDegrees; });
    menu.addSeparator();
    connect(menu.addAction(QStringLiteral("Background colour...")), &QAction::triggered, this,
            [this]
            {
                // dwBackground holds red in bits 16–23, green in 8–15 and blue in 0–7, so
                // 0x00FF8000 opens the dialog on red 255, green 128, blue 0.
                const DWORD dw = m_panelOptions.dwBackground;
                const QColor colour = QColorDialog::getColor(
                    QColor((dw >> 16) & 0xFF, (dw >> 8) & 0xFF, dw & 0xFF), this);
                // A cancelled colour dialog gives an invalid colour, and the options stay as they
                // are.
                if (!colour.isValid())
                    return;
                CPanelOptions options = m_panelOptions;
                // rgb() uses the same layout with alpha in the top byte, which the mask drops.
                options.dwBackground = static_cast<DWORD>(colour.rgb()) & 0xFFFFFF;
                SetPanelOptions(options);
            });
    QAction* pDither = menu.addAction(QStringLiteral("Dither"));
    pDither->setCheckable(true);
    pDither->setChecked(m_panelOptions.bDither);
    connect(pDither, &QAction::triggered, this,
            [this](bool bChecked)
            {
                CPanelOptions options = m_panelOptions;
                options.bDither = bChecked;
                SetPanelOptions(options);
            });
    menu.addSeparator();
    connect(menu.addAction(QStringLiteral("Preview on the panel")), &QAction::triggered, this,
            [this] { OpenPreview(); });
}

void CThumbnailDLG::OnThumbsMenu(const QPoint& point)
{
    QMenu menu(this);
    FillOptionsMenu(menu);
    // The request's point is in viewport coordinates, so it is mapped from the viewport.
    menu.exec(m_wndThumbs.viewport()->mapToGlobal(point));
}

void CThumbnailDLG::OpenPreview()
{
    // Created once and parented to the dialog; the QPointer turns null if the window is deleted,
    // and the next call then makes a new one.
    if (!m_pPreview)
        m_pPreview = new CPanelPreviewWnd(this);
    UpdatePreview();
    m_pPreview->show();
    m_pPreview->raise();
}

void CThumbnailDLG::UpdatePreview()
{
    if (!m_pPreview)
        return;
    // Without an identified module nothing is sent; the largest panel stands in.
    const PanelInfo panel =
        GetPanelInfo(m_nDeviceType == DEVICE_UNKNOWN ? DEVICE_128X128 : m_nDeviceType);
    // The list's folder and its selection are joined as file-name bytes.
    const std::string strPath =
        JoinImagePath(QFile::encodeName(m_wndThumbs.GetFolder()).toStdString(),
                      QFile::encodeName(m_wndThumbs.GetSelectedName()).toStdString());
    m_pPreview->ShowPicture(strPath, panel.nWidth, panel.nHeight, m_panelOptions);
}

void CThumbnailDLG::OnSave()
{
    PostMessage(m_hMainWnd, WM_IMAGE_SELECTED, SEL_STORE_IMAGE, 1);
}

LRESULT CThumbnailDLG::OnThumbNotify(WPARAM wParam, LPARAM /*lParam*/)
{
    // Only SEL_STORE_DONE re-enables Apply, but every notification rereads the slot map and the
    // marks.
    if (wParam == SEL_STORE_DONE)
        GetDlgItem(IDC_APPLY)->setEnabled(true);
    // A download may have filled a slot: the map says so by now.
    m_pSlotView->Reload();
    MarkStoredPictures();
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
    // The control panel's posted message arrives here as an event and is answered through
    // OnThumbNotify.
    if (const CWindowMessage* pMsg = AsWindowMessage(pEvent, WM_THUMB_NOTIFY))
    {
        OnThumbNotify(pMsg->WParam(), pMsg->LParam());
        return true;
    }
    return CDialog::event(pEvent);
}
