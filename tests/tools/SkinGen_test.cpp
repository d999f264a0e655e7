// The skin generator: the map's pictures follow the drawing rule and the sizes the client
// reads, the figure index names fourteen distinct sprites, the cursors carry hot spots, and
// the demo data set lands in the program folder.
#include "tools/skingen/SkinGen.h"

#include "platform/Cp932.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <vector>

using namespace SkinGen;

namespace {

std::pair<int, int> BmpSize(const std::string& bytes)
{
    auto u32 = [&](std::size_t at) {
        return static_cast<int>(static_cast<unsigned char>(bytes[at]) | static_cast<unsigned char>(bytes[at + 1]) << 8 |
                                static_cast<unsigned char>(bytes[at + 2]) << 16 |
                                static_cast<unsigned char>(bytes[at + 3]) << 24);
    };
    return bytes.size() > 26 && bytes.compare(0, 2, "BM") == 0 ? std::pair{u32(18), u32(22)} : std::pair{0, 0};
}

unsigned U16(const std::string& bytes, std::size_t at)
{
    return static_cast<unsigned char>(bytes[at]) | static_cast<unsigned char>(bytes[at + 1]) << 8;
}

// The pixels of a 24-bit bitmap, rows top to bottom, 0xRRGGBB.
std::vector<std::uint32_t> BmpPixels(const std::string& bytes)
{
    const auto [width, height] = BmpSize(bytes);
    const std::size_t offset = U16(bytes, 10) | U16(bytes, 12) << 16;
    const std::size_t stride = (static_cast<std::size_t>(width) * 3 + 3) & ~std::size_t(3);
    std::vector<std::uint32_t> pixels;
    for (int y = height - 1; y >= 0; --y)
        for (int x = 0; x < width; ++x) {
            const std::size_t at = offset + static_cast<std::size_t>(y) * stride + static_cast<std::size_t>(x) * 3;
            pixels.push_back(static_cast<unsigned char>(bytes[at]) | static_cast<unsigned char>(bytes[at + 1]) << 8 |
                             static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + 2])) << 16);
        }
    return pixels;
}

// Of the pixels where two pictures of one size differ, the share that one move of up to
// `reach` pixels explains: a pixel of the one found at the moved place in the other. 1 means
// the one picture is the other with a part of it moved a little.
double ShareExplainedByOneMove(const std::vector<std::uint32_t>& a, const std::vector<std::uint32_t>& b, int width,
                               int reach = 3)
{
    const int height = static_cast<int>(a.size()) / width;
    auto at = [&](const std::vector<std::uint32_t>& p, int x, int y) -> std::optional<std::uint32_t> {
        if (x < 0 || y < 0 || x >= width || y >= height)
            return std::nullopt;
        return p[static_cast<std::size_t>(y) * width + x];
    };
    std::vector<std::pair<int, int>> differing;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            if (at(a, x, y) != at(b, x, y))
                differing.emplace_back(x, y);
    if (differing.empty())
        return 1;
    std::size_t best = 0;
    for (int dx = -reach; dx <= reach; ++dx)
        for (int dy = -reach; dy <= reach; ++dy) {
            if (dx == 0 && dy == 0)
                continue;
            std::size_t explained = 0;
            for (const auto& [x, y] : differing)
                explained += at(b, x + dx, y + dy) == at(a, x, y) || at(a, x - dx, y - dy) == at(b, x, y);
            best = std::max(best, explained);
        }
    return static_cast<double>(best) / static_cast<double>(differing.size());
}

} // namespace

TEST(SkinGen, EveryActionsButtonShowsAPictureOfItsOwn)
{
    TestSupport::TempDir dir;
    WriteSkin(dir.Path() + "Skin");
    const std::string index = dir.Read("Skin/Buttons/Index.txt");
    std::vector<std::pair<std::string, std::vector<std::uint32_t>>> pictures;
    for (std::size_t at = index.find("height=24\r\n") + 11; at < index.size();) {
        const std::size_t end = index.find("\r\n", at), equals = index.find('=', at);
        pictures.emplace_back(index.substr(at, equals - at), BmpPixels(dir.Read("Skin/Buttons/" + index.substr(equals + 1, end - equals - 1))));
        at = end + 2;
    }
    ASSERT_EQ(pictures.size(), 108u);
    // Any two buttons differ in a good part of their pictures, not in a few dots, and not only
    // by a part of the one moved a few pixels in the other (a shackle raised by two pixels
    // leaves the same padlock): neighbours in the table (Cast1 and Cast2, Get and Put, Lock and
    // Unlock) included. Labels differ in the shapes of their letters.
    for (std::size_t i = 0; i < pictures.size(); ++i)
        for (std::size_t j = i + 1; j < pictures.size(); ++j) {
            int differ = 0;
            for (std::size_t k = 0; k < pictures[i].second.size(); ++k)
                differ += pictures[i].second[k] != pictures[j].second[k];
            EXPECT_GE(differ, 16) << pictures[i].first << " and " << pictures[j].first;
            EXPECT_LT(ShareExplainedByOneMove(pictures[i].second, pictures[j].second, 24), 0.95)
                << pictures[i].first << " and " << pictures[j].first << " are one picture with a part moved";
        }
    // Each shows a pictogram or a label on its square: the middle is not the bare square.
    for (const auto& [name, pixels] : pictures) {
        EXPECT_EQ(pixels[0], MaskColour) << name;
        int drawn = 0;
        for (int y = 5; y < 19; ++y)
            for (int x = 5; x < 19; ++x)
                drawn += pixels[static_cast<std::size_t>(y) * 24 + x] != pixels[3 * 24 + 3];
        EXPECT_GE(drawn, 15) << name;
    }
}

TEST(SkinGen, TheMapPicturesHaveTheSizesTheClientReads)
{
    TestSupport::TempDir dir;
    WriteSkin(dir.Path() + "Skin");
    const std::pair<const char*, std::pair<int, int>> sizes[] = {
        {"chip/Default.bmp", {1024, 96}},        {"Images/Direction.bmp", {400, 50}},
        {"Images/HpMpPanel.bmp", {20, 50}},      {"Images/Status.bmp", {200, 50}},
        {"Images/Items.bmp", {1024, 64}},        {"Images/StatusBarImage.bmp", {162, 18}},
        {"Images/HpMpBar.bmp", {400, 31}},       {"Buttons/NoImage.bmp", {24, 24}},
    };
    for (const auto& [file, size] : sizes)
        EXPECT_EQ(BmpSize(dir.Read(std::string("Skin/") + file)), size) << file;
    // The size lines first; each action's picture follows.
    const std::string index = dir.Read("Skin/Buttons/Index.txt");
    EXPECT_EQ(index.substr(0, 21), "width=24\r\nheight=24\r\n");
    EXPECT_NE(index.find("\r\nEquip=Equip.bmp\r\n"), std::string::npos);
    EXPECT_EQ(BmpSize(dir.Read("Skin/Buttons/Equip.bmp")), (std::pair<int, int>{24, 24}));
}

TEST(SkinGen, ChipsAndIconsFollowTheMaskRule)
{
    // Where a mask is black the picture is white; every chip has something to show.
    const TPicture sheet = ChipSheet(DefaultChips(0));
    std::set<int> shown;
    for (int y = 0; y < 96; ++y)
        for (int x = 0; x < 512; ++x) {
            const std::uint32_t mask = sheet.At(512 + x, y);
            ASSERT_TRUE(mask == White || mask == Black) << x << "," << y;
            if (mask == Black) {
                ASSERT_EQ(sheet.At(x, y), White) << x << "," << y;
            } else {
                shown.insert((y / 48) * 16 + x / 32);
            }
        }
    EXPECT_EQ(shown.size(), 32u);
    // Items: 32 icons, their masks below them.
    const TPicture items = ItemsPicture();
    for (int icon = 0; icon < 32; ++icon) {
        bool opaque = false;
        for (int y = 0; y < 32; ++y)
            for (int x = icon * 32; x < icon * 32 + 32; ++x) {
                if (items.At(x, y + 32) == Black) {
                    ASSERT_EQ(items.At(x, y), White);
                }
                opaque = opaque || items.At(x, y + 32) == White;
            }
        EXPECT_TRUE(opaque) << icon;
    }
    // The coded sheet names chip and quarter in every ground pixel.
    const TPicture coded = CodedChipSheet();
    EXPECT_EQ(coded.At(5 * 32 + 20, 16 + 4), CodedColour(5, 1));
    EXPECT_EQ(coded.At(512 + 5 * 32 + 20, 16 + 4), White);
    EXPECT_EQ(coded.At(17 * 32 - 512 + 3, 48 + 16 + 20), CodedColour(17, 2));
    EXPECT_NE(CodedColour(5, 1), CodedColour(5, 2));
}

TEST(SkinGen, TheFigureIndexNamesFourteenDistinctSprites)
{
    TestSupport::TempDir dir;
    WriteSkin(dir.Path());
    const std::string index = dir.Read("Chara/Index.txt");
    const std::optional<std::string> utf8 = Platform::Cp932::ToUtf8(index);
    ASSERT_TRUE(utf8);
    std::set<std::string> keys, sprites;
    for (const auto& [key, file] : CharaIndexUtf8()) {
        EXPECT_NE(utf8->find(key + "=" + file + "\r\n"), std::string::npos) << key;
        keys.insert(key);
        const std::string bytes = dir.Read("Chara/" + file);
        EXPECT_EQ(BmpSize(bytes), std::pair(SpriteWidth, SpriteHeight)) << file;
        sprites.insert(bytes);
    }
    EXPECT_EQ(keys.size(), 14u);
    EXPECT_EQ(sprites.size(), 14u);
    const TPicture sprite = Sprite(0x112233, 0x445566);
    EXPECT_EQ(sprite.At(0, 0), MaskColour);       // the transparent colour around the figure
    EXPECT_NE(sprite.At(48, 64 + 20), MaskColour);  // the front-facing body
}

// The cell of a sprite: facing row 0..3 (back, right, front, left), cell 0..3 (two half-width
// frames, two full-width frames), as pixels.
std::vector<std::uint32_t> SpriteCell(const TPicture& sprite, int facing, int cell)
{
    const int x0 = cell < 2 ? cell * 16 : 32 + (cell - 2) * 32, width = cell < 2 ? 16 : 32;
    std::vector<std::uint32_t> pixels;
    for (int y = 0; y < 32; ++y)
        for (int x = 0; x < width; ++x)
            pixels.push_back(sprite.At(x0 + x, facing * 32 + y));
    return pixels;
}

int Differing(const std::vector<std::uint32_t>& a, const std::vector<std::uint32_t>& b)
{
    int n = 0;
    for (std::size_t i = 0; i < a.size() && i < b.size(); ++i)
        n += a[i] != b[i];
    return n;
}

TEST(SkinGen, FiguresShowWhatTheyAreFacingsDifferAndTheFramesAnimate)
{
    const SpriteShape shapes[] = {SpriteShape::Person, SpriteShape::Signboard, SpriteShape::Lantern,
                                  SpriteShape::Object, SpriteShape::Beast,     SpriteShape::Spirit};
    std::vector<TPicture> drawn;
    for (SpriteShape shape : shapes) {
        const TPicture sprite = Sprite(shape, 0x808040, 0xF0E0A0);
        for (int cell : {0, 2}) {  // both widths
            // Every facing differs from every other one, in both frames.
            for (int a = 0; a < 4; ++a)
                for (int b = a + 1; b < 4; ++b)
                    EXPECT_GE(Differing(SpriteCell(sprite, a, cell), SpriteCell(sprite, b, cell)), 4)
                        << static_cast<int>(shape) << " facings " << a << " " << b << " cell " << cell;
            // The second frame moves something in every facing.
            for (int facing = 0; facing < 4; ++facing)
                EXPECT_GE(Differing(SpriteCell(sprite, facing, cell), SpriteCell(sprite, facing, cell + 1)), 2)
                    << static_cast<int>(shape) << " facing " << facing << " cell " << cell;
        }
        drawn.push_back(sprite);
    }
    // In one colour, the shapes still differ from each other in a good part of the front view.
    for (std::size_t a = 0; a < drawn.size(); ++a)
        for (std::size_t b = a + 1; b < drawn.size(); ++b)
            EXPECT_GE(Differing(SpriteCell(drawn[a], 2, 2), SpriteCell(drawn[b], 2, 2)), 60) << a << " " << b;
}

TEST(SkinGen, StatusButtonsArePressedInTheSecondCellOnly)
{
    const TPicture status = StatusPicture();
    int differing = 0;
    for (int y = 0; y < 50; ++y)
        for (int x = 0; x < 100; ++x) {
            const bool button = y >= 35 && ((x < 24) || (x >= 25 && x < 49));
            if (status.At(x, y) != status.At(100 + x, y)) {
                ASSERT_TRUE(button) << x << "," << y;
                ++differing;
            }
        }
    EXPECT_GT(differing, 2 * 24 * 15 / 2);
}

TEST(SkinGen, CursorsCarryTheirHotSpots)
{
    TestSupport::TempDir dir;
    WriteSkin(dir.Path());
    const char* names[] = {"MouseDown.cur",     "MouseLeft.cur",      "MouseRight.cur",   "MouseUp.cur",
                           "MouseDownLeft.cur", "MouseDownRight.cur", "MouseUpLeft.cur",  "MouseUpRight.cur",
                           "MouseTurnRight.cur", "MouseTurnLeft.cur"};
    std::set<std::pair<unsigned, unsigned>> hotSpots;
    for (const char* name : names) {
        SCOPED_TRACE(name);
        const std::string bytes = dir.Read(std::string("Cursor/") + name);
        ASSERT_GT(bytes.size(), 22u + 40u + 32u * 32u * 4u);
        EXPECT_EQ(U16(bytes, 0), 0u);
        EXPECT_EQ(U16(bytes, 2), 2u);  // a cursor, not an icon
        EXPECT_EQ(U16(bytes, 4), 1u);
        const unsigned hotX = U16(bytes, 10), hotY = U16(bytes, 12);
        EXPECT_LT(hotX, 32u);
        EXPECT_LT(hotY, 32u);
        hotSpots.insert({hotX, hotY});
        // The AND mask (bottom-up, 4 bytes a row) leaves the hot spot's pixel opaque.
        const std::size_t maskStart = 22 + 40 + 32 * 32 * 4;
        const std::size_t row = maskStart + (31 - hotY) * 4;
        const auto bits = static_cast<unsigned char>(bytes[row + hotX / 8]);
        EXPECT_EQ(bits & (0x80 >> (hotX % 8)), 0) << hotX << "," << hotY;
    }
    EXPECT_EQ(hotSpots.size(), 10u);
}

TEST(SkinGen, TheDemoDataLandsInTheProgramFolder)
{
    TestSupport::TempDir dir;
    WriteDemoData(dir.Path());
    for (const char* file : {"chip/Village.bmp", "chip/Grove.bmp"})
        EXPECT_EQ(BmpSize(dir.Read(file)), std::pair(1024, 96)) << file;
    for (const char* file : {"chara/Villager.bmp", "chara/Traveller.bmp", "chara/Signboard.bmp", "chara/Lantern.bmp"})
        EXPECT_EQ(BmpSize(dir.Read(file)), std::pair(SpriteWidth, SpriteHeight)) << file;
    EXPECT_NE(dir.Read("chip/Village.bmp"), dir.Read("chip/Grove.bmp"));
    EXPECT_EQ(dir.Read("chara/demo.ali"), TestSupport::Sjis("Villager 村人\r\nVillager 村の長老\r\nLantern 灯り 篭\r\n"));
}
