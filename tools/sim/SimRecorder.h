// What the simulated module saw, one record a frame, block or drop: kept in the
// module's state, written to frames.jsonl in its output folder, and described in
// one log line.
#pragma once

#include "platform/unique_fd.h"

#include <cstddef>
#include <string>

// One line of frames.jsonl and of the in-process record.
struct SimRecord
{
    enum Kind
    {
        KIND_FRAME,   // a complete command frame or image header
        KIND_BLOCK,   // a complete data block
        KIND_DROPPED, // bytes that did not make a frame or block
    };
    Kind nKind = KIND_FRAME;
    double dTime = 0;       // seconds since the module started
    char chOpcode = 0;      // 0 for blocks and drops
    int nId = -1;           // -1 when unknown
    std::string strPayload; // summary
    std::size_t nBytes = 0;
    bool bAnswered = false;
    std::string strNote; // "not addressed", "broadcast", "size mismatch", why dropped...
};

// frames.jsonl, appended a line at a time.
class CSimRecorder
{
public:
    // Opens <strOutDir>/frames.jsonl for appending; false with the reason when
    // it cannot be (never through a link someone planted).
    bool Open(const std::string& strOutDir, std::string& strWhy);
    bool IsOpen() const { return static_cast<bool>(m_fdJsonl); }
    // One JSON object a line, in one write; false when it could not be written.
    bool Write(const SimRecord& record);

    // The record as a log line: "frame D id 1 005, answered".
    static std::string Describe(const SimRecord& record);
    // The JSON line (no line end); strWallClock goes into "time".
    static std::string JsonLine(const SimRecord& record, const std::string& strWallClock);

private:
    CUniqueFd m_fdJsonl;
};
