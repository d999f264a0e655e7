// What a character's connection thread needs of the objects around it that come with other
// parts of the client, as narrow interfaces:
//
//   classMakeMapLink      the character's map builder with its spell-effect display (held in
//                         the aggregate's lock object `makeMap`, made by an installed maker);
//   classStatusLink       the character's status values and their panels (`status`);
//   classPrivMessageLink  the character's private messages and user list (`privMessage`);
//   classMEditLink        the character's multi-line editor (`medit`);
//   classEagleEyeLink     the eagle-eye grid of one connection (made by an installed maker);
//   classBgmPlayerLink    the process's background-music player;
//   classThreadWindowLink the main window's caption, Character menu, input editor and
//                         master-magic menu, and the picture window;
//   classSoundEffectLink  sound effects played by file name;
//   classPictureCachesLink the process's picture caches.
//
// The real objects implement these interfaces; the process-wide ones install themselves here
// when they are made and remove themselves (nullptr) before they go. A thread that finds no
// object does without it: no map, no music, no window work.
#pragma once

#include "foundation/LockObject.h"

#include <atomic>
#include <functional>
#include <memory>
#include <stop_token>
#include <string>

namespace Qor {

// Spell-effect frames composed under the map lock, shown after it was released: each frame is
// handed to the map window in turn, 20 ms apart, and the plain map last; a stop cuts the waits
// (the rest of the effect is left out). Connection thread.
class classMagicFramesLink {
public:
    virtual ~classMagicFramesLink() = default;
    virtual void Show(std::stop_token stop) = 0;
};

// The map builder and its spell-effect display. Every call is made while holding the
// aggregate's map lock (classLockObjectKey<classMakeMapLink>).
class classMakeMapLink {
public:
    virtual ~classMakeMapLink() = default;

    // ---- connection thread ----
    // One "#map " record of the 5x5 map (a grid record when its 6th byte is "M").
    virtual bool ParseOldMapLine(const std::string& line) = 0;
    // One "#m57 " record of the 7x7 map; false for a record kind it does not know.
    virtual bool ParseMapLine(const std::string& line) = 0;
    // Map set 0 := name.
    virtual bool SetMapSet(const std::string& name) = 0;
    // Map set (index modulo 4) := name.
    virtual bool DefineMapSet(int index, const std::string& name) = 0;
    // An "#ex-obj" object-size record.
    virtual void ParseExObj(const std::string& line) = 0;
    // Empties the object-size table that "#ex-obj" fills.
    virtual void ClearObjectSizes() = 0;
    // What the records dropped at a bound since the last call (one text a kind, each told
    // once per log-in); empty when nothing new was dropped. The caller shows it with the map
    // lock released.
    virtual std::string TakeBoundNotice() { return std::string(); }
    // Empties the per-row object lists.
    virtual void ClearObjects() = 0;
    // A map block is complete: clears the objects when a clear is pending, draws, and
    // rebuilds the name list.
    virtual void EndBlock() = 0;
    // Draws the map into the builder's picture.
    virtual void Render() = 0;
    // The next block starts with empty object lists.
    virtual void SetClearPending() = 0;
    // The drawing step last reached (0 to 7), for the map-error report.
    virtual int Progress() const = 0;
    // Queues one "#ex-disp-magic" record on the spell-effect display.
    virtual void AddMagic(const std::string& line) = 0;
    // Composes the queued spell effects over the picture last drawn (at most one frame a
    // phase, then the plain map) and empties the queue. The caller shows the frames once it
    // has released the map lock.
    virtual std::unique_ptr<classMagicFramesLink> PlayMagic() = 0;

    // ---- main thread ----
    // Copies the map picture onto the map window.
    virtual void PaintToWindow() = 0;
    // Draws the name list, compass and caption of the side panel.
    virtual void PaintSidePanel(bool clearFirst) = 0;
    // Rebuilds the map window's name list from the objects (any thread).
    virtual void UpdateNameList() {}
    // The whole map window again: names, picture, side panel cleared first.
    virtual void Repaint()
    {
        PaintToWindow();
        PaintSidePanel(true);
    }
};

// The status values and their panels. Every call is made while holding the aggregate's
// status lock (classLockObjectKey<classStatusLink>).
class classStatusLink {
public:
    virtual ~classStatusLink() = default;
    // ---- connection thread ----
    virtual void ParseStatus(const std::string& line) = 0;
    virtual void ParseStates(const std::string& line) = 0;
    // Whether a "#status" line parsed since the last call lowered the hit or magic points;
    // the flag is cleared. The caller reports the damage once it has let the status lock go:
    // the report waits for the main thread, which takes the same lock to draw the panel.
    virtual bool TakeDamage() { return false; }
    // ---- main thread ----
    virtual void DrawStatusPanel() = 0;
    virtual void DrawConditionIcons() = 0;
    // The captions of both windows and the whole status panel again.
    virtual void UpdateCaptions() { DrawStatusPanel(); }
    // The current status value at `index` (0 to 9); 0 outside.
    virtual int CurrentValue(int index) const = 0;
};

// The character's private messages and user list; any thread (it hands its window work to
// the main thread itself, waiting for it).
class classPrivMessageLink {
public:
    virtual ~classPrivMessageLink() = default;
    // One "#user" line of the user list.
    virtual void AddUser(const std::string& line) = 0;
    // A batch has ended: the user list received so far is complete.
    virtual void UserListDone() = 0;
    // A private message from (or to) `name`.
    virtual void AddPrivLog(const std::string& line, const std::string& name) = 0;
    // The server confirmed a message sent to `name`; `plainText` without markup.
    virtual void RecvSendLog(const std::string& plainText, const std::string& name) = 0;
};

// The character's multi-line editor; called from the connection thread.
class classMEditLink {
public:
    virtual ~classMEditLink() = default;
    virtual void Open() = 0;
    // Main thread: the main window's Write command opens the editor at once; when its "write"
    // went out (`sent`), the server's "#m-edit" that answers it opens nothing more.
    virtual void OpenForWrite(bool sent) { (void)sent; Open(); }
    virtual void Close() = 0;
    // The connection the editor belongs to has ended.
    virtual void ConnectionEnded() {}
};

// The eagle-eye grid of one connection.
class classEagleEyeLink {
public:
    virtual ~classEagleEyeLink() = default;
    // Connection thread: one "#ex-eagleeye" line.
    virtual void Parse(const std::string& line) = 0;
    // Main thread: draws the grid (takes the map lock itself).
    virtual void Draw(classLockObject<classMakeMapLink>& map) = 0;
};

// The process's background-music player; any thread.
class classBgmPlayerLink {
public:
    virtual ~classBgmPlayerLink() = default;
    // Plays the file (a code page 932 path) from `startPosition`; an empty name is ignored.
    virtual void Play(const std::string& fileName, int startPosition, bool loop, int speedPercent) = 0;
    // Stops the music and answers the position it had reached.
    virtual int Stop() = 0;
    virtual int GetSpeed() = 0;
    virtual void SetSpeed(int percent) = 0;
};

// The main window and the picture window, as the connection thread's main-thread calls use
// them. Main thread.
class classThreadWindowLink {
public:
    virtual ~classThreadWindowLink() = default;
    // The main window's caption.
    virtual void SetCaption(const std::string& text) = 0;
    // The hint of every item of the Character menu that stands for the character `name`.
    virtual void SetCharacterMenuHint(const std::string& name, const std::string& hint) = 0;
    // Appends a line to the main window's input editor.
    virtual void AddInputLine(const std::string& text) = 0;
    // Shows or hides the master-magic menu, then lets the menu bar follow the menu.
    virtual void SetMasterMagicMenuVisible(bool visible) = 0;
    // Shows a picture in the picture window (made when there is none); a size of 0 or less
    // is not given.
    virtual void ShowPicture(const std::string& source, int width, int height) = 0;
};

// Sound effects; any thread. Plays the file asynchronously, by its name as configured (a
// path relative to the program folder, or absolute).
class classSoundEffectLink {
public:
    virtual ~classSoundEffectLink() = default;
    virtual void PlayFile(const std::string& fileName) = 0;
};

// The process's picture caches; any thread. Empties both caches and reloads the skin's
// defaults (taking the caches' own lock inside). A default that cannot be reloaded (an update
// removed it) keeps the old one; the answer is then the failure text (code page 932, lines
// separated by line feeds), else "".
class classPictureCachesLink {
public:
    virtual ~classPictureCachesLink() = default;
    virtual std::string Reset() = 0;
    // What the last reading of the alias files left out at its bounds (code page 932); "" when
    // nothing.
    virtual std::string AliasNotice() { return std::string(); }
};

class classCommonData;

namespace ThreadNeighbours {

using EagleEyeMaker = std::function<std::unique_ptr<classEagleEyeLink>()>;
using MakeMapMaker = std::function<std::unique_ptr<classMakeMapLink>(classCommonData*)>;
using StatusMaker = std::function<std::unique_ptr<classStatusLink>(classCommonData*)>;

inline std::atomic<classBgmPlayerLink*> bgmPlayer{nullptr};
inline std::atomic<classThreadWindowLink*> windows{nullptr};
inline std::atomic<classSoundEffectLink*> soundEffects{nullptr};
inline std::atomic<classPictureCachesLink*> pictureCaches{nullptr};

// The installed objects (null when none). The installer keeps each alive while installed.
inline classBgmPlayerLink* BgmPlayer() noexcept { return bgmPlayer.load(); }
inline classThreadWindowLink* Windows() noexcept { return windows.load(); }
inline classSoundEffectLink* SoundEffects() noexcept { return soundEffects.load(); }
inline classPictureCachesLink* PictureCaches() noexcept { return pictureCaches.load(); }
inline void InstallBgmPlayer(classBgmPlayerLink* player) noexcept { bgmPlayer.store(player); }
inline void InstallWindows(classThreadWindowLink* link) noexcept { windows.store(link); }
inline void InstallSoundEffects(classSoundEffectLink* link) noexcept { soundEffects.store(link); }
inline void InstallPictureCaches(classPictureCachesLink* link) noexcept { pictureCaches.store(link); }

// What makes the eagle-eye grid of a new connection thread (none when not set). Set it
// before connection threads start.
void SetEagleEyeMaker(EagleEyeMaker maker);
std::unique_ptr<classEagleEyeLink> MakeEagleEye();
// What makes a character's map builder when its aggregate is built (no map when not set).
void SetMakeMapMaker(MakeMapMaker maker);
std::unique_ptr<classMakeMapLink> MakeMakeMap(classCommonData* common);
// What makes a character's status display when its aggregate is built (none when not set).
void SetStatusMaker(StatusMaker maker);
std::unique_ptr<classStatusLink> MakeStatus(classCommonData* common);

} // namespace ThreadNeighbours

} // namespace Qor
