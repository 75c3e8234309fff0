#include "widgets/CxStatic.h"

#include "widgets/FontSize.h"
#include "widgets/Resources.h"
#include "widgets/memdc.h"

#include "platform/trace.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QApplication>
#include <QContextMenuEvent>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFontMetrics>
#include <QImage>
#include <QLinearGradient>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QPalette>
#include <QRubberBand>
#include <QUrl>

#include <algorithm>
#include <cstdio>

namespace
{
// What assistive technology reads of the label: the text it draws, as a
// static text (a plain frame would read as an empty, nameless one).
class CxStaticAccessible : public QAccessibleWidget
{
public:
    explicit CxStaticAccessible(CxStatic* pLabel)
        : QAccessibleWidget(pLabel, QAccessible::StaticText)
    {
    }
    QString text(QAccessible::Text t) const override
    {
        if (t == QAccessible::Name && widget()->accessibleName().isEmpty())
            return static_cast<const CxStatic*>(widget())->GetText();
        return QAccessibleWidget::text(t);
    }
};

QAccessibleInterface* CxStaticAccessibleFactory(const QString& strClassName, QObject* pObject)
{
    if (strClassName == QLatin1String(CxStatic::staticMetaObject.className()))
        return new CxStaticAccessible(static_cast<CxStatic*>(pObject));
    return nullptr;
}
} // namespace

CxStatic::CxStatic(QWidget* pParent) : QFrame(pParent)
{
    // Installed once, for every label of the program.
    static const bool s_bFactory = (QAccessible::installFactory(CxStaticAccessibleFactory), true);
    Q_UNUSED(s_bFactory);
    const QPalette palette = QApplication::palette();
    m_crText = FromQColor(palette.color(QPalette::Active, QPalette::WindowText));
    m_crBkColor = FromQColor(palette.color(QPalette::Active, QPalette::Button));
    m_crGradientTo = m_crBkColor;
    m_crGradientFrom = m_crBkColor;
    m_brush = QBrush(ToQColor(m_crBkColor));
    // The label never has its background erased: all painting is in DrawItem.
    setAutoFillBackground(false);
    // Usable before it is taken over; PreSubclassWindow sets the font again.
    m_lf = LogFontFromFont(font());
    m_font = FontFromLogFont(m_lf);
    // The gradient comes from QLinearGradient, which every Qt platform has, so
    // there is no missing-gradient case to fall back from.
}

CxStatic::~CxStatic() = default;

void CxStatic::Create(const QString& strText, DWORD dwStyle, const QRect& rect, QWidget* pParent,
                      int nID, DWORD dwExStyle)
{
    if (pParent)
        setParent(pParent);
    if (nID != -1)
        setObjectName(QString::number(nID));
    m_dwStyle = dwStyle;
    m_dwExStyle = dwExStyle;
    ApplyEdges();
    setGeometry(rect);
    m_strWindowText = strText;
    PreSubclassWindow();
    // Template controls are visible; it shows when its dialog does.
    if (parentWidget())
        show();
}

void CxStatic::ApplyEdges()
{
    if (m_dwExStyle & WS_EX_CLIENTEDGE)
    {
        setFrameStyle(QFrame::Panel | QFrame::Sunken);
        setLineWidth(2);
    }
    else if (m_dwExStyle & WS_EX_STATICEDGE)
    {
        setFrameStyle(QFrame::Panel | QFrame::Sunken);
        setLineWidth(1);
    }
    else if (m_dwStyle & WS_BORDER)
    {
        setFrameStyle(QFrame::Box | QFrame::Plain);
        setLineWidth(1);
    }
    else
    {
        setFrameStyle(QFrame::NoFrame);
    }
}

void CxStatic::PreSubclassWindow()
{
    m_dwOrigStyle = m_dwStyle;
    m_dwStyle = (m_dwStyle & ~SS_TYPEMASK) | SS_OWNERDRAW;
    // The control's font: the one it was given or inherits from its dialog.
    m_lf = LogFontFromFont(font());
    m_font = FontFromLogFont(m_lf);
    SetDrawnText(m_strWindowText);
    setAcceptDrops(true);
    if (m_dwStyle & SS_NOTIFY)
        setMouseTracking(true);
    Repaint();
}

void CxStatic::SetTextColor(COLORREF crText)
{
    m_crText = crText;
    Repaint();
}

void CxStatic::SetBkColor(COLORREF crBkColor, COLORREF crBkColorTo, int nGradient)
{
    m_crGradientFrom = m_crBkColor = crBkColor;
    m_crGradientTo = crBkColorTo;
    m_nGradient = nGradient;
    m_brush = QBrush(ToQColor(m_crBkColor));
    Repaint();
}

void CxStatic::SetFont(const QString& strFace, int nHeight, int nWeight, BOOL bRedraw)
{
    LOGFONT lf;
    lf.lfFaceName = strFace.left(LF_FACESIZE - 1);
    lf.lfHeight = nHeight;
    lf.lfWeight = nWeight;
    SetFont(&lf, bRedraw);
}

void CxStatic::SetFont(const LOGFONT* pLogFont, BOOL bRedraw)
{
    LUMIVO_ASSERT(pLogFont != nullptr);
    if (!pLogFont)
        return;
    const LOGFONT lf = *pLogFont;
    m_font = FontFromLogFont(lf);
    m_lf = lf;
    if (bRedraw)
        Repaint();
}

void CxStatic::SetFont(const QFont* pFont, BOOL bRedraw)
{
    LUMIVO_ASSERT(pFont != nullptr);
    if (!pFont)
        return;
    const LOGFONT lf = LogFontFromFont(*pFont);
    SetFont(&lf, bRedraw);
}

void CxStatic::SetText(const QString& strText)
{
    SetDrawnText(strText);
    RepaintAfterSetText();
}

void CxStatic::SetDrawnText(const QString& strText)
{
    if (strText == m_strText)
        return;
    m_strText = strText;
    // A screen reader hears the new text (a name set by the owner stays the name).
    if (accessibleName().isEmpty())
    {
        QAccessibleEvent event(this, QAccessible::NameChanged);
        QAccessible::updateAccessibility(&event);
    }
}

void CxStatic::RepaintAfterSetText()
{
    QWidget* pParent = parentWidget();
    if (m_bTransparent && pParent)
    {
        // What lies behind must be painted again first: have the parent paint
        // the area under the label, one pixel larger all round, at once.
        const QRect rcClient = contentsRect();
        const QRect rcInParent(mapTo(pParent, rcClient.topLeft()), rcClient.size());
        pParent->repaint(rcInParent.adjusted(-1, -1, 1, 1));
        return;
    }
    Repaint();
}

void CxStatic::SetTransparent(BOOL bTransparent)
{
    m_bTransparent = bTransparent;
    // The style follows the flag: an opaque label does not ask to be painted
    // after what lies behind it.
    if (bTransparent)
        m_dwExStyle |= WS_EX_TRANSPARENT;
    else
        m_dwExStyle &= ~WS_EX_TRANSPARENT;
    Repaint();
}

void CxStatic::SetAutoFitFont(BOOL bAutoFit)
{
    m_bAutoFitFont = bAutoFit;
}

void CxStatic::SetShadow(BOOL bShadow, int nShadowDir)
{
    m_bShadow = bShadow;
    m_nShadowDir = nShadowDir;
    Repaint();
}

BOOL CxStatic::SetBitmap(HBITMAP hBitmap, BOOL bKeepSize, COLORREF /*crMask*/)
{
    m_bBitmap = TRUE;
    m_hBitmap = std::move(hBitmap);
    if (!bKeepSize)
    {
        // Grown by its own width and height on every side: three times as
        // wide and high, at the same place.
        resize(width() * 3, height() * 3);
    }
    Repaint();
    m_bmInfo = BITMAP{m_hBitmap.width(), m_hBitmap.height()};
    return m_hBitmap.isNull() ? FALSE : TRUE;
}

BOOL CxStatic::SetBitmap(UINT nIDResource, BOOL bKeepSize, COLORREF crMask)
{
    m_bTransparent = FALSE;
    QImage image;
    if (!image.load(BitmapResourcePath(nIDResource), "BMP"))
        return FALSE;
    return SetBitmap(QPixmap::fromImage(image), bKeepSize, crMask);
}

BOOL CxStatic::SetBitmap(const QString& strPath, BOOL bKeepSize, COLORREF crMask)
{
    // Read as BMP whatever the name says, as the platform's loader does.
    QImage image;
    if (!image.load(strPath, "BMP"))
        return FALSE;
    return SetBitmap(QPixmap::fromImage(image), bKeepSize, crMask);
}

QString CxStatic::Format(const char* pszFormat, va_list args) const
{
    char szBuffer[kFormatBufferSize];
    const int n = std::vsnprintf(szBuffer, sizeof szBuffer, pszFormat, args);
    if (n < 0)
        return QString();
    qsizetype nLength = std::min<qsizetype>(n, kFormatBufferSize - 1);
    // A cut must not leave half a UTF-8 character behind: drop continuation
    // bytes and the lead byte they belong to.
    if (n >= kFormatBufferSize)
    {
        qsizetype nCut = nLength;
        while (nCut > 0 && (static_cast<unsigned char>(szBuffer[nCut - 1]) & 0xC0) == 0x80)
            --nCut;
        if (nCut > 0 && (static_cast<unsigned char>(szBuffer[nCut - 1]) & 0x80))
        {
            const unsigned char lead = static_cast<unsigned char>(szBuffer[nCut - 1]);
            const qsizetype nNeeded = (lead & 0xE0) == 0xC0   ? 2
                                      : (lead & 0xF0) == 0xE0 ? 3
                                      : (lead & 0xF8) == 0xF0 ? 4
                                                              : 1;
            if (nLength - (nCut - 1) < nNeeded)
                nLength = nCut - 1;
        }
    }
    return QString::fromUtf8(szBuffer, nLength);
}

void CxStatic::SetTextFormat(const char* pszFormat, ...)
{
    va_list args;
    va_start(args, pszFormat);
    SetDrawnText(Format(pszFormat, args));
    va_end(args);
    Repaint();
}

void CxStatic::AppendTextFormat(const char* pszFormat, ...)
{
    va_list args;
    va_start(args, pszFormat);
    SetDrawnText(m_strText + Format(pszFormat, args));
    va_end(args);
    Repaint();
}

void CxStatic::SetMoveMode(int nMoveMode)
{
    m_dwStyle |= SS_NOTIFY;
    setMouseTracking(true);
    m_nMoveMode = nMoveMode;
}

int CxStatic::PixelsToPoints(int nPixels) const
{
    return ::PixelsToPoints(nPixels);
}
int CxStatic::PointsToPixels(int nPoints) const
{
    return ::PointsToPixels(nPoints);
}

void CxStatic::SetWindowText(const QString& strText)
{
    m_strWindowText = strText;
    // The drawn text follows the window text.
    SetDrawnText(strText);
    Repaint();
}

// ---------------------------------------------------------------------------
// Layout

std::vector<QString> CxStatic::BreakLines(const QString& strText, int nWidth,
                                          const MeasureFn& pfnMeasure)
{
    std::vector<QString> lines;
    QString T = strText;
    QChar chRemembered; // null: no break character remembered
    for (qsizetype i = 1; i <= T.size(); ++i)
    {
        QString S = T.left(i);
        const QChar c = T[i - 1];
        bool bLineEnded = false;
        if (c == u'\r' || c == u'\n')
        {
            if (chRemembered.isNull())
            {
                chRemembered = c;
            }
            else if (chRemembered != c)
            {
                // A CR LF or LF CR pair ends the line before it.
                lines.push_back(T.left(std::max<qsizetype>(0, i - 2)));
                T.remove(0, i);
                chRemembered = QChar();
                i = 0;
                bLineEnded = true;
            }
        }
        else
        {
            // A break character followed by text is a lone one and stays in
            // the line; only two adjacent different ones form a pair.
            chRemembered = QChar();
        }
        // Break characters are not drawn, so they never push a piece over the
        // width: a piece ended by a pair is all of it before the pair, which
        // fitted up to its last character when that was measured.
        const bool bBreakChar = c == u'\r' || c == u'\n';
        if (bLineEnded || bBreakChar || nWidth >= pfnMeasure(S))
            continue;
        S = T.left(i - 1);
        if (S.isEmpty())
        {
            // One character wider than the label: it takes a line of its own.
            S = T.left(1);
        }
        const qsizetype nSpace = S.lastIndexOf(u' ');
        if (nSpace < 0 || S.endsWith(u' '))
        {
            lines.push_back(S);
            T.remove(0, S.size());
        }
        else
        {
            lines.push_back(S.left(nSpace));
            T.remove(0, nSpace + 1);
        }
        i = 0;
    }
    if (!T.isEmpty())
        lines.push_back(T);
    return lines;
}

int CxStatic::FirstLineTop(int nTop, int nHeight, int nLineHeight, int nLines, DWORD dwOrigStyle)
{
    const int nSpare = nHeight - nLineHeight * nLines;
    if (dwOrigStyle & SS_CENTERIMAGE)
        return nTop + nSpare / 2;
    return nTop;
}

UINT CxStatic::DrawTextFlags(DWORD dwOrigStyle, const QString& strText)
{
    UINT nFlags = 0;
    if (dwOrigStyle & SS_RIGHT)
        nFlags |= DT_RIGHT;
    if (dwOrigStyle & SS_CENTER)
        nFlags |= DT_CENTER;
    if (dwOrigStyle & SS_NOPREFIX)
        nFlags |= DT_NOPREFIX;
    if (dwOrigStyle & SS_ELLIPSISMASK)
    {
        nFlags |= DT_WORD_ELLIPSIS;
        if (dwOrigStyle & SS_ENDELLIPSIS)
            nFlags |= DT_END_ELLIPSIS;
        if (dwOrigStyle & SS_PATHELLIPSIS)
            nFlags |= DT_PATH_ELLIPSIS;
    }
    if (strText.contains(u'\t'))
        nFlags |= DT_EXPANDTABS;
    return nFlags;
}

// ---------------------------------------------------------------------------
// Painting

void CxStatic::paintEvent(QPaintEvent* /*event*/)
{
    QPainter dc(this);
    drawFrame(&dc);
    DrawItem(dc, contentsRect());
}

void CxStatic::DrawItem(QPainter& dc, const QRect& rcItem)
{
    dc.setBackground(ToQColor(m_crBkColor));
    CMemDC memDC(&dc, rcItem, m_bTransparent != FALSE);
    QPainter* pDC = memDC.Painter();
    LUMIVO_ASSERT(pDC != nullptr);
    if (!pDC)
        return;

    if (m_bBitmap)
        DrawBitmap(*pDC, rcItem);
    else if (!m_bTransparent)
    {
        if (m_nGradient == 0)
            pDC->fillRect(rcItem, m_brush);
        else
            DrawGradient(*pDC, rcItem, m_nGradient);
    }
    // A transparent label without a bitmap starts from what lies behind it.

    pDC->save();
    pDC->setFont(m_font);
    pDC->setPen(ToQColor(m_crText));
    DrawText(*pDC, rcItem, m_strText);
    pDC->restore();
}

void CxStatic::DrawGradient(QPainter& dc, const QRect& rc, int nGradient) const
{
    // From the centre of the first pixel to the centre of the last, so the
    // edge pixels carry the end colours.
    const QPointF ptFrom(rc.left() + 0.5, rc.top() + 0.5);
    const QPointF ptTo = nGradient == 1 ? QPointF(rc.right() + 0.5, rc.top() + 0.5)
                                        : QPointF(rc.left() + 0.5, rc.bottom() + 0.5);
    QLinearGradient gradient(ptFrom, ptTo);
    gradient.setColorAt(0.0, ToQColor(m_crGradientFrom));
    gradient.setColorAt(1.0, ToQColor(m_crGradientTo));
    dc.fillRect(rc, gradient);
}

void CxStatic::DrawBitmap(QPainter& dc, const QRect& rc)
{
    if (m_hBitmap.isNull())
        return;
    m_bTransparent = FALSE;
    // The source is one pixel narrower and lower than the picture; a picture
    // of one row or column is taken whole (the reduced source would be empty).
    QRect rcSource(0, 0, m_bmInfo.bmWidth - 1, m_bmInfo.bmHeight - 1);
    if (rcSource.isEmpty())
        rcSource = QRect(QPoint(0, 0), m_hBitmap.size());
    dc.drawPixmap(rc, m_hBitmap, rcSource);
}

void CxStatic::DrawText(QPainter& dc, const QRect& rc, const QString& strText)
{
    const UINT nFlags = DrawTextFlags(m_dwOrigStyle, strText);
    const QFontMetrics metrics = dc.fontMetrics();

    std::vector<QString> lines;
    if (!m_bWordWrap)
    {
        if (!strText.isEmpty())
            lines.push_back(strText);
    }
    else
    {
        lines = BreakLines(strText, rc.width(),
                           [&metrics](const QString& s) { return metrics.horizontalAdvance(s); });
    }

    const int nLineHeight = metrics.height();
    const int nLines = static_cast<int>(lines.size());
    const int nSpare = rc.height() - nLineHeight * nLines;
    const int nTop = FirstLineTop(rc.top(), rc.height(), nLineHeight, nLines, m_dwOrigStyle);

    // Shrinking stops at a height of 1: below that the font would be the
    // default size again and the label would repaint for ever.
    if (m_bAutoFitFont && nSpare < 0 && m_nFontSize > 1)
    {
        --m_nFontSize;
        SetFont(m_lf.lfFaceName, m_nFontSize, m_lf.lfWeight, TRUE);
    }

    int nQtFlags = Qt::AlignTop;
    if (nFlags & DT_CENTER)
        nQtFlags |= Qt::AlignHCenter;
    else if (nFlags & DT_RIGHT)
        nQtFlags |= Qt::AlignRight;
    else
        nQtFlags |= Qt::AlignLeft;
    if (!(nFlags & DT_NOPREFIX))
        nQtFlags |= Qt::TextShowMnemonic;
    if (nFlags & DT_EXPANDTABS)
        nQtFlags |= Qt::TextExpandTabs;

    auto drawLine = [&](const QRect& rcLine, const QString& strLine)
    {
        QString strShown = strLine;
        if (nFlags & (DT_WORD_ELLIPSIS | DT_END_ELLIPSIS | DT_PATH_ELLIPSIS))
        {
            const Qt::TextElideMode mode =
                (nFlags & DT_PATH_ELLIPSIS) ? Qt::ElideMiddle : Qt::ElideRight;
            strShown = metrics.elidedText(strLine, mode, rcLine.width());
        }
        dc.drawText(rcLine, nQtFlags, strShown);
    };

    QRect rcLine = rc;
    for (int k = 0; k < nLines; ++k)
    {
        rcLine.setTop(nTop + k * nLineHeight);
        drawLine(rcLine, lines[static_cast<size_t>(k)]);
        if (m_bShadow)
        {
            // The move stays for the following lines; only the top is set anew.
            const int nStep = m_nShadowDir == 0 ? -1 : 1;
            rcLine.translate(nStep, nStep);
            drawLine(rcLine, lines[static_cast<size_t>(k)]);
        }
    }
}

// ---------------------------------------------------------------------------
// Messages

void CxStatic::changeEvent(QEvent* event)
{
    QFrame::changeEvent(event);
    // A font given to this control itself (not one inherited from the dialog)
    // becomes the drawing font, as a font message would.
    if (event->type() == QEvent::FontChange && testAttribute(Qt::WA_SetFont))
    {
        const QFont font = this->font();
        SetFont(&font, TRUE);
        Repaint();
    }
}

void CxStatic::resizeEvent(QResizeEvent* event)
{
    QFrame::resizeEvent(event);
    Repaint();
}

void CxStatic::mouseMoveEvent(QMouseEvent* event)
{
    // A static control without SS_NOTIFY lets the mouse through to its parent.
    if (!(m_dwStyle & SS_NOTIFY))
    {
        event->ignore();
        return;
    }
    const QPoint pt = event->position().toPoint();
    // Positions are traced in client coordinates: inside the edge.
    const QPoint ptClient = pt - contentsRect().topLeft();
    if (IsTraceOn())
        Trace("OnMouseMove : %d %d\r\n", ptClient.x(), ptClient.y());
    if (m_pTracker && parentWidget())
    {
        const QPoint ptParent = mapTo(parentWidget(), pt);
        if (m_bRubberBand)
        {
            m_pTracker->setGeometry(QRect(m_ptAnchor, QSize(ptParent.x() - m_ptAnchor.x(),
                                                            ptParent.y() - m_ptAnchor.y()))
                                        .normalized());
        }
        else
        {
            // The label stays where it is until the button comes up, so its own
            // coordinates hold still during the drag.
            m_pTracker->setGeometry(m_rcStart.translated(ptClient - m_ptDown));
        }
    }
    QFrame::mouseMoveEvent(event);
}

void CxStatic::mousePressEvent(QMouseEvent* event)
{
    if (!(m_dwStyle & SS_NOTIFY))
    {
        event->ignore();
        return;
    }
    QWidget* pParent = parentWidget();
    if (event->button() == Qt::RightButton && m_nMoveMode == 1 && pParent)
    {
        m_ptDown = event->position().toPoint() - contentsRect().topLeft();
        m_rcStart = geometry();
        m_bRubberBand = (event->modifiers() & Qt::ControlModifier) != 0;
        m_ptAnchor = m_rcStart.topLeft();
        m_pTracker = std::make_unique<QRubberBand>(QRubberBand::Rectangle, pParent);
        m_pTracker->setGeometry(m_bRubberBand ? QRect(m_ptAnchor, QSize()) : m_rcStart);
        m_pTracker->show();
    }
    QFrame::mousePressEvent(event);
}

void CxStatic::mouseReleaseEvent(QMouseEvent* event)
{
    if (!(m_dwStyle & SS_NOTIFY))
    {
        event->ignore();
        return;
    }
    if (event->button() == Qt::RightButton && m_pTracker)
    {
        QRect rcFinal = m_pTracker->geometry();
        m_pTracker.reset();
        if (!rcFinal.isEmpty())
            setGeometry(rcFinal);
        Repaint();
    }
    QFrame::mouseReleaseEvent(event);
}

void CxStatic::contextMenuEvent(QContextMenuEvent* event)
{
    // In move mode the right button moves the label: no menu of the parent
    // may open (and take the mouse) in the middle of it.
    if ((m_dwStyle & SS_NOTIFY) && m_nMoveMode == 1)
    {
        event->accept();
        return;
    }
    QFrame::contextMenuEvent(event);
}

void CxStatic::dragEnterEvent(QDragEnterEvent* event)
{
    if (event->mimeData() && event->mimeData()->hasUrls())
        event->acceptProposedAction();
    else
        event->ignore();
}

void CxStatic::dropEvent(QDropEvent* event)
{
    const QMimeData* pData = event->mimeData();
    const QList<QUrl> urls = pData ? pData->urls() : QList<QUrl>();
    if (urls.size() == 1)
    {
        // The whole path, however long: a cut one would name another file.
        const QString strPath = urls.front().toLocalFile();
        const qsizetype nDot = strPath.lastIndexOf(u'.');
        if (nDot >= 0 && strPath.mid(nDot).compare(u".bmp", Qt::CaseInsensitive) == 0)
            SetBitmap(strPath, TRUE, 0xFF000000);
    }
    // The drop is finished in every case.
    event->acceptProposedAction();
}
