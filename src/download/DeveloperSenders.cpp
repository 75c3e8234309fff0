#include "download/DeveloperSenders.h"

#include "download/DeviceImage.h"
#include "platform/atomicfile.h"
#include "platform/console.h"
#include "platform/trace.h"
#include "platform/unique_fd.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include <fcntl.h>

namespace
{
struct CloseFile
{
    void operator()(std::FILE* pFile) const { std::fclose(pFile); }
};
using FilePtr = std::unique_ptr<std::FILE, CloseFile>;

// The 96x96 panel's block: the developer files hold one.
int DataLength()
{
    return GetPanelInfo(DEVICE_96X96).nDataLength;
}

std::array<BYTE, IMAGE_HEADER_SIZE> Header(const CProtocol& protocol)
{
    return BuildImageHeader(protocol.GetDeviceID(), static_cast<WORD>(DataLength()));
}

std::string Why(const std::string& strPath, const char* pszWhat)
{
    return strPath + " " + pszWhat + ": " + std::strerror(errno);
}

// Reads the file's first nLength bytes into pData (zeros after a shorter
// file's end). A file that cannot be positioned at its start is read from
// where it stands, after the "error" and the pause.
// pszSender names the sender on the trace.
bool ReadBlock(const char* pszSender, const std::string& strPath, BYTE* pData, size_t nLength,
               std::string* pstrFailure)
{
    // A regular file only, never through a link (it would send, and copy beside
    // it, any file the user can read) and never waiting on a FIFO or a device.
    std::string strWhy;
    CUniqueFd fd = OpenRegularFile(strPath, false, strWhy);
    FilePtr pFile(fd ? ::fdopen(fd.Get(), "rb") : nullptr);
    if (!pFile)
    {
        *pstrFailure = strPath + " cannot be opened: " + (fd ? std::strerror(errno) : strWhy);
        return false;
    }
    fd.Release(); // the stream owns it now
    if (std::fseek(pFile.get(), 0, SEEK_SET) != 0)
    {
        Trace("%s - %s\n", pszSender, Why(strPath, "cannot be positioned at its start").c_str());
        std::fputs("error\n", stdout);
        std::fflush(stdout);
        ConsolePause();
    }
    std::memset(pData, 0, nLength);
    // A shorter file leaves zeros; only a read that failed is refused.
    if (std::fread(pData, 1, nLength, pFile.get()) < nLength && std::ferror(pFile.get()))
    {
        *pstrFailure = Why(strPath, "cannot be read");
        return false;
    }
    return true;
}
} // namespace

LONG SendImageHeaderOnly(CProtocol& protocol)
{
    const std::array<BYTE, IMAGE_HEADER_SIZE> header = Header(protocol);
    DWORD dwWritten = 0;
    return protocol.GetSerial().Write(header.data(), header.size(), &dwWritten, nullptr, INFINITE);
}

bool SendCommandFile(CProtocol& protocol, const std::string& strFolder, std::string* pstrFailure)
{
    std::vector<BYTE> vecBlock(static_cast<size_t>(DataLength()));
    if (!ReadBlock("SendCommandFile", JoinImagePath(strFolder, DEV_COMMAND_FILE), vecBlock.data(),
                   vecBlock.size(), pstrFailure))
        return false;
    protocol.Transact(static_cast<int>(vecBlock.size()), vecBlock.data());
    return true;
}

bool SendTestImage(CProtocol& protocol, const std::string& strFolder, std::string* pstrFailure)
{
    // The header, then the block, in one buffer: the file written is the buffer.
    std::vector<BYTE> vecBuffer(IMAGE_HEADER_SIZE + static_cast<size_t>(DataLength()));
    const std::array<BYTE, IMAGE_HEADER_SIZE> header = Header(protocol);
    std::copy(header.begin(), header.end(), vecBuffer.begin());
    BYTE* pData = vecBuffer.data() + IMAGE_HEADER_SIZE;
    const size_t nDataLength = vecBuffer.size() - IMAGE_HEADER_SIZE;

    const std::string strOut = JoinImagePath(strFolder, DEV_TEST_IMAGE_WITH_HEADER);
    // Private: the block may be a copy of a file others may not read.
    CAtomicFile out;
    if (!out.Create(strOut, 0600))
    {
        *pstrFailure = strOut + " cannot be created: " + out.ErrorText();
        return false;
    }
    if (!ReadBlock("SendTestImage", JoinImagePath(strFolder, DEV_TEST_IMAGE), pData, nDataLength,
                   pstrFailure))
        return false;

    protocol.Transact(IMAGE_HEADER_SIZE, vecBuffer.data());
    ::Sleep(IMAGE_WRITE_PAUSE_MS);
    protocol.Transact(static_cast<int>(nDataLength), pData);

    if (!out.Write(vecBuffer.data(), vecBuffer.size()) || !out.Commit())
    {
        *pstrFailure = strOut + " was not written: " + out.ErrorText();
        return false;
    }
    return true;
}
