// SHA-256 (FIPS 180-4), for the record and the slot map of what each module was
// sent. Small and dependency-free so every build has the same one.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

class CSha256
{
public:
    CSha256();
    // Adds bytes to the message; may be called any number of times.
    void Update(const std::uint8_t* pData, size_t nSize);
    // The digest of everything added. The object is spent afterwards.
    std::array<std::uint8_t, 32> Final();

private:
    void Block(const std::uint8_t* pBlock);

    std::array<std::uint32_t, 8> m_state;
    std::array<std::uint8_t, 64> m_buffer{};
    size_t m_nBuffered = 0;
    std::uint64_t m_nLength = 0; // bytes
};

// The digest of the bytes as 64 lower-case hex digits.
std::string Sha256Hex(const std::vector<std::uint8_t>& vecData);
