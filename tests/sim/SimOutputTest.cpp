// What a user finds in the module's output folder.
#include "SimHost.h"
#include "SimModule.h"

#include <gtest/gtest.h>

#include <QColor>
#include <QImage>
#include <QString>

#include <filesystem>
#include <fstream>
#include <iterator>

namespace
{
constexpr auto WAIT = 10s;

// Reads the whole file as bytes; a missing file gives an empty vector, since the stream then
// yields nothing.
Bytes ReadFile(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Loads the image again on each call, so each check sees the file as it stands after the last
// exchange; the alpha byte is masked off.
QRgb PixelOf(const std::filesystem::path& path, int x, int y)
{
    const QImage image(QString::fromStdString(path.string()));
    // A failed load returns a value above 0xFFFFFF, which no masked pixel can equal, so the
    // comparison fails.
    return image.isNull() ? 0xDEADBEEF : image.pixel(x, y) & 0xFFFFFF;
}

TEST(SimOutputTest, FolderShowsPanelSlotsAndFrames)
{
    CTempDir dir;
    ASSERT_FALSE(dir.Path().empty());
    CSimModule module;
    SimConfig config;
    config.strModel = "KD-7703";
    config.strOutDir = dir.Path().string();
    config.fnLog = [](const std::string&) {};
    ASSERT_TRUE(module.Start(config));
    CTestHost host;
    ASSERT_TRUE(host.Open(module.SlavePath()));

    // Top row red, second row green, the rest white.
    Bytes block(18432, 0xFF);
    // Each pixel is two bytes, so a 96-pixel row spans 192 bytes and offset 192 starts the second
    // row; 96 × 96 × 2 gives the 18432-byte block.
    for (int x = 0; x < 96; ++x)
    {
        block[2 * x] = 0xF8;
        block[2 * x + 1] = 0x00;
        block[192 + 2 * x] = 0x07;
        block[192 + 2 * x + 1] = 0xE0;
    }
    // Reads the five-byte answer before the next frame is sent, so frames are handled one after
    // another.
    auto transact = [&](const Bytes& frame)
    {
        EXPECT_TRUE(host.Write(frame));
        return host.Read(5, WAIT);
    };
    transact({0x1B, 0x01, 0xFE, 0x47, 0x48, 0x00, 0x53});
    transact(block);
    transact({0x1B, 0x01, 0xFE, 0x53, 0x30, 0x30, 0x35});
    transact({0x1B, 0x01, 0xFE, 0x44, 0x30, 0x30, 0x35});
    transact({0x1B, 0x01, 0xFE, 0x42, 0x31, 0x35});
    // The predicate matches the value the last brightness frame sets, so the files are checked
    // only after the module has applied it.
    ASSERT_TRUE(module.WaitFor([](const SimState& s) { return s.nBrightness == 15; }, WAIT));

    EXPECT_EQ(ReadFile(dir.Path() / "slot-005.bin"), block);
    const QImage slot(QString::fromStdString((dir.Path() / "slot-005.png").string()));
    ASSERT_FALSE(slot.isNull());
    EXPECT_EQ(slot.size(), QSize(96, 96));
    EXPECT_EQ(slot.pixel(0, 0) & 0xFFFFFF, 0xFF0000u);
    EXPECT_EQ(slot.pixel(95, 1) & 0xFFFFFF, 0x00FF00u);
    EXPECT_EQ(slot.pixel(50, 95) & 0xFFFFFF, 0xFFFFFFu);

    const auto panel = dir.Path() / "panel.png";
    EXPECT_EQ(PixelOf(panel, 0, 0), 0xFF0000u);
    // Brightness 7 lights 8/16; the panel off is black.
    transact({0x1B, 0x01, 0xFE, 0x42, 0x30, 0x37});
    EXPECT_EQ(PixelOf(panel, 0, 0), 0x7F0000u);
    transact({0x1B, 0x01, 0xFE, 0x64, 0x30});
    EXPECT_EQ(PixelOf(panel, 0, 0), 0x000000u);
    EXPECT_EQ(PixelOf(panel, 40, 40), 0x000000u);
    transact({0x1B, 0x01, 0xFE, 0x64, 0x31});
    // The brightness set while the panel was off still holds once it is on again: white scaled to
    // 8/16 is 0x7F in each channel.
    EXPECT_EQ(PixelOf(panel, 40, 40), 0x7F7F7Fu);

    module.Stop();
    std::ifstream jsonl(dir.Path() / "frames.jsonl");
    std::vector<std::string> lines;
    for (std::string line; std::getline(jsonl, line);)
        lines.push_back(line);
    // Each record in the module's state gives exactly one line, and the file is read back only
    // after Stop.
    ASSERT_EQ(lines.size(), module.State().vecRecords.size());
    ASSERT_EQ(lines.size(), 8u); // header, block, store, show, three brightness/panel, on
    EXPECT_NE(lines[0].find("\"opcode\":\"G\""), std::string::npos);
    EXPECT_NE(lines[0].find("\"payload\":\"length 18432\""), std::string::npos);
    EXPECT_NE(lines[1].find("\"kind\":\"block\""), std::string::npos);
    EXPECT_NE(lines[1].find("\"bytes\":18432"), std::string::npos);
    EXPECT_NE(lines[2].find(
                  "\"opcode\":\"S\",\"id\":1,\"payload\":\"005\",\"bytes\":7,\"answered\":true"),
              std::string::npos);
    // Each line is a whole object on its own with a time field.
    for (const auto& line : lines)
    {
        EXPECT_EQ(line.front(), '{');
        EXPECT_EQ(line.back(), '}');
        EXPECT_NE(line.find("\"time\":\""), std::string::npos);
    }
}
} // namespace
