// A simulated OLED module on a pseudo-terminal pair.
//
// The module is the peer on the serial line for tests, demos and users without
// hardware. It is deliberately written apart from the system's protocol and
// encoding code: it parses and decodes every byte itself, so that end-to-end
// tests compare the system against an independent reading of the wire format.
//
// Wire format it accepts (every frame starts with 0x1B, then the device id, then
// 255 - id):
//   ESC id ~id 'I'                   info
//   ESC id ~id 'D' d d d             show slot ddd
//   ESC id ~id 'S' d d d             store the last complete data block in slot ddd
//   ESC id ~id 'B' d d               brightness 00 to 15
//   ESC id ~id 'd' '0' | '1'         panel off / on
//   ESC id ~id 'G' hi lo 'S'         a data block of (hi << 8 | lo) bytes follows
// Several modules may share the line (SimConfig::vecOtherIds): each of the ids
// answers its own frames and keeps its own last block and slots; they share one
// panel (brightness, on/off and the picture shown), which is all the
// simulator shows.
// A frame whose third byte is not the complement of the second is not a frame:
// its 0x1B is dropped and the bytes after it are searched again. A frame for
// another id is read to its end (a 'G' frame with its block) and ignored. Id 255
// addresses every module: acted on, never answered. Bytes before a 0x1B are
// dropped. A command frame not complete within 1 s, and a data block that
// receives nothing for 3 s, are dropped and logged (SimTiming; tests may widen them).
//
// Replies (each in one write unless a fault says otherwise):
//   'I'                 ESC id ~id "<model> <firmware>"        (7 + 1 + 5 characters)
//   'D' 'S' 'B' 'd'     ESC id ~id <opcode> 'K'                done
//                       ESC id ~id <opcode> 'E'                refused: payload not
//                       digits / out of range, or 'S' before any complete block
//   'G' header          ESC id ~id 'G' 'H'                     header taken, block awaited
//   data block          ESC id ~id 'G' 'K'                     block complete
// The header is acknowledged at once when it comes alone; when bytes of its block
// are already waiting behind it (header and block in one write), the module
// answers once, when the block is complete, as a module on a real line would
// still be receiving while the host is writing.
//
// Faults (for tests, each selectable, see SimFaults): silent; replies with every
// 0x1B turned into '?'; a reply delay; replies split into two writes; 100 filler
// bytes '#' before each reply; 4 garbage bytes A5 5A C3 3C before each reply;
// hang-up (the master closed) after N frames, or after N bytes of a data block
// (the block's bytes so far dropped: a line that went away mid-block); line pacing at 115200 8N1,
// i.e. at most 11520 bytes a second received: while the host keeps bytes waiting the line never
// rests, so a download takes its wire time.
#pragma once

#include "SimRecorder.h"
#include "platform/unique_fd.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

struct SimFaults
{
    bool bSilent = false;   // act, never answer
    bool bNoEsc = false;    // every 0x1B of a reply sent as '?'
    int nDelayMs = 0;       // each reply written this long after it is due
    bool bSplit = false;    // each reply in two writes; the second once the host read the first
    bool bLong = false;     // 100 filler bytes '#' before each reply (more than 100 in all)
    bool bGarbage = false;  // A5 5A C3 3C before each reply
    int nHangupAfter = 0;   // close the master after this many frames (0: never)
    int nHangupInBlock = 0; // close the master once this many bytes of a data block came (0: never)
    bool bPace = false;     // receive at most 11520 bytes a second

    // Parses one "--fault" value: silent, no-esc, delay=N, split, long, garbage,
    // hangup=N, hangup-block=N, pace. False for an unknown name or a bad number.
    bool Parse(const std::string& strSpec);
};

// The module's windows. The program always runs with the defaults; a test whose
// thread may stall on a loaded machine gives generous ones.
struct SimTiming
{
    int nFrameLimitMs = 1000;   // a command frame must be complete within this
    int nBlockSilenceMs = 3000; // a data block may receive nothing this long
    int nSplitGapMs = 50;       // least time between the two parts of a split reply
    // Longest wait for the host to read what was written: the first part of a split
    // reply, or the last reply before a hang-up.
    int nDrainLimitMs = 1000;
};

struct SimConfig
{
    std::uint8_t byId = 1;
    std::vector<std::uint8_t> vecOtherIds; // further modules on the same line, each answering
    std::string strModel = "KD-7705";      // exactly 7 characters
    std::string strFirmware = "V1.00";     // exactly 5 characters
    std::string strOutDir;                 // empty: no files written
    SimFaults faults;
    SimTiming timing;
    // Receives each log line (drops, mismatches, frames). Empty: the debug trace.
    std::function<void(const std::string&)> fnLog;
    bool bLogFrames = false; // also log one line per frame, not only the exceptions
};

// A piece of paced input: when it was on the line, in seconds since the module
// started (line time, not when the module's thread got to it).
struct SimLinePiece
{
    double dStart = 0;
    double dEnd = 0;
    std::size_t nBytes = 0;
};

struct SimState
{
    int nBrightness = 10;
    bool bPanelOn = true;
    int nShownSlot = -1;                                // -1: nothing shown yet
    std::map<int, std::vector<std::uint8_t>> mapSlots;  // the last stored in each slot, any id
    std::optional<std::vector<std::uint8_t>> lastBlock; // the last addressed block, any id
    // Each id's last block and slots (the same as above with one id).
    std::map<int, std::vector<std::uint8_t>> mapLastBlocks;
    std::map<int, std::map<int, std::vector<std::uint8_t>>> mapIdSlots;
    std::vector<SimRecord> vecRecords;
    std::size_t nFrames = 0;  // complete frames, whatever their id
    std::size_t nBlocks = 0;  // complete data blocks, whatever their id
    std::size_t nDropped = 0; // drop records
    std::size_t nReplies = 0; // replies written (a split reply counts once)
    std::size_t nBytesIn = 0; // bytes received
    std::size_t nWakeups = 0; // turns of the module's loop (a spinning module shows here)
    bool bHungUp = false;
    std::size_t nPanelVersion = 0; // grows whenever the panel's picture may have changed
    std::vector<std::string> vecLog;
    std::vector<SimLinePiece> vecLinePieces; // paced input, oldest first (the latest kept)
};

// "1 frame", "2 frames": a count of frames as the module's texts say it.
std::string SimFramesText(std::size_t nFrames);

class CSimModule
{
public:
    CSimModule() = default;
    ~CSimModule();
    CSimModule(const CSimModule&) = delete;
    CSimModule& operator=(const CSimModule&) = delete;

    // Opens a fresh pseudo-terminal pair, puts it into raw mode and starts the
    // module's thread. False (and nothing running) on a bad configuration or a
    // failed open. A module that runs is stopped first.
    bool Start(const SimConfig& config);
    // Ends the thread and closes everything; the state stays readable.
    void Stop();
    bool IsRunning() const { return m_thread.joinable(); }

    // The slave side the host opens, e.g. /dev/pts/7.
    std::string SlavePath() const { return m_strSlavePath; }
    // The output folder (empty when none).
    std::string OutDir() const { return m_config.strOutDir; }

    SimState State() const;
    // The state without its slots, last block, records, log and line pieces (cheap to
    // take often).
    SimState Summary() const;
    int Brightness() const;
    bool PanelOn() const;
    int ShownSlot() const;
    std::optional<std::vector<std::uint8_t>> Slot(int nSlot) const;
    std::size_t FrameCount() const;
    // What the panel shows, 8-bit RGB, top row first: the shown slot decoded,
    // dimmed to (brightness + 1) / 16; black when off or when the slot is empty.
    std::vector<std::uint8_t> PanelRgb(int& nWidth, int& nHeight) const;

    // Waits until pred holds for the state (checked under the module's lock at
    // every change) or the time-out passes; returns whether it held.
    bool WaitFor(const std::function<bool(const SimState&)>& pred,
                 std::chrono::milliseconds timeout) const;

    // Changes the faults of a running module.
    void SetFaults(const SimFaults& faults);

    // The panel size the model code stands for (128x128 for codes not in the table).
    static void PanelSize(const std::string& strModel, int& nWidth, int& nHeight);

private:
    class CEngine;
    void Run();

    SimConfig m_config;
    std::string m_strSlavePath;
    CUniqueFd m_fdMaster;
    CUniqueFd m_fdSlave; // kept open so the master never sees a hang-up
    CUniqueFd m_fdStop;  // eventfd
    std::thread m_thread;

    mutable std::mutex m_mutex;
    mutable std::condition_variable m_cv;
    SimState m_state;   // guarded by m_mutex
    SimFaults m_faults; // guarded by m_mutex
};
