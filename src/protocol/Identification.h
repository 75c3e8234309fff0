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

// What is known of a failed identification, for its words.
struct IdentifyFacts
{
    std::string strPort;
    BYTE byDeviceID = 0;
    std::string strModel;    // as the reply gave it: any bytes
    std::string strReceived; // the reply as its reader shows it (lumivo-cli: hex and text)
    int nResult = 0;         // the info frame's result code
    DWORD dwReplySilenceMs = 0;
};

// Who reads the words: the control panel's status (short, the device named)
// or a command line (what came, and what to try).
enum class IdentifyWording
{
    Status,
    Command,
};

// Why a module was not identified, in words a user can act on, as
// DescribePortFailure says why a port did not open; empty for Identified.
// A command's WriteFailed is its own write-failure line: empty here too.
std::string DescribeIdentifyFailure(IdentifyVerdict nVerdict, const IdentifyFacts& facts,
                                    IdentifyWording nWording);
