/*
 * Appends the simulated module's records to frames.jsonl and formats them for the log. Open must
 * succeed before Write puts anything on disk; until then Write does nothing and reports success.
 * Each line is built by JsonLine, stamped with the current UTC wall-clock time beside the record's
 * own seconds since start. Describe gives the same record as one human-readable line.
 */
#include "SimRecorder.h"

#include "platform/atomicfile.h"
#include "platform/jsonlines.h"

#include <cstdio>
#include <ctime>
#include <unistd.h>

namespace
{
// Millisecond precision is truncated from tv_nsec, not rounded: 999999999 ns gives 999.
std::string WallClockNow()
{
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    tm parts{};
    gmtime_r(&ts.tv_sec, &parts);
    char sz[80];
    std::snprintf(sz, sizeof sz, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", parts.tm_year + 1900,
                  parts.tm_mon + 1, parts.tm_mday, parts.tm_hour, parts.tm_min, parts.tm_sec,
                  static_cast<int>(ts.tv_nsec / 1000000));
    return sz;
}
} // namespace

bool CSimRecorder::Open(const std::string& strOutDir, std::string& strWhy)
{
    m_fdJsonl = OpenAppendFile(strOutDir + "/frames.jsonl", strWhy);
    return IsOpen();
}

bool CSimRecorder::Write(const SimRecord& record)
{
    // With no output folder the recorder stays closed, and a record counts as written so callers
    // need not tell the two cases apart.
    if (!m_fdJsonl)
        return true;
    // One write a line: a reader never sees half of one.
    const std::string strLine = JsonLine(record, WallClockNow()) + "\n";
    // A short write counts as a failure; the rest of the line is not retried.
    return ::write(m_fdJsonl.Get(), strLine.data(), strLine.size()) ==
           static_cast<ssize_t>(strLine.size());
}

std::string CSimRecorder::JsonLine(const SimRecord& record, const std::string& strWallClock)
{
    // Indexed by nKind, so the entries must keep the enum's order: frame, block, dropped.
    static const char* const s_kinds[] = {"frame", "block", "dropped"};
    CJsonLine line;
    line.String("time", strWallClock)
        .Fixed("t", record.dTime, 3)
        .String("kind", s_kinds[record.nKind]);
    // An opcode of 0, as blocks and drops carry, becomes JSON null rather than a one-character
    // string.
    if (record.chOpcode)
        line.String("opcode", std::string(1, record.chOpcode));
    else
        line.Null("opcode");
    return line.Number("id", record.nId)
        .String("payload", record.strPayload)
        .Number("bytes", static_cast<std::int64_t>(record.nBytes))
        .Bool("answered", record.bAnswered)
        .String("note", record.strNote)
        .Text();
}

std::string CSimRecorder::Describe(const SimRecord& record)
{
    std::string str;
    // Every kind but a block is labelled "frame" followed by its opcode.
    if (record.nKind == SimRecord::KIND_BLOCK)
        str = "data block";
    else
        str = std::string("frame ") + record.chOpcode;
    str += " id " + std::to_string(record.nId);
    if (!record.strPayload.empty())
        str += " " + record.strPayload;
    str += record.bAnswered ? ", answered" : ", not answered";
    if (!record.strNote.empty())
        str += " (" + record.strNote + ")";
    return str;
}
