// The picture caches: lookup and eviction, their bounds, the figure's lookup order, the chip
// sheet's second frames, the skin's defaults and the reset that cannot reload them.
#include "client/map/GraCache.h"
#include "client/map/ImageStore.h"
#include "client/map/MapBounds.h"
#include "foundation/AliasBounds.h"
#include "tests/client/map/MapTestSupport.h"

#include <QPainter>

#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

using namespace Qor;
using MapTest::Flat;
using MapTest::Rgb;
using TestSupport::Sjis;
using TCharaGraData = classGraCacheCharaGra::TCharaGraData;

namespace {

constexpr std::uint32_t kTeal = 0x008080;

// A sprite of one colour (no transparent pixel).
SkinGen::TPicture Solid(std::uint32_t rgb)
{
    return Flat(SkinGen::SpriteWidth, SkinGen::SpriteHeight, rgb);
}

// The colour the cell shows at the front-facing full-width frame 0.
QRgb SpriteColour(const classGraCacheCharaGra& cache, int cell)
{
    QImage probe(32, 32, QImage::Format_RGB32);
    probe.fill(Qt::black);
    QPainter painter(&probe);
    cache.Strips().DrawPart(painter, 0, 0, 32, 32, cell, 32, 64);
    painter.end();
    return Rgb(probe, 16, 16);
}

TCharaGraData Figure(const std::string& name, const std::string& text, int type)
{
    TCharaGraData object;
    object.Name = name;
    object.Text = text;
    object.Type = type;
    object.Facing = 'F';
    object.SpriteKind = '*';
    return object;
}

class GraCacheTest : public testing::Test {
protected:
    void SetUp() override { MapTest::TakeMessages(); }
    void TearDown() override { MapTest::TakeMessages(); }

    std::unique_ptr<classGraCache> Make() { return std::make_unique<classGraCache>(root_.Program(), root_.Skin()); }

    MapTest::ProgramFolder root_;
};

} // namespace

TEST_F(GraCacheTest, SheetsAreEvictedOldestFirstAndTheirCellsFreed)
{
    for (int i = 0; i < 17; ++i)
        root_.WriteBmp("chip/set" + std::to_string(i) + ".bmp", SkinGen::ChipSheet(SkinGen::DefaultChips(i % 3)));
    auto caches = Make();
    classGraCacheMapChip& chips = *caches->MapChip;
    std::vector<int> cells;
    for (int i = 0; i < 16; ++i)
        cells.push_back(chips.Lookup("set" + std::to_string(i)));
    EXPECT_EQ(chips.LoadedCount(), 16);
    EXPECT_EQ(chips.Strips().UsedCount(), 17);  // and the default
    chips.Lookup("set0");                        // set1 is now the oldest
    const int seventeenth = chips.Lookup("set16");
    EXPECT_EQ(chips.LoadedCount(), 16);
    EXPECT_EQ(chips.Strips().UsedCount(), 17);
    EXPECT_FALSE(chips.Strips().IsUsed(cells[1]) && seventeenth != cells[1]);
    // The freed cell lies in an earlier page; the new sheet goes into the last page with room.
    EXPECT_EQ(seventeenth / chips.Strips().PerPage(), chips.Strips().PageCount() - 1);
    EXPECT_EQ(chips.Lookup("set0"), cells[0]);  // still there
}

TEST_F(GraCacheTest, MissingNamesEvictNothingAndStayBounded)
{
    auto caches = Make();
    classGraCacheCharaGra& sprites = *caches->CharaGra;
    for (int i = 0; i < sprites.Capacity(); ++i)
        root_.WriteBmp("chara/f" + std::to_string(i) + ".bmp", Solid(0x100000u + i));
    root_.WriteBmp("chara/extra.bmp", Solid(0x00FF00));
    for (int i = 0; i < sprites.Capacity(); ++i)
        ASSERT_GE(sprites.Lookup("f" + std::to_string(i)), 0);
    const int defaults = classGraCacheCharaGra::kTypeCount;
    EXPECT_EQ(sprites.Strips().UsedCount(), sprites.Capacity() + defaults);

    // Twenty missing sprites: twenty entries, nothing evicted.
    for (int i = 0; i < 20; ++i)
        EXPECT_EQ(sprites.Lookup("missing" + std::to_string(i)), -1);
    EXPECT_EQ(sprites.MissingCount(), 20);
    EXPECT_EQ(sprites.LoadedCount(), sprites.Capacity());
    // The next real load evicts only the oldest picture.
    EXPECT_GE(sprites.Lookup("extra"), 0);
    EXPECT_EQ(sprites.LoadedCount(), sprites.Capacity());
    EXPECT_EQ(sprites.Strips().UsedCount(), sprites.Capacity() + defaults);
    EXPECT_EQ(SpriteColour(sprites, sprites.Lookup("f1")), 0x100001u);  // f1 was not the oldest
    EXPECT_EQ(sprites.MissingCount(), 20);

    // Missing and real names in turn never hold more than Capacity cells.
    for (int i = 0; i < 2 * sprites.Capacity(); ++i) {
        sprites.Lookup("gone" + std::to_string(i));
        sprites.Lookup("f" + std::to_string((i * 7) % sprites.Capacity()));
        ASSERT_LE(sprites.Strips().UsedCount(), sprites.Capacity() + defaults) << i;
    }
}

TEST_F(GraCacheTest, ManyMissingNamesKeepOnlyTheNewestThousand)
{
    auto caches = Make();
    classGraCacheCharaGra& sprites = *caches->CharaGra;
    root_.WriteBmp("chara/real.bmp", Solid(0x123456));
    for (int i = 0; i < 100000; ++i)
        sprites.Lookup("nobody" + std::to_string(i));
    EXPECT_EQ(sprites.MissingCount(), classGraCacheBase::kMaxMissing);
    EXPECT_LT(sprites.MissingBytes(), 1u << 20);
    // The oldest went first: the newest is still remembered, the first is looked for again
    // (and found once its file exists).
    root_.WriteBmp("chara/nobody0.bmp", Solid(0x654321));
    root_.WriteBmp("chara/nobody99999.bmp", Solid(0x654321));
    EXPECT_GE(sprites.Lookup("nobody0"), 0);
    EXPECT_EQ(sprites.Lookup("nobody99999"), -1);
    EXPECT_GE(sprites.Lookup("real"), 0);
}

// Lookups answer from an index of the folder, read again only when the folder changes: many
// more new names than the cache remembers never list the folder again, and names are matched
// without regard to ASCII case.
TEST_F(GraCacheTest, NewNamesNeverListTheFolderAgain)
{
    auto caches = Make();
    classGraCacheCharaGra& sprites = *caches->CharaGra;
    for (int i = 0; i < 300; ++i)
        root_.Write("chara/other" + std::to_string(i) + ".txt", "");
    root_.WriteBmp("chara/Real.BMP", Solid(0x123456));
    const int listings = sprites.FolderListings();
    for (int round = 0; round < 2; ++round)
        for (int i = 0; i < 3 * classGraCacheBase::kMaxMissing; ++i)
            ASSERT_EQ(sprites.Lookup("stranger" + std::to_string(i)), -1);
    EXPECT_GE(sprites.Lookup("real"), 0);
    EXPECT_LE(sprites.FolderListings(), listings + 1);

    // A picture that arrives later is found.
    root_.WriteBmp("chara/late.bmp", Solid(0x654321));
    EXPECT_GE(sprites.Lookup("late"), 0);
    EXPECT_EQ(sprites.Lookup("stranger0"), -1);
}

// A run-length bitmap of a few bytes that declares `width` x `height` pixels of 8 bits.
static std::string Rle8Bitmap(int width, int height)
{
    std::string bytes;
    auto put = [&](std::uint32_t value, int size) {
        for (int i = 0; i < size; ++i)
            bytes += static_cast<char>((value >> (8 * i)) & 0xFF);
    };
    const std::uint32_t offset = 14 + 40 + 256 * 4;
    bytes += "BM";
    put(offset + 2, 4);
    put(0, 4);
    put(offset, 4);
    put(40, 4);
    put(static_cast<std::uint32_t>(width), 4);
    put(static_cast<std::uint32_t>(height), 4);
    put(1, 2);
    put(8, 2);
    put(1, 4);  // BI_RLE8
    put(2, 4);
    put(2835, 4);
    put(2835, 4);
    put(256, 4);
    put(0, 4);
    for (int i = 0; i < 256; ++i)
        put(static_cast<std::uint32_t>(i * 0x010101), 4);
    bytes += std::string("\x00\x01", 2);  // end of the bitmap
    return bytes;
}

// Pictures that declare more than their role uses are refused from their header, and the
// refusal is remembered; alias files beyond their bound are skipped whole and told.
TEST_F(GraCacheTest, OversizedPicturesAndAliasFilesAreRefused)
{
    root_.Write("chara/huge.bmp", Rle8Bitmap(4000, 4000));
    root_.Write("chip/huge.bmp", Rle8Bitmap(4000, 4000));
    root_.WriteBmp("chara/fits.bmp", Solid(0x123456));
    std::string big;
    while (big.size() <= MaxAliasFileBytes)
        big += "fits someone" + std::to_string(big.size()) + "\r\n";
    root_.Write("chara/big.ali", big);
    root_.Write("chara/small.ali", "fits Alias One\r\n");
    auto caches = Make();
    classGraCacheCharaGra& sprites = *caches->CharaGra;
    EXPECT_EQ(sprites.Lookup("huge"), -1);
    EXPECT_EQ(sprites.MissingCount(), 1);
    EXPECT_EQ(sprites.Lookup("huge"), -1);
    EXPECT_EQ(caches->MapChip->Lookup("huge"), -1);
    EXPECT_GE(sprites.Lookup("fits"), 0);

    ASSERT_NE(sprites.Alias("Alias One"), nullptr);
    EXPECT_EQ(sprites.Alias("someone0"), nullptr);
    EXPECT_EQ(sprites.AliasCount(), 1u);
    EXPECT_NE(sprites.AliasNotice().find("big.ali"), std::string::npos);
}

// Alias files under the bound of one file but many together are read up to the budget of
// all; names no figure or picture file can have are skipped; a later line still wins.
TEST_F(GraCacheTest, AliasFilesAreReadUpToABudgetAndKeepOnlyUsableNames)
{
    const std::string longFigure(MapBounds::kMaxFigureNameBytes + 1, 'f');
    const std::string longPicture(MapBounds::kMaxAliasPictureBytes + 1, 'p');
    root_.Write("chara/a.ali", "one First\r\nfar " + longFigure + "\r\n" + longPicture + " Far\r\n" +
                                   "edge " + std::string(MapBounds::kMaxFigureNameBytes, 'e') + "\r\n");
    root_.Write("chara/b.ali", "two First\r\n");
    // Files of filler past the budget: the reading stops inside the third one.
    const std::string filler = "x " + std::string(1000, 'y') + "\r\n";
    std::string file;
    while (file.size() + filler.size() < MaxAliasFileBytes)
        file += filler;
    root_.Write("chara/c.ali", file);
    root_.Write("chara/d.ali", file);
    root_.Write("chara/e.ali", file);
    root_.Write("chara/f.ali", "late Late\r\n");
    auto caches = Make();
    const classGraCacheCharaGra& sprites = *caches->CharaGra;
    ASSERT_NE(sprites.Alias("First"), nullptr);
    EXPECT_EQ(*sprites.Alias("First"), "two");
    ASSERT_NE(sprites.Alias(std::string(MapBounds::kMaxFigureNameBytes, 'e')), nullptr);
    EXPECT_EQ(sprites.Alias(longFigure), nullptr);
    EXPECT_EQ(sprites.Alias("Far"), nullptr);
    EXPECT_EQ(sprites.Alias("Late"), nullptr) << "beyond the budget";
    EXPECT_EQ(sprites.AliasBytesRead(), MapBounds::kMaxAliasBytesRead);
    EXPECT_NE(sprites.AliasNotice(), "");
}

TEST_F(GraCacheTest, FiguresAreLookedUpInTheirTypesOrder)
{
    root_.WriteBmp("chara/ByText.bmp", Solid(0x0000A0));
    root_.WriteBmp("chara/ByName.bmp", Solid(0x00A000));
    root_.WriteBmp("chara/ByAlias.bmp", Solid(0xA00000));
    // Aliases: picture name, white space, figure name (with blanks); files in name order, a
    // later line wins.
    root_.Write("chara/a.ali", "Nothing ByName\r\nByAlias ByName\r\nNowhere Lost Soul\r\n");
    root_.Write("chara/B.ALI", "Missing Ghost\r\n\r\nnospace\r\n");
    auto caches = Make();
    classGraCacheCharaGra& sprites = *caches->CharaGra;
    const int text = sprites.Lookup("ByText"), name = sprites.Lookup("ByName"), alias = sprites.Lookup("ByAlias");
    ASSERT_GE(text, 0);
    ASSERT_NE(sprites.Alias("Lost Soul"), nullptr);
    EXPECT_EQ(*sprites.Alias("Lost Soul"), "Nowhere");
    EXPECT_EQ(sprites.Alias("nospace"), nullptr);

    struct Case {
        const char* what;
        TCharaGraData object;
        int expected;
    };
    const Case cases[] = {
        {"alias first", Figure("ByName", "ByText", 0x01), alias},
        {"0x40: the graphic text first", Figure("ByName", "ByText", 0x40), text},
        {"0x40 without its text: the alias", Figure("ByName", "None", 0x40), alias},
        {"missing alias: the text", Figure("Ghost", "ByText", 0x01), text},
        {"then the name", Figure("ByName", "", 0x40), alias},
        {"no picture: the type's default", Figure("Ghost", "None", 0x81), sprites.TypeDefault(0x81)},
        {"type 0x90: the default of 0x01", Figure("Ghost", "", 0x90), sprites.TypeDefault(0x01)},
    };
    for (const Case& c : cases)
        EXPECT_EQ(sprites.FindCell(c.object), c.expected) << c.what;
    EXPECT_NE(sprites.TypeDefault(0x81), sprites.TypeDefault(0x01));
    EXPECT_EQ(sprites.TypeDefault(0x90), sprites.TypeDefault(0x01));
    EXPECT_EQ(name >= 0, true);
}

TEST_F(GraCacheTest, ServerNamesNeverLeaveTheirFolder)
{
    // A valid picture where an escaping name would point.
    root_.WriteBmp("evil.bmp", Solid(0xFF0000));
    root_.WriteBmp("chara/sub/evil.bmp", Solid(0xFF0000));
    root_.WriteBmp("chara/表示.bmp", Solid(0x00FF00));
    auto caches = Make();
    classGraCacheCharaGra& sprites = *caches->CharaGra;
    for (const std::string& name : {std::string("../evil"), std::string("..\\evil"), std::string("sub/evil"),
                                    std::string("sub\\evil"), std::string("C:evil"), std::string("ev\x01il"),
                                    std::string(300, 'a')}) {
        EXPECT_EQ(sprites.Lookup(name), -1) << name;
        EXPECT_EQ(sprites.FindCell(Figure(name, name, 0x01)), sprites.TypeDefault(0x01)) << name;
    }
    EXPECT_EQ(sprites.MissingCount(), 0);  // refused before the file system was asked
    const int found = sprites.Lookup(Sjis("表示"));
    ASSERT_GE(found, 0);
    EXPECT_EQ(SpriteColour(sprites, found), 0x00FF00u);
}

TEST_F(GraCacheTest, TheSecondWaterFrameIsFixedUpFromABlankSheet)
{
    // A sheet whose chips 27-30 are blank (white, masked out).
    std::vector<SkinGen::TChip> chips = SkinGen::DefaultChips(0);
    for (const int blank : {27, 28, 29, 30})
        chips[static_cast<std::size_t>(blank)] = SkinGen::TChip();
    const SkinGen::TPicture sheet = SkinGen::ChipSheet(chips);
    root_.WriteBmp("chip/blank.bmp", sheet);
    auto caches = Make();
    classGraCacheMapChip& cache = *caches->MapChip;
    cache.SelectSets(std::array<std::string, 4>{"blank", "", "", ""});
    auto draw = [&](int chip) {
        QImage probe(32, 48, QImage::Format_RGB32);
        probe.fill(QColor::fromRgb(0x010203));
        QPainter painter(&probe);
        cache.DrawChip(painter, 0, chip, 0, 0);
        return probe;
    };
    const QImage water = draw(4), second = draw(27);
    // Chip 27 shows chip 4's top rows where chip 4 is opaque; its own (white) ground where
    // chip 4's mask is white.
    for (int y = 0; y < 48; ++y)
        for (int x = 0; x < 32; ++x) {
            const bool opaque = chips[4].mask.At(x, y) == SkinGen::White;
            if (y < 16)
                EXPECT_EQ(Rgb(second, x, y), Rgb(water, x, y)) << x << "," << y;
            else
                EXPECT_EQ(Rgb(second, x, y), opaque ? 0xFFFFFFu : 0x010203u) << x << "," << y;
        }
    // The shore's second frames take the masks of 23-25.
    for (const auto& [frame, first] : {std::pair{28, 23}, std::pair{29, 24}, std::pair{30, 25}}) {
        const QImage probe = draw(frame);
        for (int y = 16; y < 48; y += 3)
            for (int x = 0; x < 32; x += 3)
                EXPECT_EQ(Rgb(probe, x, y) != 0x010203u,
                          chips[static_cast<std::size_t>(first)].mask.At(x, y) == SkinGen::White)
                    << frame << " " << x << "," << y;
    }
    // An unknown or out-of-range chip draws nothing.
    EXPECT_EQ(draw(32), draw(-1));
    EXPECT_EQ(Rgb(draw(32), 5, 5), 0x010203u);
}

TEST_F(GraCacheTest, FiguresAreDrawnByFacingFrameKindCropAndSize)
{
    // Each frame column and facing row of the sprite has a colour of its own: red names the
    // column (half frames 1 and 2, full frames 3 and 4), green the facing row.
    SkinGen::TPicture sprite(SkinGen::SpriteWidth, SkinGen::SpriteHeight, kTeal);
    for (int y = 0; y < SkinGen::SpriteHeight; ++y)
        for (int x = 0; x < SkinGen::SpriteWidth; ++x) {
            const int column = x < 16 ? 1 : x < 32 ? 2 : x < 64 ? 3 : 4;
            sprite.Set(x, y, (static_cast<std::uint32_t>(column * 0x30) << 16) | (static_cast<std::uint32_t>(y / 32 * 0x30 + 0x10) << 8));
        }
    root_.WriteBmp("chara/Probe.bmp", sprite);
    auto caches = Make();
    auto colour = [](int column, int row) { return (static_cast<QRgb>(column * 0x30) << 16) | (static_cast<QRgb>(row * 0x30 + 0x10) << 8); };

    struct Case {
        const char* what;
        char facing, kind;
        int frame, crop, width, height;
        QRect area;       // where the figure shows, at x 10, y 10
        QRgb expected;
    };
    const Case cases[] = {
        {"full, front, frame 0", 'F', '*', 0, 0, 32, 32, QRect(10, 10, 32, 32), colour(3, 2)},
        {"full, back, frame 1", 'B', '*', 1, 0, 32, 32, QRect(10, 10, 32, 32), colour(4, 0)},
        {"half, right: moved by 8", 'R', '#', 1, 0, 32, 32, QRect(18, 10, 16, 32), colour(2, 1)},
        {"cropped by 5", 'L', '*', 0, 5, 32, 32, QRect(10, 10, 32, 27), colour(3, 3)},
        {"stretched to 64 x 48", 'F', '*', 0, 0, 64, 48, QRect(10, 10, 64, 48), colour(3, 2)},
        {"half, stretched: half the width, moved by its half", 'F', '#', 0, 0, 64, 48, QRect(26, 10, 32, 48),
         colour(1, 2)},
        {"stretched and cropped", 'F', '*', 0, 6, 48, 48, QRect(10, 10, 48, 42), colour(3, 2)},
        {"unknown facing", 'X', '*', 0, 0, 32, 32, QRect(), 0},
        {"unknown kind", 'F', '?', 0, 0, 32, 32, QRect(), 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TCharaGraData object = Figure("Probe", "", 0x01);
        object.Facing = c.facing;
        object.SpriteKind = c.kind;
        QImage canvas(100, 80, QImage::Format_RGB32);
        canvas.fill(Qt::black);
        QPainter painter(&canvas);
        caches->CharaGra->DrawObject(painter, object, c.frame, 10, 10, c.crop, c.width, c.height);
        painter.end();
        for (int y = 0; y < 80; ++y)
            for (int x = 0; x < 100; ++x)
                ASSERT_EQ(Rgb(canvas, x, y), c.area.contains(x, y) ? c.expected : 0u) << x << "," << y;
    }
}

TEST_F(GraCacheTest, IndexLinesMayHaveBlanksAndTabsAroundTheirEquals)
{
    std::string index;
    for (const auto& [key, file] : SkinGen::CharaIndexUtf8())
        index += Sjis(key) + " \t= \t" + file + "\r\n";
    root_.Write("Skins/Default/Chara/Index.txt", index);
    root_.WriteBmp("Skins/Default/Chara/Signboard.bmp", Solid(0x445566));
    auto caches = Make();
    EXPECT_EQ(SpriteColour(*caches->CharaGra, caches->CharaGra->TypeDefault(0x81)), 0x445566u);
}

TEST_F(GraCacheTest, BrokenSkinDefaultsEndTheStartWithTheirWarning)
{
    struct Case {
        const char* what;
        std::function<void(MapTest::ProgramFolder&)> spoil;
        std::string text;
    };
    // Paths are shown as the system writes them, with "/".
    const std::string skin = root_.Program() + "Skins/Default/";
    const Case cases[] = {
        {"no default sheet", [](MapTest::ProgramFolder& r) { std::filesystem::remove(r.Native("Skins/Default/chip/Default.bmp")); },
         Sjis("スキンフォルダにデフォルトのマップチップがありません。") + "\n" + skin + "chip/Default.bmp\n" +
             Sjis("というマップチップが必要です。")},
        {"a sheet too small", [](MapTest::ProgramFolder& r) { r.WriteBmp("Skins/Default/chip/Default.bmp", Flat(1024, 95, 0)); },
         Sjis("スキンフォルダのデフォルトのマップチップが壊れています。") + "\n" + skin + "chip/Default.bmp"},
        {"no index", [](MapTest::ProgramFolder& r) { std::filesystem::remove(r.Native("Skins/Default/Chara/Index.txt")); },
         Sjis("スキンフォルダにキャラグラのインデックスがありません。") + "\n" + skin + "Chara/Index.txt\n" +
             Sjis("というファイルが必要です。")},
        {"a key missing", [](MapTest::ProgramFolder& r) { r.Write("Skins/Default/Chara/Index.txt", "x=Human.bmp\r\n"); },
         Sjis("スキンフォルダにデフォルトのキャラグラがありません。") + "\n" + skin + "Chara/\n" +
             Sjis("というキャラグラが必要です。")},
        {"a broken sprite", [](MapTest::ProgramFolder& r) { r.WriteBmp("Skins/Default/Chara/Beast.bmp", Flat(95, 128, 0)); },
         Sjis("スキンフォルダのデフォルトのキャラグラが壊れています。") + "\n" + skin + "Chara/Beast.bmp"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        MapTest::ProgramFolder root;
        c.spoil(root);
        MapTest::TakeMessages();
        try {
            classGraCache caches(root.Program(), root.Skin());
            ADD_FAILURE() << "no failure";
        } catch (const ESkinFatal& e) {
            EXPECT_EQ(e.ExitCode(), 1);
        }
        const std::vector<std::string> shown = MapTest::TakeMessages();
        ASSERT_EQ(shown.size(), 1u);
        std::string expected = c.text;
        const std::string oldSkin = skin, newSkin = root.Program() + "Skins/Default/";
        expected.replace(expected.find(oldSkin), oldSkin.size(), newSkin);
        EXPECT_EQ(shown[0], expected);
    }
}

TEST_F(GraCacheTest, AResetThatCannotReloadKeepsTheOldDefaultOnAWorkerThread)
{
    root_.WriteBmp("chip/town.bmp", SkinGen::ChipSheet(SkinGen::DefaultChips(1)));
    root_.WriteBmp("chara/Someone.bmp", Solid(0x777777));
    GraCacheLock.Reset(Make().release());
    classPictureCaches link;
    auto drawGround = [] {
        classLockObjectKey<classGraCache> caches(GraCacheLock);
        caches->MapChip->SelectSets(std::array<std::string, 4>{"", "", "", ""});
        QImage probe(32, 48, QImage::Format_RGB32);
        probe.fill(Qt::black);
        QPainter painter(&probe);
        caches->MapChip->DrawCell(painter, ' ', 0, 0, 0, 0);
        painter.end();
        return probe;
    };
    const QImage before = drawGround();
    {
        classLockObjectKey<classGraCache> caches(GraCacheLock);
        ASSERT_GE(caches->MapChip->Lookup("town"), 0);
        ASSERT_GE(caches->CharaGra->Lookup("Someone"), 0);
    }
    std::filesystem::remove(root_.Native("Skins/Default/chip/Default.bmp"));
    std::string failure;
    std::thread worker([&] { failure = link.Reset(); });
    worker.join();
    EXPECT_EQ(failure, Sjis("スキンフォルダにデフォルトのマップチップがありません。") + "\n" + root_.Program() +
                           "Skins/Default/chip/Default.bmp\n" + Sjis("というマップチップが必要です。"));
    EXPECT_TRUE(MapTest::TakeMessages().empty());  // no box from a connection thread
    EXPECT_EQ(drawGround(), before);
    {
        classLockObjectKey<classGraCache> caches(GraCacheLock);
        EXPECT_EQ(caches->MapChip->LoadedCount(), 0);
        EXPECT_EQ(caches->MapChip->Strips().UsedCount(), 1);
        EXPECT_EQ(caches->CharaGra->LoadedCount(), 0);
    }
    // With the file back a reset succeeds.
    root_.WriteBmp("Skins/Default/chip/Default.bmp", SkinGen::ChipSheet(SkinGen::DefaultChips(0)));
    EXPECT_EQ(link.Reset(), "");
    EXPECT_EQ(drawGround(), before);
    GraCacheLock.Reset(nullptr);
    EXPECT_EQ(link.Reset(), "");  // no caches: nothing to do
}
