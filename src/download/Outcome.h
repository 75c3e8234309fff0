// What every client of a module reports, in one place: the exit codes of
// lumivo-cli (documented in the README), which are also the "exit" of every
// reply of lumivod, and the words of a command frame sent, a transaction that
// did not complete and an identification that did not succeed. A client of the
// service says what the direct path says.
#pragma once

#include "protocol/Protocol.h"

#include <cstddef>
#include <string>

enum CliExit
{
    CLI_OK = 0,
    CLI_USAGE = 1,
    CLI_PORT_NOT_FOUND = 2,
    CLI_PORT_BUSY = 3, // busy or permission denied
    CLI_NOT_IDENTIFIED = 4,
    CLI_PICTURE_REFUSED = 5,
    CLI_NUMBER_REFUSED = 6,
    CLI_WRITE_FAILED = 7,
    CLI_TROUBLE = 8, // doctor found something in the way
};

// Bytes as two hex digits each, a space between: "1B 01 FE 49".
std::string HexText(const BYTE* p, size_t n);

// The line of a command frame that went out: "show 005: sent 1B 01 FE 44 30 30 35;
// reply received" (what was sent, the frame's bytes, what came back).
std::string FrameSentText(const std::string& strWhat, const CommandFrame& frame,
                          const TransactResult& result);

// The line of a transaction that did not complete: what was being written to
// the port and how it failed (nResult: 1460 timed out, else the reply wait
// could not start).
std::string WriteFailedText(int nResult, const std::string& strWhat, const std::string& strPort,
                            const ProtocolTiming& timing);

// The refusal of a number of more than three digits, which the frame cannot
// carry: "image number 1000 refused: the frame carries three digits (0 to 999)".
std::string TooManyDigitsText(const std::string& strText);

// The identification of a connect on an open protocol object (its device id
// set): the info frame, then the model table. CLI_OK with the panel type in
// nType, or CLI_NOT_IDENTIFIED or CLI_WRITE_FAILED with the reason in strWhy.
int IdentifyModule(CProtocol& protocol, const ProtocolTiming& timing, DeviceType& nType,
                   std::string& strWhy);
