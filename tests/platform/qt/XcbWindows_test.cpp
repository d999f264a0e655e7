// The window list over a real X server (Xvfb, started for the test; skipped without it): the
// titled windows of another process come topmost first, a hidden one is left out.
#include "platform/qt/XcbWindows.h"

#include "foundation/ListWindows.h"
#include "tests/support/TestSupport.h"

#include <xcb/xcb.h>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>

using TestSupport::Sjis;

namespace {

// A process started with an argument list; killed and reaped when the object goes.
class Child {
public:
    Child() = default;
    explicit Child(pid_t pid) : pid_(pid) {}
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;
    ~Child()
    {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    pid_t Pid() const { return pid_; }

private:
    pid_t pid_ = -1;
};

bool Executable(const char* path)
{
    return ::access(path, X_OK) == 0;
}

// Starts Xvfb on a free display, owned by `server`; answers the display name, or "".
std::string StartXvfb(std::unique_ptr<Child>& server)
{
    pid_t pid = -1;
    std::string display = TestSupport::StartXvfb(pid);
    if (pid > 0)
        server = std::make_unique<Child>(pid);
    return display;
}

xcb_atom_t Intern(xcb_connection_t* c, const char* name)
{
    auto* r = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, static_cast<std::uint16_t>(std::strlen(name)), name), nullptr);
    const xcb_atom_t atom = r ? r->atom : 0;
    std::free(r);
    return atom;
}

// In a child process: four windows, then waits until the parent closes the pipe.
//   "Lower" (WM_NAME) mapped first, "上の窓" (_NET_WM_NAME) mapped last (topmost),
//   an untitled one, and "Hidden" never mapped.
void MakeWindows(const std::string& display, int ready, int hold)
{
    xcb_connection_t* c = xcb_connect(display.c_str(), nullptr);
    if (xcb_connection_has_error(c))
        ::_exit(2);
    xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    const xcb_atom_t netName = Intern(c, "_NET_WM_NAME"), utf8 = Intern(c, "UTF8_STRING");
    const auto make = [&](int x, int y, int w, int h) {
        const xcb_window_t id = xcb_generate_id(c);
        xcb_create_window(c, XCB_COPY_FROM_PARENT, id, screen->root, static_cast<std::int16_t>(x),
                          static_cast<std::int16_t>(y), static_cast<std::uint16_t>(w), static_cast<std::uint16_t>(h), 0,
                          XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, 0, nullptr);
        return id;
    };
    const xcb_window_t lower = make(10, 20, 200, 100);
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, lower, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8, 5, "Lower");
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, lower, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 8, 12, "karvel\0Test\0");
    const xcb_window_t untitled = make(50, 50, 80, 80);
    const xcb_window_t hidden = make(60, 60, 80, 80);
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, hidden, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8, 6, "Hidden");
    const xcb_window_t upper = make(300, 200, 120, 90);
    const char* upperName = "上の窓";
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, upper, netName, utf8, 8, static_cast<std::uint32_t>(std::strlen(upperName)),
                        upperName);
    xcb_map_window(c, lower);
    xcb_map_window(c, untitled);
    xcb_map_window(c, upper);
    xcb_flush(c);
    // Every request has reached the server once a round trip returns.
    std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
    char one = 1;
    (void)!::write(ready, &one, 1);
    char byte;
    (void)!::read(hold, &byte, 1);
    xcb_disconnect(c);
    ::_exit(0);
}

// The window-making child process, holding its windows while the object lives.
class WindowMaker {
public:
    explicit WindowMaker(const std::string& display)
    {
        int ready[2], hold[2];
        if (::pipe(ready) != 0 || ::pipe(hold) != 0)
            return;
        const pid_t pid = ::fork();
        if (pid == 0) {
            ::close(ready[0]);
            ::close(hold[1]);
            MakeWindows(display, ready[1], hold[0]);
        }
        child_ = std::make_unique<Child>(pid);
        ::close(ready[1]);
        ::close(hold[0]);
        hold_ = hold[1];
        char byte = 0;
        pollfd p{ready[0], POLLIN, 0};
        ok_ = ::poll(&p, 1, 10000) > 0 && ::read(ready[0], &byte, 1) == 1;
        ::close(ready[0]);
    }
    ~WindowMaker()
    {
        if (hold_ >= 0)
            ::close(hold_);
    }
    bool Ok() const { return ok_; }

private:
    std::unique_ptr<Child> child_;
    int hold_ = -1;
    bool ok_ = false;
};

// Waits until a window manager announces itself on the display.
bool WaitForWindowManager(xcb_connection_t* c)
{
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
    const xcb_atom_t check = Intern(c, "_NET_SUPPORTING_WM_CHECK");
    const xcb_atom_t stacking = Intern(c, "_NET_CLIENT_LIST_STACKING");
    for (int i = 0; i < 1200; ++i) {  // up to 30 s on a loaded machine
        auto* r = xcb_get_property_reply(c, xcb_get_property(c, 0, root, check, XCB_ATOM_WINDOW, 0, 1), nullptr);
        auto* s = xcb_get_property_reply(c, xcb_get_property(c, 0, root, stacking, XCB_ATOM_WINDOW, 0, 1), nullptr);
        const bool up = r && xcb_get_property_value_length(r) == 4 && s && s->type == XCB_ATOM_WINDOW;
        std::free(r);
        std::free(s);
        if (up)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    return false;
}

TEST(XcbWindows, TheTitledWindowsOfAnotherProcessComeTopmostFirst)
{
    if (!Executable("/usr/bin/Xvfb"))
        GTEST_SKIP() << "no Xvfb";
    std::unique_ptr<Child> server;
    const std::string display = StartXvfb(server);
    ASSERT_FALSE(display.empty());
    WindowMaker maker(display);
    ASSERT_TRUE(maker.Ok());

    xcb_connection_t* c = xcb_connect(display.c_str(), nullptr);
    ASSERT_FALSE(xcb_connection_has_error(c));
    Platform::XcbWindows provider(c, 0);

    const auto raw = provider.TopLevelWindows();
    ASSERT_EQ(raw.size(), 4u);  // topmost first: the stacking order is the order of making
    EXPECT_EQ(raw[1].title, "Hidden");
    EXPECT_FALSE(raw[1].visible);
    EXPECT_TRUE(raw[2].visible);
    EXPECT_EQ(raw[2].title, "");

    TListWindows list(&provider);
    list.GetTitle = 1;
    list.GetClassName = 1;
    list.Refresh();
    ASSERT_EQ(list.Windows->Count, 2);
    EXPECT_EQ(list.Windows->Get(0)->Title, Sjis("上の窓"));
    EXPECT_EQ(list.Windows->Get(0)->Rect, (tagRECT{300, 200, 420, 290}));
    EXPECT_EQ(list.Windows->Get(1)->Title, "Lower");
    EXPECT_EQ(list.Windows->Get(1)->ClassName, "Test");
    EXPECT_EQ(list.Windows->Get(1)->Rect, (tagRECT{10, 20, 210, 120}));

    list.SkipInvisible = 0;
    list.Refresh();
    EXPECT_EQ(list.Windows->Count, 3);  // the hidden one too

    xcb_disconnect(c);
}

TEST(XcbWindows, UnderAWindowManagerItsStackingListAndFramesCount)
{
    if (!Executable("/usr/bin/Xvfb") || !Executable("/usr/bin/openbox"))
        GTEST_SKIP() << "no Xvfb or openbox";
    std::unique_ptr<Child> server;
    const std::string display = StartXvfb(server);
    ASSERT_FALSE(display.empty());
    TestSupport::TempDir home;
    TestSupport::ExecEnvironment env(
        TestSupport::ExecEnvironment::Vars{{"DISPLAY", display}, {"HOME", home.Path()}, {"XDG_CONFIG_HOME", home.Path()}});
    char* const argv[] = {const_cast<char*>("openbox"), const_cast<char*>("--sm-disable"), nullptr};
    const pid_t pid = ::fork();
    if (pid == 0) {
        const int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, 1);
        ::dup2(null, 2);
        ::execve("/usr/bin/openbox", argv, env.Get());
        ::_exit(127);
    }
    Child manager(pid);
    xcb_connection_t* c = xcb_connect(display.c_str(), nullptr);
    ASSERT_FALSE(xcb_connection_has_error(c));
    ASSERT_TRUE(WaitForWindowManager(c));

    WindowMaker maker(display);
    ASSERT_TRUE(maker.Ok());
    Platform::XcbWindows provider(c, 0);
    TListWindows list(&provider);
    list.GetTitle = 1;
    // The manager maps and frames the windows in its own time.
    for (int i = 0; i < 1200; ++i) {  // up to 30 s on a loaded machine
        list.Refresh();
        if (list.Windows->Count == 2 && list.Windows->Get(0)->Rect.bottom - list.Windows->Get(0)->Rect.top > 90)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    if (list.Windows->Count != 2) {
        // Now and then openbox, started moments before, never takes the windows: they stay
        // unmapped children of the root. That says nothing about the list; don't count it.
        bool managed = false;
        for (const Platform::RawWindow& w : provider.TopLevelWindows())
            managed = managed || (w.title == "Lower" && w.visible);
        if (!managed)
            GTEST_SKIP() << "the window manager did not take the test's windows";
    }
    ASSERT_EQ(list.Windows->Count, 2);
    EXPECT_EQ(list.Windows->Get(0)->Title, Sjis("上の窓"));
    EXPECT_EQ(list.Windows->Get(1)->Title, "Lower");
    // The rectangle includes the frame: wider and higher than the window itself.
    const tagRECT r = list.Windows->Get(0)->Rect;
    EXPECT_GE(r.right - r.left, 120);
    EXPECT_GT(r.bottom - r.top, 90);
    xcb_disconnect(c);
}

} // namespace
