// CMemDC: an off-screen drawing surface for one paint. Callers draw into it
// with the target's coordinates; when it goes out of scope the picture is put
// on the target in one step, so the screen never shows a half-drawn state.
#pragma once

#include <QPainter>
#include <QPixmap>
#include <QRect>

#include <optional>

class CMemDC
{
public:
    // pTarget is required (a null target is a caller error and nothing is
    // drawn). rcArea: the area to compose; an empty one means the target's
    // clip box (or its whole device without clipping). bCopyBackground: start
    // from what the target already holds there (a transparent surface, so
    // what lies behind shows through); otherwise start filled with the
    // target's background colour. A printing target is drawn into directly.
    explicit CMemDC(QPainter* pTarget, const QRect& rcArea = QRect(), bool bCopyBackground = false);
    ~CMemDC();
    CMemDC(const CMemDC&) = delete;
    CMemDC& operator=(const CMemDC&) = delete;

    // The surface to draw into; null when constructed without a target.
    QPainter* operator->() { return m_pDC; }
    QPainter* Painter() { return m_pDC; }
    const QRect& Area() const { return m_rcArea; }
    bool IsOffscreen() const { return m_bOffscreen; }

private:
    QPixmap m_bmpOffscreen;
    std::optional<QPainter> m_offscreenPainter;
    QPainter* m_pTargetDC = nullptr; // not owned
    QPainter* m_pDC = nullptr;       // where drawing goes
    QRect m_rcArea;
    bool m_bOffscreen = false;
};
