/*
 * Tests a digits-only edit box whose typing limit is a count shared by every box: at most three
 * digits get through until a click into a box or a Reset. Each box keeps held digits alongside its
 * shown text. The table of steps drives clicks, typing, keys, Reset and owner text changes on two
 * boxes, then checks both boxes' shown and held text and the shared count. Other tests check that
 * GetValue strips leading zeros, that paste, middle click, drops and composed text let no
 * non-digit in, and that Enter and Escape still reach a dialog.
 */
#include "widgets/NumEdit.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QDialog>
#include <QDropEvent>
#include <QMimeData>
#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>
#include <QWidget>

#include <vector>

namespace
{
// Two boxes on one window, as the control panel has them.
class NumEditFixture : public testing::Test
{
protected:
    // Both boxes sit on one shown window, so they can take focus and key events.
    void SetUp() override
    {
        auto* pLayout = new QVBoxLayout(&m_window);
        m_pA = new CNumEdit(&m_window);
        m_pB = new CNumEdit(&m_window);
        pLayout->addWidget(m_pA);
        pLayout->addWidget(m_pB);
        m_window.show();
        // Start from a known shared count.
        m_pA->Reset();
    }

    // Maps the step's 'A' to the first box; any other letter gives the second.
    CNumEdit* Box(char chBox) const { return chBox == 'A' ? m_pA : m_pB; }
    static void Click(CNumEdit* pBox) { QTest::mouseClick(pBox, Qt::LeftButton); }

    QWidget m_window;
    CNumEdit* m_pA = nullptr;
    CNumEdit* m_pB = nullptr;
};

// One user or owner action: Type and OwnerSetText use pszText, and only Key uses key and mods.
struct Step
{
    enum Kind
    {
        Click,
        Type,
        Key,
        Reset,
        OwnerSetText
    } kind;
    char chBox;
    const char* pszText = "";
    Qt::Key key = Qt::Key_unknown;
    Qt::KeyboardModifiers mods = Qt::NoModifier;
};

struct Case
{
    const char* pszName;
    std::vector<Step> steps;
    const char* pszShownA;
    const char* pszHeldA;
    const char* pszShownB;
    const char* pszHeldB;
    // Expected shared count after the steps, read from the static TypedDigits.
    int nCount;
};

TEST_F(NumEditFixture, TypingClickingAndTheSharedCount)
{
    // Worked example for the Reset case: typing "12" counts two; Reset forgets the held digits and
    // allows three more, so of "3456" only 345 pass, and the shown text becomes 12345.
    const Case cases[] = {
        {"three digits pass, the fourth is dropped",
         {{Step::Click, 'A'}, {Step::Type, 'A', "1234"}},
         "123",
         "123",
         "",
         "",
         3},
        {"letters, space, minus and control characters are dropped",
         {{Step::Click, 'A'},
          {Step::Type, 'A', "a -x+"},
          {Step::Key, 'A', "", Qt::Key_V, Qt::ControlModifier},
          {Step::Key, 'A', "", Qt::Key_C, Qt::ControlModifier},
          {Step::Key, 'A', "", Qt::Key_1, Qt::ControlModifier},
          {Step::Type, 'A', "4"}},
         "4",
         "4",
         "",
         "",
         1},
        {"the count is shared: a box not clicked takes no digit after three",
         {{Step::Click, 'A'}, {Step::Type, 'A', "123"}, {Step::Type, 'B', "4"}},
         "123",
         "123",
         "",
         "",
         3},
        {"a click into the other box lets digits through again",
         {{Step::Click, 'A'},
          {Step::Type, 'A', "123"},
          {Step::Click, 'B'},
          {Step::Type, 'B', "45"}},
         "123",
         "123",
         "45",
         "45",
         2},
        {"a click empties a box that shows text and its held digits",
         {{Step::OwnerSetText, 'A', "77"}, {Step::Type, 'A', "1"}, {Step::Click, 'A'}},
         "",
         "",
         "",
         "",
         0},
        {"Reset keeps the shown text, forgets the held digits, allows three more",
         {{Step::Click, 'A'},
          {Step::Type, 'A', "12"},
          {Step::Reset, 'A'},
          {Step::Key, 'A', "", Qt::Key_End},
          {Step::Type, 'A', "3456"}},
         "12345",
         "345",
         "",
         "",
         3},
        {"Backspace takes the last held digit back and returns one to the count",
         {{Step::Click, 'A'},
          {Step::Type, 'A', "123"},
          {Step::Key, 'A', "", Qt::Key_Backspace},
          {Step::Type, 'A', "45"}},
         "124",
         "124",
         "",
         "",
         3},
        {"Backspace on an empty box changes nothing",
         {{Step::Click, 'A'}, {Step::Key, 'A', "", Qt::Key_Backspace}, {Step::Type, 'A', "9"}},
         "9",
         "9",
         "",
         "",
         1},
        {"Backspace over digits not held (after Reset) leaves the count alone",
         {{Step::Click, 'A'},
          {Step::Type, 'A', "12"},
          {Step::Reset, 'A'},
          {Step::Type, 'B', "7"},
          {Step::Key, 'A', "", Qt::Key_Backspace}},
         "1",
         "",
         "7",
         "7",
         1},
        {"Backspace inside the text keeps held digits equal to the shown text",
         {{Step::Click, 'A'},
          {Step::Type, 'A', "123"},
          {Step::Key, 'A', "", Qt::Key_Left},
          {Step::Key, 'A', "", Qt::Key_Backspace}},
         "13",
         "13",
         "",
         "",
         2},
        {"Delete keeps held digits equal to the shown text",
         {{Step::Click, 'A'},
          {Step::Type, 'A', "123"},
          {Step::Key, 'A', "", Qt::Key_Home},
          {Step::Key, 'A', "", Qt::Key_Delete}},
         "23",
         "23",
         "",
         "",
         2},
        {"paste shortcuts bring nothing in",
         {{Step::Click, 'A'},
          {Step::Key, 'A', "", Qt::Key_V, Qt::ControlModifier},
          {Step::Key, 'A', "", Qt::Key_Insert, Qt::ShiftModifier}},
         "",
         "",
         "",
         "",
         0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.pszName);
        // The clipboard holds "12x", so any working paste would bring in digits and a letter.
        QApplication::clipboard()->setText(QStringLiteral("12x"));
        for (CNumEdit* pBox : {m_pA, m_pB})
        {
            // Each case starts from empty boxes and a reset count, because the count is shared
            // across boxes and would otherwise carry over between cases.
            pBox->setText(QString());
            pBox->Reset();
        }
        for (const Step& step : c.steps)
        {
            CNumEdit* pBox = Box(step.chBox);
            switch (step.kind)
            {
            case Step::Click:
                Click(pBox);
                break;
            case Step::Type:
                // keyClicks sends one key press for each character, so each character goes through
                // the box's filter.
                QTest::keyClicks(pBox, QString::fromLatin1(step.pszText));
                break;
            case Step::Key:
                QTest::keyClick(pBox, step.key, step.mods);
                break;
            case Step::Reset:
                pBox->Reset();
                break;
            case Step::OwnerSetText:
                pBox->setText(QString::fromLatin1(step.pszText));
                break;
            }
        }
        EXPECT_EQ(m_pA->text().toStdString(), c.pszShownA);
        EXPECT_EQ(m_pA->Digits().toStdString(), c.pszHeldA);
        EXPECT_EQ(m_pB->text().toStdString(), c.pszShownB);
        EXPECT_EQ(m_pB->Digits().toStdString(), c.pszHeldB);
        // TypedDigits is static, so one value covers both boxes.
        EXPECT_EQ(CNumEdit::TypedDigits(), c.nCount);
    }
}

TEST_F(NumEditFixture, GetValueStripsLeadingZerosAndNeverReturnsEmpty)
{
    struct
    {
        const char* pszTyped;
        const char* pszValue;
    } const cases[] = {{"007", "7"}, {"000", "0"}, {"", "0"}, {"120", "120"}, {"05", "5"}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.pszTyped);
        Click(m_pA);
        QTest::keyClicks(m_pA, QString::fromLatin1(c.pszTyped));
        // HasDigits is true only when something was typed.
        EXPECT_EQ(m_pA->HasDigits(), c.pszTyped[0] != '\0');
        // "007" gives 7, "000" gives 0, and an empty box gives "0", never an empty string.
        EXPECT_EQ(m_pA->GetValue().toStdString(), c.pszValue);
        // The stripped value is what stays held; the shown text is untouched.
        EXPECT_EQ(m_pA->Digits().toStdString(), c.pszValue);
        EXPECT_EQ(m_pA->text().toStdString(), c.pszTyped);
    }
}

TEST_F(NumEditFixture, MiddleClickAndDroppedTextBringNothingIn)
{
    Click(m_pA);
    // Both the selection and the clipboard hold "9x", so a middle-click paste from either one
    // would show up.
    QApplication::clipboard()->setText(QStringLiteral("9x"), QClipboard::Selection);
    QApplication::clipboard()->setText(QStringLiteral("9x"), QClipboard::Clipboard);
    QTest::mouseClick(m_pA, Qt::MiddleButton);
    EXPECT_EQ(m_pA->text(), QString());

    QMimeData data;
    data.setText(QStringLiteral("5a"));
    QDropEvent drop(QPointF(5, 5), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(m_pA, &drop);
    EXPECT_EQ(m_pA->text(), QString());
    // The box also refuses drops and offers no context menu, closing those routes for pasting.
    EXPECT_FALSE(m_pA->acceptDrops());
    EXPECT_EQ(m_pA->contextMenuPolicy(), Qt::NoContextMenu);
}

TEST_F(NumEditFixture, ComposedTextIsFilteredLikeTypedText)
{
    Click(m_pA);
    // An input method commit is filtered like typing: from "4a5" only the digits remain, both
    // shown and held.
    QInputMethodEvent event;
    event.setCommitString(QStringLiteral("4a5"));
    QCoreApplication::sendEvent(m_pA, &event);
    EXPECT_EQ(m_pA->text(), QStringLiteral("45"));
    EXPECT_EQ(m_pA->Digits(), QStringLiteral("45"));
}
TEST(NumEditInDialog, EnterAndEscapeReachTheDialog)
{
    for (Qt::Key key : {Qt::Key_Return, Qt::Key_Enter, Qt::Key_Escape})
    {
        SCOPED_TRACE(key);
        QDialog dialog;
        auto* pLayout = new QVBoxLayout(&dialog);
        auto* pEdit = new CNumEdit(&dialog);
        auto* pOk = new QPushButton(QStringLiteral("OK"), &dialog);
        // The default button turns Return and Enter into a click on OK, which accepts the dialog;
        // Escape rejects it.
        pOk->setDefault(true);
        QObject::connect(pOk, &QPushButton::clicked, &dialog, &QDialog::accept);
        pLayout->addWidget(pEdit);
        pLayout->addWidget(pOk);
        dialog.show();
        QTest::keyClick(pEdit, key);
        // The box must not keep the key for itself; the dialog closing shows that the key went on
        // to it.
        EXPECT_FALSE(dialog.isVisible());
        EXPECT_EQ(dialog.result(), key == Qt::Key_Escape ? QDialog::Rejected : QDialog::Accepted);
    }
}
} // namespace
