// The simulated module's frame reader on its own: bytes and times in, events out.
#include "SimFrameReader.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;
using TimePoint = CSimFrameReader::TimePoint;

// Each step's time is T0 plus its milliseconds, so every window in the cases counts from T0.
const TimePoint T0 = TimePoint{} + 1h;

// Builds the start bytes for byId and appends the rest as text. The cases show the start as 0x1B,
// the id and its complement, so Frame(1, "I") is 1B 01 FE 'I'.
Bytes Frame(std::uint8_t byId, const std::string& strRest)
{
    Bytes bytes = SimFrameStart(byId);
    bytes.insert(bytes.end(), strRest.begin(), strRest.end());
    return bytes;
}

// Builds an image header: 'G', the length high byte then low byte, then 'S'. The casts keep only
// the low 16 bits of nLength. Header(1, 4) gives 1B 01 FE 'G' 00 04 'S', which prints as
// "G<00><04>S".
Bytes Header(std::uint8_t byId, std::size_t nLength)
{
    Bytes bytes = SimFrameStart(byId);
    bytes.insert(bytes.end(), {'G', static_cast<std::uint8_t>(nLength >> 8),
                               static_cast<std::uint8_t>(nLength & 0xFF), 'S'});
    return bytes;
}

// Takes a by value, so each + builds a new vector and leaves both operands unchanged.
Bytes operator+(Bytes a, const Bytes& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// One event as a short line: "frame I id 1", "block 4 id 2 not kept",
// "dropped 3 id 1: bad complement, dropped <1b><01><01>".
std::string Summary(const SimReadEvent& event)
{
    // Turns each event kind into the text the cases compare.
    switch (event.nKind)
    {
    case SimReadEvent::EVENT_FRAME:
        // Skips the three start bytes, so only the opcode and its arguments print. "behind"
        // appears only when it is nonzero.
        return "frame " + SimPrintable(event.vecBytes.data() + 3, event.vecBytes.size() - 3) +
               " id " + std::to_string(event.nId) +
               (event.nBehind ? " behind " + std::to_string(event.nBehind) : "");
    case SimReadEvent::EVENT_BLOCK:
        // A block that is not kept but still carries bytes gets a trailing "!", so no expected
        // line can match it by accident.
        return "block " + std::to_string(event.nBytes) + " id " + std::to_string(event.nId) +
               (event.bAddressed ? " kept " + std::to_string(event.vecBytes.size())
                                 : " not kept" + std::string(event.vecBytes.empty() ? "" : "!"));
    case SimReadEvent::EVENT_DROPPED:
        // " cut" marks a drop caused by the line being cut rather than by a timeout or bad bytes.
        return "dropped " + std::to_string(event.nBytes) + " id " + std::to_string(event.nId) +
               (event.bLineCut ? " cut" : "") + ": " + event.strWhy;
    }
    // Reached only for a kind outside the three handled above.
    return "?";
}

// A step: bytes that arrive at a time, or (no bytes) a look at the windows then.
struct Step
{
    int nAtMs;
    Bytes bytes;
    // When true, the step calls CheckTimeouts at nAtMs instead of feeding bytes.
    bool bCheck = false;
    // Passed to Feed as the count of bytes known to follow this read. Header(1, 4) with nAfter 4
    // reports "behind 4".
    std::size_t nAfter = 0;
};

Step At(int nAtMs, Bytes bytes, std::size_t nAfter = 0)
{
    return {nAtMs, std::move(bytes), false, nAfter};
}

Step Check(int nAtMs)
{
    return {nAtMs, {}, true};
}

struct ReaderCase
{
    const char* pszName;
    std::vector<Step> steps;
    std::vector<std::string> events;
    // Passed to SetBlockCut. In the last case, 3 makes the line drop after 3 of the 4 block bytes.
    std::size_t nBlockCut = 0;
};

Bytes Text(const std::string& str)
{
    return Bytes(str.begin(), str.end());
}

// Has the shape of an info frame, yet follows a header, so the reader must take it as block data,
// never as a frame.
const Bytes BLOCK4 = {0x1B, 0x01, 0xFE, 'I'}; // a frame look-alike: pixel data

TEST(SimFrameReaderTest, Table)
{
    // "behind" counts the bytes left after a frame in the same read. Frame B15 is 6 bytes, d0 is 5
    // and S001 is 7, so the first frame is behind 5 + 7 = 12, the second behind 7 and the last
    // behind none.
    const ReaderCase cases[] = {
        {"a whole frame", {At(0, Frame(1, "I"))}, {"frame I id 1"}},
        {"a frame split over three reads",
         {At(0, {0x1B}), At(10, {0x01, 0xFE, 'D'}), At(20, Text("007"))},
         {"frame D007 id 1"}},
        {"every command frame",
         {At(0, Frame(1, "B15") + Frame(1, "d0") + Frame(1, "S001"))},
         {"frame B15 id 1 behind 12", "frame d0 id 1 behind 7", "frame S001 id 1"}},
        {"garbage before a frame",
         {At(0, Text("ab") + Frame(1, "I"))},
         {"dropped 2 id -1: bytes before 0x1B dropped", "frame I id 1"}},
        {"a bad complement",
         {At(0, Bytes{0x1B, 0x01, 0x01} + Frame(1, "I"))},
         {"dropped 3 id 1: bad complement, dropped <1b><01><01>", "frame I id 1"}},
        {"a frame start inside a bad one is read again",
         {At(0, Bytes{0x1B, 0x1B, 0x01, 0xFE, 'I'})},
         {"dropped 1 id 27: bad complement, dropped <1b>", "frame I id 1"}},
        {"an unknown opcode",
         {At(0, Frame(1, "Z") + Frame(1, "I"))},
         {"dropped 4 id 1: unknown opcode Z, dropped <1b><01><fe>Z", "frame I id 1"}},
        {"an image header without 'S'",
         {At(0, Frame(1, "G\x01\x02T"))},
         {"dropped 7 id 1: image header without 'S', dropped <1b><01><fe>G<01><02>T"}},
        {"a header and its block in one read",
         {At(0, Header(1, 4) + BLOCK4 + Frame(1, "I"))},
         {"frame G<00><04>S id 1 behind 8", "block 4 id 1 kept 4", "frame I id 1"}},
        {"a header, then its block",
         {At(0, Header(1, 4), 0), At(5, {0x1B, 0x01}, 2), At(9, {0xFE, 'I'})},
         {"frame G<00><04>S id 1", "block 4 id 1 kept 4"}},
        {"bytes known to follow count as behind",
         {At(0, Header(1, 4), 4), At(1, BLOCK4)},
         {"frame G<00><04>S id 1 behind 4", "block 4 id 1 kept 4"}},
        {"a block for another id is read, not kept",
         {At(0, Header(2, 4) + BLOCK4 + Frame(1, "I"))},
         {"frame G<00><04>S id 2 behind 8", "block 4 id 2 not kept", "frame I id 1"}},
        {"a block for everyone is kept",
         {At(0, Header(255, 4) + BLOCK4)},
         {"frame G<00><04>S id 255 behind 4", "block 4 id 255 kept 4"}},
        {"an empty block ends with its header",
         {At(0, Header(1, 0) + Frame(1, "I"))},
         {"frame G<00><00>S id 1 behind 4", "block 0 id 1 kept 0", "frame I id 1"}},
        {"a frame not complete within 1 s",
         {At(0, {0x1B, 0x01, 0xFE}), Check(999), Check(1000), At(1001, Frame(1, "I"))},
         {"dropped 3 id 1: command frame not complete within 1 s, dropped <1b><01><fe>",
          "frame I id 1"}},
        {"a stalled frame gives way to the frame start inside it",
         {At(0, Bytes{0x1B, 0x01, 0xFE, 'D', '0', 0x1B}), Check(1000), At(1500, {0x01, 0xFE, 'I'})},
         {"dropped 5 id 1: command frame not complete within 1 s, dropped <1b><01><fe>D0",
          "frame I id 1"}},
        {"a block cut short by 3 s of silence",
         {At(0, Header(1, 4) + Bytes{1, 2}), Check(2999), Check(3000), At(3001, Frame(1, "I"))},
         {"frame G<00><04>S id 1 behind 2",
          "dropped 2 id 1: data block silent for 3 s: 2 of 4 bytes dropped", "frame I id 1"}},
        {"each byte of a block opens its silence window again",
         {At(0, Header(1, 4) + Bytes{1}), At(2000, {2}), Check(4999), At(5000, {3, 4})},
         {"frame G<00><04>S id 1 behind 1", "block 4 id 1 kept 4"}},
        {"a silent block for another id is dropped too",
         {At(0, Header(9, 4)), Check(3000)},
         {"frame G<00><04>S id 9",
          "dropped 0 id 9: data block silent for 3 s: 0 of 4 bytes dropped"}},
        {"the line cut inside a block",
         {At(0, Header(1, 4) + Bytes{1, 2, 3, 4} + Frame(1, "I")), At(1, Frame(1, "I"))},
         {"frame G<00><04>S id 1 behind 8",
          "dropped 3 id 1 cut: hang-up in a data block: 3 of 4 bytes dropped"},
         3},
    };
    for (const ReaderCase& c : cases)
    {
        // Each case gets a fresh reader, so no state carries over between cases. The expected "1
        // s" and "3 s" windows match 1000ms and 3000ms.
        CSimFrameReader reader(1, 1000ms, 3000ms);
        reader.SetBlockCut(c.nBlockCut);
        std::vector<std::string> events;
        for (const Step& step : c.steps)
        {
            const TimePoint t = T0 + std::chrono::milliseconds(step.nAtMs);
            const auto got =
                step.bCheck ? reader.CheckTimeouts(t)
                            : reader.Feed(step.bytes.data(), step.bytes.size(), step.nAfter, t);
            for (const SimReadEvent& event : got)
                events.push_back(Summary(event));
        }
        // Streaming the name makes a failure report which case broke.
        EXPECT_EQ(events, c.events) << c.pszName;
    }
}

// Checks that the deadline tracks whichever window is open: none when idle, and 1 s from a frame's
// first byte.
TEST(SimFrameReaderTest, DeadlineFollowsTheOpenWindow)
{
    CSimFrameReader reader(1, 1000ms, 3000ms);
    EXPECT_FALSE(reader.Deadline());
    reader.Feed(Bytes{0x1B}.data(), 1, 0, T0);
    EXPECT_EQ(reader.Deadline(), T0 + 1000ms);
    const Bytes header = Header(1, 2);
    // Skips the header's first byte, which the earlier Feed already gave, so the frame is
    // completed rather than restarted.
    reader.Feed(header.data() + 1, header.size() - 1, 0, T0 + 10ms);
    EXPECT_TRUE(reader.InBlock());
    // With the header complete, the block's silence window runs 3 s from this read.
    EXPECT_EQ(reader.Deadline(), T0 + 10ms + 3000ms);
    reader.Feed(Bytes{7, 7}.data(), 2, 0, T0 + 20ms);
    // The two bytes complete the block, so no window stays open.
    EXPECT_FALSE(reader.Deadline());
}
} // namespace
