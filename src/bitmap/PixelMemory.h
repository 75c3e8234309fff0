// Pixel memory: never zero-filled, taken from transparent huge pages when
// large, for the bitmap, the decoders and the tools that read whole files.
#pragma once

#include "platform/win32.h"

#include <cstddef>
#include <new>
#include <utility>
#include <vector>

// Pixel memory of at least nSize bytes, never zero-filled, taken from
// transparent huge pages when large; null when memory is short. nCapacity gets
// the bytes usable. Given back with the size asked for or the capacity.
void* AllocatePixelMemory(size_t nSize, size_t& nCapacity);
void FreePixelMemory(void* p, size_t nSize);

// An allocator for vectors of pixels (a decoder's picture): AllocatePixelMemory's
// memory, and elements that resize() leaves as they are rather than zeroing
// them, for whoever writes every one of them next.
template <class T> struct CPixelAllocator
{
    using value_type = T;
    CPixelAllocator() = default;
    template <class U> CPixelAllocator(const CPixelAllocator<U>&) noexcept {}
    T* allocate(size_t n)
    {
        size_t nCapacity = 0;
        if (void* p = AllocatePixelMemory(n * sizeof(T), nCapacity))
            return static_cast<T*>(p);
        throw std::bad_alloc();
    }
    void deallocate(T* p, size_t n) noexcept { FreePixelMemory(p, n * sizeof(T)); }
    template <class U> void construct(U* p) noexcept { ::new (static_cast<void*>(p)) U; }
    template <class U, class... Args> void construct(U* p, Args&&... args)
    {
        ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
    }
    bool operator==(const CPixelAllocator&) const noexcept = default;
};
using CPixelBytes = std::vector<BYTE, CPixelAllocator<BYTE>>;

// Pixel memory. Never zero-filled (every byte is written before it is read),
// kept when a later request fits, and taken from transparent huge pages when
// large: on the machines we run on, first touches of fresh 4 KiB pages cost far
// more than the work done on them.
class CPixelBuffer
{
public:
    CPixelBuffer() = default;
    ~CPixelBuffer() { Free(); }
    CPixelBuffer(CPixelBuffer&& other) noexcept;
    CPixelBuffer& operator=(CPixelBuffer&& other) noexcept;
    CPixelBuffer(const CPixelBuffer&) = delete;
    CPixelBuffer& operator=(const CPixelBuffer&) = delete;

    // Makes room for nSize bytes (contents undefined). False when memory is short.
    bool Reserve(size_t nSize);
    void Free();

    BYTE* Data() { return m_pData; }
    const BYTE* Data() const { return m_pData; }
    size_t Capacity() const { return m_nCapacity; }
    explicit operator bool() const { return m_pData != nullptr; }

private:
    BYTE* m_pData = nullptr;
    size_t m_nCapacity = 0;
};
