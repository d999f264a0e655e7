// What one connection keeps of what its world sends: the limits of the connection thread and
// its handlers. Beyond a limit the rest is dropped (or the oldest is reused) and the player is
// told once.
#pragma once

#include <cstddef>

namespace Qor::ServerBounds {

// The land and the area of "#ex-notice land=" / "area=": the longest name kept (bytes, cut at
// a character boundary). Names are shown in the tab, the menu and the travel history.
constexpr std::size_t kMaxPlaceNameBytes = 256;

// Items of one server list (list mode) kept for the list window; the rest of the list is
// dropped with one system line. The window is filled on the main thread in one go, at some
// 50 us an item: 1000 items keep that fill near 50 ms.
constexpr std::size_t kMaxListItems = 1000;

// The bytes of one list item kept (markup included; cut at a character boundary): a game
// item line is a number, a name and a price or two, well under 200 bytes. With the count
// above a list keeps at most about 1 MiB, whatever its items hold.
constexpr std::size_t kMaxListItemBytes = 1024;

// What the list window and the map window's list box get of one item (cut at a character
// boundary): a row shows a few dozen characters in a window at most as wide as the main
// window, so 256 bytes are more than any row can show; the window's fill, which measures and
// draws every row on the main thread, then costs the same for any item beyond it.
constexpr std::size_t kMaxListRowBytes = 256;
// The rows of the list windows measured in one turn of the UI thread while a long list is
// made ready to show; the list shows at once when every row is measured.
constexpr std::size_t kListRowsPerFillStep = 32;

// Private-message windows one character opens by itself for new senders; beyond it the
// oldest such window takes the conversation.
constexpr std::size_t kMaxPrivWindows = 32;

// "/*to=NAME*/" tags of one private line taken as its conversation's partners: at most this
// many, and at most this many bytes of names together; the tags after them are left as text.
// A client writes one tag per partner of a group conversation, and a name is at most 31
// bytes (the user list's column), so no group a player can type to comes near either.
constexpr std::size_t kMaxPrivToTags = 64;
constexpr std::size_t kMaxPrivToTagBytes = 64 * 32;

// Names of the user list ("#user" rows, asked for or not): the rows beyond this many are
// dropped until the next request empties the list. A name is at most 31 bytes, so the list
// keeps at most some 310 KB of names, and every window's recipient list shows the same copy.
// A world with more than 10,000 players on line at once is far beyond any the client meets.
constexpr std::size_t kMaxUserListNames = 10000;

// The HTML that one private-message window's view keeps: past it the oldest lines go. Some
// 2,500 private lines of a usual length; a conversation runs to a few hundred lines in an
// evening. At most kMaxPrivWindows such views.
constexpr std::size_t kMaxPrivViewBytes = 512 * 1024;
// ... and the views of all private-message windows of the process together: past it the
// view that keeps most drops its oldest lines down to half its share (this over the number
// of views). 64 KiB a view with all kMaxPrivWindows of one character open; the drawn documents
// cost some 10 to 14 times their HTML.
constexpr std::size_t kMaxPrivViewsBytes = 2 * 1024 * 1024;

// Private lines received but not yet shown: a connection thread hands its private lines to
// the main thread once per batch without waiting; with more than this many bytes still
// waiting it waits for the main thread first, so that a flood cannot pile up in memory.
constexpr std::size_t kMaxPrivPendingBytes = 64 * 1024;
// The main thread shows queued private lines for at most this long at a time; the rest
// follows after the events that wait (a new window costs some 25 ms of it).
constexpr int kPrivHandOverSliceMs = 40;

} // namespace Qor::ServerBounds
