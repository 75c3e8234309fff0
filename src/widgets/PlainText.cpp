/*
 * Escapes tooltip text so that Qt shows it as plain text.
 */
#include "widgets/PlainText.h"

#include <QTextDocument>

QString PlainToolTip(const QString& strText)
{
    if (strText.isEmpty())
        return strText;
    return Qt::convertFromPlainText(strText, Qt::WhiteSpaceNormal);
}
