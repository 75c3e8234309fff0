// Picture -> panel bytes: the data block of RGB565 pixels (high byte first, top
// row first), the 7-byte image header that announces it, and the buffers the
// image senders hand to the serial line. Shared by the control panel's senders
// and lumivo-cli.
#pragma once

#include "download/PanelFit.h"
#include "pictures/Picture.h"
#include "platform/win32.h"
#include "protocol/CommandFrame.h"

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

class CPixelBitmap;

// Bytes of the data block of a width x height panel: 2 a pixel, no padding.
int ImageDataLength(int nWidth, int nHeight);

// True for sizes whose data block length fits the header's 16-bit field.
bool IsEncodableSize(int nWidth, int nHeight);

// 0x1B, id, 255 - id, 'G', length high byte, length low byte, 'S'.
std::array<BYTE, IMAGE_HEADER_SIZE> BuildImageHeader(BYTE byDeviceID, WORD wDataLength);

// Encodes a 24-bit pixel array (blue, green, red; rows padded to a multiple of 4
// bytes; bottom row first, as CPixelBitmap::CopyBits24 writes it) into
// ImageDataLength(nWidth, nHeight) bytes at pBlock, top row first. The low bits
// of each channel are dropped: no rounding, no dithering.
void EncodeDataBlock(const BYTE* pBits24, int nWidth, int nHeight, BYTE* pBlock);

// The panel's view of a data block, the way back: 8-bit red, green and blue a
// pixel, in the block's order (top row first), each channel's top bits
// repeated into its low ones (0x1F becomes 0xFF). A trailing odd byte is left out.
std::vector<BYTE> DecodeDataBlock(const std::vector<BYTE>& vecBlock);

// Where the encoded picture came from.
enum class ImageSource
{
    File,            // the file was read
    PreviousPicture, // the file could not be opened; the bitmap's previous picture was encoded
    None,            // no picture to encode (nothing loaded yet, a file not read,
                     // or a size that cannot be encoded); vecBlock is emptied
};

// What the download asks of a picture's decode: black under transparent
// parts, and the smallest decoded size the largest panel's, so that a picture
// reduced in the decoder still has a pixel for every panel pixel and every
// sender gets the same picture.
CPictureRequest PanelPictureRequest();

// The picture steps of an image sender: read the picture file (one opener, one
// read: ReadPictureFile); a BMP file our bitmap reads is stretched to the panel
// by the bitmap, copied at 24 bits and encoded; every other picture is laid on
// the panel from its decoded form and encoded from the panel's picture, with
// the same bytes. Options away from their defaults lay the picture on the panel
// their way (LayOnPanel) and may dither it. pRefusal, when given, gets why the
// file gave no picture (nothing when it did, or when only the size cannot be
// encoded).
ImageSource EncodeImage(CPixelBitmap& bitmap, const char* pszPath, int nWidth, int nHeight,
                        std::vector<BYTE>& vecBlock, const CPanelOptions& options = {},
                        std::optional<CPictureRefusal>* pRefusal = nullptr);

// The steps of EncodeImage after the load, on a bitmap that holds a picture:
// stretch it to the panel, take its 24-bit copy, encode. False (vecBlock
// emptied) without a picture or for a size that cannot be encoded. Tools that
// load the picture otherwise (from memory) encode with this, so their bytes are
// the senders'.
bool EncodeBitmap(CPixelBitmap& bitmap, int nWidth, int nHeight, std::vector<BYTE>& vecBlock,
                  const CPanelOptions& options = {});
// The same for a decoded picture: laid on the panel (stretched by default) and
// encoded. False (vecBlock emptied) for an empty picture or a size that cannot
// be encoded.
bool EncodePicture(const CRgbPicture& picture, int nWidth, int nHeight, std::vector<BYTE>& vecBlock,
                   const CPanelOptions& options = {});

// The writes of one download, as the senders hand them over: the 96x64 panel
// takes the header and the block in one buffer (12295 bytes), the larger panels
// take the header and the block as two. Empty when the block does not match the
// size.
std::vector<std::vector<BYTE>> BuildImageBuffers(BYTE byDeviceID, int nWidth, int nHeight,
                                                 const std::vector<BYTE>& vecBlock);

// The picture's path from the folder and file name the thumbnail dialog reports.
std::string JoinImagePath(const std::string& strFolder, const std::string& strFile);
