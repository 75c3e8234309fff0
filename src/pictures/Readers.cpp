// The table of formats: one entry per format, and the only place that knows
// which of their libraries this build has. The extensions listed, the formats
// named and the refusal of an unknown file all come from it.
#include "pictures/Reader.h"

#include <algorithm>
#include <cstring>
#include <initializer_list>
#include <sstream>

namespace
{
// True when psz's bytes sit at offset nAt. The length is checked first, so data shorter than nAt
// plus the text is never read past its end.
bool StartsWith(const BYTE* pData, size_t nSize, const char* psz, size_t nAt = 0)
{
    const size_t n = std::strlen(psz);
    return nSize >= nAt + n && std::memcmp(pData + nAt, psz, n) == 0;
}

bool IsBmp(const BYTE* pData, size_t nSize)
{
    return StartsWith(pData, nSize, "BM");
}

bool IsPng(const BYTE* pData, size_t nSize)
{
    return StartsWith(pData, nSize, "\x89PNG\r\n\x1a\n");
}

bool IsJpeg(const BYTE* pData, size_t nSize)
{
    return nSize >= 3 && pData[0] == 0xFF && pData[1] == 0xD8 && pData[2] == 0xFF;
}

bool IsGif(const BYTE* pData, size_t nSize)
{
    return StartsWith(pData, nSize, "GIF87a") || StartsWith(pData, nSize, "GIF89a");
}

bool IsWebp(const BYTE* pData, size_t nSize)
{
    // "WEBP" is looked for at offset 8. The four bytes in between, the RIFF size, are not checked.
    return StartsWith(pData, nSize, "RIFF") && StartsWith(pData, nSize, "WEBP", 8);
}

// The brands of an ISO media file's leading ftyp box, major and compatible.
bool HasBrand(const BYTE* pData, size_t nSize, std::initializer_list<const char*> brands)
{
    // The first four bytes are the box's size, read big-endian. Brands are looked for only inside
    // both the box and the data, so a box size under 12 finds none.
    if (nSize < 16 || std::memcmp(pData + 4, "ftyp", 4) != 0)
        return false;
    const size_t nBox =
        size_t{pData[0]} << 24 | size_t{pData[1]} << 16 | size_t{pData[2]} << 8 | size_t{pData[3]};
    const size_t nEnd = std::min(nBox, nSize);
    // The major brand, then the compatible ones after the minor version.
    for (size_t nAt = 8; nAt + 4 <= nEnd; nAt += nAt == 8 ? 8 : 4)
        for (const char* psz : brands)
            if (std::memcmp(pData + nAt, psz, 4) == 0)
                return true;
    return false;
}

bool IsAvif(const BYTE* pData, size_t nSize)
{
    return HasBrand(pData, nSize, {"avif", "avis"});
}

// HEIC and the other HEIF brands; a file that names AVIF too is AVIF's.
bool IsHeif(const BYTE* pData, size_t nSize)
{
    // A file that lists an AVIF brand and one of these HEIF brands goes to the AVIF entry,
    // whatever the table's order.
    return !IsAvif(pData, nSize) &&
           HasBrand(pData, nSize, {"heic", "heix", "heim", "heis", "hevc", "hevx", "mif1", "msf1"});
}

#ifdef LUMIVO_HAVE_PNG
// A null decoder marks a format this build sniffs but cannot decode. DecodeAnyFormat then refuses
// the file with NotInThisBuild.
constexpr PictureDecode s_pfnPng = &DecodePng;
#else
constexpr PictureDecode s_pfnPng = nullptr;
#endif
#ifdef LUMIVO_HAVE_JPEG
constexpr PictureDecode s_pfnJpeg = &DecodeJpeg;
#else
constexpr PictureDecode s_pfnJpeg = nullptr;
#endif
#ifdef LUMIVO_HAVE_GIF
constexpr PictureDecode s_pfnGif = &DecodeGif;
#else
constexpr PictureDecode s_pfnGif = nullptr;
#endif
#ifdef LUMIVO_HAVE_WEBP
constexpr PictureDecode s_pfnWebp = &DecodeWebp;
#else
constexpr PictureDecode s_pfnWebp = nullptr;
#endif
#ifdef LUMIVO_HAVE_HEIF
constexpr PictureDecode s_pfnHeif = &DecodeHeif;
#else
constexpr PictureDecode s_pfnHeif = nullptr;
#endif

// "not a BMP, PNG, JPEG, GIF, WebP, HEIC or AVIF file"
std::string NotAPictureWords()
{
    const auto& readers = PictureReaders();
    std::string str = "not a ";
    for (size_t i = 0; i < readers.size(); ++i)
    {
        // Names are joined with commas, with " or " before the last, in the table's order.
        if (i > 0)
            str += i + 1 == readers.size() ? " or " : ", ";
        str += readers[i].pszName;
    }
    return str + " file";
}

// "PNG is not read by this build": one text per format, for the run.
const char* NotInThisBuildWords(const CPictureReader& reader)
{
    // Built once, with one text per table entry in the same order, so each returned pointer stays
    // valid for the run.
    static const std::vector<std::string> s_vecWords = []
    {
        std::vector<std::string> vec;
        for (const CPictureReader& each : PictureReaders())
            vec.push_back(std::string(each.pszName) + " is not read by this build");
        return vec;
    }();
    // reader must be an element of PictureReaders(), because its offset in that vector picks its
    // text.
    return s_vecWords[static_cast<size_t>(&reader - PictureReaders().data())].c_str();
}
} // namespace

const std::vector<CPictureReader>& PictureReaders()
{
    // Sniffers are tried in this order and the first match wins. HEIC and AVIF share one decoder.
    static const std::vector<CPictureReader> s_vecReaders = {
        {PictureFormat::Bmp, "BMP", "bmp", &IsBmp, &DecodeBmpLayout},
        {PictureFormat::Png, "PNG", "png", &IsPng, s_pfnPng},
        {PictureFormat::Jpeg, "JPEG", "jpg jpeg", &IsJpeg, s_pfnJpeg},
        {PictureFormat::Gif, "GIF", "gif", &IsGif, s_pfnGif},
        {PictureFormat::WebP, "WebP", "webp", &IsWebp, s_pfnWebp},
        {PictureFormat::Heif, "HEIC", "heic heif", &IsHeif, s_pfnHeif},
        {PictureFormat::Avif, "AVIF", "avif", &IsAvif, s_pfnHeif},
    };
    return s_vecReaders;
}

PictureFormat SniffPictureFormat(const BYTE* pData, size_t nSize)
{
    // Null data is Unknown. Otherwise each sniffer checks nSize itself.
    if (!pData)
        return PictureFormat::Unknown;
    for (const CPictureReader& reader : PictureReaders())
        if (reader.pfnSniff(pData, nSize))
            return reader.format;
    return PictureFormat::Unknown;
}

PictureResult DecodeAnyFormat(const BYTE* pData, size_t nSize, CRgbPicture& picture,
                              const CPictureRequest& request)
{
    // Built on the first call and kept for the run, as Refused needs its words to live that long.
    static const std::string s_strNotAPicture = NotAPictureWords();
    // The picture is emptied before any reader runs, so the refusals made here leave an empty
    // picture.
    picture = CRgbPicture{};
    if (pData)
        for (const CPictureReader& reader : PictureReaders())
            if (reader.pfnSniff(pData, nSize))
            {
                // A format that is sniffed but has no library gives NotInThisBuild, never a fall
                // through to later formats.
                if (!reader.pfnDecode)
                    return Refused(PictureRefusal::NotInThisBuild, NotInThisBuildWords(reader));
                return reader.pfnDecode(pData, nSize, picture, request);
            }
    return Refused(PictureRefusal::NotAPicture, s_strNotAPicture.c_str());
}

std::string DecodedFormats()
{
    std::string str;
    for (const CPictureReader& reader : PictureReaders())
    {
        // BMP is left out, and so is each format without a decoder. A build with only PNG and JPEG
        // gives "PNG, JPEG".
        if (reader.format == PictureFormat::Bmp || !reader.pfnDecode)
            continue;
        if (!str.empty())
            str += ", ";
        str += reader.pszName;
    }
    return str;
}

const std::vector<std::string>& PictureExtensions()
{
    static const std::vector<std::string> s_vec = []
    {
        std::vector<std::string> vec;
        for (const CPictureReader& reader : PictureReaders())
        {
            // Splits on whitespace, so "jpg jpeg" gives two entries. The list keeps the table's
            // order and is built once.
            std::istringstream words(reader.pszExtensions);
            for (std::string str; words >> str;)
                vec.push_back(str);
        }
        return vec;
    }();
    return s_vec;
}
