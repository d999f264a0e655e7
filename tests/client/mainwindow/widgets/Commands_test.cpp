// The commands as a player reaches them in the real main window on Qt's offscreen platform:
// the actions in the menus with their pictures and rules, key events on the game-key windows
// and the input line, the log view's commands on a real selection, and the calculator, all
// checked by what the demo world server receives.
#include "client/mainwindow/widgets/ClientStartUp.h"
#include "client/mainwindow/widgets/CommandActions.h"
#include "client/mainwindow/widgets/Docking.h"
#include "client/mainwindow/widgets/FormMain.h"
#include "client/mainwindow/widgets/NumberDialogs.h"

#include "client/characters/Character.h"
#include "client/characters/CommonData.h"
#include "client/characters/ListMode.h"
#include "client/characters/SelectCharacters.h"
#include "client/characters/SharedMemory.h"
#include "client/config/ConfigEx.h"
#include "client/config/PosMemory.h"
#include "client/log/IeView.h"
#include "client/log/PrivMessage.h"
#include "client/log/widgets/FormMEdit.h"
#include "client/log/widgets/FormPriv.h"
#include "client/log/widgets/IeViewWidget.h"
#include "client/map/widgets/MapCommands.h"
#include "client/mainwindow/Singletons.h"
#include "client/sound/BgmFacade.h"
#include "controls/widgets/NewEdit.h"
#include "controls/widgets/SEdit.h"
#include "platform/Cp932.h"
#include "platform/UiHooks.h"
#include "platform/Fs.h"
#include "platform/qt/QtDispatcher.h"
#include "tests/client/ClientProgramFolder.h"
#include "tests/support/TestSupport.h"
#include "tests/support/qt/QtTestSupport.h"
#include "tools/demoworld/Server.h"
#include "tools/skingen/SkinGen.h"

#include <QAction>
#include <QApplication>
#include <QKeyEvent>
#include <QMenu>
#include <QTabBar>
#include <QTest>
#include <QTimer>
#include <QToolButton>

#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

using namespace Qor;
using DemoWorld::Server;

namespace {

using QtTestSupport::WaitQt;

using Lines = std::vector<std::string>;

// Fixture for every command test: each test gets a fresh temporary program folder, a client
// environment built on it, and a demo world server listening on a port chosen at start (Start(0)).
// The helpers start the client, open and connect tabs, and read back what each connection sent to
// the server.
class CommandsTest : public testing::Test {
protected:
    // The client environment is made on the temporary folder before the server starts; root_ is a
    // member declared earlier, so its folder already exists here.
    void SetUp() override
    {
        env_ = std::make_unique<TestSupport::ClientTestEnvironment>(root_.Path(), "Karvel test commands");
        server_.Start(0);
    }

    // The client side goes first and the server stops last, the reverse of SetUp, so the client is
    // torn down while its server is still there.
    void TearDown() override
    {
        env_.reset();
        server_.Stop();
    }

    // Only valid because the test environment installs the headless hooks; tests read the message
    // boxes recorded in shown, the clipboard text and the preset answer to questions from it.
    static Platform::HeadlessUiHooks& ui() { return static_cast<Platform::HeadlessUiHooks&>(Platform::Ui()); }

    // Writes a character into the program folder that connects to this test's server port; tests
    // call it before Start so the start-up finds the character.
    void Register(const std::string& name) const
    {
        TestSupport::RegisterCharacter(root_, name, server_.Port());
    }

    // Runs the real client start-up and makes its main window the active one, so key and focus
    // checks act on it.
    TFormMain& Start()
    {
        TFormMain* form = ClientStartUp::Start();
        EXPECT_TRUE(form);
        form->activateWindow();
        return *form;
    }

    // Opens (and connects) the registered character `n` as the next tab.
    void OpenTab(TFormMain& form, int n, int client)
    {
        // n is the character's position in the Character menu, while client is the server's
        // 1-based connection id. The wait lasts until that connection has reached the world.
        // Refresh then applies the enable rules at once instead of at the next periodic refresh.
        form.CharacterMenuClick(n);
        ASSERT_TRUE(WaitQt([&] {
            auto state = server_.State(client);
            return state && state->connected && state->stage == DemoWorld::Stage::InWorld;
        }));
        form.Commands()->Refresh();
    }

    // Every command is reached through the form's own action objects, the same ones the menus and
    // shortcuts use.
    QAction* Act(TFormMain& form, TActionId id) { return form.Commands()->Action(id); }

    // The lines client `id` sent since the last call, once a marker has arrived after them.
    Lines Received(int id = 1)
    {
        // The counter is static, so every marker in the process is unique and a marker from an
        // earlier test can never be mistaken for this one.
        static int marker = 0;
        const std::string mark = "#mark-" + std::to_string(++marker);
        // Server ids start at 1 and SelectCharacters indices start at 0, so client 1 is index 0.
        const int index = id - 1;
        SelectCharacters->SendTo(mark + "\n", index);
        // The marker is sent last, so seeing it as the last line proves that every line sent
        // before it has arrived.
        EXPECT_TRUE(WaitQt([&] {
            const auto lines = server_.LinesOf(id);
            return !lines.empty() && lines.back() == mark;
        }));
        const Lines all = server_.LinesOf(id);
        Lines since(all.begin() + static_cast<long>(std::min(seen_[id], all.size())), all.end() - 1);
        // The new count includes the marker, so the next call skips it as well.
        seen_[id] = all.size();
        return since;
    }

    // A key press as the window system delivers it (shortcut override first).
    void Press(QWidget* widget, Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
    {
        // keyClick delivers a press and its release through QTest, as a real key stroke does.
        QTest::keyClick(widget, key, modifiers);
    }

    void Repeat(QWidget* widget, Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
    {
        // The true argument marks the event as an auto-repeat. Only a press is sent, with no
        // release, which is how a held key's repeats arrive.
        QKeyEvent press(QEvent::KeyPress, key, modifiers, QString(), true);
        QApplication::sendEvent(widget, &press);
    }

    // root_ is declared first so it is built before env_ and destroyed after everything else.
    TestSupport::TempDir root_;
    std::unique_ptr<TestSupport::ClientTestEnvironment> env_;
    Server server_;
    // Per server id, how many received lines Received has already returned (marker included).
    std::map<int, std::size_t> seen_;
};

TEST_F(CommandsTest, TheMenusFollowTheLayoutWithPicturesAndRules)
{
    TFormMain& form = Start();
    TCommandActions& commands = *form.Commands();
    // SetUp builds the menus and pictures from the skin; the rest of the test needs it to succeed.
    ASSERT_TRUE(commands.SetUp());
    // Each menu lists the layout's actions in order, separators between.
    std::map<int, QStringList> expected;
    // Groups the layout by menu number in layout order; an entry without an action stands for a
    // separator, written "-".
    for (const TMenuPlace& place : MenuLayout())
        expected[place.menu] << (place.action ? QString::fromLatin1(place.action) : QStringLiteral("-"));
    for (const auto& [menu, names] : expected) {
        // The log popup is not in the menu bar, so it is fetched from the commands; every other
        // menu number indexes the top menus.
        QMenu* shown = menu == LogPopup ? commands.PopupMenuLog() : form.TopMenus()[menu]->menu();
        QStringList actual;
        for (QAction* action : shown->actions())
            actual << (action->isSeparator() ? QStringLiteral("-") : action->objectName());
        // The View menu ends with the tool bars' submenu.
        QStringList wanted = names;
        if (shown->objectName() == QLatin1String("MenuDisp"))
            wanted << QStringLiteral("MenuToolBar");
        EXPECT_EQ(actual, wanted) << "menu " << menu;
    }
    // Every row: caption, hint, shortcut, a 24 x 24 picture, and the window holds it; it is
    // the only action of its name, and the row's handler is the one installed.
    for (const TActionRow& row : ActionTable()) {
        QAction* action = Act(form, row.id);
        // Exactly one QAction with the row's object name exists under the form, so a lookup by
        // name cannot pick a stray copy.
        EXPECT_EQ(form.findChildren<QAction*>(QString::fromLatin1(row.name)).size(), 1) << row.name;
        // A row whose handler is THandler::Window must have a window handler installed, and every
        // other row must not.
        EXPECT_EQ(commands.HasWindowHandler(row.id), row.handler == THandler::Window) << row.name;
        EXPECT_EQ(action->text(), QString::fromUtf8(row.caption)) << row.name;
        EXPECT_EQ(action->statusTip(), QString::fromUtf8(row.hint)) << row.name;
        EXPECT_EQ(action->shortcut(), QKeySequence(QString::fromLatin1(row.shortcut))) << row.name;
        EXPECT_TRUE(form.actions().contains(action)) << row.name;
    }
    // The skin's button strip is cut into 108 pictures; only the first one's size is checked.
    ASSERT_EQ(commands.ButtonImages().size(), 108u);
    EXPECT_EQ(commands.ButtonImages()[0].size(), QSize(24, 24));
    // The map window is shown at start, so its switch starts checked.
    EXPECT_TRUE(Act(form, TActionId::DispMap)->isChecked());
    // Hidden until an update is found; then usable at once (its rule never greys it).
    EXPECT_FALSE(Act(form, TActionId::KarvelUpdate)->isVisible());
    // setVisible plays the part of a found update; the following Refresh must leave the action
    // enabled.
    Act(form, TActionId::KarvelUpdate)->setVisible(true);
    commands.Refresh();
    EXPECT_TRUE(Act(form, TActionId::KarvelUpdate)->isEnabled());
}

TEST_F(CommandsTest, EnableStatesFollowTheActiveCharacter)
{
    Register("a");
    TFormMain& form = Start();
    TCommandActions& commands = *form.Commands();
    // No tab: "1xx" rules greyed, "000" rules untouched.
    EXPECT_FALSE(Act(form, TActionId::Equip)->isEnabled());
    EXPECT_FALSE(Act(form, TActionId::Open)->isEnabled());
    EXPECT_TRUE(Act(form, TActionId::Exit)->isEnabled());
    // After connecting, Equip's rule allows it, but Open stays greyed because the character is
    // connected.
    OpenTab(form, 0, 1);
    commands.Refresh();
    EXPECT_TRUE(Act(form, TActionId::Equip)->isEnabled());
    EXPECT_FALSE(Act(form, TActionId::Open)->isEnabled());
    // List mode: the "111" and "110" actions go, "101" stays.
    SelectCharacters->Active()->common->listMode->Begin();
    EXPECT_TRUE(WaitQt([&] { return !Act(form, TActionId::Equip)->isEnabled(); }, std::chrono::milliseconds(1000)))
        << "by the next refresh (200 ms, with slack for a loaded machine)";
    EXPECT_FALSE(Act(form, TActionId::AllTabSend)->isEnabled());
    EXPECT_TRUE(Act(form, TActionId::Close)->isEnabled());
    // Ends list mode so it cannot affect the disconnected-state checks below.
    SelectCharacters->Active()->common->listMode->Reset();
    // Disconnected: Open comes back, the "101" actions go.
    SelectCharacters->ForceDisconnect(0);
    EXPECT_TRUE(WaitQt([&] { return Act(form, TActionId::Open)->isEnabled(); }));
    EXPECT_FALSE(Act(form, TActionId::ShortcutF08)->isEnabled());
    EXPECT_TRUE(Act(form, TActionId::CloseTab)->isEnabled());
}

TEST_F(CommandsTest, KeysOnTheRealWindow)
{
    Register("a");
    TFormMain& form = Start();
    OpenTab(form, 0, 1);
    // The texts the F10 and F8 shortcut keys send.
    Config->Shortcut->SetShortcutF10("f10 text");
    Config->Shortcut->SetShortcutF08("f8 text");
    // Drains the lines sent while connecting, so later expectations see only the key commands.
    Received();
    QWidget* dummy = form.EditDummy();
    QWidget* input = form.InputEditWidget();
    // EditDummy is the game-key window: keys pressed there are commands, not typing.
    dummy->setFocus();

    Press(dummy, Qt::Key_H);
    // A single plain letter on the game-key window sends its command line.
    EXPECT_EQ(Received(), (Lines{"hi"}));
    // Alt+F in the input line: Forget, and the File menu stays shut.
    input->setFocus();
    Press(input, Qt::Key_F, Qt::AltModifier);
    EXPECT_EQ(QApplication::activePopupWidget(), nullptr);
    // The command's lines come in order: the two lines cast and forget.
    EXPECT_EQ(Received(), (Lines{"cast", "forget"}));
    // The list that Forget asked for is expected for a while; the keys below are the player's
    // again once it no longer is.
    ASSERT_TRUE(WaitQt([&] { return !SelectCharacters->Active()->common->listMode->IsActive(); }));
    // Function keys still send their texts from the input line, unlike plain letters.
    Press(input, Qt::Key_F10);
    EXPECT_EQ(Received(), (Lines{"f10 text"}));
    Press(input, Qt::Key_H);
    EXPECT_EQ(Received(), Lines{}) << "plain letters type into the input line";
    EXPECT_EQ(form.InputText(), "h");

    dummy->setFocus();
    Press(dummy, Qt::Key_F8);
    Repeat(dummy, Qt::Key_F8);
    Repeat(dummy, Qt::Key_F8);
    // The press sends the text; the two auto-repeats of a held F8 add nothing.
    EXPECT_EQ(Received(), (Lines{"f8 text"})) << "a held F8 once";
    Press(dummy, Qt::Key_Space);
    Repeat(dummy, Qt::Key_Space);
    Repeat(dummy, Qt::Key_Space, Qt::ShiftModifier);
    Repeat(dummy, Qt::Key_Space, Qt::ShiftModifier);
    // Four Space events, two of them with Shift, give three hit lines.
    EXPECT_EQ(Received(), (Lines{"hit", "hit", "hit"}));
    Press(dummy, Qt::Key_L, Qt::AltModifier);
    // Alt+L sends a three-line batch in order.
    EXPECT_EQ(Received(), (Lines{"cast", "wizard lock", "see"}));
    Press(dummy, Qt::Key_K, Qt::ShiftModifier);
    Press(dummy, Qt::Key_Colon);  // the ':' key: keypad * under FullKeyMove, Use
    // The two presses together send only use, so Shift+K adds no line of its own.
    EXPECT_EQ(Received(), (Lines{"use"}));
    // Use opens list mode, as Forget did; the keys below wait until it is over.
    ASSERT_TRUE(WaitQt([&] { return !SelectCharacters->Active()->common->listMode->IsActive(); }));
    Config->Pay0AtAtmark = true;
    // With Pay0AtAtmark on, '@' sends pay 0.
    Press(dummy, Qt::Key_At);
    EXPECT_EQ(Received(), (Lines{"pay 0"}));
    // Keypad 2 under the movement component walks.
    Press(dummy, Qt::Key_2, Qt::KeypadModifier);
    // Walking may send more than one go line, so any line starting with "go " counts; MoveStop
    // then ends the walk and Received drains what it sent.
    EXPECT_TRUE(WaitQt([&] {
        for (const auto& line : server_.LinesOf(1))
            if (line.rfind("go ", 0) == 0)
                return true;
        return false;
    }));
    SelectCharacters->MoveStop();
    Received();
    // Ctrl+Alt is never taken.
    Press(dummy, Qt::Key_F, Qt::ControlModifier | Qt::AltModifier);
    EXPECT_EQ(Received(), Lines{});
    // Alt alone with FocusMenuWithAlt off leaves the menu bar alone.
    Config->Input->FocusMenuWithAlt = false;
    Press(dummy, Qt::Key_Alt, Qt::AltModifier);
    // Navigating on the docking menu bar tells whether the Alt key moved the focus to the menus.
    ASSERT_TRUE(DockingControl && DockingControl->MenuBar());
    EXPECT_FALSE(DockingControl->MenuBar()->Navigating());
    EXPECT_EQ(QApplication::activePopupWidget(), nullptr);
}

TEST_F(CommandsTest, ListModeKeysOnTheRealWindow)
{
    Register("a");
    TFormMain& form = Start();
    OpenTab(form, 0, 1);
    Received();
    QWidget* dummy = form.EditDummy();
    dummy->setFocus();
    classListMode& list = *SelectCharacters->Active()->common->listMode;
    // A list that has begun, with one entry, is what the list-mode keys act on.
    list.Begin();
    list.AddLine("[17] a stone");
    Press(dummy, Qt::Key_3);
    // With list mode on, the digit key sends a line of its own, here 19 for an entry numbered 17,
    // not its usual command.
    EXPECT_EQ(Received(), (Lines{"19"}));
    // The list is begun again with the same single entry, so Q meets the same state as the digit
    // did.
    list.Begin();
    list.AddLine("[17] a stone");
    Press(dummy, Qt::Key_Q);
    EXPECT_EQ(Received(), (Lines{".", "equip"}));
}

TEST_F(CommandsTest, ASkinWithoutItsButtonIndexWarnsAndEnds)
{
    // Removes the skin's button index; the rest of the skin stays, so only this one file is
    // missing.
    std::filesystem::remove(root_.Path() + "Skins/Default/Buttons/Index.txt");
    const std::string stored = "[FormMain]\r\nLeft=123\r\nTop=45\r\nWidth=678\r\nHeight=432\r\n";
    // Stores a known window place so the end of the test can check that it was kept unchanged.
    root_.Write("Config/PosMemory.ini", stored);
    // No character is registered: a start-up that went on would start the new-character wizard.
    TFormMain& form = Start();
    // SetUp fails without the index and asks the start-up to end.
    EXPECT_FALSE(form.Commands()->SetUp());
    EXPECT_TRUE(TCommandActions::TerminateRequested()) << "kept for the start-up: the loop is not running yet";
    ASSERT_EQ(ui().shown.size(), 1u) << "the box and nothing after it";
    // The file is named as the system writes it.
    EXPECT_NE(ui().shown[0].text.find(Platform::Fs::FromNative(root_.Path()) + "Skins/Default/Buttons/Index.txt\n"),
              std::string::npos)
        << ui().shown[0].text;
    EXPECT_EQ(ui().shown[0].icon, Platform::MessageIcon::Warning);
    // The start-up ended right after the box: no window shown, no map window, no tool bars.
    QApplication::processEvents();
    for (QWidget* window : QApplication::topLevelWidgets())
        EXPECT_FALSE(window->isVisible()) << window->metaObject()->className() << " " << window->windowTitle().toStdString();
    EXPECT_EQ(MapCommands::FormMap(), nullptr);
    EXPECT_EQ(DockingControl.get(), nullptr);

    // The end keeps the stored place of the main window, which was never placed.
    ClientStartUp::Finish();
    // A fresh reader of the stored place file.
    classPosMemory read([] { return 1024; });
    // The reader must not write its own values back when it is destroyed, which would change the
    // file under check.
    read.SaveOnDestroy = false;
    EXPECT_EQ(read.FormMain->Left, 123);
    EXPECT_EQ(read.FormMain->Top, 45);
    EXPECT_EQ(read.FormMain->Width, 678);
    EXPECT_EQ(read.FormMain->Height, 432);
}

TEST_F(CommandsTest, LogCommandsOnARealSelection)
{
    Register("a");
    Register("b");
    TFormMain& form = Start();
    OpenTab(form, 0, 1);
    Received(1);
    classIeView& view = *form.LogView();
    TCommandActions& commands = *form.Commands();
    // Puts the HTML in the log and selects all of its plain text, from 0 to the text's length.
    const auto select = [&](const std::string& html) {
        view.SetBodyHtml(html);
        const std::size_t length = form.LogViewWidget()->toPlainText().size();
        view.SetSelection(0, length);
        ASSERT_TRUE(view.IsTextSelected());
    };
    // The empty tag inside another comes together when the inner one goes: neither is left.
    const std::string coloured = "<font class=\"color_r_\">red</font> plain/**/ end/*/**/*/.";

    select(coloured);
    // Copying with tags writes the selection with its colour as an inline tag, drops the empty
    // tags and leaves the selection cleared.
    Act(form, TActionId::LogCopyTag)->trigger();
    EXPECT_NE(ui().clipboard.find("/*r*/red"), std::string::npos) << ui().clipboard;
    EXPECT_EQ(ui().clipboard.find("/**/"), std::string::npos) << ui().clipboard;
    EXPECT_NE(ui().clipboard.find(" end."), std::string::npos) << ui().clipboard;
    EXPECT_FALSE(view.IsTextSelected()) << "deselected";

    // With LogTagDeleteAlways off, sending to the input line keeps the empty tag that copying
    // removed.
    Config->LogEdit->LogTagDeleteAlways = false;
    select(coloured);
    Act(form, TActionId::LogToInput)->trigger();
    EXPECT_NE(form.InputText().find("/**/"), std::string::npos) << form.InputText();

    // LogTagCancel toggles the setting: on here, and off again by the second trigger further down.
    Act(form, TActionId::LogTagCancel)->trigger();
    EXPECT_TRUE(Config->LogEdit->LogTagCancel.load());
    select(coloured);
    Act(form, TActionId::LogCopyTag)->trigger();
    EXPECT_NE(ui().clipboard.find("/\x81\x96r"), std::string::npos) << "disarmed: " << ui().clipboard;
    Act(form, TActionId::LogTagCancel)->trigger();

    // Ctrl+C after a click on the log copies (the click keeps the focus there).
    select("clicked text");
    ui().clipboard.clear();
    // The click gives the log the focus, so the Ctrl+C below goes to the log view and not to the
    // input line.
    QTest::mouseClick(form.LogViewWidget()->viewport(), Qt::LeftButton, Qt::NoModifier, QPoint(2, 2));
    // Selects the first seven characters, "clicked".
    view.SetSelection(0, 7);
    ASSERT_EQ(QApplication::focusWidget(), form.LogViewWidget());
    Press(form.LogViewWidget(), Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(ui().clipboard, "clicked");

    // LogSendLn: three lines, 100 ms apart, all to the character that was active at the start.
    OpenTab(form, 1, 2);
    // Tab 0 is made active, and SelectCharacterTabChange applies the change at once, so the lines
    // go to character a.
    form.SelectTab(0);
    form.SelectCharacterTabChange();
    // Drains both connections, so only the sent lines and the tab change's own lines remain to
    // read.
    Received(1);
    Received(2);
    select("one<br>two<br>three");
    const auto start = std::chrono::steady_clock::now();
    // Right after the trigger the active tab changes to the second character, to show that the run
    // stays with the character that was active when it began.
    Act(form, TActionId::LogSendLn)->trigger();
    form.SelectTab(1);
    form.SelectCharacterTabChange();
    ASSERT_TRUE(WaitQt([&] { return !commands.Command().LogSendRunning(); }));
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(200));
    // (The tab change itself tells both worlds of the window: those lines aside.)
    const auto said = [&](int id) {
        Lines lines;
        for (const std::string& line : Received(id))
            if (line.rfind("#", 0) != 0)
                lines.push_back(line);
        return lines;
    };
    // Every line reaches the first character, in order, and none reaches the second.
    EXPECT_EQ(said(1), (Lines{"one", "two", "three"}));
    EXPECT_EQ(said(2), Lines{});
}

TEST_F(CommandsTest, PayThroughTheCalculator)
{
    Register("a");
    TFormMain& form = Start();
    OpenTab(form, 0, 1);
    Received();
    // Types into the calculator once it shows, then Enter (and Esc when it stays open).
    const auto answer = [](const QString& text, bool thenEscape) {
        // The timer fires inside the modal calculator's own event loop, which the next key press
        // or trigger starts; so each answer is set up before its key.
        QTimer::singleShot(0, [text, thenEscape] {
            auto* dialog = dynamic_cast<TIntInputDialog*>(QApplication::activeModalWidget());
            if (!dialog) {
                ADD_FAILURE() << "no calculator";
                return;
            }
            dialog->Edit()->setText(text);
            QTest::keyClick(dialog->Edit(), Qt::Key_Return);
            if (thenEscape) {
                // Only a failed expression stays open with the error caption; Esc then closes it
                // without paying.
                EXPECT_TRUE(dialog->isVisible()) << "a failed expression keeps the calculator open";
                EXPECT_EQ(dialog->windowTitle(), QStringLiteral("Error!!"));
                QTest::keyClick(dialog->Edit(), Qt::Key_Escape);
            }
        });
    };
    form.EditDummy()->setFocus();
    answer(QStringLiteral("2*3"), false);
    Press(form.EditDummy(), Qt::Key_P);
    answer(QStringLiteral("1+"), true);
    Press(form.EditDummy(), Qt::Key_P);
    // A negative number sends no pay line, as the expected lines below show.
    answer(QStringLiteral("-1"), false);
    Press(form.EditDummy(), Qt::Key_P);
    answer(QStringLiteral("0"), false);
    // The Pay action reaches the same calculator as the P key; 0 is paid.
    Act(form, TActionId::Pay)->trigger();
    // Of the four rounds, only 2*3 (as 6) and 0 send a line.
    EXPECT_EQ(Received(), (Lines{"pay 6", "pay 0"}));
    // Focus returns to the game-key window after the dialog closes.
    EXPECT_EQ(form.focusWidget(), form.EditDummy());
}

TEST(IntInputDialog, TheCalculatorsEdges)
{
    TIntInputDialog dialog;
    QToolButton* previous = dialog.Button(QStringLiteral("ButtonPrevious"));
    // Previous stays disabled until something has been evaluated.
    EXPECT_FALSE(previous->isEnabled());
    struct Case {
        const char* typed;
        bool ok;
        const char* shown;
        const char* caption;
    };
    // On success the text is replaced by the result and the caption reads Calculator; on failure
    // the text stays as typed and the caption turns to Error!!. An empty text fails. 1/3 shows 15
    // decimal places.
    const Case cases[] = {
        {"1+2", true, "3", "Calculator"},  {"(", false, "(", "Error!!"},   {"", false, "", "Error!!"},
        {"10/4", true, "2.5", "Calculator"}, {"1/3", true, "0.333333333333333", "Calculator"},
        {"2*(3+4)", true, "14", "Calculator"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        dialog.Edit()->setText(QString::fromLatin1(c.typed));
        EXPECT_EQ(dialog.Evaluate(), c.ok);
        EXPECT_EQ(dialog.Edit()->text(), QString::fromLatin1(c.shown));
        EXPECT_EQ(dialog.windowTitle(), QString::fromLatin1(c.caption));
        // Any evaluation, a failed one too, enables Previous.
        EXPECT_TRUE(previous->isEnabled());
    }
    // "戻る" takes back the last evaluated text.
    dialog.Previous();
    // The last text evaluated in the cases, not its result.
    EXPECT_EQ(dialog.Edit()->text(), QStringLiteral("2*(3+4)"));
    // The buttons type at the caret; BS at the start does nothing.
    dialog.Clear();
    // Clear empties the line, and each button inserts its text at the caret: 7, then 000, then *.
    dialog.Button(QStringLiteral("Button7"))->click();
    dialog.Button(QStringLiteral("Button000"))->click();
    dialog.Button(QStringLiteral("ButtonMul"))->click();
    EXPECT_EQ(dialog.Edit()->text(), QStringLiteral("7000*"));
    // Back removes the character before the caret.
    dialog.Back();
    EXPECT_EQ(dialog.Edit()->text(), QStringLiteral("7000"));
    dialog.Edit()->setCursorPosition(0);
    dialog.Back();
    EXPECT_EQ(dialog.Edit()->text(), QStringLiteral("7000"));
    // The history keeps the last 100 texts.
    for (int i = 0; i < 101; ++i) {
        dialog.Edit()->setText(QString::number(i));
        dialog.Evaluate();
    }
    ASSERT_EQ(dialog.History().size(), 100u);
    EXPECT_EQ(dialog.History().front(), QStringLiteral("1"));
}

}  // namespace

namespace {

// Writes the tag menu and master magic files into the program folder before the client starts, and
// finds menu items by caption.
class XmlMenusTest : public CommandsTest {
protected:
    void WriteMenus()
    {
        // A submenu Colours with one item, and a top-level item Plain; each has an opening and a
        // closing tag.
        root_.Write("Config/TagMenu.xml",
                    "<menu caption=\"Colours\"><item caption=\"Red\" tag=\"/*c=red*/\" closetag=\"/**/\"/></menu>"
                    "<item caption=\"Plain\" tag=\"[\" closetag=\"]\"/>");
        // Master magic items: confirm asks a question between its sends, number asks for a number,
        // and the submenu more holds a six-line item and one whose two sends are marked list="no".
        root_.Write("Config/MasterMagicMenu.xml",
                    "<mastermagic caption=\"Magic(&amp;S)\" hint=\"batches\">"
                    "<item caption=\"confirm\"><send>A</send><send>B</send><ok_dialog>Sure?</ok_dialog>"
                    "<send>C</send></item>"
                    "<item caption=\"number\"><send>x %int</send><int_dialog>How many</int_dialog>"
                    "<send>y %int</send></item>"
                    "<menu caption=\"more\"><item caption=\"six\"><send>1</send><send>2</send><send>3</send>"
                    "<send>4</send><send>5</send><send>6</send></item>"
                    "<item caption=\"lists\"><send list=\"no\">get</send><send list=\"no\">put</send></item>"
                    "</menu></mastermagic>");
    }

    // Depth-first search by caption through the menu and its submenus; returns nullptr when
    // nothing matches.
    QAction* Item(QMenu* menu, const QString& caption)
    {
        for (QAction* action : menu->actions()) {
            if (action->text() == caption)
                return action;
            if (action->menu())
                if (QAction* found = Item(action->menu(), caption))
                    return found;
        }
        return nullptr;
    }

    // Types `text` and Enter into the next calculator; `during` runs while it is open.
    void AnswerNumber(const QString& text, std::function<void()> during = {})
    {
        // Same scheme as the calculator answers above; during runs while the dialog is modal,
        // before the number is typed.
        QTimer::singleShot(0, [text, during] {
            auto* dialog = dynamic_cast<TIntInputDialog*>(QApplication::activeModalWidget());
            if (!dialog) {
                ADD_FAILURE() << "no calculator";
                return;
            }
            if (during)
                during();
            dialog->Edit()->setText(text);
            QTest::keyClick(dialog->Edit(), Qt::Key_Return);
        });
    }
};

TEST_F(XmlMenusTest, TheTagMenuIsBuiltOnceWhateverTheReloads)
{
    WriteMenus();
    TFormMain& form = Start();
    QMenu* popup = form.InputEdit()->PopupMenu();
    ASSERT_TRUE(popup);
    // Counts top-level entries only; Red lies inside Colours and is not counted here.
    const auto count = [&](const QString& caption) {
        int n = 0;
        for (QAction* action : popup->actions())
            n += action->text() == caption ? 1 : 0;
        return n;
    };
    const auto separators = [&] {
        int n = 0;
        for (QAction* action : popup->actions())
            n += action->isSeparator() ? 1 : 0;
        return n;
    };
    const int separatorsBefore = separators();
    EXPECT_EQ(count(QStringLiteral("Plain")), 1);
    // Two reloads, with their queued work run by processEvents, must not add the menu's entries or
    // separators a second time.
    Config->Reload();
    Config->Reload();
    QCoreApplication::processEvents();
    EXPECT_EQ(count(QStringLiteral("Plain")), 1);
    EXPECT_EQ(count(QStringLiteral("Colours")), 1);
    EXPECT_EQ(separators(), separatorsBefore);
    // An item types its tags and leaves the caret between them.
    Item(popup, QStringLiteral("Red"))->trigger();
    form.InputEdit()->KeyInput("x");
    EXPECT_EQ(form.InputText(), "/*c=red*/x/**/");
}

TEST_F(XmlMenusTest, MasterMagicItemsSendTheirBatches)
{
    WriteMenus();
    Register("a");
    TFormMain& form = Start();
    OpenTab(form, 0, 1);
    Received();
    QMenu* master = form.MasterMagicMenu();
    // The &amp; in the file becomes a plain &, the menu's accelerator mark.
    EXPECT_EQ(master->menuAction()->text(), QStringLiteral("Magic(&S)"));

    // A and B go out before the question; C only after OK.
    ui().answer = Platform::MessageResult::Cancel;
    Item(master, QStringLiteral("confirm"))->trigger();
    EXPECT_EQ(Received(), (Lines{"A", "B"}));
    ui().answer = Platform::MessageResult::Ok;
    Item(master, QStringLiteral("confirm"))->trigger();
    EXPECT_EQ(Received(), (Lines{"A", "B", "C"}));
    // The question box carries the item's caption.
    EXPECT_EQ(ui().shown.back().caption, "confirm");

    // %int is -1 before a number dialog, the number after it.
    AnswerNumber(QStringLiteral("7"));
    Item(master, QStringLiteral("number"))->trigger();
    EXPECT_EQ(Received(), (Lines{"x -1", "y 7"}));
    // A field that evaluates to no whole number ends the item (it never sends 0).
    AnswerNumber(QStringLiteral("1.5"));
    Item(master, QStringLiteral("number"))->trigger();
    // 1.5 is no whole number: the item ends after its first line, and y is never sent.
    EXPECT_EQ(Received(), (Lines{"x -1"}));

    Item(master, QStringLiteral("six"))->trigger();
    // Only five of the item's six sends arrive.
    EXPECT_EQ(Received(), (Lines{"1", "2", "3", "4", "5"}));
    Item(master, QStringLiteral("lists"))->trigger();
    // Each of the two list="no" sends counts one cancel on the character's list mode.
    EXPECT_EQ(SelectCharacters->Active()->common->listMode->CancelCount(), 2);
    Received();

    // A reload while the number dialog is open frees the item; the run goes on. (The reload's
    // apply asks the server for the intervals and switches in between.)
    AnswerNumber(QStringLiteral("3"), [] { Config->Reload(); });
    Item(master, QStringLiteral("number"))->trigger();
    Lines item;
    // Lines starting with '#' come from the reload's requests to the server, so they are left out.
    for (const std::string& line : Received())
        if (!line.empty() && line[0] != '#')
            item.push_back(line);
    EXPECT_EQ(item, (Lines{"x -1", "y 3"}));
    QCoreApplication::processEvents();
    // The reload rebuilt the menu, so the item is looked up again in the current menu.
    EXPECT_TRUE(Item(form.MasterMagicMenu(), QStringLiteral("number"))) << "built again";
}

}  // namespace

namespace {

TEST_F(CommandsTest, LogSendLnStopsWhenItsCharacterCloses)
{
    Register("a");
    TFormMain& form = Start();
    OpenTab(form, 0, 1);
    Received();
    form.LogView()->SetBodyHtml("one<br>two<br>three");
    form.LogView()->SetSelection(0, form.LogViewWidget()->toPlainText().size());
    // The first line goes out at once, and the rest wait on a timer.
    Act(form, TActionId::LogSendLn)->trigger();
    EXPECT_TRUE(form.Commands()->Command().LogSendRunning());
    // Closing the character's tab ends the run: only the line already sent remains.
    form.CloseTabAt(0);
    ASSERT_TRUE(WaitQt([&] { return !form.Commands()->Command().LogSendRunning(); }));
    Lines sent;
    for (const std::string& line : server_.LinesOf(1))
        if (line == "one" || line == "two" || line == "three")
            sent.push_back(line);
    EXPECT_EQ(sent, (Lines{"one"}));
}

TEST_F(CommandsTest, PromptsSendOneLineAndTheLogPopupNeedsASelection)
{
    Register("a");
    TFormMain& form = Start();
    OpenTab(form, 0, 1);
    Received();
    // Alt+S: the search prompt; Enter sends its text, Esc sends nothing.
    const auto answer = [](const QString& text, bool ok) {
        // Enter confirms the prompt's text and Esc cancels it.
        QTimer::singleShot(0, [text, ok] {
            auto* dialog = dynamic_cast<TStringDialog*>(QApplication::activeModalWidget());
            if (!dialog) {
                ADD_FAILURE() << "no prompt";
                return;
            }
            dialog->InputArea()->setText(text);
            QTest::keyClick(dialog->InputArea(), ok ? Qt::Key_Return : Qt::Key_Escape);
        });
    };
    form.EditDummy()->setFocus();
    answer(QStringLiteral("sign"), true);
    Press(form.EditDummy(), Qt::Key_S, Qt::AltModifier);
    answer(QStringLiteral("ignored"), false);
    Press(form.EditDummy(), Qt::Key_S, Qt::AltModifier);
    // Only the confirmed round sends anything: its batch and the typed text. The cancelled round
    // sends no lines at all.
    EXPECT_EQ(Received(), (Lines{"cast", "search", "sign"}));

    // The log's popup shows over a selection only.
    QMenu* popup = form.Commands()->PopupMenuLog();
    TIeViewWidget* log = form.LogViewWidget();
    form.LogView()->SetBodyHtml("some text");
    form.LogView()->EmptySelection();
    // The signal is emitted directly, as a right click would emit it; with an empty selection the
    // log popup stays hidden.
    emit log->customContextMenuRequested(QPoint(2, 2));
    EXPECT_FALSE(popup->isVisible());
    // Closes any other popup that showed, so it does not stay open for the next check.
    if (QWidget* own = QApplication::activePopupWidget())
        own->close();
    // With four characters selected, the same request shows the log popup.
    form.LogView()->SetSelection(0, 4);
    emit log->customContextMenuRequested(QPoint(2, 2));
    EXPECT_TRUE(popup->isVisible());
    popup->close();
}

}  // namespace

TEST_F(CommandsTest, TabCommandsWrapAndPreferMarkedTabs)
{
    for (const char* name : {"a", "b", "c"})
        Register(name);
    TFormMain& form = Start();
    for (int n = 0; n < 3; ++n)
        OpenTab(form, n, n + 1);
    QTabBar* tabs = form.SelectCharacterTab();
    ASSERT_EQ(tabs->count(), 3);
    // on sets a tab's unread mark; off calls SyncRefreshTab, which clears it here.
    const auto mark = [](int index, bool on) {
        classSendToUI& ui = *SelectCharacters->Get(index)->common->sendToUI;
        if (on)
            ui.SyncSetNewTextMark();
        else
            ui.SyncRefreshTab();
    };
    struct Case {
        const char* what;
        bool unreadFirst;
        int from;
        std::vector<int> marked;
        TActionId action;
        int expected;
    };
    // Example: from tab 1 with tabs 0 and 2 marked and UnreadTabOpenByCtrlTab on, Next goes to 0,
    // the first marked tab in tab order, not to 2 after the current one. Without marks it falls
    // back to the neighbour, and with the setting off the marks are ignored.
    const Case cases[] = {
        {"next wraps from the last", false, 2, {}, TActionId::NextTab, 0},
        {"next steps on", false, 0, {}, TActionId::NextTab, 1},
        {"prev wraps from the first", false, 0, {}, TActionId::PrevTab, 2},
        {"prev steps back", false, 2, {}, TActionId::PrevTab, 1},
        {"marks ignored when the setting is off", false, 0, {2}, TActionId::NextTab, 1},
        {"the first marked tab, the current one between", true, 1, {0, 2}, TActionId::NextTab, 0},
        {"the first marked tab also going back", true, 0, {1}, TActionId::PrevTab, 1},
        {"no mark: the neighbour", true, 1, {}, TActionId::NextTab, 2},
    };
    for (const Case& c : cases) {
        // Marks are cleared before the current tab is set and applied after it, so changing the
        // tab cannot affect the marks a case sets.
        for (int i = 0; i < 3; ++i)
            mark(i, false);
        tabs->setCurrentIndex(c.from);
        // Setting the tab bar's index also makes that character the active one.
        ASSERT_EQ(SelectCharacters->ActiveIndex(), c.from) << c.what;
        for (int i : c.marked)
            mark(i, true);
        Config->Tab->UnreadTabOpenByCtrlTab = c.unreadFirst;
        Act(form, c.action)->trigger();
        EXPECT_EQ(tabs->currentIndex(), c.expected) << c.what;
        EXPECT_EQ(SelectCharacters->ActiveIndex(), c.expected) << c.what;
    }
    // Ctrl+Tab reaches the command from the input line.
    Config->Tab->UnreadTabOpenByCtrlTab = false;
    tabs->setCurrentIndex(2);
    Press(form.InputEditWidget(), Qt::Key_Tab, Qt::ControlModifier);
    // From tab 2, Ctrl+Tab in the input line wraps round to tab 0.
    EXPECT_EQ(SelectCharacters->ActiveIndex(), 0);
}

TEST_F(CommandsTest, ConnectionCommandsCloseTheRightCharacters)
{
    for (const char* name : {"a", "b"})
        Register(name);
    TFormMain& form = Start();
    OpenTab(form, 0, 1);
    OpenTab(form, 1, 2);
    Received(1);
    Received(2);
    // AllClose asks every character's server to log out.
    Act(form, TActionId::AllClose)->trigger();
    // AllClose sends each connection an exit line and does not cut it itself.
    EXPECT_EQ(Received(1), Lines{"exit"});
    EXPECT_EQ(Received(2), Lines{"exit"});
    // ForceClose ends only the active character's connection.
    form.SelectCharacterTab()->setCurrentIndex(1);
    Act(form, TActionId::ForceClose)->trigger();
    EXPECT_TRUE(WaitQt([&] { return !SelectCharacters->Get(1)->Connected(); }));
    EXPECT_TRUE(SelectCharacters->Get(0)->Connected());
    // With the active character disconnected already, ForceClose leaves the others alone.
    Act(form, TActionId::ForceClose)->trigger();
    QCoreApplication::processEvents();
    // A second ForceClose, with the active character already gone, must not pass on to character
    // 0.
    EXPECT_TRUE(SelectCharacters->Get(0)->Connected());
    // AllForceClose ends the rest.
    Act(form, TActionId::AllForceClose)->trigger();
    EXPECT_TRUE(WaitQt([&] { return !SelectCharacters->Get(0)->Connected(); }));
}

TEST_F(CommandsTest, FolderCommandsOpenTheFolderInTheFileManager)
{
    Register("a");
    std::vector<std::pair<std::string, std::vector<std::string>>> launched;
    // The launcher is replaced, so nothing is started; it records each call and reports success.
    TFormMain::SetProgramLauncher([&](const std::string& program, const std::vector<std::string>& args) {
        launched.emplace_back(program, args);
        return true;
    });
    TFormMain& form = Start();
    const std::string root = root_.Path();  // ends with a slash
    struct Case {
        const char* what;
        bool withTab;
        TActionId action;
        std::string folder;
    };
    const Case cases[] = {
        {"the configuration folder", false, TActionId::OpenConfigFolder, root + "Config/"},
        {"no character: the program folder", false, TActionId::OpenFolder, root},
        {"the active character's folder", true, TActionId::OpenFolder, root + "a.chara/"},
    };
    for (const Case& c : cases) {
        if (c.withTab && SelectCharacters->Count() == 0)
            OpenTab(form, 0, 1);
        launched.clear();
        Act(form, c.action)->trigger();
        ASSERT_EQ(launched.size(), 1u) << c.what;
        EXPECT_EQ(launched[0].first, "xdg-open") << c.what;
        // One argument, the folder itself (no shell, nothing else on the line).
        ASSERT_EQ(launched[0].second.size(), 1u) << c.what;
        // Paths are compared after lexical normalisation rather than as raw strings.
        EXPECT_EQ(std::filesystem::path(launched[0].second[0]).lexically_normal(),
                  std::filesystem::path(c.folder).lexically_normal())
            << c.what;
    }
}

TEST_F(CommandsTest, SettingsCommandsReadAgainOrResetAndTheVersionLine)
{
    Register("a");
    TFormMain& form = Start();
    // Without an open tab the version line goes nowhere (and nothing fails).
    Act(form, TActionId::VersionInfo)->trigger();
    OpenTab(form, 0, 1);
    TIeViewWidget* log = form.LogViewWidget();
    Act(form, TActionId::VersionInfo)->trigger();
    // The expected line is the log's fixed prefix followed by the version text converted from
    // CP932; a failed conversion gives an empty version.
    const QString version = QString::fromUtf8("バージョン情報 ： Karvel Version ") +
                            QString::fromStdString(Platform::Cp932::ToUtf8(Config->VersionText).value_or(""));
    EXPECT_TRUE(WaitQt([&] { return log->toPlainText().contains(version); })) << log->toPlainText().toStdString();

    // The file changed behind the client's back is read in again; then reset to defaults.
    ASSERT_FALSE(Config->Tab->UnreadTabOpenByCtrlTab.load());
    // Rewrites the settings file on disk, so that only a fresh read can pick up the change.
    root_.Write("Config/Karvel.ini", "[Tab]\r\nUnreadTabOpenByCtrlTab=on\r\n");
    Act(form, TActionId::ReadConfigFile)->trigger();
    EXPECT_TRUE(Config->Tab->UnreadTabOpenByCtrlTab.load());
    // Resetting to defaults turns the setting off again.
    Act(form, TActionId::InitializeConfig)->trigger();
    EXPECT_FALSE(Config->Tab->UnreadTabOpenByCtrlTab.load());
}

TEST_F(CommandsTest, PlayBgmSwitchesTheSettingAndThePlayer)
{
    TFormMain& form = Start();
    QAction* action = Act(form, TActionId::PlayBGM);
    // The switch starts as the setting says (on by default), with the player made.
    ASSERT_TRUE(Config->Sound->PlayBgm.load());
    EXPECT_TRUE(action->isChecked());
    action->trigger();
    EXPECT_FALSE(action->isChecked());
    EXPECT_FALSE(Config->Sound->PlayBgm.load());
    // Turning BGM off also removes the player.
    EXPECT_FALSE(BgmPlayer::Facade().Exists());
    // On again without a character: the player is made, nothing plays.
    action->trigger();
    EXPECT_TRUE(Config->Sound->PlayBgm.load());
    EXPECT_TRUE(BgmPlayer::Facade().Exists());
    // A reset to the defaults shows in the switch.
    action->trigger();
    Act(form, TActionId::InitializeConfig)->trigger();
    EXPECT_TRUE(action->isChecked());
}

TEST_F(CommandsTest, CompanionsAndTheSettingsFileAreStarted)
{
    std::vector<std::pair<std::string, std::vector<std::string>>> launched;
    bool starts = true;
    // Records each start; starts decides whether the start succeeds.
    TFormMain::SetProgramLauncher([&](const std::string& program, const std::vector<std::string>& args) {
        launched.emplace_back(program, args);
        return starts;
    });
    TFormMain& form = Start();
    // The data viewer and the updater are started from the bin folder, with a backslash as the
    // separator.
    const std::string bin = root_.Path() + "bin\\";
    const std::vector<std::string> none;
    struct Case {
        TActionId action;
        std::string program;
        std::vector<std::string> args;
    };
    const Case cases[] = {
        {TActionId::EditConfigFile, "xdg-open", {root_.Path() + "Config/Karvel.ini"}},
        {TActionId::ShowDatabase, bin + "Datrova", none},
        {TActionId::KarvelUpdateCheck, bin + "KarvelUpdate", {"-c"}},
    };
    for (const Case& c : cases) {
        launched.clear();
        Act(form, c.action)->trigger();
        ASSERT_EQ(launched.size(), 1u) << c.program;
        EXPECT_EQ(launched[0].first, c.program);
        EXPECT_EQ(launched[0].second, c.args) << c.program;
    }
    // The check shows the update action, greyed until the updater answers.
    EXPECT_TRUE(Act(form, TActionId::KarvelUpdate)->isVisible());
    // The check reveals the update action but leaves it greyed.
    EXPECT_FALSE(Act(form, TActionId::KarvelUpdate)->isEnabled());
    // A data viewer that does not start is reported with its path, as the system writes it.
    starts = false;
    ui().shown.clear();
    Act(form, TActionId::ShowDatabase)->trigger();
    ASSERT_EQ(ui().shown.size(), 1u);
    // The failure box gives the message followed by the viewer's path, written with forward
    // slashes.
    EXPECT_EQ(ui().shown[0].text,
              Platform::Cp932::FromUtf8OrThrow("データベースプログラムが見つかりません。\n") + root_.Path() + "bin/Datrova");
    EXPECT_EQ(ui().shown[0].caption, "Karvel");
}

TEST_F(CommandsTest, EditTalkAddSetsThePrefixAndAnEmptyInputLine)
{
    Register("a");
    TFormMain& form = Start();
    OpenTab(form, 0, 1);
    classCharacter& active = *SelectCharacters->Active();
    active.TalkAddText = "old";
    TSEdit* input = form.InputEdit();
    struct Case {
        const char* what;
        std::string line;       // the input line before
        const char* typed;      // nullptr: cancelled
        std::string prefix;     // TalkAddText after
        std::string lineAfter;
    };
    // Cancel keeps the old words and the line. An accepted prefix always replaces TalkAddText, but
    // it is written into the input line only when the line was empty.
    const Case cases[] = {
        {"cancel changes nothing", "", nullptr, "old", ""},
        {"an empty line takes the words", "", "say: ", "say: ", "say: "},
        {"a line with text keeps it", "hello", "yell: ", "yell: ", "hello"},
    };
    for (const Case& c : cases) {
        input->SetCaretLine(c.line);
        QString shown;
        // shown is captured by reference and filled while the dialog is open, before the trigger
        // below returns.
        QTimer::singleShot(0, [&shown, typed = c.typed] {
            auto* dialog = dynamic_cast<TStringDialog*>(QApplication::activeModalWidget());
            if (!dialog) {
                ADD_FAILURE() << "no prompt";
                return;
            }
            shown = dialog->InputArea()->text();
            if (typed)
                dialog->InputArea()->setText(QString::fromUtf8(typed));
            QTest::keyClick(dialog->InputArea(), typed ? Qt::Key_Return : Qt::Key_Escape);
        });
        const std::string before = active.TalkAddText;
        Act(form, TActionId::EditTalkAdd)->trigger();
        EXPECT_EQ(shown.toStdString(), before) << c.what << ": the prompt starts with the current words";
        EXPECT_EQ(active.TalkAddText, c.prefix) << c.what;
        EXPECT_EQ(input->GetCaretLine(), c.lineAfter) << c.what;
        // When the prefix is written into an empty line, the caret ends after it.
        if (c.typed && c.line.empty()) {
            EXPECT_EQ(input->GetCaretPosX(), static_cast<int>(c.lineAfter.size())) << c.what;
        }
    }
}

TEST_F(CommandsTest, NewPrivWindowOpensAnotherWindowEachTime)
{
    Register("a");
    TFormMain& form = Start();
    const auto windows = [] {
        int n = 0;
        for (QWidget* w : QApplication::topLevelWidgets())
            n += dynamic_cast<TFormPriv*>(w) && w->isVisible() ? 1 : 0;
        return n;
    };
    OpenTab(form, 0, 1);
    ASSERT_EQ(windows(), 0);
    // The action and Shift+F6 each open one more private message window.
    Act(form, TActionId::NewPrivWindow)->trigger();
    EXPECT_TRUE(WaitQt([&] { return windows() == 1; }));
    Press(form.EditDummy(), Qt::Key_F6, Qt::ShiftModifier);
    EXPECT_TRUE(WaitQt([&] { return windows() == 2; }));
    // After these opens, LastPrivForm is set.
    EXPECT_TRUE(classPrivMessage::LastPrivForm());
}

TEST_F(CommandsTest, MEditOpensAStatementEditorOnlyWithACharacter)
{
    Register("a");
    TFormMain& form = Start();
    const auto editors = [] {
        int n = 0;
        for (QWidget* w : QApplication::topLevelWidgets())
            n += dynamic_cast<TFormMEdit*>(w) && w->isVisible() ? 1 : 0;
        return n;
    };
    // With no character the action does nothing: processEvents gives any window a chance to show,
    // and none does.
    Act(form, TActionId::MEdit)->trigger();  // no character: nothing
    QCoreApplication::processEvents();
    EXPECT_EQ(editors(), 0);
    OpenTab(form, 0, 1);
    Act(form, TActionId::MEdit)->trigger();
    EXPECT_TRUE(WaitQt([&] { return editors() == 1; }));
    // The character is not blocked: its commands still go out.
    Received();
    // The open editor leaves the character's sending free.
    SelectCharacters->SendToActive("look\n");
    EXPECT_EQ(Received(), Lines{"look"});
}
