// The map render probed on the coded chip sheet: every quarter of a chip's ground has a colour
// that names the chip and the quarter, so a pixel tells which chip part was drawn there.
#include "tests/client/map/MapFixture.h"

#include <gtest/gtest.h>

using namespace Qor;
using namespace MapTest;

namespace {

class RenderTest : public MapFixture {
protected:
    // The centre pixel of quarter q of cell (r, c).
    QRgb Quarter(int r, int c, int q) const { return At(32 * c + 16 * (q % 2) + 8, 32 * r + 16 + 16 * (q / 2) + 8); }
    void Grid(const std::string& cells, const std::string& attributes = "")
    {
        map_.ParseMapLine(GridLine(cells, 'N', attributes));
    }
    void Place(const Obj& object) { map_.ParseMapLine(object.Line()); }
    // True when every pixel of the rectangle has the colour.
    bool Filled(const QRect& area, QRgb rgb) const
    {
        for (int y = area.top(); y <= area.bottom(); ++y)
            for (int x = area.left(); x <= area.right(); ++x)
                if (At(x, y) != rgb)
                    return false;
        return true;
    }
};

} // namespace

TEST_F(RenderTest, ShoreQuartersFollowTheirNeighbours)
{
    // Quarter 0 of the water cell (3, 3) reads north (2, 3), west (3, 2) and north-west (2, 2).
    struct Case {
        int v;
        int chip, source;  // for the first frame; -1: the water itself
    };
    const Case cases[] = {{0, 24, 0}, {1, 24, 0}, {2, 23, 0}, {3, 23, 0},
                          {4, 23, 2}, {5, 23, 2}, {6, 25, 3}, {7, -1, 0}};
    for (const int frame : {0, 1}) {
        for (const Case& c : cases) {
            std::string cells = With(Cells(':'), 3, 3, '_');
            if (c.v & 1)
                cells = With(cells, 2, 2, '_');
            if (c.v & 2)
                cells = With(cells, 2, 3, '_');
            if (c.v & 4)
                cells = With(cells, 3, 2, '_');
            Grid(cells);
            map_.AnimationToggle = frame;
            map_.Render();
            const int chip = c.chip < 0 ? (frame ? 27 : 4) : c.chip + 5 * frame;
            EXPECT_EQ(Quarter(3, 3, 0), Coded(chip, c.source)) << "v " << c.v << " frame " << frame;
        }
    }
}

TEST_F(RenderTest, WaterShapes)
{
    // All water: no shore anywhere, the border counting as water.
    Grid(Cells('_'));
    map_.Render();
    for (int r = 0; r < 7; ++r)
        for (int c = 0; c < 7; ++c)
            for (int q = 0; q < 4; ++q)
                ASSERT_EQ(Quarter(r, c, q), Coded(4, q)) << r << "," << c;
    // A lone pond: four outer corners.
    Grid(With(Cells(':'), 2, 4, '_'));
    map_.AnimationToggle = 0;
    map_.Render();
    for (int q = 0; q < 4; ++q)
        EXPECT_EQ(Quarter(2, 4, q), Coded(24, q));
    // An inner corner: water north and west, land north-west.
    Grid(With(With(With(Cells(':'), 3, 3, '_'), 2, 3, '_'), 3, 2, '_'));
    map_.AnimationToggle = 0;
    map_.Render();
    EXPECT_EQ(Quarter(3, 3, 0), Coded(25, 3));
    // Without the water effect nothing but the water chip.
    auto settings = settings_;
    settings.waterEffect = false;
    Settings(settings);
    Grid(With(Cells(':'), 2, 4, '_'));
    map_.AnimationToggle = 0;
    map_.Render();
    EXPECT_EQ(Quarter(2, 4, 0), Coded(4, 0));
}

TEST_F(RenderTest, TreesOverlaysAndMarkers)
{
    std::string attributes(49, '\x80');
    attributes[7 * 1 + 1] = static_cast<char>(0x88);  // overlay on a wall: chip 20
    attributes[7 * 1 + 3] = static_cast<char>(0x88);  // overlay on a floor: chip 18
    attributes[7 * 4 + 1] = static_cast<char>(0xB0);  // marker 3 on a floor: the whole icon
    attributes[7 * 4 + 3] = static_cast<char>(0xD0);  // marker 5 on "%": 21 rows from row 5
    attributes[7 * 4 + 5] = static_cast<char>(0xA0);  // marker 2 on "x": 21 rows from row 0
    std::string cells = With(With(With(Cells(':'), 2, 5, 'T'), 1, 1, '#'), 4, 3, '%');
    cells = With(cells, 4, 5, 'x');
    Grid(cells, attributes);
    map_.Render();
    // "T": chip 1 under chip 3, whose crown reaches into the cell above.
    EXPECT_EQ(At(32 * 5 + 2, 32 * 2 + 18), Coded(1, 0));
    EXPECT_EQ(At(32 * 5 + 12, 32 * 2 + 16 + 12), Coded(3, 0));  // the centre block of chip 3
    EXPECT_EQ(At(32 * 5 + 2, 32 * 2 + 4), Coded(3, 4));
    // Overlays.
    EXPECT_EQ(At(32 * 1 + 12, 32 * 1 + 16 + 12), Coded(20, 0));
    EXPECT_EQ(At(32 * 1 + 2, 32 * 1 + 4), Coded(20, 4));
    EXPECT_EQ(At(32 * 3 + 12, 32 * 1 + 16 + 12), Coded(18, 0));
    EXPECT_EQ(At(32 * 3 + 2, 32 * 1 + 18), Coded(1, 0));  // the floor round the overlay's block
    // Markers: the icon over the cell at (x, y + 8), whole or 32 x 21.
    auto markerShows = [&](int column, int icon, int sourceY, int height) {
        const QImage overBlack = IconOver(icon, 0x000000), overWhite = IconOver(icon, 0xFFFFFF);
        int opaque = 0;
        for (int y = 0; y < 32; ++y)
            for (int x = 0; x < 32; ++x) {
                const int sy = y + sourceY;
                const bool inside = y < height && sy < 32 && Rgb(overBlack, x, sy) == Rgb(overWhite, x, sy);
                if (!inside)
                    continue;
                ++opaque;
                if (At(32 * column + x, 32 * 4 + 8 + y) != Rgb(overBlack, x, sy))
                    return false;
            }
        return opaque > 0;
    };
    EXPECT_TRUE(markerShows(1, 3, 0, 32));
    EXPECT_TRUE(markerShows(3, 5, 5, 21));
    EXPECT_TRUE(markerShows(5, 2, 0, 21));
    // The part below the 21 rows is the cell's own chip.
    EXPECT_EQ(At(32 * 3 + 16, 32 * 4 + 8 + 23), Coded(15, 1));
}

TEST_F(RenderTest, FiguresShiftCropStretchAndAnimate)
{
    Sprite("A", 0xAA0000);
    Sprite("B", 0x00AA00);
    Sprite("C", 0x0000AA);
    Sprite("Sign", 0x888800);
    auto frameProbe = [](int column) { return 0x101010u * static_cast<QRgb>(column + 1); };
    // A sprite whose frame columns have colours of their own.
    SkinGen::TPicture frames(SkinGen::SpriteWidth, SkinGen::SpriteHeight, 0);
    for (int y = 0; y < SkinGen::SpriteHeight; ++y)
        for (int x = 0; x < SkinGen::SpriteWidth; ++x)
            frames.Set(x, y, frameProbe(x < 64 ? 0 : 1));
    root_.WriteBmp("chara/Frames.bmp", frames);

    // Two and three figures of kind 0xC in one cell.
    Grid(Cells(':'));
    Place(Obj{.column = 3, .row = 2, .name = "A"});
    Place(Obj{.id = 2, .column = 3, .row = 2, .name = "B"});
    map_.Render();
    EXPECT_EQ(At(32 * 3 - 8 + 2, 32 * 2 + 15), 0xAA0000u);
    EXPECT_EQ(At(32 * 3 + 8 + 29, 32 * 2 + 15), 0x00AA00u);
    EXPECT_EQ(map_.ObjectRows[2][0]->ShiftX, -8);
    EXPECT_EQ(map_.ObjectRows[2][1]->ShiftX, 8);
    Place(Obj{.id = 3, .column = 3, .row = 2, .name = "C"});
    map_.Render();
    EXPECT_EQ(map_.ObjectRows[2][0]->ShiftX, -8);
    EXPECT_EQ(map_.ObjectRows[2][1]->ShiftX, -8);
    EXPECT_EQ(map_.ObjectRows[2][2]->ShiftX, 8);

    // In water a figure stands 5 lower and 5 shorter; a signboard does not.
    map_.SetClearPending();
    Grid(With(With(Cells(':'), 3, 1, '_'), 3, 4, '_'));
    Place(Obj{.column = 1, .row = 3, .name = "A"});
    Place(Obj{.column = 4, .row = 3, .name = "Sign", .type = 0x81});
    map_.Render();
    const int top = 32 * 3 + 5;
    EXPECT_NE(At(32 * 1 + 16, top + 3), 0xAA0000u);
    EXPECT_EQ(At(32 * 1 + 16, top + 5), 0xAA0000u);
    EXPECT_EQ(At(32 * 1 + 16, top + 31), 0xAA0000u);
    EXPECT_NE(At(32 * 1 + 16, top + 32), 0xAA0000u);
    EXPECT_EQ(At(32 * 4 + 16, top), 0x888800u);
    EXPECT_EQ(At(32 * 4 + 16, top + 31), 0x888800u);

    // In a bed of the mansion set only the top 11 rows show.
    map_.SetClearPending();
    map_.SetMapSet("Mansion");
    Grid(With(Cells(':'), 3, 2, 'o'));
    Place(Obj{.column = 2, .row = 3, .name = "B"});
    map_.Render();
    EXPECT_EQ(At(32 * 2 + 16, top + 10), 0x00AA00u);
    EXPECT_NE(At(32 * 2 + 16, top + 11), 0x00AA00u);
    map_.SetMapSet("");

    // A 64 x 48 figure lifted 10: x - 16, y - 10 - 13.
    map_.SetClearPending();
    map_.ParseExObj("#ex-obj S 64 48 10 C");
    Grid(Cells(':'));
    Place(Obj{.column = 3, .row = 3, .name = "C"});
    map_.Render();
    const QRect big(32 * 3 - 16, top - 23, 64, 48);
    EXPECT_TRUE(Filled(big.adjusted(0, 0, 0, -17), 0x0000AAu));  // rows the next row's chips leave
    EXPECT_NE(At(big.left() - 1, big.top() + 5), 0x0000AAu);
    EXPECT_NE(At(big.right() + 1, big.top() + 5), 0x0000AAu);
    EXPECT_NE(At(big.left() + 5, big.top() - 1), 0x0000AAu);

    // Frames: CharaGraAnimation and the state.
    struct Case {
        int animation, state;
        int first, second;  // frames of two renders in a row
    };
    const Case cases[] = {{0, 0, 0, 1}, {0, 0x20, 0, 0}, {1, 0, 0, 0}, {2, 0, 1, 1}, {3, 0x20, 0, 1}};
    for (const Case& c : cases) {
        auto settings = settings_;
        settings.charaGraAnimation = c.animation;
        settings.charaGraEffect = false;
        Settings(settings);
        map_.SetClearPending();
        Grid(Cells(':'));
        Place(Obj{.column = 3, .row = 3, .name = "Frames", .state = c.state});
        map_.AnimationToggle = 0;
        map_.Render();
        EXPECT_EQ(At(32 * 3 + 16, top + 10), frameProbe(c.first)) << c.animation << "/" << c.state;
        map_.Render();
        EXPECT_EQ(At(32 * 3 + 16, top + 10), frameProbe(c.second)) << c.animation << "/" << c.state;
    }
}

TEST_F(RenderTest, StateIconsGoUnderAndOverTheFigure)
{
    Sprite("Half", 0x336699);
    struct Case {
        int state;
        char facing;
        int icon, dx, dy;
        bool over;
    };
    const Case cases[] = {{0x20, 'F', 8, 0, 5, false}, {0x21, 'F', 13, 0, 5, false}, {0x01, 'F', 11, 0, 11, true},
                          {0x01, 'L', 12, -3, 5, true}, {0x01, 'R', 10, 3, 5, true},  {0x30, 'B', 16, 0, 0, true},
                          {0x92, 'B', 16, 0, 0, true},  {0x70, 'B', 14, 0, -9, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.state) + c.facing);
        map_.SetClearPending();
        Grid(Cells(':'));
        // A half-width figure (x + 8 to x + 23) leaves the icon's sides to be seen.
        Place(Obj{.column = 3, .row = 3, .facing = c.facing, .name = "Half", .state = c.state, .spriteKind = '#'});
        map_.AnimationToggle = 0;
        map_.Render();
        const QImage overBlack = IconOver(c.icon, 0), overWhite = IconOver(c.icon, 0xFFFFFF);
        const int x0 = 32 * 3 + c.dx, y0 = 32 * 3 + 5 + c.dy;
        int shown = 0;
        for (int y = 0; y < 32; ++y)
            for (int x = 0; x < 32; ++x) {
                if (Rgb(overBlack, x, y) != Rgb(overWhite, x, y))
                    continue;  // transparent in the icon
                const bool underFigure = x0 + x >= 32 * 3 + 8 && x0 + x < 32 * 3 + 24 && y0 + y >= 32 * 3 + 5 &&
                                         y0 + y < 32 * 3 + 37;
                if (!c.over && underFigure)
                    continue;
                EXPECT_EQ(At(x0 + x, y0 + y), Rgb(overBlack, x, y)) << x << "," << y;
                ++shown;
            }
        EXPECT_GT(shown, 0);
    }
}

TEST_F(RenderTest, AFiveByFiveMapFillsTheTopLeftCorner)
{
    auto settings = settings_;
    settings.size7x7 = false;
    Settings(settings);
    Grid(Cells(':'));
    map_.Render();
    EXPECT_FALSE(map_.Last7x7);
    EXPECT_EQ(map_.Progress(), 7);
    for (int y = 0; y < classMakeMap::kHeight; ++y)
        for (int x = 0; x < classMakeMap::kWidth; ++x) {
            const bool inside = x < 160 && y >= 16 && y < 176;
            if (inside) {
                ASSERT_EQ(At(x, y), Coded(1, (x % 32) / 16 + 2 * (((y - 16) % 32) / 16))) << x << "," << y;
            } else if (!(x < 160 && y < 16)) {
                ASSERT_EQ(At(x, y), 0u) << x << "," << y;
            }
        }
    settings.size7x7 = true;
    Settings(settings);
    map_.Render();
    EXPECT_TRUE(map_.Last7x7);
    EXPECT_EQ(At(200, 230), Coded(1, 2));
}
