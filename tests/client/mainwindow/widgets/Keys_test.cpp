// Keys and focus in the real main window, on the road a player's keys take: every key goes to
// the window first (shortcut override, then the window's copy, then the focus widget), keys are
// released in the orders hands release them, and what counts is what the demo world receives
// and where the focus ends.
#include "client/mainwindow/widgets/ClientStartUp.h"
#include "client/mainwindow/widgets/CommandActions.h"
#include "client/mainwindow/widgets/Docking.h"
#include "client/mainwindow/widgets/FormMain.h"
#include "client/mainwindow/widgets/KeyStateFeeder.h"
#include "client/mainwindow/widgets/ListWindow.h"
#include "client/log/widgets/FormMEdit.h"
#include "client/map/widgets/FormMap.h"
#include "client/map/widgets/MapCommands.h"

#include "client/characters/CommonData.h"
#include "client/characters/Character.h"
#include "client/characters/KeyState.h"
#include "client/characters/ListMode.h"
#include "client/characters/MoveCommand.h"
#include "client/characters/SelectCharacters.h"
#include "client/config/ConfigEx.h"
#include "controls/widgets/SEdit.h"
#include "platform/UiHooks.h"
#include "platform/qt/QtUiHooks.h"
#include "tests/client/ClientProgramFolder.h"
#include "tests/support/TestSupport.h"
#include "tests/support/qt/QtTestSupport.h"
#include "tools/demoworld/Server.h"

#include <QAction>
#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTabBar>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QWindow>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <random>
#include <functional>
#include <map>
#include <string>
#include <vector>

using namespace Qor;
using DemoWorld::Server;

namespace {

using QtTestSupport::WaitQt;
using Lines = std::vector<std::string>;

class KeysTest : public testing::Test {
protected:
    void SetUp() override
    {
        env_ = std::make_unique<TestSupport::ClientTestEnvironment>(root_.Path(), "Karvel test keys");
        server_.Start(0);
    }

    void TearDown() override
    {
        env_.reset();
        server_.Stop();
    }

    void Register(const std::string& name) const
    {
        TestSupport::RegisterCharacter(root_, name, server_.Port());
    }

    TFormMain& Start()
    {
        TFormMain* form = ClientStartUp::Start();
        EXPECT_TRUE(form);
        form->activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(form));
        return *form;
    }

    void WaitInWorld(int client)
    {
        ASSERT_TRUE(WaitQt([&] {
            auto state = server_.State(client);
            return state && state->connected && state->stage == DemoWorld::Stage::InWorld;
        }));
    }

    void OpenTab(TFormMain& form, int n, int client)
    {
        form.CharacterMenuClick(n);
        WaitInWorld(client);
        // The world's answers to the log-in's switches are taken too (the connection thread
        // reads them after the world has them): the walk's dialect comes with them, and a key
        // pressed before would walk in the other one.
        classCharacter* character = SelectCharacters->Get(n);
        ASSERT_TRUE(character);
        ASSERT_TRUE(WaitQt([&] { return character->common->moveCommand->ExMoveRecv(); }));
        form.Commands()->Refresh();
    }

    // The lines client `id` sent since the last call, once a marker has arrived after them.
    Lines Received(int id = 1)
    {
        static int marker = 0;
        const std::string mark = "#mark-" + std::to_string(++marker);
        SelectCharacters->SendTo(mark + "\n", id - 1);
        EXPECT_TRUE(WaitQt([&] {
            const auto lines = server_.LinesOf(id);
            return !lines.empty() && lines.back() == mark;
        }));
        const Lines all = server_.LinesOf(id);
        Lines since(all.begin() + static_cast<long>(std::min(seen_[id], all.size())), all.end() - 1);
        seen_[id] = all.size();
        return since;
    }

    // One key going down or up at the window, as the window system hands it over.
    static void Key(QWidget& window, bool press, Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier,
                    const QString& text = QString())
    {
        QTest::simulateEvent(window.windowHandle(), press, key, modifiers, text, false, -1);
    }
    static void Down(QWidget& w, Qt::Key key, Qt::KeyboardModifiers m = Qt::NoModifier, const QString& text = {})
    {
        Key(w, true, key, m, text);
    }
    static void Up(QWidget& w, Qt::Key key, Qt::KeyboardModifiers m = Qt::NoModifier, const QString& text = {})
    {
        Key(w, false, key, m, text);
    }
    static void Tap(QWidget& w, Qt::Key key, Qt::KeyboardModifiers m = Qt::NoModifier, const QString& text = {})
    {
        Down(w, key, m, text);
        Up(w, key, m, text);
    }
    // A menu that opens from here on is closed at once (so that a key that opened one fails
    // the test instead of waiting in the menu's loop) and counted.
    void CloseStrayMenus()
    {
        QTimer::singleShot(0, [this] {
            if (QWidget* popup = QApplication::activePopupWidget()) {
                ++strayMenus_;
                popup->close();
            }
        });
    }

    static void LoneAlt(QWidget& w)
    {
        Down(w, Qt::Key_Alt, Qt::AltModifier);
        Up(w, Qt::Key_Alt);
    }

    // A key as the X server reports it: its place (X key code), its server time.
    void Physical(QWidget& window, bool press, int key, Qt::KeyboardModifiers modifiers, unsigned place,
                  unsigned long long time, bool autoRepeat = false, const QString& text = {})
    {
        QKeyEvent event(press ? QEvent::KeyPress : QEvent::KeyRelease, key, modifiers, place, 0, 0, text, autoRepeat);
        event.setTimestamp(time);
        QApplication::sendEvent(window.windowHandle(), &event);
    }

    TestSupport::TempDir root_;
    std::unique_ptr<TestSupport::ClientTestEnvironment> env_;
    Server server_;
    std::map<int, std::size_t> seen_;
    int strayMenus_ = 0;
};

// An Alt + letter that the game keys take: the letter goes down and up with Alt held, Alt
// released after it or before it, Shift as well for the Shift+Alt map.
TEST_F(KeysTest, AnAltLetterOfTheGameKeysLeavesTheFocusWhereItWas)
{
    Register("a");
    TFormMain& form = Start();
    OpenTab(form, 0, 1);
    TDockMenuBar* menuBar = DockingControl->MenuBar();
    ASSERT_TRUE(menuBar && menuBar->isVisible());
    Received();

    enum class Release { LetterFirst, AltFirst, ShiftLast };
    struct Case {
        const char* name;
        bool inInput;              // the input line has the focus, else the game keys
        Qt::Key letter;
        bool shift;
        Release order;
        std::function<void(TFormMain&)> next;  // the keys that follow
        Lines expected;
    };
    const auto f2 = [](TFormMain& f) { Tap(f, Qt::Key_F2); };
    const auto down = [](TFormMain& f) { Tap(f, Qt::Key_Down); };
    const auto abc = [](TFormMain& f) {
        for (const char c : std::string("abc"))
            Tap(f, static_cast<Qt::Key>(Qt::Key_A + (c - 'a')), Qt::NoModifier, QString(QChar(c)));
    };
    const std::vector<Case> cases = {
        {"Alt+W, then F2", false, Qt::Key_W, false, Release::LetterFirst, f2, {"cast", "wizard eye", "cast", "2"}},
        {"Alt+W with Alt up first, then F2", false, Qt::Key_W, false, Release::AltFirst, f2,
         {"cast", "wizard eye", "cast", "2"}},
        {"Alt+P, then Down", false, Qt::Key_P, false, Release::LetterFirst, down, {"cast", "party eye", "go S"}},
        {"Shift+Alt+W, Shift up last, then Down", false, Qt::Key_W, true, Release::ShiftLast, down,
         {"cast", "wizard light", "go S"}},
        {"Alt+F in the input line, then abc", true, Qt::Key_F, false, Release::LetterFirst, abc, {"cast", "forget"}},
        {"Alt+F in the input line, Alt up first, then abc", true, Qt::Key_F, false, Release::AltFirst, abc,
         {"cast", "forget"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QWidget* start = c.inInput ? form.InputEditWidget() : static_cast<QWidget*>(form.EditDummy());
        start->setFocus(Qt::OtherFocusReason);
        form.InputEdit()->SetText("");
        SelectCharacters->Active()->common->listMode->Reset();  // the last spell's list
        ASSERT_EQ(QApplication::focusWidget(), start);

        const Qt::KeyboardModifiers held = c.shift ? Qt::AltModifier | Qt::ShiftModifier : Qt::AltModifier;
        if (c.shift)
            Down(form, Qt::Key_Shift, Qt::ShiftModifier);
        Down(form, Qt::Key_Alt, held);
        Down(form, c.letter, held);
        if (c.order == Release::AltFirst) {
            Up(form, Qt::Key_Alt, held & ~Qt::AltModifier);
            Up(form, c.letter, held & ~Qt::AltModifier);
        } else {
            Up(form, c.letter, held);
            Up(form, Qt::Key_Alt, held & ~Qt::AltModifier);
        }
        if (c.shift)
            Up(form, Qt::Key_Shift);

        EXPECT_FALSE(menuBar->Navigating());
        EXPECT_EQ(QApplication::focusWidget(), start);
        CloseStrayMenus();
        c.next(form);
        EXPECT_EQ(strayMenus_, 0);
        EXPECT_EQ(QApplication::focusWidget(), start);
        EXPECT_EQ(Received(), c.expected);
        if (c.inInput) {
            EXPECT_EQ(form.InputEdit()->GetText(), "abc");
        }
    }
}

// A lone Alt still reaches the menu bar; once its navigation ends, or a menu it opened closes
// after a pick, the keys go where they went before the Alt.
TEST_F(KeysTest, AfterTheMenuBarTheFocusGoesBackWhereItWas)
{
    Register("a");
    Register("b");
    TFormMain& form = Start();
    OpenTab(form, 0, 1);
    TDockMenuBar* menuBar = DockingControl->MenuBar();
    ASSERT_TRUE(menuBar && menuBar->isVisible());
    Received();

    // Esc leaves the navigation: the input line has the focus again.
    form.InputEditWidget()->setFocus(Qt::OtherFocusReason);
    LoneAlt(form);
    ASSERT_TRUE(menuBar->Navigating());
    ASSERT_TRUE(menuBar->isAncestorOf(QApplication::focusWidget()));
    Tap(form, Qt::Key_Escape);
    EXPECT_FALSE(menuBar->Navigating());
    EXPECT_EQ(QApplication::focusWidget(), form.InputEditWidget());

    // Alt, C (the Character menu), Down, Return: the second character opens; then Space is
    // the game key it was before.
    form.EditDummy()->setFocus(Qt::OtherFocusReason);
    LoneAlt(form);
    ASSERT_TRUE(menuBar->Navigating());
    bool picked = false;
    QTimer::singleShot(0, [&] {
        ASSERT_TRUE(WaitQt([] { return QApplication::activePopupWidget() != nullptr; }));
        QWidget* menu = QApplication::activePopupWidget();
        Tap(*menu, Qt::Key_Down);  // from the first character, highlighted as the menu opened
        Tap(*menu, Qt::Key_Return);
        picked = true;
    });
    Tap(form, Qt::Key_C, Qt::NoModifier, QStringLiteral("c"));
    ASSERT_TRUE(WaitQt([&] { return picked; }));
    WaitInWorld(2);
    EXPECT_EQ(SelectCharacters->Count(), 2);
    EXPECT_FALSE(menuBar->Navigating());
    EXPECT_EQ(QApplication::focusWidget(), form.EditDummy());
    EXPECT_FALSE(QApplication::activePopupWidget());
    Received(2);
    CloseStrayMenus();
    Tap(form, Qt::Key_Space, Qt::NoModifier, QStringLiteral(" "));
    EXPECT_EQ(strayMenus_, 0);
    EXPECT_EQ(Received(2), Lines{"hit"});
}

// X key codes of a PC keyboard.
constexpr unsigned Keypad8Place = 80, ShiftPlace = 50, UpPlace = 111, SpacePlace = 65;

// With NumLock on, keypad 8 goes down as 8 and comes up as Up while Shift is held (or the other
// way round): the release frees the key the press took, whatever code it comes with.
TEST_F(KeysTest, AMovementKeyReleasedUnderAnotherModifierIsNoLongerHeld)
{
    Register("a");
    TFormMain& form = Start();
    OpenTab(form, 0, 1);
    form.EditDummy()->setFocus(Qt::OtherFocusReason);
    Received();
    const classKeyState& keys = classKeyState::Global();
    const auto keypad = Qt::KeypadModifier;
    const auto shifted = Qt::KeypadModifier | Qt::ShiftModifier;
    unsigned long long now = 1000;

    struct Step {
        bool press;
        int key;
        Qt::KeyboardModifiers modifiers;
        unsigned place;
    };
    struct Case {
        const char* name;
        std::vector<Step> steps;
        bool upHeld;  // the arrow block's Up stays down at the end
    };
    const Case cases[] = {
        {"keypad 8, Shift, keypad 8 up (as Up), Shift up",
         {{true, Qt::Key_8, keypad, Keypad8Place},
          {true, Qt::Key_Shift, Qt::ShiftModifier, ShiftPlace},
          {false, Qt::Key_Up, shifted, Keypad8Place},
          {false, Qt::Key_Shift, Qt::NoModifier, ShiftPlace}},
         false},
        {"keypad 8, Shift, Shift up, keypad 8 up",
         {{true, Qt::Key_8, keypad, Keypad8Place},
          {true, Qt::Key_Shift, Qt::ShiftModifier, ShiftPlace},
          {false, Qt::Key_Shift, Qt::NoModifier, ShiftPlace},
          {false, Qt::Key_8, keypad, Keypad8Place}},
         false},
        {"Shift, keypad 8 (as Up), Shift up, keypad 8 up (as 8)",
         {{true, Qt::Key_Shift, Qt::ShiftModifier, ShiftPlace},
          {true, Qt::Key_Up, shifted, Keypad8Place},
          {false, Qt::Key_Shift, Qt::NoModifier, ShiftPlace},
          {false, Qt::Key_8, keypad, Keypad8Place}},
         false},
        {"Up held while keypad 8 goes down and, under Shift, up",
         {{true, Qt::Key_Up, Qt::NoModifier, UpPlace},
          {true, Qt::Key_8, keypad, Keypad8Place},
          {true, Qt::Key_Shift, Qt::ShiftModifier, ShiftPlace},
          {false, Qt::Key_Up, shifted, Keypad8Place},
          {false, Qt::Key_Shift, Qt::NoModifier, ShiftPlace}},
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (const Step& step : c.steps)
            Physical(form, step.press, step.key, step.modifiers, step.place, now += 40);
        EXPECT_FALSE(keys.IsDown(TKey::Numpad8));
        EXPECT_FALSE(keys.IsDown(TKey::Shift));
        EXPECT_EQ(keys.IsDown(TKey::Up), c.upHeld);
        EXPECT_EQ(SelectCharacters->Active()->common->moveCommand->ReadKeys(), c.upHeld ? 2048u : 0u);
        if (c.upHeld)
            Physical(form, false, Qt::Key_Up, Qt::NoModifier, UpPlace, now += 40);
        EXPECT_FALSE(keys.IsDown(TKey::Up));
    }
}

// O (keypad 6 under FullKeyMove) goes down at the game keys and takes a step; then the
// keyboard goes elsewhere before the key comes up: a menu, the list's box, the map window. The
// key is let go at once, so wherever its release goes (to the window that took the keyboard, or
// where this program never sees it: a window behind a modal one, another program) no key is
// left held to walk the character on its own.
TEST_F(KeysTest, AMovementKeyIsLetGoWhenTheKeyboardGoesElsewhere)
{
    Register("a");
    TFormMain& form = Start();
    OpenTab(form, 0, 1);
    Received();
    const classKeyState& keys = classKeyState::Global();
    constexpr unsigned OPlace = 32;
    unsigned long long now = 20000;
    QMenu* menu = form.findChild<QMenu*>(QStringLiteral("MenuDisp"));
    TFormMap* map = MapCommands::FormMap();
    ASSERT_TRUE(menu && map && form.ListWindow);
    struct Case {
        const char* name;
        std::function<QWidget*()> away;  // gives the keyboard elsewhere; the window that has it
        std::function<void()> back;
    };
    const Case cases[] = {
        {"the list's box takes the keyboard",
         [&]() -> QWidget* {
             form.ListWindow->Show();
             form.ListWindow->FocusBox();
             return &form;
         },
         [&] { form.ListWindow->Hide(); }},
        {"the map window is activated",
         [&]() -> QWidget* {
             map->show();
             map->activateWindow();
             EXPECT_TRUE(WaitQt([&] { return QApplication::activeWindow() == map; }));
             return map;
         },
         [&] {
             form.activateWindow();
             EXPECT_TRUE(WaitQt([&] { return QApplication::activeWindow() == &form; }));
         }},
        {"a menu opens",
         [&]() -> QWidget* {
             menu->popup(form.mapToGlobal(QPoint(40, 40)));
             return menu;
         },
         [&] { menu->hide(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        form.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&form));
        form.EditDummy()->setFocus(Qt::OtherFocusReason);
        ASSERT_EQ(QApplication::focusWidget(), form.EditDummy());
        Physical(form, true, Qt::Key_O, Qt::NoModifier, OPlace, now += 40, false, QStringLiteral("o"));
        EXPECT_EQ(Received(), Lines{"go E"});
        ASSERT_TRUE(keys.IsDown(TKey::O)) << "the press reached the movement keys";
        QWidget* elsewhere = c.away();
        EXPECT_FALSE(keys.IsDown(TKey::O));
        EXPECT_EQ(SelectCharacters->Active()->common->moveCommand->ReadKeys(), 0u);
        // The release comes to the window that has the keyboard now: nothing more happens.
        Physical(*elsewhere, false, Qt::Key_O, Qt::NoModifier, OPlace, now += 40, false, QStringLiteral("o"));
        EXPECT_FALSE(keys.IsDown(TKey::O));
        c.back();
        EXPECT_EQ(Received(), Lines{});
    }
}

// A held Space hits once. The window system repeats a held key as a release and a press at the
// same server time; when the press of that pair is not yet there, Qt gives the release as a
// real one and the press as a first one.
TEST_F(KeysTest, AHeldSpaceHitsOnce)
{
    Register("a");
    TFormMain& form = Start();
    OpenTab(form, 0, 1);
    form.EditDummy()->setFocus(Qt::OtherFocusReason);
    Received();
    const QString blank = QStringLiteral(" ");
    const auto space = [&](bool press, unsigned long long time, bool autoRepeat) {
        Physical(form, press, Qt::Key_Space, Qt::NoModifier, SpacePlace, time, autoRepeat, blank);
    };
    space(true, 5000, false);
    space(false, 5500, false);  // the repeat's release, taken for a real one
    space(true, 5500, false);
    space(false, 5533, true);   // repeats as Qt flags them
    space(true, 5533, true);
    space(false, 5600, false);  // the real release
    EXPECT_EQ(Received(), Lines{"hit"});
    EXPECT_FALSE(classKeyState::Global().IsDown(TKey::Space));
    // A second press is a second hit.
    space(true, 6000, false);
    space(false, 6100, false);
    EXPECT_EQ(Received(), Lines{"hit"});
}

// Shift, Ctrl and Alt in the key table are those of the keyboard: a key event brings them in
// line with the modifiers it carries, before the walk reads them.
TEST_F(KeysTest, TheWalkTakesShiftAndCtrlFromTheKeyEvent)
{
    Register("a");
    TFormMain& form = Start();
    OpenTab(form, 0, 1);
    form.EditDummy()->setFocus(Qt::OtherFocusReason);
    Received();
    classKeyState& keys = classKeyState::Global();
    constexpr unsigned SPlace = 39, ReturnPlace = 36, ControlPlace = 37;
    unsigned long long now = 40000;
    const auto up = [&](Qt::KeyboardModifiers m) {
        Physical(form, true, Qt::Key_Up, m, UpPlace, now += 40);
        Physical(form, false, Qt::Key_Up, m, UpPlace, now += 40);
        return Received();
    };
    // What Up sends with each modifier held as the hands hold it.
    const Lines plain = up(Qt::NoModifier);
    ASSERT_EQ(plain, Lines{"go N"});
    Physical(form, true, Qt::Key_Shift, Qt::NoModifier, ShiftPlace, now += 40);
    const Lines shifted = up(Qt::ShiftModifier);
    Physical(form, false, Qt::Key_Shift, Qt::ShiftModifier, ShiftPlace, now += 40);
    Physical(form, true, Qt::Key_Control, Qt::NoModifier, ControlPlace, now += 40);
    const Lines controlled = up(Qt::ControlModifier);
    Physical(form, false, Qt::Key_Control, Qt::ControlModifier, ControlPlace, now += 40);
    ASSERT_FALSE(shifted.empty());
    ASSERT_NE(shifted, plain);
    ASSERT_NE(controlled, plain);

    struct Case {
        const char* name;
        bool shift, control, alt;  // what the table holds before the key
        Qt::KeyboardModifiers event;
        Lines expected;
    };
    const Case cases[] = {
        {"Shift in the table, none held", true, false, false, Qt::NoModifier, plain},
        {"Shift and Alt in the table, none held", true, false, true, Qt::NoModifier, plain},
        {"Ctrl in the table, none held", false, true, false, Qt::NoModifier, plain},
        {"nothing in the table, Shift held", false, false, false, Qt::ShiftModifier, shifted},
        {"Shift in the table, Ctrl held", true, false, false, Qt::ControlModifier, controlled},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        keys.Set(TKey::Shift, c.shift);
        keys.Set(TKey::Control, c.control);
        keys.Set(TKey::Alt, c.alt);
        Physical(form, true, Qt::Key_Up, c.event, UpPlace, now += 40);
        EXPECT_EQ(keys.IsDown(TKey::Shift), c.event.testFlag(Qt::ShiftModifier));
        EXPECT_EQ(keys.IsDown(TKey::Control), c.event.testFlag(Qt::ControlModifier));
        EXPECT_FALSE(keys.IsDown(TKey::Alt));
        Physical(form, false, Qt::Key_Up, c.event, UpPlace, now += 40);
        EXPECT_EQ(Received(), c.expected);
    }

    // The signboard editor sent with Shift+Enter is gone on the press: the release of Shift
    // goes to a window deleted meanwhile and never comes here.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        Physical(form, true, Qt::Key_S, Qt::NoModifier, SPlace, now += 40, false, QStringLiteral("s"));
        Physical(form, false, Qt::Key_S, Qt::NoModifier, SPlace, now += 40, false, QStringLiteral("s"));
        QPointer<QWidget> editor;
        ASSERT_TRUE(WaitQt([&] {
            for (QWidget* w : QApplication::topLevelWidgets())
                if (dynamic_cast<TFormMEdit*>(w) && w->isVisible())
                    editor = w;
            return !editor.isNull();
        }));
        editor->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(editor));
        Physical(*editor, true, Qt::Key_Shift, Qt::NoModifier, ShiftPlace, now += 40);
        ASSERT_TRUE(keys.IsDown(TKey::Shift));
        Physical(*editor, true, Qt::Key_Return, Qt::ShiftModifier, ReturnPlace, now += 40, false,
                 QStringLiteral("\r"));
        ASSERT_TRUE(WaitQt([&] { return editor.isNull() || !editor->isVisible(); }));
        Received();  // the signboard
        form.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&form));
        form.EditDummy()->setFocus(Qt::OtherFocusReason);
        EXPECT_EQ(up(Qt::NoModifier), plain);
        EXPECT_FALSE(keys.IsDown(TKey::Shift));
    }
}

// The key table's modifiers over random play: presses and releases of modifiers and other keys,
// some of them lost (gone to a window deleted meanwhile, or to another program), and the
// keyboard going to another widget now and then. After every key event that arrives, Shift,
// Ctrl and Alt are what the event says is held; after every change of the keyboard's widget,
// what the window system says.
TEST(KeyStateFeederProperty, ShiftCtrlAndAltFollowTheKeyboard)
{
    classKeyState table;
    TKeyStateFeeder feeder(table);
    QWidget a, b;
    struct Physical {
        int key;
        unsigned place;
        Qt::KeyboardModifier modifier;  // the modifier the key is
    };
    const Physical board[] = {
        {Qt::Key_Shift, 50, Qt::ShiftModifier}, {Qt::Key_Control, 37, Qt::ControlModifier},
        {Qt::Key_Alt, 64, Qt::AltModifier},     {Qt::Key_Up, 111, Qt::NoModifier},
        {Qt::Key_A, 38, Qt::NoModifier},        {Qt::Key_Space, 65, Qt::NoModifier},
        {Qt::Key_F2, 68, Qt::NoModifier},
    };
    constexpr std::size_t Keys = std::size(board);
    for (unsigned seed : {1u, 2u, 3u, 4u, 5u, 6u, 7u, 8u, 9u, 10u, 11u, 12u}) {
        SCOPED_TRACE(seed);
        std::mt19937 random(seed);
        std::array<bool, Keys> down{};  // what the hands hold
        const auto held = [&] {
            Qt::KeyboardModifiers m;
            for (std::size_t i = 0; i < Keys; ++i)
                if (down[i])
                    m |= board[i].modifier;
            return m;
        };
        feeder.QueryModifiers = held;
        QWidget* focus = &a;
        unsigned long long now = 1000;
        for (int step = 0; step < 400; ++step) {
            const unsigned pick = random() % 100;
            if (pick < 8) {
                // The keyboard goes to the other widget.
                QWidget* from = focus;
                focus = focus == &a ? &b : &a;
                QFocusEvent out(QEvent::FocusOut, Qt::TabFocusReason);
                QApplication::sendEvent(from, &out);
                QFocusEvent in(QEvent::FocusIn, Qt::TabFocusReason);
                QApplication::sendEvent(focus, &in);
            } else {
                const std::size_t k = random() % Keys;
                const bool press = !down[k];
                const bool lost = random() % 100 < 20;
                // The window system gives the modifiers held before the event.
                QKeyEvent event(press ? QEvent::KeyPress : QEvent::KeyRelease, board[k].key, held(), board[k].place, 0,
                                0);
                event.setTimestamp(now += 30);
                down[k] = press;
                if (lost)
                    continue;
                QApplication::sendEvent(focus, &event);
            }
            const Qt::KeyboardModifiers expected = held();
            ASSERT_EQ(table.IsDown(TKey::Shift), expected.testFlag(Qt::ShiftModifier)) << "step " << step;
            ASSERT_EQ(table.IsDown(TKey::Control), expected.testFlag(Qt::ControlModifier)) << "step " << step;
            ASSERT_EQ(table.IsDown(TKey::Alt), expected.testFlag(Qt::AltModifier)) << "step " << step;
        }
    }
}

// A modifier held with both its keys stays held until the second comes up.
TEST(KeyStateFeederProperty, AModifierStaysWhileItsOtherKeyIsHeld)
{
    classKeyState table;
    TKeyStateFeeder feeder(table);
    feeder.QueryModifiers = nullptr;
    QWidget w;
    constexpr unsigned Left = 50, Right = 62;
    unsigned long long now = 1000;
    const auto key = [&](bool press, unsigned place, Qt::KeyboardModifiers before) {
        QKeyEvent event(press ? QEvent::KeyPress : QEvent::KeyRelease, Qt::Key_Shift, before, place, 0, 0);
        event.setTimestamp(now += 30);
        QApplication::sendEvent(&w, &event);
    };
    key(true, Left, Qt::NoModifier);
    key(true, Right, Qt::ShiftModifier);
    key(false, Left, Qt::ShiftModifier);
    EXPECT_TRUE(table.IsDown(TKey::Shift));
    key(false, Right, Qt::ShiftModifier);
    EXPECT_FALSE(table.IsDown(TKey::Shift));
}

// タブを閉じる closes the tab on screen from the main menu, and the popup's tab from the tab
// popup, whichever tab the popup was opened on before.
TEST_F(KeysTest, CloseTabClosesTheTabOnScreenOrThePopupsTab)
{
    Register("a");
    Register("b");
    Register("c");
    TFormMain& form = Start();
    OpenTab(form, 0, 1);
    OpenTab(form, 1, 2);
    OpenTab(form, 2, 3);
    QTabBar* tabs = form.SelectCharacterTab();
    using Names = std::vector<std::string>;
    const auto names = [] {
        Names out;
        for (int i = 0; i < SelectCharacters->Count(); ++i)
            out.push_back(SelectCharacters->Get(i)->Name());
        return out;
    };
    const auto at = [&](int tab) { return tabs->mapTo(&form, tabs->tabRect(tab).center()); };
    const auto show = [&](int tab) {
        QTest::mouseClick(form.windowHandle(), Qt::LeftButton, {}, at(tab));
        ASSERT_TRUE(WaitQt([&] { return SelectCharacters->Active() == SelectCharacters->Get(tab); }));
    };
    const auto popupOn = [&](int tab) {
        QTest::mouseClick(form.windowHandle(), Qt::RightButton, {}, at(tab));
        EXPECT_TRUE(WaitQt([] { return QApplication::activePopupWidget() != nullptr; }));
        return QApplication::activePopupWidget();
    };
    // A Character-menu item is checked while its character has a tab.
    const auto checksFollowTabs = [&] {
        const Names open = names();
        for (QAction* item : form.MenuCharacter()->actions()) {
            const std::string caption = item->text().toStdString();
            const bool hasTab = std::any_of(open.begin(), open.end(), [&](const std::string& name) {
                return caption.size() >= name.size() && caption.compare(caption.size() - name.size(), name.size(), name) == 0;
            });
            EXPECT_EQ(item->isChecked(), hasTab) << caption;
        }
    };

    // The popup opened on tab 0 and closed without a pick; tab 1 on screen; the main menu's
    // item closes tab 1.
    const Names three = names();
    show(1);
    QWidget* popup = popupOn(0);
    ASSERT_TRUE(popup);
    Tap(*popup, Qt::Key_Escape);
    EXPECT_FALSE(QApplication::activePopupWidget());
    form.Commands()->Action(TActionId::CloseTab)->trigger();
    EXPECT_EQ(names(), (Names{three[0], three[2]}));
    checksFollowTabs();

    // The popup on tab 1 while tab 0 is on screen: its item closes tab 1.
    show(0);
    popup = popupOn(1);
    ASSERT_TRUE(popup);
    Tap(*popup, Qt::Key_Down);
    Tap(*popup, Qt::Key_Return);
    EXPECT_EQ(names(), (Names{three[0]}));
    checksFollowTabs();
}

// The Call and Return questions have No as their default button: Enter sends nothing.
TEST_F(KeysTest, TheCallAndReturnQuestionsDefaultToNo)
{
    Register("a");
    TFormMain& form = Start();
    OpenTab(form, 0, 1);
    form.EditDummy()->setFocus(Qt::OtherFocusReason);
    Received();
    auto headless = Platform::InstallUiHooks(std::make_unique<Platform::QtUiHooks>(env_->Dispatcher()));
    for (const Qt::Key letter : {Qt::Key_B, Qt::Key_R}) {
        SCOPED_TRACE(letter == Qt::Key_B ? "Alt+B (Call)" : "Alt+R (Return)");
        bool defaultNo = false, answered = false;
        Down(form, Qt::Key_Alt, Qt::AltModifier);
        QTimer::singleShot(0, [&] {
            ASSERT_TRUE(WaitQt([] { return qobject_cast<QMessageBox*>(QApplication::activeModalWidget()); }));
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            defaultNo = box->defaultButton() && static_cast<QAbstractButton*>(box->defaultButton()) == box->button(QMessageBox::No);
            Tap(*box, Qt::Key_Return);
            answered = !box->isVisible();
        });
        Down(form, letter, Qt::AltModifier);
        Up(form, letter, Qt::AltModifier);
        Up(form, Qt::Key_Alt);
        EXPECT_TRUE(defaultNo);
        EXPECT_TRUE(answered);
        EXPECT_EQ(Received(), Lines{});
    }
    Platform::InstallUiHooks(std::move(headless));
}

// The input line's colour follows the focus and Loud back to the configured colour, also when
// that colour is a name of the desktop's colours ("clWindow", the default).
TEST_F(KeysTest, TheInputLineColourComesBackToTheConfiguredOne)
{
    Register("a");
    TFormMain& form = Start();
    OpenTab(form, 0, 1);
    TSEdit* input = form.InputEdit();
    const QColor configured = QApplication::palette(input).color(QPalette::Base);
    const auto base = [&] { return input->palette().color(QPalette::Base); };
    form.InputEditWidget()->setFocus(Qt::OtherFocusReason);
    EXPECT_EQ(base(), configured);
    form.EditDummy()->setFocus(Qt::OtherFocusReason);
    EXPECT_NE(base(), configured) << "grey while the game keys have the focus";
    form.InputEditWidget()->setFocus(Qt::OtherFocusReason);
    EXPECT_EQ(base(), configured) << "after focus out and in";
    QAction* loud = form.Commands()->Action(TActionId::Loud);
    loud->trigger();
    EXPECT_NE(base(), configured) << "loud";
    loud->trigger();
    EXPECT_EQ(base(), configured) << "after Loud off";
}

}  // namespace
