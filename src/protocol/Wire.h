// The facts of the serial line to the module, in one place: the line settings,
// the frame bytes, the limits of a transaction and of a download. The frame
// layouts that use them are in CommandFrame.h and download/DeviceImage.h.
#pragma once

#include "platform/win32.h"

#include <array>
#include <cstddef>

// The line: 115200 baud, 8 data bits, no parity, one stop bit (ten bits a byte).
inline constexpr DWORD LINE_BAUD = 115200;
inline constexpr int LINE_BITS_PER_BYTE = 10;
inline constexpr double LINE_BYTES_PER_SECOND = static_cast<double>(LINE_BAUD) / LINE_BITS_PER_BYTE;

// The time n bytes take on the line, in milliseconds.
inline constexpr double WireTimeMs(size_t nBytes)
{
    return static_cast<double>(nBytes) * 1000.0 / LINE_BYTES_PER_SECOND;
}

// Every frame, the image header too, starts with 0x1B, the device id and its
// complement (255 - id).
inline constexpr BYTE FRAME_ESC = 0x1B;
inline constexpr int FRAME_START_SIZE = 3;
inline constexpr std::array<BYTE, FRAME_START_SIZE> FrameStart(BYTE byDeviceID)
{
    return {FRAME_ESC, byDeviceID, static_cast<BYTE>(0xFF - byDeviceID)};
}

// The device id that addresses every module; it is never answered.
inline constexpr BYTE BROADCAST_DEVICE_ID = 255;

// The opcodes (byte 3).
inline constexpr BYTE OPCODE_SHOW_IMAGE = 'D';
inline constexpr BYTE OPCODE_STORE_IMAGE = 'S';
inline constexpr BYTE OPCODE_PANEL = 'd'; // then '0' off, '1' on
inline constexpr BYTE OPCODE_BRIGHTNESS = 'B';
inline constexpr BYTE OPCODE_INFO = 'I';
inline constexpr BYTE IMAGE_HEADER_OPCODE = 'G';

// The payloads: an image number as three digits, a brightness as two (00 to 15).
inline constexpr int IMAGE_NUMBER_DIGITS = 3;
inline constexpr int BRIGHTNESS_DIGITS = 2;
inline constexpr int BRIGHTNESS_HIGHEST = 15;

// The image header: frame start, 'G', the block's length (16 bits, high byte
// first), 'S'. The block is 2 bytes a pixel.
inline constexpr int IMAGE_HEADER_SIZE = 7;
inline constexpr BYTE IMAGE_HEADER_END = 'S';
inline constexpr int IMAGE_BYTES_PER_PIXEL = 2;
inline constexpr int IMAGE_LENGTH_MAX = 0xFFFF;

// The pause between the header and the block when they go out as two writes.
inline constexpr DWORD IMAGE_WRITE_PAUSE_MS = 100;

// A transaction's limits: the write, and the line silence that ends a reply wait.
inline constexpr DWORD WRITE_TIMEOUT_MS = 10000;
inline constexpr DWORD REPLY_SILENCE_MS = 3000;
// One read of a reply, at most.
inline constexpr int REPLY_CHUNK = 100;

// The info reply's text (from byte 3): a model code first, a firmware version last.
inline constexpr size_t MODEL_CODE_LENGTH = 7;
inline constexpr size_t FIRMWARE_LENGTH = 5;

// The named event that ends a pending reply wait from another process.
inline constexpr const char* STOP_EVENT_NAME = "Overlapped_Stop_Event";
