// A top-level window kept above another one, its owner, without being modal: X11 window
// managers keep a window over the one named in its WM_TRANSIENT_FOR, and Qt writes that hint
// only for dialog-type windows with a parent. Without an owner the window is one of its own
// (a normal window that other windows may cover).
#pragma once

#include <Qt>

class QWidget;

namespace OwnedWindow {

// The frame's buttons of an ordinary window, for an owned one.
inline constexpr Qt::WindowFlags FrameButtons =
    Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowMinMaxButtonsHint | Qt::WindowCloseButtonHint;
// The flags of a window owned by its parent.
inline constexpr Qt::WindowFlags Flags = Qt::Dialog | FrameButtons;

// Makes `window` owned by `owner`, or a window of its own with a null owner, with the frame's
// buttons `buttons`. Its place, size and visibility stay. Nothing changes when it already is.
void SetOwner(QWidget* window, QWidget* owner, Qt::WindowFlags buttons = FrameButtons);

// Shows `window` (in its normal state when it is minimised) without giving it the keyboard.
// The quiet show is a mark on the native window that Qt never takes back; it is taken back
// when the window is next hidden, so that its later shows activate it as before.
void ShowWithoutActivating(QWidget* window);

// A window that waits for its owner's restore: one made, or given something to show, while its
// owner is minimised is shown by the owner's restore (which takes the mark back).
void WaitForOwnersRestore(QWidget* window);
bool WaitsForOwnersRestore(const QWidget* window);
void StopWaitingForOwnersRestore(QWidget* window);

} // namespace OwnedWindow
