// The thumbnail dialog and its preview window as a screen reader gets them
// through Qt's accessibility interface: every control that takes the focus
// named, the list's pictures by their file names, the preview by the
// picture it shows.
#include "app/ThumbnailDlg.h"

#include "../widgets/AccessibleWalk.h"
#include "Pictures.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QTemporaryDir>

#include <memory>

namespace
{
// Clears g_ImageSelection before and after each test. The dialog opens on its m_strFolder, so a
// value left by another test would change the folder.
class ThumbnailDlgAccessibility : public testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        g_ImageSelection = {};
    }
    void TearDown() override { g_ImageSelection = {}; }

    // A dialog open on a folder with these pictures.
    std::unique_ptr<CThumbnailDLG> OpenOn(const QStringList& pictures)
    {
        for (const QString& strPicture : pictures)
            EXPECT_TRUE(WriteBmp(m_dir.filePath(strPicture), SolidPicture(20, 10, Qt::red)));
        // Set before the dialog is created, so the dialog opens on this test's folder.
        g_ImageSelection.m_strFolder = m_dir.path();
        auto pDlg = std::make_unique<CThumbnailDLG>();
        pDlg->SetMainWnd(&m_panel);
        pDlg->show();
        // Waits for the thumbnails so the list has its items before children are counted or names
        // read.
        pDlg->GetThumbs().WaitForThumbnails();
        return pDlg;
    }

    QTemporaryDir m_dir;
    QObject m_panel;
    CAccessibilityEvents m_on;
};

TEST_F(ThumbnailDlgAccessibility, EveryControlHasAName)
{
    std::unique_ptr<CThumbnailDLG> pDlg = OpenOn({QStringLiteral("a.bmp")});
    const std::vector<QWidget*> vecControls = FocusableControls(pDlg.get());
    EXPECT_FALSE(vecControls.empty());
    // Each focusable control must have a non-empty name. DescribeControl identifies any control
    // that fails.
    for (QWidget* pControl : vecControls)
        EXPECT_FALSE(AccessibleName(pControl).isEmpty()) << DescribeControl(pControl);

    QWidget* pImageID = pDlg->GetDlgItem(CThumbnailDLG::IDC_IMAGE_ID);
    EXPECT_EQ(AccessibleName(pImageID), QStringLiteral("Image ID"));
    EXPECT_EQ(LabelledBy(pImageID), QStringLiteral("Image ID:"));
    EXPECT_EQ(AccessibleName(pDlg->GetDlgItem(CThumbnailDLG::IDC_FOLDER)),
              QStringLiteral("Folder"));
    EXPECT_EQ(AccessibleName(&pDlg->GetThumbs()), QStringLiteral("Pictures"));
}

TEST_F(ThumbnailDlgAccessibility, ThePicturesAreNamedByTheirFileNames)
{
    // An ampersand and non-ASCII letters check that each name comes through exactly as the file
    // name.
    const QStringList names = {QStringLiteral("sunrise.bmp"), QStringLiteral("logo & mark.bmp"),
                               QStringLiteral("ünïcode.bmp")};
    std::unique_ptr<CThumbnailDLG> pDlg = OpenOn(names);
    QAccessibleInterface* pList = QAccessible::queryAccessibleInterface(&pDlg->GetThumbs());
    ASSERT_NE(pList, nullptr);
    QStringList spoken;
    for (int i = 0; i < pList->childCount(); ++i)
        if (QAccessibleInterface* pItem = pList->child(i))
            spoken.push_back(pItem->text(QAccessible::Name));
    // Both lists are sorted, so the list's order plays no part in the comparison.
    spoken.sort();
    QStringList expected = names;
    expected.sort();
    EXPECT_EQ(spoken, expected);
}

TEST_F(ThumbnailDlgAccessibility, ThePreviewIsNamedByThePictureItShows)
{
    // Only the "BM" signature with nothing after it. It is written before OpenOn so it appears in
    // the list beside the readable picture.
    ASSERT_TRUE(WriteBytes(m_dir.filePath(QStringLiteral("broken.bmp")), "BM"));
    std::unique_ptr<CThumbnailDLG> pDlg = OpenOn({QStringLiteral("sunrise.bmp")});
    CThumbsListCtrl& thumbs = pDlg->GetThumbs();
    const auto select = [&](const QString& strName)
    {
        // Clears the selection first so exactly one picture is selected after each call.
        thumbs.clearSelection();
        const QList<QListWidgetItem*> items = thumbs.findItems(strName, Qt::MatchExactly);
        ASSERT_EQ(items.size(), 1);
        items.front()->setSelected(true);
    };
    select(QStringLiteral("sunrise.bmp"));
    pDlg->OpenPreview();
    CPanelPreviewWnd* pPreview = pDlg->GetPreview();
    ASSERT_NE(pPreview, nullptr);
    auto* pPicture = pPreview->findChild<QLabel*>();
    ASSERT_NE(pPicture, nullptr);
    QAccessibleInterface* pInterface = QAccessible::queryAccessibleInterface(pPicture);
    EXPECT_EQ(pInterface->text(QAccessible::Name), QStringLiteral("sunrise.bmp"));
    // A picture that can be sent has no description.
    EXPECT_EQ(pInterface->text(QAccessible::Description), QString());
    EXPECT_TRUE(AccessibleName(pPreview).startsWith(QStringLiteral("Panel preview 128x128")))
        << AccessibleName(pPreview).toStdString();

    // A picture that cannot be sent: named by its file, the note said after it.
    select(QStringLiteral("broken.bmp"));
    // The same interface is asked again after the selection changes. The preview's name follows
    // the selected file without reopening the preview.
    EXPECT_EQ(pInterface->text(QAccessible::Name), QStringLiteral("broken.bmp"));
    EXPECT_EQ(pInterface->text(QAccessible::Description),
              QStringLiteral("This picture cannot be sent."));
}
} // namespace
