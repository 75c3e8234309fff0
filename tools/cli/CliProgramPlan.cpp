/*
 * Helpers of program that need no port: comparing port names, the byte and wire-time estimates,
 * the slot-number check per panel type, the dry-run listing, the closing table with its exit code,
 * and the per-module result for station mode. They read the Slot, ManifestEntry and Module records
 * CliProgram builds, where slots and entries are index-parallel.
 */
#include "CliProgramPlan.h"

#include "CliProgram.h"

#include "download/SlotDownload.h"
#include "platform/ports.h"
#include "platform/trace.h"

#include <algorithm>
#include <cstdio>

namespace cli_program
{
std::string Seconds(double dMs)
{
    char sz[64];
    // Milliseconds to seconds with one decimal: 1234 ms gives "1.2 s".
    std::snprintf(sz, sizeof sz, "%.1f s", dMs / 1000.0);
    return sz;
}

// Two ports that lead to the same device.
bool SamePort(const std::string& a, const std::string& b)
{
    const std::optional<std::string> pathA = ResolvePortName(a);
    const std::optional<std::string> pathB = ResolvePortName(b);
    // When both names resolve, the device paths decide, so COM3 and the path it maps to match;
    // otherwise the names are compared as written.
    if (pathA && pathB)
        return *pathA == *pathB;
    return a == b;
}

// The bytes a module writes for the plan: every slot's writes and store frame.
size_t PlanBytes(const std::vector<Slot>& slots, const PanelInfo& panel)
{
    // SlotBytes depends only on the panel, so every slot costs the same; a one-slot list gives a
    // single slot's bytes.
    return SlotBytes(panel) * slots.size();
}

// The wire time of a module's plan, pauses included, identification not.
double PlanWireMs(const std::vector<Slot>& slots, const PanelInfo& panel)
{
    // Likewise linear: three slots take three times one slot's wire time.
    return SlotWireMs(panel) * static_cast<double>(slots.size());
}

// The picture-number rule for every slot on a panel; the refusals as problems.
void CheckSlots(const std::vector<Slot>& slots, const std::vector<ManifestEntry>& entries,
                DeviceType nType, const std::string& strFor,
                std::vector<ManifestProblem>& vecProblems)
{
    for (size_t i = 0; i < slots.size(); ++i)
    {
        // A number the frame cannot carry is refused already.
        if (slots[i].strPadded.size() > static_cast<size_t>(IMAGE_NUMBER_DIGITS))
            continue;
        std::string strRefusal;
        // strFor names panel and port when checking identified panels, and is empty when the panel
        // was given.
        if (!CheckImageNumber(ReadTypedNumber(slots[i].strPadded), nType, &strRefusal))
            vecProblems.push_back({slots[i].nLine,
                                   "image number " + *NumberDigits(entries[i].strSlot) +
                                       " refused" + strFor + ": " + strRefusal,
                                   true});
    }
}

int ProgramDryRun(const CCliRun& run, const std::vector<Slot>& slots,
                  const std::vector<ManifestEntry>& entries, const std::vector<Module>& modules)
{
    // Without a given panel nothing is identified, so sizes and times are those of the 128x128
    // panel.
    const DeviceType nType = run.Request().panel.value_or(DEVICE_128X128);
    const PanelInfo panel = GetPanelInfo(nType);
    std::ostream& out = run.Out();
    if (!run.Request().panel)
        out << "panel 128x128 assumed (a dry run does not identify the modules; give --panel)"
            << std::endl;
    const double dSlotMs = SlotWireMs(panel);
    for (size_t i = 0; i < slots.size(); ++i)
    {
        char sz[96];
        std::snprintf(sz, sizeof sz, " (%s, %zu bytes, %.2f s", panel.pszName,
                      PlanBytes({slots[i]}, panel), dSlotMs / 1000.0);
        // How the line lays its picture, when not as plain stretch.
        out << "line " << slots[i].nLine << ": " << PrintedName(entries[i].strFile) << " -> slot "
            << slots[i].strPadded << sz << OptionsNote(entries[i].options) << ")" << std::endl;
    }
    // Every module sends the same plan to the same panel, so each gets the same estimate; as they
    // run in parallel, the longest stands for the whole run.
    double dLongestMs = 0;
    for (const Module& module : modules)
    {
        const double dMs = PlanWireMs(slots, panel);
        dLongestMs = std::max(dLongestMs, dMs);
        out << module.strPort << " (id " << static_cast<int>(module.byDeviceID)
            << "): " << slots.size() << " slot" << (slots.size() == 1 ? "" : "s") << ", "
            << PlanBytes(slots, panel) << " bytes, about " << Seconds(dMs) << " on the wire"
            << std::endl;
    }
    out << modules.size() << " module" << (modules.size() == 1 ? "" : "s") << " in parallel: about "
        << Seconds(dLongestMs) << " at " << LINE_BAUD
        << " baud (reply waits not counted); nothing sent" << std::endl;
    return CLI_OK;
}

int ProgramTable(const CCliRun& run, const std::vector<Module>& modules, size_t nSlots)
{
    std::vector<std::vector<std::string>> rows = {
        {"port", "id", "model", "firmware", "panel", "stored", "failures"}};
    for (const Module& module : modules)
    {
        std::string strFailures;
        for (const std::string& str : module.vecFailures)
            strFailures += (strFailures.empty() ? "" : "; ") + str;
        const bool bKnown = module.bReady;
        rows.push_back({module.strPort, std::to_string(module.byDeviceID),
                        bKnown && !module.protocol->GetModel().empty()
                            ? PrintableText(module.protocol->GetModel())
                            : "-",
                        bKnown && !module.protocol->GetFirmware().empty()
                            ? PrintableText(module.protocol->GetFirmware())
                            : "-",
                        bKnown ? GetPanelInfo(module.nType).pszName : "-",
                        std::to_string(module.nStored) + "/" + std::to_string(nSlots),
                        strFailures.empty() ? "-" : strFailures});
    }
    // Widths cover every column but the last, which is written unpadded; each padded cell gets two
    // spaces past the column's widest entry, so width 4 from "port" and "COM3" gives "COM3  ".
    std::vector<size_t> widths(rows[0].size(), 0);
    for (const auto& row : rows)
        for (size_t c = 0; c + 1 < row.size(); ++c)
            widths[c] = std::max(widths[c], row[c].size());
    for (const auto& row : rows)
    {
        std::string strLine;
        for (size_t c = 0; c < row.size(); ++c)
            strLine += c + 1 < row.size() ? row[c] + std::string(widths[c] + 2 - row[c].size(), ' ')
                                          : row[c];
        run.Out() << strLine << std::endl;
    }
    size_t nComplete = 0;
    int nExit = CLI_OK;
    // The exit code is that of the first incomplete module in port order; one reporting CLI_OK yet
    // holding fewer than every slot counts as CLI_WRITE_FAILED.
    for (const Module& module : modules)
    {
        if (module.nExit == CLI_OK && module.nStored == nSlots)
            ++nComplete;
        else if (nExit == CLI_OK)
            nExit = module.nExit == CLI_OK ? CLI_WRITE_FAILED : module.nExit;
    }
    run.Out() << nComplete << " of " << modules.size() << " module"
              << (modules.size() == 1 ? "" : "s") << " got every slot" << std::endl;
    if (nExit != CLI_OK)
        run.Fail(nExit, "not every module got every slot (" +
                            std::to_string(modules.size() - nComplete) + " of " +
                            std::to_string(modules.size()) + " incomplete)");
    return nExit;
}
ModuleResult ModuleResultOf(const Module* pModule, size_t nSlots, bool bPanelGiven, int nExit)
{
    // Model and firmware only for an identified module, not when the panel was given; the caller's
    // nExit wins unless it is CLI_OK, and then the module's own applies.
    ModuleResult result;
    result.nExit = nExit;
    result.nSlots = nSlots;
    if (pModule)
    {
        const Module& module = *pModule;
        if (module.protocol && module.bReady && !bPanelGiven)
        {
            result.strModel = PrintableText(module.protocol->GetModel());
            result.strFirmware = PrintableText(module.protocol->GetFirmware());
        }
        if (module.bReady)
            result.strPanel = GetPanelInfo(module.nType).pszName;
        result.nStored = module.nStored;
        for (const std::string& str : module.vecFailures)
            result.strFailure += (result.strFailure.empty() ? "" : "; ") + str;
        if (result.nExit == CLI_OK)
            result.nExit = module.nExit;
    }
    // A failure without text still gets one: the exit code itself.
    if (result.nExit != CLI_OK && result.strFailure.empty())
        result.strFailure = "exit code " + std::to_string(result.nExit);
    return result;
}
} // namespace cli_program
