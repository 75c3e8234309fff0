#include "app/UtilityApp.h"

#include "app/MainDlg.h"
#include "widgets/Resources.h"

CUtilityApp::CUtilityApp(int& argc, char** argv) : QApplication(argc, argv)
{
    // The caption of the message boxes. (A display name would be added to
    // every window caption on X11, so none is set.)
    setApplicationName(QStringLiteral("Lumivo"));
    setWindowIcon(LoadAppIcon());
}

BOOL CUtilityApp::InitInstance()
{
    CMainDlg dlg;
    dlg.DoModal();
    return FALSE;
}
