// What the private-message window, the multi-line editor and the picture window share: texts
// between code page 932 and Qt, the settings' colours and fonts, the input editor's settings,
// the tag-insertion menus, the windows' places, and showing a window without taking the focus.
#pragma once

#include "client/config/Colors.h"
#include "client/config/PosMemory.h"
#include "client/log/MEdit.h"
#include "client/log/PrivMessage.h"
#include "controls/widgets/OwnedWindow.h"

#include <QColor>
#include <QFont>
#include <QPalette>
#include <QString>

#include <functional>
#include <optional>
#include <string>
#include <vector>

class QMenu;
class QMenuBar;
class QWidget;
class TSEdit;

namespace Qor {

class classConfigEx;

// The process-wide neighbours of the text windows; the main window fills them in when it
// exists. Main thread.
struct TTextWindowServices {
    // The owner of the windows: they stay above it. Null: top-level windows.
    QWidget* mainWindow = nullptr;
    // Where the windows remember their places; null: nowhere.
    classPosMemory* positions = nullptr;
    // classStatusBars::SetMoveMode: true while the keys move the character.
    std::function<void(bool moveMode)> setMoveMode;
};

namespace TextWindows {

QString Text(const std::string& cp932);
std::string Bytes(const QString& text);

// A colour of the settings for `widget`: a plain 0x00BBGGRR value, or the desktop's colour that
// a name such as "clWindow" stands for, as the application gives it to that kind of widget
// (DesktopColour), whatever colours the widget holds now. None for clNone and clDefault.
std::optional<QColor> Color(TColor color, const QWidget* widget);
// Sets the role of the widget's palette to the colour (nothing for clNone and clDefault).
void SetColor(QWidget* widget, QPalette::ColorRole role, TColor color);
// The installed face that stands for a face of the settings that this system lacks
// (IPAPGothic for "ＭＳ Ｐゴシック" and other proportional faces, IPAGothic for "ＭＳ ゴシック").
QString SubstituteFamily(const QString& family);
// A font of the settings: the name (then its substitute), and the size in pixels.
QFont Font(const std::string& name, int pixelSize);

// The input editor's settings of section Edit and its font and colours of sections Font
// and Color.
void ApplyEditSettings(TSEdit* edit, const classConfigEx& config);

// Appends the tag-insertion entries to the menu; an entry types its text into the editor
// at the caret and puts the caret before its closing tag.
void AddTagMenu(QMenu* menu, const std::vector<TagMenu::TEntry>& entries, TSEdit* editor);
void AddTagMenu(QMenuBar* bar, const std::vector<TagMenu::TEntry>& entries, TSEdit* editor);

// The application is minimised (as the installed main window tells; without one, whether
// `mainWindow` is minimised).
bool ApplicationMinimized(QWidget* mainWindow);

// The flags of a window that stays above the main window (its parent) without being modal,
// with the frame's buttons of a window.
inline constexpr Qt::WindowFlags OwnedWindowFlags = OwnedWindow::Flags;

// Tells `setMoveMode` what the keys do after a change of the window's activation: they type
// while it is active, and move the character once it is not. Qt tells the window that gains the
// keyboard before the one that loses it, whose word would stand last (the main window's
// deactivation says the keys move): an active window says its word again once the change is
// over.
void FollowActivation(QWidget* window, const std::function<void(bool moveMode)>& setMoveMode);

// Shows the window in the normal state and gives the active window its activation back.
void ShowWithoutFocus(QWidget* window);

// The rectangle of a window: its frame's place and its size.
TWindowRect RectOf(const QWidget* window);
void SetRect(QWidget* window, const TWindowRect& rect);
// The rectangle of the screen of `near` (the primary screen without one).
TWindowRect MonitorOf(const QWidget* near);

// A window's record in the positions file, as in &classPosMemory::FormPriv.
using TFormPosRecord = boost::scoped_ptr<classPosMemory::TFormPos> classPosMemory::*;
// The rectangle the record keeps; `fallback` without the store or the record.
TWindowRect StoredRect(const classPosMemory* positions, TFormPosRecord record, const TWindowRect& fallback);
// Keeps the window's rectangle in the record; nothing without the store or the record.
void StoreRect(classPosMemory* positions, TFormPosRecord record, const QWidget* window);

} // namespace TextWindows

} // namespace Qor
