// Feeds the key-state tracker (classKeyState::Global) from every key and mouse event of the
// application: an application-wide event filter. When the application loses the focus every
// key counts as released, since the key-up events of that moment go to another program.
//
// A key is held by its place on the keyboard (the window system's scan code), not by the key
// code Qt gives: a modifier pressed meanwhile changes the code of the release (with NumLock on,
// keypad 8 goes down as 8 and, under Shift, comes up as Up), and the release must free what the
// press took. An event without a scan code (made by a program) is taken by its key code.
//
// Whenever a widget loses the keyboard (another widget, window or menu takes it) the held keys
// but the modifiers are let go, as the application's deactivation lets go of all: the release
// may then reach a window whose key events never come here (one behind a modal window, another
// program's), and a movement key left held in the table would walk the character on its own.
//
// Shift, Ctrl and Alt follow the keyboard, not only their own presses and releases (a release
// can go to a window deleted on the press, never to be seen): every key event brings them in
// line with the modifiers it carries, and every widget that takes the keyboard with what the
// window system says is held. A modifier key's own event counts that key as down on its press
// and up on its release; the same modifier stays down while its other key is held.
#pragma once

#include "client/characters/KeyState.h"

#include <QObject>

#include <functional>
#include <map>
#include <optional>

class QKeyEvent;

namespace Qor {

class TKeyStateFeeder : public QObject {
public:
    explicit TKeyStateFeeder(classKeyState& state = classKeyState::Global(), QObject* parent = nullptr);
    ~TKeyStateFeeder() override;

    // The feeder the start-up made, or null.
    static TKeyStateFeeder* Installed();

    // The tracker's key for a Qt key (the keypad's digits are keys of their own).
    static std::optional<TKey> KeyOf(int qtKey, bool keypad);

    // The key press is one more of a key that never came up: an automatic repeat, also one
    // whose release the window system's repeat gave as a real one (a release and a press of
    // the same key at the same server time).
    bool Repeated(const QKeyEvent& press) const;

    // Brings Shift, Ctrl and Alt in line with a key event. The key filters that act on a key
    // call it first, since filters installed after this one see the event before it does.
    void FollowModifiers(const QKeyEvent& event);

    // What the window system says is held, asked when a widget takes the keyboard (tests put
    // their own keyboard here).
    std::function<Qt::KeyboardModifiers()> QueryModifiers;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    struct Held {
        TKey key;
        unsigned long long pressTime;  // of the last press
        bool repeated;                 // the last press was a repeat
    };
    void KeyEvent(const QKeyEvent& event);
    // Releases every held key but the modifiers.
    void LetGoOfKeys();
    // Sets the three modifiers to `held`; a modifier that is not held forgets its keys.
    void SetModifiers(Qt::KeyboardModifiers held);

    classKeyState& state_;
    std::map<unsigned, Held> held_;  // by scan code
    unsigned lastReleased_ = 0;      // scan code and time of the last release
    unsigned long long lastReleaseTime_ = 0;
};

} // namespace Qor
