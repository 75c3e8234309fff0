/*
 * Tests CFolderBrowser in two ways. The first fixture puts a runner in place of the dialog's modal
 * loop with SetFolderDialogRunner. That runner records into m_seen how the prepared QFileDialog
 * looks, then answers with m_nAnswer and m_strAnswer, and TearDown puts the previous runner back.
 * The second fixture lets the real QFileDialog run its own modal loop. A timer then drives it with
 * keys and clicks once it is up. Both check what DoModal returns and what GetFolderPath holds
 * afterwards.
 */
#include "widgets/FolderBrowser.h"

#include "Pictures.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileDialog>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QToolButton>

#include <optional>

namespace
{
// What the runner saw of the prepared dialog.
struct Seen
{
    QString strTitle;
    QString strDirectory;
    // Defaults to AnyFile, so a dialog never switched to Directory fails the mode check at 302.
    QFileDialog::FileMode mode = QFileDialog::AnyFile;
    bool bDirsOnly = false;
    bool bNewFolderButton = false;
    bool bReadOnly = false;
    QWidget* pParent = nullptr;
};

// Answers the folder dialog without a modal loop, restoring the real one after.
class FolderBrowserFixture : public testing::Test
{
protected:
    void SetUp() override
    {
        // The previous runner is kept so TearDown can restore it. Each call overwrites m_seen, so
        // it always describes the latest DoModal only.
        m_previous = SetFolderDialogRunner(
            [this](QFileDialog& dialog, QString& strChosen)
            {
                Seen seen;
                seen.strTitle = dialog.windowTitle();
                seen.strDirectory = dialog.directory().absolutePath();
                seen.mode = dialog.fileMode();
                seen.bDirsOnly = dialog.testOption(QFileDialog::ShowDirsOnly);
                seen.bReadOnly = dialog.testOption(QFileDialog::ReadOnly);
                // Looked up by the object name Qt's own dialog gives its new-folder button. When
                // no such child exists, the button counts as not shown.
                auto* pButton = dialog.findChild<QToolButton*>(QStringLiteral("newFolderButton"));
                // Uses isHidden rather than isVisible because the runner never shows the dialog,
                // so isVisible would be false for every child.
                seen.bNewFolderButton = pButton && !pButton->isHidden();
                seen.pParent = dialog.parentWidget();
                m_seen = seen;
                strChosen = m_strAnswer;
                return m_nAnswer;
            });
    }
    void TearDown() override { SetFolderDialogRunner(std::move(m_previous)); }

    FolderDialogRunner m_previous;
    std::optional<Seen> m_seen;
    // Cancel unless a test says otherwise, so a run with no answer set yields IDCANCEL.
    int m_nAnswer = IDCANCEL;
    QString m_strAnswer;
};

TEST_F(FolderBrowserFixture, StartsInTheStartFolderOrTheCurrentDirectory)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());

    // The first argument is bNoNewFolderButton (see the cases at 292). TRUE keeps the dialog
    // read-only, which none of these checks depend on.
    CFolderBrowser browser(TRUE, dir.path(), nullptr);
    EXPECT_EQ(CFolderBrowser::s_strStartFolder, dir.path());
    browser.DoModal();
    ASSERT_TRUE(m_seen);
    EXPECT_EQ(m_seen->strDirectory, dir.path());

    // Each construction overwrites the start folder, also without a run.
    CFolderBrowser empty(TRUE, QString(), nullptr);
    // An empty start folder falls back to QDir::currentPath(). That holds for the static member
    // and for the directory the dialog then opens on.
    EXPECT_EQ(CFolderBrowser::s_strStartFolder, QDir::currentPath());
    empty.DoModal();
    EXPECT_EQ(m_seen->strDirectory, QDir::currentPath());
}

TEST_F(FolderBrowserFixture, TitleFoldersOnlyAndTheNewFolderButton)
{
    QWidget owner;
    const struct
    {
        BOOL bNoNewFolderButton;
        bool bButtonShown;
    } cases[] = {{TRUE, false}, {FALSE, true}};
    // TRUE hides the new-folder button and sets ReadOnly. FALSE shows the button and clears
    // ReadOnly, so the two checks below always disagree.
    for (const auto& c : cases)
    {
        CFolderBrowser browser(c.bNoNewFolderButton, QDir::tempPath(), &owner);
        browser.SetTitle(QStringLiteral("Pick one"));
        browser.DoModal();
        ASSERT_TRUE(m_seen);
        EXPECT_EQ(m_seen->strTitle, QStringLiteral("Pick one"));
        EXPECT_EQ(m_seen->mode, QFileDialog::Directory);
        EXPECT_TRUE(m_seen->bDirsOnly);
        EXPECT_EQ(m_seen->bNewFolderButton, c.bButtonShown) << c.bNoNewFolderButton;
        EXPECT_EQ(m_seen->bReadOnly, !c.bButtonShown) << c.bNoNewFolderButton;
        EXPECT_EQ(m_seen->pParent, &owner);
    }
}

TEST_F(FolderBrowserFixture, ResultsAndTheChosenPath)
{
    const struct
    {
        const char* pszName;
        int nAnswer;
        QString strAnswer;
        int nResult;
        QString strPath;
    } cases[] = {
        {"cancelled", IDCANCEL, QString(), IDCANCEL, QString()},
        {"cancelled with a path", IDCANCEL, QStringLiteral("/tmp"), IDCANCEL, QString()},
        {"chosen", IDOK, QStringLiteral("/usr/share"), IDOK, QStringLiteral("/usr/share")},
        {"the root keeps its separator", IDOK, QStringLiteral("/"), IDOK, QStringLiteral("/")},
        {"accepted without a path", IDOK, QString(), IDCANCEL, QString()},
    };
    // Each case maps the runner's answer to DoModal's result and the stored path. IDCANCEL with
    // "/tmp" still leaves the path empty. IDOK with an empty string becomes IDCANCEL, so IDOK only
    // ever comes with a path.
    for (const auto& c : cases)
    {
        m_nAnswer = c.nAnswer;
        m_strAnswer = c.strAnswer;
        CFolderBrowser browser(TRUE, QString(), nullptr);
        EXPECT_EQ(browser.DoModal(), c.nResult) << c.pszName;
        EXPECT_EQ(browser.GetFolderPath(), c.strPath) << c.pszName;
    }

    // A second run starts empty again.
    CFolderBrowser browser(TRUE, QString(), nullptr);
    m_nAnswer = IDOK;
    m_strAnswer = QStringLiteral("/usr");
    ASSERT_EQ(browser.DoModal(), IDOK);
    // Only the answer code changes, and m_strAnswer still says "/usr". The empty path checked at
    // 342 therefore comes from the cancel clearing the first run's result.
    m_nAnswer = IDCANCEL;
    EXPECT_EQ(browser.DoModal(), IDCANCEL);
    EXPECT_EQ(browser.GetFolderPath(), QString());
}

// The real dialog, run by its own modal loop and driven by keys.
class RealFolderDialog : public testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        // The folders are laid out as prefixes of one another: "p" begins "pics" and "pictures",
        // and "my" begins "myphotos". This lets the dialog auto-select a shorter listed folder
        // while a longer name is typed.
        ASSERT_TRUE(QDir(m_dir.path()).mkpath(QStringLiteral("pictures/old")));
        ASSERT_TRUE(QDir(m_dir.path()).mkpath(QStringLiteral("p/res/samples")));
        ASSERT_TRUE(QDir(m_dir.path()).mkpath(QStringLiteral("pics")));
        ASSERT_TRUE(QDir(m_dir.path()).mkpath(QStringLiteral("my")));
        ASSERT_TRUE(QDir(m_dir.path()).mkpath(QStringLiteral("myphotos")));
    }
    // Runs `drive` on the dialog once it is up.
    static void WhenShown(std::function<void(QFileDialog&)> drive)
    {
        // Has no parent and polls every 10 ms, because DoModal blocks in its own event loop and
        // this lambda only runs from inside that loop.
        auto* pTimer = new QTimer;
        pTimer->setInterval(10);
        QObject::connect(pTimer, &QTimer::timeout, pTimer,
                         [pTimer, drive]
                         {
                             auto* pDialog =
                                 qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
                             // In the first ticks there may be no modal widget yet, or it is not
                             // visible yet; the timer keeps polling until it is.
                             if (!pDialog || !pDialog->isVisible())
                                 return;
                             // Stopped before driving. qWaitForWindowActive and the key clicks
                             // process events, which could otherwise fire the timer again and
                             // drive the dialog twice.
                             pTimer->stop();
                             pTimer->deleteLater();
                             // Keys go where a user's would: the dialog is
                             // the active window.
                             pDialog->activateWindow();
                             if (!QTest::qWaitForWindowActive(pDialog))
                                 ADD_FAILURE() << "the folder dialog never became active";
                             drive(*pDialog);
                         });
        pTimer->start();
    }
    static QLineEdit* NameField(QFileDialog& dialog)
    {
        // "fileNameEdit" is the object name of the name field in Qt's widget-based dialog. Without
        // it the result is null, and the test asserts against that at 424.
        return dialog.findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
    }

    QTemporaryDir m_dir;
};

// A folder typed into the name field, then Enter or Choose. Qt's dialog
// selects each listed folder a typed path passes through on its way (".../p"
// while ".../pics" is typed) and may keep it selected; the typed one is chosen.
TEST_F(RealFolderDialog, AFolderTypedIntoTheNameFieldAndEnterIsChosen)
{
    const struct
    {
        const char* pszName;
        QString strTyped;
        QString strExpected;
        QString strStart; // the test folder when empty
        bool bChoose;     // the Choose button, not Enter
    } cases[] = {
        {"a name in the start folder", QStringLiteral("pictures"),
         m_dir.filePath(QStringLiteral("pictures")), QString(), false},
        {"a whole path", m_dir.filePath(QStringLiteral("pictures/old")),
         m_dir.filePath(QStringLiteral("pictures/old")), QString(), false},
        {"a name that extends a folder on the way to the start", m_dir.filePath("pics"),
         m_dir.filePath("pics"), m_dir.filePath("p/res/samples"), false},
        {"the same with Choose", m_dir.filePath("pics"), m_dir.filePath("pics"),
         m_dir.filePath("p/res/samples"), true},
        {"a name that extends a folder beside it", m_dir.filePath("myphotos"),
         m_dir.filePath("myphotos"), m_dir.filePath("p/res/samples"), false},
        {"the shorter name itself", m_dir.filePath("p"), m_dir.filePath("p"),
         m_dir.filePath("p/res/samples"), false},
        {"a name relative to the start", QStringLiteral("../../../pics"), m_dir.filePath("pics"),
         m_dir.filePath("p/res/samples"), false},
    };
    for (const auto& c : cases)
    {
        CFolderBrowser browser(TRUE, c.strStart.isEmpty() ? m_dir.path() : c.strStart, nullptr);
        // Capturing c by reference holds because DoModal at 446 runs this lambda before the loop
        // advances to the next case.
        WhenShown(
            [&c](QFileDialog& dialog)
            {
                QLineEdit* pName = NameField(dialog);
                ASSERT_NE(pName, nullptr);
                pName->setFocus();
                EXPECT_TRUE(pName->hasFocus());
                // Typed one key at a time so the dialog sees every partial path, as a user's
                // typing would, including the prefixes that select a shorter folder.
                QTest::keyClicks(pName, c.strTyped);
                if (c.bChoose)
                {
                    auto* pButtons = dialog.findChild<QDialogButtonBox*>();
                    ASSERT_NE(pButtons, nullptr);
                    // The Open-role button of the button box is the one these tests call Choose.
                    QPushButton* pChoose = pButtons->button(QDialogButtonBox::Open);
                    ASSERT_NE(pChoose, nullptr);
                    // A completion list may be open over the dialog: closed first.
                    if (QApplication::activePopupWidget())
                        QTest::keyClick(QApplication::activePopupWidget(), Qt::Key_Escape);
                    QTest::mouseClick(pChoose, Qt::LeftButton);
                    // The click accepts the dialog, so no Enter follows on this path.
                    return;
                }
                QTest::keyClick(pName, Qt::Key_Return);

                // A completion list may take the first Enter.
                if (dialog.isVisible())
                    QTest::keyClick(pName, Qt::Key_Return);
            });
        // The typed path comes back absolute. For example, "../../../pics" typed from
        // p/res/samples climbs three levels to the test folder and gives its "pics".
        EXPECT_EQ(browser.DoModal(), IDOK) << c.pszName;
        EXPECT_EQ(browser.GetFolderPath(), c.strExpected) << c.pszName;
    }
}

TEST_F(RealFolderDialog, EscapeCancels)
{
    CFolderBrowser browser(TRUE, m_dir.path(), nullptr);
    // Escape pressed on the dialog itself rejects it. DoModal gives IDCANCEL and the path stays
    // empty.
    WhenShown([](QFileDialog& dialog) { QTest::keyClick(&dialog, Qt::Key_Escape); });
    EXPECT_EQ(browser.DoModal(), IDCANCEL);
    EXPECT_EQ(browser.GetFolderPath(), QString());
}
} // namespace
