// CThumbnailOrder: which picture of a listed folder the thumbnail workers make
// next. From the first item on screen onwards, then whatever was passed over
// before it: a user who scrolls far down a large folder sees the thumbnails
// there come next, instead of after every one above them. Each index is
// handed out once. Thread-safe; no Qt.
#pragma once

#include <cstddef>
#include <mutex>
#include <vector>

class CThumbnailOrder
{
public:
    explicit CThumbnailOrder(size_t nCount) : m_vecTaken(nCount, false) {}

    // The next index to make; Count() when every one has been handed out.
    size_t Take();
    // The list now shows item nFirst at its top.
    void SetFirstShown(size_t nFirst);

    size_t Count() const { return m_vecTaken.size(); }

private:
    std::mutex m_mutex;
    std::vector<bool> m_vecTaken;
    size_t m_nNext = 0;   // where the items on screen and below go on
    size_t m_nLowest = 0; // no index below it is left
};
