// The eagle-eye grid: its "M" lines, a short line, and the picture's cells, overlays, markers
// and the character's own figure.
#include "client/map/EagleEye.h"
#include "client/map/MapWindows.h"
#include "tests/client/map/MapFixture.h"

#include <gtest/gtest.h>

using namespace Qor;
using namespace MapTest;

namespace {

std::string Row(int a, int b, const std::string& cells)
{
    char head[32];
    std::snprintf(head, sizeof head, "#ex-eagleeye M %02d %02d ", a, b);
    return head + cells;  // the cells start at the 22nd character
}

std::string Repeat(const std::string& cell, int n)
{
    std::string out;
    for (int i = 0; i < n; ++i)
        out += cell;
    return out;
}

struct RecordingEagleEye : classEagleEyeWindowLink {
    void ShowEagleEye(const QImage& picture) override { shown.push_back(picture); }
    std::vector<QImage> shown;
};

class EagleEyeTest : public MapFixture {
protected:
    classLockObject<classMakeMapLink> map;
};

} // namespace

TEST_F(EagleEyeTest, RowsFollowTheirLines)
{
    classEagleEye eye;
    EXPECT_EQ(eye.Rows(), -1);
    eye.Parse(Row(14, 3, Repeat(":\x80", 15)));
    EXPECT_EQ(eye.Rows(), 4);
    EXPECT_EQ(eye.CellsPerRow(), 15);
    EXPECT_EQ(eye.CellChar(3, 14), ':');
    eye.Parse(Row(14, 15, Repeat("#\x80", 15)));  // no such row
    eye.Parse("#ex-eagleeye start");
    EXPECT_EQ(eye.Rows(), 4);
    eye.Parse(Row(20, 5, Repeat("_\x80", 21)));
    EXPECT_EQ(eye.CellsPerRow(), 15);
    EXPECT_EQ(eye.Rows(), 6);
    // A short line: the cells it does not reach are unknown ground.
    eye.Parse(Row(14, 6, Repeat("+\x80", 4) + "+"));
    EXPECT_EQ(eye.CellChar(6, 3), '+');
    EXPECT_EQ(eye.CellChar(6, 4), '?');
    EXPECT_EQ(eye.CellAttribute(6, 4), '\0');
    EXPECT_EQ(eye.CellChar(6, 14), '?');
}

// Numbers at and beyond the int range are checked before any arithmetic: the widest count
// draws all 15 cells, a row beyond the grid or a negative count changes no cell.
TEST_F(EagleEyeTest, NumbersAtTheEdgeOfTheIntRangeAreCheckedFirst)
{
    struct Case {
        std::string line;
        int rows;
        int cells;
    };
    const std::string cells = " " + Repeat(":\x80", 15);
    const Case cases[] = {
        {"#ex-eagleeye M 2147483647 0" + cells, 1, 15},
        {"#ex-eagleeye M 99999999999999999999 1" + cells, 2, 15},
        {"#ex-eagleeye M 3 2147483647" + cells, -1, -1},
        {"#ex-eagleeye M 3 -2147483648" + cells, -1, -1},
        {"#ex-eagleeye M -2147483648 4" + cells, 5, -1},
        {"#ex-eagleeye M 4 99999999999999999999" + cells, -1, -1},
    };
    for (const Case& c : cases) {
        classEagleEye eye;
        eye.Parse(c.line);
        EXPECT_EQ(eye.Rows(), c.rows) << c.line;
        EXPECT_EQ(eye.CellsPerRow(), c.cells) << c.line;
    }
}

TEST_F(EagleEyeTest, ThePictureShowsCellsOverlaysMarkersAndTheOwnFigure)
{
    RecordingEagleEye window;
    MapWindows::InstallEagleEyeWindow(&window);
    classEagleEye eye;
    eye.Draw(map);  // before any row: all black
    ASSERT_EQ(window.shown.size(), 1u);
    EXPECT_EQ(window.shown[0].size(), QSize(480, 496));
    QImage black(480, 496, QImage::Format_RGB32);
    black.fill(Qt::black);
    EXPECT_EQ(window.shown[0], black);

    map.Reset(new classMakeMap(nullptr));
    eye.Parse(Row(3, 0, std::string(":X") + "#\x88" + ":\x90" + ":\x80"));
    eye.Draw(map);
    MapWindows::InstallEagleEyeWindow(nullptr);
    ASSERT_EQ(window.shown.size(), 2u);
    const QImage& p = window.shown[1];
    // The own figure (type 0x00's default facing front) at (x, y + 16) over its cell.
    const SkinGen::TPicture human = SkinGen::Sprite(0x3060C0, 0xF0E040);
    EXPECT_EQ(Rgb(p, 16, 16 + 20), human.At(48, 64 + 20));
    EXPECT_EQ(Rgb(p, 2, 18), SkinGen::CodedColour(1, 0));
    // The overlay of a wall and the marker chip 19.
    EXPECT_EQ(Rgb(p, 32 + 12, 28), SkinGen::CodedColour(20, 0));
    EXPECT_EQ(Rgb(p, 64 + 2, 18), SkinGen::CodedColour(19, 0));
    EXPECT_EQ(Rgb(p, 96 + 2, 18), SkinGen::CodedColour(1, 0));
    EXPECT_EQ(Rgb(p, 200, 200), 0u);
}
