// What the movement keys, the list mode and the auto-unequip of a character need of the
// objects around them, beyond the main window's MainWindowHooks (the application's state and
// the map window's status bar), as narrow interfaces:
//
//   classCharacterServices   the character's own connection, log and notifications; the
//                            aggregate (or whoever wires the character) implements it and
//                            hands it to each part with SetServices;
//   MoveMode                 the main window's move mode;
//   classListSelectionWindow the main window's list-selection window (its check list box
//                            that draws log markup, its "More" button);
//   classMapWindowLink       the map window (the cursor under the mouse, the list box over
//                            its side panel, classNameListBox).
//
// The windows exist at most once per process: they install their links here when they are
// created and remove them (nullptr) before they go. A part that finds no link does without.
#pragma once

#include <atomic>
#include <string>

namespace Qor {

// The character's siblings, as these parts use them. Any thread.
class classCharacterServices {
public:
    virtual ~classCharacterServices() = default;
    // classConnection::Send on the character's current connection: 0 all written, -1 no
    // connection, -2 the connection is lost, below -2 bytes left over.
    virtual int Send(const std::string& text) = 0;
    // classConnection::Close on the character's current connection.
    virtual void CloseConnection() = 0;
    // classHtmlLog::AddSystemMessage: a line of the client to the player ("class_system_ok"
    // when `ok`, else "class_system_ng"), then the log is flushed to its view. Hands work
    // to the main thread: never call it while holding a lock.
    virtual void AddSystemMessage(const std::string& text, bool ok, bool lineBreak, bool timeStamp) = 0;
    // classHtmlLog::AddReceivedLine: a line as if the server had sent it; not flushed (the
    // connection thread flushes after each batch).
    virtual void AddReceivedLine(const std::string& line) = 0;
    // classSendToUI::SendStatusBarMap: the map window's status-bar text, from any thread
    // (hands work to the main thread: never call it while holding a lock).
    virtual void SendStatusBarMap(const std::string& text) = 0;
};

// The main window's move mode: true while the keys move the character, false while they
// type into the input line. Written by the status bars' SetMoveMode; any thread reads it.
inline std::atomic<bool> MoveMode{false};

// The list-selection window of the main window and its check list box. Main thread.
class classListSelectionWindow {
public:
    virtual ~classListSelectionWindow() = default;
    // A nested update bracket of the check list box.
    virtual void BeginUpdate() = 0;
    virtual void EndUpdate() = 0;
    virtual int Count() const = 0;
    // Removes every item and resets the widest-item width.
    virtual void Clear() = 0;
    virtual void ReplaceItem(int index, const std::string& text) = 0;
    // classQorCheckListBox::AddItem: appends the item (its log markup drawn) and widens the
    // widest-item width to the item's drawn width plus 20 pixels when that is larger.
    virtual void AddItem(const std::string& text) = 0;
    // Measures a text that ReplaceItem or AddItem will add before the update bracket ends, so
    // that those are cheap (a long list is measured a few rows at a time).
    virtual void PrepareItem(const std::string&) {}
    virtual void SetChecked(int index, bool checked) = 0;
    virtual int WidestItemWidth() const = 0;
    // classCustomListBoxWindow::FitWidth: the window's width, clamped to its limits.
    virtual void FitWidth(int width) = 0;
    virtual void SetTopIndex(int index) = 0;
    virtual void Show() = 0;
    virtual void Hide() = 0;
    virtual void Redraw() = 0;
    // The "More" button: enabled or not, and its tag (the item number it sends).
    virtual void SetMoreEnabled(bool enabled) = 0;
    virtual int MoreTag() const = 0;
    virtual void SetMoreTag(int tag) = 0;

    // What the list keys of the main window use (a window without them ignores the keys).
    // The window is shown; the box's current item (-1 none) and its check marks.
    virtual bool Visible() const { return false; }
    virtual int ItemIndex() const { return -1; }
    virtual void SetItemIndex(int) {}
    virtual bool IsChecked(int) const { return false; }
    // The check list box takes the keyboard focus.
    virtual void FocusBox() {}
};

// classQorListBox over the map window's side panel. Main thread.
class classNameListBox {
public:
    virtual ~classNameListBox() = default;
    virtual void BeginUpdate() = 0;
    virtual void EndUpdate() = 0;
    virtual int Count() const = 0;
    virtual void Clear() = 0;
    virtual void ReplaceItem(int index, const std::string& text) = 0;
    virtual void AddItem(const std::string& text) = 0;
    virtual void PrepareItem(const std::string&) {}
    virtual void SetTag(int tag) = 0;
    virtual void SetTopIndex(int index) = 0;
    virtual void Show() = 0;
    virtual void Hide() = 0;
    virtual void Redraw() = 0;
};

class classMapWindowLink {
public:
    virtual ~classMapWindowLink() = default;
    // Any thread: TFormMap::CursorId, the direction cursor under the mouse (100 to 113), or
    // any other value when the mouse shows none.
    virtual int CursorId() const = 0;
    // Main thread: TFormMap::NameListBox, null while the map window has none.
    virtual classNameListBox* NameListBox() = 0;
};

namespace Neighbours {

inline std::atomic<classListSelectionWindow*> listWindow{nullptr};
inline std::atomic<classMapWindowLink*> mapWindow{nullptr};

// The installed links (null when none). The installer keeps the object alive while it is
// installed.
inline classListSelectionWindow* ListWindow() noexcept { return listWindow.load(); }
inline classMapWindowLink* MapWindow() noexcept { return mapWindow.load(); }
inline void InstallListWindow(classListSelectionWindow* link) noexcept { listWindow.store(link); }
inline void InstallMapWindow(classMapWindowLink* link) noexcept { mapWindow.store(link); }

} // namespace Neighbours

} // namespace Qor
