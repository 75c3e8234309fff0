/*
 * Opens a picture file, accepts only a regular file of at most PICTURE_FILE_MAX bytes, reads it at
 * given offsets and sends it to the right decoder. Open must succeed before ReadAt or
 * ReadPictureFile; on Windows the file is held as a FILE stream, elsewhere as a descriptor, and
 * m_strId names it (canonical path, or device:inode). ReadPictureFile first clears its outputs,
 * then sniffs the first BMP_HEAD_SIZE bytes. A BMP layout our bitmap accepts loads into bitmap
 * with form Bitmap. Everything else is read whole into memory and decoded by DecodePicture into
 * decoded, with form Decoded.
 */
#include "pictures/PictureFile.h"

#include "bitmap/BmpFormat.h"
#include "pictures/Reader.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#ifdef _WIN32
#include <filesystem>
#include <system_error>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace
{
// A refusal built here carries no reader words: pszWords stays at its empty default.
CPictureRefusal Refusal(PictureRefusal kind, int nErrno = 0)
{
    CPictureRefusal refusal;
    refusal.kind = kind;
    refusal.nErrno = nErrno;
    return refusal;
}

// The kind of our bitmap's refusals that no other reader takes up.
CPictureRefusal BitmapRefusal(BmpRefusal refusal)
{
    // Only BitCount keeps its own kind; every other bitmap refusal becomes Damaged, carrying the
    // bitmap's text.
    CPictureRefusal out = Refusal(refusal == BmpRefusal::BitCount ? PictureRefusal::BitCount
                                                                  : PictureRefusal::Damaged);
    out.pszWords = BmpRefusalText(refusal);
    return out;
}
} // namespace

std::optional<CPictureRefusal> CPictureFile::Open(const std::string& strPath)
{
    // Each Open starts by dropping any previously opened file.
    Close();
    m_strPath = strPath;
#ifdef _WIN32
    std::error_code ec;
    const std::filesystem::file_status status = std::filesystem::status(strPath, ec);
    if (ec)
        return Refusal(PictureRefusal::NotOpened, ec.value() ? ENOENT : 0);
    if (std::filesystem::is_directory(status))
        return Refusal(PictureRefusal::Folder);
    if (!std::filesystem::is_regular_file(status))
        return Refusal(PictureRefusal::NotRegular);
    m_nSize = std::filesystem::file_size(strPath, ec);
    if (ec)
        return Refusal(PictureRefusal::NotOpened, ENOENT);
    // If the path cannot be made canonical, the path as given is the id.
    const std::filesystem::path canonical = std::filesystem::weakly_canonical(strPath, ec);
    m_strId = ec ? strPath : canonical.string();
    m_pFile.reset(std::fopen(strPath.c_str(), "rb"));
    if (!m_pFile)
        return Refusal(PictureRefusal::NotOpened, errno);
#else
    // Opened first, then checked on the descriptor: a FIFO swapped in after a
    // check by name would block the read for ever.
    CUniqueFd fd(::open(strPath.c_str(), O_RDONLY | O_NOCTTY | O_CLOEXEC | O_NONBLOCK));
    if (!fd)
        return Refusal(PictureRefusal::NotOpened, errno);
    struct stat st = {};
    if (::fstat(fd.Get(), &st) != 0)
        return Refusal(PictureRefusal::NotOpened, errno);
    if (S_ISDIR(st.st_mode))
        return Refusal(PictureRefusal::Folder);
    if (!S_ISREG(st.st_mode))
        return Refusal(PictureRefusal::NotRegular);
    m_nSize = static_cast<std::uint64_t>(st.st_size);
    // Device and inode name the same file whatever path or link reached it.
    m_strId = std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino);
    m_fd = std::move(fd);
#endif
    // A file that is too large is closed again, so after this refusal IsOpen is false.
    if (m_nSize > PICTURE_FILE_MAX)
    {
        Close();
        return Refusal(PictureRefusal::FileTooLarge);
    }
    return std::nullopt;
}

void CPictureFile::Close()
{
#ifdef _WIN32
    m_pFile.reset();
#else
    m_fd = CUniqueFd();
#endif
    m_strId.clear();
}

bool CPictureFile::IsOpen() const
{
#ifdef _WIN32
    return m_pFile != nullptr;
#else
    return static_cast<bool>(m_fd);
#endif
}

size_t CPictureFile::ReadAt(std::uint64_t nOffset, BYTE* pDest, size_t nSize) const
{
    size_t nGot = 0;
#ifdef _WIN32
    if (!m_pFile || _fseeki64(m_pFile.get(), static_cast<__int64>(nOffset), SEEK_SET) != 0)
        return 0;
    nGot = std::fread(pDest, 1, nSize, m_pFile.get());
#else
    // POSIX reads are retried on EINTR and continued after partial reads until nSize bytes arrive
    // or the file ends or fails; pread leaves the descriptor's offset unchanged.
    while (nGot < nSize)
    {
        const ssize_t n =
            ::pread(m_fd.Get(), pDest + nGot, nSize - nGot, static_cast<off_t>(nOffset + nGot));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        nGot += static_cast<size_t>(n);
    }
#endif
    return nGot;
}

std::optional<CPictureRefusal> ReadPictureFile(const CPictureFile& file, CPixelBitmap& bitmap,
                                               CRgbPicture& decoded, PictureForm& form,
                                               const CPictureRequest& request)
{
    decoded = CRgbPicture{};
    form = PictureForm::Decoded;
    bitmap.Empty();
    BYTE head[BMP_HEAD_SIZE] = {};
    // errno is cleared first so a short read at the end of a small file (errno stays 0) is not
    // mistaken for a failed one.
    errno = 0;
    const size_t nHead = file.ReadAt(0, head, sizeof head);
    if (nHead < sizeof head && errno != 0)
        return Refusal(PictureRefusal::ReadFailed, errno);
    if (SniffPictureFormat(head, nHead) == PictureFormat::Bmp)
    {
        // One pixel limit for every format, from the header.
        const CBmpHeader header = ParseBmpHeader(head, nHead);
        // The same pixel limit as every other format applies here, before the bitmap reader sees
        // the file.
        if (header.Pixels() > PICTURE_PIXELS_MAX)
            return TooManyPixels(static_cast<std::uint64_t>(std::abs(header.nWidth)),
                                 static_cast<std::uint64_t>(header.nRows));
        const BmpRefusal verdict = BitmapReaderVerdict(header);
        if (verdict == BmpRefusal::None)
        {
#ifdef _WIN32
            // On Windows the bitmap loads from a full copy in memory, trimmed to the bytes
            // actually read.
            std::vector<BYTE> vecFile(static_cast<size_t>(file.Size()));
            vecFile.resize(file.ReadAt(0, vecFile.data(), vecFile.size()));
            const bool bLoaded = bitmap.LoadFromMemory(vecFile.data(), vecFile.size());
#else
            const bool bLoaded = bitmap.LoadFromDescriptor(file.Descriptor());
#endif
            if (bLoaded && bitmap.HasBits())
            {
                form = PictureForm::Bitmap;
                return std::nullopt;
            }
            const BmpRefusal refusal = bitmap.LastLoadRefusal();
            bitmap.Empty();
            // A failed load that recorded no reason is reported as out of memory.
            return BitmapRefusal(refusal == BmpRefusal::None ? BmpRefusal::OutOfMemory : refusal);
        }
        // BMP verdicts that are not another layout end here; those layouts fall through to
        // DecodePicture.
        if (!IsOtherBmpLayout(verdict))
            return BitmapRefusal(verdict);
    }
    // The layouts our bitmap refuses and every other format: the picture
    // library, from the whole file in memory that is not zero-filled first.
    CPixelBuffer buffer;
    const size_t nSize = static_cast<size_t>(file.Size());
    // A failed reservation is ReadFailed with nErrno 0, the out-of-memory case of that kind.
    if (!buffer.Reserve(nSize))
        return Refusal(PictureRefusal::ReadFailed);
    errno = 0;
    const size_t nRead = file.ReadAt(0, buffer.Data(), nSize);
    if (nRead < nSize && errno != 0)
        return Refusal(PictureRefusal::ReadFailed, errno);
    // The file may have shrunk since it was opened: what was read is what there is.
    if (std::optional<CPictureRefusal> refusal =
            DecodePicture(buffer.Data(), nRead, decoded, request))
    {
        // On refusal, decoded is cleared so callers never keep a half-filled picture.
        decoded = CRgbPicture{};
        return refusal;
    }
    return std::nullopt;
}
