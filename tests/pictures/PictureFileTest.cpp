// The one way through: the opener, the BMP header parsed once, and the kind of
// every refusal, over the malformed-picture corpus (tests/data/malformed).
#include "pictures/PictureFile.h"

#include "BmpBuilder.h"
#include "MalformedCorpus.h"
#include "bitmap/BmpFormat.h"
#include "bitmap/PixelBitmap.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace
{
using Bytes = std::vector<BYTE>;

const char* KindName(PictureRefusal kind)
{
    switch (kind)
    {
    case PictureRefusal::NotOpened:
        return "NotOpened";
    case PictureRefusal::Folder:
        return "Folder";
    case PictureRefusal::NotRegular:
        return "NotRegular";
    case PictureRefusal::FileTooLarge:
        return "FileTooLarge";
    case PictureRefusal::ReadFailed:
        return "ReadFailed";
    case PictureRefusal::NotAPicture:
        return "NotAPicture";
    case PictureRefusal::NotInThisBuild:
        return "NotInThisBuild";
    case PictureRefusal::BitCount:
        return "BitCount";
    case PictureRefusal::TooManyPixels:
        return "TooManyPixels";
    case PictureRefusal::Damaged:
        return "Damaged";
    case PictureRefusal::Stopped:
        return "Stopped";
    }
    return "?";
}

Bytes ReadAll(const std::string& strPath)
{
    CPictureFile file;
    if (file.Open(strPath))
        return {};
    Bytes bytes(static_cast<size_t>(file.Size()));
    bytes.resize(file.ReadAt(0, bytes.data(), bytes.size()));
    return bytes;
}

// What the picture library makes of the bytes: "picture", or the kind.
std::string DecoderOutcome(const Bytes& bytes)
{
    CRgbPicture picture;
    const std::optional<CPictureRefusal> refusal =
        DecodePicture(bytes.data(), bytes.size(), picture);
    return refusal ? KindName(refusal->kind) : "picture";
}

// What the one read makes of the file: where the picture went, or the kind.
std::string ReadOutcome(const std::string& strPath)
{
    CPictureFile file;
    if (const std::optional<CPictureRefusal> refusal = file.Open(strPath))
        return KindName(refusal->kind);
    CPixelBitmap bitmap;
    CRgbPicture decoded;
    PictureForm form = PictureForm::Decoded;
    if (const std::optional<CPictureRefusal> refusal = ReadPictureFile(file, bitmap, decoded, form))
    {
        EXPECT_FALSE(bitmap.HasBits());
        EXPECT_TRUE(decoded.vecRgb.empty());
        return KindName(refusal->kind);
    }
    return form == PictureForm::Bitmap ? "bitmap" : "decoded";
}

// Our bitmap's verdict from the head alone is the verdict of its whole load:
// the thumbnail list and the one read ask the head, never a trial load.
TEST(BmpHeader, TheVerdictFromTheHeadIsTheLoads)
{
    const std::vector<MalformedCase> cases = ReadMalformedCorpus();
    ASSERT_GE(cases.size(), 30u);
    for (const MalformedCase& c : cases)
    {
        SCOPED_TRACE(c.strName);
        const Bytes bytes = ReadAll(MalformedCorpusDir() + "/" + c.strName);
        const BmpRefusal verdict = BitmapReaderVerdict(ParseBmpHeader(bytes.data(), bytes.size()));
        const std::string strVerdict = verdict == BmpRefusal::None
                                           ? "loads"
                                           : std::string("refused: ") + BmpRefusalText(verdict);
        const bool bLoads = c.strReader.rfind("loads ", 0) == 0;
        EXPECT_EQ(strVerdict, bLoads ? "loads" : c.strReader);
    }
}

// Each file of the corpus, each reader: the kind it gives. The bitmap column
// is the corpus table's own (MalformedTest); here the picture library and the
// one read that the download, the list and lumivo-cli share.
TEST(PictureRefusals, EachFileEachReaderItsKind)
{
    const std::map<std::string, std::pair<const char*, const char*>> table = {
        // file                         picture library   one read
        {"good-24bit.bmp", {"picture", "bitmap"}},
        {"good-8bit.bmp", {"picture", "bitmap"}},
        {"empty.bmp", {"NotAPicture", "NotAPicture"}},
        {"cut-in-signature.bmp", {"NotAPicture", "NotAPicture"}},
        {"cut-in-file-header.bmp", {"Damaged", "Damaged"}},
        {"cut-after-file-header.bmp", {"Damaged", "Damaged"}},
        {"cut-before-bit-count.bmp", {"Damaged", "Damaged"}},
        {"cut-after-bit-count.bmp", {"picture", "bitmap"}},
        {"cut-after-info-header.bmp", {"picture", "bitmap"}},
        {"cut-in-colour-table.bmp", {"picture", "bitmap"}},
        {"cut-inside-pixels.bmp", {"picture", "bitmap"}},
        {"not-a-bmp.bmp", {"Damaged", "Damaged"}},
        {"png-named-bmp.bmp", {"Damaged", "Damaged"}},
        {"core-header-12.bmp", {"BitCount", "BitCount"}},
        {"width-zero.bmp", {"Damaged", "Damaged"}},
        {"height-zero.bmp", {"Damaged", "Damaged"}},
        {"width-negative.bmp", {"Damaged", "Damaged"}},
        {"height-negative.bmp", {"picture", "bitmap"}},
        // One pixel limit for every reader, from the header, first.
        {"width-huge.bmp", {"Damaged", "TooManyPixels"}},
        {"height-huge-negative.bmp", {"Damaged", "TooManyPixels"}},
        {"over-256-mib.bmp", {"TooManyPixels", "TooManyPixels"}},
        {"colours-0.bmp", {"picture", "bitmap"}},
        {"colours-1.bmp", {"picture", "bitmap"}},
        {"colours-257.bmp", {"picture", "bitmap"}},
        {"colours-2-31.bmp", {"picture", "bitmap"}},
        {"bits-0.bmp", {"BitCount", "BitCount"}},
        {"bits-1.bmp", {"picture", "decoded"}},
        {"bits-2.bmp", {"picture", "decoded"}},
        {"bits-4.bmp", {"picture", "decoded"}},
        {"bits-7.bmp", {"BitCount", "BitCount"}},
        {"bits-15.bmp", {"BitCount", "BitCount"}},
        {"bits-64.bmp", {"BitCount", "BitCount"}},
        {"rle8.bmp", {"picture", "decoded"}},
        {"rle4.bmp", {"picture", "decoded"}},
        {"jpeg-inside.bmp", {"Damaged", "Damaged"}},
        {"bitfields-24bit.bmp", {"Damaged", "Damaged"}},
        {"bitfields-16-444.bmp", {"picture", "decoded"}},
        {"bitfields-32-bgr.bmp", {"picture", "decoded"}},
        {"bitfields-16-565.bmp", {"picture", "bitmap"}},
        {"offset-past-end.bmp", {"picture", "bitmap"}},
        {"offset-inside-headers.bmp", {"picture", "bitmap"}},
        {"planes-0.bmp", {"picture", "bitmap"}},
    };
    const std::vector<MalformedCase> cases = ReadMalformedCorpus();
    ASSERT_EQ(cases.size(), table.size()) << "a row for every file of the corpus";
    for (const MalformedCase& c : cases)
    {
        SCOPED_TRACE(c.strName);
        const auto it = table.find(c.strName);
        ASSERT_NE(it, table.end());
        const std::string strPath = MalformedCorpusDir() + "/" + c.strName;
        EXPECT_EQ(DecoderOutcome(ReadAll(strPath)), it->second.first) << "picture library";
        EXPECT_EQ(ReadOutcome(strPath), it->second.second) << "one read";
    }
}

// The opener decides what is not a picture file before anything is read.
TEST(PictureFile, TheOpenerSaysWhatStandsUnderTheName)
{
    CTempDir dir;
    const std::string strFifo = dir.Path() + "/fifo.png";
    ASSERT_EQ(::mkfifo(strFifo.c_str(), 0600), 0);
    const std::string strGood =
        dir.Write("good.bmp", BuildBmp(MakePicture(2, 2, 24, [](int, int) { return 0u; })));
    EXPECT_EQ(ReadOutcome(dir.Path() + "/missing.png"), "NotOpened");
    EXPECT_EQ(ReadOutcome(dir.Path()), "Folder");
    EXPECT_EQ(ReadOutcome(strFifo), "NotRegular");
    EXPECT_EQ(ReadOutcome(strGood), "bitmap");

    // Two spellings of one file are one file.
    CPictureFile one, other;
    ASSERT_FALSE(one.Open(strGood));
    ASSERT_FALSE(other.Open(dir.Path() + "/./good.bmp"));
    EXPECT_EQ(one.Id(), other.Id());
    EXPECT_EQ(one.Size(), 54u + 2 * 8);
}

// The one writer of BMP files: 24 bits, bottom row first, rows padded to 4
// bytes; our bitmap reads it back.
TEST(BmpWriter, TheTwentyFourBitFormIsABmpOurReaderReadsBack)
{
    const Bytes rgb = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18};
    const Bytes bmp = BuildBmpFile(3, 2, rgb.data());
    ASSERT_EQ(bmp.size(), 54u + 2 * 12);
    EXPECT_EQ(
        Bytes(bmp.begin() + 54, bmp.end()),
        (Bytes{12, 11, 10, 15, 14, 13, 18, 17, 16, 0, 0, 0, 3, 2, 1, 6, 5, 4, 9, 8, 7, 0, 0, 0}));
    const CBmpHeader header = ParseBmpHeader(bmp.data(), bmp.size());
    EXPECT_EQ(header.nWidth, 3);
    EXPECT_EQ(header.nRows, 2);
    EXPECT_EQ(header.nBitCount, 24);
    // The file header is packed: its fields are copied out, never bound by reference.
    EXPECT_EQ(DWORD{header.file.bfOffBits}, 54u);
    CPixelBitmap bitmap;
    ASSERT_TRUE(bitmap.LoadFromMemory(bmp.data(), bmp.size()));
    EXPECT_EQ(bitmap.Width(), 3);
    EXPECT_EQ(bitmap.Height(), 2);
}

// An OS/2 core header's 16-bit fields are read where they stand.
TEST(BmpHeader, TheCoreHeadersFieldsInTheirPlaces)
{
    const Bytes core = BuildCoreBmp(300, 200, 8, {}, 256, {});
    const CBmpHeader header = ParseBmpHeader(core.data(), core.size());
    EXPECT_TRUE(header.bCore);
    EXPECT_EQ(header.nWidth, 300);
    EXPECT_EQ(header.nRows, 200);
    EXPECT_EQ(header.nBitCount, 8);
    EXPECT_EQ(BitmapReaderVerdict(header), BmpRefusal::InfoHeaderShort);
    EXPECT_TRUE(IsOtherBmpLayout(BitmapReaderVerdict(header)));
}
} // namespace
