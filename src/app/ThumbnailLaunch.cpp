// How the control panel opens the thumbnail dialog (OnLoad: APPLY with IMAGE).
// Kept apart so that the thumbnail dialog plugs in here alone.
#include "app/MainDlg.h"

#include "platform/trace.h"

// STUB, to be replaced by the thumbnail dialog: construct CThumbnailDLG with
// no parent, give it this window (the target of its WM_IMAGE_SELECTED posts)
// and m_nDeviceType (for its image-number check), run it with DoModal.
void CMainDlg::RunThumbnailDialog()
{
    Trace("CMainDlg::RunThumbnailDialog - the thumbnail dialog is not there yet\n");
}
