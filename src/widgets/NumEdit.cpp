#include "widgets/NumEdit.h"

#include <QContextMenuEvent>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QMouseEvent>

#include <algorithm>

namespace
{
constexpr UINT kBackspace = 8;

bool IsDigit(UINT nChar)
{
    return nChar >= '0' && nChar <= '9';
}

// Editing shortcuts that would bring in or restore text other than typed digits.
bool IsRefusedEdit(const QKeyEvent* event)
{
    return event->matches(QKeySequence::Paste) || event->matches(QKeySequence::Cut) ||
           event->matches(QKeySequence::Undo) || event->matches(QKeySequence::Redo) ||
           event->matches(QKeySequence::DeleteEndOfLine) ||
           event->matches(QKeySequence::DeleteCompleteLine);
}
} // namespace

CNumEdit::CNumEdit(QWidget* parent) : QLineEdit(parent)
{
    setAcceptDrops(false);
    setContextMenuPolicy(Qt::NoContextMenu);
}

QString CNumEdit::GetValue()
{
    qsizetype n = 0;
    while (n < m_strDigits.size() && m_strDigits[n] == u'0')
        ++n;
    m_strDigits.remove(0, n);
    if (m_strDigits.isEmpty())
        m_strDigits = QStringLiteral("0");
    return m_strDigits;
}

void CNumEdit::Reset()
{
    s_nTypedDigits = 0;
    m_strDigits.clear();
}

template <typename Edit> void CNumEdit::RemoveText(Edit edit)
{
    const QString strBefore = text();
    const bool bInStep = strBefore == m_strDigits;
    edit();
    const QString strAfter = text();
    if (strAfter == strBefore || m_strDigits.isEmpty())
        return;
    const qsizetype nHeldBefore = m_strDigits.size();
    if (bInStep)
        m_strDigits = strAfter;
    else
        m_strDigits.chop(1);
    const int nGivenBack = static_cast<int>(nHeldBefore - m_strDigits.size());
    s_nTypedDigits = std::max(0, s_nTypedDigits - nGivenBack);
}

void CNumEdit::OnChar(UINT nChar, UINT /*nRepCnt*/, UINT /*nFlags*/)
{
    if (nChar == kBackspace)
    {
        RemoveText([this] { backspace(); });
        return;
    }
    if (!IsDigit(nChar))
        return;
    if (s_nTypedDigits >= 3)
        return;
    ++s_nTypedDigits;
    const QChar ch(static_cast<char16_t>(nChar));
    m_strDigits.append(ch);
    insert(QString(ch));
}

void CNumEdit::OnLButtonDown(UINT /*nFlags*/, const QPoint& /*point*/)
{
    m_strDigits = text();
    s_nTypedDigits = 0;
    if (!m_strDigits.isEmpty())
    {
        setText(QString());
        m_strDigits.clear();
    }
}

void CNumEdit::keyPressEvent(QKeyEvent* event)
{
    switch (event->key())
    {
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Escape:
    case Qt::Key_Tab:
    case Qt::Key_Backtab:
        // Dialog keys: the edit leaves them to the dialog (default button, close).
        QLineEdit::keyPressEvent(event);
        return;
    default:
        break;
    }
    if (IsRefusedEdit(event))
    {
        event->accept();
        return;
    }
    if (event->key() == Qt::Key_Backspace)
    {
        // Through the edit's own handling, so Ctrl+Backspace still removes a word.
        RemoveText([this, event] { QLineEdit::keyPressEvent(event); });
        event->accept();
        return;
    }
    if (event->key() == Qt::Key_Delete)
    {
        RemoveText([this, event] { QLineEdit::keyPressEvent(event); });
        event->accept();
        return;
    }
    const QString strText = event->text();
    const bool bPrintable = !strText.isEmpty() && strText.front().isPrint();
    const Qt::KeyboardModifiers shortcutMods =
        Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier;
    if (bPrintable && (event->modifiers() & shortcutMods))
    {
        // A shortcut, not a typed character: the platform delivers no character for it.
        event->accept();
        return;
    }
    if (!strText.isEmpty() && (bPrintable || strText.front().unicode() < 0x20))
    {
        // Typed characters (or control characters, which OnChar drops).
        for (QChar ch : strText)
            OnChar(ch.unicode(), 1, 0);
        event->accept();
        return;
    }
    // Navigation, selection, Enter, Escape, Tab: the edit's own handling (which
    // leaves Enter and Escape to the dialog).
    QLineEdit::keyPressEvent(event);
}

void CNumEdit::mousePressEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton)
        OnLButtonDown(0, event->position().toPoint());
    if (event->button() == Qt::MiddleButton)
    {
        event->accept(); // no selection paste
        return;
    }
    QLineEdit::mousePressEvent(event);
}

void CNumEdit::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() == Qt::MiddleButton)
    {
        event->accept(); // X11 pastes the selection on middle release
        return;
    }
    QLineEdit::mouseReleaseEvent(event);
}

void CNumEdit::inputMethodEvent(QInputMethodEvent* event)
{
    // Composed text goes through the same filter as typed characters.
    const QString strCommit = event->commitString();
    for (QChar ch : strCommit)
        OnChar(ch.unicode(), 1, 0);
    event->accept();
}

void CNumEdit::contextMenuEvent(QContextMenuEvent* event)
{
    event->accept();
}
void CNumEdit::dragEnterEvent(QDragEnterEvent* event)
{
    event->ignore();
}
void CNumEdit::dropEvent(QDropEvent* event)
{
    event->ignore();
}
