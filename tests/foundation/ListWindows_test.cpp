/*
 * Tests TListWindows, which on each Refresh replaces its Windows list with a snapshot of the
 * top-level windows a RawWindowProvider reports, filtered by its Skip flags. FakeWindows hands
 * back a fixed vector, so each test decides exactly which windows exist and then reads the
 * handles, rects, texts and order that Refresh kept.
 */
#include "foundation/ListWindows.h"

#include <gtest/gtest.h>

namespace {

class FakeWindows : public Platform::RawWindowProvider {
public:
    std::vector<Platform::RawWindow> windows;
    std::vector<Platform::RawWindow> TopLevelWindows() override { return windows; }
};

// A visible window of class Plain with a 10 by 10 rect, which passes every filter unless a test
// changes one of its fields.
Platform::RawWindow Window(Platform::WindowHandle h, const char* title, tagRECT rect = {0, 0, 10, 10})
{
    Platform::RawWindow w;
    w.handle = h;
    w.title = title;
    w.className = "Plain";
    w.rect = rect;
    w.visible = true;
    return w;
}

struct FilterCase {
    const char* name;
    Platform::RawWindow window;
    // A pointer to the Skip flag that should catch this window, so one loop can turn any filter
    // off or set it to another value.
    unsigned char TListWindows::*flag;
};

FilterCase Filter(const char* name, Platform::RawWindow w, unsigned char TListWindows::*flag)
{
    return {name, std::move(w), flag};
}

TEST(ListWindows, EachFilterLeavesOutItsWindowsOnlyWhileItsFlagIsOne)
{
    auto hidden = Window(2, "hidden");
    hidden.visible = false;
    auto progman = Window(4, "Program Manager");
    progman.className = "Progman";
    auto desktop = Window(5, "desktop");
    desktop.desktop = true;
    auto iconic = Window(6, "iconic");
    iconic.iconic = true;
    const FilterCase cases[] = {
        Filter("invisible", hidden, &TListWindows::SkipInvisible),
        Filter("untitled", Window(3, ""), &TListWindows::SkipUntitled),
        Filter("Progman", progman, &TListWindows::SkipProgman),
        Filter("the desktop", desktop, &TListWindows::SkipProgman),
        Filter("minimised", iconic, &TListWindows::SkipIconic),
        Filter("no width", Window(7, "thin", {5, 0, 5, 10}), &TListWindows::SkipEmptyRect),
        Filter("no height", Window(8, "flat", {0, 5, 10, 5}), &TListWindows::SkipEmptyRect),
    };
    for (const FilterCase& c : cases) {
        FakeWindows fake;
        // The plain window comes first, so the case window is at index 1 whenever it is kept.
        fake.windows = {Window(1, "plain"), c.window};
        TListWindows list(&fake);
        list.Refresh();
        EXPECT_EQ(list.Windows->Count, 1) << c.name;
        list.*c.flag = 0;
        list.Refresh();
        ASSERT_EQ(list.Windows->Count, 2) << c.name;
        EXPECT_EQ(list.Windows->Get(1)->Handle, c.window.handle) << c.name;
        list.*c.flag = 2;  // a flag is on only when it is exactly 1
        list.Refresh();
        EXPECT_EQ(list.Windows->Count, 2) << c.name;
    }
}

TEST(ListWindows, KeepsOrderAndCollectsTextsOnlyOnRequest)
{
    FakeWindows fake;
    fake.windows = {Window(1, "top", {1, 2, 3, 4}), Window(2, "below")};
    // A 300-character class name, which is expected back cut to 254 characters once class names
    // are collected.
    fake.windows[0].className = std::string(300, 'c');
    TListWindows list(&fake);
    list.Refresh();
    ASSERT_EQ(list.Windows->Count, 2);
    EXPECT_EQ(list.Windows->Get(0)->Handle, 1u);
    EXPECT_EQ(list.Windows->Get(0)->Rect, (tagRECT{1, 2, 3, 4}));
    // Title and ClassName stay empty until GetTitle and GetClassName are set to 1.
    EXPECT_EQ(list.Windows->Get(0)->Title, "");
    EXPECT_EQ(list.Windows->Get(0)->ClassName, "");

    list.GetTitle = 1;
    list.GetClassName = 1;
    list.Refresh();  // the second snapshot replaces the first
    ASSERT_EQ(list.Windows->Count, 2);
    EXPECT_EQ(list.Windows->Get(0)->Title, "top");
    EXPECT_EQ(list.Windows->Get(0)->ClassName, std::string(254, 'c'));
    EXPECT_EQ(list.Windows->Get(1)->ClassName, "Plain");

    list.Clear();
    EXPECT_EQ(list.Windows->Count, 0);
}

TEST(ListWindows, WithoutADesktopThereAreNoWindows)
{
    // Built without a provider, Refresh is expected to leave the list empty.
    TListWindows list;
    list.Refresh();
    EXPECT_EQ(list.Windows->Count, 0);
}

} // namespace
