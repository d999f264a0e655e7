// Which keys and mouse buttons are held down right now.
//
// The movement keys and a few tag handlers ask whether a single key is down at the moment
// (Space for attacking, Shift and Ctrl as modifiers, F1..F7 for spells), from the main
// thread and from the connection threads alike. The windows feed this table from their
// key and mouse events (an application-wide event filter); every reader sees the state as
// of the last event. Tests set keys directly.
//
// The feeder must call ReleaseAll when the application loses the focus, since the key-up
// events of that moment go to another program.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>

namespace Qor {

// Keys by meaning, not by the code any toolkit gives them: the numeric keypad's digits are
// keys of their own, separate from the digits of the main block.
enum class TKey : unsigned char {
    A, B, C, D, E, F, G, H, I, J, K, L, M, N, O, P, Q, R, S, T, U, V, W, X, Y, Z,
    Digit0, Digit1, Digit2, Digit3, Digit4, Digit5, Digit6, Digit7, Digit8, Digit9,
    Numpad0, Numpad1, Numpad2, Numpad3, Numpad4, Numpad5, Numpad6, Numpad7, Numpad8, Numpad9,
    Up, Down, Left, Right,
    Shift, Control, Alt, Space, Enter, Escape,
    F1, F2, F3, F4, F5, F6, F7, F8, F9, F10, F11, F12,
    LeftButton, RightButton,
    Count  // not a key: the size of the table
};

class classKeyState {
public:
    classKeyState() = default;
    classKeyState(const classKeyState&) = delete;
    classKeyState& operator=(const classKeyState&) = delete;

    // The process's table, fed by the windows.
    static classKeyState& Global();

    // Any thread.
    bool IsDown(TKey key) const noexcept;
    void Set(TKey key, bool down) noexcept;
    void Press(TKey key) noexcept { Set(key, true); }
    void Release(TKey key) noexcept { Set(key, false); }
    void ReleaseAll() noexcept;

private:
    std::array<std::atomic<bool>, static_cast<std::size_t>(TKey::Count)> down_{};
};

} // namespace Qor
