// What a command frame or a data block does to the module: plain functions
// over its state, with no line, thread, lock or file. The module's thread runs
// them under its lock, then carries out what they return (the reply with its
// faults, the slot's files, the log); tests call them directly.
#pragma once

#include "SimFrameReader.h"
#include "SimModule.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// What one frame or block did, for the module's thread to carry out.
struct SimStep
{
    // The frame or block as recorded; bAnswered is the thread's to set (a
    // silent module answers nothing).
    SimRecord record;
    std::vector<std::uint8_t> vecReply; // empty: no answer
    std::vector<std::string> vecLog;    // lines for the log, in order
    bool bPanelChanged = false;         // what the panel shows may have changed
    std::optional<int> storedSlot;      // the slot a store filled
};

// The ids the module answers: its own and those of the other modules on its line.
std::vector<std::uint8_t> SimOwnIds(const SimConfig& config);
bool SimAnswersId(const SimConfig& config, std::uint8_t byId);

// A complete command frame or image header (all of its bytes); nWaitingBehind:
// bytes known to follow it on the line. Acts on the state when the frame is
// addressed to the module or to everyone; answers only the module's own id.
SimStep SimDispatch(const SimConfig& config, SimState& state,
                    const std::vector<std::uint8_t>& vecFrame, std::size_t nWaitingBehind);

// A complete data block: an addressed one becomes the last block (its bytes
// move into the state), whatever its size; a size that does not fit the panel
// is noted and logged.
SimStep SimFinishBlock(const SimConfig& config, SimState& state, SimReadEvent& block);
