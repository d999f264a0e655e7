// The map model: its records (with their faults: short, unreadable and out-of-range lines
// change nothing) and the render, probed on the coded chip sheet.
#include "client/map/MapBounds.h"
#include "tests/client/map/MapFixture.h"

#include <gtest/gtest.h>

using namespace Qor;
using namespace MapTest;

namespace {

class MakeMapTest : public MapFixture {
protected:
    std::vector<std::pair<int, int>> RowOrder(int row) const
    {
        std::vector<std::pair<int, int>> order;
        for (const auto& o : map_.ObjectRows[static_cast<std::size_t>(row)])
            order.emplace_back(o->Kind, o->Column);
        return order;
    }
    int ObjectCount() const
    {
        int n = 0;
        for (const auto& row : map_.ObjectRows)
            n += static_cast<int>(row.size());
        return n;
    }
};

} // namespace

// ---- records ----

TEST_F(MakeMapTest, RecordsFillTheModelAsTheirRulesSay)
{
    // A fresh model: unknown cells, no objects, no map sets.
    for (int r = 0; r < 7; ++r)
        for (int c = 0; c < 7; ++c) {
            ASSERT_EQ(map_.CellChar(r, c), '?');
            ASSERT_EQ(map_.CellAttribute(r, c), 0x80);
        }
    EXPECT_EQ(ObjectCount(), 0);
    EXPECT_EQ(map_.MapSets, (std::array<std::string, 4>{}));

    // Row order: the walk stops at a larger column or, failing that, a larger kind.
    for (const bool largerFirst : {false, true}) {
        map_.ClearObjects();
        const Obj a{.kind = 5, .column = 4, .row = 2}, b{.kind = 3, .column = 2, .row = 2};
        map_.ParseMapLine((largerFirst ? a : b).Line());
        map_.ParseMapLine((largerFirst ? b : a).Line());
        EXPECT_EQ(RowOrder(2), (std::vector<std::pair<int, int>>{{3, 2}, {5, 4}}));
    }
    map_.ClearObjects();
    map_.ParseMapLine(Obj{.kind = 5, .column = 2, .row = 1}.Line());
    map_.ParseMapLine(Obj{.kind = 3, .column = 6, .row = 1}.Line());
    EXPECT_EQ(RowOrder(1), (std::vector<std::pair<int, int>>{{3, 6}, {5, 2}}));

    // Names and texts with blanks keep the fields after them intact.
    map_.ClearObjects();
    map_.ParseMapLine(Obj{.kind = 0xA, .id = 0x1F2E, .column = 5, .row = 6, .facing = 'L', .name = "Old  Man of 3",
                          .state = 0x70, .text = "a b", .spriteKind = '#', .type = 0x81}
                          .Line());
    ASSERT_EQ(map_.ObjectRows[6].size(), 1u);
    const auto& o = *map_.ObjectRows[6][0];
    EXPECT_EQ(std::tie(o.Kind, o.Id, o.Column, o.Row, o.Facing, o.Name, o.State, o.Text, o.SpriteKind, o.Type),
              std::make_tuple(0xA, 0x1F2E, 5, 6, 'L', std::string("Old  Man of 3"), 0x70, std::string("a b"), '#', 0x81));

    // Map sets.
    map_.SetMapSet("MANSION");
    EXPECT_TRUE(map_.Mansion);
    map_.SetMapSet("mansionette");
    EXPECT_FALSE(map_.Mansion);
    map_.DefineMapSet(6, "six");
    EXPECT_EQ(map_.MapSets[2], "six");
    map_.DefineMapSet(-1, "none");
    EXPECT_EQ(map_.MapSets, (std::array<std::string, 4>{"mansionette", "", "six", ""}));

    // Direction letters.
    for (const auto& [letter, index] : {std::pair{'N', 0}, std::pair{'W', 2}, std::pair{'S', 4}, std::pair{'E', 6},
                                        std::pair{'Q', 0}}) {
        map_.ParseMapLine(GridLine(Cells(':'), letter));
        EXPECT_EQ(map_.Direction, index) << letter;
        EXPECT_EQ(map_.DirectionChar, letter);
    }
}

TEST_F(MakeMapTest, FigureSizes)
{
    struct Case {
        std::string line;
        bool stored;
        int width = 0, height = 0, lift = 0;
    };
    const Case cases[] = {
        {"#ex-obj S 64 48 10 Big Tree", true, 64, 48, 10},
        {"#ex-obj S w h l Odd One", true, 32, 32, 0},
        {"#ex-obj S 64 48 10", false},
        {"#ex-obj S 32 0 0 Flat", false},
        {"#ex-obj S 300 32 0 Huge", false},
        {"#ex-obj S 32 32 -257 Sunk", false},
        {"#ex-obj X 64 48 10 Other", false},
        {"#ex-obj ", false},
        // A figure's name field holds 31 bytes: a longer name could never apply.
        {"#ex-obj S 64 48 10 " + std::string(31, 'n'), true, 64, 48, 10},
        {"#ex-obj S 64 48 10 " + std::string(32, 'n'), false},
    };
    for (const Case& c : cases) {
        map_.ClearObjectSizes();
        map_.ParseExObj(c.line);
        EXPECT_EQ(map_.MagnifyRatios.size(), c.stored ? 1u : 0u) << c.line;
        if (c.stored) {
            const auto& ratio = map_.MagnifyRatios.begin()->second;
            EXPECT_EQ(std::tie(ratio.Width, ratio.Height, ratio.OffsetY), std::tie(c.width, c.height, c.lift)) << c.line;
        }
    }
    map_.ParseExObj("#ex-obj S 64 48 10 Big Tree");
    EXPECT_EQ(map_.MagnifyRatios.count("Big Tree"), 1u);
}

// A block keeps its bounded number of figures per cell and in all, and of named sizes; what is
// dropped is told once per log-in.
TEST_F(MakeMapTest, FiguresAndSizesStopAtTheirBounds)
{
    const std::size_t perCell = MapBounds::kMaxFiguresPerCell;
    const std::size_t perBlock = MapBounds::kMaxFiguresPerBlock;
    for (std::size_t i = 0; i < 3 * perCell; ++i)
        map_.ParseMapLine(Obj{.kind = 1, .column = 3, .row = 3}.Line());
    EXPECT_EQ(map_.ObjectRows[3].size(), perCell);
    const std::string notice = map_.TakeBoundNotice();
    EXPECT_NE(notice.find(std::to_string(perCell)), std::string::npos);
    EXPECT_EQ(map_.TakeBoundNotice(), "");

    // Spread over all cells, the block stops at its own bound.
    for (std::size_t i = 0; i < 100'000; ++i)
        map_.ParseMapLine(Obj{.kind = 1, .column = static_cast<int>(i % 7), .row = static_cast<int>(i / 7 % 7)}.Line());
    EXPECT_EQ(static_cast<std::size_t>(ObjectCount()), perBlock);
    EXPECT_EQ(map_.TakeBoundNotice(), "");  // told already
    // The next block starts empty.
    map_.SetClearPending();
    map_.ParseMapLine(Obj{.kind = 1, .column = 0, .row = 0}.Line());
    EXPECT_EQ(ObjectCount(), 1);

    for (std::size_t i = 0; i < MapBounds::kMaxObjectSizes + 100; ++i)
        map_.ParseExObj("#ex-obj S 64 48 0 name" + std::to_string(i));
    EXPECT_EQ(map_.MagnifyRatios.size(), MapBounds::kMaxObjectSizes);
    map_.ParseExObj("#ex-obj S 16 16 0 name0");  // a known name is still replaced
    EXPECT_EQ(map_.MagnifyRatios.at("name0").Width, 16);
    EXPECT_NE(map_.TakeBoundNotice().find(std::to_string(MapBounds::kMaxObjectSizes)), std::string::npos);

    // A new log-in tells again.
    map_.ClearObjectSizes();
    map_.ClearObjects();
    for (std::size_t i = 0; i <= perCell; ++i)
        map_.ParseMapLine(Obj{.kind = 1, .column = 3, .row = 3}.Line());
    EXPECT_NE(map_.TakeBoundNotice(), "");
}

TEST_F(MakeMapTest, ShortUnreadableOrOutOfRangeRecordsChangeNothing)
{
    map_.ParseMapLine(GridLine(With(Cells(':'), 0, 0, 'T'), 'E'));
    map_.ParseMapLine(Obj{}.Line());
    const auto grid = map_.Grid;
    const std::string pair = "#m57 W " + Obj{.column = 1}.Line().substr(7) + " " + Obj{.column = 2}.Line().substr(7);
    ASSERT_EQ(pair.size(), classMakeMap::kPairLength);
    std::string oldGrid = "#map M S 0000ABCD " + std::string(50, ':') + std::string(50, ' ');
    ASSERT_EQ(oldGrid.size(), 118u);
    const std::string oldObject = "#map 001:2 3 B " + Pad("Me", 31) + " 00 " + Pad("Me", 15) + " # 00";
    ASSERT_EQ(oldObject.size(), 70u);

    struct Short {
        std::string line;
        bool old;
        const char* kind;
    };
    const Short shorts[] = {
        {GridLine(Cells(':')), false, "map grid record of 115"},
        {Obj{}.Line(), false, "map object record of 73"},
        {pair, false, "map object pair record of 141"},
        {oldGrid, true, "old map grid record of 117"},
        {oldObject, true, "old map object record of 69"},
    };
    for (const Short& s : shorts) {
        const std::string cut = s.line.substr(0, s.line.size() - 1);
        try {
            if (s.old)
                map_.ParseOldMapLine(cut);
            else
                map_.ParseMapLine(cut);
            ADD_FAILURE() << "no error for " << s.kind;
        } catch (const EMapRecord& e) {
            EXPECT_NE(e.Message().find(s.kind), std::string::npos) << e.Message();
        }
        EXPECT_EQ(map_.Grid, grid) << s.kind;
        EXPECT_EQ(ObjectCount(), 1) << s.kind;
        EXPECT_EQ(map_.Direction, 6) << s.kind;
    }

    // Whole records that cannot be read, or name no cell, are dropped.
    std::string unread = Obj{}.Line();
    unread[8] = 'z';  // not a hexadecimal digit
    std::string badGrid = GridLine(Cells('_'));
    badGrid[9] = 'g';  // the number
    const std::string dropped[] = {unread, Obj{.row = 7}.Line(), Obj{.column = 9}.Line(), badGrid};
    map_.SetClearPending();
    for (const std::string& line : dropped) {
        EXPECT_TRUE(map_.ParseMapLine(line));
        EXPECT_EQ(ObjectCount(), 1) << line;
        EXPECT_EQ(map_.Grid, grid) << line;
    }
    EXPECT_FALSE(map_.ParseMapLine("#m57 Q"));
    // The pending clear still waits for the first object that is read.
    map_.ParseMapLine(Obj{.row = 0}.Line());
    EXPECT_EQ(ObjectCount(), 1);
    EXPECT_EQ(map_.ObjectRows[0].size(), 1u);
}

TEST_F(MakeMapTest, PairsOldRecordsAndTheBlockCycle)
{
    // A pair: two objects, the first first.
    const std::string pair = "#m57 W " + Obj{.kind = 2, .column = 1, .name = "One"}.Line().substr(7) + " " +
                             Obj{.kind = 1, .column = 1, .name = "Two"}.Line().substr(7);
    map_.ParseMapLine(pair);
    ASSERT_EQ(map_.ObjectRows[3].size(), 2u);
    EXPECT_EQ(map_.ObjectRows[3][0]->Name, "Two");  // a smaller kind goes first
    EXPECT_EQ(map_.ObjectRows[3][1]->Name, "One");

    // A 5 x 5 grid after a 7 x 7 one: rows and columns 5 and 6 are unknown again.
    map_.ParseMapLine(GridLine(Cells(':')));
    std::string cells, marks;
    for (int k = 0; k < 25; ++k) {
        cells += std::string(1, k == 7 ? '#' : ':') + "z";
        marks += k == 7 ? ".-" : (k == 8 ? ". " : "  ");
    }
    map_.ParseOldMapLine("#map M W 0000ABCD " + cells + marks);
    EXPECT_EQ(map_.CellChar(1, 2), '#');
    EXPECT_EQ(map_.CellAttribute(1, 2), 0x80 + 0x60 + 0x08);
    EXPECT_EQ(map_.CellAttribute(1, 3), 0x80 + 0x60);
    EXPECT_EQ(map_.CellChar(4, 4), ':');
    for (int i = 0; i < 7; ++i) {
        EXPECT_EQ(map_.CellChar(5, i), '?');
        EXPECT_EQ(map_.CellChar(i, 6), '?');
    }
    EXPECT_EQ(map_.Direction, 2);

    // An old object: kind 0xC, its number as the id.
    map_.ClearObjects();
    map_.ParseOldMapLine("#map 042:2 3 B " + Pad("Me", 31) + " 00 " + Pad("Me", 15) + " # 00 ");
    ASSERT_EQ(map_.ObjectRows[3].size(), 1u);
    EXPECT_EQ(map_.ObjectRows[3][0]->Kind, 0xC);
    EXPECT_EQ(map_.ObjectRows[3][0]->Id, 0x42);
    EXPECT_EQ(map_.ObjectRows[3][0]->Column, 2);
    EXPECT_EQ(map_.ObjectRows[3][0]->SpriteKind, '#');

    // A block of a grid and its end without objects empties the objects.
    map_.SetClearPending();
    map_.ParseMapLine(GridLine(Cells(':')));
    map_.EndBlock();
    EXPECT_EQ(ObjectCount(), 0);
    EXPECT_EQ(map_.Progress(), 7);

    // Magic effects only while they are shown.
    auto settings = settings_;
    settings.magicEffectDisp = false;
    Settings(settings);
    map_.ParseMapLine(Obj{.type = 0x82}.Line());
    EXPECT_EQ(ObjectCount(), 0);
    settings.magicEffectDisp = true;
    Settings(settings);
    map_.ParseMapLine(Obj{.type = 0x82}.Line());
    EXPECT_EQ(ObjectCount(), 1);
}
