#include "protocol/CommandFrame.h"

#include <cctype>
#include <climits>

CommandFrame BuildCommandFrame(int nKind, BYTE byDeviceID, const char* pszPayload)
{
    CommandFrame frame;
    BYTE* p = frame.bytes.data();
    p[0] = FRAME_ESC;
    p[1] = byDeviceID;
    p[2] = static_cast<BYTE>(0xFF - byDeviceID);
    // A shorter text stops at its terminator; the rest of the buffer stays zero.
    auto copy = [&](int nCount)
    {
        for (int i = 0; i < nCount && pszPayload && pszPayload[i]; ++i)
            p[4 + i] = static_cast<BYTE>(pszPayload[i]);
    };
    switch (nKind)
    {
    case FRAME_SHOW_IMAGE:
        p[3] = 'D';
        copy(3);
        frame.nLength = 7;
        break;
    case FRAME_STORE_IMAGE:
        p[3] = 'S';
        copy(3);
        frame.nLength = 7;
        break;
    case FRAME_PANEL_OFF:
        p[3] = 'd';
        p[4] = '0';
        frame.nLength = 5;
        break;
    case FRAME_PANEL_ON:
        p[3] = 'd';
        p[4] = '1';
        frame.nLength = 5;
        break;
    case FRAME_BRIGHTNESS:
        p[3] = 'B';
        copy(2);
        frame.nLength = 6;
        break;
    case FRAME_INFO:
        p[3] = 'I';
        frame.nLength = 4;
        break;
    default:
        frame.nLength = 0;
        break;
    }
    return frame;
}

PanelInfo GetPanelInfo(int nDeviceType)
{
    switch (nDeviceType)
    {
    case DEVICE_96X64:
        return {96, 64, 12288, 40, "96x64"};
    case DEVICE_96X96:
        return {96, 96, 18432, 24, "96x96"};
    case DEVICE_128X128:
        return {128, 128, 32768, 15, "128x128"};
    default:
        return {0, 0, 0, -1, "un-known type"};
    }
}

DeviceType DeviceTypeFromModel(const std::string& strModel)
{
    if (strModel == "KD-7702" || strModel == "PW4010R")
        return DEVICE_96X64;
    if (strModel == "KD-7703" || strModel == "PW4020R")
        return DEVICE_96X96;
    if (strModel == "KD-7705" || strModel == "PW4030R")
        return DEVICE_128X128;
    return DEVICE_UNKNOWN;
}

bool CheckImageNumber(int nNumber, int nDeviceType, std::string* pstrRefusal)
{
    if (nNumber == IMAGE_NUMBER_ANY_PANEL)
        return true;
    const char* pszRefusal = nullptr;
    switch (nDeviceType)
    {
    case DEVICE_96X64:
        if (nNumber > 40)
            pszRefusal = "ImageID supports for 96x64 OLED type should less than 40";
        break;
    case DEVICE_96X96:
        if (nNumber > 24)
            pszRefusal = "ImageID Supports for 96x96 OLED type should less than 24";
        break;
    case DEVICE_128X128:
        if (nNumber > 15)
            pszRefusal = "ImageID Supports for 128x128 OLED type should less than 15";
        break;
    default:
        break;
    }
    if (!pszRefusal)
        return true;
    if (pstrRefusal)
        *pstrRefusal = pszRefusal;
    return false;
}

int ReadTypedNumber(const std::string& strText)
{
    size_t i = 0;
    while (i < strText.size() && std::isspace(static_cast<unsigned char>(strText[i])))
        ++i;
    bool bNegative = false;
    if (i < strText.size() && (strText[i] == '+' || strText[i] == '-'))
        bNegative = strText[i++] == '-';
    long long value = 0;
    for (; i < strText.size() && std::isdigit(static_cast<unsigned char>(strText[i])); ++i)
    {
        value = value * 10 + (strText[i] - '0');
        if (value > static_cast<long long>(INT_MAX) + 1)
            value = static_cast<long long>(INT_MAX) + 1; // keep reading, no overflow
    }
    if (bNegative)
        value = -value;
    if (value > INT_MAX)
        return INT_MAX;
    if (value < INT_MIN)
        return INT_MIN;
    return static_cast<int>(value);
}

BYTE ReadDeviceID(const std::string& strText)
{
    return static_cast<BYTE>(static_cast<unsigned int>(ReadTypedNumber(strText)) & 0xFF);
}

std::string PadImageNumber(const std::string& strText)
{
    return strText.size() >= 3 ? strText : std::string(3 - strText.size(), '0') + strText;
}

std::string BrightnessText(int nIndex)
{
    std::string text = std::to_string(nIndex);
    return nIndex >= 0 && nIndex <= 9 ? "0" + text : text;
}
