// Blit lists and the skin image store: growth and pages, loading, the mask rule drawn at its
// own size and stretched, and the six skin pictures with their warnings.
#include "client/map/BitBltList.h"
#include "client/map/ImageStore.h"
#include "client/map/PictureFile.h"
#include "client/mainwindow/Singletons.h"
#include "client/mainwindow/StatusBars.h"
#include "tests/client/map/MapTestSupport.h"

#include <QPainter>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

using namespace Qor;
using MapTest::Flat;
using MapTest::Rgb;

namespace {

constexpr QRgb kRed = 0xE02020, kBlue = 0x2020E0, kTeal = 0x008080, kGreen = 0x20C020;

// A picture whose left half is red and right half teal (the transparent colour).
QImage HalfRed(int width, int height)
{
    QImage picture(width, height, QImage::Format_RGB32);
    picture.fill(QColor::fromRgb(kTeal));
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width / 2; ++x)
            picture.setPixel(x, y, 0xFF000000u | kRed);
    return picture;
}

QImage Background(int width, int height, QRgb rgb = kBlue)
{
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(QColor::fromRgb(rgb));
    return image;
}

} // namespace

TEST(BitBltList, GrowthPagesAndLoadingFollowTheirRules)
{
    MapTest::ProgramFolder root;
    const QImage cell = HalfRed(32, 32);

    // A growing transparent list starts empty and widens by its growth on the first add.
    classBitBltList growing(32, 32, true, 0, 16);
    EXPECT_EQ(growing.Strip().width(), 0);
    EXPECT_EQ(growing.CellCount(), 0);
    EXPECT_EQ(growing.AddTransparent(&cell, kTeal), 0);
    EXPECT_EQ(growing.CellCount(), 16);
    EXPECT_EQ(growing.Strip().width(), 16 * 32);
    EXPECT_EQ(growing.Strip().height(), 64);

    // A list that does not grow refuses once full; adds of the wrong kind are refused.
    classBitBltList fixed(4, 4, false, 1, 0);
    const QImage small = Background(4, 4);
    EXPECT_EQ(fixed.Add(&small), 0);
    EXPECT_EQ(fixed.Add(&small), -1);
    EXPECT_EQ(fixed.AddTransparent(&small, kTeal), -1);
    EXPECT_EQ(growing.Add(&cell), -1);
    const QImage tooSmall = Background(31, 32);
    EXPECT_EQ(growing.AddTransparent(&tooSmall, kTeal), -1);
    EXPECT_EQ(growing.AddTransparent(nullptr, kTeal), -1);

    // Pages of a fixed list: the ninth add opens page 2 as global cell 8; after a removal in
    // the first page the next add still goes to the last page with room.
    classBitBltListFix pages(32, 32, true, 8);
    for (int i = 0; i < 8; ++i)
        ASSERT_EQ(pages.AddTransparent(&cell, kTeal), i);
    EXPECT_EQ(pages.AddTransparent(&cell, kTeal), 8);
    EXPECT_EQ(pages.PageCount(), 2);
    EXPECT_TRUE(pages.Remove(3));
    EXPECT_FALSE(pages.Remove(3));
    EXPECT_EQ(pages.AddTransparent(&cell, kTeal), 9);
    EXPECT_EQ(pages.UsedCount(), 9);

    // Loading a file: width / cell width cells when it is at least the strip's height.
    root.WriteBmp("a.bmp", Flat(100, 40, 0x808080));
    root.WriteBmp("b.bmp", Flat(100, 39, 0x808080));
    classBitBltList loaded(32, 20, true, 0, 16);
    EXPECT_EQ(loaded.LoadFromFile(root.Program() + "a.bmp"), 0);
    EXPECT_EQ(loaded.CellCount(), 3);
    EXPECT_EQ(loaded.UsedCount(), 3);
    classBitBltList refused(32, 20, true, 0, 16);
    EXPECT_EQ(refused.LoadFromFile(root.Program() + "b.bmp"), -1);
    EXPECT_EQ(refused.CellCount(), 0);
    EXPECT_THROW(refused.LoadFromFile(root.Program() + "missing.bmp"), Exception);
}

TEST(BitBltList, TransparentCellsKeepTheBackgroundAtEverySize)
{
    classBitBltList list(4, 4, true, 0, 4);
    const QImage picture = HalfRed(4, 4);
    const int cell = list.AddTransparent(&picture, kTeal);
    ASSERT_EQ(cell, 0);

    struct Case {
        const char* what;
        int width, height;  // drawn size
    };
    for (const Case& c : {Case{"own size", 4, 4}, Case{"stretched up", 8, 8}, Case{"stretched down", 2, 2},
                          Case{"wider and lower", 12, 2}}) {
        SCOPED_TRACE(c.what);
        QImage destination = Background(16, 16);
        const bool drawn = c.width == 4 && c.height == 4
            ? list.Draw(destination, 2, 3, cell)
            : list.DrawStretched(destination, 2, 3, 4, 4, cell, 0, 0, c.width, c.height, false);
        ASSERT_TRUE(drawn);
        for (int y = 0; y < 16; ++y)
            for (int x = 0; x < 16; ++x) {
                const bool inside = x >= 2 && x < 2 + c.width && y >= 3 && y < 3 + c.height;
                const bool opaque = inside && x < 2 + c.width / 2;
                EXPECT_EQ(Rgb(destination, x, y), opaque ? kRed : kBlue) << x << "," << y;
            }
    }
}

TEST(BitBltList, OpaqueListsCopyAndFreeOrStaleCellsDrawNothing)
{
    classBitBltList opaque(4, 4, false, 2, 0);
    const QImage teal = Background(4, 4, kTeal);
    const int cell = opaque.Add(&teal);
    QImage destination = Background(8, 8);
    EXPECT_TRUE(opaque.Draw(destination, 0, 0, cell));
    EXPECT_EQ(Rgb(destination, 3, 3), kTeal);  // copied, the colour is no mask here
    EXPECT_EQ(Rgb(destination, 4, 4), kBlue);

    // A free cell, a cell out of range, a removed cell and a cell after a Clear.
    QImage untouched = Background(8, 8);
    EXPECT_FALSE(opaque.Draw(untouched, 0, 0, 1));
    EXPECT_FALSE(opaque.Draw(untouched, 0, 0, 7));
    EXPECT_FALSE(opaque.Draw(untouched, 0, 0, -1));
    EXPECT_TRUE(opaque.Remove(cell));
    EXPECT_FALSE(opaque.Draw(untouched, 0, 0, cell));

    classBitBltListFix pages(4, 4, true, 2);
    const QImage picture = HalfRed(4, 4);
    const int stale = pages.AddTransparent(&picture, kTeal);
    pages.Clear();
    QPainter painter(&untouched);
    EXPECT_FALSE(pages.DrawPart(painter, 0, 0, 4, 4, stale, 0, 0));
    EXPECT_FALSE(pages.DrawStretched(painter, 0, 0, 4, 4, 5, 0, 0, 8, 8, false));
    painter.end();
    EXPECT_EQ(untouched, Background(8, 8));
}

TEST(PictureFile, HugeOrOversizedBitmapsAreBrokenBeforeTheirPixels)
{
    MapTest::ProgramFolder root;
    QImage picture;
    // A header that asks for 9,000 x 10 pixels (with no pixels behind it).
    std::string header = SkinGen::EncodeBmp(Flat(1, 1, 0));
    header[18] = static_cast<char>(9000 & 0xFF);
    header[19] = static_cast<char>(9000 >> 8);
    root.Write("wide.bmp", header);
    EXPECT_EQ(ReadPicture(root.Program() + "wide.bmp", picture), TPictureRead::Broken);
    // A file over 64 MiB (sparse: its size alone is refused).
    root.WriteBmp("big.bmp", Flat(8, 8, 0));
    std::filesystem::resize_file(root.Native("big.bmp"), kMaxPictureFileBytes + 1);
    EXPECT_EQ(ReadPicture(root.Program() + "big.bmp", picture), TPictureRead::Broken);
    root.Write("text.bmp", "not a picture");
    EXPECT_EQ(ReadPicture(root.Program() + "text.bmp", picture), TPictureRead::Broken);
    EXPECT_EQ(ReadPicture(root.Program() + "none.bmp", picture), TPictureRead::Missing);
    // Found without regard to case, as Format_RGB32.
    root.WriteBmp("Chip/Mixed.BMP", Flat(3, 2, kGreen));
    ASSERT_EQ(ReadPicture(root.Program() + "chip\\mixed.bmp", picture), TPictureRead::Ok);
    EXPECT_EQ(picture.format(), QImage::Format_RGB32);
    EXPECT_EQ(Rgb(picture, 2, 1), kGreen);
}

// ---- the skin image store ----

TEST(ImageStore, TheGeneratedSkinLoadsEveryPicture)
{
    MapTest::ProgramFolder root;
    MapTest::TakeMessages();
    classImageStore store(root.Skin());
    EXPECT_FALSE(store.Failed());
    EXPECT_TRUE(MapTest::TakeMessages().empty());
    EXPECT_EQ(store.Direction().UsedCount(), 8);
    EXPECT_EQ(store.HpMpPanel().UsedCount(), 1);
    EXPECT_EQ(store.Status().UsedCount(), 2);
    EXPECT_EQ(store.Items().UsedCount(), 32);
    EXPECT_EQ(store.StatusBarImage().UsedCount(), 9);
    EXPECT_EQ(store.HpMpBar().UsedCount(), 8);

    // The bar sheet is cut row by row: cells 0-3 from y 0, cells 4-7 from y 16.
    const SkinGen::TPicture sheet = SkinGen::HpMpBarPicture();
    for (int cell = 0; cell < 8; ++cell) {
        QImage probe = Background(100, 15);
        ASSERT_TRUE(store.HpMpBar().Draw(probe, 0, 0, cell));
        for (const auto& [x, y] : {std::pair{0, 0}, std::pair{99, 14}, std::pair{50, 7}})
            EXPECT_EQ(Rgb(probe, x, y), sheet.At((cell % 4) * 100 + x, (cell / 4) * 16 + y)) << cell;
    }
    // The compass is transparent where its picture is white.
    QImage compass = Background(50, 50);
    ASSERT_TRUE(store.Direction().Draw(compass, 0, 0, 0));
    EXPECT_EQ(Rgb(compass, 0, 0), kBlue);
    EXPECT_NE(Rgb(compass, 25, 25), kBlue);
}

TEST(ImageStore, CellCountsFollowThePictureSizes)
{
    struct Case {
        const char* file;
        int width, height;
        int (*cells)(const classImageStore&);
        int expected;
    };
    const Case cases[] = {
        {"Direction.bmp", 400, 50, [](const classImageStore& s) { return s.Direction().CellCount(); }, 8},
        {"Direction.bmp", 420, 50, [](const classImageStore& s) { return s.Direction().CellCount(); }, 8},
        {"Items.bmp", 32, 63, [](const classImageStore& s) { return s.Items().UsedCount(); }, 0},
        {"StatusBarImage.bmp", 180, 18, [](const classImageStore& s) { return s.StatusBarImage().CellCount(); }, 10},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.file) + " " + std::to_string(c.width) + "x" + std::to_string(c.height));
        MapTest::ProgramFolder root;
        root.WriteBmp(std::string("Skins/Default/Images/") + c.file, Flat(c.width, c.height, 0x404040));
        classImageStore store(root.Skin());
        EXPECT_FALSE(store.Failed());
        EXPECT_EQ(c.cells(store), c.expected);
    }
    MapTest::TakeMessages();
}

TEST(ImageStore, AMissingPictureIsNamedWithItsPathAndTheOthersStillLoad)
{
    MapTest::ProgramFolder root;
    std::filesystem::remove(root.Native("Skins/Default/Images/Direction.bmp"));
    MapTest::TakeMessages();
    classImageStore store(root.Skin());
    const std::vector<std::string> shown = MapTest::TakeMessages();
    ASSERT_EQ(shown.size(), 1u);
    const std::string path = root.Skin() + "Images\\Direction.bmp";
    // The message shows the path as the system writes it.
    const std::string shownPath = root.Program() + "Skins/Default/Images/Direction.bmp";
    EXPECT_EQ(shown[0], TestSupport::Sjis("スキンフォルダに方角画像ファイルがありません。") + "\n" + shownPath + "\n" +
                            TestSupport::Sjis("というファイルが必要です。"));
    EXPECT_TRUE(store.Failed());
    EXPECT_EQ(store.Problems(), std::vector<std::string>{path});
    EXPECT_EQ(store.Direction().UsedCount(), 0);
    EXPECT_EQ(store.HpMpBar().UsedCount(), 8);  // the last one was still tried

    // A file that is no picture is named as broken, and ends the start the same way.
    root.Write("Skins/Default/Images/Items.bmp", "not a bitmap");
    classImageStore broken(root.Skin());
    const std::vector<std::string> brokenShown = MapTest::TakeMessages();
    ASSERT_EQ(brokenShown.size(), 2u);
    EXPECT_EQ(brokenShown[1], TestSupport::Sjis("「") + root.Program() + "Skins/Default/Images/Items.bmp" +
                                  TestSupport::Sjis("」の読み込みエラーです"));
    EXPECT_EQ(broken.Problems().size(), 2u);
}

// The start-up of a child process: the store reports, the start-up frees what it made and
// ends with exit code 1.
TEST(ImageStoreDeathTest, WithoutAPictureTheStartUpEndsWithCodeOne)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    MapTest::ProgramFolder root;
    std::filesystem::remove(root.Native("Skins/Default/Images/Direction.bmp"));
    std::filesystem::remove(root.Native("Skins/Default/Images/Items.bmp"));
    EXPECT_EXIT(
        {
            int code = 0;
            try {
                Qor::CreateSingletons([] { return 1024; }, nullptr);
            } catch (const ESkinFatal& e) {
                code = e.ExitCode();
            }
            const std::vector<std::string> shown = MapTest::TakeMessages();
            const bool bothNamed = shown.size() == 2 && shown[0].find("Direction.bmp") != std::string::npos &&
                                   shown[1].find("Items.bmp") != std::string::npos;
            const bool allTried = ImageStore && ImageStore->HpMpBar().UsedCount() == 8;
            Qor::FreeSingletons();
            std::_Exit(bothNamed && allTried && !ImageStore ? code : 99);
        },
        testing::ExitedWithCode(1), "");
}
