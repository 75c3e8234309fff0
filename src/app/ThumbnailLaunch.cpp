// How the control panel opens the thumbnail dialog (OnLoad: APPLY with IMAGE,
// and the routed command "Load").
#include "app/MainDlg.h"
#include "app/ThumbnailDlg.h"

void CMainDlg::RunThumbnailDialog()
{
    // Owned by the control panel, as a dialog made without a parent is by
    // the program's main window: it stays over it and opens centred on it.
    CThumbnailDLG dlg(this);
    dlg.SetMainWnd(this);
    dlg.m_nDeviceType = m_nDeviceType;
    dlg.SetModule(m_protocol.GetPort(), m_protocol.GetDeviceID());
    dlg.DoModal();
}
