// A folder's entries as they come and go, and a wait that another thread ends.
#include "platform/dirwatch.h"

#include "BmpBuilder.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace
{
using Kind = CDirWatch::ChangeKind;

// Waits (bounded) until the wanted count of events came.
std::vector<CDirWatch::Event> Collect(CDirWatch& watch, size_t nWanted)
{
    std::vector<CDirWatch::Event> all, some;
    for (int n = 0; n < 100 && all.size() < nWanted && watch.Wait(some, 100); ++n)
        all.insert(all.end(), some.begin(), some.end());
    return all;
}

TEST(DirWatch, ReportsEntriesThatComeAndGo)
{
    CTempDir dir, other;
    CDirWatch watch;
    ASSERT_TRUE(watch.Add(dir.Path()));
    std::vector<CDirWatch::Event> events;
    EXPECT_TRUE(watch.Wait(events, 0));
    EXPECT_TRUE(events.empty());

    ASSERT_EQ(::symlink("/dev/null", (dir.Path() + "/usb-module-1").c_str()), 0);
    const std::string strMoved = other.Write("moved", {1});
    ASSERT_EQ(::rename(strMoved.c_str(), (dir.Path() + "/moved").c_str()), 0);
    ASSERT_EQ(::chmod((dir.Path() + "/moved").c_str(), 0600), 0);
    ASSERT_EQ(::unlink((dir.Path() + "/usb-module-1").c_str()), 0);
    events = Collect(watch, 4);
    ASSERT_EQ(events.size(), 4u);
    const struct
    {
        Kind nKind;
        const char* pszName;
    } expected[] = {{Kind::Added, "usb-module-1"},
                    {Kind::Added, "moved"},
                    {Kind::Changed, "moved"},
                    {Kind::Removed, "usb-module-1"}};
    for (size_t i = 0; i < 4; ++i)
    {
        EXPECT_EQ(events[i].strDir, dir.Path());
        EXPECT_EQ(events[i].change.nKind, expected[i].nKind) << i;
        EXPECT_EQ(events[i].change.strName, expected[i].pszName) << i;
    }
    EXPECT_FALSE(watch.LostTrack());
    EXPECT_FALSE(CDirWatch().Add(dir.Path() + "/no-such-folder"));
}

TEST(DirWatch, StopEndsAWaitWithoutBoundAndEveryLaterOne)
{
    CTempDir dir;
    CDirWatch watch;
    ASSERT_TRUE(watch.Add(dir.Path()));
    bool bResult = true;
    std::thread waiter(
        [&]
        {
            std::vector<CDirWatch::Event> events;
            bResult = watch.Wait(events);
        });
    watch.Stop();
    waiter.join();
    EXPECT_FALSE(bResult);
    EXPECT_TRUE(watch.IsStopped());
    std::vector<CDirWatch::Event> events;
    EXPECT_FALSE(watch.Wait(events, 0));
}
} // namespace
