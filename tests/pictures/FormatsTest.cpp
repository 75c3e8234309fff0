// PNG, JPEG, GIF and WebP through the picture library: one picture (four bands
// of colour over two black rows) in every colour type and coding, exact where
// the format is lossless and within a bound where it is not; EXIF turns; and
// broken, huge and bomb files, each with its outcome.
#include "pictures/Picture.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stop_token>
#include <string>
#include <vector>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace
{
using Bytes = std::vector<std::uint8_t>;

constexpr int WIDTH = 16, HEIGHT = 8;

Bytes Fixture(const std::string& strName)
{
    std::ifstream in(std::string(LUMIVO_PICTURES_DIR) + "/" + strName, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The fixtures' picture at (x, y), top row first, as 0xRRGGBB.
std::uint32_t Expected(int x, int y)
{
    static const std::uint32_t bands[] = {0xFF0000, 0x00FF00, 0x0000FF, 0xFFFFFF};
    return y >= HEIGHT - 2 ? 0 : bands[x / 4];
}

std::uint32_t At(const CRgbPicture& picture, int x, int y)
{
    const BYTE* p = &picture.vecRgb[3 * (static_cast<size_t>(y) * picture.nWidth + x)];
    return std::uint32_t{p[0]} << 16 | p[1] << 8 | p[2];
}

// The largest difference of one channel between the picture and the expected
// one (bMean: the mean difference, for codings that smear band edges).
int Distance(const CRgbPicture& picture, bool bMean = false)
{
    int nMax = 0, nSum = 0;
    for (int y = 0; y < HEIGHT; ++y)
        for (int x = 0; x < WIDTH; ++x)
            for (int nShift : {0, 8, 16})
            {
                const int n = std::abs(static_cast<int>((At(picture, x, y) >> nShift) & 0xFF) -
                                       static_cast<int>((Expected(x, y) >> nShift) & 0xFF));
                nMax = std::max(nMax, n);
                nSum += n;
            }
    return bMean ? nSum / (3 * WIDTH * HEIGHT) : nMax;
}

CRgbPicture Decode(const Bytes& bytes, const char** ppszWhy = nullptr)
{
    CRgbPicture picture;
    const std::optional<CPictureRefusal> refusal =
        DecodePicture(bytes.data(), bytes.size(), picture);
    const char* pszWhy = refusal ? refusal->pszWords : nullptr;
    if (ppszWhy)
        *ppszWhy = pszWhy;
    else
        EXPECT_EQ(pszWhy ? std::string(pszWhy) : "", "");
    return picture;
}

TEST(Formats, EachCodingGivesThePicture)
{
    const struct
    {
        const char* pszFile;
        int nTolerance; // of each channel; 0: exact
        bool bMean;     // the tolerance is of the mean
    } cases[] = {
        {"band.png", 0, false},       {"band-palette.png", 0, false},
        {"band-16bit.png", 0, false}, {"band-interlaced.png", 0, false},
        {"band.gif", 0, false},       {"band.webp", 0, false},
        {"band.jpg", 40, false},      {"band-progressive.jpg", 40, false},
        {"band-cmyk.jpg", 48, false}, {"band-lossy.webp", 16, true},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.pszFile);
        const CRgbPicture picture = Decode(Fixture(c.pszFile));
        ASSERT_EQ(picture.nWidth, WIDTH);
        ASSERT_EQ(picture.nHeight, HEIGHT);
        EXPECT_LE(Distance(picture, c.bMean), c.nTolerance);
    }
}

TEST(Formats, GreyPicturesAreGreyAndTransparencyIsBlack)
{
    for (const char* pszFile : {"band-grey.png", "band-grey.jpg"})
    {
        SCOPED_TRACE(pszFile);
        const CRgbPicture picture = Decode(Fixture(pszFile));
        ASSERT_EQ(picture.nWidth, WIDTH);
        for (size_t i = 0; i < picture.vecRgb.size(); i += 3)
        {
            EXPECT_EQ(picture.vecRgb[i], picture.vecRgb[i + 1]);
            EXPECT_EQ(picture.vecRgb[i], picture.vecRgb[i + 2]);
        }
        EXPECT_GE(picture.vecRgb[3 * 13], 240);                    // the white band
        EXPECT_LE(picture.vecRgb[3 * (WIDTH * (HEIGHT - 1))], 15); // the black rows
    }
    // The top-left pixel is wholly transparent: the unlit panel.
    const CRgbPicture clear = Decode(Fixture("band-clear.png"));
    EXPECT_EQ(At(clear, 0, 0), 0u);
    EXPECT_EQ(At(clear, 1, 0), 0xFF0000u);
}

// The JPEG with an EXIF segment (big-endian TIFF, one entry: orientation) put
// in right after its start marker.
Bytes WithOrientation(int nOrientation)
{
    const Bytes jpeg = Fixture("band.jpg");
    const Bytes exif = {
        0xFF, 0xE1, 0, 34, 'E', 'x', 'i', 'f', 0, 0,
        'M',  'M',  0, 42, 0,   0,   0,   8,   0, 1,
        0x01, 0x12, 0, 3,  0,   0,   0,   1,   0, static_cast<std::uint8_t>(nOrientation),
        0,    0,    0, 0,  0,   0};
    Bytes out(jpeg.begin(), jpeg.begin() + 2);
    out.insert(out.end(), exif.begin(), exif.end());
    out.insert(out.end(), jpeg.begin() + 2, jpeg.end());
    return out;
}

TEST(Formats, TheExifOrientationTurnsTheJpeg)
{
    // 6: turned a quarter clockwise, so the red band (the left columns) is on
    // top and the black rows on the left.
    const CRgbPicture turned = Decode(WithOrientation(6));
    ASSERT_EQ(turned.nWidth, HEIGHT);
    ASSERT_EQ(turned.nHeight, WIDTH);
    for (int x = 2; x < HEIGHT; ++x)
        for (int y = 0; y < WIDTH; ++y)
        {
            const CRgbPicture* p = &turned;
            const std::uint32_t v = At(*p, x, y);
            const std::uint32_t want = Expected(y, HEIGHT - 1 - x);
            for (int nShift : {0, 8, 16})
                EXPECT_NEAR(static_cast<int>((v >> nShift) & 0xFF),
                            static_cast<int>((want >> nShift) & 0xFF), 40)
                    << x << "," << y;
        }
    EXPECT_LE(At(turned, 0, 0) & 0xFF, 40u); // black rows on the left
    // 3: half a turn; 1 and a broken value: as stored.
    const CRgbPicture half = Decode(WithOrientation(3));
    ASSERT_EQ(half.nWidth, WIDTH);
    EXPECT_LE(At(half, 0, 0) >> 16, 40u);   // black now on top
    EXPECT_GE(At(half, 0, 7) & 0xFF, 200u); // white band on the left
    for (int n : {1, 9})
        EXPECT_LE(Distance(Decode(WithOrientation(n))), 40);
}

// A PNG chunk with its CRC.
std::uint32_t Crc(const Bytes& bytes, size_t nFrom)
{
    std::uint32_t c = 0xFFFFFFFFu;
    for (size_t i = nFrom; i < bytes.size(); ++i)
    {
        c ^= bytes[i];
        for (int k = 0; k < 8; ++k)
            c = c & 1 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    }
    return c ^ 0xFFFFFFFFu;
}
void Put32(Bytes& out, std::uint32_t v)
{
    for (int nShift : {24, 16, 8, 0})
        out.push_back(static_cast<std::uint8_t>(v >> nShift));
}
// band.png with another size in its header (and a right CRC).
Bytes PngSized(std::uint32_t nWidth, std::uint32_t nHeight)
{
    Bytes png = Fixture("band.png");
    Bytes ihdr(png.begin() + 12, png.begin() + 29); // "IHDR" and its 13 bytes
    Bytes size;
    Put32(size, nWidth);
    Put32(size, nHeight);
    std::copy(size.begin(), size.end(), ihdr.begin() + 4);
    Bytes crc;
    Put32(crc, Crc(ihdr, 0));
    std::copy(ihdr.begin(), ihdr.end(), png.begin() + 12);
    std::copy(crc.begin(), crc.end(), png.begin() + 29);
    return png;
}

TEST(Formats, BrokenHugeAndBombFilesAreRefused)
{
    Bytes badCrc = Fixture("band.png");
    badCrc[30] ^= 0xFF; // the IHDR's CRC
    Bytes jpegHuge = Fixture("band.jpg");
    // The frame header (after FF C0, length, precision): height, width.
    for (size_t i = 2; i + 8 < jpegHuge.size(); ++i)
        if (jpegHuge[i] == 0xFF && jpegHuge[i + 1] == 0xC0)
        {
            jpegHuge[i + 5] = jpegHuge[i + 7] = 0xFE; // 65024: within JPEG's own limit
            jpegHuge[i + 6] = jpegHuge[i + 8] = 0;
            break;
        }
    Bytes gifHuge = Fixture("band.gif");
    gifHuge[6] = gifHuge[7] = gifHuge[8] = gifHuge[9] = 0xFF; // screen 65535 x 65535
    Bytes webpHuge = Fixture("band.webp");
    const auto cut = [](Bytes bytes, size_t nKeep)
    {
        bytes.resize(std::min(nKeep, bytes.size()));
        return bytes;
    };
    const struct
    {
        const char* pszName;
        Bytes file;
        const char* pszWhy; // null: read, what is missing black
    } cases[] = {
        {"PNG cut short", cut(Fixture("band.png"), 100), "PNG data broken"},
        {"PNG with a bad CRC", badCrc, "PNG data broken"},
        // 20000 x 20000 declared over a few bytes of data: refused from the header.
        {"PNG bomb", PngSized(20000, 20000), "too many pixels"},
        {"PNG wider than 32768", PngSized(40000, 10), "too many pixels"},
        {"JPEG cut short", cut(Fixture("band.jpg"), 450), nullptr},
        {"JPEG header only", cut(Fixture("band.jpg"), 20), "JPEG data broken"},
        {"JPEG of 65024 x 65024", jpegHuge, "too many pixels"},
        {"GIF cut in its frame", cut(Fixture("band.gif"), 70), nullptr},
        {"GIF header only", cut(Fixture("band.gif"), 12), "GIF header broken"},
        {"GIF screen of 65535 x 65535", gifHuge, "too many pixels"},
        {"WebP cut short", cut(Fixture("band.webp"), 40), "WebP data broken"},
        {"not a picture", Bytes{'h', 'e', 'l', 'l', 'o'}, "not a BMP, PNG, JPEG, GIF, WebP, HEIC or AVIF file"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.pszName);
        const char* pszWhy = nullptr;
        const CRgbPicture picture = Decode(c.file, &pszWhy);
        EXPECT_EQ(pszWhy ? std::string(pszWhy) : "read", c.pszWhy ? c.pszWhy : "read");
        if (!c.pszWhy)
        {
            EXPECT_EQ(picture.vecRgb.size(), 3u * picture.nWidth * picture.nHeight);
        }
    }
}

// A PNG chunk: length, type, data, and the CRC of type and data.
void PutChunk(Bytes& png, const char* pszType, const Bytes& data)
{
    Put32(png, static_cast<std::uint32_t>(data.size()));
    Bytes body(pszType, pszType + 4);
    body.insert(body.end(), data.begin(), data.end());
    png.insert(png.end(), body.begin(), body.end());
    Put32(png, Crc(body, 0));
}

Bytes Deflate(const Bytes& in)
{
    uLongf nOut = compressBound(static_cast<uLong>(in.size()));
    Bytes out(nOut);
    EXPECT_EQ(compress2(out.data(), &nOut, in.data(), static_cast<uLong>(in.size()), 9), Z_OK);
    out.resize(nOut);
    return out;
}

// A 1x1 PNG of one colour (0x336699) whose pixels follow nChunks compressed text
// chunks (zTXt or iTXt), each a few kilobytes that inflate to nInflated bytes.
Bytes PngWithTextBomb(const char* pszType, int nChunks, size_t nInflated)
{
    Bytes png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    Bytes ihdr;
    Put32(ihdr, 1);
    Put32(ihdr, 1);
    ihdr.insert(ihdr.end(), {8, 2, 0, 0, 0}); // 8-bit RGB
    PutChunk(png, "IHDR", ihdr);
    // zTXt: keyword, 0, method 0, text; iTXt: keyword, 0, compressed, method 0,
    // language, 0, translated keyword, 0, text.
    Bytes text = {'C', 'o', 'm', 'm', 'e', 'n', 't', 0};
    if (std::string(pszType) == "iTXt")
        text.insert(text.end(), {1, 0, 0, 0});
    else
        text.push_back(0);
    const Bytes inflated = Deflate(Bytes(nInflated, 'A'));
    text.insert(text.end(), inflated.begin(), inflated.end());
    for (int i = 0; i < nChunks; ++i)
        PutChunk(png, pszType, text);
    PutChunk(png, "IDAT", Deflate({0, 0x33, 0x66, 0x99}));
    PutChunk(png, "IEND", {});
    return png;
}

// How much decoding the file grows a fresh process's resident memory, in
// bytes, and whether it read the 1x1 picture of PngWithTextBomb: measured in
// a child, so nothing this process did before counts.
struct Growth
{
    long long nBytes = -1;
    bool bRead = false;
};

Growth DecodeInChild(const Bytes& bytes)
{
    int fds[2];
    if (pipe(fds) != 0)
        return {};
    const pid_t pid = fork();
    if (pid == 0)
    {
        close(fds[0]);
        rusage before{}, after{};
        getrusage(RUSAGE_SELF, &before);
        CRgbPicture picture;
        const bool bRefused = DecodePicture(bytes.data(), bytes.size(), picture).has_value();
        getrusage(RUSAGE_SELF, &after);
        const Growth growth{(after.ru_maxrss - before.ru_maxrss) * 1024LL,
                            !bRefused && picture.nWidth == 1 && picture.nHeight == 1 &&
                                picture.vecRgb == CPixelBytes{0x33, 0x66, 0x99}};
        const bool bSent = write(fds[1], &growth, sizeof growth) == sizeof growth;
        _exit(bSent ? 0 : 1);
    }
    close(fds[1]);
    Growth growth;
    if (pid > 0 && read(fds[0], &growth, sizeof growth) != sizeof growth)
        growth = {};
    close(fds[0]);
    int nStatus = 0;
    if (pid > 0)
        waitpid(pid, &nStatus, 0);
    return growth;
}

// Compressed text inflates a thousandfold: eight chunks of 15 KB each held
// 15 MiB once read. The decoder reads none of them; the picture is read.
TEST(Formats, APngsTextChunksAreNotInflated)
{
    for (const char* pszType : {"zTXt", "iTXt"})
    {
        SCOPED_TRACE(pszType);
        const Bytes png = PngWithTextBomb(pszType, 8, size_t{15} << 20);
        ASSERT_LT(png.size(), size_t{1} << 20);
        const Growth growth = DecodeInChild(png);
        EXPECT_TRUE(growth.bRead);
        ASSERT_GE(growth.nBytes, 0);
        EXPECT_LT(growth.nBytes, 50LL << 20) << growth.nBytes;
    }
}

// A progressive greyscale JPEG of nWidth x nHeight (multiples of 8) with
// nScans scans of every block's AC coefficients, each coded as end-of-band
// runs: a few bytes a scan, whatever the picture's size.
Bytes JpegOfScans(int nWidth, int nHeight, int nScans)
{
    Bytes jpeg = {0xFF, 0xD8};
    const auto marker = [&jpeg](BYTE byMarker, const Bytes& body)
    {
        const size_t nLength = body.size() + 2;
        jpeg.insert(jpeg.end(),
                    {0xFF, byMarker, static_cast<BYTE>(nLength >> 8), static_cast<BYTE>(nLength)});
        jpeg.insert(jpeg.end(), body.begin(), body.end());
    };
    Bytes quant(65, 1);
    quant[0] = 0; // 8-bit table 0
    marker(0xDB, quant);
    marker(0xC2, {8, static_cast<BYTE>(nHeight >> 8), static_cast<BYTE>(nHeight),
                  static_cast<BYTE>(nWidth >> 8), static_cast<BYTE>(nWidth), 1, 1, 0x11, 0});
    // AC table 0: the 15 end-of-band runs EOB0..EOB14 (0x00, 0x10, ... 0xE0),
    // codes of 4 bits, so run r has code r.
    Bytes table = {0x10, 0, 0, 0, 15, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    for (int r = 0; r <= 14; ++r)
        table.push_back(static_cast<BYTE>(r << 4));
    marker(0xC4, table);
    const long nBlocks = long{nWidth / 8} * (nHeight / 8);
    for (int nScan = 0; nScan < nScans; ++nScan)
    {
        marker(0xDA, {1, 1, 0x00, 1, 63, 0x00}); // component 1, bands 1 to 63
        std::uint32_t nBits = 0;
        int nHave = 0;
        const auto put = [&](std::uint32_t v, int n)
        {
            nBits = nBits << n | v;
            nHave += n;
            for (; nHave >= 8; nHave -= 8)
            {
                const auto by = static_cast<BYTE>(nBits >> (nHave - 8));
                jpeg.push_back(by);
                if (by == 0xFF)
                    jpeg.push_back(0); // stuffed
                nBits &= (1u << (nHave - 8)) - 1;
            }
        };
        // A run of 2^r + extra blocks is code r and r bits of extra.
        for (long nLeft = nBlocks; nLeft > 0;)
        {
            int r = 0;
            while (r < 14 && (2L << r) <= nLeft)
                ++r;
            const long nRun = std::min(nLeft, (2L << r) - 1);
            put(static_cast<std::uint32_t>(r), 4);
            put(static_cast<std::uint32_t>(nRun - (1L << r)), r);
            nLeft -= nRun;
        }
        if (nHave)
            put((1u << (8 - nHave)) - 1, 8 - nHave); // padded with ones
    }
    jpeg.insert(jpeg.end(), {0xFF, 0xD9});
    return jpeg;
}

// A JPEG's work is its scans times their blocks: a few kilobytes of scans over
// a large picture are refused as the scans come in, under the scan count that
// bounds a small picture, while ordinary progressive files are read.
TEST(Formats, AJpegsScansAreBoundedByTheirBlocks)
{
    // 4000 x 3000: 187 500 blocks a scan, so the budget allows 128 scans.
    const int nAllowed = static_cast<int>(JPEG_SCAN_BLOCKS_MAX / 187'500);
    ASSERT_LT(nAllowed + 10, JPEG_SCANS_MAX);
    const struct
    {
        const char* pszName;
        Bytes file;
        const char* pszWhy;
    } cases[] = {
        {"4000 x 3000, scans within the budget", JpegOfScans(4000, 3000, nAllowed), nullptr},
        {"4000 x 3000, scans past the budget", JpegOfScans(4000, 3000, nAllowed + 10),
         "JPEG with too many scans"},
        {"64 x 64, scans within the count", JpegOfScans(64, 64, JPEG_SCANS_MAX), nullptr},
        {"64 x 64, one scan too many", JpegOfScans(64, 64, JPEG_SCANS_MAX + 1),
         "JPEG with too many scans"},
        {"a progressive photo", Fixture("band-progressive.jpg"), nullptr},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.pszName);
        ASSERT_LT(c.file.size(), size_t{64} << 10);
        const char* pszWhy = nullptr;
        const CRgbPicture picture = Decode(c.file, &pszWhy);
        EXPECT_EQ(pszWhy ? std::string(pszWhy) : "read", c.pszWhy ? c.pszWhy : "read");
        if (!c.pszWhy)
        {
            EXPECT_EQ(picture.vecRgb.size(), 3u * picture.nWidth * picture.nHeight);
        }
    }
}

// A decode nobody waits for: a PNG or JPEG ends as Stopped and no
// pixels once its stop is requested; a stop not requested changes nothing;
// the formats read in one go are read whole.
TEST(Formats, AStoppedDecodeEndsWithoutAPicture)
{
    struct Case
    {
        const char* pszFile;
        bool bStops;
    };
    for (const Case& c :
         {Case{"band.png", true}, Case{"band-interlaced.png", true}, Case{"band.jpg", true},
          Case{"band-progressive.jpg", true}, Case{"band.gif", false}, Case{"band.webp", false}})
    {
        SCOPED_TRACE(c.pszFile);
        const Bytes bytes = Fixture(c.pszFile);
        ASSERT_FALSE(bytes.empty());
        std::stop_source source;
        CRgbPicture going;
        EXPECT_FALSE(DecodePicture(bytes.data(), bytes.size(), going, {0, source.get_token()}));
        EXPECT_EQ(going.vecRgb, Decode(bytes).vecRgb);

        source.request_stop();
        CRgbPicture stopped;
        const std::optional<CPictureRefusal> refusal =
            DecodePicture(bytes.data(), bytes.size(), stopped, {0, source.get_token()});
        if (c.bStops)
        {
            ASSERT_TRUE(refusal);
            EXPECT_EQ(refusal->kind, PictureRefusal::Stopped);
            EXPECT_TRUE(stopped.vecRgb.empty());
        }
        else
        {
            EXPECT_FALSE(refusal);
            EXPECT_EQ(stopped.vecRgb, going.vecRgb);
        }
    }
}
} // namespace
