// The signboard editor against the demo world far away: the world's answers wait in a proxy
// and arrive when the test lets them, between the player's keys, as from a slow world. The
// player writes through the main window's keys and the editor.
#include "client/mainwindow/widgets/ClientStartUp.h"
#include "client/mainwindow/widgets/FormMain.h"

#include "client/characters/Character.h"
#include "client/characters/CommonData.h"
#include "client/characters/SelectCharacters.h"
#include "client/log/IeView.h"
#include "client/log/widgets/FormMEdit.h"
#include "client/mainwindow/Singletons.h"
#include "controls/widgets/SEdit.h"
#include "tests/client/ClientProgramFolder.h"
#include "tests/support/TestSupport.h"
#include "tests/support/qt/QtTestSupport.h"
#include "tools/demoworld/DelayProxy.h"
#include "tools/demoworld/World.h"

#include <QApplication>
#include <QLineEdit>
#include <QPointer>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>

using namespace Qor;

namespace {

using QtTestSupport::WaitQt;
using TestSupport::Sjis;
using Lines = std::vector<std::string>;

class SignboardFarWorldTest : public testing::Test {
protected:
    void SetUp() override
    {
        env_ = std::make_unique<TestSupport::ClientTestEnvironment>(root_.Path(), "Karvel test far world");
        worlds_.Start(0);
        proxy_ = std::make_unique<DemoWorld::DelayProxy>(worlds_.First().Port(), DemoWorld::Ms{0});
        proxy_->Start(0);
        TestSupport::RegisterCharacter(root_, "a", proxy_->Port());
    }

    void TearDown() override
    {
        env_.reset();
        proxy_->Stop();
        worlds_.Stop();
    }

    // The client on the desktop with its character in the world; the world's lines wait in
    // the proxy from now on.
    void Enter()
    {
        form_ = ClientStartUp::Start();
        ASSERT_TRUE(form_);
        form_->activateWindow();
        form_->CharacterMenuClick(0);
        ASSERT_TRUE(WaitQt([&] {
            auto state = worlds_.First().State(1);
            return state && state->stage == DemoWorld::Stage::InWorld;
        }));
        Settle();
        proxy_->Hold(true);
        ToTheGameKeys();
    }

    // The player is back at the main window, on the game keys.
    void ToTheGameKeys()
    {
        form_->activateWindow();
        ASSERT_TRUE(WaitQt([&] { return QApplication::activeWindow() == form_; }));
        form_->EditDummy()->setFocus();
        ASSERT_TRUE(WaitQt([&] { return QApplication::focusWidget() == form_->EditDummy(); }));
    }

    classMEdit& Edit() { return static_cast<classMEdit&>(*SelectCharacters->Active()->common->medit); }
    bool Blocked() { return SelectCharacters->Active()->common->flags->blocked.load(); }
    TFormMEdit* Editor() { return static_cast<TFormMEdit*>(Edit().Window()); }

    static int EditorsOnScreen()
    {
        int count = 0;
        for (QWidget* window : QApplication::topLevelWidgets())
            if (dynamic_cast<TFormMEdit*>(window) && window->isVisible())
                ++count;
        return count;
    }

    // A key as the player presses it, to whatever has the keyboard.
    static void Key(int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
    {
        QWidget* focus = QApplication::focusWidget();
        ASSERT_TRUE(focus);
        QTest::keyClick(focus, static_cast<Qt::Key>(key), modifiers);
    }
    static void Type(const char* text)
    {
        for (; *text; ++text) {
            QWidget* focus = QApplication::focusWidget();
            ASSERT_TRUE(focus);
            QTest::keyClick(focus, *text);
        }
    }

    // The S key opens the editor; the player waits until it has the keyboard.
    TFormMEdit* Write()
    {
        Key(Qt::Key_S);
        TFormMEdit* editor = Editor();
        EXPECT_TRUE(editor) << "the S key opens the editor";
        if (editor) {
            EXPECT_TRUE(WaitQt([&] { return QApplication::activeWindow() == editor; }));
        }
        return editor;
    }

    // Lets the world's waiting lines through up to and including the first `last`, and waits
    // until the client has taken them (a line of the proxy's own follows them to the log).
    void Deliver(const std::string& last)
    {
        static int mark = 0;
        const std::string settled = "DM > settled-" + std::to_string(++mark);
        ASSERT_TRUE(proxy_->WaitForHeld([&](const Lines& held) {
            return std::find(held.begin(), held.end(), last) != held.end();
        }, DemoWorld::Ms{10000})) << last;
        const Lines held = proxy_->Held();
        proxy_->Release(static_cast<std::size_t>(std::find(held.begin(), held.end(), last) - held.begin()) + 1, settled);
        ASSERT_TRUE(WaitQt([&] { return form_->LogView()->GetBodyHtml().find(settled.substr(5)) != std::string::npos; }))
            << settled;
    }

    // The client has taken what the world has sent so far.
    void Settle()
    {
        static int mark = 0;
        const std::string line = "DM > ready-" + std::to_string(++mark);
        ASSERT_TRUE(worlds_.First().Send(1, line));
        ASSERT_TRUE(WaitQt([&] { return form_->LogView()->GetBodyHtml().find(line.substr(5)) != std::string::npos; }));
    }
    // The lines the world took after the last "write".
    Lines TakenSinceLastWrite()
    {
        const Lines all = worlds_.First().LinesOf(1);
        const auto write = std::find(all.rbegin(), all.rend(), "write");
        return Lines(write.base(), all.end());
    }

    TestSupport::TempDir root_;
    std::unique_ptr<TestSupport::ClientTestEnvironment> env_;
    DemoWorld::DemoWorlds worlds_{DemoWorld::Scenario::Default()};
    std::unique_ptr<DemoWorld::DelayProxy> proxy_;
    TFormMain* form_ = nullptr;
};

// S, Esc, S, then the answers to the first editor arrive while the player writes in the
// second: they close nothing and open nothing, and the whole text becomes the signboard.
TEST_F(SignboardFarWorldTest, TheLateAnswersOfACancelledEditorLeaveTheNextOneAlone)
{
    Enter();
    QPointer<TFormMEdit> first = Write();
    ASSERT_TRUE(first);
    Key(Qt::Key_Escape);
    ASSERT_TRUE(WaitQt([&] { return first.isNull(); }));
    ToTheGameKeys();
    QPointer<TFormMEdit> second = Write();
    ASSERT_TRUE(second);
    Type("lo");

    // The world's "#m-edit" and "#." of the first editor, late.
    Deliver(Sjis("DM > 看板に書くのをやめた。"));
    ASSERT_FALSE(second.isNull()) << "the late answer closed the editor being written in";
    EXPECT_EQ(Editor(), second.data());
    EXPECT_TRUE(Blocked());
    Type("s");

    // The world's "#m-edit" that answers the second "write".
    Deliver("#m-edit");
    ASSERT_FALSE(second.isNull());
    EXPECT_EQ(EditorsOnScreen(), 1) << "no second editor";
    Type("t");
    EXPECT_EQ(second->InputEdit()->GetText(), "lost");
    Key(Qt::Key_Return, Qt::ShiftModifier);
    ASSERT_TRUE(WaitQt([&] { return second.isNull(); }));

    Deliver(Sjis("DM > 看板に書きました。"));
    EXPECT_EQ(TakenSinceLastWrite(), (Lines{"lost", "."})) << "the whole text, and no game key";
    EXPECT_EQ(EditorsOnScreen(), 0);
    EXPECT_FALSE(Edit().IsOpen());
    EXPECT_FALSE(Blocked());
}

// Keys typed right after S, before the editor has the keyboard, are the editor's: they are
// typed into it, and none of them is a game key.
TEST_F(SignboardFarWorldTest, KeysBeforeTheEditorHasTheKeyboardAreTypedIntoIt)
{
    Enter();
    const bool boarded = SelectCharacters->Active()->common->flags->boarded.load();
    QTest::keyClick(form_->EditDummy(), Qt::Key_S);
    QPointer<TFormMEdit> editor = Editor();
    ASSERT_TRUE(editor);
    // The T key turns the map, B boards: here they are text.
    QTest::keyClicks(form_->EditDummy(), "tb");
    QTest::keyClick(form_->EditDummy(), Qt::Key_Return, Qt::ShiftModifier);
    ASSERT_TRUE(WaitQt([&] { return editor.isNull(); }));
    Deliver(Sjis("DM > 看板に書きました。"));
    EXPECT_EQ(TakenSinceLastWrite(), (Lines{"tb", "."}));
    EXPECT_EQ(SelectCharacters->Active()->common->flags->boarded.load(), boarded);
    EXPECT_FALSE(Blocked());
}

}  // namespace
