// The map window's painters without a window: the drawing routines by pixel, the name list's
// rectangles, hits and drawing, the compass, and the status values with their panel.
#include "client/map/CharacterNameList.h"
#include "client/map/DrawRoutines.h"
#include "client/map/ImageStore.h"
#include "client/map/MakeMap.h"
#include "client/map/MapPainter.h"
#include "client/map/Status.h"
#include "tests/client/map/MapTestSupport.h"

#include <QPainter>
#include <QCoreApplication>
#include <QElapsedTimer>

#include <gtest/gtest.h>

using namespace Qor;
using MapTest::Rgb;

namespace {

// kBack is the colour Blank fills with (0x33, 0x66, 0xAA), so a probe that reads kBack saw a pixel
// nobody drew on.
constexpr QRgb kWhite = 0xFFFFFF, kBlack = 0x000000, kGray = 0x808080, kSilver = 0xC0C0C0, kBack = 0x3366AA;

// Runs the Qt event loop for at least ms milliseconds, in slices of up to 5 ms, so that timers set
// by the code under test can fire without a window.
void Wait(int ms)
{
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

QImage Blank(int w, int h)
{
    QImage image(w, h, QImage::Format_RGB32);
    image.fill(QColor(0x33, 0x66, 0xAA));
    return image;
}

// Each frame routine draws into the 10 x 10 rectangle at the origin of a 12 x 12 blank; the probes
// check its outer and inner edges and its untouched inside.
TEST(DrawRoutinesTest, TheThreeFramesByPixel)
{
    // One expected colour at one pixel.
    struct Probe {
        int x, y;
        QRgb rgb;
    };
    using Draw = void (*)(QPainter&, int, int, int, int);
    // A routine under its name for the failure message, with the pixels that prove its shape.
    struct Case {
        const char* name;
        Draw draw;
        std::vector<Probe> probes;
    };
    const Case cases[] = {
        {"sunken", DrawRoutines::DrawSunkenFrame,
         {{0, 0, kGray}, {5, 0, kGray}, {0, 5, kGray}, {1, 1, kBlack}, {5, 1, kBlack}, {0, 9, kWhite}, {9, 0, kWhite},
          {5, 9, kWhite}, {9, 5, kWhite}, {5, 8, kSilver}, {8, 5, kSilver}, {4, 4, kBack}}},
        {"raised", DrawRoutines::DrawRaisedFrame,
         {{0, 0, kWhite}, {0, 8, kWhite}, {8, 0, kWhite}, {0, 9, kBlack}, {9, 0, kBlack}, {9, 9, kBlack},
          {5, 8, kGray}, {8, 5, kGray}, {1, 1, kBack}}},
        {"inset", DrawRoutines::DrawInsetFrame,
         {{0, 0, kGray}, {9, 0, kGray}, {0, 9, kGray}, {1, 1, kBlack}, {8, 1, kBlack}, {1, 8, kBlack},
          {1, 9, kWhite}, {9, 1, kWhite}, {9, 9, kWhite}, {4, 4, kBack}}},
    };
    for (const Case& c : cases) {
        QImage image = Blank(12, 12);
        {
            // The painter lives in its own scope, so its drawing is finished on the image before
            // any pixel is read.
            QPainter canvas(&image);
            c.draw(canvas, 0, 0, 10, 10);
        }
        for (const Probe& p : c.probes)
            EXPECT_EQ(Rgb(image, p.x, p.y), p.rgb) << c.name << " at " << p.x << "," << p.y;
        // Nothing outside the rectangle.
        for (int i = 0; i < 12; ++i) {
            // Column 10 and row 10 lie just past the rectangle, so any colour there would mean the
            // routine drew outside its bounds.
            EXPECT_EQ(Rgb(image, 10, i), kBack) << c.name;
            EXPECT_EQ(Rgb(image, i, 10), kBack) << c.name;
        }
    }
}

// The four numbers act as left, top, right and bottom, with right and bottom exclusive: (39, 13)
// is filled white, while (40, 5) and (20, 14) keep the background.
TEST(DrawRoutinesTest, RightAlignedTextFillsItsBoxOnly)
{
    QImage image = Blank(60, 20);
    {
        QPainter canvas(&image);
        canvas.setBrush(QColor(Qt::white));
        canvas.setPen(QColor(Qt::black));
        // A negative height is taken as a pixel size, as MarkupAndFontHeights shows for -13.
        canvas.setFont(DrawRoutines::MakeFont({}, -12, true));
        DrawRoutines::DrawRightAlignedText(canvas, 10, 2, 40, 14, QStringLiteral("1"));
    }
    EXPECT_EQ(Rgb(image, 10, 2), kWhite);
    EXPECT_EQ(Rgb(image, 39, 13), kWhite);
    EXPECT_EQ(Rgb(image, 40, 5), kBack);
    EXPECT_EQ(Rgb(image, 9, 5), kBack);
    EXPECT_EQ(Rgb(image, 20, 14), kBack);
    // The digit sits at the right: some dark pixel in the right third, none in the left.
    bool right = false, left = false;
    // A pixel darker than mid grey counts as ink. Columns 30..39 are the right third of the
    // 30-pixel box (10..39).
    for (int y = 2; y < 14; ++y)
        for (int x = 10; x < 40; ++x)
            if (qGray(image.pixel(x, y)) < 128)
                (x >= 30 ? right : left) = true;
    EXPECT_TRUE(right);
    EXPECT_FALSE(left);
}

TEST(DrawRoutinesTest, MarkupAndFontHeights)
{
    EXPECT_EQ(DrawRoutines::StripMarkup("/*c red*/Bob/*/c*/ the /*b*/Brave"), "Bob the Brave");
    EXPECT_EQ(DrawRoutines::StripMarkup("a/*unclosed"), "a/*unclosed");
    EXPECT_EQ(DrawRoutines::MakeFont({}, -13, true).pixelSize(), 13);
    // A positive height is the whole cell: the pixel size is smaller.
    const QFont cell = DrawRoutines::MakeFont({}, 10, false);
    // A cell height of 10 allows a line height of at most 11.
    EXPECT_LE(QFontMetrics(cell).height(), 11);
    EXPECT_GT(cell.pixelSize(), 0);
}

using TData = classGraCacheCharaGra::TCharaGraData;

// Sets only the fields the name list reads: name, cell, shift and sprite kind. All other fields
// keep their defaults.
std::unique_ptr<TData> Object(const std::string& name, int column, int row, int shift, char kind)
{
    auto o = std::make_unique<TData>();
    o->Name = name;
    o->Column = column;
    o->Row = row;
    o->ShiftX = shift;
    o->SpriteKind = kind;
    return o;
}

// Cells of 224 / 7 = 32 and 240 / 7.5 = 32.0. Alone spans 3 * 32 = 96 to 128, its top at 2 * 32 +
// 9 = 73 and its bottom 32 lower. The '.' figures take a 16-pixel half, left or right by their
// shift. The shifted '*' figures take 24 pixels: 88..112 and 112..136.
TEST(CharacterNameListTest, RectanglesOfSingleAndPairedFigures)
{
    classCharacterNameList::TRows rows;
    rows[2].push_back(Object("Alone", 3, 2, 0, '*'));
    rows[2].push_back(Object("Left", 3, 2, -8, '.'));
    rows[2].push_back(Object("WideLeft", 3, 2, -8, '*'));
    rows[2].push_back(Object("WideRight", 3, 2, 8, '*'));
    rows[5].push_back(Object("Right", 1, 5, 8, '.'));
    classCharacterNameList list;
    list.Rebuild(rows, 224 / 7, 240 / 7.5);
    const auto items = list.Items();
    ASSERT_EQ(items.size(), 5u);
    const auto rect = [](const classCharacterNameList::TNameItem& i) { return std::array{i.Left, i.Top, i.Right, i.Bottom}; };
    EXPECT_EQ(rect(items[0]), (std::array{96, 73, 128, 105}));
    EXPECT_EQ(rect(items[1]), (std::array{96, 73, 112, 105}));
    EXPECT_EQ(rect(items[2]), (std::array{88, 73, 112, 105}));
    EXPECT_EQ(rect(items[3]), (std::array{112, 73, 136, 105}));
    EXPECT_EQ(rect(items[4]), (std::array{48, 169, 64, 201}));

    // The first item in list order wins.
    std::string hint;
    // (100, 74) lies inside Alone, Left and WideLeft; Alone wins because it was pushed first.
    // (130, 80) lies only inside WideRight.
    EXPECT_TRUE(list.HitTest(hint, 100, 74));
    EXPECT_EQ(hint, "Alone");
    EXPECT_TRUE(list.HitTest(hint, 130, 80));
    EXPECT_EQ(hint, "WideRight");

    // A point on an edge hits nothing and leaves the hint.
    classCharacterNameList alone;
    classCharacterNameList::TRows one;
    one[2].push_back(Object("Alone", 3, 2, 0, '*'));
    alone.Rebuild(one, 32, 32);
    hint = "unchanged";
    for (const auto& [x, y] : {std::pair{96, 80}, std::pair{128, 80}, std::pair{100, 73}, std::pair{100, 105}})
        EXPECT_FALSE(alone.HitTest(hint, x, y)) << x << "," << y;
    EXPECT_EQ(hint, "unchanged");
    EXPECT_TRUE(alone.HitTest(hint, 127, 104));
}

// A cell width of 24 gives a plain 10-pixel font and 40 gives a bold 13-pixel one; 30 is already
// bold. Setting nameSize and nameBold overrides both.
TEST(CharacterNameListTest, NameFontsFollowTheCellWidth)
{
    classCharacterNameList::TStyle style;
    const QFont small = classCharacterNameList::MapFont(style, 24);  // 168-pixel picture
    EXPECT_EQ(small.pixelSize(), 10);
    EXPECT_FALSE(small.bold());
    const QFont large = classCharacterNameList::MapFont(style, 40);  // 280-pixel picture
    EXPECT_EQ(large.pixelSize(), 13);
    EXPECT_TRUE(large.bold());
    EXPECT_TRUE(classCharacterNameList::MapFont(style, 30).bold());
    style.nameSize = 17;
    style.nameBold = false;
    EXPECT_EQ(classCharacterNameList::MapFont(style, 40).pixelSize(), 17);
    EXPECT_FALSE(classCharacterNameList::MapFont(style, 40).bold());
}

// A name of sixteen W's is far wider than its cell, so this shows the clipping. White text and a
// black outline must both appear.
TEST(CharacterNameListTest, NamesOnTheMapAreOutlinedInsideTheirRectangle)
{
    classCharacterNameList::TRows rows;
    rows[2].push_back(Object("WWWWWWWWWWWWWWWW", 3, 2, 0, '*'));
    classCharacterNameList list;
    list.Rebuild(rows, 32, 32);
    QImage picture = Blank(224, 240);
    list.DrawOnMap(picture, true, {});
    int white = 0, black = 0;
    for (int y = 0; y < 240; ++y)
        for (int x = 0; x < 224; ++x) {
            const QRgb rgb = Rgb(picture, x, y);
            if (rgb == kBack)
                continue;
            // The long name is clipped to its rectangle (96, 73)-(128, 105), its outline to
            // the rectangle moved one pixel each way.
            EXPECT_TRUE(x >= 95 && x <= 128 && y >= 72 && y <= 105) << x << "," << y;
            white += rgb == kWhite;
            black += rgb == kBlack;
        }
    EXPECT_GT(white, 0);
    EXPECT_GT(black, 0);
}

// Seven names, one per row, cannot all fit in a 100-pixel panel. The frame's bottom lines must
// survive them: white at row 99, silver at row 98.
TEST(CharacterNameListTest, TheSidePanelClipsTheLowerNamesAboveItsFrame)
{
    classCharacterNameList::TRows rows;
    for (int i = 0; i < 7; ++i)
        rows[static_cast<std::size_t>(i)].push_back(Object("WWWW", 1, i, 0, '*'));
    classCharacterNameList list;
    list.Rebuild(rows, 32, 32);
    QImage panel = Blank(70, 100);  // room for two lines below the compass
    classCharacterNameList::TStyle style;
    style.sideBackground = Qt::white;
    style.sideText = Qt::black;
    list.DrawOnSide(panel, style);
    for (int x = 2; x < 68; ++x) {
        EXPECT_EQ(Rgb(panel, x, 99), kWhite) << x;   // the frame's bottom lines stay
        EXPECT_EQ(Rgb(panel, x, 98), kSilver) << x;
        EXPECT_EQ(Rgb(panel, x, 52), kBack) << x;    // nothing over the compass square
    }
    bool text = false;
    // Some black text must still appear between the compass area and the frame.
    for (int y = 57; y < 98; ++y)
        for (int x = 5; x < 65; ++x)
            text = text || Rgb(panel, x, y) == kBlack;
    EXPECT_TRUE(text);
}

// A painter host that counts what it was asked.
class CountingHost : public classMapPainterHost {
public:
    void RepaintMap() override { ++map; }
    void RepaintSide() override { ++side; }
    void RepaintStatusBar() override { ++statusBar; }
    void ShowStatusPanel(const std::string& e) override { exp = e; }
    void SetMapCaption(const std::string& text) override { caption = text; }
    bool ShiftFlipsNames() const override { return shift; }
    bool GuideLinesHeld() const override { return false; }
    int map = 0, side = 0, statusBar = 0;
    // exp starts as "-" so a test can tell whether ShowStatusPanel was ever called.
    std::string exp = "-", caption;
    bool shift = false;
};

// The painter has no window and reports to the counting host. It is installed globally, which is
// how a classMakeMap or classStatus built with nullptr still draws into it below.
class PainterTest : public testing::Test {
protected:
    void SetUp() override
    {
        ImageStore.reset(new classImageStore(root_.Skin()));
        painter_ = std::make_unique<classMapPainter>(nullptr, &host_);
        MapWindows::InstallMapPainter(painter_.get());
    }
    void TearDown() override
    {
        // Uninstalled before it is destroyed, so the global never points at a freed painter.
        MapWindows::InstallMapPainter(nullptr);
        painter_.reset();
        ImageStore.reset();
    }
    // Pixel (column, row) of a whole cell of a strip, drawn alone.
    static QRgb Cell(const classBitBltList& list, int cell, int column, int row)
    {
        QImage image = Blank(list.CellWidth(), list.CellHeight());
        list.Draw(image, 0, 0, cell);
        return Rgb(image, column, row);
    }
    // Compares four points of the side image, offset by one pixel, with the same points of compass
    // cell `cell`.
    bool CompassShows(int cell)
    {
        const auto& d = ImageStore->Direction();
        for (const auto& [x, y] : {std::pair{10, 10}, std::pair{25, 5}, std::pair{40, 30}, std::pair{25, 45}})
            if (Rgb(painter_->ImageMapSide, 1 + x, 1 + y) != Cell(d, cell, x, y))
                return false;
        return true;
    }

    MapTest::ProgramFolder root_;
    CountingHost host_;
    std::unique_ptr<classMapPainter> painter_;
};

TEST_F(PainterTest, CompassTurnsShowTheCellBetweenFor50MsAndUnchangedDrawsOnce)
{
    // The third argument forces the draw. The same compass unforced is skipped, as the unchanged
    // side count shows.
    painter_->DrawCompass(0, false, true);
    EXPECT_TRUE(CompassShows(0));
    const int drawn = host_.side;
    painter_->DrawCompass(0, false, false);
    EXPECT_EQ(host_.side, drawn);  // the same compass again: nothing drawn
    painter_->DrawCompass(0, false, true);
    EXPECT_EQ(host_.side, drawn + 1);  // forced

    // North to east: north-east first, east 50 ms later.
    painter_->DrawCompassTurn(7, 6, false);
    // The turn shows the in-between cell 7 at once and leaves the final cell pending.
    EXPECT_TRUE(CompassShows(7));
    EXPECT_TRUE(painter_->CompassPending());
    // 120 ms is well past the 50 ms delay, so the pending frame must have fired.
    Wait(120);
    EXPECT_FALSE(painter_->CompassPending());
    EXPECT_TRUE(CompassShows(6));
    EXPECT_EQ(painter_->LastCompass(), 6);

    // A newer compass cancels the pending frame.
    painter_->DrawCompassTurn(2, 4, false);
    // A forced compass drawn while cell 4 is pending keeps cell 0 after the wait: the pending
    // frame was dropped.
    painter_->DrawCompass(0, false, true);
    Wait(120);
    EXPECT_TRUE(CompassShows(0));
}

// The map area is 448 x 480. With Last7x7 cells are 448 / 7 = 64 and 480 / 7.5 = 64.0, so the left
// edge is 3 * 64 = 192. Without it they are 448 / 5 = 89.6 truncated to 89 and 480 / 5.5 = 87.27,
// giving 3 * 89 = 267.
TEST_F(PainterTest, TheNameListTakesTheCellSizesOfTheShownPicture)
{
    painter_->Resize({448, 480}, {70, 480}, {325, 50});
    classMakeMap map(nullptr);
    map.ObjectRows[2].push_back(Object("Seven", 3, 2, 0, '*'));
    map.Last7x7 = true;  // cells of 64 and 64.0
    map.UpdateNameList();
    auto items = painter_->NameList.Items();
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ((std::array{items[0].Left, items[0].Top, items[0].Right, items[0].Bottom}),
              (std::array{192, 147, 256, 211}));
    map.Last7x7 = false;  // cells of 89 and 87.27
    map.UpdateNameList();
    items = painter_->NameList.Items();
    EXPECT_EQ((std::array{items[0].Left, items[0].Top, items[0].Right, items[0].Bottom}),
              (std::array{267, 200, 356, 287}));
}

// The 224 x 240 bitmap is doubled to 448 x 480: the red source pixel covers (0..1, 0..1), and (2,
// 2) comes from the green fill. nameRect is inclusive, hence 255 and 210 against the list's 256
// and 211.
TEST_F(PainterTest, TheMapIsStretchedAndTheNamesFlipWithShift)
{
    painter_->Resize({448, 480}, {70, 480}, {325, 50});
    QImage bitmap(224, 240, QImage::Format_RGB32);
    bitmap.fill(QColor(0x10, 0x80, 0x10));
    bitmap.setPixel(0, 0, qRgb(255, 0, 0));
    classCharacterNameList::TRows rows;
    rows[2].push_back(Object("WWWWWWWW", 3, 2, 0, '*'));
    painter_->NameList.Rebuild(rows, 64, 64);
    const auto whiteIn = [&](QRect r) {
        for (int y = r.top(); y <= r.bottom(); ++y)
            for (int x = r.left(); x <= r.right(); ++x)
                if (Rgb(painter_->ImageMap, x, y) == kWhite)
                    return true;
        return false;
    };
    const QRect nameRect(QPoint(192, 147), QPoint(255, 210));
    painter_->PaintToWindow(bitmap, true);
    EXPECT_EQ(Rgb(painter_->ImageMap, 1, 1), 0xFF0000u);  // one source pixel is 2 x 2
    EXPECT_EQ(Rgb(painter_->ImageMap, 2, 2), 0x108010u);
    EXPECT_TRUE(whiteIn(nameRect));
    EXPECT_EQ(host_.map, 1);
    host_.shift = true;  // no settings: names on, Shift does not flip them
    painter_->PaintToWindow(bitmap, true);
    EXPECT_TRUE(whiteIn(nameRect));
}

// A 200-pixel bar from x 20 at two pixels per point. HP 50 of 100 after 80 gives 100 pixels held,
// 60 lost and 40 empty. Cells 0, 1 and 2 of the bar image draw those segments.
TEST_F(PainterTest, StatusPanelSegmentsDamageAndCellsByPixel)
{
    painter_->Resize({224, 240}, {70, 240}, {325, 50});
    int damage = 0;
    classStatus status(nullptr, [&] { ++damage; });
    status.ParseStatus("#status:80:100:30:40:12345:5:6:7:8:9");
    // The first line has nothing to compare with, so it reports no damage.
    EXPECT_EQ(damage, 0);  // the first line: all deltas 0
    EXPECT_EQ(status.Delta, (std::array<std::int64_t, 10>{}));
    status.ParseStatus("#status:50:100:30:40:12345:5:6:7:8:9");
    EXPECT_EQ(damage, 1);
    EXPECT_EQ(status.Delta[0], -30);
    status.DrawStatusPanel();
    // The panel text is the fifth field of the line.
    EXPECT_EQ(host_.exp, "12345");

    const QImage& panel = painter_->StatusBackBitmap;
    const auto& bar = ImageStore->HpMpBar();
    const int row = 8 + 1;  // the bar's second row, above the text
    struct Probe {
        int x, cell, column;
    };
    // HP 100 pixels (20..119), lost 60 (120..179), empty 40 (180..219).
    for (const Probe& p : {Probe{20, 0, 0}, Probe{80, 0, 60}, Probe{165, 1, 45}, Probe{179, 1, 59},
                           Probe{180, 2, 0}, Probe{219, 2, 39}})
        EXPECT_EQ(Rgb(panel, p.x, row), Cell(bar, p.cell, p.column, 1)) << p.x;
    // The bar ends at x 219.
    EXPECT_NE(Rgb(panel, 220, row), Cell(bar, 2, 40, 1));

    // HP rising leaves no lost segment; MP falling is damage.
    status.ParseStatus("#status:60:100:20:40:1:5:6:7:8:9");
    // HP rose from 50 to 60 but MP fell from 30 to 20, and the fall alone counts as damage.
    EXPECT_EQ(damage, 2);
    status.DrawStatusPanel();
    // Without a lost segment, x 165 now shows the empty cell.
    EXPECT_EQ(Rgb(panel, 165, row), Cell(bar, 2, 45, 1));
}

// In case three, HP falls from 150 to 50 of 100: the 50 points left fill x 20..119 and only 50
// points count as lost, so x 200 is lost.
TEST_F(PainterTest, StatusExtremesStayInsideTheBars)
{
    painter_->Resize({224, 240}, {70, 240}, {325, 50});
    const auto& bar = ImageStore->HpMpBar();
    struct Case {
        const char* first;
        const char* second;
        int hpCellAt30;   // the cell drawn at x 30 (-1: no bar)
        int cellAt200;
    };
    const Case cases[] = {
        {"#status:0:0:0:0:0:0:0:0:0:0", "#status:0:0:0:0:0:0:0:0:0:0", -1, -1},  // maximum 0: no bar
        {"#status:500:100:1:1:0:0:0:0:0:0", "#status:500:100:1:1:0:0:0:0:0:0", 0, 0},  // above maximum: full
        // From above the maximum: only up to the maximum counts as lost (50, 100 pixels).
        {"#status:150:100:1:1:0:0:0:0:0:0", "#status:50:100:1:1:0:0:0:0:0:0", 0, 1},
        {"#status:2147483647:2147483647:1:1:0:0:0:0:0:0", "#status:-2147483648:-1:1:1:0:0:0:0:0:0", -1, -1},
    };
    // A fresh status for each case, so the previous case's values cannot make deltas.
    for (const Case& c : cases) {
        classStatus status(nullptr);
        status.ParseStatus(c.first);
        status.ParseStatus(c.second);
        status.DrawStatusPanel();
        const QImage& panel = painter_->StatusBackBitmap;
        if (c.hpCellAt30 >= 0) {
            EXPECT_EQ(Rgb(panel, 30, 9), Cell(bar, c.hpCellAt30, 10, 1)) << c.second;
        }
        if (c.cellAt200 >= 0) {
            EXPECT_EQ(Rgb(panel, 200, 9), Cell(bar, c.cellAt200, 80, 1)) << c.second;
        }
        // Nothing beyond the bar's end.
        QImage empty = Blank(325, 50);
        // A panel with no values gives the reference for column 221, just past the bar, in rows
        // 8..22.
        classStatus::DrawEmptyStatusPanel(empty);
        for (int y = 8; y < 23; ++y)
            EXPECT_EQ(Rgb(panel, 221, y), Rgb(empty, 221, y)) << c.second;
    }
}

// 250 pixels of cell 4 from x 10: two whole 100-pixel cells (10..109, 110..209), then columns
// 0..49 of a third. The last pixel is 259, at column 49. A negative width draws nothing at all.
TEST_F(PainterTest, ABarWiderThan100PixelsIsWholeCellsThenAPart)
{
    QImage image = Blank(400, 20);
    classStatus::DrawBar(image, 10, 0, 250, 4);
    const auto& bar = ImageStore->HpMpBar();
    EXPECT_EQ(Rgb(image, 10, 1), Cell(bar, 4, 0, 1));
    EXPECT_EQ(Rgb(image, 109, 1), Cell(bar, 4, 99, 1));
    EXPECT_EQ(Rgb(image, 110, 1), Cell(bar, 4, 0, 1));
    EXPECT_EQ(Rgb(image, 259, 1), Cell(bar, 4, 49, 1));
    EXPECT_EQ(Rgb(image, 260, 1), kBack);
    QImage untouched = Blank(400, 20);
    classStatus::DrawBar(untouched, 10, 0, -5, 4);
    EXPECT_EQ(untouched, Blank(400, 20));
}

TEST_F(PainterTest, ShortLinesAreRejectedWholeAndConditionFlagsShowIcons)
{
    int damage = 0;
    classStatus status(nullptr, [&] { ++damage; });
    status.ParseStatus("#status:80:100:30:40:1:2:3:4:5:6");
    // A line with too few fields throws, and leaves both the values and the damage count as they
    // were.
    EXPECT_THROW(status.ParseStatus("#status:10:100:5"), EStatusRecord);
    EXPECT_EQ(status.Current[0], 80);
    EXPECT_EQ(damage, 0);
    // Not a number reads as 0; blanks are trimmed.
    status.ParseStatus("#status: 70 :100:x:40:1:2:3:4:5:6");
    EXPECT_EQ(status.Current[0], 70);
    EXPECT_EQ(status.Current[2], 0);

    // Too few flags throws and sets none. Seven flag characters set one flag per character, '*'
    // meaning set.
    EXPECT_THROW(status.ParseStates("#cond -*--"), EStatusRecord);
    EXPECT_EQ(status.Flags, (std::array<bool, 7>{}));
    status.ParseStates("#cond -*-----");
    EXPECT_EQ(status.Flags, (std::array<bool, 7>{false, true, false, false, false, false, false}));
    status.DrawConditionIcons();
    // Drawing the icons asks for exactly one status bar repaint.
    EXPECT_EQ(host_.statusBar, 1);
    const auto& icons = ImageStore->StatusBarImage();
    const QImage& bitmap = painter_->ConditionBitmap;
    EXPECT_EQ(Rgb(bitmap, 9, 9), Cell(icons, 0, 9, 9));
    EXPECT_EQ(Rgb(bitmap, 27, 9), Rgb(bitmap, 89, 9));  // icon 1 not drawn: the bar's colour
}

} // namespace
