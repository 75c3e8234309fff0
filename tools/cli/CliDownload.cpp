#include "CliDownload.h"

#include "CliCommands.h"
#include "CliEncode.h"
#include "CliPorts.h"
#include "CliSlots.h"
#include "Progress.h"
#include "download/DeviceImage.h"
#include "download/SlotDownload.h"
#include "pictures/Picture.h"
#include "platform/trace.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <map>
#include <memory>

namespace
{
// One picture of a download. The decoded picture is not kept: it is encoded
// for every panel it may go to as soon as it is read (a block is at most
// 32 KiB), so a folder of large pictures never holds more than one at a time.
struct PictureJob
{
    std::string strPath;
    PanelBlocks blocks;
    std::string strSlot; // three characters, as the store frame carries it
    std::vector<BYTE> vecBlock;
    std::vector<std::vector<BYTE>> buffers;
};

// The bytes of a picture's writes, without and with its store frame.
size_t PictureBytes(const PictureJob& job)
{
    return SlotBytes(job.buffers);
}
size_t WrittenBytes(const PictureJob& job)
{
    return PictureBytes(job) - static_cast<size_t>(FrameLength(FRAME_STORE_IMAGE));
}

// The pictures of the request, in name order; each must be readable before
// anything is sent.
int GatherPictures(const CCliRun& run, std::vector<PictureJob>& jobs)
{
    const CliRequest& request = run.Request();
    if (request.strFolder)
    {
        const std::string& strFolder = *request.strFolder;
        std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(strFolder.c_str()), &::closedir);
        if (!dir)
            return run.Fail(CLI_PICTURE_REFUSED,
                            "cannot read folder " + strFolder + ": " + std::strerror(errno));
        // The files the thumbnail dialog lists: by their last extension.
        std::vector<std::string> names;
        while (const dirent* pEntry = ::readdir(dir.get()))
            if (IsPictureFileName(pEntry->d_name))
                names.push_back(pEntry->d_name);
        std::sort(names.begin(), names.end());
        if (names.empty())
            return run.Fail(CLI_PICTURE_REFUSED,
                            "no BMP pictures in " + strFolder + ", nor other picture files");
        for (const std::string& strName : names)
            jobs.push_back({JoinImagePath(strFolder, strName), {}, {}, {}, {}});
    }
    else
        jobs.push_back({request.vecWords[1], {}, {}, {}, {}});
    // Names that lead to one file (links, hard links) read it once.
    std::map<std::string, size_t> mapRead; // file id -> its first job
    for (size_t i = 0; i < jobs.size(); ++i)
    {
        PictureJob& job = jobs[i];
        CliPictureFile file;
        if (std::optional<std::string> why = OpenPictureFile(job.strPath, file))
            return run.Fail(CLI_PICTURE_REFUSED, PrintableText(*why));
        if (const auto it = mapRead.find(file.strId); it != mapRead.end())
        {
            job.blocks = jobs[it->second].blocks;
            continue;
        }
        CliPicture picture;
        if (int nExit = LoadPicture(run, file, picture))
            return nExit;
        job.blocks = EncodeForPanels(picture, request.panel, request.panelOptions);
        mapRead.emplace(file.strId, i);
    }
    return CLI_OK;
}

// The plan: each picture's slot, bytes and wire time; nothing is sent.
int DryRun(const CCliRun& run, const std::vector<PictureJob>& jobs, const PanelInfo& panel)
{
    double dTotalMs = 0;
    size_t nTotalBytes = 0;
    for (const PictureJob& job : jobs)
    {
        const size_t nBytes = PictureBytes(job);
        const double dMs = SlotWireMs(job.buffers);
        char sz[96];
        std::snprintf(sz, sizeof sz, " (%s, %zu bytes, %.2f s", panel.pszName, nBytes,
                      dMs / 1000.0);
        run.Out() << PrintedName(job.strPath) << " -> slot " << job.strSlot << sz
                  << OptionsNote(run.Request().panelOptions) << ")" << std::endl;
        dTotalMs += dMs;
        nTotalBytes += nBytes;
    }
    char sz[160];
    std::snprintf(sz, sizeof sz,
                  "%zu picture%s, %zu bytes, about %.1f s on the wire at %u baud "
                  "(reply waits not counted); nothing sent",
                  jobs.size(), jobs.size() == 1 ? "" : "s", nTotalBytes, dTotalMs / 1000.0,
                  static_cast<unsigned>(LINE_BAUD));
    run.Out() << sz << std::endl;
    return CLI_OK;
}

// The names and sizes of a picture's writes, for the progress and the reports.
CDownloadProgress::Writes WritesOf(const PictureJob& job)
{
    const std::vector<const char*> names = PictureWriteNames(job.buffers.size());
    CDownloadProgress::Writes writes;
    for (size_t i = 0; i < job.buffers.size(); ++i)
        writes.push_back({names[i], job.buffers[i].size()});
    return writes;
}

// A picture write that failed leaves a block the module did not take in full;
// storing now would file the wrong picture, so the store frame was not sent.
int ReportFailedWrite(const CCliRun& run, const PictureJob& job, const SlotOutcome& outcome,
                      size_t nFailed, const std::string& strStored)
{
    std::string strSent;
    for (size_t k = 0; k < outcome.writes.size(); ++k)
        if (k != nFailed && outcome.writes[k].Completed())
            strSent += (strSent.empty() ? "" : ", ") + std::string(outcome.writes[k].pszName) +
                       " (" + std::to_string(outcome.writes[k].nBytes) + " bytes)";
    std::string strReport = "sent of " + PrintedName(job.strPath) + ": " +
                            (strSent.empty() ? std::string("nothing complete") : strSent) +
                            "; slot " + job.strSlot + " not stored";
    if (!strStored.empty())
        strReport += "; stored before: " + strStored;
    const SlotWrite& failed = outcome.writes[nFailed];
    return run.WriteFailed(failed.result.nResult,
                           failed.pszName + std::string(" (write ") + std::to_string(nFailed + 1) +
                               "/" + std::to_string(outcome.writes.size()) + ", " +
                               std::to_string(failed.nBytes) + " bytes)",
                           strReport);
}

// The slot download of each picture.
int SendPictures(CCliRun& run, const std::vector<PictureJob>& jobs, const PanelInfo& panel)
{
    CProtocol& protocol = *run.Protocol();
    const bool bTerminal = run.Options().bTerminal;
    CDownloadProgress progress(run.Out(), bTerminal);
    std::string strStored; // what is done, for a failure's report
    for (size_t nJob = 0; nJob < jobs.size(); ++nJob)
    {
        const PictureJob& job = jobs[nJob];
        const auto tStart = std::chrono::steady_clock::now();
        progress.Line("picture " + std::to_string(nJob + 1) + "/" + std::to_string(jobs.size()) +
                      ": " + PrintedName(job.strPath) + " -> slot " + job.strSlot);
        progress.BeginPicture(WritesOf(job), static_cast<size_t>(FrameLength(FRAME_STORE_IMAGE)));
        SlotProgress steps;
        steps.onPictureWrite =
            [&](size_t nWrite, size_t nSent, size_t, const std::vector<TransactResult>& vecDone)
        {
            // The download goes on without a reply, as the control panel's does.
            if (nWrite > 0 && vecDone[nWrite - 1].bAwaited && !vecDone[nWrite - 1].bReplied)
                progress.Line(run.NoReplyLine(nWrite));
            progress.OnWrite(nWrite, nSent);
        };
        steps.onStore = [&]
        {
            if (!bTerminal)
                progress.Line("  store: slot " + job.strSlot);
        };
        const SlotOutcome outcome = DownloadSlot(protocol, job.buffers, job.strSlot, steps);
        // The bar ends with the store frame: the bytes the summary counts.
        if (outcome.StoreCompleted())
            progress.OnWrite(job.buffers.size(), PictureBytes(job));
        progress.EndPicture();

        const std::string strSent = "the picture " + PrintedName(job.strPath) + " was sent (" +
                                    std::to_string(WrittenBytes(job)) + " bytes) but slot " +
                                    job.strSlot + " not stored";
        const std::string strBefore = strStored.empty() ? "" : "; stored before: " + strStored;
        switch (outcome.Verdict())
        {
        case SlotVerdict::PictureWriteFailed:
            return ReportFailedWrite(run, job, outcome, *outcome.FailedWrite(), strStored);
        case SlotVerdict::StoreWriteFailed:
            return run.WriteFailed(outcome.store->result.nResult, WRITE_STORE, strSent + strBefore);
        case SlotVerdict::NoReply:
            // Whether the module filed the picture is not known: as program does,
            // the slot does not count as stored.
            return run.Fail(CLI_WRITE_FAILED,
                            "no reply to the " +
                                std::string(outcome.Write(*outcome.MissingReply()).pszName) +
                                " from " + run.Request().strPort + " within " +
                                std::to_string(run.Options().timing.dwReplySilenceMs) + " ms; " +
                                strSent + strBefore);
        case SlotVerdict::Stored:
            break;
        }
        const double dSeconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - tStart).count();
        char sz[160];
        std::snprintf(sz, sizeof sz, "stored %s in slot %s: %zu bytes in %.1f s",
                      PrintedName(job.strPath).c_str(), job.strSlot.c_str(), PictureBytes(job),
                      dSeconds);
        progress.Line(sz);
        // The slot map keeps only what the module answered.
        if (outcome.Confirmed())
            RememberSlot(run, run.Request().strPort, run.Request().byDeviceID, job.strSlot,
                         job.strPath, job.vecBlock, run.Request().panelOptions, panel.pszName);
        strStored +=
            (strStored.empty() ? "" : ", ") + PrintedName(job.strPath) + " in " + job.strSlot;
    }
    return CLI_OK;
}
} // namespace

int RunDownload(CCliRun& run)
{
    const CliRequest& request = run.Request();
    const bool bFolder = request.strFolder.has_value();
    if (bFolder ? (request.vecWords.size() != 1 || !request.strFirstSlot)
                : (request.vecWords.size() != 3 || request.strFirstSlot))
        return run.Usage("download takes FILE SLOT, or --folder DIR --first-slot N");

    std::vector<PictureJob> jobs;
    if (int nExit = GatherPictures(run, jobs))
        return nExit;

    const std::string& strFirst = bFolder ? *request.strFirstSlot : request.vecWords[2];
    const std::optional<std::string> firstDigits = NumberDigits(strFirst);
    if (!firstDigits)
        return run.Usage("a slot is digits only, not \"" + strFirst + "\"");
    if (firstDigits->size() > static_cast<size_t>(IMAGE_NUMBER_DIGITS))
        return run.RefuseTooManyDigits(strFirst);

    // The panel: given, identified, or (for a dry run, which sends nothing) assumed.
    DeviceType nType = DEVICE_UNKNOWN;
    if (request.panel)
        nType = *request.panel;
    else if (request.bDryRun)
    {
        nType = DEVICE_128X128;
        run.Out() << "panel 128x128 assumed (a dry run does not identify the module; give --panel)"
                  << std::endl;
    }
    else
    {
        if (int nExit = OpenModule(run))
            return nExit;
        if (int nExit = Identify(run, nType))
            return nExit;
        run.Out() << "module: " << PrintableText(run.Protocol()->GetModel()) << " "
                  << PrintableText(run.Protocol()->GetFirmware()) << ", panel "
                  << GetPanelInfo(nType).pszName << std::endl;
    }

    // The thumbnail dialog's check for each slot, then the encoding.
    const PanelInfo panel = GetPanelInfo(nType);
    const int nFirst = std::stoi(*firstDigits);
    for (size_t i = 0; i < jobs.size(); ++i)
    {
        if (int nExit = run.CheckNumber(std::to_string(nFirst + static_cast<int>(i)),
                                        jobs[i].strSlot, nType))
            return nExit;
        const auto it = jobs[i].blocks.find(nType);
        if (it == jobs[i].blocks.end() || !it->second)
            return run.Fail(CLI_PICTURE_REFUSED, NotEncodedLine(jobs[i].strPath, panel));
        jobs[i].vecBlock = *it->second;
        jobs[i].buffers =
            BuildImageBuffers(request.byDeviceID, panel.nWidth, panel.nHeight, jobs[i].vecBlock);
    }

    if (request.bDryRun)
        return DryRun(run, jobs, panel);
    if (!run.Protocol())
        if (int nExit = OpenModule(run))
            return nExit;
    return SendPictures(run, jobs, panel);
}
