/*
 * Writes 8-bit RGB pixels to a PNG file through libpng's simplified interface, which reports
 * failure by its return value and image.message instead of a long jump.
 */
#include "pictures/PngWriter.h"

#include <png.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

bool CanWritePng()
{
    return true;
}

bool WritePngFile(const std::string& strPath, const std::vector<std::uint8_t>& vecRgb, int nWidth,
                  int nHeight, std::string& strWhy)
{
    // Three bytes per pixel: a 2 x 2 picture needs at least 12 bytes, and any bytes past that are
    // ignored.
    if (nWidth < 1 || nHeight < 1 ||
        vecRgb.size() < 3 * static_cast<size_t>(nWidth) * static_cast<size_t>(nHeight))
    {
        strWhy = "no picture to write";
        return false;
    }
    // The simplified interface: no jumps through our frames.
    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    image.width = static_cast<png_uint_32>(nWidth);
    image.height = static_cast<png_uint_32>(nHeight);
    image.format = PNG_FORMAT_RGB;
    if (png_image_write_to_file(&image, strPath.c_str(), 0, vecRgb.data(), 0, nullptr))
        return true;
    strWhy = "cannot write " + strPath + ": " + image.message;
    png_image_free(&image);
    return false;
}
