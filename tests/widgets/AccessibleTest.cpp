// Names for assistive technology: the name a label's or caption's text gives,
// controls named after the text beside them, and the owner-drawn label read
// and announced by the text it draws.
#include "widgets/Accessible.h"
#include "widgets/CxStatic.h"

#include "AccessibleWalk.h"

#include <gtest/gtest.h>

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>

namespace
{
TEST(AccessibleTextOf, TheShownTextWithoutMnemonicsAndColon)
{
    // The colon and the spaces after it are dropped, a single & disappears while && becomes &, a
    // colon inside the text stays, a lone trailing & stays, and empty stays empty.
    const struct
    {
        const char* pszShown;
        const char* pszName;
    } cases[] = {
        {"Device ID:", "Device ID"},
        {"Image ID: ", "Image ID"},
        {"DISPLAY", "DISPLAY"},
        {"&Port:", "Port"},
        {"Fish && Chips", "Fish & Chips"},
        {"Ratio 1:2", "Ratio 1:2"},
        {"Trailing &", "Trailing &"},
        {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(AccessibleTextOf(QString::fromUtf8(c.pszShown)).toStdString(), c.pszName)
            << c.pszShown;
}

// A window with rows of controls, in pixels.
class BesideFixture : public testing::Test
{
protected:
    // Parenting to m_window gives it ownership, so the widgets die with the fixture; the geometry
    // is in pixels relative to the window.
    template <typename T> T* Add(T* pWidget, int x, int y, int cx, int cy)
    {
        pWidget->setParent(&m_window);
        pWidget->setGeometry(x, y, cx, cy);
        return pWidget;
    }
    // Labels are 60 by 12 and edits 80 by 20, so a label at y 4 has its middle at 10, level with
    // the middle of an edit at y 0.
    QLabel* Label(const QString& strText, int x, int y)
    {
        return Add(new QLabel(strText), x, y, 60, 12);
    }
    QLineEdit* Edit(int x, int y) { return Add(new QLineEdit, x, y, 80, 20); }

    QWidget m_window;
};

TEST_F(BesideFixture, AControlTakesTheNearestTextToItsLeftInItsRow)
{
    CAccessibilityEvents on;
    // Far and Near both stand left of the edit in its row; Near, ending at 130 against Far's 60,
    // is the nearer and the only one tied to it.
    QLabel* pFar = Label(QStringLiteral("Far:"), 0, 4);
    QLabel* pNear = Label(QStringLiteral("Device ID:"), 70, 4);
    QLineEdit* pEdit = Edit(140, 0);
    // The Below label spans y 40 to 52, so its middle at 46 lies outside the edit's 0 to 20.
    QLabel* pBelow = Label(QStringLiteral("Below:"), 70, 40); // its middle is under the edit
    // This label's middle at 66 falls inside the next edit's 56 to 76, but starting at 300 it
    // stands right of the edit's 200 to 280 and names nothing.
    QLabel* pRight = Label(QStringLiteral("Right:"), 300, 60);
    QLineEdit* pLeftOfLabel = Edit(200, 56); // the only text in its row stands right of it
    auto* pRadio = Add(new QRadioButton(QStringLiteral("BRIGHT")), 0, 90, 60, 14);
    // The radio button's middle (97) matches the combo's, so its caption, the text beside the
    // combo, names it.
    auto* pCombo = Add(new QComboBox, 70, 86, 60, 22);
    pCombo->setEditable(true);

    NameControlsAfterLabels(&m_window);

    EXPECT_EQ(AccessibleName(pEdit), QStringLiteral("Device ID"));
    EXPECT_EQ(pNear->buddy(), pEdit) << "the label is tied to its control";
    EXPECT_EQ(pFar->buddy(), nullptr);
    EXPECT_EQ(pBelow->buddy(), nullptr);
    EXPECT_EQ(pRight->buddy(), nullptr);
    EXPECT_EQ(AccessibleName(pLeftOfLabel), QString());
    EXPECT_EQ(AccessibleName(pCombo), QStringLiteral("BRIGHT"));
    EXPECT_EQ(AccessibleName(pCombo->lineEdit()), QStringLiteral("BRIGHT"))
        << "the combo's edit field speaks for the combo";
    EXPECT_EQ(AccessibleName(pRadio), QStringLiteral("BRIGHT")) << "captions stay names";
}

TEST_F(BesideFixture, WhatIsNamedAlreadyHiddenOrCaptionedIsLeftAlone)
{
    CAccessibilityEvents on;
    Label(QStringLiteral("Folder:"), 0, 4);
    QLineEdit* pNamed = Edit(70, 0);
    SetAccessibleNameOf(pNamed, QStringLiteral("Pictures folder"));
    Label(QStringLiteral("Unused:"), 0, 34);
    QLineEdit* pHidden = Edit(70, 30);
    pHidden->hide();
    Label(QStringLiteral("Go:"), 0, 64);
    auto* pButton = Add(new QPushButton(QStringLiteral("Browser")), 70, 60, 60, 20);

    NameControlsAfterLabels(&m_window);

    EXPECT_EQ(AccessibleName(pNamed), QStringLiteral("Pictures folder"));
    // Read from the widget's own property, not the interface, to show that no name was set on the
    // hidden edit.
    EXPECT_EQ(pHidden->accessibleName(), QString());
    // The button keeps its caption as its name instead of taking the Go: label beside it.
    EXPECT_EQ(AccessibleName(pButton), QStringLiteral("Browser"));
}

TEST_F(BesideFixture, ALabelWithAMnemonicNamesItsControlButAddsNoShortcut)
{
    CAccessibilityEvents on;
    QLabel* pLabel = Label(QStringLiteral("&Port:"), 0, 4);
    QLineEdit* pEdit = Edit(70, 0);

    NameControlsAfterLabels(&m_window);

    EXPECT_EQ(AccessibleName(pEdit), QStringLiteral("Port"));
    EXPECT_EQ(pLabel->buddy(), nullptr) << "a buddy would make Alt+P a shortcut";
}

// ---------------------------------------------------------------------------
// The owner-drawn label.

TEST(CxStaticAccessible, ReadsAsStaticTextNamedByWhatItDraws)
{
    CAccessibilityEvents on;
    QWidget window;
    CxStatic label;
    label.Create(QStringLiteral("Ver: 1.11"), SS_CENTER, QRect(0, 0, 80, 20), &window, 1050);
    QAccessibleInterface* pInterface = QAccessible::queryAccessibleInterface(&label);
    ASSERT_NE(pInterface, nullptr);
    EXPECT_EQ(pInterface->role(), QAccessible::StaticText);
    EXPECT_EQ(pInterface->text(QAccessible::Name), QStringLiteral("Ver: 1.11"));

    // Each way the drawn text changes: the name follows.
    label.SetText(QStringLiteral("Firmware Ver: 2.0"));
    EXPECT_EQ(AccessibleName(&label), QStringLiteral("Firmware Ver: 2.0"));
    // SetTextFormat formats printf-style, %% giving one percent sign, and AppendTextFormat adds to
    // what is there: "50%" then "50% of all".
    label.SetTextFormat("%d%%", 50);
    EXPECT_EQ(AccessibleName(&label), QStringLiteral("50%"));
    label.AppendTextFormat(" of %s", "all");
    EXPECT_EQ(AccessibleName(&label), QStringLiteral("50% of all"));
    label.SetWindowText(QString());
    EXPECT_EQ(AccessibleName(&label), QString());

    // A name its owner gives stays the name.
    label.setAccessibleName(QStringLiteral("Firmware"));
    label.SetText(QStringLiteral("Firmware Ver: 3.0"));
    EXPECT_EQ(AccessibleName(&label), QStringLiteral("Firmware"));
}

TEST(CxStaticAccessible, AChangedTextIsAnnouncedOnceAndTheSameTextNot)
{
    CAccessibilityEvents on;
    QWidget window;
    CxStatic label;
    label.Create(QString(), SS_CENTER, QRect(0, 0, 80, 20), &window, 1049);
    ASSERT_TRUE(QAccessible::isActive());
    // Clearing after Create keeps events sent while the label was being made out of the counts.
    CAccessibilityEvents::Clear();

    label.SetText(QStringLiteral("** COM Failed **"));
    EXPECT_EQ(CAccessibilityEvents::Count(&label, QAccessible::NameChanged), 1);
    // The same text again sends no NameChanged, so the count stays at 1; appending "!" changes the
    // text and sends the second.
    label.SetText(QStringLiteral("** COM Failed **"));
    EXPECT_EQ(CAccessibilityEvents::Count(&label, QAccessible::NameChanged), 1);
    label.AppendTextFormat("!");
    EXPECT_EQ(CAccessibilityEvents::Count(&label, QAccessible::NameChanged), 2);
}
} // namespace
