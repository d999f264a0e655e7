/*
 * Tests the markup-drawing list boxes and their host window with real Qt widgets. Rows hold text
 * with tags such as colour, size and font, and the tests check how those tags are drawn and
 * measured. It checks that a colour tag colours only its own letters, how item heights and the
 * check list's widest width are measured, how clicks toggle check boxes without selecting, and
 * what the known-tags-only switch does. A randomised test checks that rows measured ahead, added,
 * replaced or re-fonted are laid out at the size their markup measures. The host-window tests
 * cover width limits, the button row along the bottom, and docking to a side of the parent through
 * parent resizes.
 */
#include "controls/widgets/QorListBox.h"

#include <QApplication>
#include <QImage>
#include <QTest>

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

using namespace Qor;

namespace {

// Aims at the vertical centre of the row, while the caller picks x to hit either the check box
// (small x) or the text (x = 40).
QPoint RowPoint(QListWidget& list, int row, int x)
{
    const QRect r = list.visualItemRect(list.item(row));
    return QPoint(x, r.center().y());
}

TEST(QorListBox, DrawsATaggedLetterInItsColour)
{
    classQorListBox box;
    QFont font = box.font();
    font.setPixelSize(40);
    box.setFont(font);
    box.resize(300, 200);
    box.AddItem("/*c=red*/AAAA/*.*/BBBB");
    box.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&box));
    const QImage image = box.viewport()->grab().toImage();
    const QRect row = box.visualItemRect(box.item(0));
    int red = 0, redRight = 0;
    for (int y = row.top(); y <= row.bottom(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = image.pixelColor(x, y);
            if (c.red() > 200 && c.green() < 80 && c.blue() < 80) {
                ++red;
                redRight = std::max(redRight, x);
            }
        }
    EXPECT_GT(red, 20);
    // Only the letters after the colour tag: B comes in the control's colour after them.
    const int aWidth = QFontMetrics(font).horizontalAdvance("AAAA");
    EXPECT_LE(redRight, 2 + aWidth + 2);
}

// An empty item measures 0 high, plain text measures exactly the font's height, and a size tag
// raises the height of the whole item.
TEST(QorListBox, ItemHeightIsTheTallestSegmentAndAnEmptyItemIsFlat)
{
    classQorListBox box;
    QFont font = box.font();
    font.setPixelSize(12);
    box.setFont(font);
    EXPECT_EQ(box.Drawer.Measure(""), 0);
    const int plain = box.Drawer.Measure("abc");
    EXPECT_EQ(plain, QFontMetrics(font).height());
    EXPECT_GT(box.Drawer.Measure("abc/*size=large*/d"), plain);
}

// WidestItem is the width of the text with its tags removed, plus 20. A narrower item does not
// lower it, and Clear resets it to 0.
TEST(QorCheckListBox, AddItemKeepsTheWidestWidthOfTheTextWithoutTags)
{
    classQorCheckListBox box;
    box.AddItem("/*c=red*/abc");
    EXPECT_EQ(box.WidestItem, QFontMetrics(box.font()).horizontalAdvance("abc") + 20);
    box.AddItem("a");
    EXPECT_EQ(box.WidestItem, QFontMetrics(box.font()).horizontalAdvance("abc") + 20);
    EXPECT_EQ(box.ItemText(0), "/*c=red*/abc");  // stored unchanged
    box.Clear();
    EXPECT_EQ(box.WidestItem, 0);
}

// Five shown rows. Row 1 carries a colour tag, so the click tests also cover tagged text.
struct CheckList {
    CheckList()
    {
        box.resize(300, 300);
        for (const char* item : {"one", "/*c=blue*/two", "three", "four", "five"})
            box.AddItem(item);
        box.show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&box));
    }
    std::vector<bool> Checks() const
    {
        std::vector<bool> checks;
        for (int i = 0; i < box.Count(); ++i)
            checks.push_back(box.Checked(i));
        return checks;
    }
    classQorCheckListBox box;
};

// x = 40 hits the text of row 1 and x = 15 hits it again, toggling it on and then off. x = 5 on
// row 3's check box must toggle it exactly once, and no row is left selected.
TEST(QorCheckListBox, AClickOnTheTextTogglesTheItemAndLeavesNothingSelected)
{
    CheckList f;
    QTest::mouseClick(f.box.viewport(), Qt::LeftButton, {}, RowPoint(f.box, 1, 40));
    EXPECT_EQ(f.Checks(), (std::vector<bool>{false, true, false, false, false}));
    EXPECT_TRUE(f.box.selectedItems().isEmpty());
    QTest::mouseClick(f.box.viewport(), Qt::LeftButton, {}, RowPoint(f.box, 1, 15));
    EXPECT_EQ(f.Checks(), (std::vector<bool>{false, false, false, false, false}));
    // On the check box itself: toggled once.
    QTest::mouseClick(f.box.viewport(), Qt::LeftButton, {}, RowPoint(f.box, 3, 5));
    EXPECT_EQ(f.Checks(), (std::vector<bool>{false, false, false, true, false}));
    EXPECT_TRUE(f.box.selectedItems().isEmpty());
}

// Row 2 starts checked and the plain click checks row 0. The shift-click then flips each of rows
// 0..3: row 0 goes on to off, row 1 off to on, row 2 on to off, and row 3 off to on.
TEST(QorCheckListBox, AShiftRangeTogglesEachItemOfTheRange)
{
    CheckList f;
    f.box.SetChecked(2, true);
    QTest::mouseClick(f.box.viewport(), Qt::LeftButton, {}, RowPoint(f.box, 0, 40));
    QTest::mouseClick(f.box.viewport(), Qt::LeftButton, Qt::ShiftModifier, RowPoint(f.box, 3, 40));
    // Row 0 was toggled on by the first click and off again within the range.
    EXPECT_EQ(f.Checks(), (std::vector<bool>{false, true, false, true, false}));
    EXPECT_TRUE(f.box.selectedItems().isEmpty());
}

// The middle button leaves the current row at 0; only the left click moves it to 2.
TEST(QorListBox, AMiddleClickDoesNothing)
{
    classQorListBox box;
    box.resize(200, 200);
    for (const char* item : {"one", "two", "three"})
        box.AddItem(item);
    box.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&box));
    box.setCurrentRow(0);
    QTest::mouseClick(box.viewport(), Qt::MiddleButton, {}, RowPoint(box, 2, 20));
    EXPECT_EQ(box.currentRow(), 0);
    QTest::mouseClick(box.viewport(), Qt::LeftButton, {}, RowPoint(box, 2, 20));
    EXPECT_EQ(box.currentRow(), 2);
}

TEST(QorListBox, KnownTagsOnlyShowsOtherTags)
{
    classQorListBox box;
    box.AddItem("/*to=name*/x");
    const int without = box.Drawer.Segments(box.ItemText(0), false).front().text.size();
    box.SetKnownTagsOnly(true);
    const int with = box.Drawer.Segments(box.ItemText(0), false).front().text.size();
    EXPECT_EQ(without, 1);
    EXPECT_EQ(with, 12);
}

// The size each row is laid out with, measured ahead or when added, is what its markup measures
// now: after a change of font and of KnownTagsOnly too. Random items mixed from tags that change
// the size, font and style, unknown tags, and texts of one and two bytes a character.
TEST(QorCheckListBox, RowsMeasuredAheadOrWhenAddedTakeTheSizesTheirMarkupMeasures)
{
    const std::vector<std::string> pieces{"ab",        "\x82\xa0\x82\xa2", "/*size=large*/", "/*size=30*/",
                                          "/*size=5*/", "/*style=bold*/",    "/*ft=Nope*/",    "/*to=x*/",
                                          "/*c=red*/",  "/*.*/",             " ",              "/*size="};
    // Fixed seed 51 makes every round repeat the same items on each run.
    std::mt19937 random(51);
    // Draws 0 to 6 pieces, so empty items occur as well.
    const auto item = [&] {
        std::string text;
        for (int n = std::uniform_int_distribution<int>(0, 6)(random); n > 0; --n)
            text += pieces[std::uniform_int_distribution<std::size_t>(0, pieces.size() - 1)(random)];
        return text;
    };
    // Expected row size: width is TextLeft() + 2 plus every segment's measured width, and height
    // is Measure(text). widest repeats the PlainWidth + 20 rule and is compared only when
    // widestToo is set.
    const auto check = [](classQorCheckListBox& box, const char* when, bool widestToo) {
        int widest = 0;
        for (int i = 0; i < box.Count(); ++i) {
            const std::string text = box.ItemText(i);
            int width = box.TextLeft() + 2;
            for (const auto& segment : box.Drawer.Segments(text, false))
                width += box.Drawer.MeasureSegment(segment).first;
            const QSize laidOut = box.itemDelegate()->sizeHint(QStyleOptionViewItem(), box.model()->index(i, 0));
            EXPECT_EQ(laidOut, QSize(width, box.Drawer.Measure(text))) << when << ": row " << i << " " << text;
            widest = std::max(widest, box.Drawer.PlainWidth(text) + 20);
        }
        if (widestToo) {
            EXPECT_EQ(box.WidestItem, widest) << when;
        }
    };
    for (int round = 0; round < 20; ++round) {
        classQorCheckListBox box;
        std::vector<std::string> texts(12);
        for (std::string& text : texts)
            text = item();
        // Some rows measured ahead, some not; a replaced row measured ahead too.
        for (std::size_t i = 0; i < texts.size(); i += 2)
            box.PrepareItem(texts[i]);
        box.BeginUpdate();
        for (const std::string& text : texts)
            box.AddItem(text);
        const std::string replaced = item();
        box.PrepareItem(replaced);
        // The replacement happens inside the BeginUpdate/EndUpdate bracket, after a PrepareItem of
        // its own.
        box.ReplaceItem(3, replaced);
        box.EndUpdate();
        // The replaced row is not counted in the widest width (nor was it before).
        box.ReplaceItem(3, texts[3]);
        check(box, "added", true);
        box.ReplaceItem(3, replaced);
        check(box, "replaced", false);
        QFont font = box.font();
        // pixelSize() is -1 for a font sized in points; 23 is then used so the size still changes.
        font.setPixelSize(font.pixelSize() > 0 ? font.pixelSize() + 7 : 23);
        box.setFont(font);
        check(box, "after a change of font", false);
        box.SetKnownTagsOnly(true);
        check(box, "with known tags only", false);
    }
}

// ---- the host window ----------------------------------------------------------------------

TEST(ListBoxWindow, WidthLimits)
{
    // Worked steps: with limits 300..300, fits of 100 and 900 both clamp to 300. After max 500,
    // fits of 450, 100 and 900 give 450, 300 and 500. A minimum of 600 above the maximum lifts the
    // maximum and the width to 600, and a maximum of 200 below the minimum drops both and the
    // width to 200.
    struct Step {
        const char* what;
        int argument;
        int width, minWidth, maxWidth;
    };
    // Applied in order to one window that starts 300 wide with limits 300..300.
    const Step steps[] = {
        {"fit below the defaults", 100, 300, 300, 300},
        {"fit above the defaults", 900, 300, 300, 300},
        {"max 500", 500, 300, 300, 500},
        {"fit 450", 450, 450, 300, 500},
        {"fit 100 gives the minimum", 100, 300, 300, 500},
        {"fit 900 gives the maximum", 900, 500, 300, 500},
        {"min 600 raises the maximum and widens", 600, 600, 600, 600},
        {"max 200 lowers the minimum and narrows", 200, 200, 200, 200},
    };
    QWidget parent;
    classListBoxWindow<classQorCheckListBox> window(&parent);
    window.resize(300, 200);
    for (const Step& s : steps) {
        const std::string what = s.what;
        // rfind(prefix, 0) == 0 tests whether the step name starts with "fit" or "max"; any other
        // step sets the minimum.
        if (what.rfind("fit", 0) == 0)
            window.FitWidth(s.argument);
        else if (what.rfind("max", 0) == 0)
            window.SetMaxWidth(s.argument);
        else
            window.SetMinWidth(s.argument);
        EXPECT_EQ(window.width(), s.width) << s.what;
        EXPECT_EQ(window.GetMinWidth(), s.minWidth) << s.what;
        EXPECT_EQ(window.GetMaxWidth(), s.maxWidth) << s.what;
    }
}

// Buttons are 100x22 by default and sit side by side at y = height - 22, with the list taking the
// 178 pixels above them. After SetButtonWidth(80), the widths change at once but the positions
// only at the next resize: x becomes 0, 80 and 160, y becomes 228, and the list 228 high.
TEST(ListBoxWindow, ButtonsLineUpAlongTheBottom)
{
    QWidget parent;
    parent.resize(600, 400);
    classListBoxWindow<classQorCheckListBox> window(&parent);
    window.resize(300, 200);
    parent.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&parent));
    std::vector<TSpeedButton*> buttons{window.AddButton(), window.AddButton(), window.AddButton()};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(buttons[i]->x(), 100 * i);
        EXPECT_EQ(buttons[i]->y(), 200 - 22);
        EXPECT_EQ(buttons[i]->size(), QSize(100, 22));
    }
    EXPECT_EQ(window.List->geometry(), QRect(0, 0, 300, 178));

    window.SetButtonWidth(80);
    EXPECT_EQ(buttons[1]->width(), 80);
    EXPECT_EQ(buttons[1]->x(), 100);  // moved only at the next resize
    window.resize(300, 250);
    EXPECT_EQ(buttons[1]->x(), 80);
    EXPECT_EQ(buttons[2]->x(), 160);
    EXPECT_EQ(buttons[2]->y(), 250 - 22);
    EXPECT_EQ(window.List->height(), 228);
}

// alRight fills the parent's height at x = 800 - 300 = 500, and AlignCount rises only when the
// side changes. SetMaxWidth(250) narrows the window but keeps x = 500 until the parent grows to
// 1000, which moves it to 1000 - 250 = 700. alBottom keeps the 700 height, so y = 0. After
// shrinking to 100 high and re-aligning, y = 700 - 100 = 600, and a 900x500 parent gives y = 400.
TEST(ListBoxWindow, ADockedSideHoldsThroughParentResizes)
{
    QWidget parent;
    parent.resize(800, 600);
    classListBoxWindow<classQorCheckListBox> window(&parent);
    window.resize(300, 200);
    parent.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&parent));
    window.SetAnchorAlign(classCustomListBoxWindow::alRight);
    EXPECT_EQ(window.geometry(), QRect(500, 0, 300, 600));
    EXPECT_EQ(window.AlignCount, 1);
    window.SetAnchorAlign(classCustomListBoxWindow::alRight);  // the same side again: nothing
    EXPECT_EQ(window.AlignCount, 1);

    window.SetMaxWidth(250);  // free to be sized after the alignment; the left edge stays
    EXPECT_EQ(window.geometry(), QRect(500, 0, 250, 600));
    parent.resize(1000, 700);
    EXPECT_EQ(window.geometry(), QRect(700, 0, 250, 700));

    window.SetAnchorAlign(classCustomListBoxWindow::alBottom);
    EXPECT_EQ(window.geometry(), QRect(0, 700 - 700, 1000, 700));
    window.resize(1000, 100);
    window.SetAnchorAlign(classCustomListBoxWindow::alTop);
    window.SetAnchorAlign(classCustomListBoxWindow::alBottom);
    EXPECT_EQ(window.geometry(), QRect(0, 600, 1000, 100));
    parent.resize(900, 500);
    EXPECT_EQ(window.geometry(), QRect(0, 400, 900, 100));
}

} // namespace
