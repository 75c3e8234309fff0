// What a frame and a block do to the simulated module, without a line: the
// reply, the state, the record's note and the log, for each kind of frame.
#include "SimBehaviour.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
using Bytes = std::vector<std::uint8_t>;

// Frames are built from the module's frame start for the id, then the rest as ASCII, so Frame(1,
// "D007") is the start followed by 'D', '0', '0', '7'; the opcode then sits at index 3, as the
// header literal below spells out.
Bytes Frame(std::uint8_t byId, const std::string& strRest)
{
    Bytes bytes = SimFrameStart(byId);
    bytes.insert(bytes.end(), strRest.begin(), strRest.end());
    return bytes;
}

// A reply as text: "<1b><01><fe>DK".
std::string Text(const Bytes& bytes)
{
    return SimPrintable(bytes.data(), bytes.size());
}

// Expected replies are written as frames from id 1, the id every case addresses when it expects an
// answer.
std::string Reply(const std::string& strRest)
{
    return Text(Frame(1, strRest));
}

// One row of the dispatch table: the frame, how many bytes follow it in the same write (nBehind),
// and everything SimDispatch should produce and leave behind.
struct FrameCase
{
    const char* pszName;
    Bytes frame;
    std::size_t nBehind;
    std::string strReply; // as Text shows it; empty: no answer
    std::string strNote;
    std::vector<std::string> vecLog;
    bool bPanelChanged;
    // The state afterwards: brightness, panel on, shown slot.
    int nBrightness;
    bool bPanelOn;
    int nShownSlot;
};

TEST(SimDispatch, EachFrameActsAndAnswersAsTheWireFormatSays)
{
    // The same image header is run twice: alone it is answered at once; with 256 bytes behind it,
    // the answer waits for the block.
    const Bytes header{0x1B, 1, 0xFE, 'G', 0x01, 0x00, 'S'};
    // Rows that leave the state alone expect brightness 10, panel on and shown slot -1, the values
    // a fresh SimState starts with; "B03" sent to 0xFF sets brightness 3 yet answers nothing.
    const FrameCase cases[] = {
        {"info", Frame(1, "I"), 0, Reply("KD-7705 V1.00"), "", {}, false, 10, true, -1},
        {"show", Frame(1, "D007"), 0, Reply("DK"), "", {}, true, 10, true, 7},
        {"show, not digits",
         Frame(1, "D0x7"),
         0,
         Reply("DE"),
         "",
         {"refused D 0x7"},
         false,
         10,
         true,
         -1},
        {"store without a block",
         Frame(1, "S003"),
         0,
         Reply("SE"),
         "",
         {"store refused: no complete data block yet", "refused S 003"},
         false,
         10,
         true,
         -1},
        {"brightness", Frame(1, "B05"), 0, Reply("BK"), "", {}, true, 5, true, -1},
        {"brightness above 15",
         Frame(1, "B16"),
         0,
         Reply("BE"),
         "",
         {"refused B 16"},
         false,
         10,
         true,
         -1},
        {"panel off", Frame(1, "d0"), 0, Reply("dK"), "", {}, true, 10, false, -1},
        {"panel, neither 0 nor 1",
         Frame(1, "d2"),
         0,
         Reply("dE"),
         "",
         {"refused d 2"},
         false,
         10,
         true,
         -1},
        {"broadcast: acted on, not answered",
         Frame(0xFF, "B03"),
         0,
         "",
         "broadcast",
         {},
         true,
         3,
         true,
         -1},
        {"another id: neither", Frame(2, "D007"), 0, "", "not addressed", {}, false, 10, true, -1},
        {"header alone", header, 0, Reply("GH"), "", {}, false, 10, true, -1},
        {"header with its block behind",
         header,
         256,
         "",
         "block follows in the same write; answered when complete",
         {},
         false,
         10,
         true,
         -1},
    };
    // Every case gets a new config and state, so no case sees another's brightness, panel or slot.
    for (const FrameCase& c : cases)
    {
        SCOPED_TRACE(c.pszName);
        SimConfig config;
        SimState state;
        const SimStep step = SimDispatch(config, state, c.frame, c.nBehind);
        EXPECT_EQ(Text(step.vecReply), c.strReply);
        EXPECT_EQ(step.record.nKind, SimRecord::KIND_FRAME);
        EXPECT_EQ(step.record.chOpcode, static_cast<char>(c.frame[3]));
        EXPECT_EQ(step.record.strNote, c.strNote);
        EXPECT_EQ(step.vecLog, c.vecLog);
        EXPECT_EQ(step.bPanelChanged, c.bPanelChanged);
        EXPECT_FALSE(step.storedSlot.has_value());
        EXPECT_EQ(state.nBrightness, c.nBrightness);
        EXPECT_EQ(state.bPanelOn, c.bPanelOn);
        EXPECT_EQ(state.nShownSlot, c.nShownSlot);
        // No frame here is a store with a block behind it, so no slot is ever filled.
        EXPECT_TRUE(state.mapSlots.empty());
    }
}

TEST(SimDispatch, ABlockIsKeptAndAStoreFilesItUnderItsNumber)
{
    SimConfig config;
    // 96 by 64 pixels at two bytes each: 96 * 64 * 2 = 12288; the 96x96 panel takes 18432 the same
    // way.
    config.strModel = "KD-7702"; // 96x64: 12288 bytes a picture
    SimState state;
    // Slot 3 is the shown one, so the store into slot 3 below must report the panel as changed.
    state.nShownSlot = 3;

    // A block of another size is kept as received, and said to be off.
    SimReadEvent block;
    block.nKind = SimReadEvent::EVENT_BLOCK;
    block.nId = 1;
    block.bAddressed = true;
    block.vecBytes = Bytes(4, 0xAB);
    block.nBytes = 4;
    SimStep step = SimFinishBlock(config, state, block);
    EXPECT_EQ(Text(step.vecReply), Reply("GK"));
    EXPECT_EQ(step.record.nKind, SimRecord::KIND_BLOCK);
    EXPECT_EQ(step.record.strNote, "size mismatch");
    ASSERT_EQ(step.vecLog.size(), 1u);
    EXPECT_EQ(step.vecLog[0], "size mismatch: data block of 4 bytes, the 96x64 panel takes 12288; "
                              "kept as received");
    // The mismatched block still becomes lastBlock, the data the next store will file.
    EXPECT_EQ(state.lastBlock, Bytes(4, 0xAB));

    // Stored into the slot the panel shows: the panel changes with it.
    step = SimDispatch(config, state, Frame(1, "S003"), 0);
    EXPECT_EQ(Text(step.vecReply), Reply("SK"));
    EXPECT_EQ(step.storedSlot, 3);
    EXPECT_TRUE(step.bPanelChanged);
    EXPECT_EQ(state.mapSlots.at(3), Bytes(4, 0xAB));

    // A block for another module is counted, not kept, not answered.
    SimReadEvent other;
    other.nKind = SimReadEvent::EVENT_BLOCK;
    // Id 2 is not this module, so the block is only recorded.
    other.nId = 2;
    other.nBytes = 12288;
    step = SimFinishBlock(config, state, other);
    EXPECT_TRUE(step.vecReply.empty());
    EXPECT_EQ(step.record.strNote, "not addressed");
    EXPECT_TRUE(step.vecLog.empty());
    // lastBlock is untouched, so a store would still file the earlier 4 bytes.
    EXPECT_EQ(state.lastBlock, Bytes(4, 0xAB));
}
} // namespace
