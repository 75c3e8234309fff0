// The simulated module's frame reader: bytes and their arrival time in, complete
// command frames, data blocks and dropped bytes out. No descriptor, thread or
// lock: the module's thread feeds it, and tests and the fuzzer call it directly.
//
// It knows the frame layout (SimModule.h gives the wire format) but not what a
// frame means: a frame's opcode only fixes its length, and an image header ('G'
// ... 'S') announces the data block that follows. A block is kept for the
// module's own ids and for 255 (everyone); for another id it is counted and
// its bytes are not kept. A frame not complete within the frame limit, and a
// block that receives nothing for the block silence, are dropped once
// CheckTimeouts sees the window has passed.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

constexpr std::uint8_t SIM_ESC = 0x1B;

// The start of every frame and every reply: ESC, id, 255 - id.
std::vector<std::uint8_t> SimFrameStart(std::uint8_t byId);

// Printable ASCII as it is, other bytes as <hh>.
std::string SimPrintable(const std::uint8_t* p, std::size_t n);

struct SimReadEvent
{
    enum Kind
    {
        EVENT_FRAME,   // a complete command frame or image header
        EVENT_BLOCK,   // a complete data block
        EVENT_DROPPED, // bytes that did not make a frame or block
    };
    Kind nKind = EVENT_FRAME;
    // A frame: all of its bytes. A block: its bytes when addressed, else empty.
    std::vector<std::uint8_t> vecBytes;
    int nId = -1;            // -1 when unknown
    std::size_t nBytes = 0;  // a block's length; how many bytes were dropped
    std::size_t nBehind = 0; // a frame: bytes known to follow it (already on the line)
    bool bAddressed = false; // a block: for one of the module's ids or for everyone
    bool bLineCut = false;   // dropped because the line went away in a data block
    std::string strWhy;      // why bytes were dropped
};

class CSimFrameReader
{
public:
    using Clock = std::chrono::steady_clock;
    using TimePoint = Clock::time_point;

    CSimFrameReader(std::uint8_t byId, std::chrono::milliseconds msFrameLimit,
                    std::chrono::milliseconds msBlockSilence);
    // A reader for several modules on one line: a block is kept for any of the ids.
    CSimFrameReader(std::vector<std::uint8_t> vecIds, std::chrono::milliseconds msFrameLimit,
                    std::chrono::milliseconds msBlockSilence);

    // The line goes away this many bytes into a data block (0: never): the
    // block's bytes so far are dropped (bLineCut) and everything after is ignored.
    void SetBlockCut(std::size_t nBytes) { m_nBlockCut = nBytes; }

    // Reads n bytes that arrived at now; nAfter: bytes known to follow them.
    std::vector<SimReadEvent> Feed(const std::uint8_t* p, std::size_t n, std::size_t nAfter,
                                   TimePoint now);
    // Drops an unfinished frame or a silent block whose window has passed.
    std::vector<SimReadEvent> CheckTimeouts(TimePoint now);
    // When CheckTimeouts has something to do, if ever.
    std::optional<TimePoint> Deadline() const;

    bool InFrame() const { return m_nMode == MODE_FRAME; }
    bool InBlock() const { return m_nMode == MODE_BLOCK; }
    bool LineCut() const { return m_bLineCut; }

private:
    enum Mode
    {
        MODE_HUNT,
        MODE_FRAME,
        MODE_BLOCK,
    };

    void Read(const std::uint8_t* p, std::size_t n, std::size_t nAfter, TimePoint now);
    void Resync(const std::string& strWhy, const std::uint8_t* pTail, std::size_t nTail,
                std::size_t nAfter, TimePoint now);
    void Complete(std::size_t nBehind, TimePoint now);
    void FinishBlock();
    void Drop(std::size_t nBytes, const std::string& strWhy, int nId, bool bLineCut = false);

    const std::vector<std::uint8_t> m_vecIds;
    const std::chrono::milliseconds m_msFrameLimit;
    const std::chrono::milliseconds m_msBlockSilence;
    std::size_t m_nBlockCut = 0;
    bool m_bLineCut = false;
    std::vector<SimReadEvent> m_vecEvents; // of the call under way

    Mode m_nMode = MODE_HUNT;
    std::vector<std::uint8_t> m_vecFrame;
    TimePoint m_tFrameStart;
    std::size_t m_nBlockLength = 0;
    std::size_t m_nBlockReceived = 0;
    std::vector<std::uint8_t> m_vecBlock;
    bool m_bBlockAddressed = false;
    std::uint8_t m_byBlockId = 0;
    TimePoint m_tLastBlockByte;
};
