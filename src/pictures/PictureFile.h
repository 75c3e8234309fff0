// One way to read a picture file, for the control panel's download, the
// thumbnail list and lumivo-cli: one opener (the descriptor, which file it is,
// its size) and one read that gives the picture or a refusal of a kind. BMP
// files our bitmap reads go into the bitmap straight from the disk, with all
// its rules; every other file is decoded by the picture library. Every limit
// is checked from the file's size and its header before a pixel is decoded.
#pragma once

#include "bitmap/PixelBitmap.h"
#include "bitmap/RgbPicture.h"
#include "pictures/Picture.h"

#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>

#ifndef _WIN32
#include "platform/unique_fd.h"
#endif

class CPictureFile
{
public:
    // Opens a picture file: a regular file, checked on the open file (a FIFO or
    // a device put in its place is refused, never waited on), of at most
    // PICTURE_FILE_MAX bytes. Nothing, or why not (NotOpened, Folder,
    // NotRegular, FileTooLarge); the size is known for FileTooLarge.
    std::optional<CPictureRefusal> Open(const std::string& strPath);
    void Close();

    bool IsOpen() const;
    const std::string& Path() const { return m_strPath; }
    // Which file it is: two spellings of one path (./a.png, a.png, a link to
    // it) have the same identity.
    const std::string& Id() const { return m_strId; }
    std::uint64_t Size() const { return m_nSize; }
    // Reads up to nSize bytes at nOffset, leaving the file's offset where it
    // was; the bytes read (fewer at the end or on an error, errno set).
    size_t ReadAt(std::uint64_t nOffset, BYTE* pDest, size_t nSize) const;
#ifndef _WIN32
    int Descriptor() const
    {
        return m_fd.Get();
    }
#endif

private:
    struct CloseFile
    {
        void operator()(std::FILE* pFile) const { std::fclose(pFile); }
    };
#ifdef _WIN32
    std::unique_ptr<std::FILE, CloseFile> m_pFile;
#else
    CUniqueFd m_fd;
#endif
    std::string m_strPath;
    std::string m_strId;
    std::uint64_t m_nSize = 0;
};

// Which of the two places a read put the picture in.
enum class PictureForm
{
    Bitmap,  // a BMP file our bitmap reads: in the bitmap
    Decoded, // any other file: the decoded picture
};

// Reads an opened file's picture into bitmap or decoded, form saying which;
// the other is emptied. Nothing, or why not: the bitmap and the picture are
// then both empty.
std::optional<CPictureRefusal> ReadPictureFile(const CPictureFile& file, CPixelBitmap& bitmap,
                                               CRgbPicture& decoded, PictureForm& form,
                                               const CPictureRequest& request = {});
