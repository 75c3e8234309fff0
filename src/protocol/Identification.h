// Why an identification (the info frame, then the model table) ended as it
// did: one verdict for every caller, which only puts it into words.
#pragma once

#include "protocol/Protocol.h"

#include <string>

enum class IdentifyVerdict
{
    Identified,    // the model code is in the table
    WriteFailed,   // the info frame did not go out, or its reply wait could not start
    NeverAnswered, // device 255: every module listens, none answers
    NoReply,       // no reply chunk holding 0x1B before the silence bound
    UnknownModel,  // a reply came; its model code (perhaps empty) is not in the table
};

// The verdict on the info frame's transaction and the model code its reply
// gave (CProtocol::GetModel after SendCommand(FRAME_INFO)).
IdentifyVerdict JudgeIdentification(const TransactResult& result, const std::string& strModel);
