// CNumEdit: the digits-only edit box used for device ids and picture numbers.
#pragma once

#include "widgets/WinUi.h"

#include <QLineEdit>
#include <QString>

// An edit box that takes only decimal digits, at most three typed in a row
// (one count shared by every box), and empties itself when clicked. The
// digits typed since the last click or Reset are held apart from the shown
// text: the owner reads either.
//
// Backspace (our choice): it edits the shown text as usual; when the box
// holds digits it also takes the last held digit back and returns one to the
// shared count, so held digits and shown text stay equal while the caret is
// at the end. When held digits and shown text were equal before, they stay
// equal whatever was removed (a selection, a word). Delete does the same.
// Paste, cut, undo, redo, drops and the context menu are refused, so no
// text reaches the box except through typed digits.
class CNumEdit : public QLineEdit
{
    Q_OBJECT
public:
    explicit CNumEdit(QWidget* parent = nullptr);

    // Strips leading '0' from the held digits (keeping the result held) and
    // returns them; "0" when nothing is left. Never empty.
    QString GetValue();
    // Zeroes the shared count and forgets the held digits; the shown text stays.
    void Reset();

    const QString& Digits() const { return m_strDigits; }
    bool HasDigits() const { return !m_strDigits.isEmpty(); }
    static int TypedDigits() { return s_nTypedDigits; }

    // The message handlers, as the platform delivers them: a character with
    // its repeat count and key flags, a left click with its key flags.
    void OnChar(UINT nChar, UINT nRepCnt, UINT nFlags);
    void OnLButtonDown(UINT nFlags, const QPoint& point);

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void inputMethodEvent(QInputMethodEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    // Runs an edit that removes text and keeps the held digits in step.
    template <typename Edit> void RemoveText(Edit edit);

    QString m_strDigits;
    static inline int s_nTypedDigits = 0;
};
