#include "app/ThumbnailDlg.h"

#include "widgets/FolderBrowser.h"
#include "widgets/FontSize.h"
#include "widgets/MessageBox.h"

#include "Pictures.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QCoreApplication>
#include <QDir>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <vector>

namespace
{
// One recorded post: the two message parameters and the window the message names.
struct Posted
{
    WPARAM wParam;
    LPARAM lParam;
    QObject* pWindow;
};

// Stands in for the control panel: records what the dialog posts to it.
class CStandInPanel : public QObject
{
public:
    // Appended in arrival order; tests clear it to drop the dialog's opening notice before the
    // action they check.
    std::vector<Posted> m_posted;

protected:
    void customEvent(QEvent* pEvent) override
    {
        // Only WM_IMAGE_SELECTED events are kept; any other custom event passes through
        // unrecorded.
        if (const CWindowMessage* pMsg = AsWindowMessage(pEvent, WM_IMAGE_SELECTED))
            m_posted.push_back({pMsg->WParam(), pMsg->LParam(), pMsg->Window().data()});
    }
};

// Delivers what has been posted so far.
void DeliverPosted()
{
    // Posted events stay queued until this runs or an event loop turns, which is how the tests
    // tell a post from a direct send.
    QCoreApplication::sendPostedEvents();
}

class ThumbnailDlgFixture : public testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        // The dialog reads its starting folder from this global when it opens, and Apply writes to
        // it, so every test starts and ends with it empty to stay independent of the others.
        g_ImageSelection = {};
        m_previousBox = SetMessageBoxHandler(
            [this](QWidget*, const QString& strText, UINT nType)
            {
                m_boxes.push_back(strText);
                // In the message-box flags the low four bits hold the button set, so this allows
                // any icon bits but requires an OK-only box.
                EXPECT_EQ(nType & 0x0F, MB_OK);
                return IDOK;
            });
        // Replaces the real folder picker: each call records its title and the start folder it
        // would open in, then answers with m_strBrowseAnswer.
        m_previousRunner = SetFolderDialogRunner(
            [this](QFileDialog& dialog, QString& strChosen)
            {
                m_browseTitles.push_back(dialog.windowTitle());
                m_browseStarts.push_back(CFolderBrowser::s_strStartFolder);
                strChosen = m_strBrowseAnswer;
                // An empty answer stands for the user cancelling, so a test that never sets one
                // browses and cancels.
                return m_strBrowseAnswer.isEmpty() ? IDCANCEL : IDOK;
            });
    }
    void TearDown() override
    {
        // Restoring the saved hooks keeps these recorders, which capture this fixture, from
        // outliving it.
        SetMessageBoxHandler(std::move(m_previousBox));
        SetFolderDialogRunner(std::move(m_previousRunner));
        g_ImageSelection = {};
    }

    // A folder of the test's folder with pictures in it.
    QString MakeFolder(const QString& strName, const QStringList& pictures)
    {
        // A subfolder of the temporary directory; each picture is a 20 by 10 red bitmap.
        const QString strFolder = m_dir.filePath(strName);
        EXPECT_TRUE(QDir().mkpath(strFolder));
        for (const QString& strPicture : pictures)
            EXPECT_TRUE(WriteBmp(strFolder + '/' + strPicture, SolidPicture(20, 10, Qt::red)));
        return strFolder;
    }

    // A dialog shown as the control panel sets it up (the modal run aside).
    std::unique_ptr<CThumbnailDLG> Open(int nDeviceType = DEVICE_128X128)
    {
        auto pDlg = std::make_unique<CThumbnailDLG>();
        // Posts from the dialog go to m_panel, where they are recorded.
        pDlg->SetMainWnd(&m_panel);
        // The device type decides which upper limit Apply enforces on the ID.
        pDlg->m_nDeviceType = nDeviceType;
        pDlg->show();
        return pDlg;
    }

    static QPushButton* Button(CThumbnailDLG& dlg, int nID)
    {
        // Controls are looked up by their numeric ID; the result is null if the ID is unknown or
        // the control is not a push button.
        return qobject_cast<QPushButton*>(dlg.GetDlgItem(nID));
    }
    static QString FolderBox(CThumbnailDLG& dlg)
    {
        return qobject_cast<QLineEdit*>(dlg.GetDlgItem(CThumbnailDLG::IDC_FOLDER))->text();
    }
    // Clicks into the number box (emptying it) and types the keys.
    static void TypeNumber(CThumbnailDLG& dlg, const QString& strKeys)
    {
        // The click is what empties the box before typing, so each call starts from no digits.
        QTest::mouseClick(&dlg.GetImageIDEdit(), Qt::LeftButton);
        QTest::keyClicks(&dlg.GetImageIDEdit(), strKeys);
    }
    static void ClickApply(CThumbnailDLG& dlg)
    {
        QTest::mouseClick(Button(dlg, CThumbnailDLG::IDC_APPLY), Qt::LeftButton);
    }

    QTemporaryDir m_dir;
    CStandInPanel m_panel;
    std::vector<QString> m_boxes;
    std::vector<QString> m_browseTitles;
    std::vector<QString> m_browseStarts;
    // The folder the picker hook returns; empty means cancel.
    QString m_strBrowseAnswer;
    MessageBoxHandler m_previousBox;
    FolderDialogRunner m_previousRunner;
};

TEST_F(ThumbnailDlgFixture, TheTemplateAndTheListInItsPlace)
{
    // Constructed but not shown, so the list has not yet taken the placeholder static's place.
    CThumbnailDLG dlg;
    EXPECT_EQ(int(CThumbnailDLG::IDD), 135);
    EXPECT_EQ(dlg.windowTitle(), QStringLiteral("Image Thumbnail"));
    // "System" 10: the platform's default UI font, at 10 points.
    EXPECT_EQ(QFontInfo(dlg.font()).family(), QFontInfo(QApplication::font()).family());
    EXPECT_EQ(dlg.font().pixelSize(), std::abs(PointsToPixels(10)));
    // Converts dialog-template units to pixels for this dialog's font; every expected geometry
    // below goes through it.
    const CDialogUnits& units = dlg.DialogUnits();
    // The template's 235 units, and our options row and slot line under them.
    EXPECT_EQ(dlg.size(), units.Size(253, 277));

    // One row per template control: its ID, the Qt class it must inherit, its text, its rectangle
    // in dialog units, and whether it is shown and enabled.
    const struct
    {
        int nID;
        const char* pszClass;
        const char* pszText;
        QRect dlu;
        bool bShown;
        bool bEnabled;
    } controls[] = {
        {IDOK, "QPushButton", "EXIT", {204, 209, 42, 19}, true, true},
        {1006, "QLineEdit", "", {7, 7, 192, 14}, true, true},
        {1015, "QLabel", "Static", {7, 26, 239, 180}, false, true},
        {1016, "QPushButton", "Browser", {204, 7, 42, 14}, true, true},
        {1022, "QPushButton", "Apply", {125, 209, 57, 19}, true, true},
        {1040, "QPushButton", "SAVE", {184, 209, 20, 19}, false, false},
        {1045, "CNumEdit", "", {84, 212, 40, 14}, true, true},
        {1046, "QComboBox", "", {14, 210, 26, 14}, false, true},
    };
    for (const auto& c : controls)
    {
        QWidget* pControl = dlg.GetDlgItem(c.nID);
        ASSERT_NE(pControl, nullptr) << c.nID;
        EXPECT_TRUE(pControl->inherits(c.pszClass)) << c.nID;
        QString strText;
        // Only buttons, labels and line edits carry text here; every other control is compared
        // against an empty string.
        if (auto* pButton = qobject_cast<QPushButton*>(pControl))
            strText = pButton->text();
        else if (auto* pLabel = qobject_cast<QLabel*>(pControl))
            strText = pLabel->text();
        else if (auto* pEdit = qobject_cast<QLineEdit*>(pControl))
            strText = pEdit->text();
        EXPECT_EQ(strText, QString::fromLatin1(c.pszText)) << c.nID;
        EXPECT_EQ(pControl->geometry(),
                  units.Rect(c.dlu.x(), c.dlu.y(), c.dlu.width(), c.dlu.height()))
            << c.nID;
        // isHidden reports the control's own flag, so this check works before the dialog is shown.
        EXPECT_EQ(!pControl->isHidden(), c.bShown) << c.nID;
        EXPECT_EQ(pControl->isEnabled(), c.bEnabled) << c.nID;
    }
    EXPECT_TRUE(Button(dlg, IDOK)->isDefault());
    EXPECT_EQ(&dlg.GetImageIDEdit(), dlg.GetDlgItem(1045));

    // The "Image ID:" label has no ID, so it is found by its text among the dialog's labels.
    bool bLabel = false;
    for (const QLabel* pLabel : dlg.findChildren<QLabel*>())
    {
        if (pLabel->text() == QStringLiteral("Image ID:"))
        {
            bLabel = true;
            EXPECT_EQ(pLabel->geometry(), units.Rect(47, 216, 35, 8));
        }
    }
    EXPECT_TRUE(bLabel);

    // At initialisation the list takes the hidden static's place.
    EXPECT_EQ(dlg.GetDlgItem(CThumbnailDLG::IDC_THUMBS), nullptr);
    // Showing runs initialisation, which creates the thumbnail list under IDC_THUMBS in the hidden
    // static's rectangle (7, 26, 239, 180).
    dlg.show();
    EXPECT_EQ(dlg.GetDlgItem(CThumbnailDLG::IDC_THUMBS), &dlg.GetThumbs());
    EXPECT_EQ(dlg.GetThumbs().geometry(), units.Rect(7, 26, 239, 180));
    EXPECT_TRUE(dlg.GetThumbs().isVisible());
    EXPECT_FALSE(dlg.windowIcon().isNull());
}

TEST_F(ThumbnailDlgFixture, TabOrderFollowsTheTemplateThenTheList)
{
    auto pDlg = Open();
    QStringList order;
    // Starts at EXIT and walks Qt's focus chain, recording six stops.
    QWidget* pWidget = pDlg->GetDlgItem(IDOK);
    for (int i = 0; i < 6; ++i)
    {
        order << pWidget->objectName();
        do
            pWidget = pWidget->nextInFocusChain();
        // Skips anything that could not take keyboard focus or has no object name; controls are
        // named by their IDs, so "1" is EXIT (IDOK) and "1020" is the list.
        while (!pWidget->isVisible() || !pWidget->isEnabled() ||
               pWidget->focusPolicy() == Qt::NoFocus || pWidget->objectName().isEmpty());
    }
    // Apply (1022) comes before the number box (1045), which is why Backtab from the number box
    // lands on Apply in a later test.
    EXPECT_EQ(order, (QStringList{"1", "1006", "1016", "1022", "1045", "1020"}));
}

TEST_F(ThumbnailDlgFixture, FirstOpeningShowsNothingAndPostsItsWindow)
{
    auto pDlg = Open();
    EXPECT_EQ(pDlg->GetThumbs().count(), 0);
    EXPECT_EQ(FolderBox(*pDlg), QString());
    // Right after Open nothing has been recorded; the notice arrives only once the queue is
    // flushed.
    EXPECT_TRUE(m_panel.m_posted.empty()) << "posted, not sent";
    DeliverPosted();
    ASSERT_EQ(m_panel.m_posted.size(), 1U);
    EXPECT_EQ(m_panel.m_posted[0].wParam, SEL_THUMB_WINDOW);
    EXPECT_EQ(m_panel.m_posted[0].pWindow, pDlg.get());
    // The dialog hands the panel its own address in lParam.
    EXPECT_EQ(m_panel.m_posted[0].lParam, reinterpret_cast<LPARAM>(pDlg.get()));
}

TEST_F(ThumbnailDlgFixture, ApplyChecksTheNumberAgainstThePanel)
{
    const QString strFolder = MakeFolder(QStringLiteral("pics"), {QStringLiteral("logo.bmp")});
    // The exact texts the message-box hook must receive for each kind of refusal.
    const char* const NO_ID = "Please Specify ImageID Before Apply";
    const char* const OVER_40 = "ImageID supports for 96x64 OLED type should less than 40";
    const char* const OVER_24 = "ImageID Supports for 96x96 OLED type should less than 24";
    const char* const OVER_15 = "ImageID Supports for 128x128 OLED type should less than 15";
    // Each row types keys into the number box on one device type and clicks Apply. Accepted IDs
    // are stored zero-padded to three digits, so "7" becomes "007". Non-digit keys such as "x-"
    // leave the box empty and are refused like no input. Per the table, 918 is accepted on each
    // limited type, and on a 128x128 device "1234" keeps only 123, which is over 15.
    const struct
    {
        int nDeviceType;
        const char* pszKeys;
        const char* pszImageID; // null: refused
        const char* pszMessage;
    } cases[] = {
        {DEVICE_128X128, "", nullptr, NO_ID},       {DEVICE_128X128, "x-", nullptr, NO_ID},
        {DEVICE_128X128, "7", "007", nullptr},      {DEVICE_128X128, "007", "007", nullptr},
        {DEVICE_128X128, "000", "000", nullptr},    {DEVICE_128X128, "15", "015", nullptr},
        {DEVICE_128X128, "16", nullptr, OVER_15},   {DEVICE_128X128, "918", "918", nullptr},
        {DEVICE_96X96, "24", "024", nullptr},       {DEVICE_96X96, "025", nullptr, OVER_24},
        {DEVICE_96X96, "918", "918", nullptr},      {DEVICE_96X64, "40", "040", nullptr},
        {DEVICE_96X64, "41", nullptr, OVER_40},     {DEVICE_96X64, "918", "918", nullptr},
        {DEVICE_UNKNOWN, "999", "999", nullptr},    {DEVICE_UNKNOWN, "0", "000", nullptr},
        {DEVICE_128X128, "1234", nullptr, OVER_15}, // the fourth digit never arrives: 123
    };
    for (const auto& c : cases)
    {
        // Names the case in failure output, for example "<type> '16'".
        const std::string strCase = std::to_string(c.nDeviceType) + " '" + c.pszKeys + "'";
        // Starts each case from a selection unlike anything Apply would write, so a refused Apply
        // shows as these old values surviving.
        g_ImageSelection = {QStringLiteral("old.bmp"), strFolder, QStringLiteral("001")};
        m_panel.m_posted.clear();
        m_boxes.clear();
        auto pDlg = Open(c.nDeviceType);
        // Flushes the opening SEL_THUMB_WINDOW notice so only the Apply's post is recorded.
        DeliverPosted();
        m_panel.m_posted.clear(); // the window notice

        TypeNumber(*pDlg, QString::fromLatin1(c.pszKeys));
        ClickApply(*pDlg);
        DeliverPosted();
        // A null expected ID marks a refused case.
        if (!c.pszImageID)
        {
            EXPECT_EQ(m_boxes, std::vector<QString>{QString::fromLatin1(c.pszMessage)}) << strCase;
            EXPECT_TRUE(m_panel.m_posted.empty()) << strCase;
            // After a refusal Apply stays usable, unlike after an accepted Apply.
            EXPECT_TRUE(Button(*pDlg, CThumbnailDLG::IDC_APPLY)->isEnabled()) << strCase;
            EXPECT_EQ(g_ImageSelection.m_strFile, QStringLiteral("old.bmp")) << strCase;
            EXPECT_EQ(g_ImageSelection.m_strImageID, QStringLiteral("001")) << strCase;
            continue;
        }
        EXPECT_TRUE(m_boxes.empty()) << strCase;
        EXPECT_EQ(g_ImageSelection.m_strImageID, QString::fromLatin1(c.pszImageID)) << strCase;
        // The folder's only picture is selected when the list loads, so Apply names it.
        EXPECT_EQ(g_ImageSelection.m_strFile, QStringLiteral("logo.bmp")) << strCase;
        EXPECT_EQ(g_ImageSelection.m_strFolder, strFolder) << strCase;
        EXPECT_EQ(pDlg->GetSelected(), QStringLiteral("logo.bmp")) << strCase;
        ASSERT_EQ(m_panel.m_posted.size(), 1U) << strCase;
        EXPECT_EQ(m_panel.m_posted[0].wParam, SEL_IMAGE_APPLIED) << strCase;
        EXPECT_EQ(m_panel.m_posted[0].lParam, 0) << strCase;
        // An accepted Apply disables the button until the store is reported done.
        EXPECT_FALSE(Button(*pDlg, CThumbnailDLG::IDC_APPLY)->isEnabled()) << strCase;
    }
}

TEST_F(ThumbnailDlgFixture, ApplyStaysOffUntilTheStoreIsDoneAndTheDigitsAreUsedOnce)
{
    g_ImageSelection.m_strFolder = MakeFolder(QStringLiteral("pics"), {QStringLiteral("a.bmp")});
    auto pDlg = Open();
    QPushButton* pApply = Button(*pDlg, CThumbnailDLG::IDC_APPLY);
    TypeNumber(*pDlg, QStringLiteral("7"));
    ClickApply(*pDlg);
    // An assertion, so the steps that wait for Apply to come back on do not run if it never went
    // off.
    ASSERT_FALSE(pApply->isEnabled());
    EXPECT_EQ(pDlg->GetImageIDEdit().text(), QStringLiteral("7")) << "the box still shows it";
    // The Apply consumed the typed digits while their text stays on screen.
    EXPECT_FALSE(pDlg->GetImageIDEdit().HasDigits()) << "but holds nothing";

    // Only SEL_STORE_DONE turns Apply on again, and only when posted to it.
    for (WPARAM wParam :
         {WPARAM(SEL_IMAGE_APPLIED), WPARAM(SEL_STORE_IMAGE), WPARAM(SEL_THUMB_WINDOW), WPARAM(0)})
        PostMessage(QPointer<QObject>(pDlg.get()), WM_THUMB_NOTIFY, wParam, 1);
    // The right wParam under the wrong message also leaves Apply off.
    PostMessage(QPointer<QObject>(pDlg.get()), WM_IMAGE_SELECTED, SEL_STORE_DONE, 1);
    DeliverPosted();
    EXPECT_FALSE(pApply->isEnabled());
    // A direct call with a neighbouring value returns 0 and changes nothing.
    EXPECT_EQ(pDlg->OnThumbNotify(SEL_STORE_DONE - 1, 1), 0);
    EXPECT_FALSE(pApply->isEnabled());
    // Only WM_THUMB_NOTIFY carrying SEL_STORE_DONE, delivered through the queue, turns Apply back
    // on.
    PostMessage(QPointer<QObject>(pDlg.get()), WM_THUMB_NOTIFY, SEL_STORE_DONE, 1);
    DeliverPosted();
    EXPECT_TRUE(pApply->isEnabled());

    // The digits went with the first Apply.
    m_panel.m_posted.clear();
    // The box still shows "7" but holds no digits, so this is refused as an empty ID and nothing
    // is posted.
    ClickApply(*pDlg);
    DeliverPosted();
    EXPECT_EQ(m_boxes, std::vector<QString>{QStringLiteral("Please Specify ImageID Before Apply")});
    EXPECT_TRUE(m_panel.m_posted.empty());
    EXPECT_TRUE(pApply->isEnabled());
}

TEST_F(ThumbnailDlgFixture, ApplyWithoutASelectedPictureHandsOnAnEmptyName)
{
    auto pDlg = Open();
    TypeNumber(*pDlg, QStringLiteral("3"));
    ClickApply(*pDlg);
    // With no folder in the global the list is empty, so the file and folder written are empty
    // while the ID is still stored as "003".
    EXPECT_EQ(g_ImageSelection.m_strFile, QString());
    EXPECT_EQ(g_ImageSelection.m_strFolder, QString());
    EXPECT_EQ(g_ImageSelection.m_strImageID, QStringLiteral("003"));
}

TEST_F(ThumbnailDlgFixture, SaveAsksTheControlPanelToStore)
{
    auto pDlg = Open();
    DeliverPosted();
    m_panel.m_posted.clear();
    // Called directly, because the SAVE button (1040) is hidden and disabled in the template.
    pDlg->OnSave();
    DeliverPosted();
    ASSERT_EQ(m_panel.m_posted.size(), 1U);
    EXPECT_EQ(m_panel.m_posted[0].wParam, SEL_STORE_IMAGE);
    // The store request carries 1 in lParam.
    EXPECT_EQ(m_panel.m_posted[0].lParam, 1);
}

TEST_F(ThumbnailDlgFixture, BrowsingListsTheChosenFolderButOnlyApplyRemembersIt)
{
    const QString strApplied = MakeFolder(QStringLiteral("applied"), {QStringLiteral("one.bmp")});
    const QString strOther = MakeFolder(QStringLiteral("other"),
                                        {QStringLiteral("two.bmp"), QStringLiteral("three.bmp")});
    // The folder of an earlier Apply; opening the dialog lists it and puts it in the folder box.
    g_ImageSelection.m_strFolder = strApplied;

    auto pDlg = Open();
    EXPECT_EQ(pDlg->GetThumbs().count(), 1);
    EXPECT_EQ(FolderBox(*pDlg), strApplied);

    // Cancelled: nothing changes.
    QTest::mouseClick(Button(*pDlg, CThumbnailDLG::IDC_BROWSER), Qt::LeftButton);
    EXPECT_EQ(FolderBox(*pDlg), strApplied);
    EXPECT_EQ(pDlg->GetThumbs().count(), 1);

    m_strBrowseAnswer = strOther;
    QTest::mouseClick(Button(*pDlg, CThumbnailDLG::IDC_BROWSER), Qt::LeftButton);
    EXPECT_EQ(FolderBox(*pDlg), strOther);
    EXPECT_EQ(pDlg->GetFolder(), strOther);
    EXPECT_EQ(pDlg->GetThumbs().count(), 2);
    EXPECT_EQ(g_ImageSelection.m_strFolder, strApplied) << "browsing alone changes nothing";
    // Two browses so far, the cancelled one included, each with the same title and each starting
    // in the applied folder rather than the folder just browsed.
    EXPECT_EQ(m_browseTitles,
              (std::vector<QString>{2, QStringLiteral("Browse the specified folder before hit the "
                                                      "\"FOLDER\" Button")}));
    EXPECT_EQ(m_browseStarts, (std::vector<QString>{2, strApplied}));

    // The same folder again is not read again.
    ASSERT_TRUE(WriteBmp(strOther + "/four.bmp", SolidPicture(4, 4, Qt::blue)));
    QTest::mouseClick(Button(*pDlg, CThumbnailDLG::IDC_BROWSER), Qt::LeftButton);
    EXPECT_EQ(pDlg->GetThumbs().count(), 2);

    // Reopened without an Apply: the folder of the last Apply.
    pDlg.reset();
    pDlg = Open();
    EXPECT_EQ(FolderBox(*pDlg), strApplied);
    EXPECT_EQ(pDlg->GetThumbs().count(), 1);

    // After an Apply in the other folder, that one opens next time.
    m_strBrowseAnswer = strOther;
    QTest::mouseClick(Button(*pDlg, CThumbnailDLG::IDC_BROWSER), Qt::LeftButton);
    // Apply writes the browsed folder to the global.
    TypeNumber(*pDlg, QStringLiteral("5"));
    ClickApply(*pDlg);
    EXPECT_EQ(g_ImageSelection.m_strFolder, strOther);
    pDlg.reset();
    m_browseStarts.clear();
    pDlg = Open();
    EXPECT_EQ(FolderBox(*pDlg), strOther);
    // A new dialog reads the folder afresh, so four.bmp now counts: three pictures.
    EXPECT_EQ(pDlg->GetThumbs().count(), 3);
    m_strBrowseAnswer.clear();
    // With an empty answer this browse cancels; it only records its start folder, which is now the
    // applied one.
    QTest::mouseClick(Button(*pDlg, CThumbnailDLG::IDC_BROWSER), Qt::LeftButton);
    EXPECT_EQ(m_browseStarts, std::vector<QString>{strOther});
}

TEST_F(ThumbnailDlgFixture, AFolderThatVanishedBetweenOpeningsGivesAnEmptyList)
{
    const QString strFolder = MakeFolder(QStringLiteral("gone"), {QStringLiteral("a.bmp")});
    g_ImageSelection.m_strFolder = strFolder;
    auto pDlg = Open();
    EXPECT_EQ(pDlg->GetThumbs().count(), 1);
    pDlg.reset();

    // Deleted between the two dialogs, so the second dialog lists nothing.
    ASSERT_TRUE(QDir(strFolder).removeRecursively());
    pDlg = Open();
    EXPECT_EQ(pDlg->GetThumbs().count(), 0);
    // The folder box still shows the global's folder even though that folder no longer exists.
    EXPECT_EQ(FolderBox(*pDlg), strFolder);
    TypeNumber(*pDlg, QStringLiteral("2"));
    ClickApply(*pDlg);
    // There is no picture to select, so Apply writes an empty file name alongside the ID.
    EXPECT_EQ(g_ImageSelection.m_strFile, QString());
    EXPECT_EQ(g_ImageSelection.m_strImageID, QStringLiteral("002"));
}

TEST_F(ThumbnailDlgFixture, ExitTakesTheSelectionAndTheFolderBoxAndEnds)
{
    g_ImageSelection.m_strFolder = MakeFolder(QStringLiteral("pics"), {QStringLiteral("a.bmp")});
    // Not shown before DoModal; the zero-delay timer below fires once the modal loop is running.
    CThumbnailDLG dlg;
    dlg.SetMainWnd(&m_panel);
    QTimer::singleShot(0, &dlg,
                       [&dlg]
                       {
                           auto* pFolder =
                               qobject_cast<QLineEdit*>(dlg.GetDlgItem(CThumbnailDLG::IDC_FOLDER));
                           // A folder typed by hand is what GetFolder reports afterwards.
                           pFolder->setText(QStringLiteral("typed"));
                           QTest::mouseClick(dlg.GetDlgItem(IDOK), Qt::LeftButton);
                       });
    EXPECT_EQ(dlg.DoModal(), IDOK);
    // The folder's only picture was selected on loading.
    EXPECT_EQ(dlg.GetSelected(), QStringLiteral("a.bmp"));
    EXPECT_EQ(dlg.GetFolder(), QStringLiteral("typed"));
    EXPECT_EQ(g_ImageSelection.m_strFolder, m_dir.filePath(QStringLiteral("pics")))
        << "the typed folder reaches nothing";
}

// The keyboard starts on the first tab stop (EXIT); Enter presses the button
// that has the focus, and EXIT only while the focus is elsewhere.
TEST_F(ThumbnailDlgFixture, TheFocusStartsOnExitAndEnterPressesTheFocusedButton)
{
    g_ImageSelection.m_strFolder = MakeFolder(QStringLiteral("pics"), {QStringLiteral("a.bmp")});
    CThumbnailDLG dlg;
    dlg.SetMainWnd(&m_panel);
    QPushButton* pApply = Button(dlg, CThumbnailDLG::IDC_APPLY);
    bool bDriven = false;
    QTimer::singleShot(0, &dlg,
                       [&]
                       {
                           // The keyboard focus checks below need an active window.
                           dlg.activateWindow();
                           ASSERT_TRUE(QTest::qWaitForWindowActive(&dlg));
                           // EXIT, the first tab stop, holds the focus when the dialog opens.
                           EXPECT_EQ(QApplication::focusWidget(), dlg.GetDlgItem(IDOK));

                           TypeNumber(dlg, QStringLiteral("9"));
                           // Backtab from the number box reaches Apply, which precedes it in the
                           // tab order.
                           QTest::keyClick(&dlg.GetImageIDEdit(), Qt::Key_Backtab);
                           ASSERT_EQ(QApplication::focusWidget(), pApply);
                           QTest::keyClick(pApply, Qt::Key_Return);
                           EXPECT_TRUE(dlg.isVisible()) << "Enter on Apply is not EXIT";
                           // The Apply went through, so the button stays off until the store
                           // completes.
                           EXPECT_FALSE(pApply->isEnabled());
                           EXPECT_EQ(g_ImageSelection.m_strImageID, QStringLiteral("009"));

                           // Back in the number box, Enter is EXIT's again.
                           PostMessage(QPointer<QObject>(&dlg), WM_THUMB_NOTIFY, SEL_STORE_DONE, 1);
                           DeliverPosted();
                           dlg.GetImageIDEdit().setFocus(Qt::TabFocusReason);
                           bDriven = true;
                           // If Enter here presses EXIT, DoModal returns IDOK before the fallback
                           // scheduled next can run; otherwise the fallback ends the dialog with
                           // 99 and the IDOK check fails.
                           QTest::keyClick(&dlg.GetImageIDEdit(), Qt::Key_Return);
                           // Not ended by Enter: end it otherwise, so the test goes on.
                           QTimer::singleShot(0, &dlg, [&dlg] { dlg.EndDialog(99); });
                       });
    EXPECT_EQ(dlg.DoModal(), IDOK);
    EXPECT_TRUE(bDriven);
    // posted[0] is the opening notice and posted[1] is the Apply's post.
    ASSERT_GE(m_panel.m_posted.size(), 2U);
    EXPECT_EQ(m_panel.m_posted[1].wParam, SEL_IMAGE_APPLIED);
}

TEST_F(ThumbnailDlgFixture, EscapeEndsWithCancel)
{
    CThumbnailDLG dlg;
    // Escape is sent to the dialog itself, not to a control.
    QTimer::singleShot(0, &dlg, [&dlg] { QTest::keyClick(&dlg, Qt::Key_Escape); });
    EXPECT_EQ(dlg.DoModal(), IDCANCEL);
}

TEST_F(ThumbnailDlgFixture, MessagesReachTheDialogWhileItsModalLoopRuns)
{
    g_ImageSelection.m_strFolder = MakeFolder(QStringLiteral("pics"), {QStringLiteral("a.bmp")});
    CThumbnailDLG dlg;
    dlg.SetMainWnd(&m_panel);
    QPushButton* pApply = Button(dlg, CThumbnailDLG::IDC_APPLY);
    std::vector<bool> applyStates;
    QTimer::singleShot(0, &dlg,
                       [&]
                       {
                           TypeNumber(dlg, QStringLiteral("9"));
                           // Apply inside the modal loop disables the button at once, hence the
                           // first recorded state is false.
                           ClickApply(dlg);
                           applyStates.push_back(pApply->isEnabled());
                           // Posted but not flushed, so only the modal loop can deliver it.
                           PostMessage(QPointer<QObject>(&dlg), WM_THUMB_NOTIFY, SEL_STORE_DONE, 1);
                           // Queued after the post; the test expects the loop to have delivered
                           // SEL_STORE_DONE by the time this runs, giving a second state of true.
                           QTimer::singleShot(0, &dlg,
                                              [&]
                                              {
                                                  applyStates.push_back(pApply->isEnabled());
                                                  dlg.EndDialog(IDOK);
                                              });
                       });
    dlg.DoModal();
    EXPECT_EQ(applyStates, (std::vector<bool>{false, true}));
    ASSERT_GE(m_panel.m_posted.size(), 2U);
    // The order is the opening notice, then the Apply.
    EXPECT_EQ(m_panel.m_posted[0].wParam, SEL_THUMB_WINDOW);
    EXPECT_EQ(m_panel.m_posted[1].wParam, SEL_IMAGE_APPLIED);
}
} // namespace
