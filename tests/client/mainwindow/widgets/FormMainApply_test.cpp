// The settings as the real main window takes them: the settings file changed and read in
// again (the ReadConfigFile command), then the window checked. The input line's end mark and
// options, the list window's four places and its width as the tab area resizes, the log's font
// size rules and the tab side (the log keeps its text), fonts and colours, and the tool tips'
// time.
#include "client/mainwindow/widgets/ClientStartUp.h"
#include "client/mainwindow/widgets/CommandActions.h"
#include "client/mainwindow/widgets/FormMain.h"
#include "client/mainwindow/widgets/ListWindow.h"

#include "client/characters/Character.h"
#include "client/characters/CharacterFlags.h"
#include "client/characters/CommonData.h"
#include "client/characters/SelectCharacters.h"
#include "client/characters/SharedMemory.h"
#include "client/config/ConfigEx.h"
#include "client/log/HtmlDocument.h"
#include "client/log/IeView.h"
#include "client/log/widgets/IeViewWidget.h"
#include "client/mainwindow/Singletons.h"
#include "controls/widgets/SEdit.h"
#include "platform/Cp932.h"
#include "platform/UiHooks.h"
#include "platform/qt/QtDispatcher.h"
#include "tests/client/ClientProgramFolder.h"
#include "tests/support/TestSupport.h"
#include "tests/support/qt/QtTestSupport.h"
#include "tools/skingen/SkinGen.h"

#include <QAction>
#include <QApplication>
#include <QFontMetrics>
#include <QHelpEvent>
#include <QLabel>
#include <QStatusBar>
#include <QTabBar>
#include <QToolTip>

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <optional>

using namespace Qor;
using TestSupport::Sjis;

namespace {

using QtTestSupport::WaitQt;

// Each test gets its own temporary program folder with one registered character, so the start-up
// opens the main window without launching the wizard. Tests then change the settings through
// Settings, or by writing the file and triggering ReadConfigFile themselves, and read the result
// back from the window's widgets.
class FormMainApplyTest : public testing::Test {
protected:
    void SetUp() override
    {
        // The environment is built on root_'s path before the character is registered and before
        // the window is started.
        env_ = std::make_unique<TestSupport::ClientTestEnvironment>(root_.Path(), "Karvel test apply");
        // A registered character: no wizard at start.
        TestSupport::RegisterCharacter(root_, "a", 1);
        // Start runs only after the character is registered, so the registered character already
        // exists when the window opens.
        form_ = ClientStartUp::Start();
        ASSERT_TRUE(form_);
        form_->resize(800, 600);
        // The resize may reach the widget only once events are handled, so the test waits. Later
        // geometry checks, such as the list window's cap of width minus 100, assume this 800x600
        // start.
        ASSERT_TRUE(WaitQt([&] { return form_->width() == 800; }));
    }

    void TearDown() override
    {
        // Only the environment is released here. root_ is declared before env_, so it is destroyed
        // after it, and the folder outlives everything the environment holds.
        env_.reset();
    }

    // Writes the settings file (code page 932 lines) and has the window read it again.
    void Settings(const std::string& lines)
    {
        // The whole settings text goes into the file first. The reload command then reads it, so
        // each call states every key its check depends on.
        root_.Write("Config/Karvel.ini", lines);
        form_->Commands()->Action(TActionId::ReadConfigFile)->trigger();
        // Processing events lets work queued by the reload run before the caller inspects the
        // window.
        QApplication::processEvents();
    }

    // A widget's rectangle in the tab control's coordinates.
    QRect InTabControl(const QWidget* widget) const
    {
        // QWidget::mapTo needs the tab control to be an ancestor of the widget. The result puts
        // the list window, log and tabs in one coordinate system so their edges can be compared.
        return QRect(widget->mapTo(form_->TabControl(), QPoint(0, 0)), widget->size());
    }

    TestSupport::TempDir root_;
    std::unique_ptr<TestSupport::ClientTestEnvironment> env_;
    // The fixture does not own this pointer. It points at the window Start returned.
    TFormMain* form_ = nullptr;
};

TEST_F(FormMainApplyTest, TheInputLineTakesItsEndMarkAndOptionsFromTheSettings)
{
    TSEdit* input = form_->InputEdit();
    // The settings' own end mark (short ones are padded to two characters by the settings).
    EXPECT_EQ(input->EOFMark(), "  ") << "the default mark, not a fixed one";
    struct Case {
        std::string mark, shown;
    };
    // A long mark and the code page 932 mark come back unchanged. The one-character "<" comes back
    // as "<" followed by two spaces.
    for (const Case& c : {Case{"[EOF]", "[EOF]"}, Case{"<", "<  "}, Case{Sjis("■"), Sjis("■")}}) {
        Settings("[Edit]\r\nDispEOFMark=" + c.mark + "\r\nWrapPos=60\r\nEditMaxUndo=25\r\n"
                 "DispScrollBar=off\r\nEditDispTab=on\r\nEditDispCrLf=off\r\n");
        EXPECT_EQ(input->EOFMark(), c.shown) << c.mark;
    }
    // These values come from the last pass of the loop, since every pass writes the same WrapPos,
    // undo and display keys.
    EXPECT_EQ(input->DefWrapPos(), 60);
    EXPECT_EQ(input->UndoMax(), 25);
    EXPECT_EQ(input->ScrollBars(), TScrollStyle::None);
    // EditDispTab=on adds voTab, and EditDispCrLf=off leaves voCr out. voWrapLine and voFoldMark
    // are present in both readings.
    EXPECT_EQ(input->ViewOpt(), voWrapLine | voFoldMark | voTab);
    // Only the three switches are flipped here: the scroll bar becomes vertical, and voTab is
    // swapped for voCr.
    Settings("[Edit]\r\nDispScrollBar=on\r\nEditDispCrLf=on\r\nEditDispTab=off\r\n");
    EXPECT_EQ(input->ScrollBars(), TScrollStyle::Vertical);
    EXPECT_EQ(input->ViewOpt(), voWrapLine | voFoldMark | voCr);
}

TEST_F(FormMainApplyTest, LogAutoSaveShowsTheActiveCharactersOwnSwitch)
{
    QAction* autoSave = form_->ActionLogAutoSave();
    // No character: the setting.
    Settings("[Log]\r\nLogAutoSave=on\r\n");
    EXPECT_TRUE(autoSave->isChecked());
    Settings("[Log]\r\nLogAutoSave=off\r\n");
    EXPECT_FALSE(autoSave->isChecked());
    // An active character: its own switch, whatever the setting says.
    root_.Write("Config/Karvel.ini", "[Tab]\r\nConnectIfAddCharacter=off\r\n");
    form_->Commands()->Action(TActionId::ReadConfigFile)->trigger();
    form_->CharacterMenuClick(0);
    ASSERT_TRUE(SelectCharacters->Active());
    // Each pass sets the setting to the opposite of the character's flag. The checked state can
    // then match the flag only if the flag wins.
    for (const bool own : {true, false}) {
        SelectCharacters->Active()->common->flags->logToFile = own;
        Settings(std::string("[Tab]\r\nConnectIfAddCharacter=off\r\n[Log]\r\nLogAutoSave=") + (own ? "off" : "on") +
                 "\r\n");
        EXPECT_EQ(autoSave->isChecked(), own);
    }
}

TEST_F(FormMainApplyTest, TheListWindowStandsWhereTheSettingsSay)
{
    TListWindow& list = *form_->ListWindow;
    QWidget* area = form_->findChild<QWidget*>(QStringLiteral("LogArea"));
    ASSERT_TRUE(area);
    QWidget* log = form_->LogViewWidget();
    struct Case {
        const char* name;
        bool overLog, left;
        TListWindow::TAlign anchor, align;
    };
    // OverrapLog picks the mode. When it is on, the window is anchored to a side and has no
    // alignment; when it is off, it is aligned beside the log with no anchor. ListInLogLeft picks
    // the side.
    const Case cases[] = {
        {"floating right", true, false, TListWindow::alRight, TListWindow::alNone},
        {"floating left", true, true, TListWindow::alLeft, TListWindow::alNone},
        {"beside the log on its right", false, false, TListWindow::alNone, TListWindow::alRight},
        {"beside the log on its left", false, true, TListWindow::alNone, TListWindow::alLeft},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Hiding first makes each case start from a hidden window, whatever the previous case
        // left.
        list.Hide();
        Settings(std::string("[ListMode]\r\nOverrapLog=") + (c.overLog ? "on" : "off") + "\r\nListInLogLeft=" +
                 (c.left ? "on" : "off") + "\r\n");
        EXPECT_EQ(list.GetAnchorAlign(), c.anchor);
        EXPECT_EQ(list.GetAlign(), c.align);
        list.AddItem("[ 1] an entry");
        list.Show();
        // As an example, with the window beside the log on its right, an area 780 wide and a
        // window 300 wide, the log must end left of the window and be 480 wide. When floating, the
        // log stays 780 wide.
        const auto placed = [&] {
            const QRect a = InTabControl(area), w = list.geometry(), l = InTabControl(log);
            const bool atSide = c.left ? w.left() == a.left() : w.right() == a.right();
            // Floating, the log keeps its width under the window; beside it, the log makes room.
            const bool logRoom = c.overLog ? l.width() == a.width()
                                           : (c.left ? l.left() >= w.right() : l.right() <= w.left()) &&
                                                 l.width() == a.width() - w.width();
            return atSide && w.top() == a.top() && w.height() == a.height() && logRoom;
        };
        // WaitQt polls while events run, because the layout settles only after the show has been
        // processed.
        EXPECT_TRUE(WaitQt(placed)) << "window " << list.geometry().x() << "," << list.geometry().width()
                                    << " log " << InTabControl(log).x() << "," << log->width();
        // The window follows when the main window widens and when the input line moves.
        form_->resize(form_->width() + 120, form_->height() + 40);
        EXPECT_TRUE(WaitQt(placed)) << "after a resize";
        form_->resize(800, 600);
        EXPECT_TRUE(WaitQt(placed)) << "after a resize back";
        // Hidden, the window leaves the log its whole area.
        list.Hide();
        EXPECT_TRUE(WaitQt([&] { return log->width() == area->width(); }));
        // The list is cleared so that the next case adds its entry to an empty list.
        list.Clear();
    }
}

TEST_F(FormMainApplyTest, TheListWindowsWidthFollowsTheTabArea)
{
    TListWindow& list = *form_->ListWindow;
    list.AddItem(std::string(120, 'w'));
    const int widest = list.WidestItemWidth();
    // An entry wider than 600 makes sure the narrow cap, not the entry, sets the width at 500.
    ASSERT_GT(widest, 600) << "an entry wider than the narrow window allows";
    list.FitWidth(widest);
    list.Show();
    // Narrow: at most the main window's width - 100, still against the right side.
    form_->resize(500, 600);
    // The main window is 500 wide, so the cap is 500 - 100 = 400.
    EXPECT_TRUE(WaitQt([&] { return list.width() == 400; })) << list.width();
    // QRect::right is left + width - 1, so standing against the right side means the tab control's
    // width minus one.
    EXPECT_TRUE(WaitQt([&] { return list.geometry().right() == form_->TabControl()->width() - 1; }));
    // Wide: back to the widest entry.
    form_->resize(widest + 300, 600);
    // The cap here is widest + 200, which is above the entry, so the width falls back to the
    // widest entry.
    EXPECT_TRUE(WaitQt([&] { return list.width() == widest; })) << list.width();
    // An empty list keeps the minimum width.
    list.Clear();
    form_->resize(700, 600);
    // At 700 the cap would be 600, but an empty list keeps 300.
    EXPECT_TRUE(WaitQt([&] { return list.width() == 300; })) << list.width();
}

TEST_F(FormMainApplyTest, LogFontSizeAddsItsTwoRulesAndATabSideChangeKeepsTheLog)
{
    classIeView& view = *form_->LogView();
    const Css::BodyStyle skin = view.Document().BodyStyle();
    // The skin's size must differ from 12, or the check below could not tell the setting from the
    // skin.
    ASSERT_NE(skin.text.fontSizePx, 12.0);
    Settings("[Font]\r\nLogFontSize=12\r\n");
    EXPECT_EQ(view.Document().BodyStyle().text.fontSizePx, 12.0);
    EXPECT_EQ(view.Document().BodyStyle().lineHeightPx, std::optional<double>(16.0));
    // Read again, the rules are not added twice; 0 leaves the skin's style alone.
    const std::size_t rules = view.Document().StyleSheets().back().rules.size();
    Settings("[Font]\r\nLogFontSize=12\r\n");
    EXPECT_EQ(view.Document().StyleSheets().back().rules.size(), rules);
    Settings("[Font]\r\nLogFontSize=0\r\n");
    // A size of 0 brings back both the skin's text style and its line height.
    EXPECT_EQ(view.Document().BodyStyle().text, skin.text);
    EXPECT_EQ(view.Document().BodyStyle().lineHeightPx, skin.lineHeightPx);

    // A character's tab (not connected), and a line in its log.
    Settings("[Tab]\r\nConnectIfAddCharacter=off\r\n");
    form_->CharacterMenuClick(0);
    ASSERT_EQ(form_->SelectCharacterTab()->count(), 1);
    view.AppendHtml(Sjis("<b>残る行</b><br>"), true);
    // The body is recorded after the added line, so every tab side change below is checked against
    // the same text.
    const std::string before = view.GetBodyHtml();
    QTabBar* tabs = form_->SelectCharacterTab();
    QWidget* log = form_->LogViewWidget();
    QWidget* input = form_->InputEditWidget();
    struct Case {
        int position;
        QTabBar::Shape shape;
        // Where the tabs stand beside the log and the input line.
        std::function<bool(const QRect& tabs, const QRect& log, const QRect& input)> placed;
    };
    // Positions 0 to 3 map to North, South, West and East. 7 and -1 follow case 3, so East still
    // holding shows that nothing changed. The final 0 returns the tabs to the top.
    const Case cases[] = {
        {1, QTabBar::RoundedSouth, [](const QRect& t, const QRect&, const QRect& i) { return t.top() > i.bottom(); }},
        {2, QTabBar::RoundedWest, [](const QRect& t, const QRect& l, const QRect& i) {
             return t.right() < l.left() && t.right() < i.left();
         }},
        {3, QTabBar::RoundedEast, [](const QRect& t, const QRect& l, const QRect& i) {
             return t.left() > l.right() && t.left() > i.right();
         }},
        // Outside 0..3: nothing changes.
        {7, QTabBar::RoundedEast, [](const QRect& t, const QRect& l, const QRect&) { return t.left() > l.right(); }},
        {-1, QTabBar::RoundedEast, [](const QRect& t, const QRect& l, const QRect&) { return t.left() > l.right(); }},
        {0, QTabBar::RoundedNorth, [](const QRect& t, const QRect& l, const QRect&) { return t.bottom() < l.top(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.position);
        Settings("[Tab]\r\nConnectIfAddCharacter=off\r\nFormMainTabPosition=" + std::to_string(c.position) + "\r\n");
        EXPECT_EQ(tabs->shape(), c.shape);
        EXPECT_TRUE(WaitQt([&] { return c.placed(InTabControl(tabs), InTabControl(log), InTabControl(input)); }));
        // The pointer is compared with the one taken before the loop, so moving the tabs must not
        // rebuild the log view.
        EXPECT_EQ(form_->LogViewWidget(), log) << "the log view is the same object";
        EXPECT_EQ(form_->LogView()->GetBodyHtml(), before);
    }
}

TEST_F(FormMainApplyTest, HandedOverCallsRunOnceBetweenTheLogStyleAndTheFonts)
{
    // The file is written directly, without Settings, so no events are processed before the
    // trigger below.
    root_.Write("Config/Karvel.ini", "[Font]\r\nLogFontSize=12\r\nBaseFontSize=17\r\n");
    QLabel probe(form_);
    std::optional<double> logSizeSeen;
    std::optional<int> fontSeen;
    bool laterCallRan = false;
    // Queued before the reload, as a connection thread's call would be; it queues another.
    env_->Dispatcher().Post([&] {
        logSizeSeen = form_->LogView()->Document().BodyStyle().text.fontSizePx;
        fontSeen = probe.font().pixelSize();
        env_->Dispatcher().Post([&] { laterCallRan = true; });
    });
    form_->Commands()->Action(TActionId::ReadConfigFile)->trigger();
    // The call ran inside trigger, since no event loop has run since it was posted.
    ASSERT_TRUE(logSizeSeen) << "the queue was served during the apply";
    EXPECT_EQ(*logSizeSeen, 12.0) << "after the log's rules";
    // A size other than 17 shows that the call ran before the fonts were applied, while the check
    // above shows it ran after the log's rules.
    EXPECT_NE(*fontSeen, 17) << "before the fonts";
    EXPECT_EQ(probe.font().pixelSize(), 17);
    // The call queued from inside the first one was not run during the apply, so only what was
    // queued before it was served.
    EXPECT_FALSE(laterCallRan) << "served once, not until empty";
    EXPECT_TRUE(WaitQt([&] { return laterCallRan; }));
}

TEST_F(FormMainApplyTest, FontsAndColoursFollowTheSettings)
{
    QLabel probe(form_);  // a plain child: it shows the main window's own font and colours
    // Colours are written as $00 followed by three hex bytes. The expected QColor takes them in
    // reverse order: $00010203 gives red 0x03, green 0x02 and blue 0x01.
    Settings(Sjis("[Font]\r\nBaseFontName=ＭＳ Ｐゴシック\r\nBaseFontSize=15\r\n"
                  "StatusBarFontName=ＭＳ Ｐゴシック\r\nStatusBarFontSize=11\r\n"
                  "EditFontName=ＭＳ ゴシック\r\nEditFontSize=19\r\n"
                  "WindowTextFontName=MS UI Gothic\r\nWindowTextFontSize=13\r\n"
                  "[Color]\r\nBaseFontColor=$00010203\r\nBaseColor=$00102030\r\n"
                  "WindowTextFontColor=$00040506\r\nWindowTextBackgroundColor=$00405060\r\n"
                  "EditFontColor=$00070809\r\nEditBackgroundColor=$00708090\r\nEditLoudColor=clRed\r\n"));
    QWidget* box = form_->ListWindow->List;
    struct FontCase {
        const char* name;
        QFont font;
        QStringList families;
        int pixels;
    };
    // Each expected family list ends with the fallback family the window adds after the named
    // font.
    const FontCase fonts[] = {
        {"main window", probe.font(), {QString::fromUtf8("ＭＳ Ｐゴシック"), "IPAPGothic"}, 15},
        {"status bar", form_->statusBar()->font(), {QString::fromUtf8("ＭＳ Ｐゴシック"), "IPAPGothic"}, 11},
        {"input line", form_->InputEdit()->font(), {QString::fromUtf8("ＭＳ ゴシック"), "IPAGothic"}, 19},
        {"list box", box->font(), {"MS UI Gothic", "IPAPGothic"}, 13},
    };
    for (const FontCase& f : fonts) {
        EXPECT_EQ(f.font.families(), f.families) << f.name;
        EXPECT_EQ(f.font.pixelSize(), f.pixels) << f.name;
    }
    struct ColourCase {
        const char* name;
        QColor shown, expected;
    };
    const ColourCase colours[] = {
        {"main window text", probe.palette().color(QPalette::WindowText), QColor(0x03, 0x02, 0x01)},
        {"main window background", form_->palette().color(QPalette::Window), QColor(0x30, 0x20, 0x10)},
        {"list text", box->palette().color(QPalette::Text), QColor(0x06, 0x05, 0x04)},
        {"list background", box->palette().color(QPalette::Base), QColor(0x60, 0x50, 0x40)},
        {"input text", form_->InputEdit()->palette().color(QPalette::Text), QColor(0x09, 0x08, 0x07)},
        {"input background", form_->InputEdit()->palette().color(QPalette::Base), QColor(0x90, 0x80, 0x70)},
    };
    for (const ColourCase& c : colours)
        EXPECT_EQ(c.shown, c.expected) << c.name;

    // Loud: the input line's background is the loud colour after a reload.
    form_->ActionLoud()->setChecked(true);
    form_->Commands()->Action(TActionId::ReadConfigFile)->trigger();
    EXPECT_EQ(form_->InputEdit()->palette().color(QPalette::Base), QColor(Qt::red));
    // Loud is cleared again so that it does not carry into the height checks below.
    form_->ActionLoud()->setChecked(false);

    // The input line keeps three rows of its font.
    const int tall = form_->InputEdit()->minimumHeight();
    EXPECT_GE(tall, 3 * QFontMetrics(form_->InputEdit()->font()).lineSpacing());
    // A smaller edit font must lower the minimum height while still leaving room for three lines.
    Settings("[Font]\r\nEditFontSize=8\r\n");
    EXPECT_GE(form_->InputEdit()->minimumHeight(), 3 * QFontMetrics(form_->InputEdit()->font()).lineSpacing());
    EXPECT_LT(form_->InputEdit()->minimumHeight(), tall);
}

TEST_F(FormMainApplyTest, ToolTipsStayThirtySeconds)
{
    QLabel tipped(form_);
    tipped.setToolTip(QStringLiteral("a hint"));
    tipped.show();
    QLabel own(form_);
    own.setToolTip(QStringLiteral("a hint of its own time"));
    // A label that sets its own duration keeps it. Only a label without one gets the thirty
    // seconds.
    own.setToolTipDuration(2000);
    own.show();
    for (QLabel* label : {&tipped, &own}) {
        // The help event is sent straight to each label, so the tool tip is handled without moving
        // the mouse.
        QHelpEvent help(QEvent::ToolTip, QPoint(1, 1), label->mapToGlobal(QPoint(1, 1)));
        QApplication::sendEvent(label, &help);
    }
    EXPECT_EQ(tipped.toolTipDuration(), 30000);
    EXPECT_EQ(own.toolTipDuration(), 2000);
    EXPECT_TRUE(QToolTip::isVisible());
    // The tip is hidden so that it does not stay visible after the labels are destroyed.
    QToolTip::hideText();
}

} // namespace
