/*
 * Sends every message box through a replaceable handler, or builds a QMessageBox from nType when
 * none is set.
 */
#include "widgets/MessageBox.h"

#include <QApplication>
#include <QMessageBox>

namespace
{
MessageBoxHandler& Handler()
{
    static MessageBoxHandler handler;
    return handler;
}

int ShowRealMessageBox(QWidget* pParent, const QString& strText, UINT nType)
{
    QMessageBox box(pParent);
    box.setWindowTitle(QApplication::applicationDisplayName());
    // The texts name files, ports and holders: shown as they stand, never as HTML.
    box.setTextFormat(Qt::PlainText);
    box.setText(strText);
    // The icon nibble: only exclamation and information get an icon; any other value gets none.
    switch (nType & 0xF0)
    {
    case MB_ICONEXCLAMATION:
        box.setIcon(QMessageBox::Warning);
        break;
    case MB_ICONINFORMATION:
        box.setIcon(QMessageBox::Information);
        break;
    default:
        break;
    }
    // Any button type other than OK/Cancel shows OK alone.
    if ((nType & 0x0F) == MB_OKCANCEL)
        box.setStandardButtons(QMessageBox::Ok | QMessageBox::Cancel);
    else
        box.setStandardButtons(QMessageBox::Ok);
    box.setDefaultButton(QMessageBox::Ok);
    // Escape picks Cancel when it exists and OK otherwise, so pressing it never yields anything
    // else.
    box.setEscapeButton((nType & 0x0F) == MB_OKCANCEL ? QMessageBox::Cancel : QMessageBox::Ok);
    // Every result other than Cancel maps to IDOK.
    return box.exec() == QMessageBox::Cancel ? IDCANCEL : IDOK;
}
} // namespace

int AfxMessageBox(const QString& strText, UINT nType, QWidget* pParent)
{
    if (Handler())
        return Handler()(pParent, strText, nType);
    return ShowRealMessageBox(pParent, strText, nType);
}

MessageBoxHandler SetMessageBoxHandler(MessageBoxHandler handler)
{
    // The old handler is returned so that a test can restore it.
    MessageBoxHandler previous = std::move(Handler());
    Handler() = std::move(handler);
    return previous;
}
