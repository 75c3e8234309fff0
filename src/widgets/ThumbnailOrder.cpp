/*
 * Hands out each thumbnail index once, under one lock, preferring the on-screen position over
 * indices passed over earlier.
 */
#include "widgets/ThumbnailOrder.h"

#include <algorithm>

size_t CThumbnailOrder::Take()
{
    const std::lock_guard lock(m_mutex);
    const size_t nCount = m_vecTaken.size();
    for (size_t* pCursor : {&m_nNext, &m_nLowest})
    {
        while (*pCursor < nCount && m_vecTaken[*pCursor])
            ++*pCursor;
        if (*pCursor < nCount)
        {
            m_vecTaken[*pCursor] = true;
            return (*pCursor)++;
        }
    }
    // Both cursors reached the end: every index is taken.
    return nCount;
}

void CThumbnailOrder::SetFirstShown(size_t nFirst)
{
    const std::lock_guard lock(m_mutex);
    m_nNext = std::min(nFirst, m_vecTaken.size());
}
