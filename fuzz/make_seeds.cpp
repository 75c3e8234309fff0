// Writes the fuzzers' seed corpora, one folder a target under the given one:
// fuzz/corpus holds this program's output. Built with Qt, it also writes the
// thumbnail reader's pictures in the other formats Qt reads.
#include "BmpBuilder.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#ifdef LUMIVO_SEEDS_QT
#include <QBuffer>
#include <QGuiApplication>
#include <QImage>
#endif

namespace
{
using Bytes = std::vector<uint8_t>;

Bytes Text(const std::string& str)
{
    return Bytes(str.begin(), str.end());
}

Bytes operator+(Bytes a, const Bytes& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

class CCorpus
{
public:
    CCorpus(const std::string& strRoot, const std::string& strTarget)
        : m_strDir(strRoot + "/" + strTarget)
    {
        std::filesystem::create_directories(m_strDir);
    }
    void Write(const std::string& strName, const Bytes& bytes)
    {
        if (WriteFileBytes(m_strDir + "/" + strName, bytes))
            ++s_nWritten;
    }
    static int s_nWritten;

private:
    std::string m_strDir;
};
int CCorpus::s_nWritten = 0;

// Small valid BMP files of every depth and layout the reader takes, and a few
// it refuses.
std::vector<std::pair<std::string, Bytes>> BmpSeeds()
{
    std::vector<std::pair<std::string, Bytes>> seeds;
    auto colour = [](int x, int y) { return static_cast<uint32_t>((x * 40 + y * 7) * 0x030507); };
    auto add = [&](const std::string& strName, const BmpImage& image)
    { seeds.emplace_back(strName, BuildBmp(image)); };
    for (int nBitCount : {8, 16, 24, 32})
    {
        const std::string strDepth = std::to_string(nBitCount);
        add("d" + strDepth + ".bmp", MakePicture(5, 3, nBitCount, colour));
        BmpImage topDown = MakePicture(3, 4, nBitCount, colour);
        topDown.nHeight = -4;
        add("d" + strDepth + "-topdown.bmp", topDown);
        BmpImage v5 = MakePicture(2, 2, nBitCount, colour);
        v5.dwInfoSize = 124;
        add("d" + strDepth + "-v5.bmp", v5);
    }
    BmpImage pal16 = MakePicture(4, 2, 8, colour);
    pal16.vecPalette.resize(16);
    pal16.dwClrUsed = 16;
    add("d8-16colours.bmp", pal16);
    BmpImage rgb565 = MakePicture(3, 3, 16, colour);
    rgb565.dwCompression = 3;
    rgb565.vecMasks = {0xF800, 0x07E0, 0x001F};
    add("d16-565.bmp", rgb565);
    BmpImage bitfields32 = MakePicture(3, 2, 32, colour);
    bitfields32.dwCompression = 3;
    bitfields32.vecMasks = {0x00FF0000, 0x0000FF00, 0x000000FF};
    add("d32-bitfields.bmp", bitfields32);
    BmpImage gap = MakePicture(2, 2, 24, colour);
    gap.vecGap.assign(10, 0xEE);
    add("d24-gap.bmp", gap);
    BmpImage truncated = MakePicture(6, 6, 24, colour);
    truncated.truncateTo = 80;
    add("d24-truncated.bmp", truncated);
    BmpImage oneBit = MakePicture(8, 2, 24, colour);
    oneBit.wBitCount = 1;
    add("d1.bmp", oneBit);
    BmpImage fourBit = MakePicture(8, 2, 24, colour);
    fourBit.wBitCount = 4;
    add("d4.bmp", fourBit);
    return seeds;
}

// fuzz_numbers: the panel-type byte (value % 6 - 2: 2 is 96x64, 3 96x96,
// 4 128x128, 1 unknown), then the typed text.
void NumberSeeds(CCorpus& corpus)
{
    const struct
    {
        const char* pszName;
        uint8_t byType;
        const char* pszText;
    } seeds[] = {
        {"limit-96x64", 2, "40"},  {"over-96x64", 2, "41"},       {"limit-96x96", 3, "24"},
        {"over-128", 4, "16"},     {"any-panel", 4, "918"},       {"unknown", 1, "999"},
        {"signed", 2, "  -12abc"}, {"huge", 4, "99999999999999"}, {"plus", 3, "+007"},
        {"empty", 2, ""},
    };
    for (const auto& seed : seeds)
        corpus.Write(seed.pszName, Bytes{seed.byType} + Text(seed.pszText));
}

// fuzz_transaction: the device id, then per transaction the kind, three
// payload bytes, a piece count and the pieces (length byte, 0x80 for late).
void TransactionSeeds(CCorpus& corpus)
{
    auto reply = [](uint8_t byId, const std::string& strText) {
        return Bytes{0x1B, byId, static_cast<uint8_t>(0xFF - byId)} + Text(strText);
    };
    auto piece = [](const Bytes& bytes, bool bLate = false)
    { return Bytes{static_cast<uint8_t>(bytes.size() | (bLate ? 0x80 : 0))} + bytes; };
    auto step = [](int nKind, const std::string& strPayload, const std::vector<Bytes>& pieces)
    {
        Bytes bytes{static_cast<uint8_t>(nKind)};
        bytes = bytes + Text(strPayload.substr(0, 3)) +
                Bytes(3 - std::min<size_t>(3, strPayload.size()), 0);
        bytes.push_back(static_cast<uint8_t>(pieces.size()));
        for (const Bytes& p : pieces)
            bytes = bytes + p;
        return bytes;
    };
    const Bytes info = reply(1, "KD-7705 V1.00");
    corpus.Write("info", Bytes{1} + step(6, "", {piece(info)}));
    corpus.Write("info-in-pieces", Bytes{1} + step(6, "",
                                                   {piece(Bytes(info.begin(), info.begin() + 2)),
                                                    piece(Bytes(info.begin() + 2, info.end()))}));
    corpus.Write("show-then-info", Bytes{1} + step(1, "007", {piece(reply(1, "DK"))}) +
                                       step(6, "", {piece(reply(1, "PW4020R V2.31"))}));
    corpus.Write("device-0", Bytes{0} + step(6, "", {piece(reply(0, "KD-7703 V1.20"))}));
    corpus.Write("broadcast", Bytes{255} + step(5, "05", {}) + step(6, "", {}));
    corpus.Write("nul-before-esc", Bytes{1} + step(6, "", {piece({'x', 0, 0x1B, 'y'})}));
    corpus.Write("late-reply", Bytes{1} + step(6, "", {piece(info, true)}) +
                                   step(6, "", {piece(reply(1, "KD-7702 V3.00"))}));
    corpus.Write("long-reply", Bytes{1} + step(6, "",
                                               {piece(Bytes(100, '#')), piece(Bytes(100, '#')),
                                                piece(reply(1, std::string(40, '*')))}));
    corpus.Write("store-silent", Bytes{7} + step(2, "12", {}) + step(3, "", {piece({'.'})}));
}

// fuzz_sim_frames and fuzz_sim_reader: the fault bits, the module's id, the model pick, then pieces
// (control byte: length, 0x40 wait out the windows, 0x80 let the module read).
void SimSeeds(CCorpus& corpus)
{
    auto piece = [](const Bytes& bytes, uint8_t byFlags = 0)
    { return Bytes{static_cast<uint8_t>(bytes.size() | byFlags)} + bytes; };
    const Bytes start{0x1B, 0x01, 0xFE};
    const Bytes info = start + Text("I");
    corpus.Write("info", Bytes{0, 1, 4} + piece(info));
    corpus.Write("commands", Bytes{0, 1, 4} + piece(start + Text("D007")) +
                                 piece(start + Text("B05")) + piece(start + Text("d0")) +
                                 piece(start + Text("d1")));
    corpus.Write("block-and-store",
                 Bytes{0, 1, 0} + piece(start + Bytes{'G', 0, 8, 'S', 1, 2, 3, 4, 5, 6, 7, 8}) +
                     piece(start + Text("S001"), 0x80) + piece(start + Text("D001")));
    corpus.Write("header-then-block", Bytes{0, 1, 0} + piece(start + Bytes{'G', 0, 6, 'S'}, 0x80) +
                                          piece(Bytes{0x1B, 0x01, 0xFE, 'I', 0, 0}) +
                                          piece(start + Text("S002")));
    corpus.Write("resync", Bytes{0, 1, 4} + piece({'x', 0x1B, 0x1B, 0x01, 0x1B, 0x01, 0xFE, 'Q'}) +
                               piece(info));
    corpus.Write("other-id", Bytes{0, 1, 4} + piece({0x1B, 0x02, 0xFD, 'I'}) +
                                 piece({0x1B, 0xFF, 0x00, 'B', '0', '3'}) + piece(info));
    corpus.Write("unfinished",
                 Bytes{0, 1, 4} + piece({0x1B, 0x01, 0xFE, 'D', '0'}, 0x40) + piece(info));
    corpus.Write("faults", Bytes{0x04 | 0x80, 1, 2} + piece(info) + piece(start + Text("D001")));

    // Longer pieces: control byte 63, then the length, high byte first.
    auto longPiece = [](const Bytes& bytes)
    {
        return Bytes{0x3F, static_cast<uint8_t>(bytes.size() >> 8),
                     static_cast<uint8_t>(bytes.size() & 0xFF)} +
               bytes;
    };
    // A whole 96x64 download as the control panel writes it: header and block in
    // one write (the block holds frame look-alikes), then store and show.
    Bytes block(96 * 64 * 2);
    for (size_t i = 0; i < block.size(); ++i)
        block[i] = static_cast<uint8_t>(i % 97 == 0 ? 0x1B : i * 7);
    corpus.Write("download-96x64", Bytes{0, 1, 0} +
                                       longPiece(start + Bytes{'G', 0x30, 0x00, 'S'} + block) +
                                       piece(start + Text("S003")) + piece(start + Text("D003")));
    // Runs of 0x1B and broken frame starts, each found again after a drop.
    Bytes escapes;
    for (int i = 0; i < 40; ++i)
        escapes = escapes + Bytes{0x1B, 0x1B, 0x01, 0x1B, 0x01, 0xFE, 0x1B, 0xFF, 0x00};
    corpus.Write("escapes", Bytes{0, 1, 4} + longPiece(escapes) + piece(info));
}

#ifdef LUMIVO_SEEDS_QT
// The same small picture in every format Qt writes, and a GIF written out
// byte by byte (Qt reads GIF but does not write it). 32 pixels wide: the ICO
// writer leaves the padding of shorter mask rows unwritten.
std::vector<std::pair<std::string, Bytes>> QtPictureSeeds()
{
    std::vector<std::pair<std::string, Bytes>> seeds;
    QImage image(32, 3, QImage::Format_ARGB32);
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            image.setPixel(x, y, qRgba(x * 8, y * 80, 200, x == 0 ? 0 : 255));
    for (const char* pszFormat : {"png", "jpg", "ico", "ppm", "pgm", "pbm", "xbm", "xpm"})
    {
        QByteArray bytes;
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        if (image.save(&buffer, pszFormat))
            seeds.emplace_back(std::string("picture.") + pszFormat,
                               Bytes(bytes.begin(), bytes.end()));
    }
    // A 1x1 GIF: header, screen, a 2-colour table, the image and its LZW data.
    seeds.emplace_back("picture.gif",
                       Bytes{'G', 'I',  'F', '8', '9', 'a', 1, 0,    1,    0, 0x80, 0,
                             0,   0xFF, 0,   0,   0,   0,   0, ',',  0,    0, 0,    0,
                             1,   0,    1,   0,   0,   2,   2, 0x44, 0x01, 0, ';'});
    return seeds;
}
#endif
} // namespace

int main(int argc, char** argv)
{
    if (argc != 2)
    {
        std::fprintf(stderr, "usage: %s <folder>\n", argv[0]);
        return 2;
    }
    const std::string strRoot = argv[1];
    CCorpus bitmap(strRoot, "fuzz_bitmap");
    for (const auto& [strName, bytes] : BmpSeeds())
        bitmap.Write(strName, bytes);
    CCorpus numbers(strRoot, "fuzz_numbers");
    NumberSeeds(numbers);
    CCorpus transaction(strRoot, "fuzz_transaction");
    TransactionSeeds(transaction);
    CCorpus sim(strRoot, "fuzz_sim_frames");
    SimSeeds(sim);
    CCorpus simReader(strRoot, "fuzz_sim_reader");
    SimSeeds(simReader);
#ifdef LUMIVO_SEEDS_QT
    QGuiApplication app(argc, argv);
    CCorpus thumbnail(strRoot, "fuzz_thumbnail");
    for (const auto& [strName, bytes] : BmpSeeds())
        thumbnail.Write(strName, bytes);
    for (const auto& [strName, bytes] : QtPictureSeeds())
        thumbnail.Write(strName, bytes);
#endif
    std::printf("%d seed files in %s\n", CCorpus::s_nWritten, strRoot.c_str());
    return 0;
}
