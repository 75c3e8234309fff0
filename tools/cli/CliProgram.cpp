/*
 * Runs `program`: every slot number is checked and every picture decoded and encoded before any
 * port opens; then all ports are opened and identified in parallel, the slots are checked against
 * each panel type found, and every slot is sent to each ready module in parallel. m_modules holds
 * each port's protocol, panel and outcome, each written by its own port's thread. Plan() gives the
 * manifest this run read or the one the station shared. Station mode splits the steps:
 * ReadProgramManifest reads once, and ProgramModule runs Run on one port with that manifest,
 * skipping the read.
 */
#include "CliProgram.h"

#include "CliCommands.h"
#include "CliEncode.h"
#include "CliManifest.h"
#include "CliPorts.h"
#include "CliProgramPlan.h"
#include "CliRecord.h"
#include "CliSlots.h"
#include "Progress.h"
#include "download/DeviceImage.h"
#include "download/ImageTransfer.h"
#include "download/Sha256.h"
#include "download/SlotDownload.h"
#include "platform/ports.h"
#include "platform/trace.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

namespace
{
using namespace cli_program;

class CProgram
{
public:
    explicit CProgram(CCliRun& run) : m_run(run), m_request(run.Request()) {}
    // A run on a manifest read before (the station's): nothing read again.
    CProgram(CCliRun& run, const Manifest& manifest)
        : m_run(run), m_request(run.Request()), m_pShared(&manifest)
    {
    }
    int Run();
    int CheckManifest();
    ModuleResult Result(int nExit) const;
    // Moves out the manifest this run read; meaningful only after CheckManifest returned CLI_OK,
    // which is how ReadProgramManifest uses it.
    Manifest TakeRead() { return std::move(m_own); }

private:
    int Fail(int nExit, const std::string& strWhy) const { return m_run.Fail(nExit, strWhy); }
    int ReportProblems(std::vector<ManifestProblem>& vecProblems) const;
    // The one word after "program": the manifest's name.
    int TakeManifest();
    void CloseAll();
    int ReadManifest();
    // The manifest every step reads: the station's when the second constructor set m_pShared,
    // otherwise this run's own.
    const Manifest& Plan() const { return m_pShared ? *m_pShared : m_own; }
    void Prepare(size_t nModule);
    void Send(size_t nModule);
    void SendFailed(size_t nModule, size_t nSlot);

    CCliRun& m_run;
    const CliRequest& m_request;
    std::string m_strManifest;
    Manifest m_own;                      // read by this run
    const Manifest* m_pShared = nullptr; // or read before, by the station
    std::vector<Module> m_modules;
    // Panel types of ready modules; only the keys are used, so slots and encodings are checked
    // once per type however many modules share it.
    std::map<DeviceType, bool> m_typesInUse;
    // Created in Run only after the dry-run exit and before Prepare, so every threaded step can
    // rely on it.
    std::unique_ptr<CPortsProgress> m_progress;
    CRecord m_record;
};

// Runs fn(0) to fn(n - 1) at once, one thread each, and returns when all are
// done. One alone runs on this thread; one whose thread cannot start (the
// system's limit on threads) runs here too, after the others have started.
void RunAtOnce(size_t n, const std::function<void(size_t)>& fn)
{
    // A single task needs no thread.
    if (n == 1)
    {
        fn(0);
        return;
    }
    // std::thread copies fn and the index into each thread; threads that fail to start leave their
    // index in vecLeft.
    std::vector<std::thread> threads;
    std::vector<size_t> vecLeft;
    for (size_t i = 0; i < n; ++i)
    {
        try
        {
            threads.emplace_back(fn, i);
        }
        catch (const std::system_error&)
        {
            vecLeft.push_back(i);
        }
    }
    // The tasks that got no thread run here one after another, in index order, while the started
    // threads go on; only then is every thread joined. With n zero nothing runs.
    for (size_t i : vecLeft)
        fn(i);
    for (std::thread& thread : threads)
        thread.join();
}

int CProgram::ReportProblems(std::vector<ManifestProblem>& vecProblems) const
{
    // Sorting by line with a stable sort keeps the problems of one line in the order they were
    // found.
    std::stable_sort(vecProblems.begin(), vecProblems.end(),
                     [](const ManifestProblem& a, const ManifestProblem& b)
                     { return a.nLine < b.nLine; });
    for (const ManifestProblem& problem : vecProblems)
        m_run.Fail(CLI_OK, PrintableText(m_strManifest + ":" + std::to_string(problem.nLine) +
                                         ": " + problem.strWhy));
    m_run.Out() << "nothing sent: " << vecProblems.size() << " problem"
                << (vecProblems.size() == 1 ? "" : "s") << " in " << PrintableText(m_strManifest)
                << std::endl;
    // The vector must not be empty (both callers check). The exit code follows the earliest line's
    // first problem: a refused slot number gives CLI_NUMBER_REFUSED, anything else
    // CLI_PICTURE_REFUSED.
    return vecProblems.front().bSlot ? CLI_NUMBER_REFUSED : CLI_PICTURE_REFUSED;
}

// The manifest: its whole text and every slot's digits checked first, then
// every picture read, each file once however its path is spelt, and encoded
// at once for each panel it may go to, before any port is opened.
int CProgram::ReadManifest()
{
    std::string strText;
    if (std::optional<std::string> why = ReadManifestText(m_strManifest, strText))
        return Fail(CLI_PICTURE_REFUSED, *why);
    std::vector<ManifestProblem> problems;
    // Picture paths are taken relative to the manifest's own directory, passed as its parent path.
    ParseManifest(strText, std::filesystem::path(m_strManifest).parent_path().string(),
                  m_own.entries, problems, m_request.panelOptions);
    // The text is no longer needed; assigning an empty string releases it before pictures are
    // decoded.
    strText = std::string();
    // Only when nothing parsed and nothing was refused; a manifest whose lines were all faulty
    // goes to ReportProblems instead.
    if (m_own.entries.empty() && problems.empty())
        return Fail(CLI_PICTURE_REFUSED, "manifest " + m_strManifest + " lists no slots");

    for (const ManifestEntry& entry : m_own.entries)
    {
        Slot slot;
        slot.nLine = entry.nLine;
        const std::string strDigits = *NumberDigits(entry.strSlot);
        // Too many digits for the frame: recorded as a slot problem; CheckSlots skips such a slot,
        // so it is reported once.
        if (strDigits.size() > static_cast<size_t>(IMAGE_NUMBER_DIGITS))
            problems.push_back({entry.nLine, TooManyDigitsText(entry.strSlot), true});
        // One Slot per entry, pushed even when refused, so slots stays index-parallel with
        // entries.
        slot.strPadded = PadImageNumber(strDigits);
        m_own.slots.push_back(slot);
    }
    // With the panel given, numbers are checked here against it; otherwise Run checks them per
    // identified panel type.
    if (m_request.panel)
        CheckSlots(m_own.slots, m_own.entries, *m_request.panel, "", problems);
    // A manifest with a fault in its text decodes nothing.
    if (!problems.empty())
        return ReportProblems(problems);

    // A file on several lines with different options is encoded (and read) once per options.
    std::map<std::string, size_t> mapPictures;     // file id and options -> index
    // Keyed by file alone: a file that failed to decode is refused on every later line, whatever
    // its options, without being read again.
    std::map<std::string, std::string> mapRefused; // file id -> why
    for (size_t i = 0; i < m_own.entries.size(); ++i)
    {
        const ManifestEntry& entry = m_own.entries[i];
        CliPictureFile file;
        // Each line opens its file, even one already read, because opening is what yields the
        // strId that matches different spellings.
        if (std::optional<std::string> why = OpenPictureFile(entry.strFile, file))
        {
            problems.push_back({entry.nLine, *why, false});
            continue;
        }
        if (const auto it = mapRefused.find(file.strId); it != mapRefused.end())
        {
            problems.push_back({entry.nLine, it->second, false});
            continue;
        }
        // ./a.png and a.png with the same options share one key; a.png with two different option
        // sets gives two keys, two reads and two encodings.
        const std::string strKey = file.strId + '\n' + PanelOptionsText(entry.options);
        auto it = mapPictures.find(strKey);
        if (it == mapPictures.end())
        {
            CliPicture picture;
            if (std::optional<std::string> why = ReadPicture(file, picture))
            {
                mapRefused[file.strId] = *why;
                problems.push_back({entry.nLine, *why, false});
                continue;
            }
            // Each panel type returned gets one Encoded per new key, appended in step with
            // vecPicturePaths below, so it->second indexes both; a failed encoding stays with
            // bEncoded false and is refused in Run only if that type is in use.
            for (auto& [nType, block] : EncodeForPanels(picture, m_request.panel, entry.options))
            {
                Encoded encoded;
                encoded.bEncoded = block.has_value();
                if (block)
                {
                    encoded.vecBlock = std::move(*block);
                    // The hash is kept for the record line of each slot this picture fills.
                    encoded.strSha256 = Sha256Hex(encoded.vecBlock);
                }
                m_own.encoded[nType].push_back(std::move(encoded));
            }
            it = mapPictures.emplace(strKey, m_own.vecPicturePaths.size()).first;
            m_own.vecPicturePaths.push_back(entry.strFile);
        }
        // Every line, first or repeated, points its slot at the shared picture index.
        m_own.slots[i].nPicture = it->second;
    }
    if (!problems.empty())
        return ReportProblems(problems);
    return CLI_OK;
}

// Opens a module's port and learns its panel (its own thread).
void CProgram::Prepare(size_t nModule)
{
    // Runs on this module's thread: it writes only its own Module, besides calling the shared
    // progress.
    Module& module = m_modules[nModule];
    const ProtocolTiming& timing = m_run.Options().timing;
    // One protocol object per module, so the ports are driven independently.
    module.protocol = std::make_unique<CProtocol>(nullptr, timing);
    module.protocol->SetDeviceID(module.byDeviceID);
    std::string strWhy;
    m_progress->SetState(nModule, "opening");
    if (int nExit = OpenPortOf(*module.protocol, module.strPort, strWhy))
    {
        module.Failed(nExit, strWhy);
        return;
    }
    // A given panel skips identification, so model and firmware stay unknown.
    if (m_request.panel)
        module.nType = *m_request.panel;
    else
    {
        m_progress->SetState(nModule, "identifying");
        if (int nExit = IdentifyModule(*module.protocol, timing, module.nType, strWhy))
        {
            module.Failed(nExit, strWhy);
            // Opened but not identified: closed here, since a module that is not ready is never
            // sent to.
            module.protocol->ClosePort();
            return;
        }
    }
    // Set only after the port opened and the panel is known; Run sends only to ready modules.
    module.bReady = true;
    m_progress->SetTotal(nModule, PlanBytes(Plan().slots, GetPanelInfo(module.nType)));
}

// A write of slot nSlot did not complete: the port no longer takes writes, so
// the slots after it stay unsent, and a port that went away (unplugged, hung
// up) says so.
void CProgram::SendFailed(size_t nModule, size_t nSlot)
{
    Module& module = m_modules[nModule];
    CProtocol& protocol = *module.protocol;
    // Five slots with the failure at index 1 list indexes 2, 3 and 4 as "not sent: slots ..."; a
    // failure at index 3 leaves one, written "slot "; a failure at the last slot adds nothing.
    if (nSlot + 1 < Plan().slots.size())
    {
        std::string strRest;
        for (size_t j = nSlot + 1; j < Plan().slots.size(); ++j)
            strRest += (strRest.empty() ? "" : ", ") + Plan().slots[j].strPadded;
        module.vecFailures.push_back(
            "not sent: slot" + std::string(nSlot + 2 < Plan().slots.size() ? "s " : " ") + strRest);
    }
    // Closing and opening again tells a dead write from a port that went away; front() holds the
    // failure Send recorded just before this call.
    protocol.ClosePort();
    std::string strGone;
    if (OpenPortOf(protocol, module.strPort, strGone) != CLI_OK)
        module.vecFailures.front() += "; the port no longer opens: " + strGone;
    m_progress->Finish(nModule, "failed at slot " + Plan().slots[nSlot].strPadded);
    m_progress->Step(nModule, "failed: " + module.vecFailures.front());
    // The trial open may have succeeded, so the port is closed again.
    protocol.ClosePort();
}

// Sends every slot to one module (its own thread).
void CProgram::Send(size_t nModule)
{
    Module& module = m_modules[nModule];
    CProtocol& protocol = *module.protocol;
    const PanelInfo panel = GetPanelInfo(module.nType);
    // This panel type's encodings; slot.nPicture indexes them as ReadManifest built them.
    const std::vector<Encoded>& encoded = Plan().encoded.at(module.nType);
    const ProtocolTiming& timing = m_run.Options().timing;
    const std::string& strPort = module.strPort;
    for (size_t k = 0; k < Plan().slots.size(); ++k)
    {
        const Slot& slot = Plan().slots[k];
        const Encoded& picture = encoded[slot.nPicture];
        const std::string strFile = PrintedName(Plan().entries[k].strFile);
        const std::string strSlot = "slot " + slot.strPadded;
        m_progress->SetState(nModule, strSlot + " (" + std::to_string(k + 1) + "/" +
                                          std::to_string(Plan().slots.size()) + ")");
        const auto tStart = std::chrono::steady_clock::now();
        // Rebuilt for each slot from the shared block, addressed with this module's device ID.
        const std::vector<std::vector<BYTE>> buffers =
            BuildImageBuffers(module.byDeviceID, panel.nWidth, panel.nHeight, picture.vecBlock);
        SlotProgress steps;
        // Called for each picture write: ends the previous write's progress and starts the next;
        // nWrite equal to buffers.size() only ends the last. These lambdas capture locals by
        // reference and are used only during DownloadSlot.
        steps.onPictureWrite =
            [&](size_t nWrite, size_t, size_t, const std::vector<TransactResult>&)
        {
            if (nWrite > 0)
                m_progress->EndWrite(nModule);
            if (nWrite < buffers.size())
                m_progress->BeginWrite(nModule, buffers[nWrite].size());
        };
        steps.onStore = [&]
        { m_progress->BeginWrite(nModule, static_cast<size_t>(FrameLength(FRAME_STORE_IMAGE))); };
        steps.onStoreDone = [&] { m_progress->EndWrite(nModule); };
        const SlotOutcome outcome = DownloadSlot(protocol, buffers, slot.strPadded, steps);
        const SlotVerdict verdict = outcome.Verdict();
        // A failed write stops this module: the remaining slots are listed unsent and the thread
        // returns without the done line.
        if (verdict == SlotVerdict::PictureWriteFailed || verdict == SlotVerdict::StoreWriteFailed)
        {
            const std::optional<size_t> nFailed = outcome.FailedWrite();
            // With no failed picture write, the store frame is the write that failed.
            const SlotWrite& failed = nFailed ? outcome.writes[*nFailed] : *outcome.store;
            module.Failed(CLI_WRITE_FAILED, strSlot + ": " +
                                                WriteFailedText(failed.result.nResult,
                                                                failed.pszName, strPort, timing));
            SendFailed(nModule, k);
            return;
        }
        // No reply is not fatal: the module is marked failed, but the next slot is still tried.
        if (verdict == SlotVerdict::NoReply)
        {
            // The module may not hold the picture: the slot does not count as stored.
            const std::string strNoReply = outcome.Write(*outcome.MissingReply()).pszName;
            module.Failed(CLI_WRITE_FAILED, strSlot + ": no reply to the " + strNoReply +
                                                " within " +
                                                std::to_string(timing.dwReplySilenceMs) + " ms");
            m_progress->Step(nModule, strSlot + ": " + strFile + " sent, no reply to the " +
                                          strNoReply + "; not counted as stored");
            continue;
        }
        ++module.nStored;
        const double dSeconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - tStart).count();
        char sz[64];
        // PlanBytes of a one-slot list gives this slot's bytes.
        std::snprintf(sz, sizeof sz, " (%zu bytes, %.1f s)", PlanBytes({slot}, panel), dSeconds);
        m_progress->Step(nModule, strSlot + ": " + strFile + " stored" + sz);
        RememberSlot(m_run, strPort, module.byDeviceID, slot.strPadded, Plan().entries[k].strFile,
                     picture.vecBlock, Plan().entries[k].options, panel.pszName);
        if (m_record.IsOpen())
        {
            RecordEntry entry;
            entry.dTime = RecordNow();
            entry.strPort = strPort;
            entry.byDeviceID = module.byDeviceID;
            entry.strModel = protocol.GetModel();
            entry.strFirmware = protocol.GetFirmware();
            entry.strPanel = panel.pszName;
            entry.nSlot = ReadTypedNumber(slot.strPadded);
            // Absolute, so the record says which file wherever it is read.
            std::error_code ec;
            const std::filesystem::path absolute =
                std::filesystem::absolute(Plan().entries[k].strFile, ec);
            // If the absolute path cannot be formed, the path as written in the manifest is
            // recorded.
            entry.strFile = ec ? Plan().entries[k].strFile : absolute.lexically_normal().string();
            entry.nBytes = picture.vecBlock.size();
            entry.strSha256 = picture.strSha256;
            entry.options = Plan().entries[k].options;
            // A record that cannot be written marks the module failed, yet the slot stays counted
            // as stored.
            if (!m_record.Append(FormatRecordLine(entry)))
                module.Failed(CLI_WRITE_FAILED, strSlot + ": stored, but the record could not "
                                                          "be written");
        }
    }
    // Only the stored count decides: after a failed record write a module can still end "done",
    // with the failure shown in the table.
    m_progress->Finish(nModule,
                       module.nStored == Plan().slots.size() ? "done" : "done, with failures");
    protocol.ClosePort();
}

int CProgram::TakeManifest()
{
    // The words are "program" and the manifest path, exactly two.
    if (m_request.vecWords.size() != 2)
        return m_run.Usage("program takes one manifest file");
    m_strManifest = m_request.vecWords[1];
    return CLI_OK;
}

int CProgram::CheckManifest()
{
    if (int nExit = TakeManifest())
        return nExit;
    return ReadManifest();
}

// Closes every port that got a protocol, ready or not; used when a check stops the run after
// Prepare.
void CProgram::CloseAll()
{
    for (Module& module : m_modules)
        if (module.protocol)
            module.protocol->ClosePort();
}

ModuleResult CProgram::Result(int nExit) const
{
    // Station mode runs one port, so the front module is the result; none exists when Run stopped
    // before building modules.
    return ModuleResultOf(m_modules.empty() ? nullptr : &m_modules.front(), Plan().slots.size(),
                          m_request.panel.has_value(), nExit);
}

int CProgram::Run()
{
    if (int nExit = TakeManifest())
        return nExit;

    // Without a list of ports, the request's single port is the one module.
    std::vector<CliPort> ports = m_request.vecPorts;
    if (ports.empty())
        ports.push_back({m_request.strPort, std::nullopt});
    // Pairwise with SamePort, so a COM name and the device path it resolves to count as one port.
    for (size_t i = 0; i < ports.size(); ++i)
        for (size_t j = 0; j < i; ++j)
            if (SamePort(ports[i].strName, ports[j].strName))
                return m_run.Usage("port " + ports[i].strName + " given twice (one module a port)");
    for (const CliPort& port : ports)
    {
        Module module;
        module.strPort = port.strName;
        module.byDeviceID = PortDeviceID(m_request, port);
        m_modules.push_back(std::move(module));
    }

    // A shared manifest is already read, checked and encoded.
    if (!m_pShared)
        if (int nExit = ReadManifest())
            return nExit;
    // A dry run stops here: no record opened, no port touched.
    if (m_request.bDryRun)
        return ProgramDryRun(m_run, Plan().slots, Plan().entries, m_modules);
    // The record is opened before any port, so a record that cannot be opened means nothing is
    // sent.
    if (m_request.strRecord && !m_record.Open(*m_request.strRecord))
        return Fail(CLI_WRITE_FAILED, "cannot open the record " + *m_request.strRecord);

    std::vector<std::string> names;
    for (const Module& module : m_modules)
        names.push_back(module.strPort);
    m_progress = std::make_unique<CPortsProgress>(m_run.Out(), m_run.Options().bTerminal, names);

    // Every port at once: open and identify.
    RunAtOnce(m_modules.size(), [this](size_t i) { Prepare(i); });
    std::vector<ManifestProblem> problems;
    for (size_t i = 0; i < m_modules.size(); ++i)
    {
        const Module& module = m_modules[i];
        if (!module.bReady)
        {
            m_progress->Line(module.strPort + ": " + module.vecFailures.front());
            continue;
        }
        m_progress->Line(module.strPort + ": " +
                         (m_request.panel
                              ? std::string("panel given, ")
                              : PrintableText(module.protocol->GetModel()) + " " +
                                    PrintableText(module.protocol->GetFirmware()) + ", ") +
                         "panel " + GetPanelInfo(module.nType).pszName);
        // Without a given panel, each identified panel type is checked against the slot numbers
        // once, the port named in each refusal.
        if (!m_request.panel && !m_typesInUse.count(module.nType))
            CheckSlots(Plan().slots, Plan().entries, module.nType,
                       " for the " + std::string(GetPanelInfo(module.nType).pszName) +
                           " panel of " + module.strPort,
                       problems);
        m_typesInUse[module.nType] = true;
    }
    // A number refused for any panel type stops every module before anything is sent.
    if (!problems.empty())
    {
        CloseAll();
        return ReportProblems(problems);
    }

    // Every picture must have been encoded for each panel type in use.
    for (const auto& [nType, bInUse] : m_typesInUse)
    {
        // Only types in use are checked, so a picture that cannot be laid on an absent panel type
        // does not stop the run.
        const std::vector<Encoded>& vecEncoded = Plan().encoded.at(nType);
        for (size_t i = 0; i < vecEncoded.size(); ++i)
            if (!vecEncoded[i].bEncoded)
            {
                CloseAll();
                return Fail(CLI_PICTURE_REFUSED,
                            NotEncodedLine(Plan().vecPicturePaths[i], GetPanelInfo(nType)));
            }
    }

    // Every port at once: the slots.
    m_progress->Begin();
    // Modules that failed Prepare are left out; vecReady maps a thread index to its module. With
    // none ready RunAtOnce runs nothing and the table shows every failure.
    std::vector<size_t> vecReady;
    for (size_t i = 0; i < m_modules.size(); ++i)
        if (m_modules[i].bReady)
            vecReady.push_back(i);
    RunAtOnce(vecReady.size(), [this, &vecReady](size_t i) { Send(vecReady[i]); });
    m_progress->End();
    // The closing table decides the exit code.
    return ProgramTable(m_run, m_modules, Plan().slots.size());
}
} // namespace

int RunProgram(CCliRun& run)
{
    CProgram program(run);
    return program.Run();
}

int ReadProgramManifest(CCliRun& run, cli_program::Manifest& manifest)
{
    // Reads only: no port is opened, and the manifest is moved out only on success, so the
    // caller's stays untouched on failure.
    CProgram program(run);
    const int nExit = program.CheckManifest();
    if (nExit == CLI_OK)
        manifest = program.TakeRead();
    return nExit;
}

ModuleResult ProgramModule(CCliRun& run, const cli_program::Manifest& manifest)
{
    // Run sees m_pShared set and skips ReadManifest; the shared manifest is only read, through
    // Plan().
    CProgram program(run, manifest);
    const int nExit = program.Run();
    return program.Result(nExit);
}
