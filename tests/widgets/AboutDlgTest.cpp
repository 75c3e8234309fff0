/*
 * Checks the About dialog's texts, icon, sizes in dialog units and default button, that OK, Escape
 * and Enter end its modal run with the matching result, and that a substituted modal runner
 * answers DoModal without running a loop.
 */
#include "app/AboutDlg.h"

#include "widgets/Resources.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <functional>

namespace
{
QStringList LabelTexts(const QWidget& dialog)
{
    QStringList texts;
    for (const QLabel* pLabel : dialog.findChildren<QLabel*>())
    {
        if (!pLabel->text().isEmpty())
            texts << pLabel->text();
    }
    return texts;
}

TEST(AboutDlg, CaptionsIconAndLayout)
{
    CAboutDlg dlg;
    EXPECT_EQ(dlg.windowTitle(), QStringLiteral("About Lumivo"));
    const QStringList texts = LabelTexts(dlg);
    EXPECT_TRUE(texts.contains(QStringLiteral("Lumivo Button Control Utility")));
    EXPECT_TRUE(texts.contains(QStringLiteral("Build Ver: 1.11")));
    // Only labels with non-empty text are counted, so a label that shows just a picture does not
    // add to the three.
    EXPECT_EQ(texts.size(), 3) << "name, notice line and version";

    auto* pOk = qobject_cast<QPushButton*>(dlg.GetDlgItem(IDOK));
    ASSERT_NE(pOk, nullptr);
    EXPECT_EQ(pOk->text(), QStringLiteral("OK"));
    EXPECT_TRUE(pOk->isDefault());

    // The icon shows the application icon's 32x32 picture.
    int nIcons = 0;
    for (const QLabel* pLabel : dlg.findChildren<QLabel*>())
    {
        if (!pLabel->pixmap().isNull())
        {
            ++nIcons;
            EXPECT_EQ(pLabel->pixmap().size(), QSize(32, 32));
            // Compared as QImage, so the pixels must match the application icon's 32-pixel
            // picture.
            EXPECT_EQ(pLabel->pixmap().toImage(), LoadAppIconPixmap(32).toImage());
            EXPECT_EQ(pLabel->pos(), dlg.DialogUnits().Point(11, 17));
        }
    }
    EXPECT_EQ(nIcons, 1);
    EXPECT_FALSE(dlg.windowIcon().isNull());

    EXPECT_EQ(dlg.size(), dlg.DialogUnits().Size(235, 55));
    EXPECT_EQ(pOk->geometry(), dlg.DialogUnits().Rect(178, 19, 50, 14));
    EXPECT_EQ(int(CAboutDlg::IDD), 100);
}

TEST(AboutDlg, OkEscapeAndEnterEndTheModalRun)
{
    struct
    {
        const char* pszName;
        std::function<void(CAboutDlg&)> fnAct;
        int nResult;
    } const cases[] = {
        {"OK clicked",
         [](CAboutDlg& dlg) { QTest::mouseClick(dlg.GetDlgItem(IDOK), Qt::LeftButton); }, IDOK},
        {"Escape", [](CAboutDlg& dlg) { QTest::keyClick(&dlg, Qt::Key_Escape); }, IDCANCEL},
        {"Enter presses the default button",
         [](CAboutDlg& dlg) { QTest::keyClick(&dlg, Qt::Key_Return); }, IDOK},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.pszName);
        CAboutDlg dlg;
        // The zero-delay timer fires only once DoModal's event loop runs, so the action reaches a
        // dialog that is already in its modal run.
        QTimer::singleShot(0, &dlg, [&dlg, &c] { c.fnAct(dlg); });
        EXPECT_EQ(dlg.DoModal(), c.nResult);
        EXPECT_FALSE(dlg.isVisible());
    }
}

TEST(AboutDlg, ModalRunsCanBeAnsweredWithoutALoop)
{
    int nRuns = 0;
    // SetModalRunner hands back the runner it replaces; the EXPECTs inside do not abort the test,
    // so the restore at the end is reached for later tests.
    ModalRunner previous = SetModalRunner(
        [&nRuns](CDialog& dialog)
        {
            ++nRuns;
            EXPECT_EQ(dialog.windowTitle(), QStringLiteral("About Lumivo"));
            // The runner's return value is what DoModal returns.
            return IDCANCEL;
        });
    CAboutDlg dlg;
    EXPECT_EQ(dlg.DoModal(), IDCANCEL);
    EXPECT_EQ(nRuns, 1);
    SetModalRunner(std::move(previous));
}
} // namespace
