/*
 * Picks the template font and converts dialog units to pixels. Base units are measured once, in
 * the constructor; X, Y and Rect only scale by them.
 */
#include "widgets/DialogUnits.h"

#include "widgets/FontSize.h"

#include "platform/win32.h"

#include <QFontDatabase>
#include <QFontMetrics>
#include <QStringList>

#include <algorithm>
#include <cstdlib>

QFont TemplateFont(const QString& strFace, int nPointSize)
{
    const QStringList families = QFontDatabase::families();
    QString strFamily = strFace;
    if (!families.contains(strFace))
    {
        strFamily = QFontDatabase::systemFont(QFontDatabase::GeneralFont).family();
        for (const char* fallback : {"Liberation Sans", "DejaVu Sans"})
        {
            if (families.contains(QString::fromLatin1(fallback)))
            {
                strFamily = QString::fromLatin1(fallback);
                break;
            }
        }
    }
    QFont font(strFamily);
    // PointsToPixels returns a negative height; abs turns it positive. For example, 9 points at 96
    // dpi gives -12, then 12 px.
    font.setPixelSize(std::max(1, std::abs(PointsToPixels(nPointSize))));
    return font;
}

CDialogUnits::CDialogUnits(const QFont& font)
{
    const QFontMetrics metrics(font);
    const int nAlphabet = metrics.horizontalAdvance(
        QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"));
    // 52 letters divided by 26 is twice the average width, so adding 1 and halving rounds to
    // nearest: 338 px becomes 13, then 7. The max keeps scaling from collapsing to zero.
    m_nBaseX = std::max(1, (nAlphabet / 26 + 1) / 2);
    m_nBaseY = std::max(1, metrics.height());
}

int CDialogUnits::X(int nDluX) const
{
    // Four units per base unit across, so with base 8, 10 units become 20 px.
    return MulDiv(nDluX, m_nBaseX, 4);
}
int CDialogUnits::Y(int nDluY) const
{
    return MulDiv(nDluY, m_nBaseY, 8);
}

QRect CDialogUnits::Rect(int nDluX, int nDluY, int nDluW, int nDluH) const
{
    const int nLeft = X(nDluX);
    const int nTop = Y(nDluY);
    return QRect(nLeft, nTop, X(nDluX + nDluW) - nLeft, Y(nDluY + nDluH) - nTop);
}
