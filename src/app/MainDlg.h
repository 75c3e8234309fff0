// The control panel (dialog template 102): the program's one main window. It
// owns the port and the protocol state, connects to a module and identifies
// it, sends the control-panel commands, and downloads the picture that the
// thumbnail dialog hands over through WM_IMAGE_SELECTED and g_ImageSelection.
//
// Everything runs on the user-interface thread. A transaction blocks the
// window without pumping messages (as the module's request/reply exchange
// is written); the busy cursor shows for its length.
#pragma once

#include "app/Messages.h"
#include "app/PortWatch.h"
#include "app/WindowSlots.h"
#include "bitmap/PixelBitmap.h"
#include "download/DeveloperSenders.h"
#include "download/PanelFit.h"
#include "download/SlotDownload.h"
#include "protocol/Protocol.h"
#include "widgets/Dialog.h"

#include "resource.h"

#include <QIcon>
#include <QPointer>
#include <QString>

#include <memory>
#include <optional>

class CNumEdit;
class CxStatic;
class QComboBox;
class QLabel;
class QMenu;
class QPushButton;
class QRadioButton;
class QTextEdit;

class CMainDlg : public CDialog, private IProtocolSink
{
    Q_OBJECT
public:
    enum
    {
        IDD = IDD_LUMIVO_DIALOG
    };

    // The controls of template 102.
    enum ControlId
    {
        IDC_LOG = 1001,
        IDC_BRIGHTNESS = 1020,
        IDC_APPLY = 1022,
        IDC_RADIO_IMAGE = 1027,
        IDC_RADIO_DISPLAY = 1028,
        IDC_RADIO_BRIGHT = 1029,
        IDC_RADIO_ON = 1030,
        IDC_RADIO_OFF = 1031,
        IDC_IMAGE_ID = 1033,
        IDC_UNUSED_EDIT = 1034,
        IDC_COM_PORT = 1035,
        IDC_BAUD_RATE = 1036,
        IDC_CONNECT = 1037,
        IDC_SEND_BINARY_FILE = 1038,
        IDC_STATUS = 1039,
        IDC_DEVICE_ID = 1040,
        IDC_SEND_CMD_ONLY = 1041,
        IDC_GET_INFO = 1042,
        IDC_SEND_FILE = 1045,
        IDC_DEVICE_TYPE = 1048,
        IDC_FIRMWARE = 1049,
        IDC_VERSION = 1050,
        // Ours, beside the template's: the line under the status with its reason.
        IDC_STATUS_REASON = 1060,
    };

    // The commands of menu 129, routed but offered by no menu on screen.
    enum MenuCommand
    {
        ID_SETUP = 32771,
        ID_LOAD = 65535,
    };

    // Template 102 is 309 x 143 dialog units; the window is as high again as
    // the status's reason line under the template's controls.
    static constexpr int TEMPLATE_HEIGHT_DLU = 143;
    static constexpr int WINDOW_HEIGHT_DLU = TEMPLATE_HEIGHT_DLU + 8;

    // The combo index that stands for DEVICE_UNKNOWN ("un-known type").
    static constexpr int UNKNOWN_TYPE_INDEX = 3;

    // Tests pass shorter transaction limits; the program runs with the defaults.
    explicit CMainDlg(QWidget* pParent = nullptr, ProtocolTiming timing = {});
    ~CMainDlg() override;

    // Data exchange: TRUE reads the controls into the members, FALSE shows
    // the members in the controls.
    BOOL UpdateData(BOOL bSaveAndValidate = TRUE);

    // The dialog's system menu ("&About Lumivo..."), shown as its context menu.
    std::unique_ptr<QMenu> CreateSystemMenu();

    // A command of menu 129 (ID_SETUP, ID_LOAD), routed as its menu item would
    // route it. FALSE for a command the control panel does not handle.
    BOOL OnCommand(UINT nID);

    // The folders the hidden developer buttons read and write; the program
    // runs with the defaults (DeveloperSenders.h), tests give their own.
    void SetDeveloperFolders(const DeveloperFolders& folders) { m_devFolders = folders; }

    // The handlers, as the controls, the menu commands and the messages reach them.
    void OnSysCommand(UINT nID);
    void OnTimer(UINT_PTR nIDEvent) override;
    void OnLoad();
    void OnSetup();
    void OnApply();
    void OnConnect();
    void OnGetInfo();
    void OnSendCmdOnly();
    void OnSendFile();
    void OnSendBinaryFile();
    void OnSelchangeDeviceType();
    void OnSetfocusImageID();
    void OnSetfocusBrightness();
    // pWindow: the window lParam names (SEL_THUMB_WINDOW), guarded.
    LRESULT OnImageSelected(WPARAM wParam, LPARAM lParam, const QPointer<QObject>& pWindow = {});

    // The control-panel commands and the image senders.
    void SendDisplayImage(const QString& strImageID);
    void SendBrightness();
    // Checks the command radio button nID and clears the others (all of
    // them for an id that is none of them).
    void CheckCommandRadio(int nID);
    void UpdateDeviceType();
    void SendImage96x64();
    void SendImage96x96();
    void SendImage128x128();

    // State, for the owner and for tests.
    int DeviceType() const { return m_nDeviceType; }
    BOOL IsConnected() const { return m_bConnected; }
    // The connected port's watch: lost, back, watching.
    const CPortWatch& PortWatch() const { return *m_pPortWatch; }
    const CProtocol& Protocol() const { return m_protocol; }
    bool IsPortOpen() { return m_protocol.GetSerial().IsOpen(); }
    QPointer<QObject> ThumbWindow() const { return m_hWndThumb; }

protected:
    BOOL OnInitDialog() override;
    void DoDataExchange(BOOL bSaveAndValidate);

    bool eventFilter(QObject* pWatched, QEvent* pEvent) override;
    void customEvent(QEvent* pEvent) override;
    void contextMenuEvent(QContextMenuEvent* pEvent) override;

private:
    // IProtocolSink: what a finished command means for the window.
    void OnComFailed() override;
    void OnStoreDone() override;

    void CreateControls();
    void InitComControls();
    // Everything that shows the connection, set together: the status text and
    // its tooltip (strReason), the firmware line, the panel type, the caption
    // of 1037, edit 1040, APPLY and the connected flag. A port that is not
    // connected is closed.
    // Lost: the port went away while connected; the panel waits for it to
    // come back and reconnects then, until Disconnect is pressed.
    enum class ConnectionState
    {
        Connected,
        Failed,
        Disconnected,
        Lost,
    };
    void SetConnection(ConnectionState state, const std::string& strReason = {});
    // The port the connect uses: the COM combo's text as shown or typed.
    std::string PortName() const;
    // The brightness entry whose text the combo shows, or -1.
    int SelectedBrightness() const;
    QRadioButton* Radio(int nID) const;
    // The picture steps and writes of one download for a panel type.
    void SendImage(int nDeviceType);
    // A picture that cannot be sent: the message box, then the thumbnail
    // dialog is told to take the next choice.
    void AbandonDownload(const std::string& strPath, const std::string& strWhy);
    // Empties the applied choice and tells the thumbnail dialog the store is done.
    void NotifyStoreDone();
    // Tells the thumbnail dialog what the download attempt came to (after
    // every attempt, stored or not), so that it takes the next choice.
    void ReportSlot(bool bStored, const std::string& strLine);
    // Why a download that was not stored failed: the port gone, or the outcome's reason.
    std::string SlotFailureWhy(const SlotOutcome& outcome);
    // The reason for the status text, in the status control's tooltip and,
    // readable without hovering, on the line under it.
    void ShowStatusReason(const std::string& strReason);
    // The thumbnail dialog, run modally; posts SEL_THUMB_WINDOW when it opens.
    void RunThumbnailDialog();

    // Controls (owned by the dialog as their parent).
    CxStatic* m_ctlVersion = nullptr;
    CxStatic* m_ctlFirmware = nullptr;
    QLabel* m_ctlStatus = nullptr;
    QLabel* m_ctlStatusReason = nullptr; // ours: why the status is what it is
    QComboBox* m_cbComPort = nullptr;
    QComboBox* m_cbBrightness = nullptr;
    QComboBox* m_cbDeviceType = nullptr;
    QTextEdit* m_ctlLog = nullptr;
    CNumEdit* m_editDeviceID = nullptr;
    CNumEdit* m_editImageID = nullptr;

    // Data exchanged with the controls.
    int m_nCommand = -1;
    QString m_strImageID;
    QString m_strDeviceID;

    // The port, the device id, the last reply and the identification.
    CProtocol m_protocol;
    QString m_strSelFile;
    QString m_strSelFolder;
    QString m_strSelImageID;
    int m_nDeviceType = DEVICE_UNKNOWN;
    CPixelBitmap m_bitmap;
    // The download between its picture writes and its store turn: what the
    // writes did, and the picture, panel and options it was made for (the
    // outcome line and the slot map say them).
    std::optional<CDownloadedSlot> m_downloaded;
    BOOL m_bConnected = FALSE;
    bool m_bSelShowStored = false;
    QPointer<QObject> m_hWndThumb;
    QIcon m_hIcon;
    DeveloperFolders m_devFolders;

    QMetaObject::Connection m_focusWatch;
    // The program itself moves the focus (enabling and disabling controls):
    // no radio button follows such a move, only the user's.
    bool m_bProgramFocus = false;
    // The port while connected (or lost): gone, and back again.
    CPortWatch* m_pPortWatch = nullptr;
};
