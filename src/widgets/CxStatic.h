// CxStatic: an owner-drawn label. It paints its own background (a solid
// colour, a two-colour gradient, a stretched bitmap, or whatever lies behind
// it), draws its text in its own font and colour with word wrapping and the
// alignment of its static styles, and takes one BMP file dropped onto it as
// its background. Every paint is composed off-screen (CMemDC) and put on the
// screen in one step. Assistive technology reads the drawn text as the
// label's name and is told when it changes.
#pragma once

#include "widgets/WinUi.h"

#include <QFont>
#include <QFrame>
#include <QPixmap>
#include <QPoint>
#include <QRect>
#include <QString>

#include <cstdarg>
#include <functional>
#include <memory>
#include <vector>

class QPainter;
class QRubberBand;

class CxStatic : public QFrame
{
    Q_OBJECT
public:
    // Formatted texts are built in a buffer of this many bytes; a longer
    // result is cut at the last whole character that fits.
    static constexpr int kFormatBufferSize = 2048;

    explicit CxStatic(QWidget* pParent = nullptr);
    ~CxStatic() override;

    // Places the label as a static control of a dialog template would be
    // (text, SS_* and WS_BORDER styles, pixel rectangle, parent, control id,
    // WS_EX_* edges) and takes it over (PreSubclassWindow).
    void Create(const QString& strText, DWORD dwStyle, const QRect& rect, QWidget* pParent, int nID,
                DWORD dwExStyle = 0);
    // Turns the control owner-drawn and takes over its font and text.
    void PreSubclassWindow();

    void SetTextColor(COLORREF crText);
    void SetBkColor(COLORREF crBkColor, COLORREF crBkColorTo = 0, int nGradient = 0);
    void SetFont(const QString& strFace, int nHeight, int nWeight, BOOL bRedraw = TRUE);
    void SetFont(const LOGFONT* pLogFont, BOOL bRedraw = TRUE);
    void SetFont(const QFont* pFont, BOOL bRedraw = TRUE);
    // Changes the drawn text only; the window text stays.
    void SetText(const QString& strText);
    void SetTransparent(BOOL bTransparent);
    void SetAutoFitFont(BOOL bAutoFit);
    void SetShadow(BOOL bShadow, int nShadowDir);
    // The label owns the picture from now on. Unless bKeepSize, the label
    // grows to three times its width and height. crMask is not used.
    BOOL SetBitmap(HBITMAP hBitmap, BOOL bKeepSize = FALSE, COLORREF crMask = 0);
    BOOL SetBitmap(UINT nIDResource, BOOL bKeepSize = FALSE, COLORREF crMask = 0);
    BOOL SetBitmap(const QString& strPath, BOOL bKeepSize = FALSE, COLORREF crMask = 0);
    void SetTextFormat(const char* pszFormat, ...) __attribute__((format(printf, 2, 3)));
    void AppendTextFormat(const char* pszFormat, ...) __attribute__((format(printf, 2, 3)));
    // 1: the user may move the label with the right button (Ctrl: draw its new
    // rectangle as a rubber band from its top-left corner).
    void SetMoveMode(int nMoveMode);
    int GetMoveMode() const { return m_nMoveMode; }
    int PixelsToPoints(int nPixels) const;
    int PointsToPixels(int nPoints) const;

    // The control's window text; the drawn text follows it.
    void SetWindowText(const QString& strText);
    QString GetWindowText() const { return m_strWindowText; }
    DWORD GetStyle() const { return m_dwStyle; }
    DWORD GetExStyle() const { return m_dwExStyle; }

    // State, for the owner and for tests.
    const QString& GetText() const { return m_strText; }
    COLORREF GetTextColor() const { return m_crText; }
    COLORREF GetBkColor() const { return m_crBkColor; }
    int GetGradient() const { return m_nGradient; }
    BOOL IsTransparent() const { return m_bTransparent; }
    BOOL HasBitmap() const { return m_bBitmap; }
    QSize GetBitmapSize() const { return {m_bmInfo.bmWidth, m_bmInfo.bmHeight}; }
    const LOGFONT& GetLogFont() const { return m_lf; }
    const QFont& GetDrawFont() const { return m_font; }

    // Text layout, apart from any drawing so that it can be checked with a
    // fake measure. pfnMeasure gives the width of a piece of text in pixels.
    using MeasureFn = std::function<int(const QString&)>;
    static std::vector<QString> BreakLines(const QString& strText, int nWidth,
                                           const MeasureFn& pfnMeasure);
    // Top of the first line: the rectangle's top, or with SS_CENTERIMAGE the
    // spare height halved (truncated toward zero: negative when the lines do
    // not fit).
    static int FirstLineTop(int nTop, int nHeight, int nLineHeight, int nLines, DWORD dwOrigStyle);
    // DT_* flags from the original static styles and the text.
    static UINT DrawTextFlags(DWORD dwOrigStyle, const QString& strText);

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;

    // Paints the label into rcItem (the client area).
    void DrawItem(QPainter& dc, const QRect& rcItem);

private:
    void Repaint() { update(); }
    void RepaintAfterSetText();
    // Sets the drawn text and tells assistive technology when it changed.
    void SetDrawnText(const QString& strText);
    void DrawGradient(QPainter& dc, const QRect& rc, int nGradient) const;
    void DrawBitmap(QPainter& dc, const QRect& rc);
    void DrawText(QPainter& dc, const QRect& rc, const QString& strText);
    void ApplyEdges();
    QString Format(const char* pszFormat, va_list args) const;

    QString m_strText;
    BOOL m_bTransparent = FALSE;
    BOOL m_bAutoFitFont = FALSE;
    BOOL m_bWordWrap = TRUE;
    COLORREF m_crText;
    int m_nGradient = 0;
    COLORREF m_crBkColor;
    COLORREF m_crGradientTo;
    COLORREF m_crGradientFrom;
    QBrush m_brush; // of m_crBkColor
    DWORD m_dwOrigStyle = 0;
    DWORD m_dwStyle = 0;
    DWORD m_dwExStyle = 0;
    BOOL m_bBitmap = FALSE;
    HBITMAP m_hBitmap;
    BITMAP m_bmInfo;
    int m_nShadowDir = 0;
    BOOL m_bShadow = FALSE;
    LOGFONT m_lf;
    QFont m_font;
    int m_nFontSize = 8;
    int m_nMoveMode = 0;
    QPoint m_ptDown; // where the right button went down, in client coordinates
    QString m_strWindowText;

    // A move in progress (right button held in move mode).
    std::unique_ptr<QRubberBand> m_pTracker;
    bool m_bRubberBand = false;
    QPoint m_ptAnchor; // rubber band: the label's top-left in the parent
    QRect m_rcStart;   // drag: the label's rectangle in the parent
};
