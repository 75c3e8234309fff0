// The one form a picture takes between a reader and the encoder, whatever the
// file's format: 8-bit red, green, blue a pixel, top row first, no padding.
// The picture library decodes into it, the panel layouts sample from it and
// write the panel's picture in it, and the data block is encoded from it. Its
// memory is not zeroed when sized (a photo's worth of needless writes): whoever
// sizes it writes every byte.
#pragma once

#include "bitmap/PixelMemory.h"

struct CRgbPicture
{
    int nWidth = 0;
    int nHeight = 0;
    CPixelBytes vecRgb;
};
