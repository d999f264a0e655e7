#include "tests/support/qt/DesktopSession.h"

#include "platform/UiHooks.h"
#include "tests/support/TestSupport.h"
#include "tests/support/qt/QtTestSupport.h"

#include <QAbstractNativeEventFilter>
#include <QApplication>
#include <QGuiApplication>
#include <QCursor>
#include <QWidget>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>

namespace DesktopSession {

namespace {

bool g_desktop = false;
pid_t g_wm = -1;

xcb_atom_t Atom(xcb_connection_t* c, const char* name)
{
    auto* r = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, static_cast<std::uint16_t>(std::strlen(name)), name),
                                    nullptr);
    const xcb_atom_t a = r ? r->atom : 0;
    std::free(r);
    return a;
}

// The window a window manager announces itself with (_NET_SUPPORTING_WM_CHECK on the root), 0
// while none did; a manager that ended leaves its last one there.
xcb_window_t Announced(const std::string& display)
{
    xcb_connection_t* c = xcb_connect(display.c_str(), nullptr);
    xcb_window_t announced = 0;
    if (!xcb_connection_has_error(c)) {
        const char* name = "_NET_SUPPORTING_WM_CHECK";
        auto* a = xcb_intern_atom_reply(c, xcb_intern_atom(c, 1, static_cast<std::uint16_t>(std::strlen(name)), name),
                                        nullptr);
        xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
        if (a && a->atom) {
            auto* p = xcb_get_property_reply(
                c, xcb_get_property(c, 0, screen->root, a->atom, XCB_ATOM_WINDOW, 0, 1), nullptr);
            if (p && xcb_get_property_value_length(p) >= 4)
                announced = *static_cast<const xcb_window_t*>(xcb_get_property_value(p));
            std::free(p);
        }
        std::free(a);
    }
    xcb_disconnect(c);
    return announced;
}

// Starts the window manager `program` on `display` and waits until it announces itself (under
// load it can take seconds), with another window than `before`. A manager started while the
// server is still coming up (several test programs starting at once) can fail to open the
// display and end: it is started again. `wait` sleeps a tenth of a second (serving the Qt loop
// once there is one).
bool StartWindowManager(const std::string& program, const std::string& display, xcb_window_t before,
                        const std::function<void()>& wait)
{
    g_wm = Spawn(program.c_str(), {}, display.c_str());
    int wmStarts = 1;
    for (int i = 0; i < 300; ++i) {
        if (::waitpid(g_wm, nullptr, WNOHANG) == g_wm) {
            if (wmStarts++ == 5)
                break;
            g_wm = Spawn(program.c_str(), {}, display.c_str());
        }
        const xcb_window_t announced = Announced(display);
        if (announced != 0 && announced != before)
            return true;
        wait();
    }
    return false;
}

} // namespace

int RunTests(int argc, char** argv)
{
    testing::InitGoogleTest(&argc, argv);
    pid_t xvfb = -1;
    const std::string display = ::access("/usr/bin/openbox", X_OK) == 0 ? TestSupport::StartXvfb(xvfb) : std::string();
    if (!display.empty()) {
        ::setenv("DISPLAY", display.c_str(), 1);
        ::setenv("QT_QPA_PLATFORM", "xcb", 1);
        // The window manager announces itself before the windows are made.
        g_desktop = StartWindowManager("/usr/bin/openbox", display, Announced(display), [] { ::usleep(100 * 1000); });
    }
    if (!g_desktop)
        std::fprintf(stderr, "%s\n", display.empty() ? "Xvfb did not start" : "openbox did not announce itself within 30 s");
    int status = 0;
    {
        QApplication app(argc, argv);
        auto hooks = std::make_unique<Platform::HeadlessUiHooks>();
        hooks->quiet = true;
        Platform::InstallUiHooks(std::move(hooks));
        status = RUN_ALL_TESTS();
    }
    for (pid_t pid : {g_wm, xvfb})
        if (pid > 0) {
            ::kill(pid, SIGTERM);
            ::waitpid(pid, nullptr, 0);
        }
    return status;
}

bool Running()
{
    return g_desktop;
}

pid_t& WindowManager()
{
    return g_wm;
}

bool SwitchWindowManager(const std::string& program)
{
    const char* display = std::getenv("DISPLAY");
    if (!g_desktop || !display || ::access(program.c_str(), X_OK) != 0)
        return false;
    const xcb_window_t before = Announced(display);
    if (g_wm > 0) {
        ::kill(g_wm, SIGTERM);
        ::waitpid(g_wm, nullptr, 0);
        g_wm = -1;
    }
    if (!StartWindowManager(program, display, before,
                            [] { QtTestSupport::WaitQt([] { return false; }, std::chrono::milliseconds(100)); }))
        return false;
    // Announced, it may still be starting (a request then can go unanswered): it answers a
    // request of the frame's extents once it serves its clients (on a busy machine that can
    // take longer than one round's wait).
    for (int round = 0; round < 6; ++round)
        if (WindowManagerRoundTrip())
            return true;
    return false;
}

pid_t StartProgram(const std::vector<std::string>& args, const char* display, bool quiet)
{
    // (Made before the fork: see ExecEnvironment.)
    using Vars = TestSupport::ExecEnvironment::Vars;
    TestSupport::ExecEnvironment env(display ? Vars{{"DISPLAY", display}} : Vars{});
    std::vector<char*> argv;
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
        if (quiet) {
            const int null = ::open("/dev/null", O_WRONLY);
            ::dup2(null, 1);
            ::dup2(null, 2);
        }
        ::execve(argv[0], argv.data(), env.Get());
        ::_exit(127);
    }
    return pid;
}

pid_t Spawn(const char* program, std::initializer_list<const char*> args, const char* display)
{
    std::vector<std::string> all{program};
    all.insert(all.end(), args.begin(), args.end());
    return StartProgram(all, display, true);
}

std::vector<std::uint32_t> Property32(xcb_window_t window, const char* name, xcb_atom_t type)
{
    xcb_connection_t* c = xcb_connect(nullptr, nullptr);
    std::vector<std::uint32_t> values;
    if (!xcb_connection_has_error(c)) {
        if (const xcb_atom_t atom = Atom(c, name)) {
            if (auto* r = xcb_get_property_reply(c, xcb_get_property(c, 0, window, atom, type, 0, 4096), nullptr)) {
                const auto* v = static_cast<const std::uint32_t*>(xcb_get_property_value(r));
                values.assign(v, v + xcb_get_property_value_length(r) / 4);
                std::free(r);
            }
        }
    }
    xcb_disconnect(c);
    return values;
}

xcb_window_t Root()
{
    xcb_connection_t* c = xcb_connect(nullptr, nullptr);
    const xcb_window_t root = xcb_connection_has_error(c) ? 0 : xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
    xcb_disconnect(c);
    return root;
}

bool Managed(const QWidget& w)
{
    const auto list = Property32(Root(), "_NET_CLIENT_LIST_STACKING", XCB_ATOM_WINDOW);
    return std::find(list.begin(), list.end(), static_cast<std::uint32_t>(w.winId())) != list.end();
}

std::optional<TXGeometry> XGeometry(xcb_window_t window)
{
    xcb_connection_t* c = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(c)) {
        xcb_disconnect(c);
        return std::nullopt;
    }
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
    const auto sizeCookie = xcb_get_geometry(c, window);
    const auto placeCookie = xcb_translate_coordinates(c, window, root, 0, 0);
    const auto extentsCookie = xcb_get_property(c, 0, window, Atom(c, "_NET_FRAME_EXTENTS"), XCB_ATOM_CARDINAL, 0, 4);
    auto* size = xcb_get_geometry_reply(c, sizeCookie, nullptr);
    auto* place = xcb_translate_coordinates_reply(c, placeCookie, nullptr);
    auto* extents = xcb_get_property_reply(c, extentsCookie, nullptr);
    std::optional<TXGeometry> g;
    if (size && place) {
        g.emplace();
        g->client = QRect(place->dst_x, place->dst_y, size->width, size->height);
        g->frame = g->client;
        if (extents && extents->format == 32 && xcb_get_property_value_length(extents) >= 16) {
            // left, right, top, bottom
            const auto* e = static_cast<const std::uint32_t*>(xcb_get_property_value(extents));
            g->frame = g->client.adjusted(-static_cast<int>(e[0]), -static_cast<int>(e[2]), static_cast<int>(e[1]),
                                          static_cast<int>(e[3]));
        }
    }
    std::free(extents);
    std::free(place);
    std::free(size);
    xcb_disconnect(c);
    return g;
}

std::optional<TXGeometry> XGeometry(const QWidget& window)
{
    return window.internalWinId() ? XGeometry(static_cast<xcb_window_t>(window.internalWinId())) : std::nullopt;
}

bool HaveXdo()
{
    return ::access("/usr/bin/xdotool", X_OK) == 0;
}

bool Xdo(const std::vector<std::string>& args)
{
    if (!HaveXdo())
        return false;
    std::vector<std::string> all{"/usr/bin/xdotool"};
    all.insert(all.end(), args.begin(), args.end());
    const pid_t pid = StartProgram(all, nullptr, false);
    int status = 0;
    return pid > 0 && ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

bool PointerTo(const QPoint& global)
{
    // (A move with --sync to where the pointer already is would wait for a motion that never
    // comes.)
    if (QCursor::pos() == global)
        return true;
    return Xdo({"mousemove", "--sync", std::to_string(global.x()), std::to_string(global.y())});
}

namespace {

// Ends a connection of the test's own once the X server has handled every request sent on it
// (a reply to a request after them): a connection closed right after its last request may
// have that request dropped by a busy server, and the window manager never sees the message.
void DisconnectWhenDelivered(xcb_connection_t* c)
{
    std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
    xcb_disconnect(c);
}

} // namespace

void ReportLateConfigure(const QWidget& window, const QRect& clientArea)
{
    xcb_connection_t* c = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(c)) {
        xcb_disconnect(c);
        return;
    }
    xcb_configure_notify_event_t e{};
    e.response_type = XCB_CONFIGURE_NOTIFY;
    e.event = e.window = static_cast<xcb_window_t>(window.winId());
    e.x = static_cast<std::int16_t>(clientArea.x());
    e.y = static_cast<std::int16_t>(clientArea.y());
    e.width = static_cast<std::uint16_t>(clientArea.width());
    e.height = static_cast<std::uint16_t>(clientArea.height());
    xcb_send_event(c, 0, e.window, XCB_EVENT_MASK_STRUCTURE_NOTIFY, reinterpret_cast<const char*>(&e));
    DisconnectWhenDelivered(c);
}

bool CloseByWindowManager(const QWidget& window)
{
    xcb_connection_t* c = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(c)) {
        xcb_disconnect(c);
        return false;
    }
    xcb_client_message_event_t close{};
    close.response_type = XCB_CLIENT_MESSAGE;
    close.format = 32;
    close.window = static_cast<xcb_window_t>(window.winId());
    close.type = Atom(c, "_NET_CLOSE_WINDOW");
    close.data.data32[1] = 2;  // from a pager or a task bar: the player's own request
    xcb_send_event(c, 0, xcb_setup_roots_iterator(xcb_get_setup(c)).data->root,
                   XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                   reinterpret_cast<const char*>(&close));
    DisconnectWhenDelivered(c);
    return close.type != 0;
}

namespace {

// A client message about `window` to the window manager (on the root window).
bool AskWindowManager(const QWidget& window, const char* type, std::initializer_list<std::uint32_t> data)
{
    xcb_connection_t* c = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(c)) {
        xcb_disconnect(c);
        return false;
    }
    xcb_client_message_event_t ask{};
    ask.response_type = XCB_CLIENT_MESSAGE;
    ask.format = 32;
    ask.window = static_cast<xcb_window_t>(window.winId());
    ask.type = Atom(c, type);
    std::copy(data.begin(), data.end(), ask.data.data32);
    xcb_send_event(c, 0, xcb_setup_roots_iterator(xcb_get_setup(c)).data->root,
                   XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                   reinterpret_cast<const char*>(&ask));
    DisconnectWhenDelivered(c);
    return ask.type != 0;
}

} // namespace

bool MinimizeByWindowManager(const QWidget& window)
{
    constexpr std::uint32_t iconic = 3;
    return AskWindowManager(window, "WM_CHANGE_STATE", {iconic});
}

bool ActivateFromTaskBar(const QWidget& window)
{
    // Source 2: a pager or a task bar, the player's own request; the current time.
    return AskWindowManager(window, "_NET_ACTIVE_WINDOW", {2, XCB_CURRENT_TIME, 0});
}

std::uint32_t WmState(const QWidget& window)
{
    xcb_connection_t* c = xcb_connect(nullptr, nullptr);
    std::uint32_t state = 0;
    if (!xcb_connection_has_error(c)) {
        const xcb_atom_t atom = Atom(c, "WM_STATE");
        auto* r = xcb_get_property_reply(
            c, xcb_get_property(c, 0, static_cast<xcb_window_t>(window.winId()), atom, atom, 0, 2), nullptr);
        if (r && xcb_get_property_value_length(r) >= 4)
            state = *static_cast<const std::uint32_t*>(xcb_get_property_value(r));
        std::free(r);
    }
    xcb_disconnect(c);
    return state;
}

bool Viewable(const QWidget& window)
{
    if (!window.internalWinId())
        return false;
    xcb_connection_t* c = xcb_connect(nullptr, nullptr);
    bool viewable = false;
    if (!xcb_connection_has_error(c)) {
        auto* r = xcb_get_window_attributes_reply(
            c, xcb_get_window_attributes(c, static_cast<xcb_window_t>(window.internalWinId())), nullptr);
        viewable = r && r->map_state == XCB_MAP_STATE_VIEWABLE;
        std::free(r);
    }
    xcb_disconnect(c);
    return viewable;
}

// The client's requests reach the server, then the manager is asked for the frame extents of a
// window of the test's own, which it answers after the events before it; then the client reads
// what came until then.
bool WindowManagerRoundTrip()
{
    if (auto* x11 = qApp->nativeInterface<QNativeInterface::QX11Application>())
        if (xcb_connection_t* client = x11->connection())
            std::free(xcb_get_input_focus_reply(client, xcb_get_input_focus(client), nullptr));
    xcb_connection_t* c = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(c)) {
        xcb_disconnect(c);
        return false;
    }
    xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    const xcb_window_t probe = xcb_generate_id(c);
    xcb_create_window(c, XCB_COPY_FROM_PARENT, probe, screen->root, 0, 0, 10, 10, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                      screen->root_visual, 0, nullptr);
    const xcb_atom_t extents = Atom(c, "_NET_FRAME_EXTENTS");
    xcb_client_message_event_t ask{};
    ask.response_type = XCB_CLIENT_MESSAGE;
    ask.format = 32;
    ask.window = probe;
    ask.type = Atom(c, "_NET_REQUEST_FRAME_EXTENTS");
    xcb_send_event(c, 0, screen->root, XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                   reinterpret_cast<const char*>(&ask));
    xcb_flush(c);
    const bool answered = QtTestSupport::WaitQt([&] {
        auto* r = xcb_get_property_reply(c, xcb_get_property(c, 0, probe, extents, XCB_ATOM_CARDINAL, 0, 4), nullptr);
        const bool set = r && xcb_get_property_value_length(r) > 0;
        std::free(r);
        return set;
    }, std::chrono::milliseconds(10000));
    xcb_destroy_window(c, probe);
    xcb_disconnect(c);
    return answered && ClientReadAll();
}

namespace {

// Counts the property changes of a window of the client's own connection that come back to it
// as events (Qt's native event filters see every event before Qt handles it, in the order the
// X server sent them).
class TMarkerWatch : public QAbstractNativeEventFilter {
public:
    xcb_window_t window = 0;
    xcb_atom_t atom = 0;
    unsigned long seen = 0;
    unsigned long asked = 0;

    bool nativeEventFilter(const QByteArray& type, void* message, qintptr*) override
    {
        if (type != "xcb_generic_event_t")
            return false;
        const auto* e = static_cast<const xcb_generic_event_t*>(message);
        if ((e->response_type & 0x7f) != XCB_PROPERTY_NOTIFY)
            return false;
        const auto* p = static_cast<const xcb_property_notify_event_t*>(message);
        if (p->window != window || p->atom != atom)
            return false;
        ++seen;
        return true;
    }
};

} // namespace

bool ClientReadAll()
{
    auto* x11 = qApp->nativeInterface<QNativeInterface::QX11Application>();
    xcb_connection_t* c = x11 ? x11->connection() : nullptr;
    if (!c)
        return false;
    // One marker window on the client's connection for the program's life.
    static TMarkerWatch* watch = nullptr;
    if (!watch) {
        watch = new TMarkerWatch;
        watch->window = xcb_generate_id(c);
        const std::uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
        xcb_create_window(c, XCB_COPY_FROM_PARENT, watch->window, xcb_setup_roots_iterator(xcb_get_setup(c)).data->root,
                          -10, -10, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, XCB_CW_EVENT_MASK,
                          &mask);
        watch->atom = Atom(c, "_KARVEL_TEST_MARKER");
        qApp->installNativeEventFilter(watch);
    }
    const unsigned long want = ++watch->asked;
    const std::uint32_t value = static_cast<std::uint32_t>(want);
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, watch->window, watch->atom, XCB_ATOM_CARDINAL, 32, 1, &value);
    xcb_flush(c);
    if (!QtTestSupport::WaitQt([&] { return watch->seen >= want; }, std::chrono::milliseconds(10000)))
        return false;
    // What the events before the marker posted (the window system's geometry, a zero-time
    // timer of a window's answer) is delivered too.
    QCoreApplication::processEvents();
    QCoreApplication::sendPostedEvents();
    return true;
}

bool Settle()
{
    // The places and sizes of the shown top-level windows, as the program has them.
    const auto geometries = [] {
        std::vector<QRect> all;
        for (QWidget* w : QApplication::topLevelWidgets())
            if (w->isVisible()) {
                all.push_back(w->geometry());
                all.push_back(w->frameGeometry());
            }
        return all;
    };
    std::vector<QRect> before = geometries();
    int quiet = 0;
    for (int round = 0; round < 100; ++round) {
        if (!WindowManagerRoundTrip())
            return false;
        const std::vector<QRect> now = geometries();
        quiet = now == before ? quiet + 1 : 0;
        // Two rounds in a row changed nothing: no answer is on its way, and no window asked anew.
        if (quiet == 2)
            return true;
        before = now;
    }
    return false;
}

} // namespace DesktopSession
