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
    // At most 100 waits of 100 ms each, so about 10 s in all. The loop stops once enough events
    // have come or Wait returns false.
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
    // A zero-time poll of a quiet watch returns true with no events; false is kept for a stopped
    // watch.
    EXPECT_TRUE(watch.Wait(events, 0));
    EXPECT_TRUE(events.empty());

    // A link is reported as an entry under its own name and is never followed.
    ASSERT_EQ(::symlink("/dev/null", (dir.Path() + "/usb-module-1").c_str()), 0);
    const std::string strMoved = other.Write("moved", {1});
    // A rename into the folder counts as Added, the chmod as Changed and the unlink as Removed, in
    // the order they happened.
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
    // A folder that does not exist cannot be added.
    EXPECT_FALSE(CDirWatch().Add(dir.Path() + "/no-such-folder"));
}

// A folder removed (as udev removes /dev/serial/by-id) or moved away is
// reported once as lost; made again, it is watched again by name.
TEST(DirWatch, AFolderThatGoesIsLostAndIsTakenUpAgain)
{
    CTempDir dir;
    const std::string strWatched = dir.Path() + "/by-id";
    const std::string strMoved = dir.Path() + "/moved";
    // Both ways a folder can go are tried: removed, then renamed away.
    for (const bool bMove : {false, true})
    {
        ASSERT_EQ(::mkdir(strWatched.c_str(), 0700), 0);
        CDirWatch watch;
        ASSERT_TRUE(watch.Add(strWatched));
        ASSERT_TRUE(watch.Add(strWatched)); // once is enough: nothing reported twice
        ASSERT_EQ(bMove ? ::rename(strWatched.c_str(), strMoved.c_str())
                        : ::rmdir(strWatched.c_str()),
                  0);
        std::vector<CDirWatch::Event> events = Collect(watch, 1);
        ASSERT_EQ(events.size(), 1u) << bMove;
        EXPECT_EQ(events[0].strDir, strWatched);
        EXPECT_EQ(events[0].change.nKind, Kind::Lost);
        // Lost is about the watched folder itself, so it carries no entry name.
        EXPECT_EQ(events[0].change.strName, "");
        EXPECT_TRUE(watch.LostTrack());
        // What happens in a moved folder is no longer the watched folder's.
        if (bMove)
        {
            ASSERT_EQ(::mkdir((strMoved + "/entry").c_str(), 0700), 0);
            ASSERT_TRUE(watch.Wait(events, 0));
            EXPECT_TRUE(events.empty());
        }

        ASSERT_EQ(::mkdir(strWatched.c_str(), 0700), 0);
        // Once the folder is made again, the same path is added anew and its entries are reported
        // again.
        ASSERT_TRUE(watch.Add(strWatched));
        ASSERT_EQ(::symlink("/dev/null", (strWatched + "/usb-module").c_str()), 0);
        events = Collect(watch, 1);
        ASSERT_EQ(events.size(), 1u);
        EXPECT_EQ(events[0].strDir, strWatched);
        EXPECT_EQ(events[0].change.nKind, Kind::Added);
        EXPECT_EQ(events[0].change.strName, "usb-module");
        ASSERT_EQ(::unlink((strWatched + "/usb-module").c_str()), 0);
        ASSERT_EQ(::rmdir(strWatched.c_str()), 0);
    }

    // A link in a folder's place is not followed.
    ASSERT_EQ(::symlink(strMoved.c_str(), strWatched.c_str()), 0);
    // Add refuses a link standing where the folder was.
    EXPECT_FALSE(CDirWatch().Add(strWatched));
}

TEST(DirWatch, StopEndsAWaitWithoutBoundAndEveryLaterOne)
{
    CTempDir dir;
    CDirWatch watch;
    ASSERT_TRUE(watch.Add(dir.Path()));
    bool bResult = true;
    // This wait has no bound. Stop may run before the thread even reaches Wait, so a stop must
    // also end waits that start later.
    std::thread waiter(
        [&]
        {
            std::vector<CDirWatch::Event> events;
            bResult = watch.Wait(events);
        });
    watch.Stop();
    waiter.join();
    // A stopped watch makes Wait return false.
    EXPECT_FALSE(bResult);
    EXPECT_TRUE(watch.IsStopped());
    std::vector<CDirWatch::Event> events;
    EXPECT_FALSE(watch.Wait(events, 0));
}
} // namespace
