/*
 * Checks how an identification attempt is judged and then put into words. The first table maps a
 * transaction's outcome and the parsed model code to a verdict. A failed write outranks any model.
 * A result that was neither awaited nor failed means device 255, which is never answered. An
 * awaited result with no reply is NoReply whatever bytes arrived. A reply whose code is not an
 * exact, case-sensitive table entry, or is empty, is UnknownModel. The second table renders each
 * verdict in both the Status and the Command wording from one shared set of facts.
 */
#include "protocol/Identification.h"

#include <gtest/gtest.h>

namespace
{
// Sets only the three fields the verdict depends on; the rest keep their defaults.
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
    // The case's label travels with each mismatch, so a failure names its row.
    for (const auto& c : cases)
        EXPECT_EQ(JudgeIdentification(c.result, c.model), c.verdict) << c.what;
}

// The words of each verdict, as the control panel's status and a command line
// say them; the model code from the module reaches them as printable text.
TEST(IdentificationTest, EveryFailureInBothWordings)
{
    IdentifyFacts facts;
    facts.strPort = "/dev/ttyUSB0";
    facts.byDeviceID = 3;
    // The model holds an escape byte; the expected texts show it printed as '.' ("XY.[2J"), so raw
    // control bytes from the module never reach the output.
    facts.strModel = "XY\x1b[2J";
    facts.strReceived = "1B 03";
    facts.nResult = 1460;
    facts.dwReplySilenceMs = 3000;
    const struct
    {
        IdentifyVerdict verdict;
        const char* status;
        const char* command;
    } cases[] = {
        {IdentifyVerdict::Identified, "", ""},
        {IdentifyVerdict::WriteFailed, "the info frame could not be sent (error 1460)", ""},
        {IdentifyVerdict::NeverAnswered,
         "device 255 addresses every module and none answers: it cannot be identified",
         "module not identified: device id 255 is never answered; give --panel to address every "
         "module"},
        {IdentifyVerdict::NoReply, "no reply from device 3 on /dev/ttyUSB0",
         "module not identified: no reply on /dev/ttyUSB0 within 3000 ms (received: 1B 03); check "
         "the port and the device id"},
        {IdentifyVerdict::UnknownModel,
         "model code \"XY.[2J\" of device 3 is not one this utility knows",
         "module not identified: model code \"XY.[2J\" is not in the table (received: 1B 03)"},
    };
    for (const auto& c : cases)
    {
        // Verdicts have no text form, so the trace names each case by its enum value.
        SCOPED_TRACE(static_cast<int>(c.verdict));
        EXPECT_EQ(DescribeIdentifyFailure(c.verdict, facts, IdentifyWording::Status), c.status);
        // Identified has empty text in both wordings, and WriteFailed has none in the Command
        // wording.
        EXPECT_EQ(DescribeIdentifyFailure(c.verdict, facts, IdentifyWording::Command), c.command);
    }
}
} // namespace
