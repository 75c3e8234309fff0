// One run of lumivo-cli: what the command line asked for, where results and
// failures go, and the module once its port is open. The commands (CliPorts,
// CliCommands, CliDownload, CliEncode) work through it.
#pragma once

#include "Cli.h"
#include "CliArgs.h"
#include "protocol/Protocol.h"

#include <memory>
#include <ostream>
#include <string>

// ", fit rotate=90": how a picture is laid on the panel when not as the plain
// stretch, for a dry run's line; empty for the defaults.
std::string OptionsNote(const CPanelOptions& options);

// A file's name (the last part of its path) as printed: a folder's names may
// hold anything, escape sequences included.
std::string PrintedName(const std::string& strPath);

class CCliRun
{
public:
    CCliRun(std::ostream& out, std::ostream& err, const CliOptions& options,
            const CliRequest& request);

    std::ostream& Out() const { return m_out; }
    const CliOptions& Options() const { return m_options; }
    const CliRequest& Request() const { return m_request; }

    // A failure: one line on the error stream; returns nExit.
    int Fail(int nExit, const std::string& strWhy) const;
    // A mistake in the command line (exit 1), with a pointer to --help.
    int Usage(const std::string& strWhy) const;
    // A transaction that did not complete: what was being written (strWhat)
    // and what had been done before (strSent, may be empty). Exit 7.
    int WriteFailed(int nResult, const std::string& strWhat, const std::string& strSent) const;
    // The picture-number rule of DISPLAY and of the thumbnail dialog: digits
    // only, at most three (the frame's), checked against the panel type, then
    // zero-padded to the three characters the frame carries.
    int CheckNumber(const std::string& strText, std::string& strPadded, int nDeviceType) const;
    // A number of more than three digits, which the frame cannot carry. Exit 6.
    int RefuseTooManyDigits(const std::string& strText) const;
    // The line of a write whose reply did not come within the silence bound.
    std::string NoReplyLine(size_t nWrite) const;

    // A fresh protocol object for the port; the previous one is closed.
    CProtocol& NewProtocol();
    // The open module (null until NewProtocol).
    CProtocol* Protocol() const { return m_protocol.get(); }

private:
    std::ostream& m_out;
    std::ostream& m_err;
    CliOptions m_options;
    CliRequest m_request;
    std::unique_ptr<CProtocol> m_protocol;
};
