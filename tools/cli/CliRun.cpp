/*
 * Reporting helpers of one CLI run. Every failure goes through Fail, which writes one prefixed
 * line to the error stream and returns the exit code, so a caller can return its result directly.
 * Usage, WriteFailed, RefuseTooManyDigits and CheckNumber build their messages and codes on top of
 * Fail. NewProtocol owns the port's protocol object.
 */
#include "CliRun.h"

#include "platform/pathtext.h"
#include "platform/trace.h"

CCliRun::CCliRun(std::ostream& out, std::ostream& err, const CliOptions& options,
                 const CliRequest& request)
    : m_out(out), m_err(err), m_options(options), m_request(request)
{
}

std::string PrintedName(const std::string& strPath)
{
    return PrintableText(PathBaseName(strPath));
}

std::string OptionsNote(const CPanelOptions& options)
{
    // The leading comma lets the note be appended to a dry run's line as it is.
    return options.IsDefault() ? "" : ", " + PanelOptionsText(options);
}

int CCliRun::Fail(int nExit, const std::string& strWhy) const
{
    // std::endl flushes the stream, so the line shows at once.
    m_err << "lumivo-cli: " << strWhy << std::endl;
    return nExit;
}

int CCliRun::Usage(const std::string& strWhy) const
{
    return Fail(CLI_USAGE, strWhy + " (lumivo-cli --help shows the usage)");
}

int CCliRun::WriteFailed(int nResult, const std::string& strWhat, const std::string& strSent) const
{
    std::string strWhy = WriteFailedText(nResult, strWhat, m_request.strPort, m_options.timing);
    if (!strSent.empty())
        strWhy += "; " + strSent;
    return Fail(CLI_WRITE_FAILED, strWhy);
}

int CCliRun::RefuseTooManyDigits(const std::string& strText) const
{
    return Fail(CLI_NUMBER_REFUSED, TooManyDigitsText(strText));
}

int CCliRun::CheckNumber(const std::string& strText, std::string& strPadded, int nDeviceType) const
{
    // The checks run in this order: non-digits are a usage error, too many digits are a refusal,
    // then the panel type's own rule applies. strPadded is set only when all three pass.
    const std::optional<std::string> digits = NumberDigits(strText);
    if (!digits)
        return Usage("a picture number is digits only, not \"" + strText + "\"");
    // A fourth digit would not reach the module: the frame takes three.
    if (digits->size() > static_cast<size_t>(IMAGE_NUMBER_DIGITS))
        return RefuseTooManyDigits(strText);
    std::string strRefusal;
    if (!CheckImageNumber(ReadTypedNumber(*digits), nDeviceType, &strRefusal))
        return Fail(CLI_NUMBER_REFUSED, "image number " + *digits + " refused: " + strRefusal);
    strPadded = PadImageNumber(*digits);
    return CLI_OK;
}

std::string CCliRun::NoReplyLine(size_t nWrite) const
{
    return "  no reply to write " + std::to_string(nWrite) + " within " +
           std::to_string(m_options.timing.dwReplySilenceMs) + " ms; going on";
}

CProtocol& CCliRun::NewProtocol()
{
    m_protocol = std::make_unique<CProtocol>(nullptr, m_options.timing);
    m_protocol->SetDeviceID(m_request.byDeviceID);
    return *m_protocol;
}
