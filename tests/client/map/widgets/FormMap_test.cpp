// The map window and the eagle-eye window as a player meets them, on Qt's offscreen platform:
// the real start-up in a temporary program folder with the generated skin and demo data, a
// character connected to the demo world on the loopback, and the lines the world receives.
#include "client/map/widgets/FormEagleEye.h"
#include "client/map/widgets/FormMap.h"
#include "client/map/widgets/MapCommands.h"

#include "client/characters/Character.h"
#include "client/characters/CommonData.h"
#include "client/characters/KeyState.h"
#include "client/characters/SaveData.h"
#include "client/characters/SelectCharacters.h"
#include "client/characters/SharedMemory.h"
#include "client/config/ConfigEx.h"
#include "client/config/PosMemory.h"
#include "client/log/IeView.h"
#include "client/log/widgets/IeViewWidget.h"
#include "client/mainwindow/FormMainRules.h"
#include "client/mainwindow/Singletons.h"
#include "client/mainwindow/widgets/ClientStartUp.h"
#include "client/mainwindow/widgets/FormMain.h"
#include "controls/widgets/QorListBox.h"
#include "client/map/ImageStore.h"
#include "client/map/MapPainter.h"
#include "platform/Cp932.h"
#include "platform/Fs.h"
#include "platform/qt/QtDispatcher.h"
#include "tests/client/ClientProgramFolder.h"
#include "tests/support/TestSupport.h"
#include "tests/support/qt/QtTestSupport.h"
#include "tools/demoworld/Play.h"
#include "tools/demoworld/Server.h"
#include "tools/skingen/SkinGen.h"

#include <QAction>
#include <QApplication>
#include <QCursor>
#include <QGuiApplication>
#include <QMenu>
#include <QMouseEvent>
#include <QScreen>
#include <QSplitter>
#include <QTextDocument>

#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

using namespace Qor;
using TestSupport::Sjis;

namespace {

using QtTestSupport::WaitQt;

void Mouse(QWidget* widget, QEvent::Type type, QPoint at, Qt::MouseButton button,
           Qt::KeyboardModifiers modifiers = Qt::NoModifier)
{
    const Qt::MouseButtons buttons = type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::MouseButtons(button);
    QMouseEvent event(type, QPointF(at), QPointF(widget->mapToGlobal(at)), button, buttons, modifiers);
    QApplication::sendEvent(widget, &event);
}

void Click(QWidget* widget, QPoint at, Qt::MouseButton button)
{
    Mouse(widget, QEvent::MouseMove, at, Qt::NoButton);
    Mouse(widget, QEvent::MouseButtonPress, at, button);
    Mouse(widget, QEvent::MouseButtonRelease, at, button);
}

class FormMapTest : public testing::Test {
protected:
    void SetUp() override
    {
        env_ = std::make_unique<TestSupport::ClientTestEnvironment>(root_.Path(), "Karvel map window test", false);
        SkinGen::WriteDemoData(root_.Path());
        DemoWorld::PlayRules rules;
        rules.statusAtLogIn = true;
        DemoWorld::InstallPlay(server_, rules);
        server_.Start(0);
        ResetLastTurnFacing();
    }

    void TearDown() override
    {
        env_.reset();
        server_.Stop();
        for (TKey key : {TKey::LeftButton, TKey::Shift})
            classKeyState::Global().Set(key, false);
    }

    TFormMain& Start()
    {
        TFormMain* form = ClientStartUp::Start();
        EXPECT_TRUE(form);
        return *form;
    }

    void Register() const
    {
        TestSupport::RegisterCharacter(root_, "a", server_.Port());
    }

    // Connects "a"; true once it is in the world with its map drawn.
    bool Connect(TFormMain& form)
    {
        for (QAction* item : form.MenuCharacter()->actions())
            if (FormMainRules::CaptionName(item->property("cp932Caption").toByteArray().toStdString()) == "a")
                item->trigger();
        return WaitQt([&] {
            auto state = server_.State(1);
            return state && state->stage == DemoWorld::Stage::InWorld && !Painter().NameList.Items().empty();
        });
    }

    TFormMap& Map() { return *MapCommands::FormMap(); }
    classMapPainter& Painter() { return Map().Painter(); }
    QAction* DispMap(TFormMain& form) { return form.findChild<QAction*>(QStringLiteral("DispMap")); }

    std::vector<std::string> Lines() { return server_.LinesOf(1); }
    bool Received(const std::string& line, std::size_t from)
    {
        return server_.WaitForLine(line, std::chrono::seconds(5), from).has_value();
    }
    std::string Body(TFormMain& form) { return form.LogView()->GetBodyHtml(); }

    TestSupport::TempDir root_;
    std::unique_ptr<TestSupport::ClientTestEnvironment> env_;
    DemoWorld::Server server_;
};

TEST_F(FormMapTest, MadeAtStartUpBesideTheMainWindowWithItsPicturesAndRules)
{
    TFormMain& form = Start();
    ASSERT_TRUE(MapCommands::FormMap());
    EXPECT_TRUE(Map().isVisible());
    ASSERT_TRUE(DispMap(form));
    EXPECT_TRUE(DispMap(form)->isChecked());
    EXPECT_EQ(MapWindows::MapPainter(), &Painter());
    // The pictures follow the controls, and the map is black without a character.
    ASSERT_TRUE(WaitQt([&] { return Painter().ImageMap.size() == Map().MapView()->size(); }));
    EXPECT_EQ(Painter().ImageMap.pixel(5, 5) & 0xFFFFFF, 0u);
    EXPECT_EQ(Painter().StatusBackBitmap.size(), Map().StatusView()->size());
    EXPECT_EQ(Map().StatusView()->toolTip(), QStringLiteral("Exp:"));

    // The aspect rule with the cursor on the right edge: 230 snaps to 224 x 240.
    const int extraW = Map().Extras().width();
    const int extraH = Map().Extras().height();
    EXPECT_EQ(extraW, Map().width() - Map().MapView()->width());
    EXPECT_EQ(extraH, Map().height() - Map().MapView()->height());
    const QSize asked(extraW + 230, extraH + 100);
    EXPECT_EQ(Map().FormCanResize(asked, QPoint(asked.width(), 0), false), QSize(extraW + 224, extraH + 240));
    EXPECT_EQ(Map().MapStatusText(), QStringLiteral("32 x 32"));
    EXPECT_EQ(Map().FormCanResize(asked, QPoint(asked.width(), 0), true), asked);

    // A size the program sets stays as it is, wherever the pointer is: the rule follows the
    // player's drag of the frame (the desktop tests drag it).
    for (const QPoint pointer : {QPoint(0, 0), QPoint(extraW + 300, 0), QPoint(0, extraH + 200)}) {
        QCursor::setPos(Map().mapToGlobal(pointer));
        const QSize asked = pointer.isNull() ? QSize(extraW + 300, extraH + 200) : QSize(extraW + 280, extraH + 330);
        Map().resize(asked);
        QCoreApplication::processEvents();
        EXPECT_EQ(Map().size(), asked);
    }

    // The side panel on the left: the arrows still point from the picture's centre.
    Config->Map->CharacterNameAreaLeft.store(true);
    form.MapApplyConfig();
    EXPECT_EQ(Map().Splitter()->widget(0), Map().SideView());
    EXPECT_LT(Map().SideView()->x(), Map().MapView()->x());
    QWidget* view = Map().MapView();
    Mouse(view, QEvent::MouseMove, QPoint(view->width() / 2, view->height() / 2 - 40), Qt::NoButton);
    EXPECT_EQ(Map().CursorIdValue(), 103);
    Mouse(view, QEvent::MouseMove, QPoint(view->width() / 2 - 40, view->height() / 2), Qt::NoButton);
    EXPECT_EQ(Map().CursorIdValue(), 101);
    Mouse(view, QEvent::MouseMove, QPoint(view->width() / 2, view->height() / 2), Qt::NoButton);
    EXPECT_EQ(Map().CursorIdValue(), 0);
    Config->Map->CharacterNameAreaLeft.store(false);
    form.MapApplyConfig();
    EXPECT_EQ(Map().Splitter()->widget(1), Map().SideView());

    // Opacity from the settings.
    Config->Advanced->MapTransmissivity.store(128);
    form.MapApplyConfig();
    EXPECT_NEAR(Map().windowOpacity(), 128 / 255.0, 0.01);
    Config->Advanced->MapTransmissivity.store(255);
    form.MapApplyConfig();
    EXPECT_DOUBLE_EQ(Map().windowOpacity(), 1.0);

    // A user's close hides the window through the toggle, which shows it again.
    Map().close();
    EXPECT_FALSE(Map().isVisible());
    EXPECT_FALSE(DispMap(form)->isChecked());
    DispMap(form)->trigger();
    EXPECT_TRUE(Map().isVisible());

    // At shut-down the place is stored, and the size without the dock's bars (the next start
    // adds them again).
    Map().move(40, 30);
    const QSize size = Map().size();
    auto* dock = Map().findChild<QWidget*>(QStringLiteral("ControlBar3"));
    const int bars = dock ? dock->height() : 0;
    MapCommands::FreeMapWindows();
    EXPECT_EQ(PosMemory->FormMap->Width, size.width());
    EXPECT_EQ(PosMemory->FormMap->Height, size.height() - bars);
    EXPECT_FALSE(MapCommands::FormMap());
    EXPECT_EQ(MapWindows::MapPainter(), nullptr);
}

TEST_F(FormMapTest, AnExitStoresNoPlaceWithTheTitleBarOffEveryScreen)
{
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    struct Case {
        QPoint place;
        QPoint stored;  // x -1: at the screen's right edge
    };
    const Case cases[] = {
        {{40, 30}, {40, 30}},                            // on the screen: kept
        {{40, screen.top() - 600}, {40, screen.top()}},  // above it: brought down
        {{screen.right() + 50, 30}, {-1, 30}},           // beside it: brought back
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.place.x() << "," << c.place.y());
        Start();
        Map().move(c.place);
        QApplication::processEvents();
        const int width = Map().frameGeometry().width();
        ClientStartUp::Finish();
        classPosMemory positions;
        positions.SaveOnDestroy = false;
        const QPoint stored(c.stored.x() == -1 ? screen.right() + 1 - width : c.stored.x(), c.stored.y());
        EXPECT_EQ(QPoint(positions.FormMap->Left, positions.FormMap->Top), stored);
    }
}

TEST_F(FormMapTest, TheDemoCharactersMapStatusStepsTurnsAndToggle)
{
    Register();
    TFormMain& form = Start();
    ASSERT_TRUE(Connect(form));
    // The villager's name is on the map; the picture is the model's, stretched.
    const auto villager = [&] {
        for (const auto& item : Painter().NameList.Items())
            if (item.Name == Sjis("村人"))
                return item;
        return classCharacterNameList::TNameItem{};
    };
    ASSERT_FALSE(villager().Name.empty());
    // The caption names the area and the land.
    EXPECT_TRUE(WaitQt([&] { return Map().windowTitle() == QString::fromUtf8("はじまりの広場 （デモの国）"); }))
        << Map().windowTitle().toStdString();
    const QPoint middle(Painter().ImageMap.width() / 2, Painter().ImageMap.height() / 2);
    ASSERT_TRUE(WaitQt([&] { return (Painter().ImageMap.pixel(middle) & 0xFFFFFF) != 0; }));
    // The panel shows the demo's status: the HP bar's first cell at x 20.
    const auto& bar = ImageStore->HpMpBar();
    const auto cellPixel = [&](int cell, int column) {
        QImage image(100, 15, QImage::Format_RGB32);
        image.fill(Qt::black);
        bar.Draw(image, 0, 0, cell);
        return image.pixel(column, 1) & 0xFFFFFF;
    };
    ASSERT_TRUE(WaitQt([&] { return (Painter().StatusBackBitmap.pixel(20, 9) & 0xFFFFFF) == cellPixel(0, 0); }));
    EXPECT_EQ(Map().StatusView()->toolTip(), QStringLiteral("Exp:300"));

    // A right click hits; the world hits back and the lost segment shows.
    std::size_t from = Lines().size();
    QWidget* view = Map().MapView();
    const QPoint centre(view->width() / 2, view->height() / 2);
    Click(view, centre + QPoint(0, -40), Qt::RightButton);
    ASSERT_TRUE(Received("hit", from));
    const int W = Painter().StatusBackBitmap.width(), L = W - 125;
    const int hpW = static_cast<int>(std::floor(L * 110.0 / 120.0 + 0.5));
    EXPECT_TRUE(WaitQt([&] {
        return (Painter().StatusBackBitmap.pixel(20 + hpW + 1, 9) & 0xFFFFFF) == cellPixel(1, 1);
    })) << "the lost HP segment";

    // A left click above the centre steps forward; the villager's name comes a row nearer.
    const int rowBefore = villager().Top;
    from = Lines().size();
    Mouse(view, QEvent::MouseMove, centre + QPoint(0, -60), Qt::NoButton);
    EXPECT_EQ(Map().CursorIdValue(), 103);
    Mouse(view, QEvent::MouseButtonPress, centre + QPoint(0, -60), Qt::LeftButton);
    Mouse(view, QEvent::MouseButtonRelease, centre + QPoint(0, -60), Qt::LeftButton);
    classKeyState::Global().Set(TKey::LeftButton, false);
    EXPECT_TRUE(WaitQt([&] {
        return villager().Top > rowBefore;
    })) << "the step redraws the names";

    // A turn gesture on the north-up map: Shift and 30 pixels above the centre while facing
    // north sends nothing (the facing it has); to the right sends "turn e" once.
    Map().activateWindow();
    ASSERT_TRUE(WaitQt([&] { return Map().isActiveWindow(); }));
    from = Lines().size();
    Mouse(view, QEvent::MouseMove, centre + QPoint(0, -30), Qt::NoButton, Qt::ShiftModifier);
    Mouse(view, QEvent::MouseMove, centre + QPoint(40, 0), Qt::NoButton, Qt::ShiftModifier);
    Mouse(view, QEvent::MouseMove, centre + QPoint(60, 5), Qt::NoButton, Qt::ShiftModifier);
    Mouse(view, QEvent::MouseMove, centre + QPoint(10, 10), Qt::NoButton, Qt::ShiftModifier);  // dead zone
    ASSERT_TRUE(Received("turn e", from));
    ASSERT_TRUE(WaitQt([&] { return SelectCharacters->Active()->common->flags->facing.load() == 6; }));
    const auto sent = Lines();
    EXPECT_EQ(std::count(sent.begin() + static_cast<long>(from), sent.end(), "turn e"), 1);
    EXPECT_EQ(std::count(sent.begin() + static_cast<long>(from), sent.end(), "turn n"), 0);

    // No gesture while the main window is hidden; shown again, the same move turns.
    form.hide();
    Map().activateWindow();
    ASSERT_TRUE(WaitQt([&] { return Map().isActiveWindow(); }));
    from = Lines().size();
    Mouse(view, QEvent::MouseMove, centre + QPoint(0, 60), Qt::NoButton, Qt::ShiftModifier);
    server_.WaitForLine("turn s", std::chrono::milliseconds(300), from);
    EXPECT_EQ(Lines().size(), from) << "nothing sent with the main window hidden";
    form.show();
    Map().activateWindow();
    ASSERT_TRUE(WaitQt([&] { return Map().isActiveWindow(); }));
    Mouse(view, QEvent::MouseMove, centre + QPoint(0, 61), Qt::NoButton, Qt::ShiftModifier);
    EXPECT_TRUE(Received("turn s", from));

    // The compass click switches to the rotating map.
    from = Lines().size();
    Click(Map().SideView(), QPoint(20, 20), Qt::LeftButton);
    EXPECT_TRUE(Received("#ex-map style=turn", from));

    // Close hides and leaves the window; the toggle shows it and asks for the map again.
    from = Lines().size();
    Map().close();
    EXPECT_FALSE(Map().isVisible());
    ASSERT_TRUE(Received("#leave-win", from));
    DispMap(form)->trigger();
    EXPECT_TRUE(Map().isVisible());
    ASSERT_TRUE(Received("#enter-win", from));
    EXPECT_TRUE(Received("#map", from));
}

// Counts the paints of a widget.
class PaintCounter : public QObject {
public:
    int count = 0;
    bool eventFilter(QObject*, QEvent* event) override
    {
        count += event->type() == QEvent::Paint;
        return false;
    }
};

TEST_F(FormMapTest, WithClientSideSpellsACastFlashesItsFramesOverTheMap)
{
    Register();
    TFormMain& form = Start();
    Config->Map->DispMagicClientSide.store(true);
    ASSERT_TRUE(Connect(form));
    PaintCounter paints;
    Map().MapView()->installEventFilter(&paints);
    std::size_t from = Lines().size();
    SelectCharacters->SendToActive("cast fire\n");
    ASSERT_TRUE(Received("cast fire", from));
    // Three effect frames 20 ms apart, the plain map and the block's render, within 400 ms
    // (the idle redraw comes every 500 ms).
    WaitQt([] { return false; }, std::chrono::milliseconds(400));
    EXPECT_GE(paints.count, 5);
    Map().MapView()->removeEventFilter(&paints);
}

TEST_F(FormMapTest, SpellFramesArePlainStretchesWithoutGuideLines)
{
    Start();
    Config->Map->AntiAlias.store(true);
    Config->Map->MouseMoveLine.store(true);
    Map().activateWindow();
    ASSERT_TRUE(WaitQt([&] { return Map().isActiveWindow(); }));
    classKeyState::Global().Set(TKey::LeftButton, true);  // the guide lines show while it is held
    const QImage& shown = Painter().ImageMap;
    ASSERT_GT(shown.width(), 224);
    // A one-pixel checkerboard: a smoothed stretch mixes grey in, a plain one does not.
    QImage checks(224, 240, QImage::Format_RGB32);
    for (int y = 0; y < checks.height(); ++y)
        for (int x = 0; x < checks.width(); ++x)
            checks.setPixel(x, y, (x + y) % 2 ? qRgb(255, 255, 255) : qRgb(0, 0, 0));
    const auto greys = [&] {
        int n = 0;
        for (int y = 0; y < shown.height(); ++y)
            for (int x = 0; x < shown.width(); ++x) {
                const QRgb p = shown.pixel(x, y) & 0xFFFFFF;
                n += p != 0xFFFFFF && p != 0;
            }
        return n;
    };
    // One colour: the guide lines are the only pixels of another.
    QImage plain(224, 240, QImage::Format_RGB32);
    plain.fill(QColor(0x10, 0x80, 0x10));
    const auto others = [&] {
        int n = 0;
        for (int y = 0; y < shown.height(); ++y)
            for (int x = 0; x < shown.width(); ++x)
                n += (shown.pixel(x, y) & 0xFFFFFF) != 0x108010;
        return n;
    };
    Map().ShowMagicFrame(checks, true);
    EXPECT_EQ(greys(), 0) << "a spell frame is not smoothed";
    Map().ShowMagicFrame(plain, true);
    EXPECT_EQ(others(), 0) << "a spell frame has no guide lines";
    // The map itself follows AntiAlias and MouseMoveLine.
    Map().ShowMapFrame(checks, true);
    EXPECT_GT(greys(), 0);
    Map().ShowMapFrame(plain, true);
    EXPECT_GT(others(), 0);
    classKeyState::Global().Set(TKey::LeftButton, false);
}

TEST_F(FormMapTest, StatusButtonsAndTheListBoxAnswer)
{
    Register();
    TFormMain& form = Start();
    ASSERT_TRUE(Connect(form));
    QWidget* status = Map().StatusView();
    const int W = status->width();
    // The world's first status has been drawn: no later drawing changes the panel under the test.
    ASSERT_TRUE(WaitQt([&] { return status->toolTip() == QStringLiteral("Exp:300"); }));
    // A window colour of its own, which the skin's pictures do not have.
    Config->BaseColorValue.store(0x563412);
    // Pressed and released outside: the look comes back and nothing runs.
    const QImage before = Painter().StatusBackBitmap.copy();
    Mouse(status, QEvent::MouseButtonPress, QPoint(W - 90, 40), Qt::LeftButton);
    EXPECT_TRUE(Map().StatusButtonPressed(1));
    EXPECT_NE(Painter().StatusBackBitmap, before);
    // The pressed look covers the button's 24 x 15 pixels and nothing beside or below them.
    const QImage& pressed = Painter().StatusBackBitmap;
    for (int y = 0; y < 50; ++y)
        for (int x = W - 110; x < W - 60; ++x) {
            if (x < W - 100 || x > W - 77 || y < 35 || y > 49) {
                ASSERT_EQ(pressed.pixel(x, y), before.pixel(x, y)) << "outside the button at " << x << "," << y;
            }
        }
    Mouse(status, QEvent::MouseButtonRelease, QPoint(W - 30, 10), Qt::LeftButton);
    EXPECT_FALSE(Map().StatusButtonPressed(1));
    EXPECT_EQ(Painter().StatusBackBitmap, before);
    // Released over it: the main window's skill view, the command table's action.
    auto* skills = form.findChild<QAction*>(QStringLiteral("Skills"));
    ASSERT_TRUE(skills);
    // Its rule enables it once the character is connected (the rules are applied every 200 ms).
    ASSERT_TRUE(WaitQt([&] { return skills->isEnabled(); }, std::chrono::milliseconds(2000)));
    int shown = 0;
    QObject::connect(skills, &QAction::triggered, [&] { ++shown; });
    Mouse(status, QEvent::MouseButtonPress, QPoint(W - 60, 40), Qt::LeftButton);
    EXPECT_TRUE(Map().StatusButtonPressed(2));
    Mouse(status, QEvent::MouseButtonRelease, QPoint(W - 55, 45), Qt::LeftButton);
    EXPECT_EQ(shown, 1);
    EXPECT_EQ(Painter().StatusBackBitmap, before);

    // The list box over the side panel: items 2 and 5 selected and a left click.
    ASSERT_TRUE(Map().NameListWidget());
    classNameListBox* box = Map().NameListBox();
    ASSERT_TRUE(box);
    for (int i = 1; i <= 6; ++i)
        box->AddItem("item " + std::to_string(i));
    box->Show();
    auto* list = Map().NameListWidget();
    list->item(1)->setSelected(true);
    list->item(4)->setSelected(true);
    std::size_t from = Lines().size();
    Mouse(list->viewport(), QEvent::MouseButtonRelease, QPoint(5, 5), Qt::LeftButton);
    ASSERT_TRUE(Received("2 5 ", from));
    EXPECT_TRUE(list->selectedItems().isEmpty());
    from = Lines().size();
    Mouse(list->viewport(), QEvent::MouseButtonRelease, QPoint(5, 5), Qt::LeftButton);
    EXPECT_TRUE(Received(".", from));
    from = Lines().size();
    Mouse(list->viewport(), QEvent::MouseButtonRelease, QPoint(5, 5), Qt::MiddleButton);
    EXPECT_TRUE(Received("-", from));
}

TEST_F(FormMapTest, EagleEyeOpensSavesAndComesBackAndMapShotsNeverOverwrite)
{
    Register();
    TFormMain& form = Start();
    ASSERT_TRUE(Connect(form));
    TEagleEyeWindows* eyes = MapCommands::EagleEyeWindows();
    ASSERT_TRUE(eyes);
    EXPECT_FALSE(eyes->Window());
    SelectCharacters->SendToActive("cast eagle eye\n");
    ASSERT_TRUE(WaitQt([&] { return eyes->Window() && eyes->Window()->isVisible(); }));
    TFormEagleEye* window = eyes->Window();
    EXPECT_NE(window->Picture().pixel(240, 248) & 0xFFFFFF, 0u) << "the overview is drawn";

    // A middle click saves the picture and logs it.
    QMouseEvent middle(QEvent::MouseButtonPress, QPointF(5, 5), QPointF(window->mapToGlobal(QPoint(5, 5))),
                       Qt::MiddleButton, Qt::MiddleButton, Qt::NoModifier);
    QApplication::sendEvent(window, &middle);
    const std::string folder = root_.Path() + "a.chara/ScreenShot/EagleEye/";
    ASSERT_TRUE(std::filesystem::is_directory(folder));
    EXPECT_EQ(std::filesystem::status(folder).permissions() & std::filesystem::perms::all, std::filesystem::perms::owner_all);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder), {}), 1);
    EXPECT_TRUE(WaitQt([&] { return Body(form).find(Sjis("イーグルアイのスクリーンショットを保存しました")) != std::string::npos; }));
    // The log names the picture by its file URL, which the saved log finds as the view does.
    EXPECT_NE(Body(form).find("<img src=\"" + classIeView::FileUrl(Platform::Fs::FromNative(folder))), std::string::npos)
        << Body(form);
    // ... and its saved line names the file as the system writes it.
    EXPECT_NE(Body(form).find(Sjis("イーグルアイのスクリーンショットを保存しました（") + Platform::Fs::FromNative(folder)),
              std::string::npos)
        << Body(form);

    // Closed, the window goes; the next picture makes a new one at the stored place.
    window->move(60, 70);
    window->close();
    ASSERT_TRUE(WaitQt([&] { return !eyes->Window(); }));
    EXPECT_EQ(PosMemory->FormEagleEye->Left, 60);
    SelectCharacters->SendToActive("cast eagle eye\n");
    ASSERT_TRUE(WaitQt([&] { return eyes->Window() && eyes->Window()->isVisible(); }));
    EXPECT_EQ(eyes->Window()->pos(), QPoint(60, 70));

    // Two map shots within a second: two files.
    const std::string first = MapCommands::SSMap();
    const std::string second = MapCommands::SSMap();
    ASSERT_FALSE(first.empty());
    ASSERT_FALSE(second.empty());
    EXPECT_NE(first, second);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(root_.Path() + "a.chara/ScreenShot/Map/"), {}), 2);
    QImage saved(QString::fromStdString(root_.Path() + "a.chara/ScreenShot/Map/" +
                                        first.substr(first.rfind('\\') + 1)));
    EXPECT_EQ(saved.size(), Painter().ImageMap.size());
}

TEST(MapCursorTest, SkinCursorsLoadWithTheirHotSpotsAndBrokenFilesGiveTheArrow)
{
    TestSupport::TempDir dir;
    SkinGen::WriteSkin(dir.Path() + "Skins/Default");
    const std::string folder = Platform::Fs::FromNative(dir.Path()) + "Skins\\Default\\Cursor\\";
    for (const char* file : TFormMap::CursorFiles)
        EXPECT_TRUE(TFormMap::LoadCursor(folder + file)) << file;
    // The arrows' tips: up at the top, down at the bottom, right at the right.
    EXPECT_LT(TFormMap::LoadCursor(folder + "MouseUp.cur")->hotSpot().y(), 8);
    EXPECT_GT(TFormMap::LoadCursor(folder + "MouseDown.cur")->hotSpot().y(), 24);
    EXPECT_GT(TFormMap::LoadCursor(folder + "MouseRight.cur")->hotSpot().x(), 24);
    EXPECT_FALSE(TFormMap::LoadCursor(folder + "Missing.cur"));
    dir.Write("Skins/Default/Cursor/Broken.cur", std::string("\0\0\2\0\1\0garbage that is no picture at all", 38));
    EXPECT_FALSE(TFormMap::LoadCursor(folder + "Broken.cur"));
}

TEST_F(FormMapTest, NameHintsArePlainTextAndShiftFlipsTheNames)
{
    Register();
    TFormMain& form = Start();
    ASSERT_TRUE(Connect(form));
    QWidget* view = Map().MapView();
    // A name that looks like markup: the hint shows it as it stands.
    classCharacterNameList::TRows rows;
    auto object = std::make_unique<classGraCacheCharaGra::TCharaGraData>();
    object->Name = "<b>Bold</b>";
    object->Column = 0;
    object->Row = 0;
    rows[0].push_back(std::move(object));
    Painter().NameList.Rebuild(rows, view->width() / 7, view->height() / 7.5);
    Mouse(view, QEvent::MouseMove, QPoint(view->width() / 14, view->height() / 10), Qt::NoButton);
    const QString hint = view->toolTip();
    EXPECT_TRUE(Qt::mightBeRichText(hint));
    QTextDocument document;
    document.setHtml(hint);
    EXPECT_EQ(document.toPlainText(), QStringLiteral("<b>Bold</b>"));
    EXPECT_NE(Map().CursorIdValue(), 0) << "the id stays while the arrow shows";
    Mouse(view, QEvent::MouseMove, QPoint(view->width() - 5, view->height() / 2), Qt::NoButton);
    EXPECT_TRUE(view->toolTip().isEmpty());

    // Shift held while the client is active hides the names that CharacterNameDraw shows.
    const auto nameWhite = [&] {
        const QImage& map = Painter().ImageMap;
        for (int y = 0; y < map.height() / 7; ++y)
            for (int x = 0; x < map.width() / 7; ++x)
                if ((map.pixel(x, y) & 0xFFFFFF) == 0xFFFFFF)
                    return true;
        return false;
    };
    SelectCharacters->Active()->RedrawMapWindow();
    Painter().NameList.Rebuild(rows, view->width() / 7, view->height() / 7.5);
    classLockObjectKey<classMakeMapLink>(SelectCharacters->Active()->common->makeMap)->PaintToWindow();
    EXPECT_TRUE(nameWhite());
    Map().activateWindow();
    ASSERT_TRUE(WaitQt([] { return QGuiApplication::applicationState() == Qt::ApplicationActive; }));
    classKeyState::Global().Set(TKey::Shift, true);
    classLockObjectKey<classMakeMapLink>(SelectCharacters->Active()->common->makeMap)->PaintToWindow();
    EXPECT_FALSE(nameWhite());
}

TEST_F(FormMapTest, AScreenshotThatCannotBeWrittenIsReportedAndLeavesNoFile)
{
    Register();
    TFormMain& form = Start();
    ASSERT_TRUE(Connect(form));
    // The Map folder is taken by a file.
    root_.Write("a.chara/ScreenShot/Map", "not a folder");
    EXPECT_EQ(MapCommands::SSMap(), "");
    EXPECT_TRUE(WaitQt([&] { return Body(form).find(Sjis("フォルダを作成できません")) != std::string::npos; }));
    EXPECT_NE(Body(form).find("class_system_ng"), std::string::npos);
    EXPECT_EQ(Body(form).find("<img"), std::string::npos);
    // The character's save data is not left locked.
    classLockObjectKey<classSaveData> saveData(SelectCharacters->Active()->common->saveData);
    EXPECT_TRUE(saveData.Get());
}

} // namespace
