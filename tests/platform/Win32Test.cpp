/*
 * Checks MulDiv, which rounds the exact quotient half away from zero and returns -1 for a zero
 * divisor or a result that does not fit in int.
 */
#include "platform/win32.h"

#include <gtest/gtest.h>

namespace
{
TEST(MulDiv, RoundsHalfAwayFromZeroAndRefusesZeroDivisor)
{
    struct
    {
        int nNumber, nNumerator, nDenominator, nExpected;
    } const cases[] = {
        {16, 72, 96, 12},       {-16, 72, 96, -12},
        {12, 96, 72, 16},       {5, 1, 2, 3},
        {-5, 1, 2, -3},         {5, -1, 2, -3},
        {7, 1, 4, 2},           {6, 1, 4, 2},
        {1, 1, 3, 0},           {8, 96, 72, 11},
        {10, 96, 72, 13},       {7, 1, 0, -1},
        {0x40000000, 4, 1, -1}, {0x40000000, 4, 4, 0x40000000},
    };
    // 0x40000000 * 4 / 4 succeeds, so the product is held wider than int and only the final
    // quotient has to fit.
    for (const auto& c : cases)
    {
        EXPECT_EQ(MulDiv(c.nNumber, c.nNumerator, c.nDenominator), c.nExpected)
            << c.nNumber << " * " << c.nNumerator << " / " << c.nDenominator;
    }
}
} // namespace
