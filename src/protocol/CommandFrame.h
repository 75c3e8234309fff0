// The module's command frames, panel types and the number rules the control
// panel, the command-line tool and the tests share.
#pragma once

#include "platform/win32.h"
#include "protocol/Wire.h"

#include <array>
#include <cstddef>
#include <string>
#include <vector>

// The kinds of command frame; the values are the ones SendCommand takes.
enum FrameKind
{
    FRAME_SHOW_IMAGE = 1,  // 'D' + three digits, 7 bytes
    FRAME_STORE_IMAGE = 2, // 'S' + three digits, 7 bytes
    FRAME_PANEL_OFF = 3,   // 'd' '0', 5 bytes
    FRAME_PANEL_ON = 4,    // 'd' '1', 5 bytes
    FRAME_BRIGHTNESS = 5,  // 'B' + two digits, 6 bytes
    FRAME_INFO = 6,        // 'I', 4 bytes
};

// The panel of the connected module.
enum DeviceType
{
    DEVICE_UNKNOWN = -1,
    DEVICE_96X64 = 0,
    DEVICE_96X96 = 1,
    DEVICE_128X128 = 2,
};

// The zero-filled buffer a frame is built in.
inline constexpr size_t FRAME_BUFFER_SIZE = 15;

// A command frame as it goes on the wire: 0x1B, id, 255 - id, opcode, payload.
struct CommandFrame
{
    std::array<BYTE, FRAME_BUFFER_SIZE> bytes{};
    int nLength = 0;
};

// Builds the frame of a kind for a device id. Kinds 1 and 2 copy exactly three
// bytes of the payload, kind 5 two, whatever its length (the callers pad it;
// a shorter text is never read past its end); the others ignore it. An
// unknown kind gives a frame of length 0.
CommandFrame BuildCommandFrame(int nKind, BYTE byDeviceID, const char* pszPayload);

// The length of a kind's frame on the wire (0 for an unknown kind).
int FrameLength(int nKind);

// The image header that announces a data block is built with the encoder
// (download/DeviceImage.h): it starts with the same FrameStart.

// What a panel type means. Width and height are 0 and the data length 0 for
// DEVICE_UNKNOWN; the highest image number is -1 there (no limit).
struct PanelInfo
{
    int nWidth;
    int nHeight;
    int nDataLength;              // width x height x 2
    int nHighestImage;            // inclusive
    const char* pszName;          // "96x64", "96x96", "128x128", "un-known type"
    const char* pszNumberRefusal; // the message of a number above nHighestImage
    bool bOneWrite;               // header and block go out in one write (96x64)
};
PanelInfo GetPanelInfo(int nDeviceType);

// Every panel type, smallest first: the panel table's rows.
std::vector<DeviceType> AllPanelTypes();

// The panel type of a panel size, DEVICE_UNKNOWN for a size no panel has.
DeviceType PanelTypeOfSize(int nWidth, int nHeight);

// The panel type a model code stands for: exact, case-sensitive, whole string.
DeviceType DeviceTypeFromModel(const std::string& strModel);

// The image number that passes every panel type's check.
inline constexpr int IMAGE_NUMBER_ANY_PANEL = 918;

// The image-number check: true when the number may be sent for the panel type;
// otherwise false with the message the user is shown in *pstrRefusal.
bool CheckImageNumber(int nNumber, int nDeviceType, std::string* pstrRefusal);

// Reads typed text as a decimal number: leading white space, an optional sign,
// digits up to the first other character; 0 when there are none. Values past
// the int range stop at its ends.
int ReadTypedNumber(const std::string& strText);

// The device id typed as text: the low 8 bits of the number read (256 is 0, -1 is 255).
BYTE ReadDeviceID(const std::string& strText);

// The image number as sent: "0" characters in front up to three characters
// ("7" gives "007", "1234" stays "1234": the frame takes the first three).
std::string PadImageNumber(const std::string& strText);

// A brightness index as its two characters: 5 gives "05", 12 gives "12".
std::string BrightnessText(int nIndex);
