/*
 * Builds command frames and answers questions about panels. A frame is the device's frame start,
 * an opcode, an optional fixed argument byte and a payload copied from text, with the layout
 * looked up by kind. The panel table gives each panel's size, its highest image number and its
 * refusal text. The model lookup, the image number check and the parsers that turn typed text into
 * numbers, device IDs and padded digits all work from that table or from plain text.
 */
#include "protocol/CommandFrame.h"

#include <algorithm>
#include <cctype>
#include <climits>

namespace
{
// The bytes after the frame start, by kind: the opcode, a fixed argument
// byte (0 for none) and the payload's length taken from the text.
struct FrameLayout
{
    BYTE byOpcode;
    BYTE byArgument;
    int nPayload;
};

// An unknown kind returns false, and BuildCommandFrame then hands back its default-constructed
// frame unchanged.
bool LayoutOf(int nKind, FrameLayout& layout)
{
    switch (nKind)
    {
    case FRAME_SHOW_IMAGE:
        layout = {OPCODE_SHOW_IMAGE, 0, IMAGE_NUMBER_DIGITS};
        return true;
    case FRAME_STORE_IMAGE:
        layout = {OPCODE_STORE_IMAGE, 0, IMAGE_NUMBER_DIGITS};
        return true;
    case FRAME_PANEL_OFF:
        // Panel off and on share one opcode and differ only in the argument byte, '0' or '1'. They
        // carry no payload.
        layout = {OPCODE_PANEL, '0', 0};
        return true;
    case FRAME_PANEL_ON:
        layout = {OPCODE_PANEL, '1', 0};
        return true;
    case FRAME_BRIGHTNESS:
        layout = {OPCODE_BRIGHTNESS, 0, BRIGHTNESS_DIGITS};
        return true;
    case FRAME_INFO:
        layout = {OPCODE_INFO, 0, 0};
        return true;
    default:
        return false;
    }
}

// The panel table: sizes, limits and the refusal each panel's check shows.
struct PanelRow
{
    DeviceType type;
    int nWidth;
    int nHeight;
    int nHighestImage;
    const char* pszName;
    const char* pszNumberRefusal;
};
constexpr PanelRow s_panels[] = {
    {DEVICE_96X64, 96, 64, 40, "96x64", "ImageID supports for 96x64 OLED type should less than 40"},
    {DEVICE_96X96, 96, 96, 24, "96x96", "ImageID Supports for 96x96 OLED type should less than 24"},
    {DEVICE_128X128, 128, 128, 15, "128x128",
     "ImageID Supports for 128x128 OLED type should less than 15"},
};
// The smallest panel takes the header and its block in one write.
constexpr DeviceType ONE_WRITE_PANEL = DEVICE_96X64;
} // namespace

CommandFrame BuildCommandFrame(int nKind, BYTE byDeviceID, const char* pszPayload)
{
    CommandFrame frame;
    FrameLayout layout{};
    if (!LayoutOf(nKind, layout))
        return frame;
    BYTE* p = frame.bytes.data();
    const auto start = FrameStart(byDeviceID);
    std::copy(start.begin(), start.end(), p);
    p += FRAME_START_SIZE;
    *p++ = layout.byOpcode;
    // A zero argument means "none", so a frame can never carry an argument byte of zero.
    if (layout.byArgument)
        *p++ = layout.byArgument;
    // A shorter text stops at its terminator; the rest of the buffer stays zero.
    for (int i = 0; i < layout.nPayload && pszPayload && pszPayload[i]; ++i)
        p[i] = static_cast<BYTE>(pszPayload[i]);
    // The payload length is counted even when the text is short or null. The frame's size
    // therefore depends only on its kind.
    p += layout.nPayload;
    // The length is FRAME_START_SIZE, plus one for the opcode, plus one if there is an argument,
    // plus nPayload. For example, FRAME_PANEL_ON gives FRAME_START_SIZE + 2.
    frame.nLength = static_cast<int>(p - frame.bytes.data());
    return frame;
}

int FrameLength(int nKind)
{
    // A throwaway frame with device 0 and no text gives the length, because the length depends
    // only on the kind.
    return BuildCommandFrame(nKind, 0, nullptr).nLength;
}

std::vector<DeviceType> AllPanelTypes()
{
    std::vector<DeviceType> types;
    for (const PanelRow& row : s_panels)
        types.push_back(row.type);
    return types;
}

PanelInfo GetPanelInfo(int nDeviceType)
{
    for (const PanelRow& row : s_panels)
        if (row.type == nDeviceType)
            return {row.nWidth,
                    row.nHeight,
                    row.nWidth * row.nHeight * IMAGE_BYTES_PER_PIXEL,
                    row.nHighestImage,
                    row.pszName,
                    row.pszNumberRefusal,
                    row.type == ONE_WRITE_PANEL};
    // An unknown type has zero sizes and a highest image of -1, which makes CheckImageNumber
    // accept any number for it.
    return {0, 0, 0, -1, "un-known type", nullptr, false};
}

DeviceType PanelTypeOfSize(int nWidth, int nHeight)
{
    for (const PanelRow& row : s_panels)
        if (row.nWidth == nWidth && row.nHeight == nHeight)
            return row.type;
    return DEVICE_UNKNOWN;
}

DeviceType DeviceTypeFromModel(const std::string& strModel)
{
    // Each panel type answers to two model strings. Any other model is DEVICE_UNKNOWN.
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
    // The any-panel number is accepted before any table lookup, whatever the type.
    if (nNumber == IMAGE_NUMBER_ANY_PANEL)
        return true;
    const PanelInfo panel = GetPanelInfo(nDeviceType);
    // Only an upper bound; DEVICE_UNKNOWN has none.
    if (panel.nHighestImage < 0 || nNumber <= panel.nHighestImage)
        return true;
    if (pstrRefusal)
        *pstrRefusal = panel.pszNumberRefusal;
    return false;
}

// Reads text the way atoi does: leading spaces, an optional sign, then digits up to the first
// non-digit. No digits gives 0.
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
        // The clamp at INT_MAX + 1 lets "-2147483648" come out as INT_MIN exactly. Longer runs of
        // digits saturate: "99999999999" gives INT_MAX and "-99999999999" gives INT_MIN.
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
    // Only the low 8 bits are kept: "300" gives 44 and "-1" gives 255.
    return static_cast<BYTE>(static_cast<unsigned int>(ReadTypedNumber(strText)) & 0xFF);
}

std::string PadImageNumber(const std::string& strText)
{
    const size_t nDigits = IMAGE_NUMBER_DIGITS;
    // Zeros are added on the left up to IMAGE_NUMBER_DIGITS. Text that is already that long or
    // longer is returned as it is, not cut.
    return strText.size() >= nDigits ? strText
                                     : std::string(nDigits - strText.size(), '0') + strText;
}

std::string BrightnessText(int nIndex)
{
    std::string text = std::to_string(nIndex);
    // Only 0 to 9 get a leading zero: 5 gives "05", 10 stays "10" and -3 stays "-3".
    return nIndex >= 0 && nIndex <= 9 ? "0" + text : text;
}
