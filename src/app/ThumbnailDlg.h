// The thumbnail dialog (template 135): the user picks a folder, a picture in
// it and an image number, and Apply hands the choice to the control panel:
// it fills g_ImageSelection and posts WM_IMAGE_SELECTED. Apply then stays
// disabled until the control panel posts WM_THUMB_NOTIFY with SEL_STORE_DONE
// (the store frame for that picture has gone out), so the dialog stays open
// over any number of downloads. It opens on the folder of the last Apply.
// Below the template's controls: a row with the panel options, and a line
// with what the typed number's slot holds. The dialog can be made larger; the
// list takes the room.
#pragma once

#include "app/Messages.h"
#include "app/PanelPreview.h"
#include "protocol/CommandFrame.h"
#include "widgets/Dialog.h"
#include "widgets/NumEdit.h"
#include "widgets/ThumbsListCtrl.h"

#include "resource.h"

#include <QIcon>
#include <QPointer>
#include <QRect>
#include <QString>

#include <string>
#include <vector>

class CPanelOptionsRow;
class CSlotView;
class QComboBox;
class QMenu;
class QLineEdit;

class CThumbnailDLG : public CDialog
{
    Q_OBJECT
public:
    enum
    {
        IDD = IDD_THUMBNAIL
    };
    // Control ids of template 135, and the list made in their place.
    enum
    {
        IDC_FOLDER = 1006,      // the listed folder
        IDC_THUMB_AREA = 1015,  // hidden: where the list goes
        IDC_BROWSER = 1016,     // "Browser"
        IDC_THUMBS = 1020,      // the thumbnail list
        IDC_APPLY = 1022,       // "Apply"
        IDC_SAVE = 1040,        // "SAVE", hidden and disabled
        IDC_IMAGE_ID = 1045,    // the image number
        IDC_UNUSED_COMBO = 1046 // hidden, unused
    };

    explicit CThumbnailDLG(QWidget* pParent = nullptr);

    // The window every message of this dialog is posted to.
    void SetMainWnd(QObject* hWnd) { m_hMainWnd = hWnd; }
    // Moves the folder between member and box 1006: into the member when saving.
    void DoDataExchange(bool bSaveAndValidate);

    // The handlers, as their messages run them.
    void OnBrowser();
    void OnApply();
    void OnSave();
    LRESULT OnThumbNotify(WPARAM wParam, LPARAM lParam);

    const QString& GetFolder() const { return m_strFolder; }
    const QString& GetSelected() const { return m_strSelected; }
    CThumbsListCtrl& GetThumbs() { return m_wndThumbs; }
    CNumEdit& GetImageIDEdit() { return m_editImageID; }

    // Set by the control panel before the dialog runs; chooses the image-number limit.
    int m_nDeviceType = DEVICE_UNKNOWN;

    // How pictures are laid on the panel, from the thumbnail list's context
    // menu: kept in the user's settings, used by the control panel's download.
    const CPanelOptions& GetPanelOptions() const { return m_panelOptions; }
    void SetPanelOptions(const CPanelOptions& options);
    // The menu's entries, added to menu (the context menu fills it so).
    void FillOptionsMenu(QMenu& menu);
    // The row under the template's controls that shows the options.
    CPanelOptionsRow* GetOptionsRow() const { return m_pOptionsRow; }
    // The module the control panel is connected to, for what its slots hold.
    void SetModule(const std::string& strPort, int nDeviceID);
    CSlotView* GetSlotView() const { return m_pSlotView; }
    // Opens (or raises) the preview window for the selected picture.
    void OpenPreview();
    // The preview window; null until opened.
    CPanelPreviewWnd* GetPreview() const { return m_pPreview; }

protected:
    BOOL OnInitDialog() override;
    void OnOK() override;
    bool event(QEvent* pEvent) override;
    void resizeEvent(QResizeEvent* pEvent) override;

private:
    void OnThumbsMenu(const QPoint& point);
    void UpdatePreview();
    // Names the controls that have no text beside them, for assistive technology.
    void NameControlsForAccessibility();
    // The slot of the typed number, and the folder's stored pictures, as the map says.
    void ShowTypedSlot();
    void MarkStoredPictures();

    // How a control follows the dialog's size: its place at the default size,
    // and whether it moves with the right or bottom edge or stretches.
    struct CAnchor
    {
        QPointer<QWidget> pControl;
        QRect rect;
        bool bMoveX, bMoveY, bGrowX, bGrowY;
    };
    void AddAnchor(QWidget* pControl, bool bMoveX, bool bMoveY, bool bGrowX, bool bGrowY);
    std::vector<CAnchor> m_vecAnchors;
    QSize m_sizeDefault;

    QPointer<QObject> m_hMainWnd;
    CPanelOptions m_panelOptions;
    QPointer<CPanelPreviewWnd> m_pPreview;
    QString m_strFolder;
    QString m_strSelected;
    CNumEdit m_editImageID;
    QIcon m_hIcon;
    CThumbsListCtrl m_wndThumbs;
    QLineEdit* m_pFolderEdit = nullptr;
    CPanelOptionsRow* m_pOptionsRow = nullptr;
    CSlotView* m_pSlotView = nullptr;
};

// The face of the platform's default user-interface font: what template
// 135's "System" stands for here.
QString DefaultUiFontFace();
