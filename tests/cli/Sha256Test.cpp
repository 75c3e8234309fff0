// SHA-256 against the examples of FIPS 180 and NIST's test vectors.
#include "download/Sha256.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>

#include <string>
#include <vector>

namespace
{
// Copies the characters as they are into bytes, so the digest covers exactly the message, with no
// terminating zero; the empty string gives an empty vector.
std::vector<std::uint8_t> Bytes(const std::string& str)
{
    return std::vector<std::uint8_t>(str.begin(), str.end());
}

TEST(Sha256, TheStandardsExamples)
{
    const struct
    {
        std::string strMessage;
        const char* pszDigest;
    } cases[] = {
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        // 448 bits: the padding needs a block of its own.
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {"abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrl"
         "mnopqrsmnopqrstnopqrstu",
         "cf5b16a778af8380036ce59e7b0492370b249b11e8f07a51afac45037afee9d1"},
        {std::string(1000000, 'a'),
         "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    };
    for (const auto& c : cases)
    {
        // Only the first 20 characters go into the trace, so a failure in the million-'a' case
        // names its message without printing a megabyte.
        SCOPED_TRACE(c.strMessage.substr(0, 20));
        EXPECT_EQ(Sha256Hex(Bytes(c.strMessage)), c.pszDigest);
    }
}

TEST(Sha256, PiecesOfAnySizeGiveTheDigestOfTheWhole)
{
    std::vector<std::uint8_t> message(1000);
    for (size_t i = 0; i < message.size(); ++i)
        message[i] = static_cast<std::uint8_t>(i * 7 + 3);
    const std::string strWhole = Sha256Hex(message);
    // SHA-256 works in 64-byte blocks, and 55 and 56 are where the padding's 1 byte and 8-byte
    // length still fit or no longer fit in a block; pieces of these sizes split the message just
    // off, on and past those edges.
    for (size_t nPiece : {1, 55, 56, 63, 64, 65, 200})
    {
        SCOPED_TRACE(nPiece);
        CSha256 sha;
        for (size_t i = 0; i < message.size(); i += nPiece)
            sha.Update(message.data() + i, std::min(nPiece, message.size() - i));
        std::string str;
        char sz[3];
        // Final gives raw bytes, so each is written as two lowercase hex digits to compare with
        // Sha256Hex; sz holds the two digits and the terminator.
        for (std::uint8_t by : sha.Final())
        {
            std::snprintf(sz, sizeof sz, "%02x", by);
            str += sz;
        }
        EXPECT_EQ(str, strWhole);
    }
}
} // namespace
