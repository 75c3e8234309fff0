// CFolderBrowser: asks the user for a folder in a few calls: construct it
// with a start folder, give it a title, run it, read the chosen folder. Qt's
// own directory dialog (QFileDialog in directory mode, not a native one, so
// that it behaves the same on every desktop) takes the place of the shell's
// folder dialog:
// - it opens in the start folder (the current directory when none is given);
//   choosing without selecting anything chooses that folder itself;
// - the title is the dialog's caption;
// - only folders are shown and can be chosen; a folder typed into the name
//   field and confirmed with Enter is chosen;
// - without the new-folder button the dialog is also read-only (no renaming
//   or deleting from its context menu);
// - the chosen path is kept as the dialog gives it: absolute, "/" separators,
//   the root as "/".
#pragma once

#include "widgets/WinUi.h"

#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>

class QFileDialog;

class CFolderBrowser
{
public:
    // Sets s_strStartFolder to strStartFolder, or to the current directory
    // when that is empty.
    CFolderBrowser(BOOL bNoNewFolderButton, const QString& strStartFolder, QWidget* pParent);
    virtual ~CFolderBrowser() = default;

    void SetTitle(const QString& strTitle) { m_strTitle = strTitle; }
    // Shows the dialog and waits: IDOK when a folder was chosen, else IDCANCEL.
    virtual int DoModal();
    QString GetFolderPath() const { return m_strPath; }

    BOOL GetNoNewFolderButton() const { return m_bNoNewFolderButton; }
    const QString& GetTitle() const { return m_strTitle; }

    // The start folder of the last browser constructed, for the whole program.
    static inline QString s_strStartFolder;

private:
    BOOL m_bNoNewFolderButton;
    QPointer<QWidget> m_pParent;
    QString m_strTitle;
    QString m_strPath;
};

// How DoModal runs the prepared dialog: returns IDOK with the chosen folder
// in strChosen, or IDCANCEL. The default runs the dialog's own modal loop;
// tests replace it to answer without one. Returns the previous runner; an
// empty one restores the default.
using FolderDialogRunner = std::function<int(QFileDialog& dialog, QString& strChosen)>;
FolderDialogRunner SetFolderDialogRunner(FolderDialogRunner runner);
