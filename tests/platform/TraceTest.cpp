/*
 * Checks that CTraceCapture collects the formatted text of each Trace call as one entry and hands
 * tracing back to the earlier sink when it is destroyed. Also checks that LUMIVO_ASSERT traces a
 * failed expression and keeps running, and that ErrorFromErrno maps errno values to result codes.
 */
#include "platform/trace.h"
#include "platform/win32.h"

#include <gtest/gtest.h>

#include <cerrno>

namespace
{
TEST(TraceTest, CaptureSeesEachCallAsOneText)
{
    CTraceCapture capture;
    Trace("CSerial::GetEventType - Event %08Xh not within mask %08Xh.\n", 0u, 0x1F9u);
    Trace("plain");
    auto lines = capture.Lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "CSerial::GetEventType - Event 00000000h not within mask 000001F9h.\n");
    EXPECT_EQ(lines[1], "plain");
}

TEST(TraceTest, CaptureRestoresThePreviousSink)
{
    CTraceCapture outer;
    {
        // When inner is destroyed it must hand tracing back to outer, which never sees the inner
        // text.
        CTraceCapture inner;
        Trace("inner");
        EXPECT_TRUE(inner.Contains("inner"));
    }
    Trace("outer");
    EXPECT_FALSE(outer.Contains("inner"));
    EXPECT_TRUE(outer.Contains("outer"));
}

TEST(TraceTest, FailedAssertionIsTracedAndExecutionGoesOn)
{
    CTraceCapture capture;
    LUMIVO_ASSERT(1 + 1 == 3);
    // Still here: the checks below run.
    ASSERT_EQ(capture.Lines().size(), 1u);
    EXPECT_NE(capture.Lines()[0].find("Assertion failed: 1 + 1 == 3"), std::string::npos);
}

TEST(ErrorTableTest, ErrnoMapsToResultCodes)
{
    // Some errno values share a code: ENOENT and ENXIO give the same result, as do EACCES and
    // EBUSY, and 0 means success.
    struct
    {
        int err;
        LONG code;
    } cases[] = {
        {0, ERROR_SUCCESS},
        {ENOENT, ERROR_FILE_NOT_FOUND},
        {ENXIO, ERROR_FILE_NOT_FOUND},
        {EACCES, ERROR_ACCESS_DENIED},
        {EBUSY, ERROR_ACCESS_DENIED},
        {EBADF, ERROR_INVALID_HANDLE},
        {ETIMEDOUT, ERROR_TIMEOUT},
        {ENOTTY, ERROR_INVALID_FUNCTION},
        {EIO, ERROR_GEN_FAILURE},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ErrorFromErrno(c.err), c.code) << c.err;
    EXPECT_EQ(E_INVALIDARG, static_cast<LONG>(0x80070057u));
}
} // namespace
