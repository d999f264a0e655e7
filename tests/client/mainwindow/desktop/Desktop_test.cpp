// The client's windows on a real X server with a window manager (Xvfb and openbox, started by
// this program; every test is skipped without them): the map window's frame is on the screen
// at the first start, and the captions the window manager shows are the windows' own texts.
#include "client/mainwindow/widgets/ClientStartUp.h"
#include "client/mainwindow/widgets/FormMain.h"
#include "client/config/PosMemory.h"
#include "client/map/widgets/FormMap.h"
#include "client/map/widgets/MapCommands.h"
#include "platform/UiHooks.h"
#include "tests/client/ClientProgramFolder.h"
#include "tests/support/TestSupport.h"
#include "tests/support/qt/QtTestSupport.h"

#include <QApplication>
#include <QGuiApplication>
#include <QScreen>

#include <xcb/xcb.h>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

using namespace Qor;

namespace {

using QtTestSupport::WaitQt;

bool g_desktop = false;

// A process started with an argument list; ended and reaped when the program ends.
pid_t Spawn(const char* program, std::initializer_list<const char*> args, const char* display)
{
    const pid_t pid = ::fork();
    if (pid == 0) {
        if (display)
            ::setenv("DISPLAY", display, 1);
        const int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, 1);
        ::dup2(null, 2);
        std::vector<char*> argv{const_cast<char*>(program)};
        for (const char* a : args)
            argv.push_back(const_cast<char*>(a));
        argv.push_back(nullptr);
        ::execv(program, argv.data());
        ::_exit(127);
    }
    return pid;
}

// The window manager's name for a window: _NET_WM_NAME as openbox shows it.
std::string ShownTitle(const QWidget& window)
{
    xcb_connection_t* c = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(c)) {
        xcb_disconnect(c);
        return {};
    }
    const auto atom = [c](const char* name) {
        auto* r = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, static_cast<std::uint16_t>(std::strlen(name)), name),
                                        nullptr);
        const xcb_atom_t a = r ? r->atom : 0;
        std::free(r);
        return a;
    };
    const xcb_atom_t netName = atom("_NET_WM_NAME"), utf8 = atom("UTF8_STRING");
    auto* r = xcb_get_property_reply(
        c, xcb_get_property(c, 0, static_cast<xcb_window_t>(window.winId()), netName, utf8, 0, 1024), nullptr);
    std::string title;
    if (r) {
        title.assign(static_cast<const char*>(xcb_get_property_value(r)),
                     static_cast<std::size_t>(xcb_get_property_value_length(r)));
        std::free(r);
    }
    xcb_disconnect(c);
    return title;
}

class DesktopTest : public testing::Test {
protected:
    void SetUp() override
    {
        if (!g_desktop)
            GTEST_SKIP() << "no Xvfb and openbox";
        env_ = std::make_unique<TestSupport::ClientTestEnvironment>(root_.Path(), "Karvel test desktop");
        // A registered character: no wizard at start.
        TestSupport::RegisterCharacter(root_, "a", 1);
    }
    void TearDown() override { env_.reset(); }

    TestSupport::TempDir root_;
    std::unique_ptr<TestSupport::ClientTestEnvironment> env_;
};

TEST_F(DesktopTest, TheMapWindowsFrameIsOnTheScreenAtTheFirstStart)
{
    TFormMain* form = ClientStartUp::Start();
    ASSERT_TRUE(form);
    TFormMap* map = MapCommands::FormMap();
    ASSERT_TRUE(map);
    // The window manager has framed both windows (a title bar above the client area).
    ASSERT_TRUE(WaitQt([&] { return map->frameGeometry().top() < map->geometry().top(); },
                       std::chrono::milliseconds(5000)));
    ASSERT_TRUE(WaitQt([&] { return form->frameGeometry().top() < form->geometry().top(); },
                       std::chrono::milliseconds(5000)));
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    // The stored places are the frames' (map 0,0; main window 417,0).
    EXPECT_TRUE(WaitQt([&] { return map->frameGeometry().topLeft() == QPoint(0, 0); }, std::chrono::milliseconds(3000)))
        << "map frame at " << map->frameGeometry().x() << "," << map->frameGeometry().y();
    EXPECT_TRUE(screen.contains(map->frameGeometry().topLeft()));
    EXPECT_EQ(form->frameGeometry().topLeft(), QPoint(417, 0));

    // The captions as the window manager shows them: the windows' own texts, nothing added.
    EXPECT_EQ(ShownTitle(*form), "Karvel");
    EXPECT_EQ(ShownTitle(*map), "Area Name （World Name）");

    // An exit with nothing moved stores the frames' places.
    ClientStartUp::Finish();
    classPosMemory positions;
    positions.SaveOnDestroy = false;
    EXPECT_EQ(positions.FormMap->Left, 0);
    EXPECT_EQ(positions.FormMap->Top, 0);
    EXPECT_EQ(positions.FormMain->Left, 417);
    EXPECT_EQ(positions.FormMain->Top, 0);
}

} // namespace

int main(int argc, char** argv)
{
    testing::InitGoogleTest(&argc, argv);
    pid_t xvfb = -1, wm = -1;
    const std::string display = ::access("/usr/bin/openbox", X_OK) == 0 ? TestSupport::StartXvfb(xvfb) : std::string();
    if (!display.empty()) {
        wm = Spawn("/usr/bin/openbox", {}, display.c_str());
        ::setenv("DISPLAY", display.c_str(), 1);
        ::setenv("QT_QPA_PLATFORM", "xcb", 1);
        // The window manager announces itself before the windows are made.
        xcb_connection_t* c = nullptr;
        for (int i = 0; i < 100; ++i) {
            c = xcb_connect(display.c_str(), nullptr);
            bool ready = false;
            if (!xcb_connection_has_error(c)) {
                const char* name = "_NET_SUPPORTING_WM_CHECK";
                auto* a = xcb_intern_atom_reply(c, xcb_intern_atom(c, 1, static_cast<std::uint16_t>(std::strlen(name)), name),
                                                nullptr);
                xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
                if (a && a->atom) {
                    auto* p = xcb_get_property_reply(
                        c, xcb_get_property(c, 0, screen->root, a->atom, XCB_ATOM_WINDOW, 0, 1), nullptr);
                    ready = p && xcb_get_property_value_length(p) > 0;
                    std::free(p);
                }
                std::free(a);
            }
            xcb_disconnect(c);
            if (ready) {
                g_desktop = true;
                break;
            }
            ::usleep(100 * 1000);
        }
    }
    int status = 0;
    {
        QApplication app(argc, argv);
        auto hooks = std::make_unique<Platform::HeadlessUiHooks>();
        hooks->quiet = true;
        Platform::InstallUiHooks(std::move(hooks));
        status = RUN_ALL_TESTS();
    }
    for (pid_t pid : {wm, xvfb})
        if (pid > 0) {
            ::kill(pid, SIGTERM);
            ::waitpid(pid, nullptr, 0);
        }
    return status;
}
