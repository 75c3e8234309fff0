// What a screen reader calls the thumbnail dialog's controls that have no
// text beside them; the others are named after their labels when the
// dialog initialises (CDialog). The list's items are named by their file
// names, the text they show.
#include "app/ThumbnailDlg.h"

#include "widgets/Accessible.h"

void CThumbnailDLG::NameControlsForAccessibility()
{
    SetAccessibleNameOf(m_pFolderEdit, QStringLiteral("Folder"));
    SetAccessibleNameOf(&m_wndThumbs, QStringLiteral("Pictures"));
}
