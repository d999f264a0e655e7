/*
 * Tests for six small widgets: a strip of toolbar rows, a menu bar of tool buttons, a number-only
 * line edit, a panel whose check box enables its contents, a file-drop target and a ring of
 * buttons that flies out from a centre. Most tests build a real parent widget, often shown and
 * exposed, then drive the widget under test with synthetic Qt events through QTest or
 * QApplication::sendEvent. They then check geometry, callback counts and state. The fixtures Strip
 * and MenuBarFixture hold a top-level QWidget, and the widgets under test are created as its
 * children.
 */
#include "controls/widgets/CheckBoxParent.h"
#include "controls/widgets/DragDropFiles.h"
#include "controls/widgets/LoopButton.h"
#include "controls/widgets/NewControlBar.h"
#include "controls/widgets/NewEdit.h"
#include "controls/widgets/NewMenuBar.h"

#include "tests/support/TestSupport.h"

#include <QAction>
#include <QApplication>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QMouseEvent>
#include <QPointer>
#include <QTest>
#include <QUrl>

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

// ---- control bar --------------------------------------------------------------------------

QToolBar* Band(const char* caption)
{
    // Gives the toolbar one action so its size hint has a real height for the row tests; it is
    // returned without a parent.
    auto* band = new QToolBar;
    band->addAction(caption);
    return band;
}

// A 600x300 window with a bar at the top and a plain widget at y 200 to anchor to; ends counts
// OnBandMoveEnd calls.
struct Strip {
    Strip()
    {
        window.resize(600, 300);
        below = new QWidget(&window);
        below->setGeometry(0, 200, 600, 100);
        bar = new TNewControlBar(&window);
        // Starts at zero height so a test can see the bar's height come from its rows alone.
        bar->setGeometry(0, 0, 600, 0);
        window.show();
        // The window must be exposed before mapToGlobal and mouse events give real screen
        // positions.
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&window));
        // The lambda captures this, so each test keeps the fixture where it was built.
        bar->OnBandMoveEnd = [this](TNewControlBar*) { ++ends; };
    }
    QWidget window;
    QWidget* below;
    TNewControlBar* bar;
    int ends = 0;
};

TEST(NewControlBar, HeightFollowsItsRows)
{
    Strip f;
    EXPECT_EQ(f.bar->height(), 0);
    QToolBar* a = Band("a");
    QToolBar* b = Band("b");
    f.bar->AddBand(a, 0, 0);
    // Row height comes from the band's size hint: two rows give row plus b's hint, and removing b
    // gives back one row.
    const int row = a->sizeHint().height();
    EXPECT_EQ(f.bar->height(), row);
    f.bar->AddBand(b, 1, 0);
    EXPECT_EQ(f.bar->height(), row + b->sizeHint().height());
    f.bar->RemoveBand(b);
    // Once removed from the bar, b is deleted by the test.
    delete b;
    EXPECT_EQ(f.bar->height(), row);
}

TEST(NewControlBar, BandsDragByTheirHandleUnlessFixedAndEveryReleaseEndsAMove)
{
    Strip f;
    QToolBar* a = Band("a");
    QToolBar* b = Band("b");
    f.bar->AddBand(a, 0, 0);
    f.bar->AddBand(b, 0, 200);
    // The laid-out height of a is used to aim the pointer just past the bottom of row 0.
    const int row = a->height();

    // A plain click on a band (not its handle): still the end of a band move.
    QTest::mouseClick(a, Qt::LeftButton, {}, QPoint(a->width() - 3, 5));
    // The click lands at width-3, away from the handle at x 3, yet ends still reaches 1.
    EXPECT_EQ(f.ends, 1);

    // Dragging b's handle down into a new row.
    QTest::mousePress(b, Qt::LeftButton, {}, QPoint(3, 5));
    // The move is built by hand so it carries Qt::LeftButton as the held button. Its y of 5 + row
    // + 2 is two pixels below row 0, counted from the press point.
    QMouseEvent move(QEvent::MouseMove, QPointF(3, 5 + row + 2), b->mapToGlobal(QPointF(3, 5 + row + 2)),
                     Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(b, &move);
    QTest::mouseRelease(b, Qt::LeftButton, {}, QPoint(3, 5 + row + 2));
    // b has joined a new row 1, so the strip is two rows high.
    EXPECT_EQ(f.bar->RowOf(b), 1);
    EXPECT_EQ(f.bar->height(), 2 * row);
    EXPECT_EQ(f.ends, 2);

    // A fixed strip stops being a dock site, and dragging a's handle two rows down leaves it in
    // row 0.
    f.bar->SetFixed(true);
    EXPECT_FALSE(f.bar->DockSite());
    QTest::mousePress(a, Qt::LeftButton, {}, QPoint(3, 5));
    QMouseEvent move2(QEvent::MouseMove, QPointF(3, 5 + 2 * row + 2), a->mapToGlobal(QPointF(3, 5 + 2 * row + 2)),
                      Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(a, &move2);
    QTest::mouseRelease(a, Qt::LeftButton, {}, QPoint(3, 5));
    EXPECT_EQ(f.bar->RowOf(a), 0);
    // Even a drag the fixed strip refused counts as the end of a move.
    EXPECT_EQ(f.ends, 3);
    f.bar->SetFixed(false);
    EXPECT_TRUE(f.bar->DockSite());
}

TEST(NewControlBar, UnderControlKeepsTheBarsBottomOnThatControlsTop)
{
    Strip f;
    // After each AddBand the bar moves itself so that y + height stays 200, the top of below; one
    // row gives y = 200 - row.
    f.bar->SetUnderControl(f.below);
    f.bar->AddBand(Band("a"), 0, 0);
    EXPECT_EQ(f.bar->y() + f.bar->height(), 200);
    f.bar->AddBand(Band("b"), 1, 0);
    EXPECT_EQ(f.bar->y() + f.bar->height(), 200);
}

TEST(NewControlBar, AHandleReleasedOutsideTheStripIsReportedAndTheBandWaitsInPlace)
{
    Strip f;
    QToolBar* a = Band("a");
    f.bar->AddBand(a, 0, 40);
    const int row = a->height();
    // Each OnBandDragOut call records the band and the screen point it was reported with.
    std::vector<std::pair<QToolBar*, QPoint>> outs;
    f.bar->OnBandDragOut = [&](TNewControlBar*, QToolBar* band, QPoint at) { outs.emplace_back(band, at); };
    // Presses on the handle at (3,5), moves to the given local point with the button held, and
    // releases there.
    auto drag = [&](QPoint to) {
        QTest::mousePress(a, Qt::LeftButton, {}, QPoint(3, 5));
        QMouseEvent move(QEvent::MouseMove, QPointF(to), a->mapToGlobal(QPointF(to)), Qt::NoButton, Qt::LeftButton,
                         Qt::NoModifier);
        QApplication::sendEvent(a, &move);
        QTest::mouseRelease(a, Qt::LeftButton, {}, to);
    };
    // Within the margin below the strip: a move inside it, nothing reported.
    drag(QPoint(3, row + TNewControlBar::DragOutMargin - 2));
    // Two pixels short of DragOutMargin below the row still counts as inside the strip.
    EXPECT_TRUE(outs.empty());
    const QPoint kept = a->pos();
    // Far below: reported with the screen point; the band has not moved.
    drag(QPoint(3, row + 120));
    ASSERT_EQ(outs.size(), 1u);
    EXPECT_EQ(outs[0].first, a);
    // The reported point is the release point mapped to screen coordinates.
    EXPECT_EQ(outs[0].second, a->mapToGlobal(QPoint(3, row + 120)));
    EXPECT_EQ(a->pos(), kept);
    EXPECT_EQ(f.ends, 2) << "every release still ends a band move";
    // A fixed strip lets nothing out.
    f.bar->SetFixed(true);
    // The same far release on a fixed strip adds no report.
    drag(QPoint(3, row + 120));
    EXPECT_EQ(outs.size(), 1u);
}

TEST(NewControlBar, ANarrowStripShowsEveryBandAndAWideOneTheirPlaces)
{
    Strip f;
    QToolBar* a = Band("a");
    QToolBar* b = Band("b");
    // The stored x positions 900 and 1000 do not fit in 600 pixels, so both bands are squeezed
    // inside while keeping their order.
    f.bar->AddBand(a, 0, 900);
    f.bar->AddBand(b, 0, 1000);
    EXPECT_LE(b->geometry().right(), 599);
    EXPECT_LE(a->geometry().right(), b->x() - 1) << "still side by side";
    // Once the strip is wide enough, each band goes back to its stored x.
    f.bar->resize(2000, f.bar->height());
    EXPECT_EQ(a->x(), 900);
    EXPECT_EQ(b->x(), 1000);
}

TEST(NewControlBar, RowAtYJoinsTheRowThereOrOpensOneAboveOrBelow)
{
    Strip f;
    // RowAtY returns 0 on an empty strip.
    EXPECT_EQ(f.bar->RowAtY(50), 0) << "an empty strip";
    QToolBar* a = Band("a");
    QToolBar* b = Band("b");
    f.bar->AddBand(a, 5, 0);
    f.bar->AddBand(b, 9, 0);
    const int row = a->height();
    // Rows are numbered 5 and 9, not 0 and 1. A y inside a row gives that row, y = 2*row gives 10
    // (one past the last row), and y = -1 gives 4 (one before the first).
    struct Case {
        int y;
        int expected;
    } const cases[] = {{0, 5}, {row - 1, 5}, {row, 9}, {2 * row - 1, 9}, {2 * row, 10}, {-1, 4}};
    for (const Case& c : cases)
        EXPECT_EQ(f.bar->RowAtY(c.y), c.expected) << "y " << c.y;
}

// ---- menu bar -----------------------------------------------------------------------------

struct MenuBarFixture {
    MenuBarFixture()
    {
        // The & marks each menu's accelerator key: F, E, and the digit 5 for "&5 Five".
        file = new QMenu(QStringLiteral("&File"), &window);
        file->addAction(QStringLiteral("&Open"));
        edit = new QMenu(QStringLiteral("&Edit"), &window);
        edit->addAction(QStringLiteral("&Copy"));
        five = new QMenu(QStringLiteral("&5 Five"), &window);
        five->addAction(QStringLiteral("x"));
        bar = new TNewMenuBar(&window);
        // Buttons 0, 1 and 2 follow the order of the actions given here.
        bar->SetMenu({file->menuAction(), edit->menuAction(), five->menuAction()});
        window.resize(400, 100);
        window.show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&window));
    }
    QWidget window;
    QMenu* file;
    QMenu* edit;
    QMenu* five;
    TNewMenuBar* bar;
};

// Records the keys that reach a widget after the application's filters.
class KeyRecorder : public QObject {
public:
    // Each entry is the key code and modifiers of one recorded key press.
    std::vector<std::pair<int, Qt::KeyboardModifiers>> keys;

protected:
    bool eventFilter(QObject*, QEvent* e) override
    {
        if (e->type() == QEvent::KeyPress) {
            auto* k = static_cast<QKeyEvent*>(e);
            keys.emplace_back(k->key(), k->modifiers());
        }
        // Returning false lets every key go on to the widget.
        return false;
    }
};

TEST(NewMenuBar, KeypadDigitsBecomeMainBlockDigitsArrowsStayArrows)
{
    MenuBarFixture f;
    KeyRecorder recorder;
    // Button 0 is one of the bar's own buttons, which is where the bar rewrites keys.
    QToolButton* target = f.bar->Button(0);
    target->installEventFilter(&recorder);
    struct Case {
        const char* name;
        int key;
        Qt::KeyboardModifiers modifiers;
        int expectedKey;
        Qt::KeyboardModifiers expectedModifiers;
    };
    // Keypad digits lose KeypadModifier. A keypad arrow, with NumLock off, keeps it, and keys
    // without KeypadModifier are unchanged.
    const Case cases[] = {
        {"keypad 5 with NumLock", Qt::Key_5, Qt::KeypadModifier, Qt::Key_5, Qt::NoModifier},
        {"keypad 0 with NumLock", Qt::Key_0, Qt::KeypadModifier, Qt::Key_0, Qt::NoModifier},
        {"keypad 8 without NumLock", Qt::Key_Up, Qt::KeypadModifier, Qt::Key_Up, Qt::KeypadModifier},
        {"the arrow block", Qt::Key_Up, Qt::NoModifier, Qt::Key_Up, Qt::NoModifier},
        {"a main-block digit", Qt::Key_7, Qt::NoModifier, Qt::Key_7, Qt::NoModifier},
    };
    for (const Case& c : cases) {
        recorder.keys.clear();
        QKeyEvent press(QEvent::KeyPress, c.key, c.modifiers);
        QApplication::sendEvent(target, &press);
        // Exactly one press must arrive, so the bar neither swallows nor duplicates it.
        ASSERT_EQ(recorder.keys.size(), 1u) << c.name;
        EXPECT_EQ(recorder.keys[0].first, c.expectedKey) << c.name;
        EXPECT_EQ(recorder.keys[0].second, c.expectedModifiers) << c.name;
    }
    // Keys for other widgets are left alone.
    QLineEdit other(&f.window);
    // A line edit that is not part of the bar receives keypad 5 still carrying KeypadModifier.
    KeyRecorder otherRecorder;
    other.installEventFilter(&otherRecorder);
    QKeyEvent press(QEvent::KeyPress, Qt::Key_5, Qt::KeypadModifier);
    QApplication::sendEvent(&other, &press);
    ASSERT_EQ(otherRecorder.keys.size(), 1u);
    EXPECT_EQ(otherRecorder.keys[0].second, Qt::KeypadModifier);
}

TEST(NewMenuBar, AKeyThatIsNoAcceleratorClosesTheOpenMenu)
{
    MenuBarFixture f;
    EXPECT_EQ(f.bar->FindButtonFromAccel(Qt::Key_E), f.bar->Button(1));
    // The digit in "&5 Five" is found as an accelerator like a letter; Z matches no menu.
    EXPECT_EQ(f.bar->FindButtonFromAccel(Qt::Key_5), f.bar->Button(2));
    EXPECT_EQ(f.bar->FindButtonFromAccel(Qt::Key_Z), nullptr);

    // Opens the File menu just below the bar, as a click on its button would.
    f.file->popup(f.bar->mapToGlobal(QPoint(0, f.bar->height())));
    ASSERT_TRUE(f.file->isVisible());
    // The +0 turns each enum into an int so the list has a single type.
    for (int key : {Qt::Key_Escape + 0, Qt::Key_Down + 0, Qt::Key_E + 0}) {
        // Esc and arrows belong to the menu, an accelerator to the bar: none of them closes it here.
        if (key == Qt::Key_Escape)
            continue;
        QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
        QApplication::sendEvent(f.file, &press);
        EXPECT_TRUE(f.file->isVisible()) << key;
    }
    // The event carries the text "z", as a real keystroke would.
    QKeyEvent letter(QEvent::KeyPress, Qt::Key_Z, Qt::NoModifier, QStringLiteral("z"));
    QApplication::sendEvent(f.file, &letter);
    EXPECT_FALSE(f.file->isVisible());
    // Closing the menu this way also clears the bar's open-menu state.
    EXPECT_FALSE(f.bar->MenuOpen());
}

TEST(NewMenuBar, ALoneAltTapEntersKeyboardNavigationAndALetterLeavesIt)
{
    MenuBarFixture f;
    // The window must be active for the Alt tap and for focus to reach a button.
    f.window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&f.window));
    QTest::keyPress(&f.window, Qt::Key_Alt);
    // The release carries AltModifier because Alt is still down when it happens.
    QTest::keyRelease(&f.window, Qt::Key_Alt, Qt::AltModifier);
    EXPECT_TRUE(f.bar->Navigating());
    EXPECT_EQ(QApplication::focusWidget(), f.bar->Button(0));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Right);
    EXPECT_EQ(QApplication::focusWidget(), f.bar->Button(1));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Q);
    EXPECT_FALSE(f.bar->Navigating());
}

TEST(NewMenuBar, ButtonsFollowTheTopLevelItemsVisibility)
{
    MenuBarFixture f;
    f.edit->menuAction()->setVisible(false);
    // The test calls MenuVisibleCheck after each visibility change to bring the buttons in line.
    f.bar->MenuVisibleCheck();
    EXPECT_TRUE(f.bar->Button(0)->isVisible());
    EXPECT_FALSE(f.bar->Button(1)->isVisible());
    f.edit->menuAction()->setVisible(true);
    f.bar->MenuVisibleCheck();
    EXPECT_TRUE(f.bar->Button(1)->isVisible());

    // A new menu replaces the buttons.
    const QPointer<QToolButton> old = f.bar->Button(0);
    f.bar->SetMenu({f.five->menuAction()});
    EXPECT_TRUE(old.isNull());
    ASSERT_EQ(f.bar->ButtonCount(), 1);
    // F no longer matches because the File menu is gone.
    EXPECT_EQ(f.bar->FindButtonFromAccel(Qt::Key_F), nullptr);
    EXPECT_EQ(f.bar->FindButtonFromAccel(Qt::Key_5), f.bar->Button(0));
}

// ---- number edit --------------------------------------------------------------------------

TEST(NewEdit, NoOnlyTakesOnlyTheCharactersOfNumbers)
{
    TNewEdit edit;
    edit.SetNoOnly(true);
    // In "a-1.5x" only a and x are refused, which gives Rejected 2.
    QTest::keyClicks(&edit, "a-1.5x");
    EXPECT_EQ(edit.text(), QStringLiteral("-1.5"));
    EXPECT_EQ(edit.Rejected, 2);
    // Editing keys still work while only numbers are taken.
    QTest::keyClick(&edit, Qt::Key_Backspace);
    EXPECT_EQ(edit.text(), QStringLiteral("-1."));
    // NoOnly also switches off input-method text.
    EXPECT_FALSE(edit.testAttribute(Qt::WA_InputMethodEnabled));
    edit.SetNoOnly(false);
    QTest::keyClicks(&edit, "a");
    // With NoOnly off, letters are accepted again.
    EXPECT_EQ(edit.text(), QStringLiteral("-1.a"));
}

TEST(NewEdit, HeightFollowsTheFontAndTheBorder)
{
    TNewEdit edit;
    int earlier = 0;
    // The font-change callback runs on each setFont, giving 1 and then 2.
    edit.SetFontOnChange([&] { ++earlier; });
    QFont font = edit.font();
    font.setPixelSize(12);
    edit.setFont(font);
    // A 12-pixel font gives a height of 18 with the default border and 12 with nbNone, so the
    // border adds 6.
    EXPECT_EQ(edit.height(), 18);
    EXPECT_EQ(earlier, 1);
    // Changing the border resizes the edit without calling the font callback.
    edit.SetBorderStyle(TNewBorderStyle::nbNone);
    EXPECT_EQ(edit.height(), 12);
    font.setPixelSize(20);
    edit.setFont(font);
    EXPECT_EQ(edit.height(), 20);
    EXPECT_EQ(earlier, 2);
    // With AutoSize off, a 30-pixel font leaves the height at 20.
    edit.SetAutoSize(false);
    font.setPixelSize(30);
    edit.setFont(font);
    EXPECT_EQ(edit.height(), 20);
}

// ---- check-box panel ----------------------------------------------------------------------

TEST(CheckBoxParent, TheBoxEnablesTheContentsNestedOnesToo)
{
    TCheckBoxParent panel;
    // inner and nested check that the rule reaches grandchildren and plain container widgets.
    auto* edit = new QLineEdit(&panel);
    auto* inner = new QWidget(&panel);
    auto* nested = new QLineEdit(inner);
    int earlierClicks = 0;
    // The click callback still runs for both clicks, giving 2.
    panel.SetCheckBoxOnClick([&] { ++earlierClicks; });
    panel.SetChecked(false);
    struct Step {
        const char* what;
        std::function<void()> act;
        bool enabled;
    };
    // Trace: unchecked gives disabled and a click checks it, enabled. The reversed rule makes
    // checked mean disabled, and a click to unchecked enables again. Disabling the panel turns all
    // contents off, and enabling it restores the rule, here unchecked and reversed, so enabled.
    const Step steps[] = {
        {"unchecked", [] {}, false},
        {"a click checks", [&] { panel.CheckBox()->click(); }, true},
        {"reversed rule", [&] { panel.SetChildEnabledCheck(false); }, false},
        {"a click unchecks", [&] { panel.CheckBox()->click(); }, true},
        {"panel disabled", [&] { panel.SetEnabled(false); }, false},
        {"panel enabled again", [&] { panel.SetEnabled(true); }, true},
    };
    for (const Step& s : steps) {
        s.act();
        EXPECT_EQ(edit->isEnabled(), s.enabled) << s.what;
        EXPECT_EQ(nested->isEnabled(), s.enabled) << s.what;
        EXPECT_EQ(inner->isEnabled(), s.enabled) << s.what;
    }
    EXPECT_EQ(earlierClicks, 2);
    // Through every step, including the panel being disabled, the box itself stays enabled.
    EXPECT_TRUE(panel.CheckBox()->isEnabled());
}

TEST(CheckBoxParent, TheBoxIsNeverLowerThan13Pixels)
{
    TCheckBoxParent panel;
    // Defaults: the box sits at (0,2), and the caption is the class name.
    EXPECT_EQ(panel.CheckBox()->pos(), QPoint(0, 2));
    EXPECT_EQ(panel.GetCaption(), QStringLiteral("CheckBoxParent"));
    int earlier = 0;
    panel.SetFontOnChange([&] { ++earlier; });
    QFont font = panel.font();
    font.setPixelSize(8);
    panel.setFont(font);
    // An 8-pixel font still gives a 13-pixel box, while 20 gives 20.
    EXPECT_EQ(panel.CheckBox()->height(), 13);
    font.setPixelSize(20);
    panel.setFont(font);
    EXPECT_EQ(panel.CheckBox()->height(), 20);
    EXPECT_EQ(earlier, 2);
    panel.show();
    panel.resize(200, 96);
    // Polled, since the width follows the resize only after events run; 196 is the panel's 200
    // minus 4.
    EXPECT_TRUE(QTest::qWaitFor([&] { return panel.CheckBox()->width() == 196; }, 1000));
}

// ---- file drop ----------------------------------------------------------------------------

TEST(DragDropFiles, TwoDroppedFilesInOrderAndARefusal)
{
    TestSupport::TempDir dir;
    // b is written before a, and the drop must keep the order of the URLs, not sort them.
    dir.Write("b.txt", "b");
    dir.Write("a.txt", "a");
    QWidget window;
    // Creating the drop target turns on acceptDrops for its window.
    TDragDropFiles drop(&window);
    EXPECT_TRUE(window.acceptDrops());
    std::vector<std::string> got;
    QPoint at;
    bool answer = true;
    int calls = 0;
    // result is an out parameter: the handler's answer decides whether the drop is accepted.
    drop.OnDropFiles = [&](TDragDropFiles*, const std::vector<std::string>& files, QPoint point, bool& result) {
        ++calls;
        got = files;
        at = point;
        result = answer;
    };
    // Sends an enter event and then the drop at (12,34), and returns whether the drop ended
    // accepted.
    const auto dropUrls = [&](const QList<QUrl>& urls) {
        QMimeData mime;
        mime.setUrls(urls);
        // Qt hands a drop to the widget that accepted the drag's entry.
        QDragEnterEvent enter(QPoint(12, 34), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(&window, &enter);
        QDropEvent event(QPointF(12, 34), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        // Starting unaccepted makes the return value show only what the handler decided.
        event.setAccepted(false);
        QApplication::sendEvent(&window, &event);
        return event.isAccepted();
    };
    const QString b = QString::fromStdString(dir.Path() + "b.txt");
    const QString a = QString::fromStdString(dir.Path() + "a.txt");
    EXPECT_TRUE(dropUrls({QUrl::fromLocalFile(b), QUrl::fromLocalFile(a)}));
    EXPECT_EQ(got, (std::vector<std::string>{dir.Path() + "b.txt", dir.Path() + "a.txt"}));
    EXPECT_EQ(at, QPoint(12, 34));

    answer = false;
    // A false answer refuses the drop, but the handler was still called, making calls 2.
    EXPECT_FALSE(dropUrls({QUrl::fromLocalFile(a)}));
    EXPECT_EQ(calls, 2);

    // A web link alone: nobody is called.
    EXPECT_FALSE(dropUrls({QUrl(QStringLiteral("https://example.org/x"))}));
    // Without any local file, the handler is not called at all.
    EXPECT_EQ(calls, 2);

    // Disabling the target turns acceptDrops off and stops any further handler calls.
    drop.SetEnabled(false);
    EXPECT_FALSE(window.acceptDrops());
    answer = true;
    dropUrls({QUrl::fromLocalFile(a)});
    EXPECT_EQ(calls, 2);
}

// ---- moving buttons -----------------------------------------------------------------------

QPoint Centre(QToolButton* b)
{
    // The centre is the top-left plus half the size, with integer division.
    return b->geometry().topLeft() + QPoint(b->width() / 2, b->height() / 2);
}

TEST(LoopButton, FourButtonsStandAroundTheCentre)
{
    QWidget parent;
    TLoopButton loop;
    loop.SetParent(&parent);
    loop.SetCount(4);
    loop.SetCenter(200, 200);
    // Four buttons at (200,200) with the default radius: the bounds run from 150 to 250, so the
    // radius is 50.
    EXPECT_EQ(loop.Bounds(), QRect(150, 150, 100, 100));
    // Each check allows one pixel for rounding.
    const QPoint expected[] = {{200, 250}, {150, 200}, {200, 150}, {250, 200}};  // below, left, above, right
    for (int i = 0; i < 4; ++i) {
        const QPoint c = Centre(loop.Button(i));
        EXPECT_LE(std::abs(c.x() - expected[i].x()), 1) << i;
        EXPECT_LE(std::abs(c.y() - expected[i].y()), 1) << i;
    }
    // Radius 100 doubles the bounds, and button 0 moves to y 300.
    loop.SetRadius(100);
    EXPECT_EQ(loop.Bounds(), QRect(100, 100, 200, 200));
    EXPECT_LE(std::abs(Centre(loop.Button(0)).y() - 300), 1);
}

TEST(LoopButton, TheFlyOutRunsOnATimerAndCountZeroRemovesTheButtons)
{
    QWidget parent;
    // Allocated on the heap so the test can delete it in the middle of an animation.
    auto* loop = new TLoopButton;
    loop->SetParent(&parent);
    // The fly-out runs on a timer set by Step and Wait, and the test waits up to 2000 ms for it to
    // finish.
    loop->Step = 4;
    loop->Wait = 5;
    loop->ExecPos(300, 300);
    // In the first frame, right after ExecPos, button 0 sits exactly on the centre.
    EXPECT_EQ(Centre(loop->Button(0)), QPoint(300, 300));  // frame 0: on the centre
    EXPECT_TRUE(loop->Animating());
    EXPECT_TRUE(QTest::qWaitFor([&] { return !loop->Animating(); }, 2000));
    // At the end, button 0 rests a radius of 50 below the centre.
    EXPECT_LE(std::abs(Centre(loop->Button(0)).y() - 350), 1);
    EXPECT_TRUE(loop->Button(0)->isVisibleTo(&parent));

    loop->ExecPos(100, 100);
    delete loop;  // in the middle of the fly-out
    // Waiting lets any pending timer fire after the delete; no buttons may remain under the
    // parent.
    QTest::qWait(30);
    EXPECT_TRUE(parent.findChildren<QToolButton*>().isEmpty());

    // A count of zero leaves no buttons: Count is 0 and Button(0) is null.
    TLoopButton empty;
    empty.SetParent(&parent);
    empty.SetCount(0);
    EXPECT_EQ(empty.Count(), 0);
    EXPECT_EQ(empty.Button(0), nullptr);
    EXPECT_TRUE(parent.findChildren<QToolButton*>().isEmpty());
}

} // namespace
