// Dialog units: positions and sizes in dialog templates are given in units of
// the dialog font, a quarter of its average character width across and an
// eighth of its height down. CDialogUnits turns them into pixels.
#pragma once

#include <QFont>
#include <QPoint>
#include <QRect>
#include <QSize>
#include <QString>

// The font a template names ("MS Sans Serif" 8, "System" 10...), at its point
// size on this screen. A face that is not installed falls back to the
// nearest installed sans font (Liberation Sans, then DejaVu Sans, then the
// system's general font).
QFont TemplateFont(const QString& strFace, int nPointSize);

class CDialogUnits
{
public:
    // Base units measured from the font: average width of "A".."Z","a".."z"
    // (rounded as the platform does) and the font height.
    explicit CDialogUnits(const QFont& font);
    // Given base units, for tests and fixed layouts.
    CDialogUnits(int nBaseX, int nBaseY) : m_nBaseX(nBaseX), m_nBaseY(nBaseY) {}

    int BaseX() const { return m_nBaseX; }
    int BaseY() const { return m_nBaseY; }

    int X(int nDluX) const;
    int Y(int nDluY) const;
    QPoint Point(int nDluX, int nDluY) const { return {X(nDluX), Y(nDluY)}; }
    QSize Size(int nDluW, int nDluH) const { return {X(nDluW), Y(nDluH)}; }
    // Edges are converted, not the size, so neighbouring controls meet as designed.
    QRect Rect(int nDluX, int nDluY, int nDluW, int nDluH) const;

private:
    int m_nBaseX;
    int m_nBaseY;
};
