// Reads any bytes as typed text the way the control panel and the thumbnail
// dialog do: the number (against strtoll, clamped to the int range), the device
// id (its low 8 bits), the image-number check (against the panel limits written
// out here) and the three digits the show frame carries. The first byte picks
// the panel type; the frame is built from an exact-size copy of the padded
// text, so a read past its end is caught.
#include "FuzzCheck.h"
#include "protocol/CommandFrame.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

namespace
{
// The reading of typed numbers, from the C library: strtoll stops where
// ReadTypedNumber does (white space, a sign, digits); out-of-range values stop
// at the int range's ends.
int ReferenceNumber(const std::string& strText)
{
    errno = 0;
    const long long value = std::strtoll(strText.c_str(), nullptr, 10);
    if (value > INT_MAX)
        return INT_MAX;
    if (value < INT_MIN)
        return INT_MIN;
    return static_cast<int>(value);
}

// The panels' highest image numbers, inclusive; 918 passes on every panel.
bool ReferenceAccepts(int nNumber, int nDeviceType)
{
    if (nNumber == 918)
        return true;
    switch (nDeviceType)
    {
    case DEVICE_96X64:
        return nNumber <= 40;
    case DEVICE_96X96:
        return nNumber <= 24;
    case DEVICE_128X128:
        return nNumber <= 15;
    default:
        return true;
    }
}

bool IsDigits(const std::string& str)
{
    for (char ch : str)
        if (ch < '0' || ch > '9')
            return false;
    return !str.empty();
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t nSize)
{
    if (nSize == 0)
        return 0;
    // -2 and 3 stand for values no panel has.
    const int nDeviceType = static_cast<int>(pData[0] % 6) - 2;
    const std::string strText(reinterpret_cast<const char*>(pData) + 1, nSize - 1);

    const int nNumber = ReadTypedNumber(strText);
    Check(nNumber == ReferenceNumber(strText), "ReadTypedNumber differs from strtoll");
    Check(ReadDeviceID(strText) == static_cast<BYTE>(static_cast<unsigned>(nNumber) & 0xFFu),
          "ReadDeviceID is not the number's low 8 bits");

    std::string strRefusal;
    const bool bAccepted = CheckImageNumber(nNumber, nDeviceType, &strRefusal);
    Check(bAccepted == ReferenceAccepts(nNumber, nDeviceType), "CheckImageNumber verdict");
    const char* pszRefusal = GetPanelInfo(nDeviceType).pszNumberRefusal;
    Check(bAccepted ? strRefusal.empty() : pszRefusal && strRefusal == pszRefusal,
          "CheckImageNumber message");
    Check(CheckImageNumber(nNumber, nDeviceType, nullptr) == bAccepted, "check without a message");

    const std::string strPadded = PadImageNumber(strText);
    Check(strPadded.size() == std::max<size_t>(3, strText.size()), "padded length");
    Check(strPadded.compare(strPadded.size() - strText.size(), std::string::npos, strText) == 0,
          "padded text does not end with the text");
    Check(strPadded.find_first_not_of('0') >= strPadded.size() - strText.size(),
          "padding other than '0'");

    // The frame reads three bytes of the text at most, and stops at its end.
    const size_t nCopy = std::strlen(strPadded.c_str()) + 1;
    const std::unique_ptr<char[]> pExact(new char[nCopy]);
    std::memcpy(pExact.get(), strPadded.c_str(), nCopy);
    const BYTE byId = ReadDeviceID(strText);
    for (int nKind : {FRAME_SHOW_IMAGE, FRAME_STORE_IMAGE, FRAME_BRIGHTNESS})
    {
        const CommandFrame frame = BuildCommandFrame(nKind, byId, pExact.get());
        const size_t nDigits = nKind == FRAME_BRIGHTNESS ? 2 : 3;
        Check(frame.nLength == static_cast<int>(4 + nDigits), "frame length");
        Check(frame.bytes[0] == 0x1B && frame.bytes[1] == byId && frame.bytes[2] == 0xFF - byId,
              "frame start");
        for (size_t i = 0; i < nDigits; ++i)
        {
            const BYTE byExpected = i < nCopy - 1 ? static_cast<BYTE>(pExact[i]) : 0;
            Check(frame.bytes[4 + i] == byExpected, "frame payload");
        }
        for (size_t i = 4 + nDigits; i < frame.bytes.size(); ++i)
            Check(frame.bytes[i] == 0, "bytes after the frame");
    }

    // Digits as the number edit takes them (at most three): the module gets
    // exactly the number that was checked.
    if (IsDigits(strText) && strText.size() <= 3)
    {
        const CommandFrame frame = BuildCommandFrame(FRAME_SHOW_IMAGE, byId, pExact.get());
        const int nSent =
            (frame.bytes[4] - '0') * 100 + (frame.bytes[5] - '0') * 10 + (frame.bytes[6] - '0');
        Check(nSent == nNumber, "the frame's digits are not the checked number");
    }
    return 0;
}
