/*
 * Reads the X server's top-level windows over xcb and turns each into a RawWindow with its framed
 * rectangle, visibility, minimised and desktop flags, and its title and class name in code page
 * 932. TopLevelWindows interns its atoms and takes the window list from the stacking property or
 * from the root's children. It sends every request for every window before it reads any reply, and
 * finally reverses the list.
 */
#include "platform/qt/XcbWindows.h"

#include "platform/Cp932.h"

#include <xcb/xcb.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace Platform {

namespace {

// xcb allocates its replies with malloc, so they are released with free.
struct FreeReply {
    void operator()(void* p) const { std::free(p); }
};
template <class T>
using Reply = std::unique_ptr<T, FreeReply>;

// Waits for the interned atom; a failed request answers XCB_ATOM_NONE, which the later checks
// treat as absent.
xcb_atom_t Atom(xcb_connection_t* c, xcb_intern_atom_cookie_t cookie)
{
    Reply<xcb_intern_atom_reply_t> r(xcb_intern_atom_reply(c, cookie, nullptr));
    return r ? r->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
}

std::string PropertyText(const xcb_get_property_reply_t* r)
{
    // Only 8-bit properties are taken as text; a missing reply or any other format gives an empty
    // string.
    if (!r || r->format != 8)
        return {};
    const int n = xcb_get_property_value_length(r);
    const char* p = static_cast<const char*>(xcb_get_property_value(r));
    return std::string(p, p + n);
}

template <class T>
std::vector<T> PropertyList(const xcb_get_property_reply_t* r)
{
    if (!r || r->format != 32)
        return {};
    // The value length is in bytes, so four bytes make one 32-bit item: 12 bytes give 3 windows.
    const int n = xcb_get_property_value_length(r) / 4;
    const T* p = static_cast<const T*>(xcb_get_property_value(r));
    return std::vector<T>(p, p + n);
}

// ISO 8859-1 (WM_NAME's STRING type) as UTF-8.
std::string Latin1ToUtf8(const std::string& text)
{
    std::string out;
    for (unsigned char c : text) {
        // Latin-1 characters 0x80 to 0xFF become two UTF-8 bytes: 0xE9 gives 0xC3 0xA9.
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

} // namespace

std::string Utf8ToCp932Lossy(const std::string& utf8)
{
    if (auto whole = Cp932::FromUtf8(utf8))
        return *whole;
    std::string out;
    for (std::size_t i = 0; i < utf8.size();) {
        const unsigned char c = utf8[i];
        // The lead byte gives the sequence length (110xxxxx two bytes, 1110xxxx three, 11110xxx
        // four); a continuation byte or an invalid lead byte is taken as a single byte.
        std::size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 1;
        // A sequence cut off at the end of the text is clamped to the bytes that are left.
        n = std::min(n, utf8.size() - i);
        const auto one = Cp932::FromUtf8(utf8.substr(i, n));
        out += one ? *one : std::string("?");
        i += n;
    }
    return out;
}

XcbWindows::XcbWindows(xcb_connection_t* connection, int screen) : Connection(connection), Screen(screen) {}

std::vector<RawWindow> XcbWindows::TopLevelWindows()
{
    xcb_connection_t* c = Connection;
    if (!c || xcb_connection_has_error(c))
        return {};
    xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(c));
    // Steps to the wanted screen; a number past the last screen leaves rem at zero, and the list
    // is empty.
    for (int i = 0; i < Screen && it.rem; ++i)
        xcb_screen_next(&it);
    if (!it.rem)
        return {};
    const xcb_window_t root = it.data->root;

    const char* const names[] = {"_NET_CLIENT_LIST_STACKING", "_NET_FRAME_EXTENTS", "_NET_WM_STATE",
                                 "_NET_WM_STATE_HIDDEN", "_NET_WM_NAME", "UTF8_STRING",
                                 "_NET_WM_WINDOW_TYPE", "_NET_WM_WINDOW_TYPE_DESKTOP"};
    constexpr int atomCount = sizeof(names) / sizeof(names[0]);
    xcb_intern_atom_cookie_t atomCookies[atomCount];
    // All intern requests go out before any reply is awaited, so the eight lookups share one wait.
    for (int i = 0; i < atomCount; ++i)
        atomCookies[i] = xcb_intern_atom(c, 0, static_cast<std::uint16_t>(std::strlen(names[i])), names[i]);
    xcb_atom_t atoms[atomCount];
    for (int i = 0; i < atomCount; ++i)
        atoms[i] = Atom(c, atomCookies[i]);
    const xcb_atom_t stackingAtom = atoms[0], extentsAtom = atoms[1], stateAtom = atoms[2], hiddenAtom = atoms[3],
                     netNameAtom = atoms[4], utf8Atom = atoms[5], typeAtom = atoms[6], desktopAtom = atoms[7];

    // The windows, bottom first as the server keeps them.
    std::vector<xcb_window_t> windows;
    if (stackingAtom != XCB_ATOM_NONE) {
        Reply<xcb_get_property_reply_t> r(xcb_get_property_reply(
            c, xcb_get_property(c, 0, root, stackingAtom, XCB_ATOM_WINDOW, 0, 65536), nullptr));
        windows = PropertyList<xcb_window_t>(r.get());
    }
    // With no stacking list, or an empty one, the root's children are used; the server returns
    // them bottom first too.
    if (windows.empty()) {
        Reply<xcb_query_tree_reply_t> tree(xcb_query_tree_reply(c, xcb_query_tree(c, root), nullptr));
        if (tree) {
            const xcb_window_t* w = xcb_query_tree_children(tree.get());
            windows.assign(w, w + xcb_query_tree_children_length(tree.get()));
        }
    }

    struct Cookies {
        xcb_get_window_attributes_cookie_t attributes;
        xcb_get_geometry_cookie_t geometry;
        xcb_translate_coordinates_cookie_t origin;
        xcb_get_property_cookie_t extents, state, netName, name, cls, type;
    };
    std::vector<Cookies> cookies(windows.size());
    // Every request for every window is queued here, and the replies are collected in the next
    // loop, so there is no round trip per request.
    for (std::size_t i = 0; i < windows.size(); ++i) {
        const xcb_window_t w = windows[i];
        Cookies& k = cookies[i];
        k.attributes = xcb_get_window_attributes(c, w);
        k.geometry = xcb_get_geometry(c, w);
        // Translating the window's origin to the root gives its place on the screen, while the
        // geometry alone is relative to the parent.
        k.origin = xcb_translate_coordinates(c, w, root, 0, 0);
        k.extents = xcb_get_property(c, 0, w, extentsAtom, XCB_ATOM_CARDINAL, 0, 4);
        k.state = xcb_get_property(c, 0, w, stateAtom, XCB_ATOM_ATOM, 0, 64);
        k.netName = xcb_get_property(c, 0, w, netNameAtom, utf8Atom, 0, 1024);
        k.name = xcb_get_property(c, 0, w, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 0, 1024);
        k.cls = xcb_get_property(c, 0, w, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 0, 128);
        k.type = xcb_get_property(c, 0, w, typeAtom, XCB_ATOM_ATOM, 0, 32);
    }

    std::vector<RawWindow> result;
    result.reserve(windows.size());
    for (std::size_t i = 0; i < windows.size(); ++i) {
        Cookies& k = cookies[i];
        // Every reply is taken, even for a window that is skipped below, so that none stays queued
        // in the connection.
        Reply<xcb_get_window_attributes_reply_t> attributes(xcb_get_window_attributes_reply(c, k.attributes, nullptr));
        Reply<xcb_get_geometry_reply_t> geometry(xcb_get_geometry_reply(c, k.geometry, nullptr));
        Reply<xcb_translate_coordinates_reply_t> origin(xcb_translate_coordinates_reply(c, k.origin, nullptr));
        Reply<xcb_get_property_reply_t> extents(xcb_get_property_reply(c, k.extents, nullptr));
        Reply<xcb_get_property_reply_t> state(xcb_get_property_reply(c, k.state, nullptr));
        Reply<xcb_get_property_reply_t> netName(xcb_get_property_reply(c, k.netName, nullptr));
        Reply<xcb_get_property_reply_t> name(xcb_get_property_reply(c, k.name, nullptr));
        Reply<xcb_get_property_reply_t> cls(xcb_get_property_reply(c, k.cls, nullptr));
        Reply<xcb_get_property_reply_t> type(xcb_get_property_reply(c, k.type, nullptr));
        if (!attributes || !geometry || !origin)
            continue;  // gone meanwhile

        RawWindow w;
        w.handle = windows[i];
        const auto ext = PropertyList<std::uint32_t>(extents.get());
        // _NET_FRAME_EXTENTS holds left, right, top and bottom; anything other than four values
        // counts as no frame.
        const int el = ext.size() == 4 ? static_cast<int>(ext[0]) : 0, er = ext.size() == 4 ? static_cast<int>(ext[1]) : 0,
                  et = ext.size() == 4 ? static_cast<int>(ext[2]) : 0, eb = ext.size() == 4 ? static_cast<int>(ext[3]) : 0;
        // The frame widens the rectangle: a window at (100, 50) of 640×480 with extents 4, 4, 24,
        // 4 spans (96, 26) to (744, 534).
        w.rect = {origin->dst_x - el, origin->dst_y - et, origin->dst_x + geometry->width + er,
                  origin->dst_y + geometry->height + eb};
        w.visible = attributes->map_state == XCB_MAP_STATE_VIEWABLE;
        for (xcb_atom_t a : PropertyList<xcb_atom_t>(state.get()))
            if (a == hiddenAtom && a != XCB_ATOM_NONE)
                w.iconic = true;
        for (xcb_atom_t a : PropertyList<xcb_atom_t>(type.get()))
            if (a == desktopAtom && a != XCB_ATOM_NONE)
                w.desktop = true;
        const std::string utf8Title = PropertyText(netName.get());
        // _NET_WM_NAME in UTF-8 is used first; when it is empty or missing, WM_NAME is read as
        // Latin-1.
        w.title = Utf8ToCp932Lossy(!utf8Title.empty() ? utf8Title : Latin1ToUtf8(PropertyText(name.get())));
        // WM_CLASS holds the instance name and the class name, each ended by a zero byte.
        const std::string classes = PropertyText(cls.get());
        const std::size_t zero = classes.find('\0');
        // With no zero byte the whole value is the class name; otherwise it is the part after the
        // first zero, cut at the second.
        std::string className = zero == std::string::npos ? classes : classes.substr(zero + 1);
        if (const std::size_t end = className.find('\0'); end != std::string::npos)
            className.resize(end);
        w.className = Utf8ToCp932Lossy(Latin1ToUtf8(className));
        result.push_back(std::move(w));
    }
    // Topmost first.
    return std::vector<RawWindow>(result.rbegin(), result.rend());
}

} // namespace Platform
