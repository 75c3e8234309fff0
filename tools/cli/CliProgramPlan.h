// What lumivo-cli program works with besides its run: the manifest's slots,
// the encoded pictures, each module's state, the plan's sizes and wire times,
// and the two reports that need no port (the dry run and the closing table).
#pragma once

#include "CliManifest.h"
#include "CliRun.h"
#include "download/DeviceImage.h"

#include <map>
#include <memory>
#include <string>
#include <vector>

struct ModuleResult;

namespace cli_program
{
// A manifest line ready to go: its slot as the frame carries it and its picture.
struct Slot
{
    int nLine = 0;
    std::string strPadded; // three digits
    size_t nPicture = 0;   // index into the pictures
};

// A picture encoded for one panel type.
struct Encoded
{
    bool bEncoded = false; // false: the picture could not be encoded for the panel
    std::vector<BYTE> vecBlock;
    std::string strSha256;
};

// A manifest read, checked and encoded: what every module's run takes from it
// and none changes.
struct Manifest
{
    std::vector<ManifestEntry> entries;
    std::vector<Slot> slots;
    std::vector<std::string> vecPicturePaths; // the first spelling of each file
    // Each picture encoded once for each panel type it may go to, as soon as it
    // is decoded: only the blocks are kept, never the decoded pictures.
    // [type][picture].
    std::map<DeviceType, std::vector<Encoded>> encoded;
};

struct Module
{
    std::string strPort;
    BYTE byDeviceID = 0;
    std::unique_ptr<CProtocol> protocol;
    DeviceType nType = DEVICE_UNKNOWN;
    bool bReady = false; // open, and identified or given its panel
    int nExit = CLI_OK;  // the first failure's exit code
    size_t nStored = 0;
    std::vector<std::string> vecFailures;

    void Failed(int nCode, const std::string& strWhy)
    {
        if (nExit == CLI_OK)
            nExit = nCode;
        vecFailures.push_back(strWhy);
    }
};

// Seconds with one decimal, from milliseconds.
std::string Seconds(double dMs);
// Two ports that lead to the same device.
bool SamePort(const std::string& a, const std::string& b);
// The bytes a module writes for the plan: every slot's writes and store frame.
size_t PlanBytes(const std::vector<Slot>& slots, const PanelInfo& panel);
// The wire time of a module's plan, pauses included, identification not.
double PlanWireMs(const std::vector<Slot>& slots, const PanelInfo& panel);
// The picture-number rule for every slot on a panel; the refusals as problems.
void CheckSlots(const std::vector<Slot>& slots, const std::vector<ManifestEntry>& entries,
                DeviceType nType, const std::string& strFor,
                std::vector<ManifestProblem>& vecProblems);

// The plan of a dry run: each slot's bytes and wire time, each module's; nothing sent.
int ProgramDryRun(const CCliRun& run, const std::vector<Slot>& slots,
                  const std::vector<ManifestEntry>& entries, const std::vector<Module>& modules);
// The closing table of every module, and the exit code of the run.
int ProgramTable(const CCliRun& run, const std::vector<Module>& modules, size_t nSlots);

// What a run for one module (pModule, null when none was set up) comes to, for
// the station's line: its exit code, its model, panel, slots and failures.
ModuleResult ModuleResultOf(const Module* pModule, size_t nSlots, bool bPanelGiven, int nExit);
} // namespace cli_program
