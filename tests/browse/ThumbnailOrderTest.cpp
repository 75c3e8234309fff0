// The order in which the thumbnail workers make a folder's pictures: from the
// first item on screen on, then what was passed over; every index once.
#include "widgets/ThumbnailOrder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace
{
// Runs the steps on a fresh order of nCount: "t" takes (its index is written
// down), "sK" scrolls so that item K is the first shown.
std::vector<size_t> RunSteps(size_t nCount, const std::string& strSteps)
{
    CThumbnailOrder order(nCount);
    std::vector<size_t> vecTaken;
    std::istringstream steps(strSteps);
    std::string strStep;
    while (steps >> strStep)
    {
        if (strStep == "t")
            vecTaken.push_back(order.Take());
        else
            order.SetFirstShown(std::stoul(strStep.substr(1)));
    }
    return vecTaken;
}

TEST(ThumbnailOrder, TakesFromTheFirstShownThenWhatWasPassedOver)
{
    struct Case
    {
        const char* pszWhat;
        size_t nCount;
        const char* pszSteps;
        std::vector<size_t> vecExpected;
    };
    const Case cases[] = {
        {"never scrolled: list order, then the count", 4, "t t t t t t", {0, 1, 2, 3, 4, 4}},
        {"scrolled down: from there, then the ones above",
         8,
         "t t s5 t t t t t t t",
         {0, 1, 5, 6, 7, 2, 3, 4, 8}},
        {"scrolled back up: the taken ones are skipped",
         8,
         "s4 t t s1 t t t t t t",
         {4, 5, 1, 2, 3, 6, 7, 0}},
        {"scrolled past the end: the ones left, lowest first",
         5,
         "t s9 t t t t t",
         {0, 1, 2, 3, 4, 5}},
        {"an empty folder", 0, "t s3 t", {0, 0}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(RunSteps(c.nCount, c.pszSteps), c.vecExpected) << c.pszWhat;
}

TEST(ThumbnailOrder, EveryIndexIsHandedOutOnceWhateverTheThreads)
{
    constexpr size_t COUNT = 20000;
    CThumbnailOrder order(COUNT);
    std::vector<std::atomic<int>> vecSeen(COUNT);
    std::atomic<bool> bDone{false};
    std::vector<std::thread> workers;
    for (int n = 0; n < 4; ++n)
        workers.emplace_back(
            [&]
            {
                for (size_t i = order.Take(); i < COUNT; i = order.Take())
                    ++vecSeen[i];
            });
    std::thread scroller(
        [&]
        {
            for (size_t n = 0; !bDone; n = (n + 7919) % (COUNT + 10))
                order.SetFirstShown(n);
        });
    for (std::thread& worker : workers)
        worker.join();
    bDone = true;
    scroller.join();
    EXPECT_TRUE(std::all_of(vecSeen.begin(), vecSeen.end(),
                            [](const std::atomic<int>& n) { return n == 1; }));
    EXPECT_EQ(order.Take(), COUNT);
}
} // namespace
