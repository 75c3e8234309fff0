/*
 * Decides how the simulated module answers each command frame and each completed data block, and
 * updates the shared SimState. SimDispatch reads the id at byte 1 and the opcode at byte 3. An id
 * of its own gets a reply, the broadcast id 0xFF changes state but is never answered, and any
 * other id is only recorded. A 'G' frame announces a block. SimFinishBlock later takes that block,
 * replies 'G','K' to own ids and keeps it as each id's last block, which a later 'S' frame copies
 * into a slot.
 */
#include "SimBehaviour.h"

#include "SimRecorder.h"

#include <algorithm>

namespace
{
// Reads n ASCII decimal digits; nothing when any byte is not a digit.
std::optional<int> Digits(const std::uint8_t* p, std::size_t n)
{
    // For example, "042" gives 42 and "4a2" gives nothing. Callers read only 2 or 3 digits, so the
    // int cannot overflow.
    int nValue = 0;
    for (std::size_t i = 0; i < n; ++i)
    {
        if (p[i] < '0' || p[i] > '9')
            return std::nullopt;
        nValue = nValue * 10 + (p[i] - '0');
    }
    return nValue;
}

// The note of a frame or block for an id: not addressed, broadcast, or none.
std::string AddressNote(bool bAddressed, std::uint8_t byId)
{
    if (!bAddressed)
        return "not addressed";
    // An addressed frame for one of its own ids gets an empty note.
    return byId == 0xFF ? "broadcast" : "";
}
} // namespace

std::vector<std::uint8_t> SimOwnIds(const SimConfig& config)
{
    std::vector<std::uint8_t> vecIds;
    vecIds.reserve(1 + config.vecOtherIds.size());
    // The main id comes first, then the others in their given order, with duplicates kept.
    vecIds.push_back(config.byId);
    for (const std::uint8_t byId : config.vecOtherIds)
        vecIds.push_back(byId);
    return vecIds;
}

bool SimAnswersId(const SimConfig& config, std::uint8_t byId)
{
    return byId == config.byId || std::find(config.vecOtherIds.begin(), config.vecOtherIds.end(),
                                            byId) != config.vecOtherIds.end();
}

SimStep SimDispatch(const SimConfig& config, SimState& state,
                    const std::vector<std::uint8_t>& vecFrame, std::size_t nWaitingBehind)
{
    const std::vector<std::uint8_t>& f = vecFrame;
    const std::uint8_t byId = f[1];
    const char chOp = static_cast<char>(f[3]);
    const bool bBroadcast = byId == 0xFF;
    // bAddressed marks the frames whose state this module acts on; bAnswer marks the only frames
    // that get reply bytes.
    const bool bAddressed = SimAnswersId(config, byId) || bBroadcast;
    const bool bAnswer = SimAnswersId(config, byId) && !bBroadcast;

    SimStep step;
    SimRecord& record = step.record;
    record.nKind = SimRecord::KIND_FRAME;
    record.chOpcode = chOp;
    record.nId = byId;
    record.nBytes = f.size();
    // The payload is whatever follows the 4-byte frame head. The cases below read up to f[6], so
    // frames must be that long for their opcode.
    record.strPayload = SimPrintable(f.data() + 4, f.size() - 4);
    record.strNote = AddressNote(bAddressed, byId);

    // The reply's start, then the rest.
    auto reply = [&](std::initializer_list<std::uint8_t> rest)
    {
        step.vecReply = SimFrameStart(byId);
        step.vecReply.insert(step.vecReply.end(), rest);
    };
    auto ack = [&](bool bDone)
    {
        // The ack echoes the opcode, then 'K' or 'E'; a refusal is also logged.
        reply({f[3], static_cast<std::uint8_t>(bDone ? 'K' : 'E')});
        if (!bDone)
            step.vecLog.push_back(std::string("refused ") + chOp + " " + record.strPayload);
    };

    if (chOp == 'G')
    {
        // The length is big-endian: f[4]=0x01 and f[5]=0x20 give 288.
        const std::size_t nLength = static_cast<std::size_t>(f[4]) << 8 | f[5];
        record.strPayload = "length " + std::to_string(nLength);
        if (bAnswer)
        {
            // When block bytes already wait behind this frame in the same write, the 'H' reply is
            // held back and the block is answered when complete. A length of 0 is answered at
            // once.
            if (nWaitingBehind > 0 && nLength > 0)
                record.strNote = "block follows in the same write; answered when complete";
            else
                reply({'G', 'H'});
        }
    }
    else if (bAddressed)
    {
        switch (chOp)
        {
        case 'I':
            if (bAnswer)
            {
                reply({});
                const std::string strText = config.strModel + " " + config.strFirmware;
                step.vecReply.insert(step.vecReply.end(), strText.begin(), strText.end());
            }
            break;
        case 'D':
        {
            const auto slot = Digits(f.data() + 4, 3);
            if (slot)
            {
                state.nShownSlot = *slot;
                step.bPanelChanged = true;
            }
            ack(slot.has_value());
            break;
        }
        case 'S':
        {
            const auto slot = Digits(f.data() + 4, 3);
            // Each module stores its own last block; everyone's (255) stores each's.
            bool bOk = false;
            // A broadcast copies every id's last block into the slot, while an own id copies only
            // its own. In mapSlots, the last id copied wins. A bad slot or no block yet refuses
            // with 'E'.
            for (const auto& [nId, vecBlock] : state.mapLastBlocks)
            {
                if (!slot || (nId != byId && !bBroadcast))
                    continue;
                state.mapIdSlots[nId][*slot] = vecBlock;
                state.mapSlots[*slot] = vecBlock;
                bOk = true;
            }
            if (bOk)
            {
                step.storedSlot = *slot;
                // The panel changes only when the stored slot is the one on show.
                step.bPanelChanged = *slot == state.nShownSlot;
            }
            if (slot && !bOk)
                step.vecLog.push_back("store refused: no complete data block yet");
            ack(bOk);
            break;
        }
        case 'B':
        {
            const auto level = Digits(f.data() + 4, 2);
            // The level is two digits, "00" to "15".
            const bool bOk = level && *level <= 15;
            if (bOk)
            {
                state.nBrightness = *level;
                step.bPanelChanged = true;
            }
            ack(bOk);
            break;
        }
        case 'd':
        {
            const bool bOk = f[4] == '0' || f[4] == '1';
            if (bOk)
            {
                state.bPanelOn = f[4] == '1';
                step.bPanelChanged = true;
            }
            ack(bOk);
            break;
        }
        default:
            break;
        }
    }
    // reply and ack build bytes in every case, so they are cleared here for broadcasts and other
    // ids, whose state changes above still stand.
    if (!bAnswer)
        step.vecReply.clear();
    return step;
}

SimStep SimFinishBlock(const SimConfig& config, SimState& state, SimReadEvent& block)
{
    const std::uint8_t byId = static_cast<std::uint8_t>(block.nId);
    SimStep step;
    SimRecord& record = step.record;
    record.nKind = SimRecord::KIND_BLOCK;
    record.chOpcode = 0;
    record.nId = block.nId;
    record.nBytes = block.nBytes;
    record.strPayload = std::to_string(block.nBytes) + " bytes";
    record.strNote = AddressNote(block.bAddressed, byId);
    int nPanelWidth = 0;
    int nPanelHeight = 0;
    CSimModule::PanelSize(config.strModel, nPanelWidth, nPanelHeight);
    // The expected size is width x height x 2 bytes; for example, a 64x32 panel takes 4096.
    const std::size_t nPanelBytes =
        static_cast<std::size_t>(nPanelWidth) * static_cast<std::size_t>(nPanelHeight) * 2;
    // A mismatch is noted and logged, but the block is still kept.
    if (block.bAddressed && block.nBytes != nPanelBytes)
    {
        record.strNote += std::string(record.strNote.empty() ? "" : "; ") + "size mismatch";
        step.vecLog.push_back("size mismatch: data block of " + std::to_string(block.nBytes) +
                              " bytes, the " + std::to_string(nPanelWidth) + "x" +
                              std::to_string(nPanelHeight) + " panel takes " +
                              std::to_string(nPanelBytes) + "; kept as received");
    }
    // The 'G','K' reply depends only on the id, not on bAddressed.
    if (SimAnswersId(config, byId) && byId != 0xFF)
    {
        step.vecReply = SimFrameStart(byId);
        step.vecReply.insert(step.vecReply.end(), {'G', 'K'});
    }
    if (block.bAddressed)
    {
        // A broadcast block becomes the last block of every own id, so a later 'S' for any of them
        // can store it.
        if (byId == 0xFF)
            for (const std::uint8_t byOwn : SimOwnIds(config))
                state.mapLastBlocks[byOwn] = block.vecBytes;
        else
            state.mapLastBlocks[byId] = block.vecBytes;
        // The move comes after the map copies; block.vecBytes is left moved-from.
        state.lastBlock = std::move(block.vecBytes);
    }
    return step;
}
