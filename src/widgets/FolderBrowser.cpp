#include "widgets/FolderBrowser.h"

#include <QDir>
#include <QFileDialog>
#include <QToolButton>

namespace
{
FolderDialogRunner& Runner()
{
    static FolderDialogRunner runner;
    return runner;
}

int RunRealDialog(QFileDialog& dialog, QString& strChosen)
{
    if (dialog.exec() != QDialog::Accepted)
        return IDCANCEL;
    strChosen = dialog.selectedFiles().value(0);
    return IDOK;
}
} // namespace

FolderDialogRunner SetFolderDialogRunner(FolderDialogRunner runner)
{
    FolderDialogRunner previous = std::move(Runner());
    Runner() = std::move(runner);
    return previous;
}

CFolderBrowser::CFolderBrowser(BOOL bNoNewFolderButton, const QString& strStartFolder,
                               QWidget* pParent)
    : m_bNoNewFolderButton(bNoNewFolderButton), m_pParent(pParent)
{
    s_strStartFolder = strStartFolder;
    if (s_strStartFolder.isEmpty())
        s_strStartFolder = QDir::currentPath();
}

int CFolderBrowser::DoModal()
{
    m_strPath.clear();

    QFileDialog dialog(m_pParent.data());
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setFileMode(QFileDialog::Directory);
    dialog.setOption(QFileDialog::ShowDirsOnly);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    if (!m_strTitle.isEmpty())
        dialog.setWindowTitle(m_strTitle);
    if (!s_strStartFolder.isEmpty())
        dialog.setDirectory(s_strStartFolder);
    if (m_bNoNewFolderButton)
    {
        // Read-only also takes "New Folder" off the context menu.
        dialog.setOption(QFileDialog::ReadOnly);
        if (auto* pButton = dialog.findChild<QToolButton*>(QStringLiteral("newFolderButton")))
            pButton->hide();
    }

    QString strChosen;
    const int nResult = Runner() ? Runner()(dialog, strChosen) : RunRealDialog(dialog, strChosen);
    if (nResult == IDOK)
        m_strPath = strChosen;
    return m_strPath.isEmpty() ? IDCANCEL : IDOK;
}
