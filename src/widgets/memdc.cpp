/*
 * Composes one paint off screen. The constructor points m_pDC either at the target itself (a
 * printer, or an empty area) or at a painter on a pixmap the size of the area. The destructor acts
 * only when that painter exists: it ends the painter and draws the pixmap at the area's top-left.
 */
#include "widgets/memdc.h"

#include "platform/trace.h"

#include <QPaintDevice>

CMemDC::CMemDC(QPainter* pTarget, const QRect& rcArea, bool bCopyBackground) : m_pTargetDC(pTarget)
{
    LUMIVO_ASSERT(pTarget != nullptr);
    // A null or inactive target leaves m_pDC null and creates no offscreen painter, so the
    // destructor draws nothing.
    if (!pTarget || !pTarget->isActive())
        return;
    m_rcArea = rcArea;
    if (m_rcArea.isEmpty())
    {
        m_rcArea = pTarget->hasClipping()
                       ? pTarget->clipBoundingRect().toAlignedRect()
                       : QRect(0, 0, pTarget->device()->width(), pTarget->device()->height());
    }
    const QPaintDevice* device = pTarget->device();
    m_bOffscreen = device->devType() != QInternal::Printer;
    if (!m_bOffscreen || m_rcArea.isEmpty())
    {
        m_pDC = pTarget;
        if (!bCopyBackground)
            pTarget->fillRect(m_rcArea, pTarget->background());
        return;
    }
    const qreal ratio = device->devicePixelRatioF();
    // Sized in device pixels: a 100x50 area at ratio 2 becomes 200x100, shown as 100x50.
    m_bmpOffscreen = QPixmap(m_rcArea.size() * ratio);
    m_bmpOffscreen.setDevicePixelRatio(ratio);
    if (bCopyBackground)
        m_bmpOffscreen.fill(Qt::transparent);
    else
        m_bmpOffscreen.fill(pTarget->background().color());
    m_offscreenPainter.emplace(&m_bmpOffscreen);
    // Callers draw with the target's coordinates.
    m_offscreenPainter->translate(-m_rcArea.topLeft());
    m_offscreenPainter->setFont(pTarget->font());
    m_offscreenPainter->setBackground(pTarget->background());
    m_offscreenPainter->setBackgroundMode(Qt::TransparentMode);
    m_pDC = &*m_offscreenPainter;
}

CMemDC::~CMemDC()
{
    if (!m_offscreenPainter)
        return;
    m_offscreenPainter->end();
    m_pTargetDC->drawPixmap(m_rcArea.topLeft(), m_bmpOffscreen);
}
