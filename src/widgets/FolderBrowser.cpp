#include "widgets/FolderBrowser.h"

#include <QDir>
#include <QFileDialog>
#include <QLineEdit>
#include <QToolButton>

namespace
{
FolderDialogRunner& Runner()
{
    static FolderDialogRunner runner;
    return runner;
}

// The folder the accepted dialog stands for. While a path is typed, Qt's
// dialog selects each listed folder the text passes through (".../p" on the
// way to ".../pics") and may keep it selected, and selectedFiles() then lists
// that folder first: the one the name field names is chosen when it is among
// them.
QString ChosenFolder(const QFileDialog& dialog)
{
    const QStringList files = dialog.selectedFiles();
    const auto* pName = dialog.findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
    QString strTyped = pName ? pName->text().trimmed() : QString();
    if (strTyped == u'~' || strTyped.startsWith(QStringLiteral("~/")))
        strTyped = QDir::homePath() + strTyped.mid(1);
    if (!strTyped.isEmpty())
    {
        const QString strWanted = QDir::cleanPath(dialog.directory().absoluteFilePath(strTyped));
        for (const QString& strFile : files)
            if (QDir::cleanPath(strFile) == strWanted)
                return strWanted;
    }
    return files.value(0);
}

int RunRealDialog(QFileDialog& dialog, QString& strChosen)
{
    if (dialog.exec() != QDialog::Accepted)
        return IDCANCEL;
    strChosen = ChosenFolder(dialog);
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
