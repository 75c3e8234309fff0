#include "bitmap/PixelMemory.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>

#ifndef _WIN32
#include <sys/mman.h>
#endif

namespace
{
constexpr size_t kHugePage = 2 * 1024 * 1024;
// Under AddressSanitizer every buffer comes from malloc, so that overruns of
// large ones are caught as well. Windows builds take them from malloc too.
#if defined(__SANITIZE_ADDRESS__) || defined(_WIN32)
constexpr bool kMapLarge = false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kMapLarge = false;
#else
constexpr bool kMapLarge = true;
#endif
#else
constexpr bool kMapLarge = true;
#endif
// Whether pixel memory of nSize bytes is mapped (in huge pages) rather than
// taken from malloc, and the length of its mapping: the allocation and the
// release decide alike.
bool IsMappedSize(size_t nSize)
{
    return kMapLarge && nSize >= kHugePage;
}
#ifndef _WIN32
size_t MappedLength(size_t nSize)
{
    return (nSize + kHugePage - 1) & ~(kHugePage - 1);
}
#endif
} // namespace

// ---------------------------------------------------------------------------
// CPixelBuffer

CPixelBuffer::CPixelBuffer(CPixelBuffer&& other) noexcept
    : m_pData(std::exchange(other.m_pData, nullptr)),
      m_nCapacity(std::exchange(other.m_nCapacity, 0))
{
}

CPixelBuffer& CPixelBuffer::operator=(CPixelBuffer&& other) noexcept
{
    if (this != &other)
    {
        Free();
        m_pData = std::exchange(other.m_pData, nullptr);
        m_nCapacity = std::exchange(other.m_nCapacity, 0);
    }
    return *this;
}

void* AllocatePixelMemory(size_t nSize, size_t& nCapacity)
{
    nSize = std::max<size_t>(nSize, 1);
    if (!IsMappedSize(nSize))
    {
        void* p = std::malloc(nSize);
        nCapacity = p ? nSize : 0;
        return p;
    }
#ifdef _WIN32
    return nullptr; // not reached: nothing is mapped on Windows
#else
    // Huge pages need 2 MiB alignment: map one page more and trim both ends.
    const size_t nLength = MappedLength(nSize);
    void* pMap = ::mmap(nullptr, nLength + kHugePage, PROT_READ | PROT_WRITE,
                        MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (pMap == MAP_FAILED)
        return nullptr;
    const auto nBase = reinterpret_cast<uintptr_t>(pMap);
    const uintptr_t nAligned = (nBase + kHugePage - 1) & ~(uintptr_t{kHugePage} - 1);
    if (nAligned > nBase)
        ::munmap(pMap, nAligned - nBase);
    const uintptr_t nEnd = nBase + nLength + kHugePage;
    if (nEnd > nAligned + nLength)
        ::munmap(reinterpret_cast<void*>(nAligned + nLength), nEnd - (nAligned + nLength));
    ::madvise(reinterpret_cast<void*>(nAligned), nLength, MADV_HUGEPAGE);
    nCapacity = nLength;
    return reinterpret_cast<void*>(nAligned);
#endif
}

void FreePixelMemory(void* p, [[maybe_unused]] size_t nSize)
{
    if (!p)
        return;
#ifndef _WIN32
    if (IsMappedSize(nSize))
    {
        ::munmap(p, MappedLength(nSize));
        return;
    }
#endif
    std::free(p);
}

bool CPixelBuffer::Reserve(size_t nSize)
{
    if (m_pData && nSize <= m_nCapacity)
        return true;
    Free();
    m_pData = static_cast<BYTE*>(AllocatePixelMemory(nSize, m_nCapacity));
    return m_pData != nullptr;
}

void CPixelBuffer::Free()
{
    // The capacity names the same pages as the size first asked for did.
    FreePixelMemory(m_pData, m_nCapacity);
    m_pData = nullptr;
    m_nCapacity = 0;
}
