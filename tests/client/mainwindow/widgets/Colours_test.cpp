// The colours of the settings in every window of the client, on the player's road: the settings
// file changed and read in again (ReadConfigFile), the windows opened from their commands. A
// desktop colour name ("clWindow", "clBtnFace", "clMenu" ...) stands for the desktop's colour in
// each window alike, never for a colour that the window took from the settings before.
#include "client/mainwindow/widgets/ClientStartUp.h"
#include "client/mainwindow/widgets/CommandActions.h"
#include "client/mainwindow/widgets/FormMain.h"
#include "client/mainwindow/widgets/ListWindow.h"

#include "client/config/Colors.h"
#include "client/config/qt/DesktopColours.h"
#include "client/log/widgets/FormDebug.h"
#include "client/log/widgets/FormMEdit.h"
#include "client/log/widgets/FormPriv.h"
#include "client/map/widgets/FormMap.h"
#include "client/map/widgets/MapCommands.h"
#include "controls/widgets/QorListBox.h"
#include "controls/widgets/SEdit.h"
#include "tests/client/ClientProgramFolder.h"
#include "tests/support/TestSupport.h"
#include "tests/support/qt/QtTestSupport.h"
#include "tools/demoworld/Server.h"

#include <QAction>
#include <QApplication>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QTest>

#include <gtest/gtest.h>

#include <string>

using namespace Qor;

namespace {

using QtTestSupport::WaitQt;

// Where a window shows a colour of the settings, and the desktop's colour that the setting's
// name stands for (the colour the application gives that kind of widget).
struct TColourCase {
    std::string name;
    const QWidget* widget;
    QPalette::ColorRole shown;
    QPalette::ColorRole desktop;
};

void ExpectDesktopColours(const std::vector<TColourCase>& cases, const char* when)
{
    for (const TColourCase& c : cases) {
        ASSERT_TRUE(c.widget) << c.name;
        EXPECT_EQ(c.widget->palette().color(c.shown), QApplication::palette(c.widget).color(c.desktop))
            << c.name << " " << when;
    }
}

class ColoursTest : public testing::Test {
protected:
    void SetUp() override
    {
        env_ = std::make_unique<TestSupport::ClientTestEnvironment>(root_.Path(), "Karvel test colours");
        server_.Start(0);
        TestSupport::RegisterCharacter(root_, "a", server_.Port());
        form_ = ClientStartUp::Start();
        ASSERT_TRUE(form_);
        form_->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(form_));
    }

    void TearDown() override
    {
        env_.reset();
        server_.Stop();
    }

    // Writes the settings file and has the client read it again, as the player does.
    void Settings(const std::string& lines)
    {
        root_.Write("Config/Karvel.ini", lines);
        form_->Commands()->Action(TActionId::ReadConfigFile)->trigger();
        QApplication::processEvents();
    }

    template <typename TWindow>
    static TWindow* TopLevel()
    {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* window = dynamic_cast<TWindow*>(w))
                return window;
        return nullptr;
    }

    TestSupport::TempDir root_;
    std::unique_ptr<TestSupport::ClientTestEnvironment> env_;
    DemoWorld::Server server_;
    TFormMain* form_ = nullptr;
};

// Every colour set to a plain colour and read in, then the file without colours (the default
// names) read in: each window shows the desktop's colours again.
TEST_F(ColoursTest, TheDefaultNamesBringTheDesktopsColoursBackAfterAReload)
{
    const std::string plain = "[Color]\r\nBaseFontColor=$00010203\r\nBaseColor=$00102030\r\n"
                              "WindowTextFontColor=$00040506\r\nWindowTextBackgroundColor=$00405060\r\n"
                              "EditFontColor=$00070809\r\nEditBackgroundColor=$00708090\r\n"
                              "EditBackgroundDisableColor=$00A0B0C0\r\nEditLoudColor=clRed\r\n";
    form_->InputEditWidget()->setFocus(Qt::OtherFocusReason);
    ASSERT_TRUE(WaitQt([&] { return form_->InputEditWidget()->hasFocus(); }));
    Settings(plain);
    ASSERT_EQ(form_->ListWindow->List->palette().color(QPalette::Base), QColor(0x60, 0x50, 0x40));
    ASSERT_EQ(form_->InputEdit()->palette().color(QPalette::Text), QColor(0x09, 0x08, 0x07));
    ASSERT_EQ(MapCommands::FormMap()->palette().color(QPalette::Window), QColor(0x30, 0x20, 0x10));

    Settings("[Color]\r\n");  // every colour back to its default name
    const std::vector<TColourCase> cases = {
        {"main window background (clBtnFace)", form_, QPalette::Window, QPalette::Button},
        {"main window text (clWindowText)", form_, QPalette::WindowText, QPalette::Text},
        {"list background (clWindow)", form_->ListWindow->List, QPalette::Base, QPalette::Base},
        {"list text (clWindowText)", form_->ListWindow->List, QPalette::Text, QPalette::Text},
        {"input background (clWindow)", form_->InputEdit(), QPalette::Base, QPalette::Base},
        {"input text (clWindowText)", form_->InputEdit(), QPalette::Text, QPalette::Text},
        {"map window background (clBtnFace)", MapCommands::FormMap(), QPalette::Window, QPalette::Button},
        {"map window text (clWindowText)", MapCommands::FormMap(), QPalette::WindowText, QPalette::Text},
    };
    ExpectDesktopColours(cases, "after the default names were read in");

    // Once more: the plain colours and back, now with the input line in the moving mode.
    Settings(plain);
    form_->EditDummy()->setFocus(Qt::OtherFocusReason);
    ASSERT_EQ(form_->InputEdit()->palette().color(QPalette::Base), QColor(0xC0, 0xB0, 0xA0));
    Settings("[Color]\r\n");
    ExpectDesktopColours({{"input background in the moving mode (clBtnFace)", form_->InputEdit(), QPalette::Base,
                           QPalette::Button}},
                         "after the default names were read in");
}

// A desktop name for a colour whose role the window itself took from the settings just before
// (the menu colour is the desktop's window colour): the windows that open later, and the list
// window, show the desktop's colour, not the window's base colour.
TEST_F(ColoursTest, EveryWindowTakesADesktopNameFromTheDesktop)
{
    Settings("[Color]\r\nBaseFontColor=$00010203\r\nBaseColor=$00102030\r\n"
             "WindowTextFontColor=clMenuText\r\nWindowTextBackgroundColor=clMenu\r\n"
             "EditFontColor=clInfoText\r\nEditBackgroundColor=clInfoBk\r\n");
    form_->CharacterMenuClick(0);
    ASSERT_TRUE(WaitQt([&] {
        auto state = server_.State(1);
        return state && state->connected && state->stage == DemoWorld::Stage::InWorld;
    }));
    form_->Commands()->Refresh();
    form_->Commands()->Action(TActionId::NewPrivWindow)->trigger();
    form_->Commands()->Action(TActionId::MEdit)->trigger();
    form_->findChild<QAction*>(QStringLiteral("N17"))->trigger();  // デバッグモード
    QApplication::processEvents();
    form_->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(form_));
    form_->InputEditWidget()->setFocus(Qt::OtherFocusReason);
    ASSERT_TRUE(WaitQt([&] { return form_->InputEditWidget()->hasFocus(); }));

    auto* priv = TopLevel<TFormPriv>();
    auto* edit = TopLevel<TFormMEdit>();
    TFormDebug* debug = nullptr;  // a child of the main window (a window of its own)
    for (QObject* child : form_->children())
        if (auto* window = dynamic_cast<TFormDebug*>(child))
            debug = window;
    ASSERT_TRUE(priv && edit && debug);
    const std::vector<TColourCase> cases = {
        {"list background (clMenu)", form_->ListWindow->List, QPalette::Base, QPalette::Window},
        {"list text (clMenuText)", form_->ListWindow->List, QPalette::Text, QPalette::WindowText},
        {"input background (clInfoBk)", form_->InputEdit(), QPalette::Base, QPalette::ToolTipBase},
        {"input text (clInfoText)", form_->InputEdit(), QPalette::Text, QPalette::ToolTipText},
        {"private recipients background (clMenu)", priv->ToBox(), QPalette::Base, QPalette::Window},
        {"private recipients text (clMenuText)", priv->ToBox(), QPalette::Text, QPalette::WindowText},
        {"private input background (clInfoBk)", priv->InputEdit(), QPalette::Base, QPalette::ToolTipBase},
        {"private input text (clInfoText)", priv->InputEdit(), QPalette::Text, QPalette::ToolTipText},
        {"editor input background (clInfoBk)", edit->InputEdit(), QPalette::Base, QPalette::ToolTipBase},
        {"editor input text (clInfoText)", edit->InputEdit(), QPalette::Text, QPalette::ToolTipText},
        {"debug received background (clMenu)", debug->MemoRecvWidget(), QPalette::Base, QPalette::Window},
        {"debug sent text (clMenuText)", debug->MemoSendWidget(), QPalette::Text, QPalette::WindowText},
    };
    ExpectDesktopColours(cases, "opened with desktop names");
    EXPECT_EQ(priv->palette().color(QPalette::Window), QColor(0x30, 0x20, 0x10));
    EXPECT_EQ(debug->palette().color(QPalette::Window), QColor(0x30, 0x20, 0x10));
    EXPECT_EQ(edit->palette().color(QPalette::WindowText), QColor(0x03, 0x02, 0x01));
    priv->close();
    edit->close();
    debug->close();
}

// The names of the settings file against a palette whose every role and group has a colour of
// its own: each name takes the role of its kind (a text colour never the background's).
TEST(DesktopColourTest, EachNameTakesTheRoleOfItsKind)
{
    QPalette desktop;
    int n = 1;
    for (const auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled})
        for (int role = 0; role < QPalette::NColorRoles; ++role)
            desktop.setColor(group, static_cast<QPalette::ColorRole>(role), QColor::fromRgb(n++ * 0x010203));
    struct Case {
        const char* name;
        QPalette::ColorGroup group;
        QPalette::ColorRole role;
    };
    const Case cases[] = {
        {"clWindow", QPalette::Active, QPalette::Base},
        {"clWindowText", QPalette::Active, QPalette::Text},
        {"clBtnFace", QPalette::Active, QPalette::Button},
        {"clBtnText", QPalette::Active, QPalette::ButtonText},
        {"clHighlight", QPalette::Active, QPalette::Highlight},
        {"clHighlightText", QPalette::Active, QPalette::HighlightedText},
        {"clMenu", QPalette::Active, QPalette::Window},
        {"clMenuText", QPalette::Active, QPalette::WindowText},
        {"clGrayText", QPalette::Disabled, QPalette::Text},
        {"clInfoBk", QPalette::Active, QPalette::ToolTipBase},
        {"clInfoText", QPalette::Active, QPalette::ToolTipText},
        {"clBtnShadow", QPalette::Active, QPalette::Dark},
        {"clBtnHighlight", QPalette::Active, QPalette::Light},
        {"clAppWorkSpace", QPalette::Active, QPalette::Mid},
    };
    for (const Case& c : cases) {
        const auto colour = StringToColor(c.name);
        ASSERT_TRUE(colour) << c.name;
        EXPECT_EQ(DesktopColour(*colour, desktop), desktop.color(c.group, c.role)) << c.name;
    }
    EXPECT_EQ(DesktopColour(0x00102030, desktop), QColor(0x30, 0x20, 0x10)) << "plain colours are 0x00BBGGRR";
    EXPECT_FALSE(DesktopColour(clNone, desktop));
    EXPECT_FALSE(DesktopColour(clDefault, desktop));
}

} // namespace
