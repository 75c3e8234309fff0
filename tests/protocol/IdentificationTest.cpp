#include "protocol/Identification.h"

#include <gtest/gtest.h>

namespace
{
TransactResult Result(int nResult, bool bAwaited, bool bReplied)
{
    TransactResult result;
    result.nResult = nResult;
    result.bAwaited = bAwaited;
    result.bReplied = bReplied;
    return result;
}

TEST(IdentificationTest, VerdictOfEveryOutcome)
{
    struct
    {
        const char* what;
        TransactResult result;
        const char* model;
        IdentifyVerdict verdict;
    } cases[] = {
        {"known code", Result(0, true, true), "KD-7703", IdentifyVerdict::Identified},
        {"write timed out", Result(ERROR_TIMEOUT, false, false), "", IdentifyVerdict::WriteFailed},
        {"reply wait could not start", Result(5, false, false), "", IdentifyVerdict::WriteFailed},
        // A failed write decides even over a model left from somewhere else.
        {"write failed, known code", Result(ERROR_TIMEOUT, false, false), "KD-7702",
         IdentifyVerdict::WriteFailed},
        {"device 255", Result(0, false, false), "", IdentifyVerdict::NeverAnswered},
        {"silence", Result(0, true, false), "", IdentifyVerdict::NoReply},
        {"bytes without 0x1B", Result(0, true, false), "junk", IdentifyVerdict::NoReply},
        {"code not in the table", Result(0, true, true), "XY-1234", IdentifyVerdict::UnknownModel},
        {"lower-case code", Result(0, true, true), "kd-7703", IdentifyVerdict::UnknownModel},
        {"reply too short for a code", Result(0, true, true), "", IdentifyVerdict::UnknownModel},
    };
    for (const auto& c : cases)
        EXPECT_EQ(JudgeIdentification(c.result, c.model), c.verdict) << c.what;
}
} // namespace
